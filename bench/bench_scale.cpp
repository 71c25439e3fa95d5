// Scaling cost beside the decoding cost of a picture of the same size.
//   bench_scale --benchmark_filter=.   (run from the build tree)
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PhotoJpeg.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace {

// Times bicubic reduction to 480 x 272 for a 24-bit 5120 x 2880 picture and an 8-bit palette
// picture of 1920 x 1080, beside libjpeg's decoding of the large one from memory. The large raw
// picture and its JPEG come from the same row generator and seed, so both costs concern the same
// scene. Sources are prepared before the timed loops start.
constexpr int kBigW = 5120, kBigH = 2880;

// The stand-in photograph, stored as the picture model keeps it (bottom-up,
// blue first).
const vt::VtImage& BigPicture() {
    // Built on the first call and kept until the process ends, so repeated runs of a benchmark
    // share one picture.
    static vt::VtImage* img = [] {
        auto* p = new vt::VtImage(0);
        p->Create(kBigW, kBigH, 24, 0);
        std::vector<uint8_t> rgb(3 * kBigW);
        // Equal to PhotoJpeg's default seed; a different value here would give BigJpeg other
        // noise. The rows must be generated from y = 0 on, because each one carries the seed to
        // the next.
        uint32_t seed = 12345;
        for (int y = 0; y < kBigH; ++y) {
            vt::bench::PhotoRow(y, kBigW, kBigH, seed, rgb.data());
            // Flips the picture: y = 0 goes to row 2879 and y = 2879 to row 0.
            uint8_t* row = p->RowPointer(static_cast<uint32_t>(kBigH - 1 - y));
            for (int x = 0; x < kBigW; ++x) {
                row[3 * x + 0] = rgb[3 * x + 2];
                row[3 * x + 1] = rgb[3 * x + 1];
                row[3 * x + 2] = rgb[3 * x + 0];
            }
        }
        return p;
    }();
    return *img;
}

// The same picture as a baseline JPEG.
const std::vector<uint8_t>& BigJpeg() {
    static const std::vector<uint8_t> bytes = vt::bench::PhotoJpeg(kBigW, kBigH);
    return bytes;
}

void BM_JpegDecode5120x2880(benchmark::State& state) {
    const std::vector<uint8_t>& jpg = BigJpeg();
    // Holds a single row of 15360 bytes that every scanline overwrites, so the timing includes no
    // storing of a whole picture.
    std::vector<uint8_t> rgb(3 * kBigW);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpg.data(), static_cast<unsigned long>(jpg.size()));
        jpeg_read_header(&cinfo, TRUE);
        // Has to stand between reading the header, which sets the default output format, and
        // starting decompression, which fixes it.
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW r = rgb.data();
            jpeg_read_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rgb.data());
    }
}
BENCHMARK(BM_JpegDecode5120x2880)->Unit(benchmark::kMillisecond);

void BM_ScaleBicubic24_5120x2880(benchmark::State& state) {
    auto& src = const_cast<vt::VtImage&>(BigPicture());
    for (auto _ : state) {
        vt::VtImage target(0);
        vt::ScaleBicubic(src, 480, 272, &target);
        benchmark::DoNotOptimize(target.PixelRows());
    }
}
BENCHMARK(BM_ScaleBicubic24_5120x2880)->Unit(benchmark::kMillisecond);

void BM_ScaleBicubic8_1920x1080(benchmark::State& state) {
    vt::VtImage src(0);
    src.Create(1920, 1080, 8, 0);
    for (int i = 0; i < 256; ++i) {
        // Gives each entry three differing curves: index 100 gets 100, 188 (700 & 255) and 155.
        src.SetPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                            static_cast<uint8_t>((i * 7) & 255), static_cast<uint8_t>(255 - i));
    }
    for (int y = 0; y < 1080; ++y) {
        uint8_t* row = src.RowPointer(static_cast<uint32_t>(y));
        // Blocks of 8 x 8 pixels share an index, which wraps past 255: the last pixel has 239 +
        // 134 = 373, stored as 117.
        for (int x = 0; x < 1920; ++x) row[x] = static_cast<uint8_t>((x / 8 + y / 8) & 255);
    }
    for (auto _ : state) {
        vt::VtImage target(0);
        vt::ScaleBicubic(src, 480, 272, &target);
        benchmark::DoNotOptimize(target.PixelRows());
    }
}
BENCHMARK(BM_ScaleBicubic8_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
