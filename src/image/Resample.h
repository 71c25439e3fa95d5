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

// Scales the partWidth x partHeight part of source at (left, top), top counted
// from the top row, to width x height into target, giving the same pixels as
// ScaleBicubic of a picture holding just that part (same depth and palette),
// without copying it; no alpha plane is made. False for a part outside the
// picture, a part already of the asked size, no target, or when the working
// picture cannot be created.
bool ScaleBicubicPart(VtImage& source, int32_t left, int32_t top, int32_t partWidth,
                      int32_t partHeight, int32_t width, int32_t height, VtImage* target);

// The code paths of the 24-bit filter, in order of preference. Every path
// performs the same IEEE operations on each pixel and gives the same bytes;
// the vector ones only work on several pixels at once. The best path that the
// processor offers is taken; tests lower the limit to check each path.
enum class FilterPath { kScalar, kAvx, kAvx512 };
FilterPath BestFilterPath();
void LimitFilterPath(FilterPath limit);

}  // namespace vt
