// The fit stage of the frame road: which part of a picture is scaled, and to
// which box of the 480 x 272 frame (FitMode).
#pragma once

#include <cstdint>
#include <memory>

#include "convert/FrameOptions.h"

namespace vt {

class VtImage;

// A rectangle in picture coordinates: x from the left, y from the TOP.
struct Box {
    int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// Where a picture of width x height goes (all integer arithmetic):
//  - source: the part of the picture that is scaled (the whole picture, or
//    the crop of kCover);
//  - target: the box in the 480 x 272 frame it is scaled to (the whole frame,
//    or the centred box of kContain).
struct FitPlan {
    Box source;
    Box target;
};
FitPlan PlanFit(FitMode mode, int32_t width, int32_t height);

// The part box (y from the top) of a picture copied into a picture of its own,
// with the same depth and palette.
std::unique_ptr<VtImage> CropPicture(const VtImage& picture, const Box& box);

}  // namespace vt
