/*
 * Shows the frames of a reel file and lets them be added, removed, moved, remade with other
 * settings, played and saved. The frames live in the model's document; edits are commands on the
 * undo stack, whose indexChanged refreshes the screen through ShowFrame. ShowFrame loads the bytes
 * of row current_ and hands on to ShowOptions, ShowImage and ShowPixel. Slow work runs on a pool
 * of one thread, whose results come back as queued calls, or in RunWithProgress behind a progress
 * dialog. A stamp and a file watcher tell when the file changes on disk.
 */
#include "app/CReelViewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <new>
#include <stop_token>
#include <thread>
#include <utility>

#include "app/BackgroundWork.h"
#include "app/FolderReading.h"
#include "app/FrameListModel.h"
#include "app/MemoryReel.h"
#include "app/PictureSettings.h"
#include "convert/Conversion.h"
#include "convert/FrameFit.h"
#include "convert/FrameOrient.h"
#include "convert/FrameVideo.h"
#include "convert/InputList.h"
#include "convert/OptionWords.h"
#include "convert/RecordingPort.h"
#include "convert/ReelFile.h"
#include "convert/ReelReader.h"
#include "decode/PictureSource.h"
#include "decode/VideoSource.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace vt {

// A magnified piece of the frame around one pixel, each pixel a square of
// its own, the pixel itself outlined.
class CPixelZoom final : public QWidget {
  public:
    // An odd number, so that one cell stands in the middle: 7 cells, the pixel itself, 7 cells.
    static constexpr int kCells = 15;
    static constexpr int kCell = 8;

    explicit CPixelZoom(QWidget* parent) : QWidget(parent) {
        setFixedSize(kCells * kCell + 2, kCells * kCell + 2);
    }
    // Keeps the pointer, not the picture: image must stay alive as long as it is set here.
    // CReelViewer passes its own image_ member, whose contents may be replaced in between. A null
    // image with a centre of (-1, -1) empties the view, and ShowFrame reads that negative centre
    // as no pixel being looked at.
    void SetView(const QImage* image, const QPoint& centre) {
        image_ = image;
        centre_ = centre;
        update();
    }
    const QPoint& Centre() const { return centre_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window).darker(130));
        if (!image_ || image_->isNull() || centre_.x() < 0) return;
        const int half = kCells / 2;
        for (int dy = -half; dy <= half; ++dy) {
            for (int dx = -half; dx <= half; ++dx) {
                // dx and dy run from -7 to 7, so the cell for dx = 0 starts at 1 + 7 * 8 = 57.
                // Positions outside the picture are skipped, since QImage::pixel must not be asked
                // for them; the background stays visible there.
                const QPoint p = centre_ + QPoint(dx, dy);
                if (!image_->rect().contains(p)) continue;
                painter.fillRect(1 + (dx + half) * kCell, 1 + (dy + half) * kCell, kCell, kCell,
                                 QColor(image_->pixel(p)));
            }
        }
        const QColor centre(image_->pixel(centre_));
        // Black on a light pixel and white on a dark one, so that the outline stands out. A pen
        // one pixel wide draws one pixel past the size given, hence kCell - 1 to stay in the cell.
        painter.setPen(centre.lightness() > 128 ? Qt::black : Qt::white);
        painter.drawRect(1 + half * kCell, 1 + half * kCell, kCell - 1, kCell - 1);
    }

  private:
    const QImage* image_ = nullptr;
    QPoint centre_{-1, -1};
};

