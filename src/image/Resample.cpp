#include "image/Resample.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/PaletteSearch.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// The single-precision number nearest to 1/6, used as a double.
const double kSixth = static_cast<double>(std::bit_cast<float>(0x3E2AAAABu));

inline float Single(double v) {
    return static_cast<float>(v);
}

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
// The position is clamped in 64 bits: near 2^31 columns the rounding to single
// can put f at 2^31 itself, which no 32-bit integer holds.
Taps MakeTaps(int32_t i, float scale, int32_t limit, bool vertical) {
    const float f = Single(static_cast<double>(i) * static_cast<double>(scale) - 0.5);
    const float fl = std::floor(f);
    const auto base = static_cast<int64_t>(fl);
    const float frac = f - fl;
    Taps t{};
    for (int k = 0; k < 4; ++k) {
        const int32_t n = k - 1;
        const float arg = vertical ? Single(static_cast<double>(n) - static_cast<double>(frac))
                                   : Single(static_cast<double>(frac) - static_cast<double>(n));
        t.weight[k] = BSplineWeight(arg);
        t.pos[k] = static_cast<int32_t>(std::clamp<int64_t>(base + n, 0, limit - 1));
    }
    return t;
}

// Replaces the source column of every tap by its place in the returned list:
// the distinct source columns that the taps read, in increasing order. There
// are at most four per output column, however wide the source is.
std::vector<int32_t> NumberTapColumns(std::vector<Taps>& cols) {
    std::vector<int32_t> used;
    used.reserve(4 * cols.size());
    for (const Taps& t : cols) used.insert(used.end(), std::begin(t.pos), std::end(t.pos));
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (Taps& t : cols) {
        for (int32_t& p : t.pos) {
            p = static_cast<int32_t>(std::lower_bound(used.begin(), used.end(), p) - used.begin());
        }
    }
    return used;
}

// The alpha plane's nearest sample: single(i * scale), truncated. Rounding can
// carry it past the last position; a value beyond 32 bits becomes -1, which
// AlphaAt treats like any other position outside the picture.
inline int32_t NearestPosition(int32_t i, float scale) {
    const float v = Single(static_cast<double>(i) * static_cast<double>(scale));
    return v < 2147483648.0f ? static_cast<int32_t>(v) : -1;
}

// One weighted tap into a single-precision sum: the product is exact in double,
// the sum is rounded to double and then once more to single.
inline float Accumulate(float sum, uint8_t value, double weight) {
    return Single(static_cast<double>(value) * weight + static_cast<double>(sum));
}

inline uint8_t Truncate(float s) {
    return static_cast<uint8_t>(static_cast<int32_t>(s));
}

// The 24-bit path, eight output pixels at a time in two sets of four lanes.
// Every lane performs exactly the scalar steps above (IEEE operations are
// lane-wise and round to nearest), so the bytes are the same; running many
// independent sums at once only hides their latency. Built for AVX and picked
// at run time; processors without it take the scalar path.
constexpr size_t kGroup = 8;

struct ColumnGroup {
    uint32_t offset[4][kGroup];  // [tap][lane]: byte offset of the tap column in its row
    double weight[4][kGroup];    // [tap][lane]: horizontal weight
};

// The taps in cols index rows of rowPixels pixels. Rows too long for 32-bit
// byte offsets get no groups, and the scalar loop does every column (no
// picture within the memory limit has such rows).
std::vector<ColumnGroup> MakeGroups(const std::vector<Taps>& cols, size_t rowPixels) {
    if (3 * static_cast<uint64_t>(rowPixels) > UINT32_MAX) return {};
    std::vector<ColumnGroup> groups(cols.size() / kGroup);
    for (size_t q = 0; q < groups.size(); ++q) {
        for (int n = 0; n < 4; ++n) {
            for (size_t lane = 0; lane < kGroup; ++lane) {
                const Taps& t = cols[kGroup * q + lane];
                groups[q].offset[n][lane] = 3 * static_cast<uint32_t>(t.pos[n]);
                groups[q].weight[n][lane] = t.weight[n];
            }
        }
    }
    return groups;
}

#if defined(__x86_64__)
#define VT_HAVE_AVX_PATH 1

