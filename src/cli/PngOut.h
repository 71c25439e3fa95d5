// Writing a picture as an 8-bit RGB PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// Encodes height rows of width red, green, blue triples, top row first, as
// the bytes of a PNG file in png. False (with the reason in error) when the
// encoder fails.
bool EncodePngRGB(uint32_t width, uint32_t height, const uint8_t* rgb, std::vector<uint8_t>& png,
                  std::string& error);

}  // namespace vt
