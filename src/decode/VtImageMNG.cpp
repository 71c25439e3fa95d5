#include "decode/VtImageMNG.h"

#include <libmng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "decode/DecoderSupport.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// How often a paused display is resumed before the first frame must be there.
constexpr int kMaxResumes = 1000;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct MngContext {
    VtImage* image = nullptr;
    VtFile* file = nullptr;
    bool headerOnly = false;
    bool headerSeen = false;
    bool sizeRefused = false;
    bool frameTaken = false;
    bool copyFailed = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint8_t, FreeDeleter> canvas;  // RGBA rows, top row first
    std::string error;
};

MngContext& Context(mng_handle handle) {
    return *static_cast<MngContext*>(mng_get_userdata(handle));
}

// Largest single block the library may have. Image headers are bounded before
// the library sees them (kMaxHeaderPixels); this bounds whatever else it sizes
// from the file. Beyond, the library reports that it is out of memory.
constexpr mng_size_t kMaxLibraryBlock = 4 * VTIMAGE_MAX_MEMORY;

// The blocks the library holds during one decode on this thread. When an
// allocation fails while it sets up row processing, it drops the row buffers it
// already had without giving them back; whatever it still holds after cleanup
// is freed here.
struct BlockList {
    std::unordered_set<void*> live;
    ~BlockList() {
        for (void* p : live) std::free(p);
    }
};
thread_local BlockList* tBlocks = nullptr;

mng_ptr MNG_DECL AllocCallback(mng_size_t bytes) {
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
void MNG_DECL FreeCallback(mng_ptr p, mng_size_t) {
    if (p && tBlocks) tBlocks->live.erase(p);
    std::free(p);
}
mng_bool MNG_DECL OpenCallback(mng_handle) {
    return MNG_TRUE;
}
mng_bool MNG_DECL CloseCallback(mng_handle) {
    return MNG_TRUE;
}

mng_bool MNG_DECL ReadCallback(mng_handle handle, mng_ptr buffer, mng_uint32 bytes,
                               mng_uint32p read) {
    *read = static_cast<mng_uint32>(Context(handle).file->Read(buffer, 1, bytes));
    return MNG_TRUE;
}

mng_bool MNG_DECL ErrorCallback(mng_handle handle, mng_int32 code, mng_int8, mng_chunkid,
                                mng_uint32, mng_int32, mng_int32, mng_pchar text) {
    MngContext& ctx = Context(handle);
    if (ctx.error.empty()) {
        ctx.error = text ? text : "error " + std::to_string(code);
    }
    return MNG_FALSE;
}

mng_bool MNG_DECL HeaderCallback(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    MngContext& ctx = Context(handle);
    if (ctx.headerSeen) return MNG_TRUE;
    ctx.headerSeen = true;
    ctx.width = width;
    ctx.height = height;
    // The header-only caller needs nothing more; refusing stops the library.
    if (ctx.headerOnly) return MNG_FALSE;
    const uint64_t stored = (uint64_t{width} * 24 + 31) / 32 * 4 * height;
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
        stored > VTIMAGE_MAX_MEMORY) {
        ctx.sizeRefused = true;
        return MNG_FALSE;
    }
    ctx.canvas.reset(static_cast<uint8_t*>(std::calloc(uint64_t{width} * height, 4)));
    return ctx.canvas ? MNG_TRUE : MNG_FALSE;
}

mng_ptr MNG_DECL CanvasLineCallback(mng_handle handle, mng_uint32 line) {
    MngContext& ctx = Context(handle);
    if (!ctx.canvas || line >= ctx.height) return MNG_NULL;
    return ctx.canvas.get() + static_cast<size_t>(line) * ctx.width * 4;
}

// Moves the composed canvas into the picture: depth 24 plus alpha plane.
bool TakeFrame(MngContext& ctx) {
    VtImage& image = *ctx.image;
    if (!image.Create(ctx.width, ctx.height, 24, kFormatMNG)) return false;
    bool opaque = true;
    const uint8_t* canvas = ctx.canvas.get();
    for (size_t i = 0, n = size_t{ctx.width} * ctx.height; i < n; ++i) {
        if (canvas[4 * i + 3] != 255) {
            opaque = false;
            break;
        }
    }
    if (!opaque && !image.CreateAlphaPlane()) {
        image.SetLastError("VtImage::Create can't allocate memory");
        return false;
    }
    uint8_t* alpha = image.AlphaPlane();
    for (uint32_t y = 0; y < ctx.height; ++y) {
        const uint32_t stored = ctx.height - 1 - y;
        const uint8_t* in = canvas + size_t{y} * ctx.width * 4;
        uint8_t* out = image.RowPointer(stored);
        for (uint32_t x = 0; x < ctx.width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (alpha) alpha[size_t{stored} * ctx.width + x] = in[3];
        }
    }
    return true;
}

// Called when a frame has been composed: the first one is the picture; the
// refusal ends the library's work there.
mng_bool MNG_DECL RefreshCallback(mng_handle handle, mng_uint32, mng_uint32, mng_uint32,
                                  mng_uint32) {
    MngContext& ctx = Context(handle);
    if (!ctx.frameTaken && !ctx.copyFailed) {
        if (TakeFrame(ctx)) {
            ctx.frameTaken = true;
        } else {
            ctx.copyFailed = true;
        }
    }
    return MNG_FALSE;
}

// Time stands still: every frame delay needs the timer, and the library shows
// the composed frame (refresh) before it asks for one.
mng_uint32 MNG_DECL TickCallback(mng_handle) {
    return 1000;
}

