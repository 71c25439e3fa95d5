#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImageSKA : public VtImage {
  public:
    VtImageSKA() : VtImage(kFormatSKA) {}
    // Whether the 9-byte header has the SKA marks and sizes below 32768.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);
};

}  // namespace vt
