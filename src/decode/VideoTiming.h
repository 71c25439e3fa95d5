// Which frames of a video become reel frames: every frame, or the frame shown
// at each tick of a clock of N ticks a second, within a stretch of the
// video's time. Plain arithmetic on presentation times, so that the rule can
// be read and tested without any video.
//
// Times are whole microseconds after the video's time zero, which is the
// presentation time of its earliest frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct VideoTiming {
    // Ticks a second as a fraction rate / per (rate 0: every frame).
    uint32_t rate = 0;
    uint32_t per = 1;
    int64_t start = 0;    // the stretch begins here
    int64_t length = -1;  // and lasts this long; -1: to the end of the video
    bool EveryFrame() const { return rate == 0; }

    bool operator==(const VideoTiming&) const = default;
};

// A time as seconds ("12", "12.5") or minutes and seconds ("1:02.5") or
// hours, minutes and seconds ("01:02:03.250"), to the microsecond; minutes
// and seconds after a colon below 60. False for anything else, a negative
// time or one beyond 100,000 hours.
bool ParseVideoTime(std::string_view text, int64_t& micros);

// A rate of ticks a second: a whole or decimal number ("10", "29.97") or a
// fraction ("30000/1001"), more than 0 and at most 1000.
bool ParseTickRate(std::string_view text, uint32_t& rate, uint32_t& per);

// "1:02:03.250" style text of a time, as progress and the dry run show it.
std::string VideoTimeText(int64_t micros);

// One reel frame picked from a video.
struct PickedFrame {
    uint32_t index = 0;  // the frame, counted in presentation order from 0
    int64_t time = 0;    // the tick it is shown at (every frame: its own time)
};

struct FramePicks {
    std::vector<PickedFrame> frames;  // in order; an index may repeat (--fps)
    bool limited = false;             // more would follow beyond `most`
};

// The frames picked from a video whose frames are shown at `times`
// (ascending, from 0) until `end` (when the last one's display ends):
// - every frame: those shown during [start, start + length): the one shown at
//   start (the last whose time is at or before it, when its display has not
//   ended by then) and those whose time lies after start, before its end;
// - at rate / per ticks a second: for each tick start + k * per / rate
//   (k = 0, 1, ...) before start + length and before end, the frame shown
//   then, the last one whose time is at or before the tick.
// At most `most` frames.
FramePicks PickFrames(std::span<const int64_t> times, int64_t end, const VideoTiming& timing,
                      uint32_t most);

}  // namespace vt
