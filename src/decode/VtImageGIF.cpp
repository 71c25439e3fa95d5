#include "decode/VtImageGIF.h"

#include <gif_lib.h>

#include <string>

#include "decode/DecoderSupport.h"
#include "decode/GifComposer.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

constexpr char kSignature[] = "GIF8";

// The records up to the first image and its descriptor.
bool FindFirstImage(gif::Composer& composer, bool& separator, std::string& error) {
    switch (composer.NextImage(error, &separator)) {
        case gif::Composer::Found::kImage:
            return true;
        case gif::Composer::Found::kEnd:
            error = "GIF file holds no image";
            return false;
        case gif::Composer::Found::kFailed:
            return false;
    }
    return false;
}

}  // namespace

bool VtImageGIF::Probe(const StreamHead& head) {
    return head.StartsWith(kSignature);
}

bool VtImageGIF::Decode(VtFile& stream) {
    settings.frameCount = 0;
    // The screen is composed in this picture, by the composer that the frame
    // reader uses for every frame.
    gif::Composer composer(stream, *this, false);
    std::string error;
    bool separator = false;
    if (!composer.Open(error) || !FindFirstImage(composer, separator, error)) {
        // An image counts once its separator is read, even when what follows
        // is damaged.
        settings.frameCount = separator ? 1 : 0;
        SetLastError("%s", error.c_str());
        return false;
    }
    if (SizeOnlyRequested()) {
        settings.frameCount = 0;
        return SizeOnlyResult(*this, static_cast<uint32_t>(composer.ScreenWidth()),
                              static_cast<uint32_t>(composer.ScreenHeight()),
                              static_cast<uint16_t>(composer.FirstDepth()), kFormatGIF);
    }
    settings.frameCount = 1;
    if (!composer.Prepare(true, error)) return false;  // the picture's own message stands
    if (StopRequested(*this)) return false;
    if (!composer.Draw(true, this, error)) {
        SetLastError("%s", error.c_str());
        return false;
    }
    settings.frameCount = 0;
    return true;
}

}  // namespace vt