namespace {

// Compares the four settings the panel can change, and no others. It decides whether a change
// calls for making a frame again.
bool SameChoices(const FrameOptions& a, const FrameOptions& b) {
    return a.fit == b.fit && a.background == b.background && a.orient == b.orient &&
           a.dither == b.dither;
}

// The decoded picture of the video frame source stands for (turned as the
// stream's rotation says); null when the file is no video, or the frame can
// not be had.
std::unique_ptr<VtImage> LoadVideoPicture(const FrameSource& source, bool& isVideo) {
    std::string reason;
    std::unique_ptr<PictureSource> file = PictureSource::Open(source.picture, reason);
    VideoSource* video = file ? file->Video() : nullptr;
    isVideo = video != nullptr;
    if (!video) return nullptr;
    // The frame is known by its place among the frames the plan picks, so the plan is made again
    // from the source's own options. An index past the end of the picks counts as a frame that can
    // not be had.
    const VideoPlan plan = PlanVideo(*video, source.options);
    if (!plan.failure.empty() || source.index >= plan.picks.frames.size()) return nullptr;
    // A selection of one, so that the decoder is asked for just this frame; the callback returns
    // false once it has tried to take it over.
    FramePicks one;
    one.frames.push_back(plan.picks.frames[source.index]);
    auto picture = std::make_unique<VtImage>(0);
    bool taken = false;
    video->Decode(
        one,
        [&](VtImage& frame, const PickedFrame&) {
            taken = picture->TakeOver(frame, false);
            return false;
        },
        reason);
    if (!taken) return nullptr;
    // Recorded with the picture here; LoadOriginal does the turning.
    picture->settings.orientation = video->Orientation();
    return picture;
}

// The original picture as shown beside its frame: the whole picture (turned
// when the frame's options say so), or a video's frame as decoded (turned as
// the stream says), its aspect kept, in the box a doubled frame takes. Null
// when it does not load.
QImage LoadOriginal(const FrameSource& frame, UserPort& port) {
    // isVideo tells apart a file that is no video, which LoadPicture then tries, from a video
    // whose frame failed, which leaves picture null and gives no original.
    bool isVideo = false;
    std::unique_ptr<VtImage> picture = LoadVideoPicture(frame, isVideo);
    if (!isVideo) picture = LoadPicture(frame.picture, port);
    if (!picture) return {};
    FrameOptions options;
    // A video's rotation is applied whatever the frame's own setting says; a still picture's only
    // when that setting is on.
    options.orient = isVideo || frame.options.orient;
    std::unique_ptr<VtImage> turned;
    VtImage* source = picture.get();
    // Orientation 1 is upright and needs no turning. When turning fails, source still points at
    // the picture as loaded, which is then shown unturned.
    if (const int32_t o = AppliedOrientation(*picture, options); o != 1) {
        turned = OrientPicture(*picture, o);
        if (turned) source = turned.get();
    }
    const FitPlan plan = PlanFit(FitMode::kContain, source->GetWidth(), source->GetHeight());
    // Made at twice the fitted size, so that both zoom steps are served from one load: a target of
    // 272 x 272 gives 544 x 544, which ShowImage halves at 1:1. Each side is at least one pixel.
    const int width = std::max(1, 2 * plan.target.width);
    const int height = std::max(1, 2 * plan.target.height);
    VtImage scaled(0);
    if (!ScaleBicubic(*source, width, height, &scaled) || !scaled.HasPixels()) return {};
    // The large pictures are let go before the next one is allocated. source points at one of them
    // and must not be used from here on.
    turned.reset();
    picture.reset();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The model's rows run from the bottom up.
        for (int x = 0; x < width; ++x) {
            const RGBQUAD q = scaled.GetPixelRGB(x, height - 1 - y, false);
            line[x] = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
    }
    return image;
}

QString Counted(size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

}  // namespace

// Builds the widgets, connects them, then opens the reel and shows its first frame. The order
// matters: stored values are put into the controls before their signals are connected, so they are
// not written back, and the file is watched before the first ShowFrame, which may call
// CheckFileOnDisk. A reel that does not open leaves an empty list and a state text that says why.
CReelViewer::CReelViewer(const std::filesystem::path& reel, QWidget* parent)
    : QDialog(parent),
      path_(reel),
      pictureOptions_(LoadFrameOptions(*OpenAppSettings())),
      port_(this),
      generation_(std::make_shared<std::atomic<uint64_t>>(0)) {
    setObjectName(QStringLiteral("reelViewer"));
    setAccessibleName(QStringLiteral("Reel editor"));
    setAcceptDrops(true);
    // With one thread the jobs run one after the other in the order they were started, so an older
    // result is not handed over after a newer one.
    worker_.setMaxThreadCount(1);
    model_ = new FrameListModel(this);

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("frame"));
    picture_->setAccessibleName(QStringLiteral("Frame picture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFrameShape(QFrame::Box);
    // Mouse moves are otherwise reported only while a button is held, and eventFilter needs them
    // to follow the cursor.
    picture_->setMouseTracking(true);
    picture_->installEventFilter(this);

    // The pictures scroll inside the window when they do not fit in it.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("frameArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(picture_);
    scroll_->setMinimumSize(kMinimumArea, kMinimumArea);
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    originalLabel_ = new QLabel(this);
    originalLabel_->setObjectName(QStringLiteral("original"));
    originalLabel_->setAccessibleName(QStringLiteral("Original picture"));
    originalLabel_->setAlignment(Qt::AlignCenter);
    originalLabel_->setFrameShape(QFrame::Box);
    originalArea_ = new QScrollArea(this);
    originalArea_->setObjectName(QStringLiteral("originalArea"));
    originalArea_->setFrameShape(QFrame::NoFrame);
    originalArea_->setAlignment(Qt::AlignCenter);
    originalArea_->setWidgetResizable(false);
    originalArea_->setWidget(originalLabel_);
    originalArea_->setMinimumSize(kMinimumArea, kMinimumArea);
    originalArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    originalArea_->hide();

    pixelZoom_ = new CPixelZoom(this);
    pixelZoom_->setObjectName(QStringLiteral("pixelZoom"));
    pixelZoom_->setAccessibleName(QStringLiteral("Pixel zoom"));
    pixelValue_ = new QLabel(QStringLiteral("Point at the frame\nto see its pixels"), this);
    pixelValue_->setObjectName(QStringLiteral("pixelValue"));
    pixelValue_->setAccessibleName(QStringLiteral("Pixel under the cursor"));
    pixelValue_->setTextFormat(Qt::PlainText);
    pixelValue_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    optionsBox_ = new QGroupBox(QStringLiteral("Frame settings"), this);
    optionsBox_->setObjectName(QStringLiteral("frameSettings"));
    fit_ = new QComboBox(optionsBox_);
    fit_->setObjectName(QStringLiteral("fit"));
    fit_->setAccessibleName(QStringLiteral("Fit"));
    // Each item carries its enum value as data. ShowOptions finds the item by it and PanelOptions
    // reads it back, so the order of the items here is free.
    fit_->addItem(QStringLiteral("Stretch"), int(FitMode::kStretch));
    fit_->addItem(QStringLiteral("Contain"), int(FitMode::kContain));
    fit_->addItem(QStringLiteral("Cover"), int(FitMode::kCover));
    background_ = new QLineEdit(optionsBox_);
    background_->setObjectName(QStringLiteral("background"));
    background_->setAccessibleName(QStringLiteral("Background colour, RRGGBB"));
    background_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("#?[0-9A-Fa-f]{6}")), background_));
    // Six digits and the optional #. With text that does not match the validator, Enter does not
    // send editingFinished.
    background_->setMaxLength(7);
    orient_ = new QCheckBox(QStringLiteral("EXIF orientation"), optionsBox_);
    orient_->setObjectName(QStringLiteral("orient"));
    orient_->setAccessibleName(QStringLiteral("Apply the EXIF orientation"));
    dither_ = new QComboBox(optionsBox_);
    dither_->setObjectName(QStringLiteral("dither"));
    dither_->setAccessibleName(QStringLiteral("Dithering"));
    dither_->addItem(QStringLiteral("None"), int(DitherMode::kNone));
    dither_->addItem(QStringLiteral("Ordered"), int(DitherMode::kOrdered));
    dither_->addItem(QStringLiteral("Diffusion"), int(DitherMode::kDiffusion));
    applyTo_ = new QComboBox(optionsBox_);
    applyTo_->setObjectName(QStringLiteral("applyTo"));
    applyTo_->setAccessibleName(QStringLiteral("Apply the settings to"));
    // OnPanelChanged goes by the place of these two items: index 0 changes the frame on screen,
    // index 1 every frame that has a source.
    applyTo_->addItem(QStringLiteral("This frame"));
    applyTo_->addItem(QStringLiteral("All from pictures"));
    auto* form = new QFormLayout(optionsBox_);
    form->addRow(QStringLiteral("Fit:"), fit_);
    form->addRow(QStringLiteral("Background:"), background_);
    form->addRow(orient_);
    form->addRow(QStringLiteral("Dither:"), dither_);
    form->addRow(QStringLiteral("Apply to:"), applyTo_);
    optionsBox_->hide();

    working_ = new QLabel(this);
    working_->setObjectName(QStringLiteral("working"));

    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("state"));
    state_->setAccessibleName(QStringLiteral("Reel state"));
    state_->setTextFormat(Qt::PlainText);
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("fileNotice"));
    notice_->setAccessibleName(QStringLiteral("File notice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setFrameShape(QFrame::StyledPanel);
    notice_->setStyleSheet(
        QStringLiteral("QLabel { background: #fff3c4; color: #402000; "
                       "padding: 4px; }"));
    notice_->hide();

    number_ = new QLabel(this);
    number_->setObjectName(QStringLiteral("frameNumber"));
    number_->setAccessibleName(QStringLiteral("Frame number"));

    auto button = [this](const QString& text, const char* name, const QString& accessible) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(accessible);
        // In a dialog, a push button that has the focus would otherwise become the default one and
        // take the Enter key.
        b->setAutoDefault(false);
        return b;
    };
    previous_ = button(QStringLiteral("&Previous"), "previous", QStringLiteral("Previous frame"));
    next_ = button(QStringLiteral("&Next"), "next", QStringLiteral("Next frame"));

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("frameSlider"));
    slider_->setAccessibleName(QStringLiteral("Frame slider"));
    slider_->setFocusPolicy(Qt::StrongFocus);

    double_ = new QCheckBox(QStringLiteral("&Double size"), this);
    double_->setObjectName(QStringLiteral("doubleSize"));
    double_->setAccessibleName(QStringLiteral("Double size"));

    play_ = button(QStringLiteral("P&lay"), "play", QStringLiteral("Play the frames"));
    play_->setToolTip(QStringLiteral("Show the frames in order at the rate chosen (Space)"));
    rate_ = new QSpinBox(this);
    rate_->setObjectName(QStringLiteral("playbackRate"));
    rate_->setAccessibleName(QStringLiteral("Playback rate, frames per second"));
    rate_->setRange(kMinimumRate, kMaximumRate);
    rate_->setSuffix(QStringLiteral(" fps"));
    loop_ = new QCheckBox(QStringLiteral("Loo&p"), this);
    loop_->setObjectName(QStringLiteral("loop"));
    loop_->setAccessibleName(QStringLiteral("Play again from the first frame"));
    {
        const std::unique_ptr<QSettings> settings = OpenAppSettings();
        // A stored rate outside the limits is brought back into them; a value that is no number
        // reads as 0 and is clamped as well.
        rate_->setValue(
            std::clamp(settings->value(QStringLiteral("editor/playbackRate"), kDefaultRate).toInt(),
                       kMinimumRate, kMaximumRate));
        loop_->setChecked(settings->value(QStringLiteral("editor/playbackLoop"), false).toBool());
    }
    // Qt's default timer may be off by about 5 percent, which would show as uneven playback.
    playTimer_.setTimerType(Qt::PreciseTimer);

    strip_ = new QListView(this);
    strip_->setObjectName(QStringLiteral("frameStrip"));
    strip_->setAccessibleName(QStringLiteral("Frames"));
    strip_->setModel(model_);
    strip_->setViewMode(QListView::ListMode);
    strip_->setFlow(QListView::LeftToRight);
    strip_->setWrapping(false);
    strip_->setMovement(QListView::Static);
    // One size for all: the view never asks every frame for its thumbnail.
    strip_->setUniformItemSizes(true);
    strip_->setIconSize(QSize(FrameListModel::kThumbWidth, FrameListModel::kThumbHeight));
    strip_->setSpacing(2);
    strip_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    strip_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    strip_->setDragDropMode(QAbstractItemView::DragDrop);
    strip_->setDefaultDropAction(Qt::MoveAction);
    strip_->setDropIndicatorShown(true);
    // Ignoring the width hint keeps the strip from widening the window. The height below is a
    // thumbnail, two lines of text and the scroll bar, with a little room.
    strip_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    strip_->setFixedHeight(FrameListModel::kThumbHeight + 2 * fontMetrics().height() +
                           style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 12);

    addPictures_ =
        button(QStringLiteral("Add P&ictures..."), "addPictures", QStringLiteral("Add pictures"));
    addReel_ = button(QStringLiteral("Add R&eel..."), "addReel",
                      QStringLiteral("Add the frames of another reel"));
    remove_ = button(QStringLiteral("Re&move"), "remove", QStringLiteral("Remove frames"));
    undoButton_ = button(QStringLiteral("&Undo"), "undo", QStringLiteral("Undo"));
    redoButton_ = button(QStringLiteral("Red&o"), "redo", QStringLiteral("Redo"));
    save_ = button(QStringLiteral("&Save"), "save", QStringLiteral("Save the reel"));
    saveAs_ = button(QStringLiteral("Save &As..."), "saveAs", QStringLiteral("Save the reel as"));
    close_ = button(QStringLiteral("&Close"), "close", QStringLiteral("Close viewer"));

    auto* side = new QVBoxLayout;
    side->addWidget(pixelZoom_);
    side->addWidget(pixelValue_);
    side->addWidget(optionsBox_);
    side->addWidget(working_);
    side->addStretch(1);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(scroll_, 1);
    pictures->addWidget(originalArea_, 1);
    pictures->addLayout(side);
    auto* controls = new QHBoxLayout;
    controls->addWidget(previous_);
    controls->addWidget(slider_, 1);
    controls->addWidget(next_);
    controls->addWidget(number_);
    controls->addWidget(play_);
    controls->addWidget(rate_);
    controls->addWidget(loop_);
    controls->addWidget(double_);
    auto* edits = new QHBoxLayout;
    for (QPushButton* b : {addPictures_, addReel_, remove_, undoButton_, redoButton_}) {
        edits->addWidget(b);
    }
    edits->addStretch(1);
    for (QPushButton* b : {save_, saveAs_, close_}) edits->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notice_);
    layout->addLayout(pictures, 1);
    layout->addLayout(controls);
    layout->addWidget(strip_);
    layout->addLayout(edits);
    layout->addWidget(state_);
    // A window of its own (not kept above the one that opened it), with the
    // buttons of one.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    // Done after the layout is filled, since DefaultSize asks for the smallest size that holds it.
    resize(DefaultSize());

    // By default the focus would follow the order of creation, in which Next comes before the
    // slider.
    setTabOrder(previous_, slider_);
    setTabOrder(slider_, next_);
    setTabOrder(next_, play_);
    setTabOrder(play_, rate_);
    setTabOrder(rate_, loop_);
    setTabOrder(loop_, double_);
    setTabOrder(double_, strip_);
    setTabOrder(strip_, addPictures_);

    connect(previous_, &QPushButton::clicked, this, [this] { StepFrame(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { StepFrame(1); });
    connect(slider_, &QSlider::valueChanged, this, &CReelViewer::ShowFrame);
    connect(double_, &QCheckBox::toggled, this, [this](bool on) { SetZoom(on ? 2 : 1); });
    connect(play_, &QPushButton::clicked, this, [this] { Playing() ? StopPlaying() : Play(); });
    connect(rate_, &QSpinBox::valueChanged, this, &CReelViewer::SetPlaybackRate);
    connect(loop_, &QCheckBox::toggled, this, [](bool on) {
        OpenAppSettings()->setValue(QStringLiteral("editor/playbackLoop"), on);
    });
    connect(&playTimer_, &QTimer::timeout, this, &CReelViewer::OnPlaybackTick);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(addPictures_, &QPushButton::clicked, this, &CReelViewer::ChoosePicturesToAdd);
    connect(addReel_, &QPushButton::clicked, this, &CReelViewer::ChooseReelToAdd);
    connect(remove_, &QPushButton::clicked, this, &CReelViewer::RemoveSelected);
    connect(undoButton_, &QPushButton::clicked, &undo_, &QUndoStack::undo);
    connect(redoButton_, &QPushButton::clicked, &undo_, &QUndoStack::redo);
    connect(save_, &QPushButton::clicked, this, &CReelViewer::Save);
    connect(saveAs_, &QPushButton::clicked, this, &CReelViewer::SaveAs);

    // The arrows step frames wherever the focus is (buttons would otherwise
    // move the focus with them).
    auto shortcut = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::Key_Left), [this] { StepFrame(-1); });
    shortcut(QKeySequence(Qt::Key_Right), [this] { StepFrame(1); });
    shortcut(QKeySequence(Qt::Key_Space), [this] { Playing() ? StopPlaying() : Play(); });
    shortcut(QKeySequence(Qt::Key_Delete), [this] { RemoveSelected(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveCurrent(-1); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveCurrent(1); });
    shortcut(QKeySequence::Undo, [this] { undo_.undo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { undo_.redo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { undo_.redo(); });
    shortcut(QKeySequence::Save, [this] { Save(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { SaveAs(); });

    connect(&undo_, &QUndoStack::cleanChanged, this, &CReelViewer::UpdateTitle);
    // A push, an undo or a redo ends here. The row on screen may now hold another frame or be past
    // the end, so ShowFrame clamps it and loads it again.
    connect(&undo_, &QUndoStack::indexChanged, this, [this] {
        UpdateActions();
        ShowFrame(static_cast<int>(current_));
    });
    connect(model_, &FrameListModel::CurrentSuggested, this, &CReelViewer::SelectRow);
    // The model asks for a move and a command on the undo stack carries it out. In order, entry i
    // is the old row that goes to place i: with five frames, moving row 1 before row 4 gives 0 2 3
    // 1 4.
    connect(model_, &FrameListModel::MoveRequested, this,
            [this](const std::vector<size_t>& rows, size_t before) {
                const size_t size = model_->Document().Size();
                const std::optional<std::vector<size_t>> order = MoveOrder(size, rows, before);
                if (!order) return;
                std::vector<size_t> sorted = rows;
                std::sort(sorted.begin(), sorted.end());
                // The first of the moved frames becomes the current one; in the example above, row
                // 1 is found at place 3.
                const auto at = std::find(order->begin(), order->end(), sorted.front());
                bool same = true;
                for (size_t i = 0; i < order->size(); ++i) same = same && (*order)[i] == i;
                // A drop that leaves every frame in its place puts nothing on the undo stack.
                if (same) return;
                const auto current = static_cast<size_t>(at - order->begin());
                undo_.push(new ReorderFramesCommand(
                    *model_, *order, current,
                    sorted.size() == 1 ? QStringLiteral("Move frame")
                                       : QStringLiteral("Move %1 frames").arg(sorted.size())));
            });
    connect(model_, &FrameListModel::FilesDropped, this,
            [this](const std::vector<std::filesystem::path>& files, size_t before) {
                // The drop ends first; the dialogs of the road follow.
                QTimer::singleShot(0, this, [this, files, before] { AddFilesAt(files, before); });
            });
    connect(strip_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                // ShowFrame sets current_ before it moves the selection, so its own change is told
                // from the user's here and does not call it again.
                if (index.isValid() && uint32_t(index.row()) != current_) ShowFrame(index.row());
            });
    connect(fit_, &QComboBox::currentIndexChanged, this, &CReelViewer::OnPanelChanged);
    connect(dither_, &QComboBox::currentIndexChanged, this, &CReelViewer::OnPanelChanged);
    connect(orient_, &QCheckBox::toggled, this, &CReelViewer::OnPanelChanged);
    connect(background_, &QLineEdit::editingFinished, this, &CReelViewer::OnPanelChanged);

    // The frames stay in the file and are read when they are shown or
    // written, so that a reel of any length opens at once.
    std::string openError;
    store_ = ReelStore::Open(path_, openError);
    if (store_) {
        // A damaged file may end within a frame; just the whole ones get a row.
        const uint32_t whole = WholeFrames(store_->Info());
        std::vector<EditorFrame> frames;
        frames.reserve(whole);
        for (uint32_t k = 0; k < whole; ++k) frames.push_back(MakeReelFrame(store_, k));
        model_->Reset(std::move(frames));
        // What the file was like when it was read. ChangedOnDisk compares against it.
        stamp_ = store_->Stamp();
        ReadState(&store_->Info(), openError);
    } else {
        ReadState(nullptr, openError);
    }
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &CReelViewer::CheckFileOnDisk);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &CReelViewer::CheckFileOnDisk);
    WatchFile();
    UpdateTitle();
    UpdateActions();
    ShowFrame(0);
    slider_->setFocus();
}

// Jobs on the pool hold this, so the window waits for them before its members go. A frame job that
// has not begun sees the raised generation and returns early; an original is still loaded to its
// end. Queued calls waiting for this object are discarded by Qt.
CReelViewer::~CReelViewer() {
    playTimer_.stop();
    // Nothing reaches the window while its parts are taken down (the strip's
    // selection and the undo history still signal as they go).
    model_->disconnect(this);
    strip_->selectionModel()->disconnect(this);
    undo_.disconnect(this);
    // A frame still being made is dropped; its result never arrives.
    generation_->fetch_add(1);
    worker_.waitForDone();
}

// Brings the slider's range and the number text in line with the count and current_. An empty list
// returns early; ShowFrame writes the text for that itself.
void CReelViewer::UpdateCount() {
    const size_t size = model_->Document().Size();
    if (size == 0) return;
    // A new range can move the slider's value, which would call ShowFrame from within itself.
    const QSignalBlocker block(slider_);
    slider_->setRange(0, static_cast<int>(std::min<size_t>(size - 1, INT32_MAX)));
    number_->setText(QStringLiteral("Frame %1 of %2").arg(current_ + 1).arg(size));
    // As wide as the widest number of this count, so that the slider and the
    // buttons beside it stay put while the frames play or are stepped through.
    number_->setMinimumWidth(
        number_->fontMetrics().horizontalAdvance(QStringLiteral("Frame %1 of %1").arg(size)));
}

uint32_t CReelViewer::FramesShown() const {
    return static_cast<uint32_t>(model_->Document().Size());
}

const ReelDocument& CReelViewer::Document() const {
    return model_->Document();
}

// Fills the state text and sets damaged_, on which Save, SaveTo and ShowImage go. Without info the
// file could not be opened; that counts as damaged, so Save asks for a name rather than write over
// it.
void CReelViewer::ReadState(const ReelInfo* info, const std::string& openError) {
    const QString name = QtUserPort::FromPath(path_);
    if (!info) {
        damaged_ = true;
        // Both texts are put in with one call, so that a % followed by a digit in the file name is
        // not taken for a place to fill.
        state_->setText(
            QStringLiteral("Can not open %1: %2").arg(name, QString::fromStdString(openError)));
        return;
    }
    // A fixed locale, so that the text reads the same whatever the user's own is.
    const QLocale locale = QLocale::c();
    const std::string damage = info->Damage();
    damaged_ = !damage.empty();
    QString text = name + QLatin1Char('\n');
    if (info->complete) {
        text += QStringLiteral("Header: size %1, signature 0x%2 (%3), %4 frames\n")
                    .arg(info->headerSize)
                    .arg(info->signature, 8, 16, QLatin1Char('0'))
                    .arg(info->signature == kReelSignature ? QStringLiteral("right")
                                                           : QStringLiteral("wrong"))
                    .arg(info->frameCount);
        text += QStringLiteral("File: %1 bytes, header says %2: ")
                    .arg(locale.toString(static_cast<qulonglong>(info->fileSize)),
                         locale.toString(static_cast<qulonglong>(info->ExpectedSize())));
        text += info->fileSize == info->ExpectedSize() ? QStringLiteral("size agrees")
                                                       : QStringLiteral("size does not agree");
    } else {
        text += QStringLiteral("File: %1 bytes, no whole header")
                    .arg(locale.toString(static_cast<qulonglong>(info->fileSize)));
    }
    if (damaged_) {
        text += QStringLiteral("\nDAMAGED: %1").arg(QString::fromStdString(damage));
        const uint32_t whole = WholeFrames(*info);
        // Left out when the damaged file has no whole frame to show.
        if (whole > 0) text += QStringLiteral(" (%1 whole frames shown)").arg(whole);
    } else {
        text += QStringLiteral("\nIntact");
    }
    state_->setText(text);
}

void CReelViewer::UpdateTitle() {
    // Qt shows an asterisk in place of [*] while the window is marked as modified, and nothing
    // there otherwise.
    setWindowTitle(QtUserPort::FromPath(path_.filename()) + QStringLiteral("[*] - Vantoreel"));
    setWindowModified(!undo_.isClean());
}

// ShowFrame calls this too, so the buttons, and the tool tips that name the step to undo or redo,
// follow each edit.
void CReelViewer::UpdateActions() {
    const bool any = !model_->Document().Empty();
    remove_->setEnabled(any);
    play_->setEnabled(model_->Document().Size() > 1);
    undoButton_->setEnabled(undo_.canUndo());
    redoButton_->setEnabled(undo_.canRedo());
    undoButton_->setToolTip(undo_.undoText());
    redoButton_->setToolTip(undo_.redoText());
}

// Shows row even when it is current already, as after an edit that put another frame there. The
// impossible value in current_ makes ShowFrame treat it as a move, so the strip scrolls to it.
void CReelViewer::SelectRow(int row) {
    const size_t size = model_->Document().Size();
    if (size == 0) return;
    row = std::clamp(row, 0, static_cast<int>(size - 1));
    current_ = UINT32_MAX;  // shown again, and the strip's selection set anew
    ShowFrame(row);
}

// Makes index the current frame, clamped to the list, and refreshes everything that depends on it.
// The slider, the strip, the step buttons, playback and the undo stack all end here. With no
// frames it clears the picture, disables the slider and the step buttons and sets current_ to 0.
void CReelViewer::ShowFrame(int index) {
    const size_t size = model_->Document().Size();
    const bool any = size > 0;
    slider_->setEnabled(any);
    previous_->setEnabled(any);
    next_->setEnabled(any);
    UpdateActions();
    if (!any) {
        current_ = 0;
        image_ = QImage();
        shownBytes_.reset();
        number_->setText(QStringLiteral("No frames"));
        ShowOptions();
        ShowImage();
        return;
    }
    // Clamped in 64 bits, so that neither a negative index nor one past the end can wrap: with 10
    // frames, -1 gives 0 and 10 gives 9.
    const auto row = static_cast<uint32_t>(std::clamp<int64_t>(index, 0, int64_t(size) - 1));
    const bool moved = row != current_;
    // Set before the strip is touched: its currentChanged handler compares the row with current_
    // and stays quiet when they agree.
    current_ = row;
    {
        // The slider is set without its signal, which would call ShowFrame again.
        const QSignalBlocker block(slider_);
        slider_->setRange(0, static_cast<int>(std::min<size_t>(size - 1, INT32_MAX)));
        slider_->setValue(static_cast<int>(current_));
    }
    const QModelIndex at = model_->index(static_cast<int>(current_));
    if (strip_->selectionModel()->currentIndex() != at) {
        strip_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    }
    // While playing, the frame shown stays in the middle of the strip, whole,
    // with the frames before and after it on either side.
    if (moved) {
        strip_->scrollTo(
            at, Playing() ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
    }
    // Null when the frame can not be read. The image stays empty then, and the disk is checked so
    // that the notice can say why.
    shownBytes_ = LoadFrameBytes(model_->Document().At(current_));
    image_ = shownBytes_ ? FrameListModel::FrameImage(*shownBytes_) : QImage();
    if (!shownBytes_) CheckFileOnDisk();
    UpdateCount();
    ShowOptions();
    ShowImage();
    // The pixel last pointed at stays in view: its magnified surroundings and its value are taken
    // from the new frame.
    if (pixelZoom_->Centre().x() >= 0) ShowPixel(pixelZoom_->Centre());
}

// Steps stop at both ends and do not wrap round. In 64 bits, current_ 0 and a delta of -1 make -1,
// which is clamped to 0, not a huge unsigned number.
void CReelViewer::StepFrame(int delta) {
    const size_t size = model_->Document().Size();
    if (size == 0) return;
    ShowFrame(static_cast<int>(std::clamp<int64_t>(int64_t{current_} + delta, 0, size - 1)));
}

// Anything but 2 means 1:1. The check box is set without its signal, so a call from elsewhere
// keeps it in step without coming back here.
void CReelViewer::SetZoom(int zoom) {
    zoom_ = zoom == 2 ? 2 : 1;
    {
        const QSignalBlocker block(double_);
        double_->setChecked(zoom_ == 2);
    }
    ShowImage();
}

// Puts the current frame's own settings into the panel, or hides the panel and the original for a
// frame without a source. It is also the way back after a change that was cancelled or failed: the
// panel then shows what the frame really has.
void CReelViewer::ShowOptions() {
    const ReelDocument& doc = model_->Document();
    const EditorFrame* frame = current_ < doc.Size() ? &doc.At(current_) : nullptr;
    const bool made = frame && frame->source;
    optionsBox_->setVisible(made);
    if (!made) {
        originalArea_->hide();
        return;
    }
    const FrameOptions& o = frame->source->options;
    // Setting the controls sends their change signals; the flag keeps OnPanelChanged from taking
    // them for edits by the user.
    updatingPanel_ = true;
    fit_->setCurrentIndex(fit_->findData(int(o.fit)));
    background_->setText(BackgroundText(o.background));
    orient_->setChecked(o.orient);
    dither_->setCurrentIndex(dither_->findData(int(o.dither)));
    updatingPanel_ = false;
    originalArea_->show();
    // While playing, only the frames are shown; the original follows when
    // playback stops.
    if (Playing()) return;
    // The original is loaded again when the frame, its picture file or its turning has changed.
    // Fit, background and dithering do not alter it, so a change of those keeps the one already
    // loaded. One that failed to load is not tried again as long as these three stay the same.
    if (originalFor_ != frame->id || originalPicture_ != frame->source->picture ||
        originalTurned_ != o.orient) {
        RequestOriginal();
    }
}

// Starts from the frame's own options, so that what the panel does not show is kept. A background
// that does not parse, half typed while another control is changed, leaves the frame's colour as
// it was.
FrameOptions CReelViewer::PanelOptions() const {
    FrameOptions o;
    const ReelDocument& doc = model_->Document();
    if (current_ < doc.Size() && doc.At(current_).source) o = doc.At(current_).source->options;
    o.fit = static_cast<FitMode>(fit_->currentData().toInt());
    o.dither = static_cast<DitherMode>(dither_->currentData().toInt());
    o.orient = orient_->isChecked();
    if (std::optional<uint32_t> rgb = ParseBackground(background_->text().toStdString())) {
        o.background = *rgb;
    }
    return o;
}

void CReelViewer::OnPanelChanged() {
    if (updatingPanel_) return;
    ChangeFrameOptions(PanelOptions(), applyTo_->currentIndex() == 1);
}

// Starts loading the original on the worker. originalFor_, originalPicture_ and originalTurned_
// say which one is wanted; a result is compared with them when it arrives, and a late one for
// another frame or turning is dropped.
void CReelViewer::RequestOriginal() {
    const ReelDocument& doc = model_->Document();
    if (current_ >= doc.Size() || !doc.At(current_).source) return;
    const EditorFrame& frame = doc.At(current_);
    const uint64_t id = frame.id;
    // Copied for the worker: the document belongs to the GUI thread and may change while the
    // picture is decoded.
    const FrameSource source = *frame.source;
    const std::filesystem::path picture = frame.source->picture;
    const bool turned = frame.source->options.orient;
    // Only the selected frame's original is kept.
    original_ = QImage();
    originalFor_ = id;
    originalPicture_ = picture;
    originalTurned_ = turned;
    // Counts the jobs under way. It is changed on the GUI thread alone, here and in the queued
    // calls, so it needs no lock, and the working text goes away when it reaches 0.
    ++pending_;
    working_->setText(QStringLiteral("Loading the original..."));
    worker_.start([this, id, source, picture, turned] {
        // Messages recorded in this port are dropped with it; a failed load shows as a missing
        // original.
        auto port = std::make_shared<RecordingPort>();
        QImage image;
        try {
            image = LoadOriginal(source, *port);
        } catch (const std::bad_alloc&) {
            image = QImage();
        }
        // The call is queued to the thread the window lives in, since widgets must not be touched
        // from the worker.
        QMetaObject::invokeMethod(
            this,
            [this, id, picture, turned, image = std::move(image)] {
                --pending_;
                if (pending_ == 0) working_->clear();
                if (id != originalFor_ || picture != originalPicture_ ||
                    turned != originalTurned_) {
                    return;  // another frame is on screen by now
                }
                original_ = image;
                ShowImage();
                emit OriginalShown();
            },
            Qt::QueuedConnection);
    });
}

// Makes frames again with other settings and replaces them through the undo stack. For all frames
// the method waits behind a progress dialog; for one frame the work goes to the pool and the
// window stays in use, so the result has to be checked against what happened meanwhile.
void CReelViewer::ChangeFrameOptions(const FrameOptions& options, bool forAll) {
    const ReelDocument& doc = model_->Document();
    if (forAll) {
        // Only what changed is given to every frame: the settings in which
        // options differ from the frame on screen's own, as the panel showed
        // them. Each frame keeps its other settings.
        if (current_ >= doc.Size() || !doc.At(current_).source) return;
        const FrameOptions& shown = doc.At(current_).source->options;
        // Example: the frame on screen has Contain and no dithering, and Ordered is chosen. Then
        // dither alone is true; another frame with Cover gets Ordered and stays Cover.
        const bool fit = options.fit != shown.fit;
        const bool background = options.background != shown.background;
        const bool orient = options.orient != shown.orient;
        const bool dither = options.dither != shown.dither;
        std::vector<EditorFrame> frames;
        for (const EditorFrame& frame : doc.Frames()) {
            if (!frame.source) continue;
            EditorFrame changed;
            // The id ties the new frame to the old one; the bytes are left to RenderFrames.
            changed.id = frame.id;
            changed.source = frame.source;
            FrameOptions& o = changed.source->options;
            if (fit) o.fit = options.fit;
            if (background) o.background = options.background;
            if (orient) o.orient = options.orient;
            if (dither) o.dither = options.dither;
            // A frame that already has these settings is not made again, and with none left to
            // change, nothing is put on the undo stack.
            if (!SameChoices(o, frame.source->options)) frames.push_back(std::move(changed));
        }
        if (frames.empty()) return;
        std::stop_source cancel;
        RecordingPort deferred;
        std::vector<EditorFrame> made;
        const bool finished = RunWithProgress(
            this, {QStringLiteral("Making frames again"), QStringLiteral("Frame %1 of %2")},
            frames.size(), cancel, [&](const ProgressReport& report) {
                // Caught here, on the working thread, so that running out of memory becomes a
                // message; RunWithProgress would otherwise throw it again.
                try {
                    made = RenderFrames(frames, deferred, cancel.get_token(),
                                        [&](size_t done) { report(done, QString()); });
                } catch (const std::bad_alloc&) {
                    made.clear();
                    deferred.ShowMessage("Not enough memory to make the frames again.", "FAILURE");
                }
            });
        // Messages recorded during the work are shown now, on the GUI thread. Gathering is
        // switched on before the replay, so that the failures come as one summary.
        port_.GatherFailures();
        deferred.Replay(port_);
        port_.ShowFailureSummary(port_.TakeFailures(), QString());
        // Cancelled or failed: nothing is replaced, and the panel goes back to the settings the
        // frame on screen has.
        if (!finished || made.empty()) {
            ShowOptions();
            return;
        }
        undo_.push(new ReplaceFramesCommand(*model_, std::move(made),
                                            QStringLiteral("Change the settings of all frames")));
        // The push has run the command by now and, through indexChanged, shown the frame.
        emit PreviewShown();
        return;
    }
    if (current_ >= doc.Size() || !doc.At(current_).source) return;
    const EditorFrame& frame = doc.At(current_);
    if (SameChoices(frame.source->options, options)) return;
    FrameSource source = *frame.source;
    source.options = options;
    // The frame is found again by its id, as its row may change, or the frame be removed, before
    // the result arrives.
    const uint64_t id = frame.id;
    // fetch_add returns the value before, so the job's number is one more: at 4 the job gets 5. A
    // second change raises the counter to 6, and job 5 is then skipped if it has not begun, or its
    // result is dropped.
    const uint64_t generation = generation_->fetch_add(1) + 1;
    ++pending_;
    working_->setText(QStringLiteral("Making the frame..."));
    // The job carries its own copies and a share in the counter, which it reads while the GUI
    // thread may raise it; hence the atomic.
    worker_.start([this, id, source, generation, gens = generation_] {
        // A later change makes this one's frame useless.
        if (gens->load() != generation) {
            // A skipped job has to lower the count too, and does it on the GUI thread like the
            // others. The working text stays, as a newer job is still to come.
            QMetaObject::invokeMethod(
                this, [this] { --pending_; }, Qt::QueuedConnection);
            return;
        }
        auto port = std::make_shared<RecordingPort>();
        std::optional<std::vector<uint8_t>> bytes;
        try {
            bytes = RenderFrame(source, *port);
        } catch (const std::bad_alloc&) {
            port->ShowMessage("Not enough memory to make the frame again.", "FAILURE");
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, source, generation, port, bytes = std::move(bytes)]() mutable {
                --pending_;
                if (pending_ == 0) working_->clear();
                // A newer change was made while this frame was being rendered; this result is
                // dropped in favour of that one.
                if (generation_->load() != generation) return;
                port_.GatherFailures();
                port->Replay(port_);
                port_.ShowFailureSummary(port_.TakeFailures(), QString());
                // Failed, or the frame was removed meanwhile: there is nothing to replace, and the
                // panel shows the settings of the current frame again.
                if (!bytes || !model_->Document().RowOf(id)) {
                    ShowOptions();
                    return;
                }
                EditorFrame made;
                made.id = id;
                made.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
                made.source = source;
                std::vector<EditorFrame> one;
                one.push_back(std::move(made));
                undo_.push(new ReplaceFramesCommand(*model_, std::move(one),
                                                    QStringLiteral("Change frame settings")));
                emit PreviewShown();
            },
            Qt::QueuedConnection);
    });
}

// Shows the pixel at a position counted in frame pixels, not screen pixels. Outside the frame, or
// without one, the magnified view is emptied.
void CReelViewer::ShowPixel(const QPoint& at) {
    if (image_.isNull() || !shownBytes_ || !QRect(0, 0, kReelWidth, kReelHeight).contains(at)) {
        pixelZoom_->SetView(nullptr, QPoint(-1, -1));
        return;
    }
    const std::vector<uint8_t>& bytes = *shownBytes_;
    // Two bytes per pixel, the rows from the top down, the low byte first. With rows of 480
    // pixels, x 3 and y 2 start at byte 2 * (2 * 480 + 3) = 1926; the bytes 00 f8 there make
    // 0xf800, shown as R 31, G 0, B 0.
    const size_t i = 2 * (size_t(at.y()) * kReelWidth + size_t(at.x()));
    const unsigned v = bytes[i] | (unsigned(bytes[i + 1]) << 8);
    pixelZoom_->SetView(&image_, at);
    pixelValue_->setText(QStringLiteral("x %1, y %2\nRGB565 0x%3\nR %4  G %5  B %6")
                             .arg(at.x())
                             .arg(at.y())
                             .arg(v, 4, 16, QLatin1Char('0'))
                             .arg(v >> 11)
                             .arg((v >> 5) & 0x3F)
                             .arg(v & 0x1F));
}

bool CReelViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == picture_ && event->type() == QEvent::MouseMove) {
        // From the label's coordinates to the frame's: the border is taken off here, the zoom
        // below. With a border of 1 at double size, the cursor at 21 is over pixel (21 - 1) / 2 =
        // 10.
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint() -
                         picture_->contentsRect().topLeft();
        ShowPixel(QPoint(p.x() / zoom_, p.y() / zoom_));
    }
    // The moves are just watched here; the label still gets them.
    return QDialog::eventFilter(watched, event);
}

