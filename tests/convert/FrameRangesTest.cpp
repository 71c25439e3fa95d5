// Frame selections by number: the texts taken and refused, and their meaning
// against a reel of a given number of frames at its edges.
#include "convert/FrameRanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// The end value of a range with no written end. A written end of 4294967295 parses to the same
// value, so "1-4294967295" is formatted as "1-".
constexpr uint32_t kOpen = FrameRange::kOpenEnd;

// A text that must parse. Ranges hold both ends inclusive and count frames from 1, so "7" is {7,
// 7} and "-4" is {1, 4}. The name becomes part of the test's name, so it has to be unique and made
// of letters and digits.
struct GoodText {
    const char* name;
    const char* text;
    std::vector<FrameRange> ranges;
    const char* formatted;  // the items written back
};

class FrameRangesGood : public ::testing::TestWithParam<GoodText> {};

TEST_P(FrameRangesGood, GivesItsItemsInOrder) {
    const GoodText& c = GetParam();
    std::vector<FrameRange> ranges;
    std::string error;
    ASSERT_TRUE(ParseFrameRanges(c.text, ranges, error)) << error;
    EXPECT_EQ(ranges, c.ranges);
    // Formatting gives one normal form, which need not be the text parsed: "-4" comes back as
    // "1-4", "3-3" as "3" and "007" as "7".
    EXPECT_EQ(FormatFrameRanges(ranges), c.formatted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FrameRangesGood,
    ::testing::Values(
        GoodText{"OneFrame", "7", {{7, 7}}, "7"},
        GoodText{"RangeAndFrame", "1-3,7", {{1, 3}, {7, 7}}, "1-3,7"},
        GoodText{"OpenEnd", "5-", {{5, kOpen}}, "5-"}, GoodText{"OpenStart", "-4", {{1, 4}}, "1-4"},
        GoodText{"RangeOfOne", "3-3", {{3, 3}}, "3"},
        GoodText{"KeptInGivenOrderWithRepeats", "9,2-3,2", {{9, 9}, {2, 3}, {2, 2}}, "9,2-3,2"},
        GoodText{"LeadingZeros", "007", {{7, 7}}, "7"},
        GoodText{"LargestNumber", "4294967295", {{4294967295u, 4294967295u}}, "4294967295"},
        GoodText{"WholeRangeOfNumbers", "1-4294967295", {{1, kOpen}}, "1-"}),
    [](const auto& c) { return std::string(c.param.name); });

struct BadText {
    const char* name;
    const char* text;
    const char* reason;  // a part of the message
};

class FrameRangesBad : public ::testing::TestWithParam<BadText> {};

TEST_P(FrameRangesBad, IsRefusedWithItsReason) {
    const BadText& c = GetParam();
    // Starts with an item in it, so that the check for an empty result fails if a refusal leaves
    // the caller's old ranges in place.
    std::vector<FrameRange> ranges = {{1, 1}};
    std::string error;
    EXPECT_FALSE(ParseFrameRanges(c.text, ranges, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(ranges.empty());
}

// Items are numbered from 1 in the messages, and a comma at the end opens one more, empty item.
// "1-2-3" is split at its first dash, which leaves "2-3" as the bad number. Letters win over size:
// "99999999999x" is no number rather than one too large. 184467440737095516170 is ten times 2^64 +
// 1, so a 64-bit sum that wrapped would end at 10 and let "1-10" through.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameRangesBad,
    ::testing::Values(BadText{"Empty", "", "empty"},
                      BadText{"EmptyFirstItem", ",3", "item 1 of the frame list is empty"},
                      BadText{"EmptyMiddleItem", "1,,3", "item 2 of the frame list is empty"},
                      BadText{"EmptyLastItem", "1-3,", "item 2 of the frame list is empty"},
                      BadText{"Zero", "0", "counted from 1"},
                      BadText{"ZeroStart", "0-5", "counted from 1"},
                      BadText{"ZeroEnd", "-0", "counted from 1"},
                      BadText{"Word", "first", "'first' is not a frame number"},
                      BadText{"Sign", "+3", "'+3' is not a frame number"},
                      BadText{"Space", "1, 3", "' 3' is not a frame number"},
                      BadText{"TwoDashes", "1-2-3", "'2-3' is not a frame number"},
                      BadText{"LettersAfterManyDigits", "99999999999x", "is not a frame number"},
                      BadText{"DashAlone", "-", "names no frame"},
                      BadText{"OneAboveLargest", "4294967296", "too large"},
                      BadText{"FarAboveLargest", "1-184467440737095516170", "too large"},
                      BadText{"Reversed", "5-3", "'5-3' is reversed: 5 comes after 3"},
                      BadText{"ReversedAfterGoodItem", "1,10-9", "'10-9' is reversed"}),
    [](const auto& c) { return std::string(c.param.name); });

// One selection against a reel of frameCount frames. A span counts from 0 and excludes its end, so
// frames a to b become {a - 1, b}: "1-8" gives {0, 8} and "8" gives {7, 8}.
struct ResolveCase {
    const char* name;
    const char* text;
    uint32_t frameCount;
    std::vector<FrameSpan> spans;  // empty: refused
    const char* reason;            // a part of the message when refused
};

class FrameRangesResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(FrameRangesResolve, AgainstTheReelsFrames) {
    const ResolveCase& c = GetParam();
    std::vector<FrameRange> ranges;
    std::string error;
    // Parsing has to succeed in the refused cases too: their texts are well formed, and only the
    // reel's length rules them out.
    ASSERT_TRUE(ParseFrameRanges(c.text, ranges, error)) << error;
    // Holds a span beforehand, so a refusal has to clear it and a success has to replace it rather
    // than add to it.
    std::vector<FrameSpan> spans = {{0, 1}};
    if (c.spans.empty()) {
        EXPECT_FALSE(ResolveFrameRanges(ranges, c.frameCount, spans, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(spans.empty());
    } else {
        ASSERT_TRUE(ResolveFrameRanges(ranges, c.frameCount, spans, error)) << error;
        EXPECT_EQ(spans, c.spans);
    }
}

// Only the start decides a refusal of a range; an end past the last frame is cut. With 8 frames
// "7-12" gives {6, 8}, while "9-" is refused because 9 > 8. One bad item refuses the whole
// selection, as in "1,9-10". A reel without frames refuses even "-3", which starts at frame 1.
INSTANTIATE_TEST_SUITE_P(
    Edges, FrameRangesResolve,
    ::testing::Values(
        ResolveCase{"FirstFrame", "1", 8, {{0, 1}}, ""},
        ResolveCase{"LastFrame", "8", 8, {{7, 8}}, ""},
        ResolveCase{"FirstToLast", "1-8", 8, {{0, 8}}, ""},
        ResolveCase{"OpenEndToLast", "6-", 8, {{5, 8}}, ""},
        ResolveCase{"OpenStartFromFirst", "-2", 8, {{0, 2}}, ""},
        ResolveCase{"EndPastTheLastIsCut", "7-12", 8, {{6, 8}}, ""},
        ResolveCase{"LargestEndIsCut", "8-4294967295", 8, {{7, 8}}, ""},
        ResolveCase{"OrderAndRepeatsKept", "8,1-2,1", 8, {{7, 8}, {0, 2}, {0, 1}}, ""},
        ResolveCase{"OneFrameReel", "1-", 1, {{0, 1}}, ""},
        ResolveCase{"LargestReel", "4294967295", 4294967295u, {{4294967294u, 4294967295u}}, ""},
        ResolveCase{
            "FrameOnePastTheEnd", "9", 8, {}, "frame 9 is past the end: the reel has 8 frames"},
        ResolveCase{"RangeStartingPastTheEnd",
                    "1,9-10",
                    8,
                    {},
                    "frame range '9-10' starts past the end: the reel has 8 frames"},
        ResolveCase{
            "OpenEndPastTheEnd", "9-", 8, {}, "'9-' starts past the end: the reel has 8 frames"},
        ResolveCase{"OneFrameReelSecondFrame", "2", 1, {}, "the reel has 1 frame"},
        ResolveCase{"EmptyReel", "1", 0, {}, "the reel has 0 frames"},
        ResolveCase{"EmptyReelOpenStart", "-3", 0, {}, "the reel has 0 frames"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace vt
