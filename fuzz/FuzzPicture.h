// Shared by the fuzz targets: reads back every part of a decoded picture so
// that a header that promises more than the decoder allocated is caught by the
// address checker, and so that uninitialised reads reach the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/VtImage.h"

namespace vt::fuzz {

// Pictures larger than this are only sampled (first and last rows), so that a
// legitimately huge picture does not turn into a time-out of the harness.
inline constexpr uint64_t kFullWalkPixels = uint64_t{1} << 16;

inline uint32_t TouchPicture(const VtImage& image) {
    uint32_t sum = 0;
    if (!image.HasPixels()) return sum;
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    if (width <= 0 || height <= 0) __builtin_trap();  // a picture must have a size
    const uint16_t depth = image.GetBitDepth();
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) __builtin_trap();
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const bool full = pixels <= kFullWalkPixels;
    const int64_t step = full || height < 2 ? 1 : height - 1;
    for (int64_t y = 0; y < height; y += step) {
        if (full || width <= 4096) {
            for (int32_t x = 0; x < width; ++x) {
                const RGBQUAD q = image.GetPixelRGB(x, static_cast<int32_t>(y), true);
                sum += static_cast<uint32_t>(q.rgbRed + q.rgbGreen + q.rgbBlue + q.rgbReserved);
            }
        }
        // The last byte of the row as stored, padding included.
        const uint8_t* row = image.RowPointer(static_cast<uint32_t>(y));
        if (row == nullptr) __builtin_trap();
        sum += row[image.GetRowBytes() - 1];
    }
    // The last pixel of the alpha plane, if any.
    if (image.HasAlphaPlane()) sum += image.AlphaPlane()[pixels - 1];
    return sum;
}

inline uint32_t TouchFrames(const VtImage& image) {
    uint32_t sum = TouchPicture(image);
    for (const auto& frame : image.Frames()) {
        if (frame) sum += TouchPicture(*frame);
    }
    return sum;
}

}  // namespace vt::fuzz
