/*
 * Makes a picture of a new size that takes its depth, format, palette and resolution from another;
 * the source's pixels are not copied.
 */
#include "convert/StageSupport.h"

#include <algorithm>

#include "image/VtImage.h"

namespace vt {

std::unique_ptr<VtImage> BlankLike(const VtImage& source, int32_t width, int32_t height) {
    auto image = std::make_unique<VtImage>(0);
    if (!image->Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       source.GetBitDepth(), source.GetFormatCode())) {
        return nullptr;
    }
    // The smaller count keeps the copy within both palettes: 16 colours against 256 copies 16, and
    // the new count then becomes 16.
    const uint32_t colours = std::min(source.dibHeader.biClrUsed, image->dibHeader.biClrUsed);
    if (colours) {
        image->CopyPalette(reinterpret_cast<const RGBQUAD*>(source.PaletteAddress()), colours);
        // A shorter palette stays as short as it was (the decoders do the same).
        image->dibHeader.biClrUsed = source.dibHeader.biClrUsed;
        image->dibHeader.biClrImportant = source.dibHeader.biClrImportant;
    }
    image->settings.xDpi = source.settings.xDpi;
    image->settings.yDpi = source.settings.yDpi;
    return image;
}

}  // namespace vt
