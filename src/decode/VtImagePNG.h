// PNG pictures through libpng: every colour type and bit depth, Adam7
// interlacing, palettes with transparency and alpha planes.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;
struct PngHandles;
struct PngLayout;
class RowSource;

class VtImagePNG : public VtImage {
  public:
    VtImagePNG() : VtImage(kFormatPNG) {}
    // Whether the stream starts with the PNG signature.
    static bool Probe(const StreamHead& head);

    // Reads one PNG picture from stream (positioned at its signature) into this
    // image. In size-only mode only the width and height are taken from the
    // header. False with a message in lastError when the picture is refused.
    bool Decode(VtFile& stream);

    // The picture on stream (from its position) as rows on demand, top row
    // first: rows before the one asked for are read and dropped, and only the
    // rows the scaler reads are kept, as a whole decode stores them (without
    // the alpha plane, which the frame does not use). Pictures that are not
    // interlaced; the stream must stay open while the rows are read. Nothing,
    // with the reason in reason, when the file cannot be read so.
    static std::unique_ptr<RowSource> OpenRows(VtFile& stream, std::string& reason,
                                               std::stop_token stop = {});

  private:
    friend class PngRows;

    // With rowsOnDemand the header is read and the picture holds a single row
    // (its palette and settings for the scaler); no row is read.
    bool Start(PngHandles& h, PngLayout& layout, VtFile& stream, bool rowsOnDemand);
    // The steps of Decode, in order.
    bool OpenLibrary(PngHandles& h, VtFile& stream);
    bool TakeChannels(PngLayout& layout);
    void TakeResolution(PngHandles& h);
    void TakePalette(PngHandles& h, const PngLayout& layout);
    void TakeTransparency(PngHandles& h, const PngLayout& layout);
    bool ReadRows(PngHandles& h, const PngLayout& layout);
};

}  // namespace vt
