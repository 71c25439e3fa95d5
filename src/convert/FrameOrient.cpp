#include "convert/FrameOrient.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/StageSupport.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// Where output pixel (x, y) of a picture turned or mirrored as orientation
// says comes from in the w x h source (all from the top left).
struct SourceOf {
    int32_t orientation, w, h;
    int32_t X(int32_t x, int32_t y) const {
        switch (orientation) {
            case 2:
            case 3:
                return w - 1 - x;
            case 5:
            case 6:
                return y;
            case 7:
            case 8:
                return w - 1 - y;
            default:  // 4
                return x;
        }
    }
    int32_t Y(int32_t x, int32_t y) const {
        switch (orientation) {
            case 3:
            case 4:
                return h - 1 - y;
            case 5:
            case 8:
                return x;
            case 6:
            case 7:
                return h - 1 - x;
            default:  // 2
                return y;
        }
    }
};

// Side of the square tiles in which rows and columns are exchanged: the
// source rows one tile reads stay in the first-level cache while its output
// rows are written, so the turn costs about what a copy does instead of a
// cache miss a pixel.
constexpr int32_t kTurnTile = 64;

// The pixels of `in` (Bytes bytes each) turned or mirrored into `out`, which
// has the turned size and the same depth.
template <size_t Bytes>
void TurnPixels(const VtImage& in, VtImage& out, int32_t orientation) {
    const int32_t w = in.GetWidth();
    const int32_t h = in.GetHeight();
    const int32_t ow = out.GetWidth();
    const int32_t oh = out.GetHeight();
    const SourceOf from{orientation, w, h};
    const uint8_t* rows = in.PixelRows();
    const auto stride = static_cast<ptrdiff_t>(in.GetRowBytes());
    // Offset of source pixel (x, y), y from the top.
    const auto at = [rows, stride, h](int32_t x, int32_t y) {
        return rows + stride * static_cast<ptrdiff_t>(RowFromTop(h, y)) +
               static_cast<ptrdiff_t>(Bytes) * x;
    };
    if (orientation < 5) {
        // Rows stay rows: each output row is a source row, read forwards or
        // backwards.
        for (int32_t y = 0; y < oh; ++y) {
            uint8_t* d = out.RowPointer(RowFromTop(oh, y));
            if (orientation == 4) {
                std::memcpy(d, at(0, from.Y(0, y)), Bytes * static_cast<size_t>(w));
                continue;
            }
            const uint8_t* s = at(0, from.Y(0, y));
            if constexpr (Bytes == 1) {
                std::reverse_copy(s, s + w, d);
                continue;
            }
            for (int32_t x = w - 1; x >= 0; --x, d += Bytes) std::memcpy(d, s + Bytes * x, Bytes);
        }
        return;
    }
    // Rows become columns. Along an output row the source column is fixed and
    // the source row moves by one a pixel, down or up (rows are stored
    // bottom-up).
    const ptrdiff_t step = from.Y(1, 0) > from.Y(0, 0) ? -stride : stride;
    for (int32_t ty = 0; ty < oh; ty += kTurnTile) {
        const int32_t yEnd = std::min(oh, ty + kTurnTile);
        for (int32_t tx = 0; tx < ow; tx += kTurnTile) {
            const int32_t xEnd = std::min(ow, tx + kTurnTile);
            for (int32_t y = ty; y < yEnd; ++y) {
                const uint8_t* s = at(from.X(tx, y), from.Y(tx, y));
                uint8_t* d = out.RowPointer(RowFromTop(oh, y)) + Bytes * static_cast<size_t>(tx);
                ptrdiff_t offset = 0;
                for (int32_t x = tx; x < xEnd; ++x, offset += step, d += Bytes) {
                    std::memcpy(d, s + offset, Bytes);
                }
            }
        }
    }
}

// The same for pictures of 1 or 4 bits a pixel, an index at a time.
void TurnIndices(const VtImage& in, VtImage& out, int32_t orientation) {
    const int32_t h = in.GetHeight();
    const int32_t ow = out.GetWidth();
    const int32_t oh = out.GetHeight();
    const SourceOf from{orientation, in.GetWidth(), h};
    for (int32_t y = 0; y < oh; ++y) {
        const auto to = static_cast<int32_t>(RowFromTop(oh, y));
        for (int32_t x = 0; x < ow; ++x) {
            out.SetIndexAt(
                x, to,
                in.GetIndexAt(from.X(x, y), static_cast<int32_t>(RowFromTop(h, from.Y(x, y)))));
        }
    }
}

}  // namespace

std::unique_ptr<VtImage> OrientPicture(const VtImage& picture, int32_t orientation) {
    if (orientation < 2 || orientation > 8 || !picture.HasPixels()) return nullptr;
    const int32_t w = picture.GetWidth();
    const int32_t h = picture.GetHeight();
    const bool turned = orientation >= 5;
    std::unique_ptr<VtImage> out = BlankLike(picture, turned ? h : w, turned ? w : h);
    if (!out) return nullptr;
    switch (picture.GetBitDepth()) {
        case 24:
            TurnPixels<3>(picture, *out, orientation);
            break;
        case 8:
            TurnPixels<1>(picture, *out, orientation);
            break;
        default:
            TurnIndices(picture, *out, orientation);
            break;
    }
    return out;
}

int32_t AppliedOrientation(const VtImage& picture, const FrameOptions& options) {
    const int32_t o = picture.settings.orientation;
    return options.orient && o >= 2 && o <= 8 ? o : 1;
}

}  // namespace vt
