#include "decode/VtImageMNG.h"

#include <libmng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode/DecoderSupport.h"
#include "decode/JpegScanRule.h"
#include "decode/Loader.h"
#include "decode/MngSupport.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// How often a paused display is resumed before the first frame must be there.
constexpr int kMaxResumes = 1000;

struct MngContext {
    VtImage* image = nullptr;
    bool headerOnly = false;
    bool headerSeen = false;
    bool sizeRefused = false;
    bool frameTaken = false;
    bool copyFailed = false;
};

MngContext& Context(mng_handle handle) {
    return *static_cast<MngContext*>(mng::CanvasOf(handle).owner);
}

mng_bool MNG_DECL HeaderCallback(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    MngContext& ctx = Context(handle);
    mng::Canvas& canvas = mng::CanvasOf(handle);
    if (ctx.headerSeen) return MNG_TRUE;
    ctx.headerSeen = true;
    canvas.width = width;
    canvas.height = height;
    // The header-only caller needs nothing more; refusing stops the library.
    if (ctx.headerOnly) return MNG_FALSE;
    if (!mng::SizeFits(width, height)) {
        ctx.sizeRefused = true;
        return MNG_FALSE;
    }
    return mng::AllocateCanvas(canvas) ? MNG_TRUE : MNG_FALSE;
}

// Called when a frame has been composed: the first one is the picture; the
// refusal ends the library's work there.
mng_bool MNG_DECL RefreshCallback(mng_handle handle, mng_uint32, mng_uint32, mng_uint32,
                                  mng_uint32) {
    MngContext& ctx = Context(handle);
    if (!ctx.frameTaken && !ctx.copyFailed) {
        if (mng::CanvasToPicture(mng::CanvasOf(handle), *ctx.image)) {
            ctx.frameTaken = true;
        } else {
            ctx.copyFailed = true;
        }
    }
    return MNG_FALSE;
}

// The library reads only MNG, JNG and PNG signatures.
bool LooksLikeNetworkGraphic(const uint8_t* sig, size_t got) {
    static const uint8_t kTail[4] = {0x0d, 0x0a, 0x1a, 0x0a};
    if (got < 8 || std::memcmp(sig + 4, kTail, 4) != 0) return false;
    return std::memcmp(sig, "\x8aMNG", 4) == 0 || std::memcmp(sig, "\x8bJNG", 4) == 0 ||
           std::memcmp(sig, "\x89PNG", 4) == 0;
}

