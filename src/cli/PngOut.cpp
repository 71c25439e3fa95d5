#include "PngOut.h"

#include <png.h>

#include <limits>
#include <new>

namespace vt {

bool EncodePngRGB(uint32_t width, uint32_t height, const uint8_t* rgb, std::vector<uint8_t>& png,
                  std::string& error) {
    png.clear();
    // libpng's simplified interface takes its sizes as 32-bit numbers and
    // rows of at most 2^31 bytes.
    constexpr uint32_t kMaxSide = std::numeric_limits<png_int_32>::max() / 3;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error = "picture size out of range";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;

    // The most the file can take (the rows stored uncompressed), so that one
    // pass of the encoder fills it; the buffer is then cut to what was used.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    try {
        png.resize(size);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    const auto stride = static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
    const bool written =
        png_image_write_to_memory(&image, png.data(), &size, 0, rgb, stride, nullptr) != 0;
    if (!written || size > png.size()) {
        error = image.message[0] != '\0' ? image.message : "the PNG encoder failed";
        png_image_free(&image);
        png.clear();
        return false;
    }
    png.resize(size);
    return true;
}

}  // namespace vt
