// A selection of frames by number: "1-3,7", "10-", "-5". Frames are counted
// from 1; each item is one frame N or a range A-B (both ends included), and
// either end of a range may be left open: "A-" runs to the last frame, "-B"
// from the first. Items are kept in the order given, so a frame may be named
// more than once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// One item, 1-based and inclusive; last is kOpenEnd for "A-".
struct FrameRange {
    static constexpr uint32_t kOpenEnd = UINT32_MAX;
    uint32_t first = 1;
    uint32_t last = kOpenEnd;

    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// A run of frame indices of one reel, 0-based and half-open: [begin, end).
struct FrameSpan {
    uint32_t begin = 0;
    uint32_t end = 0;

    friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};

// Parses text into its items. False, with the reason in error, when text is
// empty or an item is empty, zero, not a number (only the digits 0-9), above
// 4294967295, or a range whose start is after its end ("5-3"); "-" alone names
// no frame and is refused too.
bool ParseFrameRanges(std::string_view text, std::vector<FrameRange>& ranges, std::string& error);

// The items as text again: "1-3,7,10-".
std::string FormatFrameRanges(const std::vector<FrameRange>& ranges);

// The items against a reel of frameCount frames, one span per item in the
// same order. An item that starts past the last frame is refused, the reason
// (naming frameCount) in error; one that ends past it is cut at the last
// frame. Nothing is expanded frame by frame, so "1-" of any reel is one span.
// `holder` is what the reason says of the frames' source ("the video has").
bool ResolveFrameRanges(const std::vector<FrameRange>& ranges, uint32_t frameCount,
                        std::vector<FrameSpan>& spans, std::string& error,
                        const char* holder = "the reel has");

}  // namespace vt
