// Fuzz target: the dispatcher with one format code (VT_FUZZ_FORMAT, 0 for
// detection by content), over bytes in memory. Built once per code.
//
// A size-only read (what the memory budget sizes a picture by) must agree with
// the whole read: where the whole read accepts, the size-only read accepts with
// the same class, width and height; where the whole read refuses, so does the
// size-only read, unless the class it named refuses the whole read only for
// what comes after the header (its picture was already made when it refused:
// a size-only read does not read the data). Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ChunkChecksums.h"
#include "FuzzPicture.h"
#include "decode/DecoderTable.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

#ifndef VT_FUZZ_FORMAT
#error "VT_FUZZ_FORMAT must name the format code"
#endif

namespace {

struct Reading {
    bool ok = false;
    uint32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Whether the class serving code refuses a whole read of the bytes only after
// it made the picture its header describes. The MNG, JPEG 2000 and raw
// libraries decode the data before their decoders make a picture, and so does
// libpng for an icon's PNG image, while a size-only read ends at the header:
// any refusal of their whole read counts as one after the header (the
// decoders' own refusals before the library decodes apply in both modes).
bool RefusedAfterHeader(const uint8_t* data, size_t size, uint32_t code) {
    if (code == vt::kFormatMNG || code == vt::kFormatJP2 || code == vt::kFormatJPC ||
        code == vt::kFormatRAW || code == vt::kFormatICO) {
        return true;
    }
    const vt::DecoderClass* cls = vt::FindDecoder(code);
    if (!cls) return false;
    std::unique_ptr<vt::VtImage> decoder = cls->construct();
    vt::VtMemFile stream(data, size);
    return !cls->decode(*decoder, stream) && decoder->HasPixels();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::vector<uint8_t> bytes(input, input + size);
    vt::fuzz::FixChunkChecksums(bytes);
    const uint8_t* data = bytes.data();
    Reading whole;
    {
        vt::VtMemFile stream(data, size);
        vt::VtImage image;
        whole.ok = vt::Decode(image, &stream, VT_FUZZ_FORMAT);
        if (whole.ok) {
            whole = {true, image.GetFormatCode(), image.GetWidth(), image.GetHeight()};
            volatile uint32_t sink = vt::fuzz::TouchFrames(image);
            (void)sink;
        } else if (image.HasPixels()) {
            __builtin_trap();  // a refused picture leaves the target empty
        }
    }
    Reading sizeOnly;
    {
        // Size-only reading: must stop early and never hand back a broken picture.
        vt::VtMemFile stream(data, size);
        vt::VtImage image;
        image.RequestSizeOnly();
        sizeOnly.ok = vt::Decode(image, &stream, VT_FUZZ_FORMAT);
        if (sizeOnly.ok) {
            sizeOnly = {true, image.GetFormatCode(), image.GetWidth(), image.GetHeight()};
            volatile uint32_t sink = vt::fuzz::TouchFrames(image);
            (void)sink;
        }
    }
    if (whole.ok) {
        const bool same = sizeOnly.ok && sizeOnly.code == whole.code &&
                          sizeOnly.width == whole.width && sizeOnly.height == whole.height;
        // A class that reads the header and then refuses the data hands the
        // stream on to a later class, which a size-only read never reaches.
        const bool handedOn = sizeOnly.ok && sizeOnly.code != whole.code &&
                              RefusedAfterHeader(data, size, sizeOnly.code);
        if (!same && !handedOn) {
            abort();  // the size-only read reports another picture, or none
        }
    } else if (sizeOnly.ok && !RefusedAfterHeader(data, size, sizeOnly.code)) {
        abort();  // the size-only read accepts a header the whole read refuses
    }
    return 0;
}
