// The picture choices of the desktop program (fit, background, orientation,
// dithering, frames) as they are kept between runs, and as the result line
// names them.
#pragma once

#include <QString>
#include <memory>

#include "convert/FrameOptions.h"

class QSettings;

namespace vt {

// The program's own settings store (in the user's configuration folder).
std::unique_ptr<QSettings> OpenAppSettings();

// The choices kept in settings; what is missing or unreadable there takes its
// default, so a store that was never written gives FrameOptions{}.
FrameOptions LoadFrameOptions(QSettings& settings);
void SaveFrameOptions(QSettings& settings, const FrameOptions& options);

// Whether damage in a picture fails it (as the command line's --strict);
// false when not kept.
bool LoadStrict(QSettings& settings);
void SaveStrict(QSettings& settings, bool strict);

// The choices that differ from the defaults, for the result line: "fit
// contain, background 202020, dither diffusion"; empty for the defaults. The
// background is named only where it shows (contain).
QString DescribeChoices(const FrameOptions& options);

// 0xRRGGBB as "RRGGBB" (upper-case hex digits).
QString BackgroundText(uint32_t rgb);

}  // namespace vt
