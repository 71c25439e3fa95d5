// The words of the picture options: every value's word reads back as that
// value (the command line, the settings store and the dialog's items all go
// through these), and words that name nothing are refused.
#include "convert/OptionWords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vt {
namespace {

TEST(OptionWords, EveryValueReadsBackFromItsWord) {
    for (FitMode mode : {FitMode::kStretch, FitMode::kContain, FitMode::kCover}) {
        EXPECT_EQ(ParseFitMode(FitModeName(mode)), mode) << FitModeName(mode);
    }
    for (DitherMode mode : {DitherMode::kNone, DitherMode::kOrdered, DitherMode::kDiffusion}) {
        EXPECT_EQ(ParseDitherMode(DitherModeName(mode)), mode) << DitherModeName(mode);
    }
    for (FrameSelection frames : {FrameSelection::kFirst, FrameSelection::kAll}) {
        EXPECT_EQ(ParseFrameSelection(FrameSelectionName(frames)), frames)
            << FrameSelectionName(frames);
    }
}

// The words are those of the manual and of settings stores already written.
TEST(OptionWords, AreTheDocumentedOnes) {
    EXPECT_STREQ(FitModeName(FitMode::kContain), "contain");
    EXPECT_STREQ(DitherModeName(DitherMode::kDiffusion), "diffusion");
    EXPECT_STREQ(FrameSelectionName(FrameSelection::kAll), "all");
}

class UnknownWord : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownWord, NamesNoValue) {
    const std::string_view word = GetParam();
    EXPECT_FALSE(ParseFitMode(word).has_value());
    EXPECT_FALSE(ParseDitherMode(word).has_value());
    EXPECT_FALSE(ParseFrameSelection(word).has_value());
}

INSTANTIATE_TEST_SUITE_P(OptionWords, UnknownWord,
                         ::testing::Values("", "Stretch", "contain ", "ALL", "dither", "firs"));

struct BackgroundCase {
    const char* text;
    std::optional<uint32_t> value;
};

class BackgroundWord : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(BackgroundWord, GivesTheColour) {
    EXPECT_EQ(ParseBackground(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    OptionWords, BackgroundWord,
    ::testing::Values(BackgroundCase{"000000", 0x000000u}, BackgroundCase{"#0a0B0c", 0x0A0B0Cu},
                      BackgroundCase{"FFFFFF", 0xFFFFFFu}, BackgroundCase{"", std::nullopt},
                      BackgroundCase{"#", std::nullopt}, BackgroundCase{"12345", std::nullopt},
                      BackgroundCase{"1234567", std::nullopt},
                      BackgroundCase{"12345g", std::nullopt},
                      BackgroundCase{"##123456", std::nullopt}));

}  // namespace
}  // namespace vt
