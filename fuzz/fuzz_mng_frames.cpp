// Fuzz target: every frame of an MNG animation (ForEachMngFrame), over bytes in
// memory, at most a few frames. Each frame is read back whole and has the size
// of the first; the count never exceeds the limit. Inputs of even length get
// their chunks' checksums recomputed, as in the decode target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ChunkChecksums.h"
#include "FuzzPicture.h"
#include "decode/MngFrames.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace {

constexpr uint32_t kMaxFrames = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::vector<uint8_t> bytes(input, input + size);
    vt::fuzz::FixChunkChecksums(bytes);
    int32_t width = -1, height = -1;
    uint32_t sum = 0;
    uint32_t seen = 0;
    std::string error;
    vt::VtMemFile stream(bytes.data(), bytes.size());
    const uint32_t frames = vt::ForEachMngFrame(
        stream, kMaxFrames,
        [&](vt::VtImage& frame) {
            ++seen;
            if (width < 0) {
                width = frame.GetWidth();
                height = frame.GetHeight();
            } else if (frame.GetWidth() != width || frame.GetHeight() != height) {
                __builtin_trap();  // frames share the canvas
            }
            if (frame.GetBitDepth() != 24) __builtin_trap();
            sum += vt::fuzz::TouchPicture(frame);
            return true;
        },
        error);
    if (frames > kMaxFrames || frames != seen) __builtin_trap();
    if (frames == 0 && error.empty()) __builtin_trap();  // a refusal says why
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
