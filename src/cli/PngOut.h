// Writing a picture as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vt {

// rgb holds height rows of width red, green, blue triples, top row first.
// False (with the reason in error) when the file cannot be written; a file
// left half-written is removed.
bool WritePngRGB(const std::filesystem::path& path, uint32_t width, uint32_t height,
                 const uint8_t* rgb, std::string& error);

}  // namespace vt
