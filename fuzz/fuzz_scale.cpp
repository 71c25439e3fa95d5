// Fuzz target: whatever detection by content decodes goes on through the
// bicubic scaling to the reel's frame size and the RGB565 frame packing, as a
// conversion run does.
#include <cstddef>
#include <cstdint>

#include "FuzzPicture.h"
#include "convert/Conversion.h"
#include "convert/ReelFile.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace {
// Scaling cost grows with the source; past this the harness only decodes
// (huge pictures are a matter for the benchmarks, not for the fuzzer).
constexpr uint64_t kMaxScaledPixels = uint64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vt::VtMemFile stream(data, size);
    vt::VtImage picture;
    if (!vt::Decode(picture, &stream, vt::kFormatUnknown)) return 0;
    const uint64_t pixels =
        static_cast<uint64_t>(picture.GetWidth()) * static_cast<uint64_t>(picture.GetHeight());
    if (pixels > kMaxScaledPixels) return 0;
    vt::VtImage scaled;
    if (!vt::ScaleBicubic(picture, vt::kReelWidth, vt::kReelHeight, &scaled)) return 0;
    if (scaled.GetWidth() != vt::kReelWidth || scaled.GetHeight() != vt::kReelHeight) {
        __builtin_trap();
    }
    const auto frame = vt::PackFrame(scaled);
    if (!frame || frame->size() != 2u * vt::kReelWidth * vt::kReelHeight) __builtin_trap();
    uint32_t sum = 0;
    for (uint8_t b : *frame) sum += b;
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
