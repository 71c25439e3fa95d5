#include "decode/GifFrames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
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

// Whether table holds exactly these colours. (The first image's table is
// kept as a copy: the library frees an image's own table at the next image.)
bool SameTable(const ColorMapObject* table, const std::vector<GifColorType>& colours) {
    if (!table || table->ColorCount < 0 ||
        static_cast<size_t>(table->ColorCount) != colours.size()) {
        return false;
    }
    return std::memcmp(table->Colors, colours.data(), sizeof(GifColorType) * colours.size()) == 0;
}

// The logical screen, kept as the frame handed out: while every image uses
// the first image's colour table, a paletted picture of that table plus one
// index per pixel (a packed row cannot keep an index beyond its depth, and
// the colour such an index stands for is needed when the frames turn to full
// colour); after that, a 24-bit picture alone. Each image changes only its
// own rectangle, and so does its disposal.
class Screen {
  public:
    int width = 0, height = 0;

    // The first image's table and the index the screen starts filled with.
    bool Start(int w, int h, const GifColorType* table, int count, int transparent, uint8_t fill) {
        width = w;
        height = h;
        table_ = table;
        count_ = count;
        fill_ = fill;
        const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
        const uint32_t depth = gif::DepthForColours(count);
        if (!frame_.Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), depth, kFormatGIF)) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const GifColorType& c = table[i];
            frame_.SetPaletteEntry(static_cast<uint8_t>(i), c.Red, c.Green, c.Blue, 0);
        }
        if (transparent >= 0) frame_.SetTransparentIndex(transparent);
        try {
            index_.assign(pixels, fill);
        } catch (const std::bad_alloc&) {
            frame_.SetLastError("VtImage::Create can't allocate memory");
            return false;
        }
        // One row filled, copied to the others (rows are whole bytes).
        const auto top = static_cast<uint32_t>(h - 1);
        for (int x = 0; x < w; ++x) frame_.SetIndexAt(x, static_cast<int32_t>(top), fill);
        const size_t rowBytes = (static_cast<size_t>(w) * depth + 7) / 8;
        for (uint32_t y = 0; y < top; ++y) {
            std::memcpy(frame_.RowPointer(y), frame_.RowPointer(top), rowBytes);
        }
        return true;
    }

    bool Paletted() const { return !index_.empty(); }

    // From now on full colour: every pixel as the colour its index stands for
    // in the first table (black beyond it).
    bool TurnToFullColour() {
        VtImage full(2);
        if (!full.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24,
                         kFormatGIF)) {
            frame_.SetLastError("%s", full.LastErrorText());
            return false;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t* p = full.RowPointer(static_cast<uint32_t>(height - 1 - y));
            const uint8_t* v = index_.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x, p += 3) {
                const GifColorType c = Colour(table_, count_, v[x]);
                p[0] = c.Blue;
                p[1] = c.Green;
                p[2] = c.Red;
            }
        }
        std::vector<uint8_t>().swap(index_);
        frame_.FreeBuffers();
        frame_.TakeOver(full, false);
        return true;
    }

    // Pixel (x, y), y from the top, becomes index v of table.
    void Put(int x, int y, uint8_t v, const GifColorType* table, int count) {
        if (Paletted()) {
            index_[static_cast<size_t>(y) * width + x] = v;
            frame_.SetIndexAt(x, height - 1 - y, v);
            return;
        }
        const GifColorType c = Colour(table, count, v);
        uint8_t* p = frame_.RowPointer(static_cast<uint32_t>(height - 1 - y)) + 3 * x;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
    }

    // The area x0..x1, y0..y1 back to the colour the screen started with.
    void Clear(int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) Put(x, y, fill_, table_, count_);
        }
    }

    // What the area holds (indices or colour bytes), to put back with Restore.
    std::vector<uint8_t> Save(int x0, int x1, int y0, int y1) const {
        std::vector<uint8_t> saved;
        const size_t span = static_cast<size_t>(x1 - x0) * (Paletted() ? 1 : 3);
        saved.reserve(span * static_cast<size_t>(y1 - y0));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* from = Paletted()
                                      ? index_.data() + static_cast<size_t>(y) * width + x0
                                      : frame_.RowPointer(static_cast<uint32_t>(height - 1 - y)) +
                                            3 * static_cast<size_t>(x0);
            saved.insert(saved.end(), from, from + span);
        }
        return saved;
    }

    void Restore(int x0, int x1, int y0, int y1, const std::vector<uint8_t>& saved) {
        const uint8_t* from = saved.data();
        for (int y = y0; y < y1; ++y) {
            if (Paletted()) {
                for (int x = x0; x < x1; ++x) {
                    index_[static_cast<size_t>(y) * width + x] = *from;
                    frame_.SetIndexAt(x, height - 1 - y, *from++);
                }
            } else {
                const size_t span = 3 * static_cast<size_t>(x1 - x0);
                std::memcpy(frame_.RowPointer(static_cast<uint32_t>(height - 1 - y)) +
                                3 * static_cast<size_t>(x0),
                            from, span);
                from += span;
            }
        }
    }

    VtImage& Frame() { return frame_; }

  private:
    static GifColorType Colour(const GifColorType* table, int count, uint8_t v) {
        return v < count ? table[v] : GifColorType{0, 0, 0};
    }

    VtImage frame_{2};
    std::vector<uint8_t> index_;           // rows from the top, while paletted
    const GifColorType* table_ = nullptr;  // the first image's colours
    int count_ = 0;
    uint8_t fill_ = 0;
};

