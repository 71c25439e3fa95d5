/*
 * Translates picture options between enum values and words through one table per option. Each
 * parser and its matching name function search the same table, so a word and its value cannot
 * drift apart between the two directions. The background colour has no table and is read digit by
 * digit.
 */
#include "convert/OptionWords.h"

#include <cstddef>

namespace vt {

namespace {

// Each value with its word; the first row is what an unknown value is named.
template <typename Value>
struct Word {
    Value value;
    const char* text;
};

// A new mode needs a row here: without one its word is refused and its name comes out as
// "stretch".
constexpr Word<FitMode> kFitWords[] = {
    {FitMode::kStretch, "stretch"},
    {FitMode::kContain, "contain"},
    {FitMode::kCover, "cover"},
};
constexpr Word<DitherMode> kDitherWords[] = {
    {DitherMode::kNone, "none"},
    {DitherMode::kOrdered, "ordered"},
    {DitherMode::kDiffusion, "diffusion"},
};
constexpr Word<FrameSelection> kFrameWords[] = {
    {FrameSelection::kFirst, "first"},
    {FrameSelection::kAll, "all"},
};

// Matches the whole word exactly, case included: "Cover" or an empty text gives nothing.
template <typename Value, size_t N>
std::optional<Value> ValueOf(const Word<Value> (&words)[N], std::string_view text) {
    for (const Word<Value>& w : words) {
        if (text == w.text) return w.value;
    }
    return std::nullopt;
}

// The text returned is a string literal, so callers may keep the pointer.
template <typename Value, size_t N>
const char* TextOf(const Word<Value> (&words)[N], Value value) {
    for (const Word<Value>& w : words) {
        if (w.value == value) return w.text;
    }
    return words[0].text;
}

}  // namespace

std::optional<FitMode> ParseFitMode(std::string_view text) {
    return ValueOf(kFitWords, text);
}

std::optional<DitherMode> ParseDitherMode(std::string_view text) {
    return ValueOf(kDitherWords, text);
}

std::optional<FrameSelection> ParseFrameSelection(std::string_view text) {
    return ValueOf(kFrameWords, text);
}

std::optional<uint32_t> ParseBackground(std::string_view text) {
    // Only one '#' is dropped; a second one fails below as a non-digit.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Six digits fill exactly 24 bits, so the shifts below cannot overflow; the short form "#fff"
    // is refused.
    if (text.size() != 6) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // The first digit ends up highest: "ff8000" grows 0xf, 0xff, 0xff8 and ends as 0xff8000.
        value = value << 4 | digit;
    }
    return value;
}

const char* FitModeName(FitMode mode) {
    return TextOf(kFitWords, mode);
}

const char* DitherModeName(DitherMode mode) {
    return TextOf(kDitherWords, mode);
}

const char* FrameSelectionName(FrameSelection frames) {
    return TextOf(kFrameWords, frames);
}

}  // namespace vt