// Pixels an image header may declare. The library keeps an image in one block
// of up to eight bytes per pixel and works out row and image sizes in 32 bits,
// which a header of a few bytes could make overflow; with this bound its
// largest block stays within the picture model's memory limit.
constexpr uint64_t kMaxHeaderPixels = VTIMAGE_MAX_MEMORY / 8;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool ChunkIs(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

// The JPEG data of the JNG image being walked: its colour (JDAT, split by JSEP
// into an 8-bit and a 12-bit stream) and alpha (JDAA) datastreams, each
// checked by the JPEG decoder's scan rule when it ends.
class JngData {
  public:
    // The refusal for the colour stream so far; starts the next one.
    std::string EndColour() {
        std::string verdict = colour_ ? colour_->Verdict() : std::string();
        colour_.reset();
        return verdict;
    }
    // The refusal for the image's streams; starts the next image.
    std::string EndImage() {
        std::string verdict = EndColour();
        if (verdict.empty() && alpha_) verdict = alpha_->Verdict();
        alpha_.reset();
        return verdict;
    }
    jpeg::ScanWalk& Colour() { return Stream(colour_); }
    jpeg::ScanWalk& Alpha() { return Stream(alpha_); }

  private:
    static jpeg::ScanWalk& Stream(std::unique_ptr<jpeg::ScanWalk>& walk) {
        // The library's JPEG reader makes an output pass after every scan.
        if (!walk) walk = std::make_unique<jpeg::ScanWalk>(true);
        return *walk;
    }
    std::unique_ptr<jpeg::ScanWalk> colour_;
    std::unique_ptr<jpeg::ScanWalk> alpha_;
};

// Hands the data of the chunk at pos (length bytes after its 8-byte head) to
// walk; false when the stream cannot give them.
bool FeedChunkData(VtFile& stream, int64_t pos, uint32_t length, jpeg::ScanWalk& walk) {
    if (!stream.Seek(pos + 8, SeekOrigin::kStart)) return false;
    uint8_t buffer[4096];
    while (length > 0) {
        const size_t want = std::min<size_t>(length, sizeof buffer);
        const size_t got = stream.Read(buffer, 1, want);
        walk.Feed(buffer, got);
        if (got < want) return false;
        length -= static_cast<uint32_t>(got);
    }
    return true;
}

// Walks the chunks the library will read, as it will read them, and refuses
// what it cannot handle safely: magnification (MAGN), which makes it follow
// pointers it never set; basis images (BASI), whose rows it reads past their
// buffer when the image before had another height; image headers (IHDR,
// JHDR) beyond kMaxHeaderPixels; and the JPEG data of JNG images that the JPEG
// decoder's scan rule refuses, counting the output pass the library's JPEG
// reader makes after every scan (it has no bound of its own: a few kilobytes
// of progressive scans took it minutes). A chunk that runs past
// the end of the stream ends the walk: the library stops there too. Gives the
// refusal's message, empty when there is none; the stream is put back where
// it was.
std::string CheckChunks(VtFile& stream) {
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    std::string problem;
    std::string verdict;  // a refusal in the JPEG decoder's words
    JngData jng;
    int64_t pos = start + 8;
    while (problem.empty() && verdict.empty() && pos + 8 <= size &&
           stream.Seek(pos, SeekOrigin::kStart)) {
        uint8_t head[16] = {};
        const size_t got = stream.Read(head, 1, sizeof head);
        if (got < 8) break;
        const uint32_t length = BigEndian32(head);
        const uint8_t* type = head + 4;
        const bool whole = int64_t{12} + length <= size - pos;
        if (ChunkIs(type, "MAGN")) {
            problem = "magnified images (MAGN) are not supported";
        } else if (ChunkIs(type, "BASI")) {
            problem = "basis images (BASI) are not supported";
        } else if ((ChunkIs(type, "IHDR") || ChunkIs(type, "JHDR")) && length >= 8 &&
                   got == sizeof head) {
            const uint32_t width = BigEndian32(head + 8);
            const uint32_t height = BigEndian32(head + 12);
            if (uint64_t{width} * height > kMaxHeaderPixels) {
                problem = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " is too large";
            }
            verdict = jng.EndImage();
        } else if (ChunkIs(type, "JDAT") && whole) {
            if (!FeedChunkData(stream, pos, length, jng.Colour())) break;
        } else if (ChunkIs(type, "JDAA") && whole) {
            if (!FeedChunkData(stream, pos, length, jng.Alpha())) break;
        } else if (ChunkIs(type, "JSEP")) {
            verdict = jng.EndColour();
        } else if (ChunkIs(type, "IEND")) {
            verdict = jng.EndImage();
        }
        if (!whole) break;
        pos += int64_t{12} + length;
    }
    if (problem.empty() && verdict.empty()) verdict = jng.EndImage();
    stream.Seek(start, SeekOrigin::kStart);
    return problem.empty() ? verdict : "MNG: " + problem;
}

}  // namespace

bool VtImageMNG::Probe(const StreamHead& head) {
    return LooksLikeNetworkGraphic(head.bytes.data(), head.bytes.size());
}

bool VtImageMNG::Decode(VtFile& stream) {
    uint8_t sig[8] = {};
    const int64_t start = stream.Tell();
    const size_t got = stream.Read(sig, 1, sizeof sig);
    stream.Seek(start, SeekOrigin::kStart);
    if (!LooksLikeNetworkGraphic(sig, got)) {
        SetLastError("Not a MNG file");
        return false;
    }
    if (CancelRequested()) {
        SetLastError("Cancelled");
        return false;
    }
    if (const std::string problem = CheckChunks(stream); !problem.empty()) {
        SetLastError("%s", problem.c_str());
        return false;
    }
    MngContext ctx;
    ctx.image = this;
    ctx.headerOnly = SizeOnlyRequested();
    mng::Canvas canvas;
    canvas.file = &stream;
    canvas.owner = &ctx;

    // Declared before the handle: what the library still holds once it has
    // cleaned up is freed after it.
    mng::BlockScope blocks;
    mng::Handle handle = mng::OpenHandle(canvas, HeaderCallback, RefreshCallback);
    if (!handle) {
        SetLastError("MNG: can't set up the decoder");
        return false;
    }
    mng_handle h = handle.get();

    mng_retcode rc = mng_readdisplay(h);
    for (int i = 0;
         rc == MNG_NEEDTIMERWAIT && !ctx.frameTaken && !ctx.copyFailed && i < kMaxResumes; ++i) {
        rc = mng_display_resume(h);
    }

    if (ctx.headerOnly && ctx.headerSeen) {
        return SizeOnlyResult(*this, canvas.width, canvas.height, 24, kFormatMNG);
    }
    if (ctx.frameTaken) return true;
    if (ctx.copyFailed) return false;  // Create left its message

    settings.frameCount = mng_get_framecount(h);
    if (ctx.sizeRefused) {
        SetLastError("MNG: bad or too large frame size %u x %u", canvas.width, canvas.height);
    } else if (!canvas.error.empty()) {
        SetLastError("MNG: %s", canvas.error.c_str());
    } else if (rc != MNG_NOERROR) {
        SetLastError("MNG: decoding failed (code %d)", static_cast<int>(rc));
    } else {
        SetLastError("MNG: no frame found");
    }
    return false;
}

}  // namespace vt
