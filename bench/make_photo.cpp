// Writes the benchmarks' stand-in photograph (PhotoJpeg.h's picture) as a file
// for the end-to-end benchmarks: a JPEG made with libjpeg at quality 90
// (baseline 4:2:0 or 4:2:2, or progressive 4:2:0) or an RGB PNG.
//   make_photo KIND WIDTH HEIGHT SEED OUT
//   KIND: baseline420 | baseline422 | progressive | png
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PhotoJpeg.h"

namespace {

// Writes one generated picture to the file named on the command line, with main checking the size,
// opening the file and choosing the writer. The JPEG is encoded completely in memory and then
// written in one call, whereas the PNG is generated and compressed row by row. Both take their
// rows from PhotoRow, so equal size and seed give the same pixels before compression. The writers
// only report success; main keeps ownership of the file and closes it.
bool WriteJpeg(const std::string& kind, int w, int h, uint32_t seed, FILE* f) {
    vt::testing::JpegSettings settings;
    settings.hSampling = 2;
    settings.vSampling = kind == "baseline422" ? 1 : 2;
    settings.progressive = kind == "progressive";
    const std::vector<uint8_t> bytes = vt::bench::PhotoJpeg(w, h, seed, settings);
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// A libpng error jumps back to the setjmp and returns false. The row buffer and the libpng
// structures belong to WritePng, so the jump skips no destructors and the caller still cleans up.
[[gnu::noinline]] bool PngRows(png_structp png, png_infop info, FILE* f, int w, int h,
                               uint32_t* seed, uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
        vt::bench::PhotoRow(y, w, h, *seed, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

bool WritePng(int w, int h, uint32_t seed, FILE* f) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(3 * static_cast<size_t>(w));
    const bool ok = info && PngRows(png, info, f, w, h, &seed, row.data());
    png_destroy_write_struct(&png, &info);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_photo KIND WIDTH HEIGHT SEED OUT\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int w = std::atoi(argv[2]);
    const int h = std::atoi(argv[3]);
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    // Text without a leading number becomes 0 and is refused here, before fopen would empty an
    // existing output file.
    if (w <= 0 || h <= 0 || w > 65500 || h > 65500) return 2;
    FILE* f = std::fopen(argv[5], "wb");
    if (!f) return 1;
    const bool ok = kind == "png" ? WritePng(w, h, seed, f) : WriteJpeg(kind, w, h, seed, f);
    // Closing comes first in the condition, so it happens even after a failed write, and an error
    // while flushing buffered data also gives exit code 1.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
