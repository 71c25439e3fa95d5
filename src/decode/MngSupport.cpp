/*
 * Sets up the MNG library for its callers and serves its callbacks for memory, reading, errors,
 * canvas lines and time. The Canvas given to OpenHandle becomes the handle's user data, through
 * which the callbacks find the stream, the pixels and the error text. Blocks are recorded per
 * thread while a BlockScope lives, so the scope has to outlast the handle. Other functions turn
 * the canvas's RGBA rows into a picture, whole or only where it changed, and walk a stream's
 * chunks without the library.
 */
#include "decode/MngSupport.h"

#include <algorithm>
#include <cstring>

#include "decode/Bytes.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt::mng {

namespace {

// Largest single block the library may have. Image headers are bounded before
// the library sees them; this bounds whatever else it sizes from the file.
// Beyond, the library reports that it is out of memory.
constexpr mng_size_t kMaxLibraryBlock = 4 * VTIMAGE_MAX_MEMORY;

// The live blocks of the scope on this thread. When an allocation fails while
// the library sets up row processing, it drops the row buffers it already had
// without giving them back.
thread_local std::unordered_set<void*>* tLive = nullptr;

// The library expects zeroed memory, hence calloc. Without a live scope on the thread, blocks are
// handed out unrecorded.
mng_ptr MNG_DECL Allocate(mng_size_t bytes) {
    if (bytes > kMaxLibraryBlock) return nullptr;
    void* p = std::calloc(1, bytes);
    if (p && tLive) {
        // An exception must not travel through the library's C code, so a block that cannot be
        // recorded is given back and reported as out of memory.
        try {
            tLive->insert(p);
        } catch (...) {
            std::free(p);
            return nullptr;
        }
    }
    return p;
}

// The block leaves the record before it is freed; otherwise the scope's end would free it a second
// time.
void MNG_DECL Release(mng_ptr p, mng_size_t) {
    if (p && tLive) tLive->erase(p);
    std::free(p);
}

// Nothing to open or close: the stream belongs to the caller.
mng_bool MNG_DECL OpenOrClose(mng_handle) {
    return MNG_TRUE;
}

// A short read is still a success here; the library learns of the stream's end from the smaller
// count.
mng_bool MNG_DECL ReadData(mng_handle handle, mng_ptr buffer, mng_uint32 bytes, mng_uint32p read) {
    *read = static_cast<mng_uint32>(CanvasOf(handle).file->Read(buffer, 1, bytes));
    return MNG_TRUE;
}

// Only the first message is kept, so an error that follows from it cannot hide the cause.
mng_bool MNG_DECL OnError(mng_handle handle, mng_int32 code, mng_int8, mng_chunkid, mng_uint32,
                          mng_int32, mng_int32, mng_pchar text) {
    Canvas& canvas = CanvasOf(handle);
    if (canvas.error.empty()) canvas.error = text ? text : "error " + std::to_string(code);
    return MNG_FALSE;
}

mng_ptr MNG_DECL CanvasLine(mng_handle handle, mng_uint32 line) {
    Canvas& canvas = CanvasOf(handle);
    if (!canvas.rgba || line >= canvas.height) return MNG_NULL;
    return canvas.rgba.get() + static_cast<size_t>(line) * canvas.width * 4;
}

// Time stands still: every frame delay needs the timer, and the library shows
// the composed frame (refresh) before it asks for one.
mng_uint32 MNG_DECL Ticks(mng_handle) {
    return 1000;
}

// The delay asked for is ignored; the caller resumes the paused display when it likes.
mng_bool MNG_DECL SetTimer(mng_handle, mng_uint32) {
    return MNG_TRUE;
}

}  // namespace

// Works only on handles whose user data is a Canvas, as OpenHandle sets it.
Canvas& CanvasOf(mng_handle handle) {
    return *static_cast<Canvas*>(mng_get_userdata(handle));
}

// The sides are bounded first, so StoredBytes is asked only about sizes that are not zero and fit
// a signed 32-bit number.
bool SizeFits(uint32_t width, uint32_t height) {
    return width != 0 && height != 0 && width <= 0x7fffffff && height <= 0x7fffffff &&
           VtImage::StoredBytes(width, height, 24) <= VTIMAGE_MAX_MEMORY;
}

