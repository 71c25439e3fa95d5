#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;
struct ExifResolution;
struct JpegSession;

// JPEG decoder over the system's libjpeg (6b interface): baseline and
// progressive files with one, three, four or any other number of components.
class VtImageJPG : public VtImage {
  public:
    // Dither modes for option bit 0x200 (the library's JDITHER values).
    enum DitherMode : int { kDitherNone = 0, kDitherOrdered = 1, kDitherFloydSteinberg = 2 };

    // Option bits of the JPEG codec option word.
    static constexpr uint32_t kOptionGrey = 0x80;
    static constexpr uint32_t kOptionQuantize = 0x100;
    static constexpr uint32_t kOptionDither = 0x200;
    static constexpr uint32_t kOptionOnePassQuantize = 0x400;
    static constexpr uint32_t kOptionNoFancyUpsampling = 0x800;

    VtImageJPG() : VtImage(kFormatJPG) {}
    // Whether the stream starts with the start-of-image marker.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);

    int GetDitherMode() const { return ditherMode_; }
    void SetDitherMode(int mode) { ditherMode_ = mode; }

  private:
    bool Decompress(JpegSession& session, const ExifResolution& exif);
    void SetResolution(const ExifResolution& exif, int densityUnit, int xDensity, int yDensity);

    int ditherMode_ = kDitherFloydSteinberg;
};

}  // namespace vt
