#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;
struct ExifResolution;
struct JpegSession;
class RowSource;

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

    // The picture on stream (from its position) as rows on demand, top row
    // first: the library converts only the rows the scaler asks for and skips
    // the others, which gives the rows a whole decode gives. Files of one or
    // three components decoded to grey or colour (as the default options do);
    // the stream must stay open while the rows are read. Nothing, with the
    // reason in reason, when the file cannot be read so.
    static std::unique_ptr<RowSource> OpenRows(VtFile& stream, std::string& reason,
                                               std::stop_token stop = {});

    QuantizeDither GetQuantizeDither() const { return quantizeDither_; }
    void SetQuantizeDither(QuantizeDither mode) { quantizeDither_ = mode; }

  private:
    friend class JpegRows;

    // With rowsOnDemand the library is started but no row is read, and the
    // picture holds a single row (its palette and settings for the scaler).
    bool Decompress(JpegSession& session, bool rowsOnDemand = false);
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
