// What the frame road's stages share: rows counted from the top, and a new
// picture like another.
#pragma once

#include <cstdint>
#include <memory>

namespace vt {

class VtImage;

// Bottom-up row of a picture of height rows that is row `top` from the top.
inline uint32_t RowFromTop(int32_t height, int32_t top) {
    return static_cast<uint32_t>(height - 1 - top);
}

// A new picture like source (depth, palette, format, resolution) of width x
// height; nothing when it cannot be made.
std::unique_ptr<VtImage> BlankLike(const VtImage& source, int32_t width, int32_t height);

}  // namespace vt
