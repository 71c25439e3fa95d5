#include "PngOut.h"

#include <png.h>

#include <cstdio>
#include <new>

namespace vt {

namespace {

struct PngFailure {
    char message[256] = {};
};

// Where the encoded bytes go: a buffer the caller owns.
struct PngBuffer {
    std::vector<uint8_t>* bytes = nullptr;
    bool outOfMemory = false;
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendToBuffer(png_structp png, png_bytep data, size_t size) {
    auto* buffer = static_cast<PngBuffer*>(png_get_io_ptr(png));
    try {
        buffer->bytes->insert(buffer->bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        buffer->outOfMemory = true;
    }
    if (buffer->outOfMemory) png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

// The one place libpng may jump back to: only trivial locals live here, and
// everything allocated is released by the caller.
bool WriteRows(png_structp png, png_infop info, PngBuffer* buffer, uint32_t width, uint32_t height,
               const uint8_t* rgb) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, buffer, AppendToBuffer, FlushNothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
    }
    png_write_end(png, info);
    return true;
}

class PngWriteHolder {
  public:
    explicit PngWriteHolder(PngFailure* failure)
        : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning)) {
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngWriteHolder() {
        if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    }
    PngWriteHolder(const PngWriteHolder&) = delete;
    PngWriteHolder& operator=(const PngWriteHolder&) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

bool EncodePngRGB(uint32_t width, uint32_t height, const uint8_t* rgb, std::vector<uint8_t>& png,
                  std::string& error) {
    png.clear();
    PngFailure failure;
    PngWriteHolder holder(&failure);
    if (!holder.png() || !holder.info()) {
        error = "out of memory";
        return false;
    }
    PngBuffer buffer{&png};
    if (!WriteRows(holder.png(), holder.info(), &buffer, width, height, rgb)) {
        error = failure.message;
        png.clear();
        return false;
    }
    return true;
}

}  // namespace vt