// Blue, green, red and one byte beyond of four source pixels, one 32-bit word
// per lane (the byte beyond is the next pixel, row padding, or the spare tail
// that every pixel block keeps for exactly this read).
__attribute__((target("avx"))) inline __m128i LoadWords(const uint8_t* rp, const uint32_t* o) {
    int32_t w[4];
    for (int lane = 0; lane < 4; ++lane) std::memcpy(&w[lane], rp + o[lane], 4);
    return _mm_setr_epi32(w[0], w[1], w[2], w[3]);
}

__attribute__((target("avx"))) inline __m128 Accumulate4(__m128 sum, __m128i words, int shift,
                                                         __m256d wt) {
    const __m128i value = _mm_and_si128(_mm_srli_epi32(words, shift), _mm_set1_epi32(0xFF));
    const __m256d product = _mm256_mul_pd(_mm256_cvtepi32_pd(value), wt);
    return _mm256_cvtpd_ps(_mm256_add_pd(product, _mm256_cvtps_pd(sum)));
}

__attribute__((target("avx"))) void FilterGroupsAvx(const std::vector<ColumnGroup>& groups,
                                                    const Taps& row, const uint8_t* const rows[4],
                                                    uint8_t* out) {
    for (size_t q = 0; q < groups.size(); ++q) {
        const ColumnGroup& cg = groups[q];
        __m128 srA = _mm_setzero_ps(), sgA = srA, sbA = srA;
        __m128 srB = srA, sgB = srA, sbB = srA;
        for (int m = 0; m < 4; ++m) {
            const __m256d wy = _mm256_set1_pd(static_cast<double>(row.weight[m]));
            const uint8_t* rp = rows[m];
            for (int n = 0; n < 4; ++n) {
                const __m256d wtA = _mm256_cvtps_pd(
                    _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(&cg.weight[n][0]), wy)));
                const __m256d wtB = _mm256_cvtps_pd(
                    _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(&cg.weight[n][4]), wy)));
                const __m128i wordsA = LoadWords(rp, &cg.offset[n][0]);
                const __m128i wordsB = LoadWords(rp, &cg.offset[n][4]);
                srA = Accumulate4(srA, wordsA, 16, wtA);
                srB = Accumulate4(srB, wordsB, 16, wtB);
                sgA = Accumulate4(sgA, wordsA, 8, wtA);
                sgB = Accumulate4(sgB, wordsB, 8, wtB);
                sbA = Accumulate4(sbA, wordsA, 0, wtA);
                sbB = Accumulate4(sbB, wordsB, 0, wtB);
            }
        }
        alignas(16) float r[8], g[8], b[8];
        _mm_store_ps(r, srA);
        _mm_store_ps(r + 4, srB);
        _mm_store_ps(g, sgA);
        _mm_store_ps(g + 4, sgB);
        _mm_store_ps(b, sbA);
        _mm_store_ps(b + 4, sbB);
        uint8_t* px = out + 3 * kGroup * q;
        for (size_t lane = 0; lane < kGroup; ++lane) {
            px[3 * lane + 0] = Truncate(b[lane]);
            px[3 * lane + 1] = Truncate(g[lane]);
            px[3 * lane + 2] = Truncate(r[lane]);
        }
    }
}

bool HaveAvx() {
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx2,avx512f"))) inline __m256 Accumulate8(__m256 sum, __m256i words,
                                                                  int shift, __m512d wt) {
    const __m256i value =
        _mm256_and_si256(_mm256_srli_epi32(words, shift), _mm256_set1_epi32(0xFF));
    const __m512d product = _mm512_mul_pd(_mm512_cvtepi32_pd(value), wt);
    return _mm512_cvtpd_ps(_mm512_add_pd(product, _mm512_cvtps_pd(sum)));
}

