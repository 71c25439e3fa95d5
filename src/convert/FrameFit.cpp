/*
 * Works out how a picture meets the frame and cuts out the part that is used. PlanFit only
 * calculates: it starts with the whole picture on the whole frame, then narrows the target for
 * kContain or the source for kCover, never both. CropPicture copies such a box into a new picture,
 * converting row numbers because boxes count from the top.
 */
#include "convert/FrameFit.h"

#include <algorithm>
#include <cstring>

#include "convert/Conversion.h"
#include "convert/StageSupport.h"
#include "image/VtImage.h"

namespace vt {

namespace {

constexpr uint64_t kFrameW = kReelWidth;
constexpr uint64_t kFrameH = kReelHeight;

// a / b rounded to the nearest integer, halves up (a >= 0, b > 0).
int64_t RoundDiv(uint64_t a, uint64_t b) {
    return static_cast<int64_t>((2 * a + b) / (2 * b));
}

}  // namespace

FitPlan PlanFit(FitMode mode, int32_t width, int32_t height) {
    FitPlan plan{{0, 0, width, height}, {0, 0, kReelWidth, kReelHeight}};
    // Leaving here keeps zero out of the divisions by w and h below.
    if (width <= 0 || height <= 0) return plan;
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    if (mode == FitMode::kContain) {
        int64_t bw = kReelWidth, bh = kReelHeight;
        // Cross-multiplying in 64 bits compares the proportions without rounding. A 1000 x 1000
        // picture gives 272000 against 480000, so the height fills the frame and bw becomes 272,
        // centred at x = 104.
        if (w * kFrameH >= h * kFrameW) {
            bh = std::max<int64_t>(1, RoundDiv(kFrameW * h, w));
        } else {
            bw = std::max<int64_t>(1, RoundDiv(kFrameH * w, h));
        }
        plan.target = {static_cast<int32_t>((kReelWidth - bw) / 2),
                       static_cast<int32_t>((kReelHeight - bh) / 2), static_cast<int32_t>(bw),
                       static_cast<int32_t>(bh)};
    } else if (mode == FitMode::kCover) {
        if (w * kFrameH > h * kFrameW) {
            const auto cw =
                static_cast<int32_t>(std::clamp<int64_t>(RoundDiv(h * kFrameW, kFrameH), 1, width));
            plan.source = {(width - cw) / 2, 0, cw, height};
        } else {
            // For 1000 x 1000, 566.7 rounds to 567 rows, starting at row 216. The clamp keeps the
            // crop at least one row high and inside the picture.
            const auto ch = static_cast<int32_t>(
                std::clamp<int64_t>(RoundDiv(w * kFrameH, kFrameW), 1, height));
            plan.source = {0, (height - ch) / 2, width, ch};
        }
    }
    return plan;
}

std::unique_ptr<VtImage> CropPicture(const VtImage& picture, const Box& box) {
    const int32_t w = picture.GetWidth();
    const int32_t h = picture.GetHeight();
    // Subtracting the box size, rather than adding it to x or y, keeps a huge box from overflowing
    // the test.
    if (!picture.HasPixels() || box.width <= 0 || box.height <= 0 || box.x < 0 || box.y < 0 ||
        box.x > w - box.width || box.y > h - box.height) {
        return nullptr;
    }
    std::unique_ptr<VtImage> crop = BlankLike(picture, box.width, box.height);
    if (!crop) return nullptr;
    const uint16_t depth = picture.GetBitDepth();
    for (int32_t top = 0; top < box.height; ++top) {
        const uint32_t from = RowFromTop(h, box.y + top);
        const uint32_t to = RowFromTop(box.height, top);
        // At these depths a pixel is whole bytes, so a row is one copy; otherwise the box may
        // start inside a byte.
        if (depth == 24 || depth == 8) {
            const size_t bytes = depth / 8;
            std::memcpy(crop->RowPointer(to), picture.RowPointer(from) + bytes * box.x,
                        bytes * static_cast<size_t>(box.width));
        } else {
            for (int32_t x = 0; x < box.width; ++x) {
                crop->SetIndexAt(x, static_cast<int32_t>(to),
                                 picture.GetIndexAt(box.x + x, static_cast<int32_t>(from)));
            }
        }
    }
    return crop;
}

}  // namespace vt
