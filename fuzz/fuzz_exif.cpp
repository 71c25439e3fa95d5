// Fuzz target: the EXIF block reader over the data of one APP1 section (the
// directory walk). The sections themselves are found by libjpeg while the
// JPEG decoder reads the header, which the JPEG target covers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/ExifReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as the data of one APP1 section.
    static const uint8_t kTag[6] = {'E', 'x', 'i', 'f', 0, 0};
    uint8_t* block = new uint8_t[size + sizeof kTag];
    std::memcpy(block, kTag, sizeof kTag);
    if (size) std::memcpy(block + sizeof kTag, data, size);
    vt::ExifReader reader;
    reader.ParseBlock(block, size + sizeof kTag);
    volatile float sink = reader.Result().xResolution + reader.Result().UnitFactor();
    const int32_t orientation = reader.Result().orientation;
    if (orientation < 0 || orientation > 8) __builtin_trap();
    (void)sink;
    delete[] block;
    return 0;
}