__attribute__((target("avx2,avx512f"))) void FilterGroupsAvx512(
    const std::vector<ColumnGroup>& groups, const Taps& row, const uint8_t* const rows[4],
    uint8_t* out) {
    for (size_t q = 0; q < groups.size(); ++q) {
        const ColumnGroup& cg = groups[q];
        __m256 sr = _mm256_setzero_ps(), sg = sr, sb = sr;
        for (int m = 0; m < 4; ++m) {
            const __m512d wy = _mm512_set1_pd(static_cast<double>(row.weight[m]));
            const uint8_t* rp = rows[m];
            for (int n = 0; n < 4; ++n) {
                const __m512d wt = _mm512_cvtps_pd(
                    _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_loadu_pd(&cg.weight[n][0]), wy)));
                const __m256i words = _mm256_set_m128i(LoadWords(rp, &cg.offset[n][4]),
                                                       LoadWords(rp, &cg.offset[n][0]));
                sr = Accumulate8(sr, words, 16, wt);
                sg = Accumulate8(sg, words, 8, wt);
                sb = Accumulate8(sb, words, 0, wt);
            }
        }
        alignas(32) float r[kGroup], g[kGroup], b[kGroup];
        _mm256_store_ps(r, sr);
        _mm256_store_ps(g, sg);
        _mm256_store_ps(b, sb);
        uint8_t* px = out + 3 * kGroup * q;
        for (size_t lane = 0; lane < kGroup; ++lane) {
            px[3 * lane + 0] = Truncate(b[lane]);
            px[3 * lane + 1] = Truncate(g[lane]);
            px[3 * lane + 2] = Truncate(r[lane]);
        }
    }
}
#pragma GCC diagnostic pop

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The path limit that tests may lower; the program never changes it.
std::atomic<FilterPath> gPathLimit{FilterPath::kAvx512};

[[maybe_unused]] FilterPath ActiveFilterPath() {
    return std::min(BestFilterPath(), gPathLimit.load(std::memory_order_relaxed));
}

// Filters one output row from four blue-green-red rows, whole source rows or
// expanded tap columns (each with at least kPixelBlockTail readable bytes after
// its last pixel).
void FilterRowRgb(const std::vector<ColumnGroup>& groups, const std::vector<Taps>& cols,
                  const Taps& row, const uint8_t* const rows[4], uint8_t* out) {
    size_t done = 0;
#ifdef VT_HAVE_AVX_PATH
    const FilterPath path = ActiveFilterPath();
    if (path == FilterPath::kAvx512) {
        FilterGroupsAvx512(groups, row, rows, out);
        done = kGroup * groups.size();
    } else if (path == FilterPath::kAvx) {
        FilterGroupsAvx(groups, row, rows, out);
        done = kGroup * groups.size();
    }
#else
    (void)groups;  // the grouped columns feed only the vector paths
#endif
    for (size_t x = done; x < cols.size(); ++x) {
        const Taps& col = cols[x];
        float sr = 0.0f, sg = 0.0f, sb = 0.0f;
        for (int m = 0; m < 4; ++m) {
            const double wy = row.weight[m];
            for (int n = 0; n < 4; ++n) {
                const double wt = Single(static_cast<double>(col.weight[n]) * wy);
                const uint8_t* p = rows[m] + 3 * static_cast<size_t>(col.pos[n]);
                sr = Accumulate(sr, p[2], wt);
                sg = Accumulate(sg, p[1], wt);
                sb = Accumulate(sb, p[0], wt);
            }
        }
        uint8_t* px = out + 3 * x;
        px[0] = Truncate(sb);
        px[1] = Truncate(sg);
        px[2] = Truncate(sr);
    }
}

// Rows of a paletted picture turned into blue-green-red, a few at a time: each
// output row needs at most four, and neighbouring output rows mostly share
// them. Only the columns that the taps read are expanded (the list from
// NumberTapColumns), so the memory is bounded by the output width, whatever
// the width of the source. 24-bit rows need no copy: the filter reads them in
// place.
class ExpandedRows {
  public:
    ExpandedRows(RowSource& source, std::vector<int32_t> columns)
        : source_(source), columns_(std::move(columns)) {
        const VtImage& model = source.Model();
        for (int i = 0; i < 256; ++i) palette_[i] = model.PaletteEntry(static_cast<uint8_t>(i));
        const size_t bytes = 3 * columns_.size() + kPixelBlockTail;
        for (Slot& s : slots_) s.bgr.assign(bytes, 0);
    }

