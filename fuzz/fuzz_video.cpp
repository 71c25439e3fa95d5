// Fuzz target: the video source over a file's bytes, through the allowed
// container demuxers, to decoded and converted frames: the header, the
// frame times read from the packets, and the first frames picked. Small
// limits keep each input quick; the limits themselves are what is checked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/VideoSource.h"
#include "decode/VideoTiming.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vt::VtMemFile stream(data, size);
    vt::VideoLimits limits;
    limits.maxPixels = 512 * 512;
    limits.maxSide = 2048;
    limits.maxPackets = 2000;
    std::string reason;
    std::unique_ptr<vt::VideoSource> video = vt::VideoSource::Open(stream, reason, limits);
    if (!video) return 0;
    if (uint64_t{video->Width()} * video->Height() > limits.maxPixels) __builtin_trap();
    const vt::VideoFrames* frames = video->Frames(reason);
    if (!frames) return 0;
    if (frames->times.size() > limits.maxPackets) __builtin_trap();
    for (size_t i = 1; i < frames->times.size(); ++i) {
        if (frames->times[i] < frames->times[i - 1]) __builtin_trap();
    }
    vt::VideoTiming timing;
    if (size > 0 && (data[0] & 1)) timing.rate = 1 + data[0] % 60;
    const vt::FramePicks picks = vt::PickFrames(frames->times, frames->end, timing, 6);
    std::string error;
    video->Decode(
        picks,
        [&](vt::VtImage& picture, const vt::PickedFrame&) {
            if (!picture.HasPixels() || picture.GetBitDepth() != 24 ||
                uint64_t(picture.GetWidth()) * uint64_t(picture.GetHeight()) > limits.maxPixels) {
                __builtin_trap();
            }
            return true;
        },
        error);
    return 0;
}
