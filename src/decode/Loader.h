// Loading a picture file: the format-code dispatcher and auto-detection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vt {

class VtImage;
class VtFile;

// Format codes (0 asks for detection by content).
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

// Opens path ("rb"), decodes it with the given code, and when that decoder
// refuses it (or the code has none) tries detection by content on a fresh open.
// A file that cannot be opened (or is not a regular file) gives false and
// leaves lastError untouched; openError, when given, then receives the reason.
bool LoadFile(VtImage& image, const std::filesystem::path& path, uint32_t formatCode,
              std::string* openError = nullptr);

// Runs the decoder of formatCode (or every decoder in order for code 0) on
// stream; on success the picture is moved into image.
bool Decode(VtImage& image, VtFile* stream, uint32_t formatCode);
bool Decode(VtImage& image, FILE* handle, uint32_t formatCode);

// True when a decoder stands against the code.
bool IsSupportedFormat(uint32_t formatCode);

}  // namespace vt
