/*
 * Walks the images of a GIF either through gif::Composer, which decodes each image's pixels, or
 * straight through giflib, stepping over the compressed data. ForEachGifFrame and
 * CountGifFramesMade share one loop and differ only in whether the screen is composed, so both
 * stop at the same damage. CountGifFrames reads just the records and the raw data blocks, which
 * makes it the cheaper count. Each of them starts at the stream's current position and leaves it
 * moved on.
 */
#include "decode/GifFrames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decode/Bytes.h"
#include "decode/GifComposer.h"
#include "decode/GifSupport.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {

namespace {

int ReadFromStream(GifFileType* gif, GifByteType* buffer, int length) {
    // A negative length would turn into a huge size_t. A result below length tells giflib that the
    // data ended.
    if (length <= 0) return 0;
    auto* stream = static_cast<VtFile*>(gif->UserData);
    return static_cast<int>(stream->Read(buffer, 1, static_cast<size_t>(length)));
}

using GifHandle = gif::Handle;

// Reads the frames; with compose false only checks and decodes them, the way
// they would be composed, and hands out nothing.
uint32_t ReadFrames(VtFile& stream, uint32_t maxFrames, bool compose,
                    const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    error.clear();
    VtImage canvas(kFormatGIF);
    gif::Composer composer(stream, canvas, true);
    if (!composer.Open(error)) return 0;
    uint32_t frames = 0;
    while (frames < maxFrames) {
        const gif::Composer::Found found = composer.NextImage(error);
        if (found == gif::Composer::Found::kEnd) break;
        if (found == gif::Composer::Found::kFailed || !composer.Prepare(compose, error) ||
            !composer.Draw(compose, nullptr, error)) {
            return frames;
        }
        // Counted before onFrame is asked, so the frame at which the callback stops is still in
        // the result.
        ++frames;
        if (compose && !onFrame(composer.Frame())) break;
        // Disposal changes the very screen onFrame has just read, so it must come after the
        // callback and before the next image is prepared.
        composer.Dispose();
    }
    return frames;
}

}  // namespace

uint32_t ForEachGifFrame(VtFile& stream, uint32_t maxFrames,
                         const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    return ReadFrames(stream, maxFrames, true, onFrame, error);
}

uint32_t CountGifFramesMade(VtFile& stream, uint32_t maxFrames, std::string& error) {
    // The null onFrame is never called, because the loop tests compose first.
    return ReadFrames(stream, maxFrames, false, nullptr, error);
}

uint32_t CountGifFrames(VtFile& stream, uint32_t maxFrames, uint64_t* screenPixels) {
    if (screenPixels) *screenPixels = 0;
    uint8_t head[4] = {};
    const int64_t start = stream.Tell();
    if (!ReadExact(stream, head, 4) || std::memcmp(head, "GIF8", 4) != 0) return 0;
    // giflib reads the signature itself, so the four bytes tested have to be given back first.
    stream.Seek(start, SeekOrigin::kStart);
    int code = 0;
    GifHandle gif(DGifOpen(&stream, ReadFromStream, &code));
    if (!gif) return 0;
    const bool noScreen = gif->SWidth <= 0 || gif->SHeight <= 0;
    if (screenPixels && !noScreen) {
        *screenPixels = static_cast<uint64_t>(gif->SWidth) * static_cast<uint64_t>(gif->SHeight);
    }
    uint32_t images = 0;
    while (images < maxFrames) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) {
            break;
        }
        GifByteType* block = nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) break;
            // block turns null at the extension's terminator; if it is still set after the loop, a
            // read failed and the count ends.
            while (block && DGifGetExtensionNext(gif.get(), &block) != GIF_ERROR) {
            }
            if (block) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
        if (images == 0 && noScreen && screenPixels) {
            // No screen size: the first image's extent, as the frame reader takes it.
            const GifImageDesc& image = gif->Image;
            // Left 10 with Width 90 and Top 20 with Height 30 give 100 x 50, so 5000 pixels.
            const int64_t w = int64_t{image.Left} + image.Width;
            const int64_t h = int64_t{image.Top} + image.Height;
            *screenPixels =
                w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
        }
        // The image counts once its descriptor is read (the frame reader may
        // hand it out even when its data end early); its data are skipped.
        ++images;
        int codeSize = 0;
        if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) break;
        while (block && DGifGetCodeNext(gif.get(), &block) != GIF_ERROR) {
        }
        if (block) break;
    }
    return images;
}

}  // namespace vt
