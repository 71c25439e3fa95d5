#include "decode/VideoTiming.h"

#include <cstdio>

namespace vt {

namespace {

__extension__ using Wide = __int128;

constexpr int64_t kMicros = 1'000'000;
constexpr int64_t kMostSeconds = int64_t{100'000} * 3600;

// A run of decimal digits at the front of text, taken off it; false when
// there is none or it is longer than `most` digits.
bool TakeDigits(std::string_view& text, int64_t& value, size_t most) {
    size_t n = 0;
    value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        if (n == most) return false;
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    return true;
}

}  // namespace

bool ParseVideoTime(std::string_view text, int64_t& micros) {
    int64_t fields[3] = {};
    int count = 0;
    for (;;) {
        if (count == 3 || !TakeDigits(text, fields[count], 9)) return false;
        ++count;
        if (text.empty() || text.front() != ':') break;
        text.remove_prefix(1);
    }
    int64_t fraction = 0;
    if (!text.empty()) {
        if (text.front() != '.') return false;
        text.remove_prefix(1);
        const size_t digits = text.size();
        if (digits == 0 || digits > 6 || !TakeDigits(text, fraction, 6) || !text.empty()) {
            return false;
        }
        for (size_t d = digits; d < 6; ++d) fraction *= 10;
    }
    // The fields after the first are below 60.
    for (int i = 1; i < count; ++i) {
        if (fields[i] >= 60) return false;
    }
    int64_t seconds = 0;
    for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
    if (seconds > kMostSeconds) return false;
    micros = seconds * kMicros + fraction;
    return true;
}

bool ParseTickRate(std::string_view text, uint32_t& rate, uint32_t& per) {
    int64_t whole = 0;
    if (!TakeDigits(text, whole, 9)) return false;
    int64_t num = whole;
    int64_t den = 1;
    if (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
        if (!TakeDigits(text, den, 9) || den == 0) return false;
    } else if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        const size_t digits = text.size();
        int64_t fraction = 0;
        if (digits == 0 || digits > 6 || !TakeDigits(text, fraction, 6)) return false;
        for (size_t d = 0; d < digits; ++d) den *= 10;
        if (whole > 1000) return false;
        num = whole * den + fraction;
    }
    if (!text.empty() || num == 0) return false;
    // At most 1000 ticks a second.
    if (num > 1000 * den) return false;
    // The fraction in lowest terms.
    int64_t a = num, b = den;
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    rate = static_cast<uint32_t>(num / a);
    per = static_cast<uint32_t>(den / a);
    return true;
}

std::string VideoTimeText(int64_t micros) {
    if (micros < 0) micros = 0;
    const int64_t millis = (micros + 500) / 1000;
    const int64_t s = millis / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                  static_cast<long long>(millis % 1000));
    return text;
}

FramePicks PickFrames(std::span<const int64_t> times, int64_t end, const VideoTiming& timing,
                      uint32_t most) {
    FramePicks picks;
    if (times.empty()) return picks;
    // The stretch ends at stop (exclusive); INT64_MAX: at the end of the video.
    const int64_t stop = timing.length < 0 ? INT64_MAX : timing.start + timing.length;
    const auto add = [&](uint32_t index, int64_t time) {
        if (picks.frames.size() >= most) {
            picks.limited = true;
            return false;
        }
        picks.frames.push_back({index, time});
        return true;
    };
    if (timing.EveryFrame()) {
        for (size_t i = 0; i < times.size(); ++i) {
            // A frame whose display ends by the start is passed; the one
            // still shown at the start is taken.
            const int64_t shownUntil = i + 1 < times.size() ? times[i + 1] : end;
            if (times[i] < timing.start && shownUntil <= timing.start) continue;
            if (times[i] >= stop) break;
            if (!add(static_cast<uint32_t>(i), times[i])) break;
        }
        return picks;
    }
    // Tick k is at start + k * per / rate seconds; compared exactly as
    // rate * t <= rate * start + k * per * 10^6.
    const Wide rate = timing.rate;
    const Wide step = Wide{timing.per} * kMicros;
    const Wide last = rate * (stop < end ? stop : end);
    size_t shown = 0;  // the frame shown at the tick: the last at or before it
    for (Wide k = 0;; ++k) {
        const Wide tick = rate * timing.start + k * step;
        if (tick >= last) break;
        while (shown + 1 < times.size() && rate * times[shown + 1] <= tick) ++shown;
        if (rate * times[shown] > tick) continue;  // before the first frame
        if (!add(static_cast<uint32_t>(shown), static_cast<int64_t>(tick / rate))) break;
    }
    return picks;
}

}  // namespace vt
