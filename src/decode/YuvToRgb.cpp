#include "decode/YuvToRgb.h"

#include <algorithm>
#include <atomic>

namespace vt {

namespace {

// The table of YuvToRgb.h, in YuvMatrix's order: limited range, then full.
constexpr YuvCoefficients kLimited[] = {
    {16, 1220945, 104597, 25675, 53279, 132201},  // BT.601
    {16, 1220945, 117489, 13975, 34925, 138438},  // BT.709
    {16, 1220945, 104448, 24759, 53109, 132798},  // FCC
    {16, 1220945, 117579, 16907, 35559, 136230},  // SMPTE 240M
    {16, 1220945, 110014, 12277, 42626, 140363},  // BT.2020
};
constexpr YuvCoefficients kFull[] = {
    {0, 1048576, 91881, 22553, 46802, 116130},   // BT.601
    {0, 1048576, 103206, 12276, 30679, 121609},  // BT.709
    {0, 1048576, 91750, 21749, 46653, 116654},   // FCC
    {0, 1048576, 103285, 14852, 31236, 119669},  // SMPTE 240M
    {0, 1048576, 96639, 10784, 37444, 123299},   // BT.2020
};

constexpr int32_t kHalf = 1 << 19;
constexpr int32_t kShift = 20;
constexpr int32_t kChromaZero = 128 * 16;

// The row steps below are written as plain loops that the compiler turns
// into vector code; they are compiled once for any processor of the
// architecture and, on x86-64, once more for AVX2, chosen when the program
// starts. Integer arithmetic gives the same bytes either way.
#define VT_ROW_STEP [[gnu::always_inline]] inline

VT_ROW_STEP uint8_t Clamp8(int32_t v) {
    return static_cast<uint8_t>(std::min(std::max(v, 0), 255));
}

// One chroma row after the down sum: wNear of the nearer row and wFar of the
// farther one (quarters), n samples kStep bytes apart.
template <uint32_t kStep>
VT_ROW_STEP void Down(const uint8_t* nearRow, const uint8_t* farRow, int32_t wNear, int32_t wFar,
                      size_t n, int16_t* v) {
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(wNear * nearRow[i * kStep] + wFar * farRow[i * kStep]);
    }
}

// The across sums of the n samples at v[1] to v[n] (v[0] and v[n + 1] repeat
// the edges) into sixteenths of a sample, one for each luma column.
VT_ROW_STEP void AcrossFull(const int16_t* v, size_t n, int16_t* c) {
    for (size_t i = 0; i < n; ++i) c[i] = static_cast<int16_t>(4 * v[i + 1]);
}

VT_ROW_STEP void AcrossCosited(const int16_t* v, size_t n, int16_t* c) {
    for (size_t i = 0; i < n; ++i) {
        c[2 * i] = static_cast<int16_t>(4 * v[i + 1]);
        c[2 * i + 1] = static_cast<int16_t>(2 * v[i + 1] + 2 * v[i + 2]);
    }
}

VT_ROW_STEP void AcrossCentred(const int16_t* v, size_t n, int16_t* c) {
    for (size_t i = 0; i < n; ++i) {
        c[2 * i] = static_cast<int16_t>(3 * v[i + 1] + v[i]);
        c[2 * i + 1] = static_cast<int16_t>(3 * v[i + 1] + v[i + 2]);
    }
}

VT_ROW_STEP void Matrix(const uint8_t* yRow, const int16_t* cb, const int16_t* cr, size_t w,
                        const YuvCoefficients& k, uint8_t* out) {
    const int32_t offset = k.yOffset;
    const int32_t ky = k.y;
    const int32_t rCr = k.rCr;
    const int32_t gCb = k.gCb;
    const int32_t gCr = k.gCr;
    const int32_t bCb = k.bCb;
    for (size_t x = 0; x < w; ++x) {
        const int32_t l = ky * (yRow[x] - offset) + kHalf;
        const int32_t u = cb[x] - kChromaZero;
        const int32_t v = cr[x] - kChromaZero;
        out[3 * x] = Clamp8((l + bCb * u) >> kShift);
        out[3 * x + 1] = Clamp8((l - gCb * u - gCr * v) >> kShift);
        out[3 * x + 2] = Clamp8((l + rCr * v) >> kShift);
    }
}

struct RowBuffers {
    int16_t* down;  // chroma width + 2
    int16_t* cb;    // chroma width << chromaShiftX, at least the width
    int16_t* cr;
};

VT_ROW_STEP void ChromaRow(const YuvPicture& in, const uint8_t* plane, uint32_t nearRow,
                           uint32_t farRow, int32_t wNear, int32_t wFar, size_t n, int16_t* down,
                           int16_t* out) {
    const uint8_t* a = plane + static_cast<ptrdiff_t>(nearRow) * in.chromaStride;
    const uint8_t* b = plane + static_cast<ptrdiff_t>(farRow) * in.chromaStride;
    if (in.chromaStep == 2) {
        Down<2>(a, b, wNear, wFar, n, down + 1);
    } else {
        Down<1>(a, b, wNear, wFar, n, down + 1);
    }
    down[0] = down[1];
    down[n + 1] = down[n];
    if (in.chromaShiftX == 0) {
        AcrossFull(down, n, out);
    } else if (in.siting == ChromaSiting::kCentred) {
        AcrossCentred(down, n, out);
    } else {
        AcrossCosited(down, n, out);
    }
}

VT_ROW_STEP void Rows(const YuvPicture& in, uint8_t* out, ptrdiff_t outStride,
                      const RowBuffers& buffers) {
    const YuvCoefficients k = YuvCoefficientsOf(in.matrix, in.fullRange);
    const size_t chromaWidth = ((in.width - 1) >> in.chromaShiftX) + 1;
    const uint32_t chromaHeight = ((in.height - 1) >> in.chromaShiftY) + 1;
    for (uint32_t row = 0; row < in.height; ++row) {
        const uint32_t nearRow = row >> in.chromaShiftY;
        uint32_t farRow = nearRow;
        int32_t wNear = 4;
        int32_t wFar = 0;
        if (in.chromaShiftY != 0) {
            wNear = 3;
            wFar = 1;
            farRow = (row & 1) != 0 ? std::min(nearRow + 1, chromaHeight - 1)
                                    : (nearRow > 0 ? nearRow - 1 : 0);
        }
        ChromaRow(in, in.cb, nearRow, farRow, wNear, wFar, chromaWidth, buffers.down, buffers.cb);
        ChromaRow(in, in.cr, nearRow, farRow, wNear, wFar, chromaWidth, buffers.down, buffers.cr);
        Matrix(in.y + static_cast<ptrdiff_t>(row) * in.yStride, buffers.cb, buffers.cr, in.width, k,
               out + static_cast<ptrdiff_t>(row) * outStride);
    }
}

void RowsPortable(const YuvPicture& in, uint8_t* out, ptrdiff_t outStride,
                  const RowBuffers& buffers) {
    Rows(in, out, outStride, buffers);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void RowsAvx2(const YuvPicture& in, uint8_t* out,
                                              ptrdiff_t outStride, const RowBuffers& buffers) {
    Rows(in, out, outStride, buffers);
}

#endif

std::atomic<YuvRowPath> gPathLimit{YuvRowPath::kAvx2};

}  // namespace

YuvRowPath BestYuvRowPath() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return YuvRowPath::kAvx2;
#endif
    return YuvRowPath::kPortable;
}

