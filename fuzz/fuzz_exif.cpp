// Fuzz target: the metadata pre-pass, both over a whole stream (section walk)
// and over one block given directly (directory walk).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/ExifReader.h"
#include "decode/VtFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        vt::VtMemFile stream(data, size);
        vt::ExifReader reader;
        const vt::ExifResolution r = reader.Read(stream);
        if (stream.Tell() != 0) __builtin_trap();  // the stream is always put back
        volatile float sink = r.xResolution + r.yResolution + r.UnitFactor();
        if (r.orientation < 0 || r.orientation > 8) __builtin_trap();
        (void)sink;
    }
    {
        // The same bytes as the data of one APP1 section.
        static const uint8_t kTag[6] = {'E', 'x', 'i', 'f', 0, 0};
        uint8_t* block = new uint8_t[size + sizeof kTag];
        std::memcpy(block, kTag, sizeof kTag);
        if (size) std::memcpy(block + sizeof kTag, data, size);
        vt::ExifReader reader;
        reader.ParseBlock(block, size + sizeof kTag);
        volatile float sink = reader.Result().xResolution;
        const int32_t orientation = reader.Result().orientation;
        if (orientation < 0 || orientation > 8) __builtin_trap();
        (void)sink;
        delete[] block;
    }
    return 0;
}