QSize CReelViewer::DefaultSize() const {
    // The frame and its original side by side at 1:1 with the panel beside
    // them; less where the screen has less room (a 1366 x 768 screen less its
    // panels and the window's frame).
    QSize size(1240, 660);
    if (const QScreen* where = screen()) {
        // Each side is limited on its own: 1024 x 768 of free room gives 1000 x 660.
        size = size.boundedTo(where->availableGeometry().size() - QSize(24, 48));
    }
    // The layout's minimum wins over the screen's limit, since a smaller window could not hold the
    // controls.
    return size.expandedTo(minimumSizeHint());
}

// Draws image_ and original_ at the present zoom; it loads nothing. Both labels take the full
// frame size at that zoom, plus one pixel of border on each side, so they keep their size whatever
// the shape of the original.
void CReelViewer::ShowImage() {
    picture_->setFixedSize(kReelWidth * zoom_ + 2, kReelHeight * zoom_ + 2);
    originalLabel_->setFixedSize(kReelWidth * zoom_ + 2, kReelHeight * zoom_ + 2);
    if (original_.isNull()) {
        originalLabel_->setPixmap(QPixmap());
        // An empty original is either still on its way or can not be had; the count of jobs under
        // way decides which text is shown.
        originalLabel_->setText(pending_ > 0 ? QStringLiteral("Loading the original...")
                                             : QStringLiteral("No original to show"));
    } else {
        // Loaded at the doubled size; halved smoothly for 1:1.
        const QImage shown = zoom_ == 2
                                 ? original_
                                 : original_.scaled(original_.size() / 2, Qt::IgnoreAspectRatio,
                                                    Qt::SmoothTransformation);
        originalLabel_->setPixmap(QPixmap::fromImage(shown));
    }
    if (image_.isNull()) {
        picture_->setPixmap(QPixmap());
        // The frame is listed but its bytes could not be read. With an empty list, the text
        // depends on whether the reel is damaged.
        if (!model_->Document().Empty() && !shownBytes_) {
            picture_->setText(
                QStringLiteral("This frame can no longer be read:\n"
                               "the file was cut short"));
        } else {
            picture_->setText(damaged_ ? QStringLiteral("No frame to show") : QString());
        }
        return;
    }
    // Pixels are doubled, never smoothed: what the display would show, larger.
    const QImage shown = zoom_ == 1 ? image_
                                    : image_.scaled(kReelWidth * zoom_, kReelHeight * zoom_,
                                                    Qt::IgnoreAspectRatio, Qt::FastTransformation);
    picture_->setPixmap(QPixmap::fromImage(shown));
}

