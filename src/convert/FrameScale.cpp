/*
 * Scales the part of a picture that a fit plan names into the plan's box and, when the box is
 * smaller than the frame, lays the result on a plain background. A decoded picture and a source of
 * rows have separate entrances, but both check the box first, return the scaled picture directly
 * when the box is the whole frame, and otherwise end in ComposeInFrame. A null result stands for
 * every kind of failure; the reason, if there is one, has to be sought on the input picture.
 */
#include "convert/FrameScale.h"

#include <cstring>

#include "convert/Conversion.h"
#include "convert/StageSupport.h"
#include "image/Resample.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// The size is subtracted from the frame rather than added to the offset, so a huge box cannot
// overflow the sum. ComposeInFrame writes without bounds checks and depends on this test.
bool InsideFrame(const Box& t) {
    return t.width > 0 && t.height > 0 && t.x >= 0 && t.y >= 0 && t.x <= kReelWidth - t.width &&
           t.y <= kReelHeight - t.height;
}

// The scaled picture in box t of a frame of the background colour.
std::unique_ptr<VtImage> ComposeInFrame(const VtImage& scaled, const Box& t, uint32_t background,
                                        uint32_t formatCode) {
    auto frame = std::make_unique<VtImage>(0);
    if (!frame->Create(kReelWidth, kReelHeight, 24, formatCode)) return nullptr;
    // Background is 0xRRGGBB, while the rows store blue first: 0x102030 is written as the bytes
    // 30, 20, 10.
    const auto red = static_cast<uint8_t>(background >> 16);
    const auto green = static_cast<uint8_t>(background >> 8);
    const auto blue = static_cast<uint8_t>(background);
    for (uint32_t y = 0; y < static_cast<uint32_t>(kReelHeight); ++y) {
        uint8_t* row = frame->RowPointer(y);
        for (int32_t x = 0; x < kReelWidth; ++x) {
            row[3 * x + 0] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
    // A picture with a colour table needs a lookup for each pixel; one without is taken as 24-bit,
    // so its rows are copied as they are.
    const bool paletted = scaled.dibHeader.biClrUsed != 0;
    for (int32_t top = 0; top < t.height; ++top) {
        // Rows are counted from the top and converted separately for each picture, as their
        // heights differ: with t.y = 36, the box's top row lands on the frame's row 36 from the
        // top.
        const uint32_t from = RowFromTop(t.height, top);
        uint8_t* row = frame->RowPointer(RowFromTop(kReelHeight, t.y + top)) + 3 * t.x;
        if (!paletted) {
            std::memcpy(row, scaled.RowPointer(from), 3 * static_cast<size_t>(t.width));
            continue;
        }
        for (int32_t x = 0; x < t.width; ++x) {
            const RGBQUAD q = scaled.GetPixelRGB(x, static_cast<int32_t>(from), false);
            row[3 * x + 0] = q.rgbBlue;
            row[3 * x + 1] = q.rgbGreen;
            row[3 * x + 2] = q.rgbRed;
        }
    }
    return frame;
}

}  // namespace

std::unique_ptr<VtImage> ScaleIntoFrame(VtImage& picture, const FitPlan& plan,
                                        uint32_t background) {
    const Box& t = plan.target;
    const Box& part = plan.source;
    if (!InsideFrame(t)) return nullptr;
    VtImage* source = &picture;
    std::unique_ptr<VtImage> crop;
    if (part != Box{0, 0, picture.GetWidth(), picture.GetHeight()}) {
        // A part already of its box's size skips this and is cropped instead.
        if (part.width != t.width || part.height != t.height) {
            // The part is scaled in place: the same pixels as a copy of it.
            auto scaled = std::make_unique<VtImage>(0);
            // A failure here is not final: control falls through to the crop, which is then scaled
            // as a picture of its own.
            if (t == Box{0, 0, kReelWidth, kReelHeight} &&
                ScaleBicubicPart(picture, part.x, part.y, part.width, part.height, t.width,
                                 t.height, scaled.get()) &&
                scaled->HasPixels() && scaled->GetWidth() == kReelWidth &&
                scaled->GetHeight() == kReelHeight) {
                return scaled;
            }
        }
        crop = CropPicture(picture, part);
        if (!crop) return nullptr;
        source = crop.get();
    }
    if (t == Box{0, 0, kReelWidth, kReelHeight}) return ScaleToDisplay(*source);

    auto scaled = std::make_unique<VtImage>(0);
    // The size is checked as well as the result, since ComposeInFrame reads t.width by t.height
    // pixels from it.
    if (!ScaleBicubic(*source, t.width, t.height, scaled.get()) || !scaled->HasPixels() ||
        scaled->GetWidth() != t.width || scaled->GetHeight() != t.height) {
        return nullptr;
    }
    // Frees the crop before the frame is allocated. Source may dangle from here, so the format
    // code is taken from picture.
    crop.reset();
    return ComposeInFrame(*scaled, t, background, picture.GetFormatCode());
}

std::unique_ptr<VtImage> ScaleRowsIntoFrame(RowSource& rows, const FitPlan& plan,
                                            uint32_t background) {
    const Box& t = plan.target;
    const Box& part = plan.source;
    // Equal sizes are refused rather than copied; TakesRowsOnDemand keeps such pictures off this
    // road beforehand.
    if (!InsideFrame(t) || (part.width == t.width && part.height == t.height)) return nullptr;
    auto scaled = std::make_unique<VtImage>(0);
    if (!ScaleRows(rows, part.x, part.y, part.width, part.height, t.width, t.height,
                   scaled.get()) ||
        !scaled->HasPixels() || scaled->GetWidth() != t.width || scaled->GetHeight() != t.height) {
        return nullptr;
    }
    if (t == Box{0, 0, kReelWidth, kReelHeight}) return scaled;
    return ComposeInFrame(*scaled, t, background, rows.Model().GetFormatCode());
}

std::unique_ptr<VtImage> FitToDisplay(VtImage& picture, const FrameOptions& options) {
    return ScaleIntoFrame(picture, PlanFit(options.fit, picture.GetWidth(), picture.GetHeight()),
                          options.background);
}

}  // namespace vt
