/*
 * Decodes a GIF through giflib and composes its images onto a screen held in a VtImage.
 * Composer::Open gives the library its source, NextImage walks the records to an image and checks
 * it, Prepare sets up or converts the screen, Draw decodes the rows onto it, and Dispose then
 * undoes the image as its control extension asks. The order matters, since each step uses what the
 * one before left in count_, control_ and the clipped rectangle. The screen starts as palette
 * indices and turns to 24-bit colour once an image brings a different colour table. Screen rows
 * count from the top, frame rows from the bottom.
 */
#include "decode/GifComposer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decode/Bytes.h"
#include "decode/VtFile.h"

namespace vt::gif {

namespace {
constexpr size_t kSignatureSize = 4;
// Only the part that GIF87a and GIF89a have in common, so both versions pass; the extra element
// holds the literal's terminating zero.
constexpr char kSignature[kSignatureSize + 1] = "GIF8";
}  // namespace

// What the library reads: the signature bytes already taken from the stream,
// then the rest of the stream.
struct Source {
    VtFile* stream = nullptr;
    uint8_t head[kSignatureSize] = {};
    // How many bytes of head the library has been given.
    size_t headPos = 0;
};

namespace {

// The library's read callback. One call may span both parts: a first request for 6 bytes gets 4
// from head and 2 from the stream. A result below length tells the library that the data ended.
int ReadFromSource(GifFileType* gif, GifByteType* buffer, int length) {
    if (length <= 0) return 0;
    auto* source = static_cast<Source*>(gif->UserData);
    const auto wanted = static_cast<size_t>(length);
    size_t done = 0;
    while (done < wanted && source->headPos < kSignatureSize) {
        buffer[done++] = source->head[source->headPos++];
    }
    if (done < wanted) done += source->stream->Read(buffer + done, 1, wanted - done);
    return static_cast<int>(done);
}

std::string ErrorText(const char* what, int code) {
    // Null for a code the library does not know, and a null pointer must not be appended to a
    // std::string.
    const char* text = GifErrorString(code);
    return std::string(what) + ": " + (text ? text : "unknown error");
}

// A value past the table's end gives black instead of a read beyond the table: with 4 colours,
// value 9 does.
GifColorType Colour(const GifColorType* table, int count, uint8_t v) {
    return v < count ? table[v] : GifColorType{0, 0, 0};
}

// Whether table holds exactly these colours. (The first image's table is
// kept as a copy: the library frees an image's own table at the next image.)
bool SameTable(const ColorMapObject* table, const std::vector<GifColorType>& colours) {
    if (!table || table->ColorCount < 0 ||
        static_cast<size_t>(table->ColorCount) != colours.size()) {
        return false;
    }
    // Comparing bytes is enough: a GifColorType is three single bytes, with no padding.
    return std::memcmp(table->Colors, colours.data(), sizeof(GifColorType) * colours.size()) == 0;
}

// An image's own table goes before the global one. Null when the GIF has neither, which CheckImage
// refuses before Prepare and Draw use the result.
const ColorMapObject* TableOf(const GifFileType& gif) {
    return gif.Image.ColorMap ? gif.Image.ColorMap : gif.SColorMap;
}

}  // namespace

// Screen --------------------------------------------------------------------

bool Screen::Start(const GifColorType* table, int count, int transparent, uint8_t fill) {
    // Only the pointer is kept, so the colours must outlive the screen's use of them; Clear looks
    // up fill_ there even after the turn to full colour.
    table_ = table;
    count_ = count;
    fill_ = fill;
    const uint32_t depth = DepthForColours(count);
    // Refuses an empty screen or one beyond VTIMAGE_MAX_MEMORY before
    // anything else is allocated.
    if (!frame_.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth,
                       kFormatGIF)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const GifColorType& c = table[i];
        frame_.SetPaletteEntry(static_cast<uint8_t>(i), c.Red, c.Green, c.Blue, 0);
    }
    // A transparent colour counts only when the table has that entry.
    if (transparent >= 0) {
        frame_.SetTransparentIndex(transparent);
    } else {
        frame_.settings.transparentIndex = -1;
    }
    // The second copy, one byte a pixel with the top row first, is what Save and TurnToFullColour
    // read the screen back from while it is paletted.
    if (keepIndices_) {
        try {
            index_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
        } catch (const std::bad_alloc&) {
            frame_.SetLastError("VtImage::Create can't allocate memory");
            return false;
        }
    }
    frame_.FillBytes(fill);
    return true;
}

