#include "decode/MngFrames.h"

#include <libmng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_set>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageMNG.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// Resumes of a paused display in a row without a new frame.
constexpr int kMaxResumes = 1000;

// Largest single block the library may have (as for the decoder).
constexpr mng_size_t kMaxLibraryBlock = 4 * VTIMAGE_MAX_MEMORY;

// The blocks the library holds on this thread; what it still holds after its
// cleanup (it drops some on its error paths) is freed with the list.
struct BlockList {
    std::unordered_set<void*> live;
    ~BlockList() {
        for (void* p : live) std::free(p);
    }
};
thread_local BlockList* tBlocks = nullptr;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct Reader {
    VtFile* file = nullptr;
    const std::function<bool(VtImage&)>* onFrame = nullptr;
    uint32_t maxFrames = 0;
    uint32_t shown = 0;    // refreshes so far
    uint32_t frames = 0;   // frames handed out
    bool stopped = false;  // the refresh refused on purpose
    bool failed = false;   // a frame could not be made
    uint32_t width = 0, height = 0;
    std::unique_ptr<uint8_t, FreeDeleter> canvas;  // RGBA rows, top row first
    std::string error;
};

Reader& Of(mng_handle handle) {
    return *static_cast<Reader*>(mng_get_userdata(handle));
}

mng_ptr MNG_DECL Alloc(mng_size_t bytes) {
    if (bytes > kMaxLibraryBlock) return nullptr;
    void* p = std::calloc(1, bytes);
    if (p && tBlocks) {
        try {
            tBlocks->live.insert(p);
        } catch (...) {
            std::free(p);
            return nullptr;
        }
    }
    return p;
}
void MNG_DECL Free(mng_ptr p, mng_size_t) {
    if (p && tBlocks) tBlocks->live.erase(p);
    std::free(p);
}
mng_bool MNG_DECL OpenOrClose(mng_handle) {
    return MNG_TRUE;
}
mng_bool MNG_DECL ReadData(mng_handle handle, mng_ptr buffer, mng_uint32 bytes, mng_uint32p read) {
    *read = static_cast<mng_uint32>(Of(handle).file->Read(buffer, 1, bytes));
    return MNG_TRUE;
}
mng_bool MNG_DECL OnError(mng_handle handle, mng_int32 code, mng_int8, mng_chunkid, mng_uint32,
                          mng_int32, mng_int32, mng_pchar text) {
    Reader& r = Of(handle);
    if (r.error.empty()) r.error = text ? text : "error " + std::to_string(code);
    return MNG_FALSE;
}
mng_bool MNG_DECL OnHeader(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    Reader& r = Of(handle);
    if (r.canvas) return MNG_TRUE;
    const uint64_t stored = (uint64_t{width} * 24 + 31) / 32 * 4 * height;
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
        stored > VTIMAGE_MAX_MEMORY) {
        return MNG_FALSE;
    }
    r.width = width;
    r.height = height;
    r.canvas.reset(static_cast<uint8_t*>(std::calloc(uint64_t{width} * height, 4)));
    return r.canvas ? MNG_TRUE : MNG_FALSE;
}
mng_ptr MNG_DECL CanvasLine(mng_handle handle, mng_uint32 line) {
    Reader& r = Of(handle);
    if (!r.canvas || line >= r.height) return MNG_NULL;
    return r.canvas.get() + static_cast<size_t>(line) * r.width * 4;
}

// The canvas as a picture, as the decoder makes its picture: depth 24, plus an
// alpha plane unless every pixel is opaque.
bool CanvasPicture(const Reader& r, VtImage& image) {
    if (!image.Create(r.width, r.height, 24, kFormatMNG)) return false;
    const uint8_t* canvas = r.canvas.get();
    const size_t pixels = size_t{r.width} * r.height;
    bool opaque = true;
    for (size_t i = 0; i < pixels && opaque; ++i) opaque = canvas[4 * i + 3] == 255;
    if (!opaque && !image.CreateAlphaPlane()) return false;
    uint8_t* alpha = image.AlphaPlane();
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint32_t stored = r.height - 1 - y;
        const uint8_t* in = canvas + size_t{y} * r.width * 4;
        uint8_t* out = image.RowPointer(stored);
        for (uint32_t x = 0; x < r.width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (alpha) alpha[size_t{stored} * r.width + x] = in[3];
        }
    }
    return true;
}

