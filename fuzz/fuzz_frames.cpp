// Fuzz target: the whole road from a picture file to its reel frames
// (MakeReelFrames: orientation, fit, dithering, every frame of an animation),
// with the picture options taken from the input's first bytes:
//   byte 0: fit (low 2 bits, 3 counts as stretch), dithering (next 2 bits,
//           3 counts as none), every frame (bit 4), the frame sink refuses
//           after the first frame (bit 5)
//   byte 1: orientation: the low 4 bits replace the file's own when not 0
//           (values beyond 8 are no orientation); --orient (bit 4)
//   byte 2: most frames taken (low 3 bits, plus 1)
//   bytes 3 to 5: background colour
// and the picture after them. Checks: every frame is a whole reel frame; a
// road that fails says why; at most as many frames as asked for, and as the
// memory estimate reserves for; the dry run's count is the number of frames
// written; the estimate of a picture that loads covers at least its rows, or
// the rows the scaler keeps when it is scaled from rows on demand; the dry
// run's boxes lie inside the picture and the frame; a picture scaled from
// rows on demand gives the decoded picture's frame.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/Conversion.h"
#include "convert/FrameRoad.h"
#include "convert/MemoryBudget.h"
#include "convert/ReelReader.h"
#include "decode/PictureSource.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace {

constexpr size_t kOptionBytes = 6;
// Larger pictures are only decoded: the harness is for the road's logic, the
// benchmarks are for huge pictures.
constexpr uint64_t kMaxPixels = uint64_t{1} << 21;

bool Inside(const vt::Box& box, int32_t width, int32_t height) {
    return box.width > 0 && box.height > 0 && box.x >= 0 && box.y >= 0 &&
           box.x <= width - box.width && box.y <= height - box.height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    vt::FrameOptions options;
    const uint8_t road = data[0];
    options.fit = static_cast<vt::FitMode>((road & 3) == 3 ? 0 : road & 3);
    options.dither = static_cast<vt::DitherMode>((road >> 2 & 3) == 3 ? 0 : road >> 2 & 3);
    options.frames = (road & 0x10) ? vt::FrameSelection::kAll : vt::FrameSelection::kFirst;
    const bool refuseAfterFirst = (road & 0x20) != 0;
    const int32_t orientation = data[1] & 15;
    options.orient = (data[1] & 0x10) != 0;
    options.maxFrames = (data[2] & 7) + 1u;
    options.background = uint32_t{data[3]} << 16 | uint32_t{data[4]} << 8 | data[5];

    // The road reads everything from one source: here the bytes in memory.
    vt::VtMemFile stream(data + kOptionBytes, size - kOptionBytes);
    const auto source = std::make_unique<vt::PictureSource>(stream, "input");
    vt::VtImage picture;
    if (!source->Decode(picture)) return 0;
    const auto width = static_cast<uint64_t>(picture.GetWidth());
    const auto height = static_cast<uint64_t>(picture.GetHeight());
    if (width * height > kMaxPixels) return 0;
    if (orientation != 0) picture.settings.orientation = orientation;

    // What the budget reserves for this picture covers at least its rows (or
    // the rows on demand the scaler keeps).
    const vt::ConversionNeed need = vt::EstimateConversionMemory(*source, options);
    const vt::VtImage* header = source->Header();
    const bool rowsOnDemand = header && orientation == 0 && vt::TakesRowsOnDemand(*header, options);
    const uint64_t held = rowsOnDemand
                              ? header->settings.rowWorkBytes
                              : vt::VtImage::StoredBytes(width, height, picture.GetBitDepth());
    if (need.bytes < held) __builtin_trap();

    const vt::PictureSummary summary = vt::SummarisePicture(picture, *source, options);
    const bool turned = summary.orientation >= 5;
    if (!Inside(summary.plan.source, static_cast<int32_t>(turned ? height : width),
                static_cast<int32_t>(turned ? width : height)) ||
        !Inside(summary.plan.target, vt::kReelWidth, vt::kReelHeight)) {
        __builtin_trap();
    }

    size_t frames = 0;
    uint32_t sum = 0;
    std::string failure;
    std::vector<uint8_t> first;
    const bool ok = vt::MakeReelFrames(
        picture, *source, options,
        [&](std::vector<uint8_t>&& frame) {
            if (frame.size() != vt::kReelFrameBytes) __builtin_trap();
            if (refuseAfterFirst && frames == 1) return false;
            if (frames == 0) first = frame;
            ++frames;
            sum += frame[frame.size() / 2];
            return true;
        },
        failure);
    if (rowsOnDemand) {
        // The same frame from the rows on demand, and the decoded picture's
        // warnings.
        std::vector<uint8_t> streamed;
        std::string streamFailure, unread;
        vt::Warnings warnings;
        const vt::RowsRoad rowsRoad = vt::MakeFrameFromRows(
            *source, options,
            [&](std::vector<uint8_t>&& frame) {
                streamed = std::move(frame);
                return true;
            },
            streamFailure, unread, warnings);
        std::vector<std::string> texts;
        for (const vt::Warning& w : warnings) texts.push_back(w.text);
        if (rowsRoad != vt::RowsRoad::kMade || streamed != first || texts != picture.Warnings()) {
            __builtin_trap();
        }
    }
    if (ok != failure.empty()) __builtin_trap();  // a failure, and only a failure, says why
    if (ok && frames == 0) __builtin_trap();
    if (options.frames == vt::FrameSelection::kFirst && frames > 1) __builtin_trap();
    if (frames > options.maxFrames) __builtin_trap();
    if (need.frames > 0 && frames > need.frames) __builtin_trap();
    if (ok && summary.frames != frames) __builtin_trap();
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
