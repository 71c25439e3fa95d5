// Bicubic B-spline scaling, exact to the bit: the order and precision of every
// floating-point step below decides the bytes of the reel.
#pragma once

#include <cstdint>

namespace vt {

class VtImage;

// Cubic B-spline kernel; single-precision argument and result.
float BSplineWeight(float t);

// Scales source to width x height into target (or into source itself when
// target is null). Returns false for a zero size or when the working picture
// cannot be created (the message is left in source's lastError).
bool ScaleBicubic(VtImage& source, int32_t width, int32_t height, VtImage* target);

}  // namespace vt
