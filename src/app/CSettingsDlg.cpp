/*
 * Shows a set of FrameOptions and the strict flag as controls, and builds a new set from those
 * controls on request. Each combo box item holds an option word as its data, so a choice goes from
 * enum to word when the box is filled and selected, and back through the Parse functions when it
 * is read. Update alone decides which dependent controls are enabled and whether OK can be
 * pressed. Nothing is stored here: the caller sets the strict flag after construction, runs the
 * dialog, and reads Options() and Strict() once it is accepted.
 */
#include "app/CSettingsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <limits>

#include "app/AppIcon.h"
#include "app/PictureSettings.h"
#include "convert/OptionWords.h"

namespace vt {

namespace {

// Items carry the words of OptionWords, the command line's names.
QComboBox* Choices(QWidget* parent, const char* name,
                   std::initializer_list<std::pair<const char*, const char*>> items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (const auto& [text, value] : items) {
        box->addItem(QString::fromUtf8(text), QLatin1String(value));
    }
    return box;
}

// findData gives -1 for a word no item carries, and index -1 would leave the box with no choice;
// the max turns it into 0, the first item.
void Select(QComboBox* box, const char* value) {
    box->setCurrentIndex(std::max(0, box->findData(QLatin1String(value))));
}

std::string Chosen(const QComboBox* box) {
    return box->currentData().toString().toStdString();
}

}  // namespace

CSettingsDlg::CSettingsDlg(const FrameOptions& options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIcon(AppIcon());

    fit_ = Choices(this, "fit",
                   {{"Stretch to the frame", FitModeName(FitMode::kStretch)},
                    {"Whole picture, aspect kept", FitModeName(FitMode::kContain)},
                    {"Fill the frame, excess cut off", FitModeName(FitMode::kCover)}});
    Select(fit_, FitModeName(options.fit));

    background_ = new QLineEdit(BackgroundText(options.background), this);
    background_->setObjectName(QStringLiteral("background"));
    background_->setAccessibleName(QStringLiteral("Background colour, RRGGBB"));
    // The validator only limits what can be typed: an empty field, a lone # or three digits all
    // pass, since a colour has to go through such states while it is typed. Whether the text is a
    // colour yet is decided in Update.
    background_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("#?[0-9A-Fa-f]{0,6}")), background_));
    // Room for the optional # and six digits.
    background_->setMaxLength(7);

    orient_ = new QCheckBox(QStringLiteral("Apply EXIF &orientation"), this);
    orient_->setObjectName(QStringLiteral("orient"));
    orient_->setChecked(options.orient);

    dither_ = Choices(this, "dither",
                      {{"None", DitherModeName(DitherMode::kNone)},
                       {"Ordered (8 x 8)", DitherModeName(DitherMode::kOrdered)},
                       {"Error diffusion", DitherModeName(DitherMode::kDiffusion)}});
    Select(dither_, DitherModeName(options.dither));

    frames_ = Choices(this, "frames",
                      {{"First frame only", FrameSelectionName(FrameSelection::kFirst)},
                       {"All animation frames", FrameSelectionName(FrameSelection::kAll)}});
    Select(frames_, FrameSelectionName(options.frames));

    maxFrames_ = new QSpinBox(this);
    maxFrames_->setObjectName(QStringLiteral("maxFrames"));
    // The range must come before the value, because a new spin box ends at 99 and would cut a
    // larger limit down to that.
    maxFrames_->setRange(1, std::numeric_limits<int>::max());
    // The limit is unsigned 32-bit but the box holds an int, so 3000000000 is shown as 2147483647
    // instead of turning negative in the cast. A limit of 0 is raised to 1 by the range.
    maxFrames_->setValue(
        static_cast<int>(std::min<uint32_t>(options.maxFrames, std::numeric_limits<int>::max())));

    strict_ = new QCheckBox(QStringLiteral("S&trict: a damaged picture fails"), this);
    strict_->setObjectName(QStringLiteral("strict"));
    strict_->setToolTip(QStringLiteral(
        "A picture that ends early or holds damaged data is left out as one that does not "
        "load, instead of being taken with the damage."));

    // Says what is wrong with a background that is no colour yet.
    backgroundState_ = new QLabel(this);
    backgroundState_->setObjectName(QStringLiteral("backgroundState"));
    backgroundState_->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("&Fit:"), fit_);
    form->addRow(QStringLiteral("&Background (RRGGBB):"), background_);
    form->addRow(QString(), backgroundState_);
    form->addRow(QString(), orient_);
    form->addRow(QStringLiteral("&Dithering:"), dither_);
    form->addRow(QStringLiteral("F&rames:"), frames_);
    form->addRow(QStringLiteral("At &most:"), maxFrames_);
    form->addRow(QString(), strict_);
    form->addRow(buttons);
    // The dialog keeps to its layout's size hint, so it grows and shrinks as the line about the
    // background appears and goes.
    form->setSizeConstraint(QLayout::SetFixedSize);

    // Connected only after every control has its first value, as Update touches ok_ and
    // backgroundState_, which are created late. The direct call then sets the first state, for
    // which no signal has come.
    connect(fit_, &QComboBox::currentIndexChanged, this, &CSettingsDlg::Update);
    connect(frames_, &QComboBox::currentIndexChanged, this, &CSettingsDlg::Update);
    connect(background_, &QLineEdit::textChanged, this, &CSettingsDlg::Update);
    Update();
}