// Rebuilds the frame from index_, so the screen must have been started with keepIndices_. The new
// picture is completed before the old one is given up: when Create fails, the screen is still
// paletted and only its error text has changed.
bool Screen::TurnToFullColour() {
    VtImage full(kFormatGIF);
    if (!full.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24, kFormatGIF)) {
        frame_.SetLastError("%s", full.LastErrorText());
        return false;
    }
    for (int y = 0; y < height; ++y) {
        // Row 0 of a screen 100 high is row 99 of the frame.
        uint8_t* p = full.RowPointer(static_cast<uint32_t>(height - 1 - y));
        const uint8_t* v = index_.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += 3) {
            // The first image's table serves for the whole screen, as every image drawn so far had
            // the same colours.
            const GifColorType c = Colour(table_, count_, v[x]);
            p[0] = c.Blue;
            p[1] = c.Green;
            p[2] = c.Red;
        }
    }
    // The swap gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(index_);
    paletted_ = false;
    frame_.FreeBuffers();
    frame_.TakeOver(full, false);
    return true;
}

// While paletted, v itself is stored and table is ignored, because all images so far share one
// table. Afterwards the colour is looked up in the table passed in, which for a drawn row is the
// image's own.
void Screen::Put(int x, int y, uint8_t v, const GifColorType* table, int count) {
    if (paletted_) {
        if (keepIndices_) index_[static_cast<size_t>(y) * width + x] = v;
        frame_.SetIndexAt(x, height - 1 - y, v);
        return;
    }
    const GifColorType c = Colour(table, count, v);
    uint8_t* p = frame_.RowPointer(static_cast<uint32_t>(height - 1 - y)) + 3 * x;
    p[0] = c.Blue;
    p[1] = c.Green;
    p[2] = c.Red;
}

// values[0] belongs to column x0, and x1 is exclusive. A value equal to clear leaves the pixel
// beneath as it is; -1 equals no byte, so then every value lands.
void Screen::DrawRow(int y, int x0, int x1, const uint8_t* values, int clear,
                     const GifColorType* table, int count) {
    // Shallower frames hold several pixels in a byte, so they go through Put.
    if (paletted_ && clear < 0 && frame_.GetBitDepth() == 8) {
        // Every value lands: the row is copied as it is.
        const auto span = static_cast<size_t>(x1 - x0);
        std::memcpy(frame_.RowPointer(static_cast<uint32_t>(height - 1 - y)) + x0, values, span);
        if (keepIndices_) {
            std::memcpy(index_.data() + static_cast<size_t>(y) * width + x0, values, span);
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        const uint8_t v = values[x - x0];
        if (v != clear) Put(x, y, v, table, count);
    }
}

// Puts back the value the screen started with. In full colour that is fill_ looked up in the first
// image's table, not in the current one.
void Screen::Clear(int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) Put(x, y, fill_, table_, count_);
    }
}

// Copies the rectangle with its top row first: one index a pixel while paletted, three colour
// bytes afterwards, so 10 x 4 pixels take 40 or 120 bytes. Restore expects the same layout and
// must therefore run before the screen turns to full colour.
std::vector<uint8_t> Screen::Save(int x0, int x1, int y0, int y1) const {
    std::vector<uint8_t> saved;
    const size_t span = static_cast<size_t>(x1 - x0) * (paletted_ ? 1 : 3);
    saved.reserve(span * static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y) {
        const uint8_t* from = paletted_ ? index_.data() + static_cast<size_t>(y) * width + x0
                                        : frame_.RowPointer(static_cast<uint32_t>(height - 1 - y)) +
                                              3 * static_cast<size_t>(x0);
        saved.insert(saved.end(), from, from + span);
    }
    return saved;
}

