// Format codes: the one list of the picture formats, their codes, names and
// the file-name endings the loader maps to them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

// A picture's format code (0 asks for detection by content). Codes 6, 16 and
// 20 and above have no format.
enum FormatCode : uint32_t {
    kFormatUnknown = 0,
    kFormatBMP = 1,
    kFormatGIF = 2,
    kFormatJPG = 3,
    kFormatPNG = 4,
    kFormatICO = 5,
    kFormatTGA = 7,
    kFormatPCX = 8,
    kFormatWBMP = 9,
    kFormatWMF = 10,
    kFormatJP2 = 11,
    kFormatJPC = 12,
    kFormatPGX = 13,
    kFormatPNM = 14,
    kFormatRAS = 15,
    kFormatMNG = 17,
    kFormatSKA = 18,
    kFormatRAW = 19,
};

struct FormatInfo {
    FormatCode code;
    const char* name;
    // The last three characters of a file name (upper case) that select this
    // code when a picture is loaded; null when only its content selects it.
    const char* nameEnding;
    // A decoder of this format hands back the number of frames it found also
    // when it refuses the file.
    bool countsFrames;
};

// Every format with a code, in the order of the codes.
std::span<const FormatInfo> Formats();

// The entry of code, or null for 0 and codes without a format.
const FormatInfo* FindFormat(uint32_t code);

// The place of code among the formats (1 for the first), which indexes the
// per-format option words; 0 for 0 and codes without a format.
int FormatPosition(uint32_t code);

// The code that a file name's last three characters select (any case), or
// kFormatUnknown.
FormatCode FormatForNameEnding(std::string_view lastThree);

}  // namespace vt
