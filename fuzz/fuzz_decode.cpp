// Fuzz target: the dispatcher with one format code (VT_FUZZ_FORMAT, 0 for
// detection by content), over bytes in memory. Built once per code.
#include <cstddef>
#include <cstdint>

#include "FuzzPicture.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

#ifndef VT_FUZZ_FORMAT
#error "VT_FUZZ_FORMAT must name the format code"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        vt::VtMemFile stream(data, size);
        vt::VtImage image;
        if (vt::Decode(image, &stream, VT_FUZZ_FORMAT)) {
            volatile uint32_t sink = vt::fuzz::TouchFrames(image);
            (void)sink;
        } else if (image.HasPixels()) {
            __builtin_trap();  // a refused picture leaves the target empty
        }
    }
    {
        // Size-only reading: must stop early and never hand back a broken picture.
        vt::VtMemFile stream(data, size);
        vt::VtImage image;
        image.SetStopRequest(-1);
        if (vt::Decode(image, &stream, VT_FUZZ_FORMAT)) {
            volatile uint32_t sink = vt::fuzz::TouchFrames(image);
            (void)sink;
        }
    }
    return 0;
}
