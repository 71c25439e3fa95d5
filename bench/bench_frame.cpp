// Cost of the picture options: fitting a photograph by each fit mode,
// turning it as its EXIF orientation says (against a plain copy of the
// picture, which the turn should cost about as much as), and reducing one
// frame to RGB565 by each dithering mode (from RGB bytes, and from the fitted
// picture).
//   bench_frame --benchmark_filter=.   (run from the build tree)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PhotoJpeg.h"
#include "convert/FrameOrient.h"
#include "convert/FrameReduce.h"
#include "convert/FrameScale.h"
#include "convert/OptionWords.h"
#include "image/VtImage.h"

namespace {

constexpr int kW = 4000, kH = 3000;  // 4:3, so contain and cover both have work to do

vt::VtImage& Photo() {
    static vt::VtImage* img = [] {
        auto* p = new vt::VtImage(0);
        p->Create(kW, kH, 24, 0);
        std::vector<uint8_t> rgb(3 * kW);
        uint32_t seed = 4242;
        for (int y = 0; y < kH; ++y) {
            vt::bench::PhotoRow(y, kW, kH, seed, rgb.data());
            uint8_t* row = p->RowPointer(static_cast<uint32_t>(kH - 1 - y));
            for (int x = 0; x < kW; ++x) {
                row[3 * x + 0] = rgb[3 * x + 2];
                row[3 * x + 1] = rgb[3 * x + 1];
                row[3 * x + 2] = rgb[3 * x + 0];
            }
        }
        return p;
    }();
    return *img;
}

void BM_Fit4000x3000(benchmark::State& state) {
    vt::FrameOptions options;
    options.fit = static_cast<vt::FitMode>(state.range(0));
    vt::VtImage& photo = Photo();
    for (auto _ : state) {
        std::unique_ptr<vt::VtImage> frame = vt::FitToDisplay(photo, options);
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetLabel(vt::FitModeName(options.fit));
}
BENCHMARK(BM_Fit4000x3000)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The photograph, and a grey one (8 bits a pixel, grey palette) of the same
// size, as a JPEG decodes them.
vt::VtImage& Picture(int depth) {
    if (depth == 24) return Photo();
    static vt::VtImage* grey = [] {
        const vt::VtImage& photo = Photo();
        auto* p = new vt::VtImage(0);
        p->Create(kW, kH, 8, 0);
        p->SetGreyPalette();
        for (int y = 0; y < kH; ++y) {
            const uint8_t* in = photo.RowPointer(static_cast<uint32_t>(y));
            uint8_t* out = p->RowPointer(static_cast<uint32_t>(y));
            for (int x = 0; x < kW; ++x) out[x] = in[3 * x + 1];
        }
        return p;
    }();
    return *grey;
}

// The reference: a new picture of the same size and the rows copied over.
void BM_CopyPicture(benchmark::State& state) {
    const vt::VtImage& picture = Picture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto copy = std::make_unique<vt::VtImage>(0);
        copy->Create(kW, kH, picture.GetBitDepth(), 0);
        std::memcpy(copy->RowPointer(0), picture.RowPointer(0),
                    static_cast<size_t>(picture.GetRowBytes()) * kH);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetLabel(std::to_string(state.range(0)) + " bits");
}
BENCHMARK(BM_CopyPicture)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

// Orientation 3 keeps rows as rows; 6 and 8 turn rows into columns.
void BM_OrientPicture(benchmark::State& state) {
    const vt::VtImage& picture = Picture(static_cast<int>(state.range(0)));
    const auto orientation = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        std::unique_ptr<vt::VtImage> turned = vt::OrientPicture(picture, orientation);
        benchmark::DoNotOptimize(turned.get());
    }
    state.SetLabel(std::to_string(state.range(0)) + " bits, orientation " +
                   std::to_string(orientation));
}
BENCHMARK(BM_OrientPicture)->ArgsProduct({{8, 24}, {3, 6, 8}})->Unit(benchmark::kMillisecond);

void BM_ReduceFrame(benchmark::State& state) {
    const auto mode = static_cast<vt::DitherMode>(state.range(0));
    std::vector<uint8_t> rgb(3 * 480 * 272);
    uint32_t seed = 99;
    for (int y = 0; y < 272; ++y) vt::bench::PhotoRow(y, 480, 272, seed, rgb.data() + 3 * 480 * y);
    for (auto _ : state) {
        std::vector<uint8_t> frame = vt::ReduceFrame(rgb, mode);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetLabel(vt::DitherModeName(mode));
}
BENCHMARK(BM_ReduceFrame)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The same from a fitted 480 x 272 picture, as a frame is made: its rows are
// read as well.
void BM_PackDisplayFrame(benchmark::State& state) {
    const auto mode = static_cast<vt::DitherMode>(state.range(0));
    static const std::unique_ptr<vt::VtImage> display =
        vt::FitToDisplay(Photo(), vt::FrameOptions{});
    for (auto _ : state) {
        auto frame = vt::PackDisplayFrame(*display, mode);
        benchmark::DoNotOptimize(frame->data());
    }
    state.SetLabel(vt::DitherModeName(mode));
}
BENCHMARK(BM_PackDisplayFrame)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
