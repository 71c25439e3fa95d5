// The orient stage of the frame road: the EXIF orientation applied before
// the picture is fitted.
#pragma once

#include <cstdint>
#include <memory>

#include "convert/FrameOptions.h"

namespace vt {

class VtImage;

// The EXIF orientation as a new picture (1 or an unknown value: nothing, the
// picture stays as it is). 2 mirrors left-right, 3 turns by 180 degrees, 4
// mirrors top-bottom, 5 mirrors along the main diagonal, 6 turns clockwise
// by 90 degrees, 7 mirrors along the other diagonal, 8 turns anticlockwise.
// Paletted pictures keep their depth and palette.
std::unique_ptr<VtImage> OrientPicture(const VtImage& picture, int32_t orientation);

// The orientation that the conversion will apply to picture.
int32_t AppliedOrientation(const VtImage& picture, const FrameOptions& options);

}  // namespace vt
