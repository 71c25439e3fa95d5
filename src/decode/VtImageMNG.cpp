#include "decode/VtImageMNG.h"

#include <libmng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode/Bytes.h"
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
    // The frames after the first, for a frame reader (null: the picture only).
    const VtImageMNG::FrameHandler* onFrame = nullptr;
    bool compose = true;
    uint32_t shown = 0;        // frames the library showed so far
    bool stopped = false;      // onFrame refused the next frame
    bool failed = false;       // a later frame could not be made
    mng::CanvasPicture later;  // the frames after the first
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

// A frame after the first, for the frame reader: the canvas's picture (or
// only a count) handed out; false stops the library. The picture follows the
// canvas in place: the part (x, y, width, height) that the library showed
// holds every pixel it changed since the last showing.
bool TakeLaterFrame(MngContext& ctx, mng::Canvas& canvas, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) {
    if (!ctx.compose) {
        ctx.stopped = !(*ctx.onFrame)(nullptr);
        return !ctx.stopped;
    }
    if (!ctx.later.Update(canvas, x, y, width, height)) {
        ctx.failed = true;
        canvas.error = ctx.later.Picture().LastErrorText();
        return false;
    }
    ctx.stopped = !(*ctx.onFrame)(&ctx.later.Picture());
    return !ctx.stopped;
}

// Called when a frame has been composed: the first one is the picture, which
// is all the decoder takes (the refusal ends the library's work there); a
// frame reader goes on with the frames after it.
mng_bool MNG_DECL RefreshCallback(mng_handle handle, mng_uint32 x, mng_uint32 y, mng_uint32 width,
                                  mng_uint32 height) {
    MngContext& ctx = Context(handle);
    mng::Canvas& canvas = mng::CanvasOf(handle);
    // The library may show again after a refusal: nothing more is taken.
    if (ctx.stopped || ctx.failed) return MNG_FALSE;
    ++ctx.shown;
    if (ctx.frameTaken) {
        return ctx.onFrame && TakeLaterFrame(ctx, canvas, x, y, width, height) ? MNG_TRUE
                                                                               : MNG_FALSE;
    }
    if (ctx.copyFailed) return MNG_FALSE;
    if (!mng::CanvasToPicture(canvas, *ctx.image)) {
        ctx.copyFailed = true;
        return MNG_FALSE;
    }
    ctx.frameTaken = true;
    if (!ctx.onFrame) return MNG_FALSE;
    ctx.stopped = !(*ctx.onFrame)(ctx.image);
    return ctx.stopped ? MNG_FALSE : MNG_TRUE;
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
    std::string problem;
    std::string verdict;  // a refusal in the JPEG decoder's words
    JngData jng;
    mng::WalkChunks(stream, [&](const mng::Chunk& chunk) {
        if (chunk.Is("MAGN")) {
            problem = "magnified images (MAGN) are not supported";
        } else if (chunk.Is("BASI")) {
            problem = "basis images (BASI) are not supported";
        } else if ((chunk.Is("IHDR") || chunk.Is("JHDR")) && chunk.length >= 8 &&
                   chunk.dataBytes == 8) {
            const uint32_t width = LoadU32BE(chunk.data);
            const uint32_t height = LoadU32BE(chunk.data + 4);
            if (uint64_t{width} * height > kMaxHeaderPixels) {
                problem = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " is too large";
            }
            verdict = jng.EndImage();
        } else if (chunk.Is("JDAT") && chunk.whole) {
            if (!FeedChunkData(stream, chunk.pos, chunk.length, jng.Colour())) return false;
        } else if (chunk.Is("JDAA") && chunk.whole) {
            if (!FeedChunkData(stream, chunk.pos, chunk.length, jng.Alpha())) return false;
        } else if (chunk.Is("JSEP")) {
            verdict = jng.EndColour();
        } else if (chunk.Is("IEND")) {
            verdict = jng.EndImage();
        }
        return problem.empty() && verdict.empty();
    });
    if (problem.empty() && verdict.empty()) verdict = jng.EndImage();
    return problem.empty() ? verdict : "MNG: " + problem;
}

}  // namespace

bool VtImageMNG::Probe(const StreamHead& head) {
    return LooksLikeNetworkGraphic(head.bytes.data(), head.bytes.size());
}

bool VtImageMNG::Decode(VtFile& stream) {
    std::string error;
    return Run(stream, nullptr, true, error);
}

uint32_t VtImageMNG::DecodeFrames(VtFile& stream, bool compose, const FrameHandler& onFrame,
                                  std::string& error) {
    error.clear();
    uint32_t frames = 0;
    const FrameHandler count = [&frames, &onFrame](VtImage* frame) {
        ++frames;
        return onFrame(frame);
    };
    if (!Run(stream, &count, compose, error) && frames == 0) error = LastErrorText();
    return frames;
}

bool VtImageMNG::Run(VtFile& stream, const FrameHandler* onFrame, bool compose,
                     std::string& error) {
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
    ctx.onFrame = onFrame;
    ctx.compose = compose;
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

    // Every delay pauses the display; it is resumed until the frames end, or
    // until it has been resumed kMaxResumes times in a row without a frame.
    mng_retcode rc = mng_readdisplay(h);
    uint32_t lastShown = ctx.shown;
    for (int idle = 0; rc == MNG_NEEDTIMERWAIT && !ctx.copyFailed && !ctx.stopped && !ctx.failed &&
                       (!ctx.frameTaken || onFrame) && idle < kMaxResumes;) {
        rc = mng_display_resume(h);
        idle = ctx.shown == lastShown ? idle + 1 : 0;
        lastShown = ctx.shown;
    }

    if (ctx.headerOnly && ctx.headerSeen) {
        return SizeOnlyResult(*this, canvas.width, canvas.height, 24, kFormatMNG);
    }
    if (ctx.frameTaken) {
        // A frame reader is told why the frames ended before it stopped them.
        if (onFrame && !ctx.stopped &&
            (ctx.failed || (rc != MNG_NOERROR && rc != MNG_NEEDTIMERWAIT))) {
            error = canvas.error.empty() ? "MNG: decoding failed (code " + std::to_string(rc) + ")"
                                         : "MNG: " + canvas.error;
        }
        return true;
    }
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
