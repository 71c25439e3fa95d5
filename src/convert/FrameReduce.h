// The reduce stage of the frame road: a 480 x 272 picture as reel frame
// bytes (little-endian RGB565), its 8-bit channels reduced as DitherMode says
// (docs/dithering.md defines the reductions to the bit).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "convert/FrameOptions.h"

namespace vt {

class VtImage;

// One reel frame of a 480 x 272 picture, reduced to RGB565 as dither says
// (kNone gives exactly PackFrame). Nothing when the picture is not 480 x 272
// or memory is short.
std::optional<std::vector<uint8_t>> PackDisplayFrame(const VtImage& display, DitherMode dither);

// The three reductions on a top-down frame of 480 x 272 red, green, blue
// bytes; the result is the reel frame (little-endian RGB565), or empty when rgb
// does not hold exactly those bytes.
std::vector<uint8_t> ReduceFrame(const std::vector<uint8_t>& rgb, DitherMode dither);

}  // namespace vt
