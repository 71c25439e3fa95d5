// JPEG files made in memory with the library's compressor, for the tests and
// the benchmarks: the rows of a picture and what the compressor is told.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace vt::testing {

// What the compressor is told; what is left as it is stays the library's
// default.
struct JpegSettings {
    int width = 0;
    int height = 0;
    int components = 3;  // 1: grey, 3: red, green and blue, 4: CMYK samples
    int quality = 75;    // the library's default
    // The first component's sampling, the others' 1 x 1; 0: the library's
    // (2 x 2 for colour).
    int hSampling = 0;
    int vSampling = 0;
    bool progressive = false;
    int restartRows = 0;  // restart interval in MCU rows; 0: none
    int orientation = 0;  // an EXIF block (APP1) holding it, when not 0
};

// Fills row y (the top row is 0) of width x components samples.
using JpegRowFn = std::function<void(int y, uint8_t* row)>;

// The body of an APP1 marker holding only an EXIF orientation: "Exif", two
// zero bytes, then a little-endian block with one directory holding the
// orientation (tag 274, one short).
inline std::vector<uint8_t> ExifOrientationBlock(int orientation) {
    return {'E', 'x',  'i',  'f', 0,
            0,   'I',  'I',  42,  0,
            8,   0,    0,    0,   1,
            0,   0x12, 0x01, 3,   0,
            1,   0,    0,    0,   static_cast<uint8_t>(orientation),
            0,   0,    0,    0,   0,
            0,   0};
}

inline std::vector<uint8_t> JpegBytes(const JpegSettings& s, const JpegRowFn& fill) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(s.width);
    cinfo.image_height = static_cast<JDIMENSION>(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 1   ? JCS_GRAYSCALE
                           : s.components == 3 ? JCS_RGB
                                               : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (s.hSampling > 0) {
        cinfo.comp_info[0].h_samp_factor = s.hSampling;
        cinfo.comp_info[0].v_samp_factor = s.vSampling;
        for (int i = 1; i < cinfo.num_components; ++i) {
            cinfo.comp_info[i].h_samp_factor = 1;
            cinfo.comp_info[i].v_samp_factor = 1;
        }
    }
    if (s.progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = s.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    if (s.orientation > 0) {
        const std::vector<uint8_t> exif = ExifOrientationBlock(s.orientation);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    std::vector<uint8_t> row(static_cast<size_t>(s.width) * static_cast<size_t>(s.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        fill(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

}  // namespace vt::testing
