// Detection by content: every picture file under the folders given on the
// command line is loaded with format code 0, once in full and once size-only
// (what the memory budget does before every picture).
//
//   bench_detect [benchmark flags] FOLDER...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/Loader.h"
#include "image/VtImage.h"

namespace {

void Load(benchmark::State& state, const std::filesystem::path& path, bool sizeOnly) {
    for (auto _ : state) {
        vt::VtImage image(0);
        if (sizeOnly) image.RequestSizeOnly();
        benchmark::DoNotOptimize(vt::LoadFile(image, path, vt::kFormatUnknown));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::string name =
            path.parent_path().filename().string() + "/" + path.filename().string();
        benchmark::RegisterBenchmark(("full/" + name).c_str(), Load, path, false);
        benchmark::RegisterBenchmark(("size/" + name).c_str(), Load, path, true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