// Inserts through the undo stack, as one step named by text. No frames, as when none of the files
// loaded, leave no empty step behind.
void CReelViewer::InsertFrames(size_t row, std::vector<EditorFrame> frames, const QString& text) {
    if (frames.empty()) return;
    undo_.push(new InsertFramesCommand(*model_, row, std::move(frames), text));
}

void CReelViewer::AddFiles(const std::vector<std::filesystem::path>& files) {
    const size_t size = model_->Document().Size();
    // New frames go in after the current one: with frame 3 of 10 on screen (row 2), they start at
    // row 3. In an empty list they start at 0.
    AddFilesAt(files, size == 0 ? 0 : std::min<size_t>(size_t{current_} + 1, size));
}

// Turns files and folders into frames and inserts them at row in one undo step. Pictures and reels
// are gathered first and inserted at the end, so cancelling at any stage leaves the document as it
// was.
void CReelViewer::AddFilesAt(const std::vector<std::filesystem::path>& files, size_t row) {
    // Folders stand for the pictures and reels in them, in natural name
    // order, as in the main dialog; they are read on a worker thread.
    std::stop_source cancelReading;
    const ChosenInputs chosen = ReadChosenInputs(this, files, cancelReading);
    if (chosen.outcome == ChosenInputs::Outcome::kCancelled) return;
    if (chosen.outcome == ChosenInputs::Outcome::kFailed) {
        port_.ShowMessage(chosen.error, "FAILURE");
        return;
    }
    std::vector<EditorFrame> frames;
    std::vector<std::filesystem::path> pictures;
    bool stop = false;
    // Pictures in a row are converted together; a reel adds its frames where
    // it stands among them.
    auto convert = [&] {
        if (pictures.empty() || stop) return;
        std::stop_source cancel;
        RecordingPort deferred;
        StreamOptions options;
        // hardware_concurrency may return 0 when the number is not known.
        options.jobs = std::max(1u, std::thread::hardware_concurrency());
        options.frame = pictureOptions_;
        options.stop = cancel.get_token();
        ConvertedFrames converted;
        const bool finished = RunWithProgress(
            this, {QStringLiteral("Converting pictures"), QStringLiteral("Picture %1 of %2")},
            pictures.size(), cancel, [&](const ProgressReport& report) {
                // Capturing report by reference holds because ConvertToFrames is done before this
                // call of the work ends.
                options.progress = [&report](size_t done, size_t,
                                             const std::filesystem::path& path) {
                    report(done, QtUserPort::FromPath(path.filename()));
                };
                try {
                    converted = ConvertToFrames(pictures, options, deferred);
                } catch (const std::bad_alloc&) {
                    converted = ConvertedFrames{};
                    deferred.ShowMessage("Not enough memory to add the pictures.", "FAILURE");
                }
            });
        // Emptied for the next run of pictures, which may follow after a reel.
        pictures.clear();
        if (!finished || converted.result.cancelled) {
            stop = true;
            return;
        }
        port_.GatherFailures();
        deferred.Replay(port_);
        port_.ShowFailureSummary(port_.TakeFailures(), QString());
        for (EditorFrame& frame : converted.frames) frames.push_back(std::move(frame));
    };
    for (const RoadInput& input : chosen.inputs) {
        // A frame selection (a typed NAME@RANGES) is not taken here: the
        // name is tried as it was given, and told when it does not load.
        if (input.kind != RoadInput::Kind::kReel || !input.frames.empty()) {
            pictures.push_back(input.frames.empty() ? input.path
                                                    : std::filesystem::path(ShownInput(input)));
            continue;
        }
        // The pictures before a reel are converted before its frames are appended, which keeps the
        // order given: a.png, b.png, a reel, c.png become a run of two, the reel's frames and a
        // run of one.
        convert();
        if (stop) break;
        std::string error;
        std::optional<ReelContent> content = ReadReelContent(input.path, error);
        // A reel that can not be read is told and left out; the rest goes on.
        if (!content) {
            port_.ShowMessage("Can not open file " + input.path.string() + "\n" + error,
                              "Add Reel");
            continue;
        }
        for (EditorFrame& frame : content->frames) frames.push_back(std::move(frame));
    }
    // The pictures after the last reel are still waiting here.
    convert();
    if (stop) return;
    // Counted before the frames are moved away in the next line.
    const QString text = QStringLiteral("Add ") + Counted(frames.size(), "frame", "frames");
    InsertFrames(row, std::move(frames), text);
    // The folders' other entries are left out, and said so once.
    InputSkips told;
    told.notPictures = chosen.skipped.notPictures;
    told.notRegular = chosen.skipped.notRegular;
    if (const std::vector<std::string> lines = DescribeSkips(told); !lines.empty()) {
        std::string summary;
        for (const std::string& line : lines) summary += (summary.empty() ? "" : "\n") + line;
        port_.ShowMessage(summary, "Add Pictures");
    }
}

