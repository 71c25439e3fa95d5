// The copyright and the licence that both programs state: after the version
// (--version of vantoreel and vantoreel-cli) and in the About box. LICENSE at
// the top of the source holds the licence's text.
#pragma once

namespace vt {

inline constexpr const char kCopyrightNotice[] = "Copyright (C) 2026 The Vantoreel developers";
inline constexpr const char kLicenceNotice[] = "Licence: MIT, without any warranty";

}  // namespace vt