// A frame is shown. The first was handed out from the decoder's picture; a
// refusal stops the library.
mng_bool MNG_DECL OnRefresh(mng_handle handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) {
    Reader& r = Of(handle);
    if (++r.shown == 1) return MNG_TRUE;
    if (r.frames >= r.maxFrames) {
        r.stopped = true;
        return MNG_FALSE;
    }
    VtImage frame(kFormatMNG);
    if (!CanvasPicture(r, frame)) {
        r.failed = true;
        r.error = frame.LastErrorText();
        return MNG_FALSE;
    }
    ++r.frames;
    if (!(*r.onFrame)(frame) || r.frames >= r.maxFrames) {
        r.stopped = true;
        return MNG_FALSE;
    }
    return MNG_TRUE;
}

// Time stands still, as for the decoder: each delay pauses the display, and
// the frame is shown before it.
mng_uint32 MNG_DECL Ticks(mng_handle) {
    return 1000;
}
mng_bool MNG_DECL SetTimer(mng_handle, mng_uint32) {
    return MNG_TRUE;
}

struct HandleCloser {
    void operator()(mng_handle h) const {
        if (h) mng_cleanup(&h);
    }
};
using MngHandle = std::unique_ptr<std::remove_pointer_t<mng_handle>, HandleCloser>;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

uint32_t ForEachMngFrame(VtFile& stream, uint32_t maxFrames,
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
        if (!onFrame(first) || maxFrames == 1) return 1;
    }
    if (!stream.Seek(start, 0)) return 1;

    Reader r;
    r.file = &stream;
    r.onFrame = &onFrame;
    r.maxFrames = maxFrames - 1;
    // Declared before the handle: freed after the library's cleanup.
    BlockList blocks;
    struct BlockScope {
        explicit BlockScope(BlockList* list) { tBlocks = list; }
        ~BlockScope() { tBlocks = nullptr; }
    } blockScope(&blocks);
    MngHandle handle(mng_initialize(&r, Alloc, Free, MNG_NULL));
    if (!handle) {
        error = "MNG: can't set up the decoder";
        return 1;
    }
    mng_handle h = handle.get();
    if (mng_setcb_errorproc(h, OnError) != MNG_NOERROR ||
        mng_setcb_openstream(h, OpenOrClose) != MNG_NOERROR ||
        mng_setcb_closestream(h, OpenOrClose) != MNG_NOERROR ||
        mng_setcb_readdata(h, ReadData) != MNG_NOERROR ||
        mng_setcb_processheader(h, OnHeader) != MNG_NOERROR ||
        mng_setcb_getcanvasline(h, CanvasLine) != MNG_NOERROR ||
        mng_setcb_refresh(h, OnRefresh) != MNG_NOERROR ||
        mng_setcb_gettickcount(h, Ticks) != MNG_NOERROR ||
        mng_setcb_settimer(h, SetTimer) != MNG_NOERROR ||
        mng_set_canvasstyle(h, MNG_CANVAS_RGBA8) != MNG_NOERROR ||
        mng_set_doprogressive(h, MNG_FALSE) != MNG_NOERROR ||
        mng_set_storechunks(h, MNG_FALSE) != MNG_NOERROR ||
        mng_set_cacheplayback(h, MNG_FALSE) != MNG_NOERROR) {
        error = "MNG: can't set up the decoder";
        return 1;
    }
    mng_retcode rc = mng_readdisplay(h);
    uint32_t lastShown = r.shown;
    for (int idle = 0; rc == MNG_NEEDTIMERWAIT && !r.stopped && !r.failed && idle < kMaxResumes;) {
        rc = mng_display_resume(h);
        idle = r.shown == lastShown ? idle + 1 : 0;
        lastShown = r.shown;
    }
    if (!r.stopped && (r.failed || (rc != MNG_NOERROR && rc != MNG_NEEDTIMERWAIT))) {
        error = r.error.empty() ? "MNG: decoding failed (code " + std::to_string(rc) + ")"
                                : "MNG: " + r.error;
    }
    return 1 + r.frames;
}

uint32_t CountMngImages(VtFile& stream, uint32_t maxFrames) {
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    uint32_t images = 0;
    int64_t pos = start + 8;
    while (images < maxFrames && pos + 8 <= size && stream.Seek(pos, 0)) {
        uint8_t head[8] = {};
        if (stream.Read(head, 1, sizeof head) != sizeof head) break;
        if (std::memcmp(head + 4, "IHDR", 4) == 0 || std::memcmp(head + 4, "JHDR", 4) == 0) {
            ++images;
        }
        pos += int64_t{12} + BigEndian32(head);
    }
    stream.Seek(start, 0);
    return images;
}

}  // namespace vt