// Reads the frames; with compose false only checks and decodes them, the way
// they would be composed, and hands out nothing.
uint32_t ReadFrames(VtFile& stream, uint32_t maxFrames, bool compose,
                    const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    error.clear();
    uint8_t head[4] = {};
    const int64_t start = stream.Tell();
    if (!ReadExact(stream, head, 4) || std::memcmp(head, "GIF8", 4) != 0) {
        error = "Not a GIF file";
        return 0;
    }
    stream.Seek(start, SeekOrigin::kStart);
    int code = 0;
    GifHandle gif(DGifOpen(&stream, ReadFromStream, &code));
    if (!gif) {
        error = ErrorText("Can't read GIF screen descriptor", code);
        return 0;
    }

    Screen screen;
    std::vector<GifColorType> firstTable;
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
            const int width = noScreen ? image.Left + image.Width : gif->SWidth;
            const int height = noScreen ? image.Top + image.Height : gif->SHeight;
            size_t pixels = 0;
            if (width <= 0 || height <= 0 ||
                !CheckedMul(static_cast<size_t>(width), static_cast<size_t>(height), pixels) ||
                pixels > VTIMAGE_MAX_MEMORY / 3) {
                error = "GIF screen exceeds VTIMAGE_MAX_MEMORY";
                return frames;
            }
            firstTable.assign(table->Colors, table->Colors + table->ColorCount);
            const int firstTransparent = transparent >= 0 && transparent < count ? transparent : -1;
            const int background = gif->SBackGroundColor;
            const auto fill =
                static_cast<uint8_t>(firstTransparent >= 0                   ? firstTransparent
                                     : background >= 0 && background < count ? background
                                                                             : 0);
            screen.width = width;
            screen.height = height;
            if (compose &&
                !screen.Start(width, height, firstTable.data(), count, firstTransparent, fill)) {
                error = screen.Frame().LastErrorText();
                return frames;
            }
        } else if (paletted && !SameTable(table, firstTable)) {
            paletted = false;
            if (compose && !screen.TurnToFullColour()) {
                error = screen.Frame().LastErrorText();
                return frames;
            }
        }

        // The visible part of the image on the screen.
        const int left = image.Left, top = image.Top;
        const int x0 = std::clamp(left, 0, screen.width);
        const int x1 = std::clamp(left + image.Width, 0, screen.width);
        const int y0 = std::clamp(top, 0, screen.height);
        const int y1 = std::clamp(top + image.Height, 0, screen.height);
        std::vector<uint8_t> saved;
        if (compose && disposal == DISPOSE_PREVIOUS) saved = screen.Save(x0, x1, y0, y1);

        const int clear = transparent >= 0 && transparent < count ? transparent : -1;
        std::vector<GifPixelType> line(static_cast<size_t>(image.Width));
        for (const int r : gif::RowOrder(image.Height, image.Interlace)) {
            if (image.Width > 0 && DGifGetLine(gif.get(), line.data(), image.Width) == GIF_ERROR) {
                error = ErrorText("Can't read GIF image data", gif->Error);
                return frames;
            }
            const int y = top + r;
            if (!compose || y < y0 || y >= y1) continue;
            for (int x = x0; x < x1; ++x) {
                const uint8_t v = line[static_cast<size_t>(x - left)];
                if (v != clear) screen.Put(x, y, v, table->Colors, count);
            }
        }

        ++frames;
        if (compose && !onFrame(screen.Frame())) break;

        if (compose && disposal == DISPOSE_BACKGROUND) {
            screen.Clear(x0, x1, y0, y1);
        } else if (compose && disposal == DISPOSE_PREVIOUS) {
            screen.Restore(x0, x1, y0, y1, saved);
        }
        transparent = NO_TRANSPARENT_COLOR;
        disposal = DISPOSAL_UNSPECIFIED;
    }
    return frames;
}

}  // namespace

uint32_t ForEachGifFrame(VtFile& stream, uint32_t maxFrames,
                         const std::function<bool(VtImage&)>& onFrame, std::string& error) {
    return ReadFrames(stream, maxFrames, true, onFrame, error);
}

uint32_t CountGifFramesMade(VtFile& stream, uint32_t maxFrames, std::string& error) {
    return ReadFrames(stream, maxFrames, false, nullptr, error);
}

uint32_t CountGifFrames(VtFile& stream, uint32_t maxFrames, uint64_t* screenPixels) {
    if (screenPixels) *screenPixels = 0;
    uint8_t head[4] = {};
    const int64_t start = stream.Tell();
    if (!ReadExact(stream, head, 4) || std::memcmp(head, "GIF8", 4) != 0) return 0;
    stream.Seek(start, SeekOrigin::kStart);
    int code = 0;
    GifHandle gif(DGifOpen(&stream, ReadFromStream, &code));
    if (!gif) return 0;
    const bool noScreen = gif->SWidth <= 0 || gif->SHeight <= 0;
    if (screenPixels && !noScreen) {
        *screenPixels = static_cast<uint64_t>(gif->SWidth) * static_cast<uint64_t>(gif->SHeight);
    }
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
        if (images == 0 && noScreen && screenPixels) {
            // No screen size: the first image's extent, as the frame reader takes it.
            const GifImageDesc& image = gif->Image;
            const int64_t w = int64_t{image.Left} + image.Width;
            const int64_t h = int64_t{image.Top} + image.Height;
            *screenPixels =
                w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
        }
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