// Zeroed pixels make the canvas start fully transparent. The pixel count is taken in 64 bits, so
// two large sides cannot wrap it.
bool AllocateCanvas(Canvas& canvas) {
    canvas.rgba.reset(
        static_cast<uint8_t*>(std::calloc(uint64_t{canvas.width} * canvas.height, 4)));
    return canvas.rgba != nullptr;
}

bool Chunk::Is(const char* name) const {
    return std::memcmp(type, name, 4) == 0;
}

// Each turn seeks to an absolute position, so onChunk may move the stream itself.
void WalkChunks(VtFile& stream, const std::function<bool(const Chunk&)>& onChunk) {
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    int64_t pos = start + 8;
    while (pos + 8 <= size && stream.Seek(pos, SeekOrigin::kStart)) {
        uint8_t head[16] = {};
        const size_t got = stream.Read(head, 1, sizeof head);
        if (got < 8) break;
        Chunk chunk;
        chunk.pos = pos;
        chunk.length = LoadU32BE(head);
        std::memcpy(chunk.type, head + 4, 4);
        // This counts bytes read, not bytes owned by the chunk. For a last chunk of length 0, 12
        // bytes are read and data holds its 4 CRC bytes, so length must be checked too.
        chunk.dataBytes = got - 8;
        std::memcpy(chunk.data, head + 8, chunk.dataBytes);
        // Compared with what is left from pos: a length of 13 needs 25 bytes.
        chunk.whole = int64_t{12} + chunk.length <= size - pos;
        if (!onChunk(chunk) || !chunk.whole) break;
        pos += int64_t{12} + chunk.length;
    }
    stream.Seek(start, SeekOrigin::kStart);
}

bool CanvasToPicture(const Canvas& canvas, VtImage& picture) {
    const uint32_t width = canvas.width;
    const uint32_t height = canvas.height;
    if (!picture.Create(width, height, 24, kFormatMNG)) return false;
    const uint8_t* rgba = canvas.rgba.get();
    bool opaque = true;
    // Stops at the first pixel that is not opaque, which is enough to require an alpha plane.
    for (size_t i = 0, n = size_t{width} * height; i < n && opaque; ++i) {
        opaque = rgba[4 * i + 3] == 255;
    }
    if (!opaque && !picture.CreateAlphaPlane()) {
        picture.SetLastError("VtImage::Create can't allocate memory");
        return false;
    }
    uint8_t* alpha = picture.AlphaPlane();
    for (uint32_t y = 0; y < height; ++y) {
        // The picture keeps its bottom row first: of 10 rows, canvas row 0 goes to stored row 9.
        // Colours are turned from RGB to BGR below.
        const uint32_t stored = height - 1 - y;
        const uint8_t* in = rgba + size_t{y} * width * 4;
        uint8_t* out = picture.RowPointer(stored);
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (alpha) alpha[size_t{stored} * width + x] = in[3];
        }
    }
    return true;
}

