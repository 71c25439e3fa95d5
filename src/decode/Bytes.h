// Small helpers every decoder uses: endian loads from memory, exact reads from
// a stream, and overflow-checked size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "decode/VtFile.h"

namespace vt {

inline uint16_t LoadU16LE(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint16_t LoadU16BE(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t LoadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t LoadU32BE(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline int32_t LoadS32LE(const uint8_t* p) {
    return static_cast<int32_t>(LoadU32LE(p));
}

// Reads exactly n bytes; false on a short read.
inline bool ReadExact(VtFile& f, void* buffer, size_t n) {
    return n == 0 || f.Read(buffer, 1, n) == n;
}

// a * b when it fits in size_t.
inline bool CheckedMul(size_t a, size_t b, size_t& out) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
    out = a * b;
    return true;
}

// a + b when it fits in size_t.
inline bool CheckedAdd(size_t a, size_t b, size_t& out) {
    if (b > std::numeric_limits<size_t>::max() - a) return false;
    out = a + b;
    return true;
}

}  // namespace vt
