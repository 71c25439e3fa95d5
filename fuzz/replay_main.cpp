// Runs a fuzz target's entry point once over each input file, without the
// fuzzer: how the sanitizer build replays the seeds and the kept inputs of
// fuzz/regressions/ with any compiler. Arguments are files or folders
// (searched recursively); arguments that start with '-' are the fuzzer's own
// options and are ignored, so the same command line serves both drivers.
// Prints "Running: FILE" and "Executed FILE in N ms" per input, like the
// fuzzer's driver does when it runs single inputs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunOne(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "can't read %s\n", file.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    std::printf("Running: %s\n", file.c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    // The fuzzer's driver hands over a null pointer for an empty input too.
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("Executed %s in %lld ms\n", file.c_str(), static_cast<long long>(ms));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("-")) continue;
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else {
            files.emplace_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    bool ok = true;
    for (const auto& file : files) ok = RunOne(file) && ok;
    std::printf("Done %zu inputs\n", files.size());
    return ok ? 0 : 1;
}
