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

// Where the scaler reads a picture's rows: a decoded picture (PictureRows), or
// a decoder that delivers its rows one after the other. The scaler asks for
// the rows in the source's order (top row first, or bottom row first), never
// for a row before one it asked for earlier except the three rows before the
// last one asked; a source that decodes as it goes holds just those four.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // The picture the rows belong to, for all but its rows and its size: depth,
    // palette, format code and settings. A source that holds no whole picture
    // gives one of a single row, and no alpha plane.
    virtual VtImage& Model() = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // Whether rows are asked for top row first (else bottom row first).
    virtual bool TopFirst() const = 0;
    // Stored row y (0 is the bottom row), laid out as the model's rows, with
    // kPixelBlockTail readable bytes after it; it stays valid while the three
    // rows asked for after it are read. Null when it cannot be read, with the
    // reason in the model's lastError.
    virtual const uint8_t* Row(int32_t y) = 0;
    // Reads what follows the last row asked for as a whole decode does (its
    // warnings and errors); false, with the reason in the model's lastError,
    // when that fails.
    virtual bool Finish() { return true; }
};

// A decoded picture as a row source: any row at any time.
class PictureRows final : public RowSource {
  public:
    explicit PictureRows(VtImage& picture) : picture_(picture) {}
    VtImage& Model() override { return picture_; }
    int32_t Width() const override;
    int32_t Height() const override;
    bool TopFirst() const override { return false; }
    const uint8_t* Row(int32_t y) override;

  private:
    VtImage& picture_;
};

// Scales the partWidth x partHeight part of the rows at (left, top), top
// counted from the top row, to width x height into target: the same pixels as
// ScaleBicubicPart (or ScaleBicubic for the whole picture) of the decoded
// picture, whichever order the rows come in. False for a part outside the
// picture or already of the asked size, no target, a row that cannot be read,
// or when the working picture cannot be created (the message is left in the
// model's lastError).
bool ScaleRows(RowSource& rows, int32_t left, int32_t top, int32_t partWidth, int32_t partHeight,
               int32_t width, int32_t height, VtImage* target);

// The code paths of the 24-bit filter, in order of preference. Every path
// performs the same IEEE operations on each pixel and gives the same bytes;
// the vector ones only work on several pixels at once. The best path that the
// processor offers is taken; tests lower the limit to check each path.
enum class FilterPath { kScalar, kAvx, kAvx512 };
FilterPath BestFilterPath();
void LimitFilterPath(FilterPath limit);

}  // namespace vt
