// Fuzz target: whatever detection by content decodes goes on through the
// bicubic scaling to the reel's frame size and the RGB565 frame packing, as a
// conversion run does.
#include <algorithm>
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
// Past this size the harness mostly only decodes (huge photographs are a
// matter for the benchmarks, not for the fuzzer).
constexpr uint64_t kMaxScaledPixels = uint64_t{1} << 22;
// Paletted pictures at most this many pixels wide or high are scaled whatever
// their size, up to the picture model's memory limit (a 1-bit row of 2^31 - 1
// pixels, or a column of 2^26): the scaler expands only the source columns
// and rows its taps read, so such a run costs about what a small picture
// costs, and a working memory that followed the source would show here.
constexpr int32_t kNarrowSide = 64;
// A paletted result looks up the nearest palette entry for every output pixel;
// with the sanitizers and the coverage hooks that search costs about two
// seconds for a full frame. Paletted pictures are therefore scaled to a quarter
// of the frame on each side, which runs the same code over fewer pixels.
constexpr int32_t kPalettedDivisor = 4;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vt::VtMemFile stream(data, size);
    vt::VtImage picture;
    if (!vt::Decode(picture, &stream, vt::kFormatUnknown)) return 0;
    const uint64_t pixels =
        static_cast<uint64_t>(picture.GetWidth()) * static_cast<uint64_t>(picture.GetHeight());
    const bool paletted = picture.dibHeader.biClrUsed != 0;
    const bool narrow = std::min(picture.GetWidth(), picture.GetHeight()) <= kNarrowSide;
    if (pixels > kMaxScaledPixels && !(paletted && narrow)) return 0;
    const int32_t divisor = paletted ? kPalettedDivisor : 1;
    const int32_t width = vt::kReelWidth / divisor;
    const int32_t height = vt::kReelHeight / divisor;
    vt::VtImage scaled;
    if (!vt::ScaleBicubic(picture, width, height, &scaled)) return 0;
    if (scaled.GetWidth() != width || scaled.GetHeight() != height) __builtin_trap();
    const auto frame = vt::PackFrame(scaled);
    if (!frame || frame->size() != 2u * static_cast<size_t>(width) * static_cast<size_t>(height)) {
        __builtin_trap();
    }
    uint32_t sum = 0;
    for (uint8_t b : *frame) sum += b;
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