void Screen::Restore(int x0, int x1, int y0, int y1, const std::vector<uint8_t>& saved) {
    // An image wholly off the screen saved nothing.
    if (x0 >= x1 || y0 >= y1) return;
    const uint8_t* from = saved.data();
    for (int y = y0; y < y1; ++y) {
        if (paletted_) {
            for (int x = x0; x < x1; ++x) {
                // Both copies are put back; otherwise a later Save or turn to full colour would
                // bring the undone image back from index_.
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

// Composer ------------------------------------------------------------------

Composer::Composer(VtFile& stream, VtImage& canvas, bool everyFrame)
    : stream_(stream), everyFrame_(everyFrame), screen_(canvas, everyFrame) {}

// Defined where Source is complete, because deleting one through its smart pointer needs the full
// type.
Composer::~Composer() = default;

bool Composer::Open(std::string& error) {
    auto source = std::make_unique<Source>();
    source->stream = &stream_;
    if (!ReadExact(stream_, source->head, kSignatureSize) ||
        std::memcmp(source->head, kSignature, kSignatureSize) != 0) {
        error = "Not a GIF file";
        return false;
    }
    // Opening reads the header and the logical screen descriptor.
    int code = 0;
    // Stored in the member before the library opens: it keeps this pointer as UserData and reads
    // through it until it is closed, so the Source has to outlive the local variable.
    source_ = std::move(source);
    gif_.reset(DGifOpen(source_.get(), ReadFromSource, &code));
    if (!gif_) {
        error = ErrorText("Can't read GIF screen descriptor", code);
        return false;
    }
    return true;
}

// Reads up to the next image descriptor, the end mark or a failure. separator, when given, is set
// as soon as an image's mark was read, so it is true even if the descriptor after it fails; it is
// not cleared here.
Composer::Found Composer::ReadRecords(std::string& error, bool* separator) {
    // A control extension speaks for one image; without the reset its transparency and disposal
    // would carry over to a later image that has none.
    control_ = Control{};
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif_.get(), &type) == GIF_ERROR) {
            error = ErrorText("Can't read GIF record", gif_->Error);
            return Found::kFailed;
        }
        if (type == TERMINATE_RECORD_TYPE) return Found::kEnd;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (separator) *separator = true;
            if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) {
                error = ErrorText("Can't read GIF image descriptor", gif_->Error);
                return Found::kFailed;
            }
            return Found::kImage;
        }
        if (type != EXTENSION_RECORD_TYPE) {
            error = "Unknown GIF record";
            return Found::kFailed;
        }
        int ext = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_.get(), &ext, &block) == GIF_ERROR) {
            error = ErrorText("Can't read GIF extension", gif_->Error);
            return Found::kFailed;
        }
        // The last graphic control extension before the image stands.
        if (ext == GRAPHICS_EXT_FUNC_CODE && block) {
            GraphicsControlBlock gcb{};
            // block[0] is the data's length and the data follow it. The library refuses a length
            // other than 4, and such an extension also cancels what an earlier one set.
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                control_ = Control{gcb.TransparentColor, gcb.DisposalMode};
            } else {
                control_ = Control{};
            }
        }
        // The remaining blocks have to be read up to the null that ends the extension, or the next
        // record type would be taken from the middle of its data.
        while (block) {
            if (DGifGetExtensionNext(gif_.get(), &block) == GIF_ERROR) {
                error = ErrorText("Can't read GIF extension", gif_->Error);
                return Found::kFailed;
            }
        }
    }
}

bool Composer::CheckImage(std::string& error) {
    const GifImageDesc& image = gif_->Image;
    const ColorMapObject* table = TableOf(*gif_);
    if (!table || table->ColorCount <= 0 || !table->Colors) {
        error = "GIF image has no colour table";
        return false;
    }
    // Pixel values are single bytes, so no entry past 256 could be reached.
    count_ = std::min(table->ColorCount, 256);
    // The image is decoded in full even where it lies off the screen, so its
    // own size is held to the memory limit too (one index byte per pixel).
    size_t area = 0;
    if (image.Width < 0 || image.Height < 0 ||
        !CheckedMul(static_cast<size_t>(image.Width), static_cast<size_t>(image.Height), area) ||
        area > VTIMAGE_MAX_MEMORY) {
        error = "GIF image exceeds VTIMAGE_MAX_MEMORY";
        return false;
    }
    if (images_ == 0) {
        // Some encoders write a logical screen of 0 x 0; the first image then
        // decides the screen's size. Any other size stands, and clips images.
        const bool noScreen = gif_->SWidth <= 0 || gif_->SHeight <= 0;
        // An image 50 wide at left 10 gives a screen 60 wide, which holds it whole.
        screen_.width = noScreen ? image.Left + image.Width : gif_->SWidth;
        screen_.height = noScreen ? image.Top + image.Height : gif_->SHeight;
        size_t pixels = 0;
        // Later frames keep an index and three colour bytes a pixel.
        if (everyFrame_ && (screen_.width <= 0 || screen_.height <= 0 ||
                            !CheckedMul(static_cast<size_t>(screen_.width),
                                        static_cast<size_t>(screen_.height), pixels) ||
                            pixels > VTIMAGE_MAX_MEMORY / 3)) {
            error = "GIF screen exceeds VTIMAGE_MAX_MEMORY";
            return false;
        }
    }
    return true;
}

Composer::Found Composer::NextImage(std::string& error, bool* separator) {
    const Found found = ReadRecords(error, separator);
    if (found != Found::kImage) return found;
    if (!CheckImage(error)) return Found::kFailed;
    return Found::kImage;
}

