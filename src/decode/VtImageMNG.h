#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/VtImage.h"

namespace vt {

class VtFile;
struct StreamHead;

// MNG (and the PNG and JNG streams the MNG library also reads): the first frame
// as the library composes it, at depth 24, with an alpha plane when the frame
// is not opaque everywhere. On failure settings.frameCount holds the frame
// count that the stream's MHDR header announces (0 when unknown).
class VtImageMNG : public VtImage {
  public:
    VtImageMNG() : VtImage(kFormatMNG) {}
    // Whether the stream starts with an MNG, JNG or PNG signature.
    static bool Probe(const StreamHead& head);
    bool Decode(VtFile& stream);

    // A frame the library shows; null when frames are only counted. Gives
    // false to stop.
    using FrameHandler = std::function<bool(VtImage*)>;
    // Decodes the picture as Decode does and goes on with the frames the
    // library shows after it, in the same run: each is handed to onFrame, the
    // first being this picture (so frame 1 is the decoder's picture), the
    // others made from the library's canvas, or, with compose false, only
    // counted. Gives the frames handed out; error says why they ended before
    // onFrame stopped them (the decoder's refusal when there was none).
    uint32_t DecodeFrames(VtFile& stream, bool compose, const FrameHandler& onFrame,
                          std::string& error);

  private:
    bool Run(VtFile& stream, const FrameHandler* onFrame, bool compose, std::string& error);
};

}  // namespace vt