    // Null when the source cannot give the row.
    const uint8_t* Row(int32_t y) {
        for (Slot& s : slots_) {
            if (s.row == y) return s.bgr.data();
        }
        const uint8_t* src = source_.Row(y);
        if (!src) return nullptr;
        // Round robin over twice the rows one output row needs, so a row
        // fetched for the current output row is never evicted by it.
        Slot& s = slots_[next_];
        next_ = (next_ + 1) % kSlots;
        s.row = y;
        uint8_t* p = s.bgr.data();
        const auto put = [&p, this](uint8_t index) {
            const RGBQUAD& q = palette_[index];
            p[0] = q.rgbBlue;
            p[1] = q.rgbGreen;
            p[2] = q.rgbRed;
            p += 3;
        };
        switch (source_.Model().GetBitDepth()) {
            case 8:
                for (const auto x : columns_) put(src[static_cast<size_t>(x)]);
                break;
            case 4:
                for (const auto x : columns_) {
                    const auto at = static_cast<size_t>(x);
                    put((at & 1) ? (src[at >> 1] & 0x0F) : (src[at >> 1] >> 4));
                }
                break;
            default:
                for (const auto x : columns_) {
                    const auto at = static_cast<size_t>(x);
                    put((src[at >> 3] >> (7 - (at & 7))) & 1);
                }
                break;
        }
        return s.bgr.data();
    }

  private:
    static constexpr int kSlots = 8;
    struct Slot {
        int32_t row = -1;
        std::vector<uint8_t> bgr;
    };
    RowSource& source_;
    const std::vector<int32_t> columns_;
    RGBQUAD palette_[256];
    Slot slots_[kSlots];
    int next_ = 0;
};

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

namespace {

// Scales the srcW x srcH part of the rows whose bottom-left pixel is (left,
// bottom) in the stored rows. The whole picture is the part (0, 0, width,
// height); for a smaller part every step is the same as for a picture holding
// just that part, except that no alpha plane is made. Output rows are made in
// the order that reads the source's rows in its own order: each output row's
// taps lie within four neighbouring rows, and they move one way only.
bool ScalePart(RowSource& rows, int32_t left, int32_t bottom, int32_t srcW, int32_t srcH,
               int32_t width, int32_t height, VtImage* target) {
    VtImage& source = rows.Model();
    const bool whole = left == 0 && bottom == 0 && srcW == rows.Width() && srcH == rows.Height();

    const float sx = Single(static_cast<double>(srcW) / static_cast<double>(width));
    const float sy = Single(static_cast<double>(srcH) / static_cast<double>(height));

    VtImage work(0);
    work.AdoptSettings(source);
    // A picture of just the part would have no remembered palette search.
    if (!whole) work.settings.lastQueryValid = false;
    work.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), source.GetBitDepth(),
                source.GetFormatCode());
    if (!work.HasPixels()) {
        std::memcpy(source.settings.lastError, work.settings.lastError,
                    sizeof source.settings.lastError);
        return false;
    }
    const uint32_t paletteCount =
        std::min({256u, source.dibHeader.biClrUsed, work.dibHeader.biClrUsed});
    if (paletteCount) {
        work.CopyPalette(reinterpret_cast<const RGBQUAD*>(source.PaletteAddress()), paletteCount);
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
    // Paletted rows are expanded to their tap columns only, and the taps are
    // numbered within that list; 24-bit taps keep their source columns.
    std::vector<int32_t> columns;
    if (paletted) {
        columns = NumberTapColumns(cols);
        for (int32_t& c : columns) c += left;
    }
    const std::vector<ColumnGroup> groups =
        MakeGroups(cols, paletted ? columns.size() : static_cast<size_t>(srcW));
    std::unique_ptr<ExpandedRows> expanded;
    std::vector<uint8_t> bgrOut;
    // Each output pixel of a paletted picture takes the nearest entry of the
    // palette, which does not change while the part is scaled.
    std::unique_ptr<PaletteSearch> search;
    if (paletted && canSample) {
        expanded = std::make_unique<ExpandedRows>(rows, std::move(columns));
        bgrOut.resize(3 * static_cast<size_t>(width));
        if (work.dibHeader.biClrUsed != 0) search = std::make_unique<PaletteSearch>(work);
    }

    // Top row first: output rows from the top, and each one's taps from the
    // highest stored row down.
    const bool topFirst = rows.TopFirst();
    for (int32_t done = 0; done < height && canSample; ++done) {
        const int32_t y = topFirst ? height - 1 - done : done;
        source.settings.progress = static_cast<int32_t>(100LL * done / height);
        if (source.CancelRequested()) {
            source.SetLastError("Cancelled");
            return false;
        }
        const Taps row = MakeTaps(y, sy, srcH, true);
        const uint8_t* taps[4];
        for (int k = 0; k < 4; ++k) {
            const int m = topFirst ? 3 - k : k;
            taps[m] = paletted ? expanded->Row(row.pos[m] + bottom) : rows.Row(row.pos[m] + bottom);
            if (!taps[m]) return false;
            if (!paletted) taps[m] += 3 * static_cast<size_t>(left);
        }
        if (!paletted) {
            FilterRowRgb(groups, cols, row, taps, work.RowPointer(static_cast<uint32_t>(y)));
            continue;
        }
        FilterRowRgb(groups, cols, row, taps, bgrOut.data());
        if (!search) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = bgrOut.data() + 3 * static_cast<size_t>(x);
                work.SetPixelRGB(x, y, static_cast<uint32_t>(p[2] | (p[1] << 8) | (p[0] << 16)));
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = bgrOut.data() + 3 * static_cast<size_t>(x);
            RGBQUAD colour;
            colour.rgbBlue = p[0];
            colour.rgbGreen = p[1];
            colour.rgbRed = p[2];
            work.SetIndexAt(x, y, search->Nearest(colour));
        }
    }

    if (whole && source.HasAlphaPlane() && work.CreateAlphaPlane()) {
        for (int32_t y = 0; y < height; ++y) {
            const int32_t ay = NearestPosition(y, sy);
            for (int32_t x = 0; x < width; ++x) {
                work.SetAlphaAt(x, y, source.AlphaAt(NearestPosition(x, sx), ay));
            }
        }
    }

    VtImage& destination = target ? *target : source;
    return destination.TakeOver(work, true);
}

}  // namespace