// Runs before Draw for each image, after the one before was disposed of. Without compose the
// screen is left alone, but the first table and any change from it are still noted. The screen is
// started at the first image only, so later images can be composed only if that one was.
bool Composer::Prepare(bool compose, std::string& error) {
    const ColorMapObject* table = TableOf(*gif_);
    // An index the table lacks counts as no transparency: with 4 colours, 7 becomes -1.
    const int transparent =
        control_.transparent >= 0 && control_.transparent < count_ ? control_.transparent : -1;
    if (images_ == 0) {
        firstTable_.assign(table->Colors, table->Colors + table->ColorCount);
        // The screen outside the image: transparent, else the background
        // colour (an index into the global table, used as it stands with a
        // local one).
        const int background = gif_->SBackGroundColor;
        // With 4 colours and no transparency, background 2 gives 2 and background 9 gives 0.
        const auto fill = static_cast<uint8_t>(transparent >= 0 ? transparent
                                               : background >= 0 && background < count_ ? background
                                                                                        : 0);
        if (compose && !screen_.Start(firstTable_.data(), count_, transparent, fill)) {
            error = screen_.Frame().LastErrorText();
            return false;
        }
    } else if (paletted_ && !SameTable(table, firstTable_)) {
        // Nothing sets this back: once tables differ, one index can mean two colours on the same
        // screen.
        paletted_ = false;
        if (compose && !screen_.TurnToFullColour()) {
            error = screen_.Frame().LastErrorText();
            return false;
        }
    }
    return true;
}

// stop may be null, and is asked before every row. On failure the rows drawn so far stay on the
// screen and images_ is not advanced.
bool Composer::Draw(bool compose, VtImage* stop, std::string& error) {
    const GifImageDesc& image = gif_->Image;
    const ColorMapObject* table = TableOf(*gif_);
    // The visible part of the image on the screen.
    const int left = image.Left, top = image.Top;
    // On a screen 100 wide, an image 30 wide at left 90 covers columns 90 to 99; one at left 120
    // gets the empty range 100 to 100.
    x0_ = std::clamp(left, 0, screen_.width);
    x1_ = std::clamp(left + image.Width, 0, screen_.width);
    y0_ = std::clamp(top, 0, screen_.height);
    y1_ = std::clamp(top + image.Height, 0, screen_.height);
    // Only a screen that later frames follow is disposed of.
    disposal_ = compose && everyFrame_ ? control_.disposal : DISPOSAL_UNSPECIFIED;
    // Has to happen before the first row lands, as it keeps what lies beneath the image.
    if (disposal_ == DISPOSE_PREVIOUS) saved_ = screen_.Save(x0_, x1_, y0_, y1_);

    const int clear =
        control_.transparent >= 0 && control_.transparent < count_ ? control_.transparent : -1;
    std::vector<GifPixelType> line(static_cast<size_t>(image.Width));
    // r is the row's place in the image, not the number of lines read: an interlaced GIF image of
    // 8 rows stores them as 0, 4, 2, 6, 1, 3, 5, 7.
    for (const int r : RowOrder(image.Height, image.Interlace)) {
        if (stop && stop->CancelRequested()) {
            error = "Cancelled";
            return false;
        }
        if (image.Width > 0 && DGifGetLine(gif_.get(), line.data(), image.Width) == GIF_ERROR) {
            error = ErrorText("Can't read GIF image data", gif_->Error);
            return false;
        }
        const int y = top + r;
        // A row that is not shown is dropped only after it was decoded: the lines form one
        // compressed stream, which must be used up before the next record can be read.
        if (!compose || y < y0_ || y >= y1_ || x0_ >= x1_) continue;
        // On the first image the screen holds the transparent index where it
        // is not drawn, so every value may land.
        screen_.DrawRow(y, x0_, x1_, line.data() + (x0_ - left), images_ == 0 ? -1 : clear,
                        table->Colors, count_);
    }
    ++images_;
    return true;
}

// Belongs between Draw and the next Prepare, once for each Draw, because it empties the saved
// pixels that a restore reads. Disposals other than these two leave the image standing.
void Composer::Dispose() {
    if (disposal_ == DISPOSE_BACKGROUND) {
        screen_.Clear(x0_, x1_, y0_, y1_);
    } else if (disposal_ == DISPOSE_PREVIOUS) {
        screen_.Restore(x0_, x1_, y0_, y1_, saved_);
    }
    std::vector<uint8_t>().swap(saved_);
}

}  // namespace vt::gif
