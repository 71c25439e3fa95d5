// PNG decoding through LoadFile beside plain libpng row-by-row decoding of the
// same file, in the same run.
//   bench_png --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//   (RelWithDebInfo build; interleaving lets both see the same machine load)
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "decode/Loader.h"
#include "image/VtImage.h"

namespace {

constexpr uint32_t kW = 3840, kH = 2160;

// A photograph-like RGB picture: smooth light falling across the frame, a few
// soft shapes and fine sensor-like noise, so that the compressed data is of a
// photograph's size rather than trivially small.
std::vector<uint8_t> MakePicture() {
    std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
    uint32_t seed = 2024;
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 24) % 9) - 4;
            const int dx = static_cast<int>(x) - 2200, dy = static_cast<int>(y) - 900;
            const int spot = (dx * dx + dy * dy) < 600 * 600 ? 40 : 0;
            const int base = static_cast<int>(x * 140 / kW + y * 80 / kH);
            const int v[3] = {base + spot + 30, base / 2 + spot + 60,
                              static_cast<int>(200 - y * 120 / kH) + spot / 2};
            uint8_t* p = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
            for (int c = 0; c < 3; ++c) {
                const int s = v[c] + noise + ((seed >> (8 + 4 * c)) & 3);
                p[c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
            }
        }
    }
    return rgb;
}

[[gnu::noinline]] bool WriteRows(png_structp png, png_infop info, FILE* f,
                                 const std::vector<uint8_t>& rgb) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kH; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * kW * 3]);
    png_write_end(png, info);
    return true;
}

// Writes the picture once to a temporary file (removed at exit).
const std::string& PicturePath() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() /
                       ("vt_bench_png_" + std::to_string(::getpid()) + ".png");
        const std::vector<uint8_t> rgb = MakePicture();
        FILE* f = std::fopen(p.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        const bool ok = f && info && WriteRows(png, info, f, rgb);
        png_destroy_write_struct(&png, &info);
        if (f) std::fclose(f);
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
            std::exit(1);
        }
        std::atexit([] { std::filesystem::remove(PicturePath()); });
        return p.string();
    }();
    return path;
}

// Plain libpng: read the header, ask for blue-green-red order, read every row
// into its place in a whole-picture buffer, read the end.
[[gnu::noinline]] bool PlainRead(png_structp png, png_infop info, FILE* f, uint8_t* pixels,
                                 size_t stride) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_bgr(png);
    const png_uint_32 h = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels + y * stride, nullptr);
    png_read_end(png, info);
    return true;
}

void BM_PlainLibpngRows(benchmark::State& state) {
    const std::string& path = PicturePath();
    const size_t stride = (static_cast<size_t>(kW) * 3 + 3) / 4 * 4;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
            static_cast<uint8_t*>(std::malloc(stride * kH)), &std::free);
        const bool ok = PlainRead(png, info, f, pixels.get(), stride);
        benchmark::DoNotOptimize(pixels.get());
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        if (!ok) state.SkipWithError("plain libpng failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 3);
}

void BM_LoadFile(benchmark::State& state) {
    const std::string& path = PicturePath();
    for (auto _ : state) {
        vt::VtImage img;
        const bool ok = vt::LoadFile(img, path, vt::kFormatPNG);
        benchmark::DoNotOptimize(img.PixelBlock());
        if (!ok) state.SkipWithError(img.LastErrorText());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 3);
}

BENCHMARK(BM_PlainLibpngRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
