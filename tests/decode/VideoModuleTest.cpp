// Loading the video module: the module this build made is taken, and anything
// else at its place is refused with a reason that names the cause, never
// loaded as the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/VideoModule.h"
#include "decode/VtFile.h"

namespace vt {
namespace {

struct ModuleCase {
    const char* name;
    std::string path;     // "" : a file of text written by the test
    const char* refusal;  // nullptr: loaded
};

class VideoModuleLoad : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(VideoModuleLoad, TakesOnlyAModuleOfThisBuild) {
    const ModuleCase& c = GetParam();
    std::filesystem::path path = c.path;
    const std::filesystem::path text =
        std::filesystem::temp_directory_path() / ("vt-module-" + std::to_string(::getpid()));
    if (path.empty()) {
        std::ofstream file(text);
        for (int i = 0; i < 20; ++i) file << "not a shared object\n";
        path = text;
    }
    const std::vector<std::filesystem::path> candidates{path};
    const VideoModule module = LoadVideoModule(candidates);
    std::filesystem::remove(text);
    if (!c.refusal) {
        ASSERT_NE(module.entry, nullptr) << module.refusal;
        EXPECT_EQ(module.refusal, "");
        return;
    }
    EXPECT_EQ(module.entry, nullptr);
    EXPECT_EQ(module.refusal.rfind("video support is not available: ", 0), 0u) << module.refusal;
    EXPECT_NE(module.refusal.find(c.refusal), std::string::npos) << module.refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, VideoModuleLoad,
    ::testing::Values(
        ModuleCase{"ThisBuildsModule", VT_VIDEO_MODULE_PATH, nullptr},
        ModuleCase{"NoFileThere", "/nonexistent/vantoreel-video.so",
                   "vantoreel-video.so is not installed (looked in /nonexistent)"},
        ModuleCase{"AFolder", "/", "/ is not a regular file"},
        ModuleCase{"NotASharedObject", "", "invalid ELF header"},
        ModuleCase{"WithoutTheEntryPoint", VT_NO_ENTRY_MODULE_PATH,
                   "is not a video module of this program"},
        ModuleCase{"OfAnotherInterface", VT_OTHER_INTERFACE_MODULE_PATH,
                   "is a video module of another version (interface 999, this program's is 1)"},
        ModuleCase{"OfAnotherLayout", VT_OTHER_LAYOUT_MODULE_PATH,
                   "is a video module of another build of the program"}),
    [](const ::testing::TestParamInfo<ModuleCase>& c) { return c.param.name; });

// The module the build placed beside this test program is the one a video
// is opened with: a video opens, and a file that is no video is refused for
// what it is, not for a module that is missing.
TEST(VideoModuleLoad, TheBuildsModuleIsFoundBesideTheProgram) {
    const std::vector<std::filesystem::path> places = VideoModulePlaces();
    ASSERT_FALSE(places.empty());
    EXPECT_TRUE(std::filesystem::exists(places.front())) << places.front();

    std::string y4m = "YUV4MPEG2 W2 H2 F10:1 C444\n";
    for (int k = 0; k < 3; ++k) y4m += "FRAME\n" + std::string(12, static_cast<char>(40 * k));
    const std::vector<uint8_t> bytes(y4m.begin(), y4m.end());
    VtMemFile video(bytes);
    std::string reason;
    const auto source = VideoSource::Open(video, reason);
    ASSERT_TRUE(source) << reason;
    EXPECT_EQ(source->Width(), 2u);

    const std::vector<uint8_t> noise(64, 0x5a);
    VtMemFile other(noise);
    EXPECT_FALSE(VideoSource::Open(other, reason));
    EXPECT_EQ(reason.find("video support"), std::string::npos) << reason;
}

}  // namespace
}  // namespace vt
