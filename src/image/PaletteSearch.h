// The nearest palette entry for many colours of one picture whose palette does
// not change meanwhile: each answer is the picture's own search's
// (VtImage::NearestPaletteIndex: the same distance, the lowest index on a tie,
// and its memory of the last colour asked), remembered by colour so that a
// colour met again is not searched again. Scaled pictures repeat their colours
// heavily, so most colours are found here.
#pragma once

#include <cstdint>
#include <vector>

#include "image/VtImage.h"

namespace vt {

class PaletteSearch {
  public:
    // image's palette must not change while this search is used.
    explicit PaletteSearch(VtImage& image)
        : image_(image), keys_(kSlots, kEmpty), answers_(kSlots, 0) {}

    uint8_t Nearest(RGBQUAD colour) {
        VtSettings& s = image_.settings;
        // The picture's memory of its last colour answers first, as in its own
        // search (it may hold an answer it was given with its settings).
        if (s.lastQueryValid && s.lastQueryColor == colour) return s.lastQueryIndex;
        const uint32_t key = static_cast<uint32_t>(colour.rgbBlue) |
                             (static_cast<uint32_t>(colour.rgbGreen) << 8) |
                             (static_cast<uint32_t>(colour.rgbRed) << 16);
        const uint32_t slot = ((key * 2654435761u) >> 18) & (kSlots - 1);
        if (keys_[slot] == key) {
            s.lastQueryColor = colour;
            s.lastQueryIndex = answers_[slot];
            s.lastQueryValid = true;
            return answers_[slot];
        }
        // The search itself: the exhaustive answer, which it also remembers.
        const uint8_t answer = image_.NearestPaletteIndex(colour);
        if (image_.PaletteAddress()) {
            keys_[slot] = key;
            answers_[slot] = answer;
        }
        return answer;
    }

  private:
    static constexpr uint32_t kSlots = 1u << 14;
    // No colour's key: colours take only the low 24 bits.
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    VtImage& image_;
    std::vector<uint32_t> keys_;
    std::vector<uint8_t> answers_;
};

}  // namespace vt
