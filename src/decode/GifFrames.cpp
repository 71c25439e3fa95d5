#include "decode/GifFrames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/Bytes.h"
#include "decode/GifSupport.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {

namespace {

int ReadFromStream(GifFileType* gif, GifByteType* buffer, int length) {
    if (length <= 0) return 0;
    auto* stream = static_cast<VtFile*>(gif->UserData);
    return static_cast<int>(stream->Read(buffer, 1, static_cast<size_t>(length)));
}

using GifHandle = gif::Handle;

std::string ErrorText(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string(what) + ": " + (text ? text : "unknown error");
}

bool SameTable(const ColorMapObject* a, const ColorMapObject* b) {
    if (a == b) return true;
    if (!a || !b || a->ColorCount != b->ColorCount) return false;
    return std::memcmp(a->Colors, b->Colors, sizeof(GifColorType) * a->ColorCount) == 0;
}

// The screen: one index and one colour per pixel, rows from the top.
struct Screen {
    int width = 0, height = 0;
    std::vector<uint8_t> index;
    std::vector<uint8_t> rgb;
};

}  // namespace

uint32_t ForEachGifFrame(VtFile& stream, uint32_t maxFrames,
                         const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    error.clear();
    uint8_t head[4] = {};
    const int64_t start = stream.Tell();
    if (!ReadExact(stream, head, 4) || std::memcmp(head, "GIF8", 4) != 0) {
        error = "Not a GIF file";
        return 0;
    }
    stream.Seek(start, 0);
    int code = 0;
    GifHandle gif(DGifOpen(&stream, ReadFromStream, &code));
    if (!gif) {
        error = ErrorText("Can't read GIF screen descriptor", code);
        return 0;
    }

    Screen screen;
    const ColorMapObject* firstTable = nullptr;
    int firstCount = 0;
    int firstTransparent = -1;
    uint8_t fillIndex = 0;
    GifColorType fillColour{};
    bool paletted = true;
    uint32_t frames = 0;
    // The graphic control extension for the next image.
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;

    while (frames < maxFrames) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            error = ErrorText("Can't read GIF record", gif->Error);
            return frames;
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) {
                error = ErrorText("Can't read GIF extension", gif->Error);
                return frames;
            }
            if (ext == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    transparent = gcb.TransparentColor;
                    disposal = gcb.DisposalMode;
                } else {
                    transparent = NO_TRANSPARENT_COLOR;
                    disposal = DISPOSAL_UNSPECIFIED;
                }
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    error = ErrorText("Can't read GIF extension", gif->Error);
                    return frames;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            error = "Unknown GIF record";
            return frames;
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            error = ErrorText("Can't read GIF image descriptor", gif->Error);
            return frames;
        }
        const GifImageDesc& image = gif->Image;
        const ColorMapObject* table = image.ColorMap ? image.ColorMap : gif->SColorMap;
        if (!table || table->ColorCount <= 0 || !table->Colors) {
            error = "GIF image has no colour table";
            return frames;
        }
        const int count = std::min(table->ColorCount, 256);
        size_t area = 0;
        if (image.Width < 0 || image.Height < 0 ||
            !CheckedMul(static_cast<size_t>(image.Width), static_cast<size_t>(image.Height),
                        area) ||
            area > VTIMAGE_MAX_MEMORY) {
            error = "GIF image exceeds VTIMAGE_MAX_MEMORY";
            return frames;
        }

        if (frames == 0) {
            const bool noScreen = gif->SWidth <= 0 || gif->SHeight <= 0;
            screen.width = noScreen ? image.Left + image.Width : gif->SWidth;
            screen.height = noScreen ? image.Top + image.Height : gif->SHeight;
            size_t pixels = 0;
            if (screen.width <= 0 || screen.height <= 0 ||
                !CheckedMul(static_cast<size_t>(screen.width), static_cast<size_t>(screen.height),
                            pixels) ||
                pixels > VTIMAGE_MAX_MEMORY / 3) {
                error = "GIF screen exceeds VTIMAGE_MAX_MEMORY";
                return frames;
            }
            firstTable = table;
            firstCount = count;
            firstTransparent = transparent >= 0 && transparent < count ? transparent : -1;
            const int background = gif->SBackGroundColor;
            fillIndex = static_cast<uint8_t>(firstTransparent >= 0 ? firstTransparent
                                             : background >= 0 && background < count ? background
                                                                                     : 0);
            fillColour = table->Colors[fillIndex];
            screen.index.assign(pixels, fillIndex);
            screen.rgb.resize(3 * pixels);
            for (size_t i = 0; i < pixels; ++i) {
                screen.rgb[3 * i] = fillColour.Red;
                screen.rgb[3 * i + 1] = fillColour.Green;
                screen.rgb[3 * i + 2] = fillColour.Blue;
            }
        } else if (!SameTable(table, firstTable)) {
            paletted = false;
        }

        // The visible part of the image on the screen.
        const int left = image.Left, top = image.Top;
        const int x0 = std::clamp(left, 0, screen.width);
        const int x1 = std::clamp(left + image.Width, 0, screen.width);
        const int y0 = std::clamp(top, 0, screen.height);
        const int y1 = std::clamp(top + image.Height, 0, screen.height);
        Screen saved;
        if (disposal == DISPOSE_PREVIOUS) saved = screen;

        const int clear = transparent >= 0 && transparent < count ? transparent : -1;
        std::vector<GifPixelType> line(static_cast<size_t>(image.Width));
        for (const int r : gif::RowOrder(image.Height, image.Interlace)) {
            if (image.Width > 0 && DGifGetLine(gif.get(), line.data(), image.Width) == GIF_ERROR) {
                error = ErrorText("Can't read GIF image data", gif->Error);
                return frames;
            }
            const int y = top + r;
            if (y < y0 || y >= y1) continue;
            for (int x = x0; x < x1; ++x) {
                const uint8_t v = line[static_cast<size_t>(x - left)];
                if (v == clear) continue;
                const size_t at = static_cast<size_t>(y) * screen.width + static_cast<size_t>(x);
                screen.index[at] = v;
                const GifColorType c = v < count ? table->Colors[v] : GifColorType{0, 0, 0};
                screen.rgb[3 * at] = c.Red;
                screen.rgb[3 * at + 1] = c.Green;
                screen.rgb[3 * at + 2] = c.Blue;
            }
        }

        VtImage frame(2);
        const uint32_t depth = paletted ? gif::DepthForColours(firstCount) : 24;
        if (!frame.Create(static_cast<uint32_t>(screen.width), static_cast<uint32_t>(screen.height),
                          depth, 2)) {
            error = frame.LastErrorText();
            return frames;
        }
        if (paletted) {
            for (int i = 0; i < firstCount; ++i) {
                const GifColorType& c = firstTable->Colors[i];
                frame.SetPaletteEntry(static_cast<uint8_t>(i), c.Red, c.Green, c.Blue, 0);
            }
            if (firstTransparent >= 0) frame.SetTransparentIndex(firstTransparent);
        }
        for (int y = 0; y < screen.height; ++y) {
            const auto row = static_cast<uint32_t>(screen.height - 1 - y);
            const size_t at = static_cast<size_t>(y) * screen.width;
            if (!paletted) {
                uint8_t* p = frame.RowPointer(row);
                for (int x = 0; x < screen.width; ++x) {
                    p[3 * x] = screen.rgb[3 * (at + x) + 2];
                    p[3 * x + 1] = screen.rgb[3 * (at + x) + 1];
                    p[3 * x + 2] = screen.rgb[3 * (at + x)];
                }
            } else if (depth == 8) {
                std::memcpy(frame.RowPointer(row), screen.index.data() + at,
                            static_cast<size_t>(screen.width));
            } else {
                for (int x = 0; x < screen.width; ++x) {
                    frame.SetIndexAt(x, static_cast<int32_t>(row), screen.index[at + x]);
                }
            }
        }
        ++frames;
        if (!onFrame(frame)) break;

        if (disposal == DISPOSE_BACKGROUND) {
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const size_t at = static_cast<size_t>(y) * screen.width + x;
                    screen.index[at] = fillIndex;
                    screen.rgb[3 * at] = fillColour.Red;
                    screen.rgb[3 * at + 1] = fillColour.Green;
                    screen.rgb[3 * at + 2] = fillColour.Blue;
                }
            }
        } else if (disposal == DISPOSE_PREVIOUS) {
            screen = std::move(saved);
        }
        transparent = NO_TRANSPARENT_COLOR;
        disposal = DISPOSAL_UNSPECIFIED;
    }
    return frames;
}

uint32_t CountGifFrames(VtFile& stream, uint32_t maxFrames) {
    uint8_t head[4] = {};
    const int64_t start = stream.Tell();
    if (!ReadExact(stream, head, 4) || std::memcmp(head, "GIF8", 4) != 0) return 0;
    stream.Seek(start, 0);
    int code = 0;
    GifHandle gif(DGifOpen(&stream, ReadFromStream, &code));
    if (!gif) return 0;
    uint32_t images = 0;
    while (images < maxFrames) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) {
            break;
        }
        GifByteType* block = nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            if (DGifGetExtension(gif.get(), &ext, &block) == GIF_ERROR) break;
            while (block && DGifGetExtensionNext(gif.get(), &block) != GIF_ERROR) {
            }
            if (block) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
        // The image counts once its descriptor is read (the frame reader may
        // hand it out even when its data end early); its data are skipped.
        ++images;
        int codeSize = 0;
        if (DGifGetCode(gif.get(), &codeSize, &block) == GIF_ERROR) break;
        while (block && DGifGetCodeNext(gif.get(), &block) != GIF_ERROR) {
        }
        if (block) break;
    }
    return images;
}

}  // namespace vt