void CReelViewer::ChoosePicturesToAdd() {
    const std::optional<std::vector<std::filesystem::path>> chosen = port_.ChoosePicturesToOpen();
    port_.EndBusy();
    if (chosen && !chosen->empty()) AddFiles(*chosen);
}

// Adds the chosen reels one by one after the current frame, each as an undo step of its own,
// unlike AddFilesAt, which makes one step of everything. A reel that can not be read is told and
// the next one is tried.
void CReelViewer::ChooseReelToAdd() {
    QFileDialog dialog(this);
    dialog.setOptions(port_.FileDialogOptions() | QFileDialog::HideNameFilterDetails);
    dialog.setWindowTitle(QStringLiteral("Add Reel"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(QtUserPort::SaveFilters() << QStringLiteral("All Files (*)"));
    dialog.setDirectory(QtUserPort::FromPath(path_.parent_path()));
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::filesystem::path> reels;
    for (const QString& name : dialog.selectedFiles()) {
        std::filesystem::path reel = QtUserPort::ToPath(name);
        std::string error;
        std::optional<ReelContent> content = ReadReelContent(reel, error);
        if (!content) {
            port_.ShowMessage("Can not open file " + reel.string() + "\n" + error, "Add Reel");
            continue;
        }
        // Asked anew in each turn, as the reel before may have made the list longer.
        const size_t size = model_->Document().Size();
        InsertFrames(std::min<size_t>(size_t{current_} + 1, size), std::move(content->frames),
                     QStringLiteral("Add reel"));
    }
}

void CReelViewer::RemoveSelected() {
    if (model_->Document().Empty()) return;
    std::vector<size_t> rows;
    for (const QModelIndex& index : strip_->selectionModel()->selectedIndexes()) {
        rows.push_back(static_cast<size_t>(index.row()));
    }
    // With nothing selected, the current frame is the one to remove.
    if (rows.empty()) rows.push_back(current_);
    undo_.push(new RemoveFramesCommand(*model_, std::move(rows)));
}

// Moves the current frame by one place, for a delta of -1 or 1. At either end nothing happens.
void CReelViewer::MoveCurrent(int delta) {
    const size_t size = model_->Document().Size();
    if (size < 2 || current_ >= size) return;
    const int64_t to = int64_t{current_} + delta;
    if (to < 0 || to >= int64_t(size)) return;
    // The place is counted in the list with the frame still in it: row 2 moving down to row 3 goes
    // before row 4; moving up to row 1, it goes before row 1.
    const size_t before = delta < 0 ? size_t(to) : size_t(to) + 1;
    std::optional<std::vector<size_t>> order = MoveOrder(size, {current_}, before);
    if (!order) return;
    undo_.push(new ReorderFramesCommand(*model_, std::move(*order), size_t(to),
                                        QStringLiteral("Move frame")));
}

// True only when the reel was written. MaySetChangesAside relies on that: closing goes on after a
// save that worked, and not after one given up.
bool CReelViewer::Save() {
    // A damaged reel is not written over without a name chosen for it.
    if (path_.empty() || damaged_) return SaveAs();
    if (ChangedOnDisk()) {
        switch (AskChangedOnDisk()) {
            case ChangedAnswer::kOverwrite:
                break;
            case ChangedAnswer::kOtherName:
                return SaveAs();
            case ChangedAnswer::kCancel:
                return false;
        }
    }
    return WriteReel(path_, true);
}

// Asks for names until one is written or the choice is given up. SaveTo returns false for a
// folder, a refused overwrite or a failed write, for example, and the chooser then comes back.
bool CReelViewer::SaveAs() {
    port_.SetSaveSuggestion(path_);
    for (;;) {
        const std::optional<std::filesystem::path> chosen = port_.ChooseSaveFile();
        if (!chosen) return false;
        if (SaveTo(*chosen)) return true;
    }
}

bool CReelViewer::SaveTo(const std::filesystem::path& chosen) {
    std::error_code ec;
    // A folder can not be written as a reel. The error code keeps is_directory from throwing on a
    // path that can not be looked at.
    if (!chosen.has_filename() || std::filesystem::is_directory(chosen, ec)) {
        port_.ShowOpenFailure(chosen, "is a folder");
        return false;
    }
    const std::filesystem::path target = ReelFileName(chosen);
    // equivalent compares the files, not the spelling, so another path to the same file counts as
    // its own. It gives false when the target does not exist yet. A damaged reel does not count as
    // its own, in keeping with Save.
    const bool own = !damaged_ && std::filesystem::equivalent(target, path_, ec);
    // Its own file changed since it was read: asked first. "Save As" gives
    // the choice of a name back to the caller.
    if (own && ChangedOnDisk() && AskChangedOnDisk() != ChangedAnswer::kOverwrite) return false;
    return WriteReel(target, own);
}

// Writes the document to path and then reads from the new file. Until the writing has succeeded,
// path_, the stamp and the undo stack's clean state stay as they were, so after a cancelled or
// failed save the changes still count as unsaved.
bool CReelViewer::WriteReel(const std::filesystem::path& path, bool ownFile) {
    // RunWithProgress keeps the event loop running, in which playback would go on stepping through
    // the frames.
    StopPlaying();
    std::string why;
    std::unique_ptr<AtomicFileSink> sink = port_.OpenReelTarget(path, !ownFile, why);
    if (!sink) return false;
    ReelWriter writer(std::move(sink), path);
    std::stop_source cancel;
    bool ok = false;
    std::string readError;
    const ReelDocument& doc = model_->Document();
    // The frames are read from the file as it was read, even when it is the
    // one written: the new reel takes its name only once it is complete.
    saving_ = true;
    const bool finished = RunWithProgress(
        this, {QStringLiteral("Writing reel"), QStringLiteral("Frame %1 of %2")}, doc.Size(),
        cancel, [&](const ProgressReport& report) {
            const QString name = QtUserPort::FromPath(path.filename());
            ok = doc.Write(
                writer, cancel.get_token(), [&](size_t done) { report(done, name); }, &readError);
        });
    // Held over the whole run: the watcher may signal while the reel is written, and
    // CheckFileOnDisk could take that for a change by another program.
    saving_ = false;
    if (!finished) return false;
    if (!ok) {
        // Reading the frames and writing the new file can both fail; an empty readError leaves the
        // reason to the writer.
        port_.ShowMessage(readError.empty() ? writer.FailureText() : readError, "Save Error");
        // A frame that could not be read may mean that the file was cut short; with saving_ off
        // again, this check can say so.
        CheckFileOnDisk();
        return false;
    }
    path_ = path;
    // From now on the frames are read from the file written: the frames held
    // in memory are let go.
    std::string error;
    std::shared_ptr<const ReelStore> store = ReelStore::Open(path_, error);
    // Ties the document to the file just written. Should that not work, store_ stays the earlier
    // one, and the stamp alone is renewed so that this save is not taken for a change from
    // outside.
    if (store && model_->Rebind(store)) {
        store_ = store;
        stamp_ = store->Stamp();
    } else {
        stamp_ = StampOf(path_);
    }
    shownBytes_ = current_ < doc.Size() ? LoadFrameBytes(doc.At(current_)) : nullptr;
    ReadState(store ? &store->Info() : nullptr, error);
    // The warnings were about the file as it was before; a later change is told afresh.
    toldChanged_ = false;
    toldCutShort_ = false;
    notice_->hide();
    WatchFile();
    // The undo history is kept; undoing past this point marks the window as modified again.
    undo_.setClean();
    // Needed when the stack was clean already and sends no cleanChanged, since the name may be a
    // new one.
    UpdateTitle();
    return true;
}

// Save is the default button, so Enter does not overwrite. Escape or closing the box falls to the
// default case and cancels.
CReelViewer::ChangedAnswer CReelViewer::AskChangedOnDisk() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Changed on Disk"),
                    QStringLiteral("The reel %1 has changed on disk since it was read.\n"
                                   "Do you want to write over it, or save under another name?")
                        .arg(QtUserPort::FromPath(path_)),
                    QMessageBox::Yes | QMessageBox::Save | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("changedOnDisk"));
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Overwrite"));
    box.button(QMessageBox::Save)->setText(QStringLiteral("Save &As..."));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return ChangedAnswer::kOverwrite;
        case QMessageBox::Save:
            return ChangedAnswer::kOtherName;
        default:
            return ChangedAnswer::kCancel;
    }
}

