#pragma once

#include <cstdint>

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// JPEG 2000 through OpenJPEG: JP2 files (format code 11) and bare code streams
// (12). The form is recognised from the stream's first bytes and handed back
// in formatCode. The class heads the JPEG 2000 family of the decoder table,
// whose codes 11 to 15 also name PGX, PNM and Sun raster pictures.
class VtImageJAS : public VtImage {
  public:
    VtImageJAS() : VtImage(0) {}
    // Whether the stream starts with the mark of a JP2 file or a code stream.
    static bool Probe(const StreamHead& head);
    // Refuses other streams with the family's message.
    bool Decode(VtFile& stream);
    // The family's message for a stream that none of its classes reads: MIF
    // and BMP pictures have one of their own.
    static void RefuseForFamily(VtImage& image, const StreamHead& head);
};

}  // namespace vt
