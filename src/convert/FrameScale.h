// The scale stage of the frame road: the 480 x 272 picture of one frame,
// the fit's part of the picture scaled into the fit's box.
#pragma once

#include <cstdint>
#include <memory>

#include "convert/FrameFit.h"
#include "convert/FrameOptions.h"

namespace vt {

class RowSource;
class VtImage;

// plan.source of picture scaled to plan.target, on background (0xRRGGBB)
// where the box leaves the frame uncovered. Nothing when it cannot be made.
std::unique_ptr<VtImage> ScaleIntoFrame(VtImage& picture, const FitPlan& plan, uint32_t background);

// The same from rows on demand: plan.source of the rows scaled to
// plan.target, the same pixels as ScaleIntoFrame of the decoded picture.
// Nothing when a row cannot be read, the part is already of its box's size
// (that picture is taken whole), or the picture cannot be made.
std::unique_ptr<VtImage> ScaleRowsIntoFrame(RowSource& rows, const FitPlan& plan,
                                            uint32_t background);

// The 480 x 272 picture of one frame, fitted as options say (orientation is
// not applied here). Nothing when it cannot be made.
std::unique_ptr<VtImage> FitToDisplay(VtImage& picture, const FrameOptions& options);

}  // namespace vt
