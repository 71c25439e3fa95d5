// Loading a picture file: the format-code dispatcher and auto-detection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/FormatCode.h"

namespace vt {

class VtImage;
class VtFile;

// Decodes the stream from its position with the given code, and when that
// decoder refuses it (or the code has none) goes back to that position and
// tries detection by content. A refusal keeps the named decoder's message.
bool LoadStream(VtImage& image, VtFile& stream, uint32_t formatCode);

// Opens path once (a regular file only, see OpenRegularFile) and loads it
// with LoadStream. A file that cannot be opened gives false and leaves
// lastError untouched; openError, when given, then receives the reason.
bool LoadFile(VtImage& image, const std::filesystem::path& path, uint32_t formatCode,
              std::string* openError = nullptr);

// Runs the decoder of formatCode (or every decoder in order for code 0) on
// stream; on success the picture is moved into image.
bool Decode(VtImage& image, VtFile* stream, uint32_t formatCode);
bool Decode(VtImage& image, FILE* handle, uint32_t formatCode);

// True when a decoder stands against the code.
bool IsSupportedFormat(uint32_t formatCode);

}  // namespace vt
