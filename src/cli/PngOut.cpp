#include "PngOut.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vt {

namespace {

struct PngFailure {
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The one place libpng may jump back to: only trivial locals live here, and
// everything allocated is released by the caller.
bool WriteRows(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height,
               const uint8_t* rgb) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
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

bool WritePngRGB(const std::filesystem::path& path, uint32_t width, uint32_t height,
                 const uint8_t* rgb, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::generic_category().message(errno);
        return false;
    }
    bool ok;
    {
        PngFailure failure;
        PngWriteHolder holder(&failure);
        if (!holder.png() || !holder.info()) {
            error = "out of memory";
            ok = false;
        } else {
            ok = WriteRows(holder.png(), holder.info(), file, width, height, rgb);
            if (!ok) error = failure.message;
        }
    }
    if (ok && std::fflush(file) != 0) {
        error = std::generic_category().message(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        error = std::generic_category().message(errno);
        ok = false;
    }
    if (!ok) std::remove(path.c_str());
    return ok;
}

}  // namespace vt
