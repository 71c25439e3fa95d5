// The fixed conversion of 8-bit Y'CbCr pictures (the planar and semi-planar
// layouts videos decode to) to 24-bit RGB. Integer arithmetic only, in a
// stated order, so the same picture gives the same bytes on every machine.
//
// Chroma to full resolution. Each luma pixel takes its chroma as a weighted
// sum of the chroma samples around it, in sixteenths of a sample (C16, 0 to
// 4080), never rounded before the matrix:
// - down, when chroma has half the rows (4:2:0): chroma row j lies between
//   luma rows 2j and 2j+1; row 2j takes 3/4 of chroma row j and 1/4 of row
//   j-1, row 2j+1 takes 3/4 of row j and 1/4 of row j+1;
// - across, when chroma has half the columns (4:2:0, 4:2:2), as the stream
//   sites it: co-sited (MPEG-2, H.264 and most video, and when a stream says
//   nothing): sample i lies on luma column 2i, which takes all of it, and
//   column 2i+1 takes 1/2 of sample i and 1/2 of sample i+1; centred (JPEG,
//   MPEG-1): sample i lies between columns 2i and 2i+1; column 2i takes 3/4
//   of sample i and 1/4 of sample i-1, column 2i+1 takes 3/4 of sample i and
//   1/4 of sample i+1;
// - a direction at full resolution takes the sample as it is.
// A neighbour beyond the picture's edge is the edge sample. The down sum
// (weights in quarters) comes first, then the across sum (weights in
// quarters) of those.
//
// The matrix. With Y' = Y - 16 (limited range) or Y (full range) and
// C' = C16 - 2048 for each of Cb and Cr:
//   R = clamp((KY * Y' + KRCr * Cr'                 + 2^19) >> 20)
//   G = clamp((KY * Y' - KGCb * Cb' - KGCr * Cr'    + 2^19) >> 20)
//   B = clamp((KY * Y' + KBCb * Cb'                 + 2^19) >> 20)
// where >> rounds towards minus infinity and clamp keeps 0 to 255. The
// integer coefficients are, from the matrix's Kr and Kb (Kg = 1 - Kr - Kb),
// with s = 255/219 and t = 255/224 in limited range, s = t = 1 in full range:
//   KY = round(2^20 s), KRCr = round(2^16 t 2(1-Kr)),
//   KGCb = round(2^16 t 2(1-Kb)Kb/Kg), KGCr = round(2^16 t 2(1-Kr)Kr/Kg),
//   KBCb = round(2^16 t 2(1-Kb)),
// which gives this table (it is the definition; the formula is its origin):
//   matrix      Kr      Kb      range    KY       KRCr    KGCb   KGCr   KBCb
//   BT.601      0.299   0.114   limited  1220945  104597  25675  53279  132201
//   BT.709      0.2126  0.0722  limited  1220945  117489  13975  34925  138438
//   FCC         0.30    0.11    limited  1220945  104448  24759  53109  132798
//   SMPTE 240M  0.212   0.087   limited  1220945  117579  16907  35559  136230
//   BT.2020     0.2627  0.0593  limited  1220945  110014  12277  42626  140363
//   BT.601                      full     1048576   91881  22553  46802  116130
//   BT.709                      full     1048576  103206  12276  30679  121609
//   FCC                         full     1048576   91750  21749  46653  116654
//   SMPTE 240M                  full     1048576  103285  14852  31236  119669
//   BT.2020                     full     1048576   96639  10784  37444  123299
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

enum class YuvMatrix : uint8_t { kBt601, kBt709, kFcc, kSmpte240m, kBt2020 };

// Where chroma samples lie across a row, when there are half as many.
enum class ChromaSiting : uint8_t { kCosited, kCentred };

struct YuvCoefficients {
    int32_t yOffset = 16;  // 16 in limited range, 0 in full range
    int32_t y = 0;         // KY
    int32_t rCr = 0;       // KRCr
    int32_t gCb = 0;       // KGCb
    int32_t gCr = 0;       // KGCr
    int32_t bCb = 0;       // KBCb
};

YuvCoefficients YuvCoefficientsOf(YuvMatrix matrix, bool fullRange);

struct Bgr {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const Bgr&, const Bgr&) = default;
};

// One pixel through the matrix: luma y (0 to 255) and chroma in sixteenths
// (cb16, cr16: 0 to 4080).
Bgr YuvPixelToBgr(int32_t y, int32_t cb16, int32_t cr16, const YuvCoefficients& k);

// An 8-bit picture in one of the layouts the conversion takes.
struct YuvPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    // 1 when chroma has half the columns (rows), rounded up; 0 when it has
    // all of them.
    uint32_t chromaShiftX = 0;
    uint32_t chromaShiftY = 0;
    const uint8_t* y = nullptr;
    ptrdiff_t yStride = 0;
    // Cb and Cr samples: in planes of their own (chromaStep 1) or side by
    // side in one plane (chromaStep 2, cb and cr one byte apart).
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    ptrdiff_t chromaStride = 0;
    uint32_t chromaStep = 1;
    YuvMatrix matrix = YuvMatrix::kBt601;
    bool fullRange = false;
    ChromaSiting siting = ChromaSiting::kCosited;
};

// The build of the row loops in use: the portable one, or the one for AVX2
// where the processor has it (both give the same bytes). Tests may limit it
// to the portable one to compare them; the program never does.
enum class YuvRowPath : uint8_t { kPortable, kAvx2 };
YuvRowPath BestYuvRowPath();
void LimitYuvRowPath(YuvRowPath limit);

// Widest picture the conversion takes.
inline constexpr uint32_t kYuvMostWidth = 65536;

// Converts pictures, keeping its row buffers from one picture to the next.
class YuvToRgb {
  public:
    // Writes the picture as 24-bit pixels (blue, green, red), its row y at
    // out + y * outStride (the stride may be negative). False, writing
    // nothing, when the picture is empty, wider than kYuvMostWidth or not one
    // of the layouts described.
    bool ToBgr(const YuvPicture& in, uint8_t* out, ptrdiff_t outStride);

  private:
    std::vector<int16_t> down_;  // one chroma row after the down sum, edges repeated
    std::vector<int16_t> cb_;    // one row of full-resolution chroma
    std::vector<int16_t> cr_;
};

}  // namespace vt
