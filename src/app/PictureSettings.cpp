/*
 * Converts FrameOptions to and from settings entries and to a short text for display. Modes and
 * the background are stored as words that the matching parsers read back, so the name functions
 * and parsers must agree. Loading starts from default options and overwrites only what it can
 * read, one entry at a time, so a bad entry does not disturb the others.
 */
#include "app/PictureSettings.h"

#include <QSettings>
#include <QStringList>

#include "convert/OptionWords.h"

namespace vt {

namespace {

// These keys are the stored format: after renaming one, a value saved under the old key is no
// longer found and the default applies.
const QString kFit = QStringLiteral("picture/fit");
const QString kBackground = QStringLiteral("picture/background");
const QString kOrient = QStringLiteral("picture/orient");
const QString kDither = QStringLiteral("picture/dither");
const QString kFrames = QStringLiteral("picture/frames");
const QString kMaxFrames = QStringLiteral("picture/maxFrames");
const QString kStrict = QStringLiteral("run/strict");

std::string Text(const QSettings& settings, const QString& key) {
    return settings.value(key).toString().toStdString();
}

}  // namespace

std::unique_ptr<QSettings> OpenAppSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("vantoreel"), QStringLiteral("vantoreel"));
}

FrameOptions LoadFrameOptions(QSettings& settings) {
    FrameOptions options;
    if (auto fit = ParseFitMode(Text(settings, kFit))) options.fit = *fit;
    if (auto background = ParseBackground(Text(settings, kBackground))) {
        options.background = *background;
    }
    const QVariant orient = settings.value(kOrient);
    // A missing entry would convert to false, so it is tested first to keep the default of orient.
    if (orient.isValid()) options.orient = orient.toBool();
    if (auto dither = ParseDitherMode(Text(settings, kDither))) options.dither = *dither;
    if (auto frames = ParseFrameSelection(Text(settings, kFrames))) options.frames = *frames;
    bool ok = false;
    const uint32_t maxFrames = settings.value(kMaxFrames).toUInt(&ok);
    // Text that is not a number, a negative number and 0 all leave the default limit in place.
    if (ok && maxFrames > 0) options.maxFrames = maxFrames;
    return options;
}

void SaveFrameOptions(QSettings& settings, const FrameOptions& options) {
    settings.setValue(kFit, QLatin1String(FitModeName(options.fit)));
    settings.setValue(kBackground, BackgroundText(options.background));
    settings.setValue(kOrient, options.orient);
    settings.setValue(kDither, QLatin1String(DitherModeName(options.dither)));
    settings.setValue(kFrames, QLatin1String(FrameSelectionName(options.frames)));
    settings.setValue(kMaxFrames, options.maxFrames);
    // Writes the changes out now instead of leaving it to Qt's event loop or the destructor.
    settings.sync();
}

bool LoadStrict(QSettings& settings) {
    return settings.value(kStrict, false).toBool();
}

void SaveStrict(QSettings& settings, bool strict) {
    settings.setValue(kStrict, strict);
    settings.sync();
}

QString DescribeChoices(const FrameOptions& options) {
    const FrameOptions defaults;
    QStringList parts;
    if (options.fit != defaults.fit) {
        parts << QStringLiteral("fit ") + QLatin1String(FitModeName(options.fit));
    }
    if (options.fit == FitMode::kContain && options.background != defaults.background) {
        parts << QStringLiteral("background ") + BackgroundText(options.background);
    }
    if (options.orient != defaults.orient) parts << QStringLiteral("EXIF orientation");
    if (options.dither != defaults.dither) {
        parts << QStringLiteral("dither ") + QLatin1String(DitherModeName(options.dither));
    }
    // The limit is named only together with the frame selection: a changed limit of 500 gives "all
    // frames, at most 500", and with the default selection it is left out.
    if (options.frames != defaults.frames) {
        parts << (options.maxFrames != defaults.maxFrames
                      ? QStringLiteral("all frames, at most %1").arg(options.maxFrames)
                      : QStringLiteral("all frames"));
    }
    return parts.join(QStringLiteral(", "));
}

// Masks off the top byte and pads with zeros to six digits, so 0x1A2B becomes "001A2B".
// SaveFrameOptions stores this text, so ParseBackground has to accept it.
QString BackgroundText(uint32_t rgb) {
    return QStringLiteral("%1").arg(rgb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

}  // namespace vt
