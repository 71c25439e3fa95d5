// The rule that picks a video's frames by time, and the words of times and
// rates, without any video.
#include "decode/VideoTiming.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

// micros is compared only in rows where ok is true, so the 0 in a refused row says nothing about
// what the parser leaves behind.
struct TimeCase {
    const char* text;
    bool ok;
    int64_t micros;
};

class VideoTimeWords : public ::testing::TestWithParam<TimeCase> {};

TEST_P(VideoTimeWords, ParsesSecondsAndClockForms) {
    const TimeCase& c = GetParam();
    // The start value -7 is expected by no row, so a parser that reports success without storing a
    // time fails the comparison below.
    int64_t micros = -7;
    EXPECT_EQ(ParseVideoTime(c.text, micros), c.ok);
    if (c.ok) {
        EXPECT_EQ(micros, c.micros);
    }
}

// 1:02.25 is 60 + 2.25 s, or 62'250'000 us, and 01:02:03.250 is 3600 + 120 + 3.25 s. A number on
// its own may pass 59, as 90 does, but the seconds after a colon may not, so 1:60 is refused. Six
// fraction digits reach one microsecond; a seventh is refused and not rounded away.
INSTANTIATE_TEST_SUITE_P(
    Forms, VideoTimeWords,
    ::testing::Values(TimeCase{"0", true, 0}, TimeCase{"12", true, 12'000'000},
                      TimeCase{"12.5", true, 12'500'000}, TimeCase{"0.000001", true, 1},
                      TimeCase{"1:02.25", true, 62'250'000},
                      TimeCase{"01:02:03.250", true, 3'723'250'000},
                      TimeCase{"90", true, 90'000'000}, TimeCase{"1:60", false, 0},
                      TimeCase{"1:2:3:4", false, 0}, TimeCase{"-1", false, 0},
                      TimeCase{"1.", false, 0}, TimeCase{".5", false, 0},
                      TimeCase{"0.0000001", false, 0}, TimeCase{"1e3", false, 0},
                      TimeCase{"", false, 0}, TimeCase{"360000001", false, 0}));

// The expected pair means rate / per ticks a second, in lowest terms.
struct RateCase {
    const char* text;
    bool ok;
    uint32_t rate, per;
};

class TickRateText : public ::testing::TestWithParam<RateCase> {};

TEST_P(TickRateText, ParsesWholeDecimalAndFractionRates) {
    const RateCase& c = GetParam();
    uint32_t rate = 0, per = 0;
    EXPECT_EQ(ParseTickRate(c.text, rate, per), c.ok);
    if (c.ok) {
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(per, c.per);
    }
}

// 0.5 is 5/10 reduced to 1/2, 4/2 becomes 2/1, and 29.97 stays 2997/100 because the two share no
// factor. 1000 is accepted and 1001 refused, which fixes the upper limit for whole rates.
INSTANTIATE_TEST_SUITE_P(
    Forms, TickRateText,
    ::testing::Values(RateCase{"10", true, 10, 1}, RateCase{"29.97", true, 2997, 100},
                      RateCase{"30000/1001", true, 30000, 1001}, RateCase{"0.5", true, 1, 2},
                      RateCase{"4/2", true, 2, 1}, RateCase{"1000", true, 1000, 1},
                      RateCase{"1001", false, 0, 0}, RateCase{"0", false, 0, 0},
                      RateCase{"1/0", false, 0, 0}, RateCase{"-5", false, 0, 0},
                      RateCase{"5/", false, 0, 0}, RateCase{"ten", false, 0, 0}));

// Frames at 0, 40, 200, 210, 500 and 1000 ms, the last shown until 1100 ms.
const std::vector<int64_t> kTimes = {0, 40'000, 200'000, 210'000, 500'000, 1'000'000};
// Start times alone cannot say how long the last frame stays up, so the end is passed separately.
// It is exclusive: a stretch that starts at 1'099'999 still gets frame 5, one that starts at
// 1'100'000 gets nothing.
constexpr int64_t kEnd = 1'100'000;

// The four timing values act as rate, per, start and length, the last two in microseconds: {0, 1,
// 300'000, 300'000} covers 300 to 600 ms. Rate 0 takes each frame shown in the stretch once, and
// length -1 runs to the end of the video.
struct PickCase {
    const char* name;
    VideoTiming timing;
    uint32_t most;
    std::vector<uint32_t> frames;
    std::vector<int64_t> ticks;  // empty: not checked
    bool limited;
};

class PickFramesRule : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickFramesRule, TakesTheFrameShownAtEachTick) {
    const PickCase& c = GetParam();
    const FramePicks picks = PickFrames(kTimes, kEnd, c.timing, c.most);
    std::vector<uint32_t> frames;
    std::vector<int64_t> ticks;
    for (const PickedFrame& p : picks.frames) {
        frames.push_back(p.index);
        ticks.push_back(p.time);
    }
    EXPECT_EQ(frames, c.frames);
    // A case that expects no frames has an empty tick list too and skips this check. Nothing is
    // lost, as both lists grow together in the loop above.
    if (!c.ticks.empty()) {
        EXPECT_EQ(ticks, c.ticks);
    }
    EXPECT_EQ(picks.limited, c.limited);
}

