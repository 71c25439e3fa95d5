// PC Paintbrush pictures: one to four planes of 1 to 8 bits, run-length coded
// lines, the header's 16-colour map or a 256-colour table after the data.
#pragma once

#include "image/VtImage.h"

namespace vt {

class ByteReader;
class VtFile;
struct PcxLayout;
struct StreamHead;

class VtImagePCX : public VtImage {
  public:
    VtImagePCX() : VtImage(kFormatPCX) {}
    // Whether the first byte is 10 and the third 1 (run-length encoding).
    static bool Probe(const StreamHead& head);
    // Reads one picture from stream (positioned at its first byte). False with
    // a message in lastError when the stream is refused.
    bool Decode(VtFile& stream);

  private:
    // The steps of Decode, in order.
    bool ReadLayout(VtFile& stream, PcxLayout& layout);
    bool DecodeRuns(ByteReader& in, uint8_t* data, size_t dataBytes);
    bool TakePalette(ByteReader& in, const PcxLayout& layout);
    bool StoreLines(const uint8_t* data, const PcxLayout& layout);
};

}  // namespace vt
