#include "app/CReelViewer.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/QtUserPort.h"
#include "convert/Conversion.h"
#include "convert/ReelFile.h"
#include "convert/ReelReader.h"

namespace vt {

CReelViewer::CReelViewer(const std::filesystem::path& reel, QWidget* parent)
    : QDialog(parent), path_(reel) {
    setObjectName(QStringLiteral("reelViewer"));
    setWindowTitle(QtUserPort::FromPath(reel.filename()) + QStringLiteral(" - Vantoreel"));
    setAccessibleName(QStringLiteral("Reel viewer"));

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("frame"));
    picture_->setAccessibleName(QStringLiteral("Frame picture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFrameShape(QFrame::Box);

    // The picture scrolls when it does not fit on the screen (doubled on a
    // small screen).
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("frameArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(picture_);

    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("state"));
    state_->setAccessibleName(QStringLiteral("Reel state"));
    state_->setTextFormat(Qt::PlainText);
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    number_ = new QLabel(this);
    number_->setObjectName(QStringLiteral("frameNumber"));
    number_->setAccessibleName(QStringLiteral("Frame number"));

    previous_ = new QPushButton(QStringLiteral("&Previous"), this);
    previous_->setObjectName(QStringLiteral("previous"));
    previous_->setAccessibleName(QStringLiteral("Previous frame"));
    previous_->setAutoDefault(false);
    next_ = new QPushButton(QStringLiteral("&Next"), this);
    next_->setObjectName(QStringLiteral("next"));
    next_->setAccessibleName(QStringLiteral("Next frame"));
    next_->setAutoDefault(false);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("frameSlider"));
    slider_->setAccessibleName(QStringLiteral("Frame slider"));
    slider_->setFocusPolicy(Qt::StrongFocus);

    double_ = new QCheckBox(QStringLiteral("&Double size"), this);
    double_->setObjectName(QStringLiteral("doubleSize"));
    double_->setAccessibleName(QStringLiteral("Double size"));

    close_ = new QPushButton(QStringLiteral("&Close"), this);
    close_->setObjectName(QStringLiteral("close"));
    close_->setAccessibleName(QStringLiteral("Close viewer"));
    close_->setAutoDefault(false);

    auto* controls = new QHBoxLayout;
    controls->addWidget(previous_);
    controls->addWidget(slider_, 1);
    controls->addWidget(next_);
    controls->addWidget(number_);
    controls->addWidget(double_);
    controls->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 1, Qt::AlignHCenter);
    layout->addLayout(controls);
    layout->addWidget(state_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(previous_, slider_);
    setTabOrder(slider_, next_);
    setTabOrder(next_, double_);
    setTabOrder(double_, close_);

    connect(previous_, &QPushButton::clicked, this, [this] { StepFrame(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { StepFrame(1); });
    connect(slider_, &QSlider::valueChanged, this, &CReelViewer::ShowFrame);
    connect(double_, &QCheckBox::toggled, this, [this](bool on) { SetZoom(on ? 2 : 1); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // The arrows step frames wherever the focus is (buttons would otherwise
    // move the focus with them).
    auto* left = new QShortcut(QKeySequence(Qt::Key_Left), this);
    connect(left, &QShortcut::activated, this, [this] { StepFrame(-1); });
    auto* right = new QShortcut(QKeySequence(Qt::Key_Right), this);
    connect(right, &QShortcut::activated, this, [this] { StepFrame(1); });

    ReadState();
    ShowFrame(0);
    slider_->setFocus();
}

CReelViewer::~CReelViewer() = default;

void CReelViewer::ReadState() {
    reader_ = ReelReader::Open(path_, openError_);
    const QString name = QtUserPort::FromPath(path_);
    if (!reader_) {
        damaged_ = true;
        state_->setText(
            QStringLiteral("Can not open %1: %2").arg(name, QString::fromStdString(openError_)));
        return;
    }
    const ReelInfo& info = reader_->Info();
    const QLocale locale = QLocale::c();
    const std::string damage = info.Damage();
    damaged_ = !damage.empty();
    if (info.complete) {
        const uint64_t whole = info.fileSize > kReelHeaderSize
                                   ? (info.fileSize - kReelHeaderSize) / kReelFrameBytes
                                   : 0;
        shown_ = static_cast<uint32_t>(std::min<uint64_t>(info.frameCount, whole));
    }
    QString text = name + QLatin1Char('\n');
    if (info.complete) {
        text += QStringLiteral("Header: size %1, signature 0x%2 (%3), %4 frames\n")
                    .arg(info.headerSize)
                    .arg(info.signature, 8, 16, QLatin1Char('0'))
                    .arg(info.signature == kReelSignature ? QStringLiteral("right")
                                                          : QStringLiteral("wrong"))
                    .arg(info.frameCount);
        text += QStringLiteral("File: %1 bytes, header says %2: ")
                    .arg(locale.toString(static_cast<qulonglong>(info.fileSize)),
                         locale.toString(static_cast<qulonglong>(info.ExpectedSize())));
        text += info.fileSize == info.ExpectedSize() ? QStringLiteral("size agrees")
                                                     : QStringLiteral("size does not agree");
    } else {
        text += QStringLiteral("File: %1 bytes, no whole header")
                    .arg(locale.toString(static_cast<qulonglong>(info.fileSize)));
    }
    if (damaged_) {
        text += QStringLiteral("\nDAMAGED: %1").arg(QString::fromStdString(damage));
        if (shown_ > 0) text += QStringLiteral(" (%1 whole frames shown)").arg(shown_);
    } else {
        text += QStringLiteral("\nIntact");
    }
    state_->setText(text);
}

void CReelViewer::ShowFrame(int index) {
    const bool any = shown_ > 0;
    slider_->setEnabled(any);
    previous_->setEnabled(any);
    next_->setEnabled(any);
    if (!any) {
        image_ = QImage();
        number_->setText(QStringLiteral("No frames"));
        ShowImage();
        return;
    }
    current_ = static_cast<uint32_t>(std::clamp<int64_t>(index, 0, int64_t{shown_} - 1));
    {
        const QSignalBlocker block(slider_);
        slider_->setRange(0, static_cast<int>(std::min<uint32_t>(shown_ - 1, INT32_MAX)));
        slider_->setValue(static_cast<int>(current_));
    }
    std::vector<uint8_t> frame;
    std::vector<uint8_t> rgb;
    if (reader_ && reader_->ReadFrame(current_, frame)) {
        WidenFrame(frame, rgb);
        image_ = QImage(rgb.data(), kReelWidth, kReelHeight, kReelWidth * 3, QImage::Format_RGB888)
                     .copy();
    } else {
        image_ = QImage();
    }
    number_->setText(QStringLiteral("Frame %1 of %2").arg(current_ + 1).arg(shown_));
    ShowImage();
}

void CReelViewer::StepFrame(int delta) {
    if (shown_ == 0) return;
    ShowFrame(static_cast<int>(std::clamp<int64_t>(int64_t{current_} + delta, 0, shown_ - 1)));
}

void CReelViewer::SetZoom(int zoom) {
    zoom_ = zoom == 2 ? 2 : 1;
    {
        const QSignalBlocker block(double_);
        double_->setChecked(zoom_ == 2);
    }
    ShowImage();
}

void CReelViewer::FitToScreen() {
    const QSize picture = picture_->size();
    scroll_->setFixedSize(picture);
    const QScreen* where = screen();
    if (!where) return;
    const QRect available = where->availableGeometry();
    // What the window adds around its contents (known once it is shown).
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    layout()->activate();
    const QSize whole = layout()->totalSizeHint() + frame;
    const QSize room(picture.width() - std::max(0, whole.width() - available.width()),
                     picture.height() - std::max(0, whole.height() - available.height()));
    if (room == picture) return;
    // A scroll bar takes room of its own from the other direction.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
    const int needWidth = picture.width() + (picture.height() > room.height() ? bar : 0);
    const int needHeight = picture.height() + (picture.width() > room.width() ? bar : 0);
    scroll_->setFixedSize(std::max(kMinimumArea, std::min(needWidth, room.width())),
                          std::max(kMinimumArea, std::min(needHeight, room.height())));
}

void CReelViewer::KeepOnScreen() {
    if (!isVisible() || !screen()) return;
    const QRect available = screen()->availableGeometry();
    QRect outer = frameGeometry();
    outer.moveLeft(std::clamp(outer.left(), available.left(),
                              std::max(available.left(), available.right() + 1 - outer.width())));
    outer.moveTop(std::clamp(outer.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - outer.height())));
    move(outer.topLeft());
}

void CReelViewer::ShowImage() {
    picture_->setFixedSize(kReelWidth * zoom_ + 2, kReelHeight * zoom_ + 2);
    FitToScreen();
    adjustSize();
    KeepOnScreen();
    if (image_.isNull()) {
        picture_->setPixmap(QPixmap());
        picture_->setText(damaged_ ? QStringLiteral("No frame to show") : QString());
        return;
    }
    // Pixels are doubled, never smoothed: what the display would show, larger.
    const QImage shown = zoom_ == 1 ? image_
                                    : image_.scaled(kReelWidth * zoom_, kReelHeight * zoom_,
                                                    Qt::IgnoreAspectRatio, Qt::FastTransformation);
    picture_->setPixmap(QPixmap::fromImage(shown));
}

}  // namespace vt
