/*
 * Reads a frame list such as "1-3,7,10-" into ranges, writes ranges back as text, and turns them
 * into 0-based spans of a reel of known length. Parsing knows no reel length, so an open end stays
 * kOpenEnd until the resolve step cuts it at the last frame. Parsing and resolving both clear
 * their output on failure, so a caller gets either the whole list or an empty one with the reason
 * in error.
 */
#include "convert/FrameRanges.h"

namespace vt {

namespace {

std::string Quote(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// One frame number of an item; false with the reason when it is not digits,
// is zero or does not fit in 32 bits.
bool ParseFrameNumber(std::string_view digits, std::string_view item, uint32_t& number,
                      std::string& error) {
    // Tested first, because an empty view would pass the digit test below and be reported as frame
    // 0.
    if (digits.empty()) {
        error = "frame range " + Quote(item) + " names no frame";
        return false;
    }
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        error = Quote(digits) + " is not a frame number (in " + Quote(item) + ")";
        return false;
    }
    // Leading zeros add nothing, so "007" reads as 7.
    uint64_t value = 0;
    for (const char c : digits) {
        // Checked after each step, so value never exceeds 10 * 2^32.
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            error = "frame number " + Quote(digits) + " is too large (at most 4294967295)";
            return false;
        }
    }
    if (value == 0) {
        error = "frame 0 in " + Quote(item) + " names no frame: frames are counted from 1";
        return false;
    }
    number = static_cast<uint32_t>(value);
    return true;
}

// Splits at the first dash only: "1-2-3" leaves "2-3" as its end, which the digit test refuses. On
// false, range may be half written and must be dropped.
bool ParseItem(std::string_view item, FrameRange& range, std::string& error) {
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseFrameNumber(item, item, range.first, error)) return false;
        range.last = range.first;
        return true;
    }
    const std::string_view from = item.substr(0, dash);
    const std::string_view to = item.substr(dash + 1);
    if (from.empty() && to.empty()) {
        error = "frame range '-' names no frame: give A-B, A- or -B";
        return false;
    }
    // The defaults 1 and kOpenEnd stand in for a side left empty: "-5" becomes 1 to 5, "10-"
    // becomes 10 to kOpenEnd.
    range = FrameRange{};
    if (!from.empty() && !ParseFrameNumber(from, item, range.first, error)) return false;
    if (!to.empty() && !ParseFrameNumber(to, item, range.last, error)) return false;
    // Can only hold when both numbers were given, since an open side is the lowest or highest
    // value there is.
    if (range.first > range.last) {
        error = "frame range " + Quote(item) + " is reversed: " + std::string(from) +
                " comes after " + std::string(to);
        return false;
    }
    return true;
}

// Gives a normal form, not the text that was typed: "-5" comes back as "1-5", and "4-4" as "4".
std::string FormatRange(const FrameRange& range) {
    if (range.first == range.last) return std::to_string(range.first);
    std::string text = std::to_string(range.first) + "-";
    if (range.last != FrameRange::kOpenEnd) text += std::to_string(range.last);
    return text;
}

}  // namespace

bool ParseFrameRanges(std::string_view text, std::vector<FrameRange>& ranges, std::string& error) {
    ranges.clear();
    if (text.empty()) {
        error = "the frame list is empty";
        return false;
    }
    size_t start = 0;
    // The position serves the error message alone. A trailing comma counts as an empty item: in
    // "1," the second round starts at the end of the text and refuses item 2.
    for (size_t position = 1;; ++position) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (item.empty()) {
            error = "item " + std::to_string(position) + " of the frame list is empty";
            ranges.clear();
            return false;
        }
        FrameRange range;
        if (!ParseItem(item, range, error)) {
            ranges.clear();
            return false;
        }
        ranges.push_back(range);
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

std::string FormatFrameRanges(const std::vector<FrameRange>& ranges) {
    std::string text;
    for (const FrameRange& range : ranges) {
        if (!text.empty()) text += ',';
        text += FormatRange(range);
    }
    return text;
}

bool ResolveFrameRanges(const std::vector<FrameRange>& ranges, uint32_t frameCount,
                        std::vector<FrameSpan>& spans, std::string& error, const char* holder) {
    spans.clear();
    for (const FrameRange& range : ranges) {
        // Relies on first being at least 1, as parsing ensures; a reel of 0 frames therefore
        // refuses every item. Only the start is tested, because a late end is cut: "2-9" of 5
        // frames gives begin 1, end 5.
        if (range.first > frameCount) {
            error = (range.first == range.last
                         ? "frame " + std::to_string(range.first) + " is"
                         : "frame range " + Quote(FormatRange(range)) + " starts") +
                    " past the end: " + holder + " " + std::to_string(frameCount) +
                    (frameCount == 1 ? " frame" : " frames");
            spans.clear();
            return false;
        }
        // first <= frameCount, so first - 1 < end <= frameCount.
        spans.push_back({range.first - 1, range.last < frameCount ? range.last : frameCount});
    }
    return true;
}

}  // namespace vt
