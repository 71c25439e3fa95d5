#include "decode/MngFrames.h"

#include <string>

#include "decode/Bytes.h"
#include "decode/MngSupport.h"
#include "decode/VtFile.h"
#include "decode/VtImageMNG.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// One run of the library: frame 1 is the decoder's picture, the frames after
// it come from the same run.
uint32_t ReadFrames(VtFile& stream, uint32_t maxFrames, bool compose,
                    const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    error.clear();
    if (maxFrames == 0) return 0;
    VtImageMNG first;
    uint32_t made = 0;
    return first.DecodeFrames(
        stream, compose,
        [&](VtImage* frame) {
            ++made;
            if (compose && !onFrame(*frame)) return false;
            // The picture is not needed once it is handed out.
            if (frame == &first) first.FreeBuffers();
            return made < maxFrames;
        },
        error);
}

}  // namespace

uint32_t ForEachMngFrame(VtFile& stream, uint32_t maxFrames,
                         const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    return ReadFrames(stream, maxFrames, true, onFrame, error);
}

uint32_t CountMngFramesMade(VtFile& stream, uint32_t maxFrames, std::string& error) {
    return ReadFrames(stream, maxFrames, false, nullptr, error);
}

uint32_t CountMngImages(VtFile& stream, uint32_t maxFrames, uint64_t* screenPixels) {
    if (screenPixels) *screenPixels = 0;
    const int64_t first = stream.Tell() + 8;
    uint32_t images = 0;
    mng::WalkChunks(stream, [&](const mng::Chunk& chunk) {
        if (images >= maxFrames) return false;
        const bool image = chunk.Is("IHDR") || chunk.Is("JHDR");
        // The first header chunk gives the canvas.
        if (chunk.pos == first && screenPixels && chunk.dataBytes == 8 &&
            (image || chunk.Is("MHDR"))) {
            *screenPixels = uint64_t{LoadU32BE(chunk.data)} * LoadU32BE(chunk.data + 4);
        }
        if (image) ++images;
        return true;
    });
    return images;
}

}  // namespace vt