// Starts from the defaults of FrameOptions and replaces what parses. An unfinished background can
// be met here when the fit is not contain, as OK is open then; the default background is returned
// in that case.
FrameOptions CSettingsDlg::Options() const {
    FrameOptions options;
    if (auto fit = ParseFitMode(Chosen(fit_))) options.fit = *fit;
    if (auto background = ParseBackground(background_->text().toStdString())) {
        options.background = *background;
    }
    options.orient = orient_->isChecked();
    if (auto dither = ParseDitherMode(Chosen(dither_))) options.dither = *dither;
    if (auto frames = ParseFrameSelection(Chosen(frames_))) options.frames = *frames;
    // The spin box's minimum of 1 keeps the cast from ever seeing a negative number.
    options.maxFrames = static_cast<uint32_t>(maxFrames_->value());
    return options;
}

bool CSettingsDlg::Strict() const {
    return strict_->isChecked();
}

void CSettingsDlg::SetStrict(bool strict) {
    strict_->setChecked(strict);
}

// Works everything out anew from the controls, so it can run at any time and in any order of
// changes. With unfinished text, switching from contain to stretch clears the mark and opens OK;
// switching back marks the text again.
void CSettingsDlg::Update() {
    const bool contain = ParseFitMode(Chosen(fit_)) == FitMode::kContain;
    background_->setEnabled(contain);
    maxFrames_->setEnabled(ParseFrameSelection(Chosen(frames_)) == FrameSelection::kAll);
    // The background counts only where it shows; there a value that is no
    // colour is marked, never dropped in silence.
    const bool valid = ParseBackground(background_->text().toStdString()).has_value();
    const bool invalid = contain && !valid;
    background_->setProperty("invalid", invalid);
    if (invalid) {
        // Starts from the application's palette for this widget, not the widget's own, so that
        // only the base colour differs however often this runs.
        QPalette palette = QApplication::palette(background_);
        palette.setColor(QPalette::Base, QColor(0xFF, 0xD8, 0xD8));
        background_->setPalette(palette);
    } else {
        background_->setPalette(QPalette());  // the style's own again
    }
    backgroundState_->setText(invalid ? QStringLiteral("Not a colour: six hex digits, as 202020")
                                      : QString());
    // Hidden as well as emptied, so that the form keeps no blank row for it.
    backgroundState_->setVisible(invalid);
    ok_->setEnabled(!invalid);
}

}  // namespace vt