// The first call ignores the part and copies everything. Later calls count on the canvas keeping
// its size and on the part covering every change, or picture and count drift away from the canvas.
bool CanvasPicture::Update(const Canvas& canvas, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height) {
    const uint32_t canvasWidth = canvas.width;
    const uint32_t canvasHeight = canvas.height;
    const uint8_t* rgba = canvas.rgba.get();
    if (!picture_) {
        picture_ = std::make_unique<VtImage>(kFormatMNG);
        if (!CanvasToPicture(canvas, *picture_)) return false;
        // Counted in full once; later calls only add and subtract differences.
        transparent_ = 0;
        for (size_t i = 0, n = size_t{canvasWidth} * canvasHeight; i < n; ++i) {
            transparent_ += rgba[4 * i + 3] != 255 ? 1 : 0;
        }
        return true;
    }
    // The part, within the canvas.
    const uint32_t left = std::min(x, canvasWidth);
    const uint32_t top = std::min(y, canvasHeight);
    // Limiting the width to what is left avoids the sum x + width, which could wrap. With a canvas
    // 100 wide, x 90 and width 50 give columns 90 to 99; a part wholly outside gives none.
    const uint32_t right = left + std::min(width, canvasWidth - left);
    const uint32_t bottom = top + std::min(height, canvasHeight - top);
    VtImage& picture = *picture_;
    uint8_t* alpha = picture.AlphaPlane();
    for (uint32_t row = top; row < bottom; ++row) {
        const uint32_t stored = canvasHeight - 1 - row;
        const uint8_t* in = rgba + (size_t{row} * canvasWidth + left) * 4;
        uint8_t* out = picture.RowPointer(stored) + size_t{left} * 3;
        uint8_t* alphaRow = alpha ? alpha + size_t{stored} * canvasWidth : nullptr;
        for (uint32_t col = left; col < right; ++col, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            // Without a plane every pixel was opaque.
            const bool was = alphaRow ? alphaRow[col] != 255 : false;
            const bool is = in[3] != 255;
            // A pixel going from alpha 255 to 0 adds one, from 0 to 255 takes one away, and from
            // 128 to 64 changes nothing. The old value must be read before the plane is
            // overwritten.
            transparent_ = transparent_ + (is ? 1 : 0) - (was ? 1 : 0);
            if (alphaRow) alphaRow[col] = in[3];
        }
    }
    // With the plane gone, the next call takes every old pixel as opaque, which a count of 0
    // guarantees.
    if (transparent_ == 0 && alpha) {
        picture.DropAlphaPlane();
    } else if (transparent_ > 0 && !alpha) {
        // Everything outside the part is opaque, as the new plane starts.
        if (!picture.CreateAlphaPlane()) {
            picture.SetLastError("VtImage::Create can't allocate memory");
            return false;
        }
        alpha = picture.AlphaPlane();
        // The first pass copied the colours but had no plane to put alpha in, so the part is
        // walked again for alpha alone.
        for (uint32_t row = top; row < bottom; ++row) {
            const uint32_t stored = canvasHeight - 1 - row;
            const uint8_t* in = rgba + (size_t{row} * canvasWidth + left) * 4;
            uint8_t* alphaRow = alpha + size_t{stored} * canvasWidth;
            for (uint32_t col = left; col < right; ++col, in += 4) alphaRow[col] = in[3];
        }
    }
    return true;
}

// Remembering the previous record lets scopes nest on one thread.
BlockScope::BlockScope() : outer_(tLive) {
    tLive = &live_;
}

// Frees what the library never released. The handle must be cleaned up by now, as a later Release
// of one of these blocks would free it twice.
BlockScope::~BlockScope() {
    tLive = outer_;
    for (void* p : live_) std::free(p);
}

// The handle keeps a bare pointer to canvas, which must therefore stay in place while the handle
// is used.
Handle OpenHandle(Canvas& canvas, mng_processheader header, mng_refresh refresh) {
    Handle handle(mng_initialize(&canvas, Allocate, Release, MNG_NULL));
    if (!handle) return nullptr;
    mng_handle h = handle.get();
    // If one setting is refused, returning null lets the handle's deleter clean up the library.
    // The RGBA8 style has to match the 4 bytes a pixel that CanvasLine and AllocateCanvas reckon
    // with.
    if (mng_setcb_errorproc(h, OnError) != MNG_NOERROR ||
        mng_setcb_openstream(h, OpenOrClose) != MNG_NOERROR ||
        mng_setcb_closestream(h, OpenOrClose) != MNG_NOERROR ||
        mng_setcb_readdata(h, ReadData) != MNG_NOERROR ||
        mng_setcb_processheader(h, header) != MNG_NOERROR ||
        mng_setcb_getcanvasline(h, CanvasLine) != MNG_NOERROR ||
        mng_setcb_refresh(h, refresh) != MNG_NOERROR ||
        mng_setcb_gettickcount(h, Ticks) != MNG_NOERROR ||
        mng_setcb_settimer(h, SetTimer) != MNG_NOERROR ||
        mng_set_canvasstyle(h, MNG_CANVAS_RGBA8) != MNG_NOERROR ||
        mng_set_doprogressive(h, MNG_FALSE) != MNG_NOERROR ||
        mng_set_storechunks(h, MNG_FALSE) != MNG_NOERROR ||
        // Nothing is kept for replaying loops, so the display ends with the stream.
        mng_set_cacheplayback(h, MNG_FALSE) != MNG_NOERROR) {
        return nullptr;
    }
    return handle;
}

}  // namespace vt::mng
