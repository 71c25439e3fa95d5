// Pieces that the first-frame GIF decoder and the frame reader share.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vt::gif {

struct Closer {
    void operator()(GifFileType* file) const {
        int error = 0;
        DGifCloseFile(file, &error);
    }
};
using Handle = std::unique_ptr<GifFileType, Closer>;

// Bit depth of a paletted picture of count colours.
inline uint32_t DepthForColours(int count) {
    if (count <= 2) return 1;
    if (count <= 16) return 4;
    return 8;
}

// Frame rows in the order the data gives them: top to bottom, or the four
// passes of an interlaced image.
inline std::vector<int> RowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(height > 0 ? height : 0));
    if (!interlaced) {
        for (int r = 0; r < height; ++r) rows.push_back(r);
        return rows;
    }
    constexpr int kStart[4] = {0, 4, 2, 1};
    constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int r = kStart[pass]; r < height; r += kStep[pass]) rows.push_back(r);
    }
    return rows;
}

}  // namespace vt::gif
