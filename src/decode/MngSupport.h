// What the MNG decoder and the MNG frame reader share around the library: its
// memory (bounded, and freed where the library drops blocks on its error
// paths), the reading and error callbacks, the canvas it composes frames on,
// and the handle set up with them.
#pragma once

// The library's header needs FILE declared before it.
#include <cstdio>

#include <libmng.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace vt {

class VtFile;
class VtImage;

namespace mng {

struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};

// The state of one handle, its user data: the stream, the canvas the library
// composes on and the first error it reported. owner is what the caller's own
// header and refresh callbacks work for.
struct Canvas {
    VtFile* file = nullptr;
    void* owner = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint8_t, FreeBytes> rgba;  // RGBA rows, top row first
    std::string error;
};

Canvas& CanvasOf(mng_handle handle);

// Whether a canvas of this size makes a picture within the picture limit.
bool SizeFits(uint32_t width, uint32_t height);
// Allocates the canvas of canvas.width x canvas.height; false when out of memory.
bool AllocateCanvas(Canvas& canvas);
// The canvas as a picture: depth 24, plus an alpha plane unless every pixel is
// opaque. False with a message in the picture's lastError.
bool CanvasToPicture(const Canvas& canvas, VtImage& picture);

// A picture that follows the canvas from one showing to the next: made whole
// once, then only the part the library says it changed is copied, so a small
// change on a large canvas costs its own pixels. Each state is the picture
// CanvasToPicture makes of the canvas (the alpha plane too).
class CanvasPicture {
  public:
    // The picture of the canvas now, where the part (x, y, width, height), in
    // canvas rows from the top, holds every pixel changed since the last call.
    // False with a message in the picture's lastError.
    bool Update(const Canvas& canvas, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    VtImage& Picture() { return *picture_; }

  private:
    std::unique_ptr<VtImage> picture_;
    uint64_t transparent_ = 0;  // the canvas's pixels that are not opaque
};

// The blocks the library holds on this thread while the scope lives; whatever
// it still holds after its cleanup is freed when the scope ends. Declare the
// scope before the handle.
class BlockScope {
  public:
    BlockScope();
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

  private:
    std::unordered_set<void*> live_;
    std::unordered_set<void*>* outer_;
};

// One chunk of the stream, as the walk finds it: where it starts, its length
// and type, and up to the first 8 bytes of its data.
struct Chunk {
    int64_t pos = 0;
    uint32_t length = 0;
    uint8_t type[4] = {};
    uint8_t data[8] = {};
    size_t dataBytes = 0;  // of data, those the stream gave
    bool whole = false;    // the stream holds the whole chunk

    bool Is(const char* name) const;
};

// Walks the chunks of the MNG, JNG or PNG stream at its position (after the
// 8-byte signature), calling onChunk with each until it gives false, the
// stream ends or a chunk runs past its end (that chunk is the last one
// given). The stream is put back where it was.
void WalkChunks(VtFile& stream, const std::function<bool(const Chunk&)>& onChunk);

struct HandleCloser {
    void operator()(mng_handle h) const {
        if (h) mng_cleanup(&h);
    }
};
using Handle = std::unique_ptr<std::remove_pointer_t<mng_handle>, HandleCloser>;

// A handle reading canvas.file, composing RGBA on the canvas, with time
// standing still (every delay pauses the display after its frame is shown) and
// nothing kept for replaying loops; header and refresh are the caller's. Null
// when the library cannot be set up.
Handle OpenHandle(Canvas& canvas, mng_processheader header, mng_refresh refresh);

}  // namespace mng
}  // namespace vt