bool ScaleBicubic(VtImage& source, int32_t width, int32_t height, VtImage* target) {
    if (width == 0 || height == 0) return false;
    const int32_t srcW = source.GetWidth();
    const int32_t srcH = source.GetHeight();
    if (width == srcW && height == srcH) {
        if (target) target->CopyFrom(source, true, true, true);
        return true;
    }
    PictureRows rows(source);
    return ScalePart(rows, 0, 0, srcW, srcH, width, height, target);
}

bool ScaleBicubicPart(VtImage& source, int32_t left, int32_t top, int32_t partWidth,
                      int32_t partHeight, int32_t width, int32_t height, VtImage* target) {
    if (width <= 0 || height <= 0 || !target || target == &source || !source.HasPixels() ||
        partWidth <= 0 || partHeight <= 0 || left < 0 || top < 0 ||
        left > source.GetWidth() - partWidth || top > source.GetHeight() - partHeight ||
        (width == partWidth && height == partHeight)) {
        return false;
    }
    PictureRows rows(source);
    return ScalePart(rows, left, source.GetHeight() - top - partHeight, partWidth, partHeight,
                     width, height, target);
}

int32_t PictureRows::Width() const {
    return picture_.GetWidth();
}

int32_t PictureRows::Height() const {
    return picture_.GetHeight();
}

const uint8_t* PictureRows::Row(int32_t y) {
    return y >= 0 ? picture_.RowPointer(static_cast<uint32_t>(y)) : nullptr;
}

bool ScaleRows(RowSource& rows, int32_t left, int32_t top, int32_t partWidth, int32_t partHeight,
               int32_t width, int32_t height, VtImage* target) {
    if (width <= 0 || height <= 0 || !target || target == &rows.Model() ||
        !rows.Model().HasPixels() || partWidth <= 0 || partHeight <= 0 || left < 0 || top < 0 ||
        left > rows.Width() - partWidth || top > rows.Height() - partHeight ||
        (width == partWidth && height == partHeight)) {
        return false;
    }
    return ScalePart(rows, left, rows.Height() - top - partHeight, partWidth, partHeight, width,
                     height, target);
}

FilterPath BestFilterPath() {
#ifdef VT_HAVE_AVX_PATH
    if (HaveAvx512()) return FilterPath::kAvx512;
    if (HaveAvx()) return FilterPath::kAvx;
#endif
    return FilterPath::kScalar;
}

void LimitFilterPath(FilterPath limit) {
    gPathLimit.store(limit, std::memory_order_relaxed);
}

}  // namespace vt
