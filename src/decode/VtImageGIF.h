// GIF pictures (87a and 89a): the first image of the file, placed at its
// offset on the logical screen, in the colours of its own table or else the
// global one; the transparent colour of its graphic control extension becomes
// the picture's transparent index.
#pragma once

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

class VtImageGIF : public VtImage {
  public:
    VtImageGIF() : VtImage(kFormatGIF) {}
    // Whether the stream starts with "GIF8".
    static bool Probe(const StreamHead& head);
    // Reads the first image of the GIF at the stream's position. The picture
    // has the logical screen's size; what the image does not cover holds the
    // transparent index when it has one, else the screen's background index;
    // parts of the image beyond the screen are cut off. False with a message
    // in lastError when the stream is refused; settings.frameCount then counts
    // the images found (0 or 1).
    bool Decode(VtFile& stream);
};

}  // namespace vt
