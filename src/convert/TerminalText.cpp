/*
 * Turns text of any bytes into text that can be shown without control characters reaching the
 * terminal. Printable ASCII and well-formed UTF-8 pass unchanged; other bytes, and the backslash,
 * become visible escapes.
 */
#include "convert/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace vt {

namespace {

void Escape(std::string& out, uint8_t byte) {
    switch (byte) {
        case 0x1B:
            out += "\\e";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    // Holds the backslash, the x, two digits and the closing zero.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t SequenceLength(std::string_view text, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
    const uint8_t lead = b(0);
    size_t n = 0;
    uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    // Keeps the lead's payload bits: 5, 4 or 3 for lengths 2, 3 and 4. E2 82 AC starts with 2 and
    // ends as 0x20AC.
    uint32_t cp = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80, which decodes to 0, below min 0x800, and also
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 controls (a CSI among them)
    return n;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // The backslash is escaped too, so a literal "\n" in the text cannot be mistaken for an
        // escaped newline.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
            ++i;
        } else if (byte >= 0x80) {
            if (const size_t n = SequenceLength(text, i)) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                // Only one byte is consumed, so a good sequence right after a stray byte is still
                // kept.
                Escape(out, byte);
                ++i;
            }
        } else {
            Escape(out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace vt
