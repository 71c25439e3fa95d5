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
    // How the library dithers when it quantises to a palette, for option bit
    // 0x200 (the library's JDITHER values). Not the reel's reduction to RGB565.
    enum QuantizeDither : int { kDitherNone = 0, kDitherOrdered = 1, kDitherFloydSteinberg = 2 };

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

    QuantizeDither GetQuantizeDither() const { return quantizeDither_; }
    void SetQuantizeDither(QuantizeDither mode) { quantizeDither_ = mode; }

  private:
    bool Decompress(JpegSession& session);
    // The steps of Decompress, in order.
    void InstallHooks(JpegSession& session);
    void ApplyCodecOptions(JpegSession& session);
    bool AnswerSizeOnly(JpegSession& session);
    void TakePalette(JpegSession& session);
    bool ReadRows(JpegSession& session);
    void SetResolution(const ExifResolution& exif, int densityUnit, int xDensity, int yDensity);

    QuantizeDither quantizeDither_ = kDitherFloydSteinberg;
};

}  // namespace vt
