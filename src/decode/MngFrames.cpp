/*
 * Turns an MNG stream into a run of pictures, or only counts them. ReadFrames takes the first
 * frame from a complete VtImageMNG decode, then rewinds and reads the stream again through the
 * library, whose refresh callback hands out or counts the later frames. A Reader, reached through
 * the canvas's owner pointer, carries the limits in and the results out between the reading loop
 * and the callbacks. Counting images instead walks the chunk headers without the library.
 */
#include "decode/MngFrames.h"

#include <libmng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decode/Loader.h"
#include "decode/MngSupport.h"
#include "decode/VtFile.h"
#include "decode/VtImageMNG.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// Resumes of a paused display in a row without a new frame.
constexpr int kMaxResumes = 1000;

// Both stopped and failed end the library's reading through the same refusal, so the two flags are
// what tells a wanted end from an error afterwards.
struct Reader {
    const std::function<bool(VtImage&)>* onFrame = nullptr;
    uint32_t maxFrames = 0;
    uint32_t shown = 0;    // refreshes so far
    uint32_t frames = 0;   // frames handed out
    bool stopped = false;  // the refresh refused on purpose
    bool failed = false;   // a frame could not be made
    bool compose = true;   // false: frames are only counted
};

// Valid only while owner points to a Reader, which ReadFrames sets before it opens the handle.
Reader& Of(mng_handle handle) {
    return *static_cast<Reader*>(mng::CanvasOf(handle).owner);
}

// A canvas that exists already is kept, so a further header cannot change its size under the
// frames. The size is checked before it is stored and allocated.
mng_bool MNG_DECL OnHeader(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    mng::Canvas& canvas = mng::CanvasOf(handle);
    if (canvas.rgba) return MNG_TRUE;
    if (!mng::SizeFits(width, height)) return MNG_FALSE;
    canvas.width = width;
    canvas.height = height;
    return mng::AllocateCanvas(canvas) ? MNG_TRUE : MNG_FALSE;
}

// A frame is shown. The first was handed out from the decoder's picture; a
// refusal stops the library.
mng_bool MNG_DECL OnRefresh(mng_handle handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) {
    Reader& r = Of(handle);
    mng::Canvas& canvas = mng::CanvasOf(handle);
    if (++r.shown == 1) return MNG_TRUE;
    if (r.frames >= r.maxFrames) {
        r.stopped = true;
        return MNG_FALSE;
    }
    // Counting stops at the same showing as handing out would, which keeps both results equal.
    if (!r.compose) {
        if (++r.frames >= r.maxFrames) {
            r.stopped = true;
            return MNG_FALSE;
        }
        return MNG_TRUE;
    }
    VtImage frame(kFormatMNG);
    if (!mng::CanvasToPicture(canvas, frame)) {
        r.failed = true;
        canvas.error = frame.LastErrorText();
        return MNG_FALSE;
    }
    ++r.frames;
    // The frame is counted before onFrame is asked, so one that onFrame answers with false still
    // counts. Stopping on the last wanted frame spares composing another.
    if (!(*r.onFrame)(frame) || r.frames >= r.maxFrames) {
        r.stopped = true;
        return MNG_FALSE;
    }
    return MNG_TRUE;
}

// Bytes are widened to unsigned before shifting, so a first byte of 0x80 or more cannot overflow
// an int. Bytes 0, 0, 1, 2 give 258.
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

namespace {

uint32_t ReadFrames(VtFile& stream, uint32_t maxFrames, bool compose,
                    const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    error.clear();
    if (maxFrames == 0) return 0;
    const int64_t start = stream.Tell();
    {
        VtImageMNG first;
        if (!first.Decode(stream)) {
            error = first.LastErrorText();
            return 0;
        }
        // When only counting, onFrame is empty and calling it would throw, so compose is tested
        // first.
        if ((compose && !onFrame(first)) || maxFrames == 1) return 1;
    }
    if (!stream.Seek(start, SeekOrigin::kStart)) return 1;

    Reader r;
    r.onFrame = &onFrame;
    // The first frame is already out: a limit of 3 leaves 2, handed out at showings 2 and 3.
    r.maxFrames = maxFrames - 1;
    r.compose = compose;
    mng::Canvas canvas;
    canvas.file = &stream;
    canvas.owner = &r;
    // Declared before the handle: freed after the library's cleanup.
    mng::BlockScope blocks;
    mng::Handle handle = mng::OpenHandle(canvas, OnHeader, OnRefresh);
    if (!handle) {
        error = "MNG: can't set up the decoder";
        return 1;
    }
    mng_handle h = handle.get();
    mng_retcode rc = mng_readdisplay(h);
    uint32_t lastShown = r.shown;
    // Each frame delay pauses the library, and it is resumed at once. A new showing sets idle back
    // to 0, so only a long run of pauses that show nothing ends the loop early.
    for (int idle = 0; rc == MNG_NEEDTIMERWAIT && !r.stopped && !r.failed && idle < kMaxResumes;) {
        rc = mng_display_resume(h);
        idle = r.shown == lastShown ? idle + 1 : 0;
        lastShown = r.shown;
    }
    // A refusal made on purpose also comes back as an error code, so stopped is tested first.
    // Running out of resumes counts as a normal end.
    if (!r.stopped && (r.failed || (rc != MNG_NOERROR && rc != MNG_NEEDTIMERWAIT))) {
        error = canvas.error.empty() ? "MNG: decoding failed (code " + std::to_string(rc) + ")"
                                     : "MNG: " + canvas.error;
    }
    return 1 + r.frames;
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
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    uint32_t images = 0;
    int64_t pos = start + 8;
    while (images < maxFrames && pos + 8 <= size && stream.Seek(pos, SeekOrigin::kStart)) {
        uint8_t head[16] = {};
        if (stream.Read(head, 1, 8) != 8) break;
        // All three header types begin with width and height, read here from the first chunk only.
        // The extra read needs no undoing, since each turn seeks to its own position.
        if (pos == start + 8 && screenPixels && stream.Read(head + 8, 1, 8) == 8 &&
            (std::memcmp(head + 4, "MHDR", 4) == 0 || std::memcmp(head + 4, "IHDR", 4) == 0 ||
             std::memcmp(head + 4, "JHDR", 4) == 0)) {
            *screenPixels = uint64_t{BigEndian32(head + 8)} * BigEndian32(head + 12);
        }
        if (std::memcmp(head + 4, "IHDR", 4) == 0 || std::memcmp(head + 4, "JHDR", 4) == 0) {
            ++images;
        }
        // Length, type and CRC take 12 bytes besides the data, so a 13-byte IHDR moves on by 25.
        // The 64-bit sum cannot wrap, and even an empty chunk moves forward.
        pos += int64_t{12} + BigEndian32(head);
    }
    stream.Seek(start, SeekOrigin::kStart);
    return images;
}

}  // namespace vt
