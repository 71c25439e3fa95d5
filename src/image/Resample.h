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

// The code paths of the 24-bit filter, in order of preference. Every path
// performs the same IEEE operations on each pixel and gives the same bytes;
// the vector ones only work on several pixels at once. The best path that the
// processor offers is taken; tests lower the limit to check each path.
enum class FilterPath { kScalar, kAvx, kAvx512 };
FilterPath BestFilterPath();
void LimitFilterPath(FilterPath limit);

}  // namespace vt
