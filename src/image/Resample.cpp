#include "image/Resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/VtImage.h"

namespace vt {

namespace {

// The single-precision number nearest to 1/6, used as a double.
const double kSixth = static_cast<double>(std::bit_cast<float>(0x3E2AAAABu));

inline float Single(double v) { return static_cast<float>(v); }

inline float Cube(float v) {
    const double d = v;
    return v > 0 ? Single(d * d * d) : 0.0f;
}

// Where one output column (or row) samples the source: the four clamped
// source positions and their weights.
struct Taps {
    int32_t pos[4];
    float weight[4];
};

// fx = single(i * scale - 0.5); the fraction f = fx - floor(fx) is rounded to
// single once. Horizontal weights use the argument f - n, vertical ones m - f:
// the kernel is not exactly symmetric in the last bit.
Taps MakeTaps(int32_t i, float scale, int32_t limit, bool vertical) {
    const float f = Single(static_cast<double>(i) * static_cast<double>(scale) - 0.5);
    const float fl = std::floor(f);
    const auto base = static_cast<int32_t>(fl);
    const float frac = f - fl;
    Taps t{};
    for (int k = 0; k < 4; ++k) {
        const int32_t n = k - 1;
        const float arg = vertical ? Single(static_cast<double>(n) - static_cast<double>(frac))
                                   : Single(static_cast<double>(frac) - static_cast<double>(n));
        t.weight[k] = BSplineWeight(arg);
        t.pos[k] = std::clamp(base + n, 0, limit - 1);
    }
    return t;
}

// One weighted tap into a single-precision sum: the product is exact in double,
// the sum is rounded to double and then once more to single.
inline float Accumulate(float sum, uint8_t value, double weight) {
    return Single(static_cast<double>(value) * weight + static_cast<double>(sum));
}

inline uint8_t Truncate(float s) { return static_cast<uint8_t>(static_cast<int32_t>(s)); }

template <typename Fetch, typename Store>
void FilterRow(const std::vector<Taps>& cols, const Taps& row, Fetch fetch, Store store) {
    double wy[4];
    for (int m = 0; m < 4; ++m) wy[m] = row.weight[m];
    const int32_t w = static_cast<int32_t>(cols.size());
    for (int32_t x = 0; x < w; ++x) {
        const Taps& col = cols[x];
        float sr = 0.0f, sg = 0.0f, sb = 0.0f;
        for (int m = 0; m < 4; ++m) {
            for (int n = 0; n < 4; ++n) {
                const double wt = Single(static_cast<double>(col.weight[n]) * wy[m]);
                uint8_t b, g, r;
                fetch(row.pos[m], col.pos[n], b, g, r);
                sr = Accumulate(sr, r, wt);
                sg = Accumulate(sg, g, wt);
                sb = Accumulate(sb, b, wt);
            }
        }
        store(x, Truncate(sr), Truncate(sg), Truncate(sb));
    }
}

}  // namespace

float BSplineWeight(float t) {
    if (t > 2.0f) return 0.0f;
    const double td = t;
    const float a = Cube(Single(td + 2.0));
    const float b = Cube(Single(td + 1.0));
    const float c = Cube(t);
    const float d = Cube(Single(td - 1.0));
    double s = static_cast<double>(a) - 4.0 * static_cast<double>(b);
    s = s + 6.0 * static_cast<double>(c);
    s = s - 4.0 * static_cast<double>(d);
    return Single(s * kSixth);
}

bool ScaleBicubic(VtImage& source, int32_t width, int32_t height, VtImage* target) {
    if (width == 0 || height == 0) return false;
    const int32_t srcW = source.GetWidth();
    const int32_t srcH = source.GetHeight();
    if (width == srcW && height == srcH) {
        if (target) target->CopyFrom(source, true, true, true);
        return true;
    }

    const float sx = Single(static_cast<double>(srcW) / static_cast<double>(width));
    const float sy = Single(static_cast<double>(srcH) / static_cast<double>(height));

    VtImage work(0);
    work.AdoptSettings(source);
    work.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                source.GetBitDepth(), source.GetFormatCode());
    if (!work.HasPixels()) {
        std::memcpy(source.settings.lastError, work.settings.lastError,
                    sizeof source.settings.lastError);
        return false;
    }
    const uint32_t paletteCount =
        std::min({256u, source.dibHeader.biClrUsed, work.dibHeader.biClrUsed});
    if (paletteCount) {
        work.CopyPalette(reinterpret_cast<const RGBQUAD*>(source.PaletteAddress()),
                         paletteCount);
    }

    // A source without pixels has nothing to sample; the working picture
    // stays as Create left it.
    const bool canSample = source.HasPixels() && srcW > 0 && srcH > 0;

    std::vector<Taps> cols;
    if (canSample) {
        cols.resize(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x) cols[x] = MakeTaps(x, sx, srcW, false);
    }

    const bool paletted = source.dibHeader.biClrUsed != 0;
    RGBQUAD palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = source.PaletteEntry(static_cast<uint8_t>(i));
    const uint32_t srcRowBytes = source.GetRowBytes();
    const uint8_t* srcRows = source.PixelRows();
    const uint32_t workRowBytes = work.GetRowBytes();
    uint8_t* workRows = work.PixelRows();

    for (int32_t y = 0; y < height && canSample; ++y) {
        source.settings.progress = static_cast<int32_t>(100LL * y / height);
        if (source.settings.stopRequest != 0) break;
        const Taps row = MakeTaps(y, sy, srcH, true);
        uint8_t* out = workRows + static_cast<size_t>(y) * workRowBytes;
        if (!paletted) {
            auto fetch = [srcRows, srcRowBytes](int32_t yy, int32_t xx, uint8_t& b, uint8_t& g,
                                                uint8_t& r) {
                const uint8_t* p =
                    srcRows + static_cast<size_t>(yy) * srcRowBytes + 3 * static_cast<size_t>(xx);
                b = p[0];
                g = p[1];
                r = p[2];
            };
            auto store = [out](int32_t x, uint8_t r, uint8_t g, uint8_t b) {
                uint8_t* p = out + 3 * static_cast<size_t>(x);
                p[0] = b;
                p[1] = g;
                p[2] = r;
            };
            FilterRow(cols, row, fetch, store);
        } else {
            auto fetch = [&source, &palette](int32_t yy, int32_t xx, uint8_t& b, uint8_t& g,
                                             uint8_t& r) {
                const RGBQUAD& q = palette[source.GetIndexAt(xx, yy)];
                b = q.rgbBlue;
                g = q.rgbGreen;
                r = q.rgbRed;
            };
            auto store = [&work, y](int32_t x, uint8_t r, uint8_t g, uint8_t b) {
                work.SetPixelRGB(x, y, static_cast<uint32_t>(r | (g << 8) | (b << 16)));
            };
            FilterRow(cols, row, fetch, store);
        }
    }

    if (source.HasAlphaPlane() && work.CreateAlphaPlane()) {
        for (int32_t y = 0; y < height; ++y) {
            const auto ay =
                static_cast<int32_t>(Single(static_cast<double>(y) * static_cast<double>(sy)));
            for (int32_t x = 0; x < width; ++x) {
                const auto ax =
                    static_cast<int32_t>(Single(static_cast<double>(x) * static_cast<double>(sx)));
                work.SetAlphaAt(x, y, source.AlphaAt(ax, ay));
            }
        }
    }

    VtImage& destination = target ? *target : source;
    return destination.TakeOver(work, true);
}

}  // namespace vt
