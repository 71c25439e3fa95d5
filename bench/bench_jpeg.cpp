// JPEG loading cost: LoadFile on a 5120 x 2880 baseline file beside the
// library's own decompression of the same file into an RGB picture.
//   bench_jpeg --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>
#include <vector>

#include "PhotoJpeg.h"
#include "decode/Loader.h"
#include "image/VtImage.h"

namespace {

constexpr int kWidth = 5120, kHeight = 2880;

// The file, written once per run and removed at exit.
const std::filesystem::path& JpegPath() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("vt_bench_jpeg_" + std::to_string(static_cast<long>(getpid())) + ".jpg");
        const std::vector<uint8_t> bytes = vt::bench::PhotoJpeg(kWidth, kHeight);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
        std::atexit([] { std::filesystem::remove(JpegPath()); });
        return p;
    }();
    return path;
}

void BM_LoadFileJpeg5120x2880(benchmark::State& state) {
    const auto& path = JpegPath();
    for (auto _ : state) {
        vt::VtImage img;
        if (!vt::LoadFile(img, path, vt::kFormatJPG)) {
            state.SkipWithError(img.LastErrorText());
            break;
        }
        benchmark::DoNotOptimize(img.PixelRows());
    }
}
BENCHMARK(BM_LoadFileJpeg5120x2880)->Unit(benchmark::kMillisecond);

// The library on its own: the same file through its standard file source into
// a fresh whole-picture RGB buffer.
void BM_LibraryJpegToRgb5120x2880(benchmark::State& state) {
    const auto& path = JpegPath();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr jerr{};
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
        std::unique_ptr<uint8_t[]> picture(new uint8_t[stride * cinfo.output_height]);
        std::vector<JSAMPROW> rows(cinfo.output_height);
        for (JDIMENSION y = 0; y < cinfo.output_height; ++y) rows[y] = picture.get() + y * stride;
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                                cinfo.output_height - cinfo.output_scanline);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        benchmark::DoNotOptimize(picture.get());
    }
}
BENCHMARK(BM_LibraryJpegToRgb5120x2880)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
