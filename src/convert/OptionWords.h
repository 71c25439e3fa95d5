// The words of the picture options, as the command line and the settings
// store write them ("stretch", "contain", ...), both ways. The frame road
// itself knows only the values (FrameOptions.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/FrameOptions.h"

namespace vt {

// The value a word names; nothing when the word is unknown.
std::optional<FitMode> ParseFitMode(std::string_view text);
std::optional<DitherMode> ParseDitherMode(std::string_view text);
std::optional<FrameSelection> ParseFrameSelection(std::string_view text);
// "RRGGBB" (hex digits, any case, an optional leading '#') as 0xRRGGBB.
std::optional<uint32_t> ParseBackground(std::string_view text);

// The word of a value, as the parsers above read it.
const char* FitModeName(FitMode mode);
const char* DitherModeName(DitherMode mode);
const char* FrameSelectionName(FrameSelection frames);

}  // namespace vt
