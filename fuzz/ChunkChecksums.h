// Shared by the fuzz targets that read PNG, MNG and JNG chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace vt::fuzz {

// PNG, MNG and JNG chunks end in a checksum that the libraries verify, so a
// mutated chunk would nearly always be refused for it. Inputs of even length
// get their chunks' checksums recomputed and reach the code behind them;
// inputs of odd length are decoded as they are, checksum errors included.
inline void FixChunkChecksums(std::vector<uint8_t>& b) {
    static const uint8_t kTail[4] = {0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() % 2 != 0 || b.size() < 8 || std::memcmp(b.data() + 4, kTail, 4) != 0) return;
    if (std::memcmp(b.data(), "\x89PNG", 4) != 0 && std::memcmp(b.data(), "\x8aMNG", 4) != 0 &&
        std::memcmp(b.data(), "\x8bJNG", 4) != 0) {
        return;
    }
    size_t pos = 8;
    while (b.size() - pos >= 12) {
        const uint32_t length = static_cast<uint32_t>(b[pos]) << 24 |
                                static_cast<uint32_t>(b[pos + 1]) << 16 |
                                static_cast<uint32_t>(b[pos + 2]) << 8 | b[pos + 3];
        if (length > b.size() - pos - 12) break;
        const auto crc = static_cast<uint32_t>(
            crc32(crc32(0, nullptr, 0), b.data() + pos + 4, static_cast<uInt>(length) + 4));
        uint8_t* out = b.data() + pos + 8 + length;
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        pos += size_t{length} + 12;
    }
}

}  // namespace vt::fuzz