bool CReelViewer::ChangedOnDisk() const {
    // Without a stamp there is nothing to compare with, and the answer is no.
    return stamp_ && StampOf(path_) != stamp_;
}

// Sets up the watch anew, as path_ may have changed. The folder is watched too: when a program
// renames another file over this one, Qt drops the watch on the old file, and the folder's signal
// lets CheckFileOnDisk add it back.
void CReelViewer::WatchFile() {
    if (!watcher_) return;
    // Qt warns when it is asked to remove an empty list.
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    if (path_.empty()) return;
    std::error_code ec;
    const QString file = QtUserPort::FromPath(path_);
    if (std::filesystem::exists(path_, ec)) watcher_->addPath(file);
    // A bare file name has no parent; its folder is the working directory.
    const std::filesystem::path folder =
        path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    watcher_->addPath(QtUserPort::FromPath(folder));
}

QString CReelViewer::Notice() const {
    // isHidden rather than isVisible, so that a notice put up before the window is shown counts as
    // well.
    return notice_->isHidden() ? QString() : notice_->text();
}

void CReelViewer::ShowNotice(const QString& text) {
    notice_->setText(text);
    notice_->show();
    emit FileNoticeShown();
}

// Finds out whether the file was changed or cut short since it was read, and says so in the
// notice. The watcher, the window becoming active, a frame that can not be read and a failed save
// all lead here, so it has to bear being called often.
void CReelViewer::CheckFileOnDisk() {
    if (saving_) return;
    // A replaced file is watched anew (the watch followed the old one).
    std::error_code ec;
    const QString file = QtUserPort::FromPath(path_);
    if (watcher_ && !watcher_->files().contains(file) && std::filesystem::exists(path_, ec)) {
        watcher_->addPath(file);
    }
    QStringList told;
    // Both flags stay set until WriteReel succeeds, so a later check that finds nothing new does
    // not take the warning back.
    if (store_ && store_->CutShort() && !toldCutShort_) toldCutShort_ = true;
    if (ChangedOnDisk()) toldChanged_ = true;
    if (toldCutShort_) {
        told << QStringLiteral(
                    "%1 was cut short on disk after it was read: frames past its "
                    "new end can no longer be shown or saved.")
                    .arg(QtUserPort::FromPath(path_.filename()));
    }
    // When the file was cut short as well, that message stands alone.
    if (toldChanged_ && !toldCutShort_) {
        told << QStringLiteral(
                    "%1 was changed on disk by another program after it was read. "
                    "The frames shown are those read; Save asks before writing over "
                    "the file.")
                    .arg(QtUserPort::FromPath(path_.filename()));
    }
    // The same text is not put up twice, which also keeps FileNoticeShown from being sent at every
    // check.
    if (!told.isEmpty() && told.join(QLatin1Char('\n')) != Notice()) {
        ShowNotice(told.join(QLatin1Char('\n')));
    }
}