mng_bool MNG_DECL TimerCallback(mng_handle, mng_uint32) {
    return MNG_TRUE;
}

struct HandleCloser {
    void operator()(mng_handle h) const {
        if (h) mng_cleanup(&h);
    }
};
using MngHandle = std::unique_ptr<std::remove_pointer_t<mng_handle>, HandleCloser>;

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

// Walks the chunks the library will read, as it will read them, and refuses
// what it cannot handle safely: magnification (MAGN), which makes it follow
// pointers it never set; basis images (BASI), whose rows it reads past their
// buffer when the image before had another height; and image headers (IHDR,
// JHDR) beyond kMaxHeaderPixels. A chunk that runs past the end of the stream
// ends the walk: the library stops there too. The stream is put back where it
// was.
std::string CheckChunks(VtFile& stream) {
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    std::string problem;
    int64_t pos = start + 8;
    while (problem.empty() && pos + 8 <= size && stream.Seek(pos, 0)) {
        uint8_t head[16] = {};
        const size_t got = stream.Read(head, 1, sizeof head);
        if (got < 8) break;
        const uint32_t length = BigEndian32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (std::memcmp(type, "MAGN", 4) == 0) {
            problem = "magnified images (MAGN) are not supported";
        } else if (std::memcmp(type, "BASI", 4) == 0) {
            problem = "basis images (BASI) are not supported";
        } else if ((std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "JHDR", 4) == 0) &&
                   length >= 8 && got == sizeof head) {
            const uint32_t width = BigEndian32(head + 8);
            const uint32_t height = BigEndian32(head + 12);
            if (uint64_t{width} * height > kMaxHeaderPixels) {
                problem = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " is too large";
            }
        }
        pos += int64_t{12} + length;
    }
    stream.Seek(start, 0);
    return problem;
}

}  // namespace

bool VtImageMNG::Probe(const StreamHead& head) {
    return LooksLikeNetworkGraphic(head.bytes.data(), head.bytes.size());
}

bool VtImageMNG::Decode(VtFile& stream) {
    uint8_t sig[8] = {};
    const int64_t start = stream.Tell();
    const size_t got = stream.Read(sig, 1, sizeof sig);
    stream.Seek(start, 0);
    if (!LooksLikeNetworkGraphic(sig, got)) {
        SetLastError("Not a MNG file");
        return false;
    }
    if (CancelRequested()) {
        SetLastError("Cancelled");
        return false;
    }
    if (const std::string problem = CheckChunks(stream); !problem.empty()) {
        SetLastError("MNG: %s", problem.c_str());
        return false;
    }
    MngContext ctx;
    ctx.image = this;
    ctx.file = &stream;
    ctx.headerOnly = SizeOnlyRequested();

    // Declared before the handle: what the library still holds once it has
    // cleaned up is freed after it.
    BlockList blocks;
    struct BlockScope {
        explicit BlockScope(BlockList* list) { tBlocks = list; }
        ~BlockScope() { tBlocks = nullptr; }
    } blockScope(&blocks);
    MngHandle handle(mng_initialize(&ctx, AllocCallback, FreeCallback, MNG_NULL));
    if (!handle) {
        SetLastError("MNG: can't set up the decoder");
        return false;
    }
    mng_handle h = handle.get();
    if (mng_setcb_errorproc(h, ErrorCallback) != MNG_NOERROR ||
        mng_setcb_openstream(h, OpenCallback) != MNG_NOERROR ||
        mng_setcb_closestream(h, CloseCallback) != MNG_NOERROR ||
        mng_setcb_readdata(h, ReadCallback) != MNG_NOERROR ||
        mng_setcb_processheader(h, HeaderCallback) != MNG_NOERROR ||
        mng_setcb_getcanvasline(h, CanvasLineCallback) != MNG_NOERROR ||
        mng_setcb_refresh(h, RefreshCallback) != MNG_NOERROR ||
        mng_setcb_gettickcount(h, TickCallback) != MNG_NOERROR ||
        mng_setcb_settimer(h, TimerCallback) != MNG_NOERROR ||
        mng_set_canvasstyle(h, MNG_CANVAS_RGBA8) != MNG_NOERROR ||
        mng_set_doprogressive(h, MNG_FALSE) != MNG_NOERROR ||
        mng_set_storechunks(h, MNG_FALSE) != MNG_NOERROR ||
        // Nothing is kept for replaying loops, so the display ends with the stream.
        mng_set_cacheplayback(h, MNG_FALSE) != MNG_NOERROR) {
        SetLastError("MNG: can't set up the decoder");
        return false;
    }

    mng_retcode rc = mng_readdisplay(h);
    for (int i = 0;
         rc == MNG_NEEDTIMERWAIT && !ctx.frameTaken && !ctx.copyFailed && i < kMaxResumes; ++i) {
        rc = mng_display_resume(h);
    }

    if (ctx.headerOnly && ctx.headerSeen) {
        return SizeOnlyResult(*this, ctx.width, ctx.height, 24, kFormatMNG);
    }
    if (ctx.frameTaken) return true;
    if (ctx.copyFailed) return false;  // Create left its message

    settings.frameCount = mng_get_framecount(h);
    if (ctx.sizeRefused) {
        SetLastError("MNG: bad or too large frame size %u x %u", ctx.width, ctx.height);
    } else if (!ctx.error.empty()) {
        SetLastError("MNG: %s", ctx.error.c_str());
    } else if (rc != MNG_NOERROR) {
        SetLastError("MNG: decoding failed (code %d)", static_cast<int>(rc));
    } else {
        SetLastError("MNG: no frame found");
    }
    return false;
}

}  // namespace vt