// At eleven ticks a second, tick 2 falls at 181.8 ms and tick 3 at 272.7 ms, so frame 2, shown
// from 200 to 210 ms, is passed over. Tick 12 at 1090.9 ms still lies before the end and repeats
// frame 5. RateCapped stops after ticks 0, 1000 and 2000 us, all within frame 0, and must report
// that the limit cut the list short.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickFramesRule,
    ::testing::Values(
        PickCase{"EveryFrame",
                 {},
                 100,
                 {0, 1, 2, 3, 4, 5},
                 {0, 40'000, 200'000, 210'000, 500'000, 1'000'000},
                 false},
        PickCase{"EveryFrameCapped", {}, 4, {0, 1, 2, 3}, {}, true},
        // Ticks 0, 100, ..., 1000 ms: the tick at 1100 ms is the last
        // frame's end and shows nothing.
        PickCase{"TenASecondToTheEnd",
                 {10, 1, 0, -1},
                 100,
                 {0, 1, 2, 3, 3, 4, 4, 4, 4, 4, 5},
                 {},
                 false},
        PickCase{"ElevenASecondPastTheLastStart",
                 {11, 1, 0, -1},
                 100,
                 {0, 1, 1, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5},
                 {},
                 false},
        PickCase{"TickOnAFramesStartShowsIt",
                 {5, 1, 200'000, -1},
                 100,
                 {2, 3, 4, 4, 5},
                 {200'000, 400'000, 600'000, 800'000, 1'000'000},
                 false},
        // 3 ticks a second: at 0, 333333.3.. and 666666.6.. us, compared exactly.
        PickCase{"ThirdsOfASecond",
                 {3, 1, 0, -1},
                 100,
                 {0, 3, 4, 5},
                 {0, 333'333, 666'666, 1'000'000},
                 false},
        PickCase{"StretchEndsBeforeATick", {0, 1, 200'000, 300'000}, 100, {2, 3}, {}, false},
        // The frame still shown at the start is taken, at its own time.
        PickCase{
            "StartWithinAFrame", {0, 1, 300'000, 300'000}, 100, {3, 4}, {210'000, 500'000}, false},
        PickCase{"StartWithinTheLastFrame", {0, 1, 1'099'999, -1}, 100, {5}, {1'000'000}, false},
        PickCase{"StartAtTheEndOfAFrame", {0, 1, 40'000, 1}, 100, {1}, {40'000}, false},
        PickCase{"StretchAfterTheEnd", {0, 1, 1'100'000, -1}, 100, {}, {}, false},
        PickCase{"TickAfterTheEnd", {10, 1, 1'100'000, -1}, 100, {}, {}, false},
        PickCase{"RateCapped", {1000, 1, 0, -1}, 3, {0, 0, 0}, {0, 1'000, 2'000}, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vt