// Asks what to do with unsaved changes; true means that the window may close. With Save the answer
// is that of the save itself, so a save given up or failed keeps the window open.
bool CReelViewer::MaySetChangesAside() {
    if (undo_.isClean()) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Unsaved Changes"),
                    QStringLiteral("The reel %1 has changes that are not saved.\n"
                                   "Do you want to save them?")
                        .arg(QtUserPort::FromPath(path_.filename())),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("unsavedChanges"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save:
            return Save();
        case QMessageBox::Discard:
            return true;
        default:
            return false;
    }
}

void CReelViewer::changeEvent(QEvent* event) {
    // Coming back to the window is when a change made meanwhile is noticed,
    // should the file system not have said.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) CheckFileOnDisk();
    QDialog::changeEvent(event);
}

void CReelViewer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, as on restoring a minimised window; the
    // window then stays where the user put it.
    if (event->spontaneous()) return;
    // A second editor opens offset from the first, not exactly on top of it.
    const QPoint step(32, 32);
    // A window opened at (100, 100) beside others at (100, 100) and (132, 132) moves twice and
    // ends at (164, 164). The limit of sixteen tries keeps it from walking on without end.
    for (int tries = 0; tries < 16; ++tries) {
        bool covered = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != this && w->isVisible() && qobject_cast<CReelViewer*>(w) && w->pos() == pos()) {
                covered = true;
            }
        }
        if (!covered) break;
        move(pos() + step);
    }
}

