// The benchmarks' stand-in for a photograph: a deterministic picture with
// smooth gradients and some noise, so that its JPEG data are photograph-like
// rather than trivially compressible.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <vector>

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

// The picture as a baseline JPEG, quality 90, the library's default 2x2
// chroma subsampling.
inline std::vector<uint8_t> PhotoJpeg(int width, int height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(3 * static_cast<size_t>(width));
    uint32_t seed = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        PhotoRow(static_cast<int>(cinfo.next_scanline), width, height, seed, row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

}  // namespace vt::bench
