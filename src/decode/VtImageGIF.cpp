#include "decode/VtImageGIF.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/GifSupport.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

constexpr size_t kSignatureSize = 4;
constexpr char kSignature[kSignatureSize + 1] = "GIF8";

// What the library reads: the signature bytes already taken from the stream,
// then the rest of the stream.
struct Source {
    VtFile& stream;
    uint8_t head[kSignatureSize];
    size_t headPos = 0;
};

int ReadFromSource(GifFileType* gif, GifByteType* buffer, int length) {
    if (length <= 0) return 0;
    auto* source = static_cast<Source*>(gif->UserData);
    const auto wanted = static_cast<size_t>(length);
    size_t done = 0;
    while (done < wanted && source->headPos < kSignatureSize) {
        buffer[done++] = source->head[source->headPos++];
    }
    if (done < wanted) done += source->stream.Read(buffer + done, 1, wanted - done);
    return static_cast<int>(done);
}

using GifHandle = gif::Handle;

const char* ErrorText(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown error";
}

}  // namespace

bool VtImageGIF::Probe(const StreamHead& head) {
    return head.StartsWith(kSignature);
}

bool VtImageGIF::Decode(VtFile& stream) {
    settings.frameCount = 0;

    Source source{stream, {}};
    if (!ReadExact(stream, source.head, kSignatureSize) ||
        std::memcmp(source.head, kSignature, kSignatureSize) != 0) {
        SetLastError("Not a GIF file");
        return false;
    }

    // Opening reads the header and the logical screen descriptor.
    int error = 0;
    GifHandle gif(DGifOpen(&source, ReadFromSource, &error));
    if (!gif) {
        SetLastError("Can't read GIF screen descriptor: %s", ErrorText(error));
        return false;
    }

    // Records up to the first image; the last graphic control extension
    // before it gives its transparent colour.
    int transparent = NO_TRANSPARENT_COLOR;
    for (bool image = false; !image;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            SetLastError("Can't read GIF record: %s", ErrorText(gif->Error));
            return false;
        }
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE:
                // Found once its separator is read, even when what follows is damaged.
                settings.frameCount = 1;
                if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                    SetLastError("Can't read GIF image descriptor: %s", ErrorText(gif->Error));
                    return false;
                }
                image = true;
                break;
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                    SetLastError("Can't read GIF extension: %s", ErrorText(gif->Error));
                    return false;
                }
                if (code == GRAPHICS_EXT_FUNC_CODE && block) {
                    GraphicsControlBlock gcb{};
                    transparent = DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK
                                      ? gcb.TransparentColor
                                      : NO_TRANSPARENT_COLOR;
                }
                while (block) {
                    if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                        SetLastError("Can't read GIF extension: %s", ErrorText(gif->Error));
                        return false;
                    }
                }
                break;
            }
            case TERMINATE_RECORD_TYPE:
                SetLastError("GIF file holds no image");
                return false;
            default:
                SetLastError("Unknown GIF record");
                return false;
        }
    }

    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || colours->ColorCount <= 0 || !colours->Colors) {
        SetLastError("GIF image has no colour table");
        return false;
    }
    const int colourCount = colours->ColorCount < 256 ? colours->ColorCount : 256;
    const uint32_t depth = gif::DepthForColours(colourCount);
    // Some encoders write a logical screen of 0 x 0; the image then decides
    // the picture's size. Any other screen size stands, and clips the image.
    const bool noScreen = gif->SWidth <= 0 || gif->SHeight <= 0;
    const int screenWidth = noScreen ? frame.Left + frame.Width : gif->SWidth;
    const int screenHeight = noScreen ? frame.Top + frame.Height : gif->SHeight;

    // The image is decoded in full even where it lies off the screen, so its
    // own size is held to the memory limit too (one index byte per pixel); checked
    // before the size-only answer, so that both reads refuse it.
    size_t frameArea = 0;
    if (frame.Width < 0 || frame.Height < 0 ||
        !CheckedMul(static_cast<size_t>(frame.Width), static_cast<size_t>(frame.Height),
                    frameArea) ||
        frameArea > VTIMAGE_MAX_MEMORY) {
        SetLastError("GIF image exceeds VTIMAGE_MAX_MEMORY");
        return false;
    }

    if (SizeOnlyRequested()) {
        settings.frameCount = 0;
        return SizeOnlyResult(*this, static_cast<uint32_t>(screenWidth),
                              static_cast<uint32_t>(screenHeight), static_cast<uint16_t>(depth),
                              kFormatGIF);
    }

    // Refuses an empty screen or one beyond VTIMAGE_MAX_MEMORY before
    // anything is allocated.
    if (!Create(static_cast<uint32_t>(screenWidth), static_cast<uint32_t>(screenHeight), depth,
                kFormatGIF)) {
        return false;
    }
    for (int i = 0; i < colourCount; ++i) {
        const GifColorType& c = colours->Colors[i];
        SetPaletteEntry(static_cast<uint8_t>(i), c.Red, c.Green, c.Blue, 0);
    }

    // A transparent colour counts only when the table has that entry.
    if (transparent >= 0 && transparent < colourCount) {
        SetTransparentIndex(transparent);
    } else {
        settings.transparentIndex = -1;
    }

    // Screen area outside the image: transparent, else the background colour
    // (an index into the global table, used as it stands with a local one).
    const int background = gif->SBackGroundColor;
    const int fill = settings.transparentIndex >= 0                ? settings.transparentIndex
                     : background >= 0 && background < colourCount ? background
                                                                   : 0;
    FillBytes(static_cast<uint8_t>(fill));

    if (StopRequested(*this)) return false;

    if (frameArea > 0) {
        // Visible columns of the image: [left, left + span) on the screen.
        const int left = frame.Left;
        const int span = left < screenWidth ? std::min(frame.Width, screenWidth - left) : 0;
        std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
        for (const int r : gif::RowOrder(frame.Height, frame.Interlace)) {
            if (StopRequested(*this)) return false;
            if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                SetLastError("Can't read GIF image data: %s", ErrorText(gif->Error));
                return false;
            }
            const int top = frame.Top + r;
            if (top >= screenHeight || span <= 0) continue;
            const int y = screenHeight - 1 - top;
            if (depth == 8) {
                std::memcpy(RowPointer(static_cast<uint32_t>(y)) + left, line.data(),
                            static_cast<size_t>(span));
            } else {
                for (int x = 0; x < span; ++x) {
                    SetIndexAt(left + x, y, line[static_cast<size_t>(x)]);
                }
            }
        }
    }

    settings.frameCount = 0;
    return true;
}

}  // namespace vt