void LimitYuvRowPath(YuvRowPath limit) {
    gPathLimit.store(limit, std::memory_order_relaxed);
}

YuvCoefficients YuvCoefficientsOf(YuvMatrix matrix, bool fullRange) {
    const auto index = std::min<size_t>(static_cast<size_t>(matrix), std::size(kLimited) - 1);
    return fullRange ? kFull[index] : kLimited[index];
}

Bgr YuvPixelToBgr(int32_t y, int32_t cb16, int32_t cr16, const YuvCoefficients& k) {
    const int32_t l = k.y * (y - k.yOffset) + kHalf;
    const int32_t u = cb16 - kChromaZero;
    const int32_t v = cr16 - kChromaZero;
    return Bgr{Clamp8((l + k.bCb * u) >> kShift), Clamp8((l - k.gCb * u - k.gCr * v) >> kShift),
               Clamp8((l + k.rCr * v) >> kShift)};
}

bool YuvToRgb::ToBgr(const YuvPicture& in, uint8_t* out, ptrdiff_t outStride) {
    if (in.width == 0 || in.height == 0 || in.width > kYuvMostWidth || in.chromaShiftX > 1 ||
        in.chromaShiftY > 1 || (in.chromaStep != 1 && in.chromaStep != 2) || !in.y || !in.cb ||
        !in.cr || !out) {
        return false;
    }
    const size_t chromaWidth = ((in.width - 1) >> in.chromaShiftX) + 1;
    // Sizes bounded by kYuvMostWidth: at most a few hundred kilobytes.
    down_.resize(chromaWidth + 2);
    cb_.resize(chromaWidth << in.chromaShiftX);
    cr_.resize(chromaWidth << in.chromaShiftX);
    const RowBuffers buffers{down_.data(), cb_.data(), cr_.data()};
#if defined(__x86_64__)
    if (std::min(BestYuvRowPath(), gPathLimit.load(std::memory_order_relaxed)) ==
        YuvRowPath::kAvx2) {
        RowsAvx2(in, out, outStride, buffers);
        return true;
    }
#endif
    RowsPortable(in, out, outStride, buffers);
    return true;
}

}  // namespace vt