// Brings the rate within the limits, stores it and sets the timer, also while playing. The spin
// box is corrected without its signal, which is connected to this method.
void CReelViewer::SetPlaybackRate(int framesPerSecond) {
    framesPerSecond = std::clamp(framesPerSecond, kMinimumRate, kMaximumRate);
    if (rate_->value() != framesPerSecond) {
        const QSignalBlocker block(rate_);
        rate_->setValue(framesPerSecond);
    }
    OpenAppSettings()->setValue(QStringLiteral("editor/playbackRate"), framesPerSecond);
    // Whole milliseconds, rounded: 1000 / 30 becomes 33 and 1000 / 24 becomes 42. The lower limit
    // has to stay above 0 for this division.
    playTimer_.setInterval(static_cast<int>(std::lround(1000.0 / framesPerSecond)));
}

// Starts at the current frame, or over from the first when the last is on screen. SetPlaybackRate
// comes before the start because it sets the timer's interval.
void CReelViewer::Play() {
    const size_t size = model_->Document().Size();
    if (size < 2 || Playing()) return;
    SetPlaybackRate(rate_->value());
    if (current_ + 1 >= size) ShowFrame(0);
    play_->setText(QStringLiteral("&Stop"));
    play_->setAccessibleName(QStringLiteral("Stop playing"));
    playTimer_.start();
}

void CReelViewer::StopPlaying() {
    // done and WriteReel call this without checking first; a stop while nothing plays sends no
    // PlaybackStopped.
    if (!Playing()) return;
    // Stopped before ShowOptions, which holds the original back while Playing() is true.
    playTimer_.stop();
    play_->setText(QStringLiteral("P&lay"));
    play_->setAccessibleName(QStringLiteral("Play the frames"));
    // The frame where it stopped gets its original and settings again.
    ShowOptions();
    emit PlaybackStopped();
}

// Takes one step per timeout. The count is read anew each time, as frames can be removed while
// playing.
void CReelViewer::OnPlaybackTick() {
    const size_t size = model_->Document().Size();
    if (size < 2) {
        StopPlaying();
        return;
    }
    if (current_ + 1 < size) {
        ShowFrame(static_cast<int>(current_ + 1));
    } else if (loop_->isChecked()) {
        ShowFrame(0);
    } else {
        // Reached when looping is switched off, or the last frame is chosen by hand, during
        // playback.
        StopPlaying();
        return;
    }
    emit PlaybackStepped(static_cast<int>(current_));
    // Without looping, playback ends with the tick that shows the last frame, not one interval
    // later: three frames started at the first take two ticks.
    if (!loop_->isChecked() && current_ + 1 >= size) StopPlaying();
}

// The Close button, Escape and the window's close box come through here. Returning without
// QDialog::done keeps the window open.
void CReelViewer::done(int result) {
    StopPlaying();
    if (!MaySetChangesAside()) return;
    QDialog::done(result);
}

// Takes files dragged in from outside. Drags that carry the strip's own rows are refused, since
// moving rows is the strip's affair.
void CReelViewer::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls() &&
        !mime->hasFormat(QString::fromLatin1(FrameListModel::kRowsMime))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// All or nothing: one address that is no local file refuses the whole drop.
void CReelViewer::dropEvent(QDropEvent* event) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) {
            event->ignore();
            return;
        }
        paths.push_back(QtUserPort::ToPath(url.toLocalFile()));
    }
    event->acceptProposedAction();
    // Put off until the drop is over, since AddFiles may open dialogs. The paths go into the
    // lambda because the event is gone by then.
    QTimer::singleShot(0, this, [this, paths = std::move(paths)] { AddFiles(paths); });
}

}  // namespace vt
