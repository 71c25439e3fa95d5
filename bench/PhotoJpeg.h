// The benchmarks' stand-in for a photograph: a deterministic picture with
// smooth gradients and some noise, so that its JPEG data are photograph-like
// rather than trivially compressible.
#pragma once

#include <cstdint>
#include <vector>

#include "support/JpegWriter.h"

namespace vt::bench {

// Fills one row (red, green, blue per pixel, top row y = 0) of a width x height
// picture; seed carries the noise from row to row.
inline void PhotoRow(int y, int width, int height, uint32_t& seed, uint8_t* rgb) {
    for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>((seed >> 24) & 15);
        rgb[3 * x + 0] = static_cast<uint8_t>((x * 255 / width + noise) & 255);
        rgb[3 * x + 1] = static_cast<uint8_t>((y * 255 / height + noise) & 255);
        rgb[3 * x + 2] = static_cast<uint8_t>(((x + y) / 40 * 37 + noise) & 255);
    }
}

// The picture as a JPEG at quality 90: baseline with the library's default
// 2 x 2 chroma subsampling unless settings say otherwise (their size and
// quality are the picture's).
inline std::vector<uint8_t> PhotoJpeg(int width, int height, uint32_t seed = 12345,
                                      testing::JpegSettings settings = {}) {
    settings.width = width;
    settings.height = height;
    settings.components = 3;
    settings.quality = 90;
    return testing::JpegBytes(settings, [&seed, width, height](int y, uint8_t* row) {
        PhotoRow(y, width, height, seed, row);
    });
}

}  // namespace vt::bench
