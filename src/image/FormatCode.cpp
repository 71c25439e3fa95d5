/*
 * Keeps one constant table of picture formats and answers each lookup by scanning it from the
 * front. Codes have gaps, so a format's position comes from its row, not from its code. The table
 * lives for the whole run, so the pointers and the span handed out stay valid.
 */
#include "image/FormatCode.h"

#include <iterator>

#include "image/VtImage.h"

namespace vt {

namespace {

// Inserting or moving a row shifts the positions that FormatPosition returns for the rows it
// passes.
constexpr FormatInfo kFormats[] = {
    {kFormatBMP, "BMP", "BMP", false},
    {kFormatGIF, "GIF", nullptr, true},
    {kFormatJPG, "JPEG", "JPG", false},
    {kFormatPNG, "PNG", "PNG", false},
    {kFormatICO, "ICO", nullptr, true},
    {kFormatTGA, "TGA", nullptr, false},
    {kFormatPCX, "PCX", "PCX", false},
    {kFormatWBMP, "WBMP", nullptr, false},
    {kFormatWMF, "WMF", nullptr, false},
    {kFormatJP2, "JP2", nullptr, false},
    {kFormatJPC, "JPEG 2000 code stream", nullptr, false},
    {kFormatPGX, "PGX", nullptr, false},
    {kFormatPNM, "PNM", nullptr, false},
    {kFormatRAS, "Sun raster", nullptr, false},
    {kFormatMNG, "MNG", nullptr, true},
    {kFormatSKA, "SKA", nullptr, false},
    {kFormatRAW, "camera raw", nullptr, false},
};

// Position 0 belongs to "no format"; every format takes one option word.
static_assert(std::size(kFormats) + 1 == kCodecPositions);

// Changes only a to z, whatever the locale; other bytes compare as they are.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::span<const FormatInfo> Formats() {
    return kFormats;
}

const FormatInfo* FindFormat(uint32_t code) {
    for (const FormatInfo& f : kFormats) {
        if (f.code == code) return &f;
    }
    return nullptr;
}

int FormatPosition(uint32_t code) {
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        // Code 7 (TGA) is at index 5, as code 6 has no row, and gives 6.
        if (kFormats[i].code == code) return static_cast<int>(i) + 1;
    }
    return 0;
}

FormatCode FormatForNameEnding(std::string_view lastThree) {
    // The loop below reads exactly three characters, so each ending in the table must have three
    // too.
    if (lastThree.size() != 3) return kFormatUnknown;
    for (const FormatInfo& f : kFormats) {
        if (!f.nameEnding) continue;
        bool same = true;
        for (size_t i = 0; i < 3; ++i) same = same && Upper(lastThree[i]) == f.nameEnding[i];
        if (same) return f.code;
    }
    return kFormatUnknown;
}

}  // namespace vt
