// Fuzz target: every frame of an animated GIF (ForEachGifFrame), over bytes in
// memory, at most a few frames. Each frame is read back whole; every frame has
// the screen's size; and the frame count that the memory estimate reserves
// for (CountGifFrames) is never below the frames handed out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzPicture.h"
#include "decode/GifFrames.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace {

constexpr uint32_t kMaxFrames = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t width = -1, height = -1;
    uint32_t sum = 0;
    std::string error;
    vt::VtMemFile stream(data, size);
    const uint32_t frames = vt::ForEachGifFrame(
        stream, kMaxFrames,
        [&](vt::VtImage& frame) {
            if (width < 0) {
                width = frame.GetWidth();
                height = frame.GetHeight();
            } else if (frame.GetWidth() != width || frame.GetHeight() != height) {
                __builtin_trap();  // frames share the screen
            }
            sum += vt::fuzz::TouchPicture(frame);
            return true;
        },
        error);
    if (frames > kMaxFrames) __builtin_trap();
    vt::VtMemFile counted(data, size);
    if (vt::CountGifFrames(counted, kMaxFrames) < frames) __builtin_trap();
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
