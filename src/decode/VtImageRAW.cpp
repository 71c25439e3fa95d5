#include "decode/VtImageRAW.h"

#include <libraw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "decode/DecoderSupport.h"
#include "decode/Loader.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// Largest raw file read into memory.
constexpr uint64_t kMaxRawFileBytes = uint64_t{512} << 20;
// Working memory the raw library may take for one picture.
constexpr uint64_t kMaxRawWorkBytes = 4 * VTIMAGE_MAX_MEMORY;

// Reads the rest of the stream into bytes; false when it is larger than the limit.
bool ReadWholeStream(VtFile& stream, std::vector<uint8_t>& bytes) {
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    if (size >= 0 && start >= 0 && size >= start) {
        const uint64_t left = static_cast<uint64_t>(size - start);
        if (left > kMaxRawFileBytes) return false;
        bytes.resize(static_cast<size_t>(left));
        bytes.resize(stream.Read(bytes.data(), 1, bytes.size()));
        return true;
    }
    // Length unknown: read in pieces up to the limit.
    constexpr size_t kPiece = 1 << 20;
    for (;;) {
        const size_t have = bytes.size();
        if (have + kPiece > kMaxRawFileBytes + kPiece) return false;
        bytes.resize(have + kPiece);
        const size_t got = stream.Read(bytes.data() + have, 1, kPiece);
        bytes.resize(have + got);
        if (got < kPiece) return bytes.size() <= kMaxRawFileBytes;
    }
}

int ProgressCallback(void* data, enum LibRaw_progress, int, int) {
    const VtImage* image = static_cast<const VtImage*>(data);
    return image->CancelRequested() ? 1 : 0;  // nonzero cancels
}

// Damaged or missing pixel data: the library carries on with what it has, so
// the first report is kept and turns the result into a failure.
struct DataErrors {
    int offset = 0;
    bool seen = false;
};

void DataErrorCallback(void* data, const char*, const int offset) {
    auto* errors = static_cast<DataErrors*>(data);
    if (errors->seen) return;
    errors->seen = true;
    errors->offset = offset;
}

// The stream as the raw library's byte source, for identification only: the
// library reads the few bytes it needs instead of a copy of the whole file.
// Positions, clamping and text reads behave as the library's own source over
// bytes in memory does, so a file is identified here exactly when it is
// identified in memory.
class StreamSource final : public LibRaw_abstract_datastream {
  public:
    explicit StreamSource(VtFile& stream, int64_t start, int64_t size)
        : stream_(stream), start_(start), size_(size) {}

    int valid() override { return 1; }
    int read(void* out, size_t itemSize, size_t count) override {
        if (itemSize == 0 || count == 0) return 0;
        uint64_t want = uint64_t{itemSize} * count;
        if (want > static_cast<uint64_t>(size_ - pos_)) want = static_cast<uint64_t>(size_ - pos_);
        if (want == 0) return 0;
        if (!stream_.Seek(start_ + pos_, SeekOrigin::kStart)) return 0;
        const size_t got = stream_.Read(out, 1, static_cast<size_t>(want));
        pos_ += static_cast<int64_t>(got);
        return static_cast<int>((got + itemSize - 1) / itemSize);
    }
    int seek(INT64 offset, int whence) override {
        const int64_t base = whence == SEEK_CUR ? pos_ : whence == SEEK_END ? size_ : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return 0;
        int64_t to = 0;
        if (__builtin_add_overflow(base, offset, &to)) to = offset < 0 ? 0 : size_;
        pos_ = to < 0 ? 0 : to > size_ ? size_ : to;
        return 0;
    }
    INT64 tell() override { return pos_; }
    INT64 size() override { return size_; }
    int get_char() override {
        uint8_t c = 0;
        return read(&c, 1, 1) == 1 ? c : -1;
    }
    char* gets(char* out, int capacity) override {
        if (pos_ >= size_ || capacity <= 0) return nullptr;
        int n = 0;
        while (n < capacity - 1) {
            const int c = get_char();
            if (c < 0) break;
            out[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        out[n] = 0;
        return out;
    }
    int scanf_one(const char* format, void* value) override {
        if (pos_ > size_) return 0;
        // The library scans at most a short token; a zero ends the text.
        char text[64] = {};
        const int64_t at = pos_;
        read(text, 1, sizeof text - 1);
        pos_ = at;
        const int result = std::sscanf(text, format, value);
        if (result > 0) {
            for (int skipped = 0; pos_ < size_;) {
                ++pos_;
                ++skipped;
                const size_t i = static_cast<size_t>(pos_ - at);
                const char c = i < sizeof text - 1 ? text[i] : 0;
                if (c == 0 || c == ' ' || c == '\t' || c == '\n' || skipped > 24) break;
            }
        }
        return result;
    }
    int eof() override { return pos_ >= size_ ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

  private:
    VtFile& stream_;
    int64_t start_;
    int64_t size_;
    int64_t pos_ = 0;
};

// A decoder object set up for the 8-bit developed picture, or null.
std::unique_ptr<LibRaw> NewDecoder() {
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(0));
    if (!raw) return nullptr;
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    params.half_size = 0;
    params.max_raw_memory_mb = static_cast<unsigned>(kMaxRawWorkBytes >> 20);
    return raw;
}

// The size and stored depth of the developed picture of an identified file;
// false with a message when it is empty or beyond the limits.
bool DevelopedSize(VtImage& image, const LibRaw& raw, uint32_t& width, uint32_t& height,
                   uint16_t& depth) {
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    width = sizes.width;
    height = sizes.height;
    if (sizes.flip & 4) std::swap(width, height);
    depth = raw.imgdata.idata.colors == 1 ? 8 : 24;
    const uint64_t stored = VtImage::StoredBytes(width, height, depth);
    // The library works on four 16-bit samples per pixel.
    const uint64_t work =
        uint64_t{sizes.width} * sizes.height * 8 + uint64_t{sizes.raw_width} * sizes.raw_height * 2;
    if (width == 0 || height == 0) {
        image.SetLastError("RAW: empty picture");
        return false;
    }
    if (stored > VTIMAGE_MAX_MEMORY || work > kMaxRawWorkBytes) {
        image.SetLastError("VTIMAGE_MAX_MEMORY exceeded");
        return false;
    }
    return true;
}

// What the library holds at most while it develops an identified file of
// fileBytes (copied whole): the raw data (two bytes a photosite, or four
// samples of two bytes where the file is not one colour filter array), its
// four 16-bit samples a pixel, the 8-bit developed picture, and the
// interpolation's working tiles.
uint64_t LibraryBytes(const LibRaw& raw, uint64_t fileBytes) {
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    const uint64_t pixels = uint64_t{sizes.width} * sizes.height;
    const uint64_t photosites = uint64_t{sizes.raw_width} * sizes.raw_height;
    const uint64_t colours = raw.imgdata.idata.colors == 1 ? 1 : 3;
    constexpr uint64_t kInterpolationBytes = uint64_t{16} << 20;
    return fileBytes + photosites * (raw.imgdata.idata.filters ? 2 : 8) + 8 * pixels +
           colours * pixels + kInterpolationBytes;
}

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

}  // namespace

bool VtImageRAW::Probe(const StreamHead&) {
    return true;
}

bool VtImageRAW::Decode(VtFile& stream) {
    if (CancelRequested()) {
        SetLastError("Cancelled");
        return false;
    }
    // Most streams that reach this class are no camera raw file at all:
    // identification by reads refuses them before the file is copied, and
    // answers a size-only read.
    const int64_t start = stream.Tell();
    const int64_t size = stream.Size();
    if (start >= 0 && size >= start) {
        const uint64_t length = static_cast<uint64_t>(size - start);
        std::unique_ptr<LibRaw> identified = NewDecoder();
        if (identified) {
            StreamSource source(stream, start, size - start);
            const int rc = identified->open_datastream(&source);
            stream.Seek(start, SeekOrigin::kStart);
            if (rc != LIBRAW_SUCCESS) {
                SetLastError("Not a camera raw file");
                return false;
            }
            if (SizeOnlyRequested() && length > 0 && length <= kMaxRawFileBytes) {
                uint32_t width = 0;
                uint32_t height = 0;
                uint16_t depth = 0;
                if (!DevelopedSize(*this, *identified, width, height, depth)) return false;
                settings.workBytes = LibraryBytes(*identified, length);
                return SizeOnlyResult(*this, width, height, depth, kFormatRAW);
            }
        }
    }
    std::vector<uint8_t> bytes;
    try {
        if (!ReadWholeStream(stream, bytes)) {
            SetLastError("RAW: file larger than %u MiB",
                         static_cast<unsigned>(kMaxRawFileBytes >> 20));
            return false;
        }
    } catch (const std::bad_alloc&) {
        SetLastError("RAW: can't allocate memory for the file");
        return false;
    }
    if (bytes.empty()) {
        SetLastError("Not a camera raw file");
        return false;
    }

    std::unique_ptr<LibRaw> raw = NewDecoder();
    if (!raw) {
        SetLastError("RAW: can't set up the decoder");
        return false;
    }

    DataErrors errors;
    raw->set_dataerror_handler(DataErrorCallback, &errors);

    int rc = raw->open_buffer(bytes.data(), bytes.size());
    if (rc == LIBRAW_FILE_UNSUPPORTED) {
        SetLastError("Not a camera raw file");
        return false;
    }
    if (rc != LIBRAW_SUCCESS) {
        SetLastError("RAW: %s", libraw_strerror(rc));
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t depth = 0;
    if (!DevelopedSize(*this, *raw, width, height, depth)) return false;
    if (SizeOnlyRequested()) {
        settings.workBytes = LibraryBytes(*raw, bytes.size());
        return SizeOnlyResult(*this, width, height, depth, kFormatRAW);
    }

    raw->set_progress_handler(ProgressCallback, this);
    rc = raw->unpack();
    if (rc == LIBRAW_SUCCESS && !errors.seen) rc = raw->dcraw_process();
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) {
        SetLastError("Cancelled");
        return false;
    }
    if (rc != LIBRAW_SUCCESS) {
        SetLastError("RAW: %s", libraw_strerror(rc));
        return false;
    }
    if (errors.seen) {
        if (errors.offset < 0) {
            SetLastError("RAW: unexpected end of file");
        } else {
            SetLastError("RAW: corrupt data near offset %d", errors.offset);
        }
        return false;
    }
    int err = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, MemImageDeleter> out(raw->dcraw_make_mem_image(&err));
    if (!out || err != LIBRAW_SUCCESS) {
        SetLastError("RAW: %s",
                     libraw_strerror(err != LIBRAW_SUCCESS ? err : LIBRAW_UNSPECIFIED_ERROR));
        return false;
    }
    const uint32_t outColors = out->colors;
    if (out->type != LIBRAW_IMAGE_BITMAP || out->bits != 8 || (outColors != 1 && outColors != 3) ||
        out->width == 0 || out->height == 0 ||
        uint64_t{out->data_size} < uint64_t{out->width} * out->height * outColors) {
        SetLastError("RAW: unexpected developed picture layout");
        return false;
    }
    if (!Create(out->width, out->height, outColors == 1 ? 8 : 24, kFormatRAW)) return false;
    if (outColors == 1) SetGreyPalette();
    const uint32_t w = out->width;
    const uint32_t h = out->height;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = out->data + size_t{y} * w * outColors;
        uint8_t* row = RowPointer(h - 1 - y);
        if (outColors == 1) {
            std::memcpy(row, in, w);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x, in += 3, row += 3) {
            row[0] = in[2];
            row[1] = in[1];
            row[2] = in[0];
        }
    }
    return true;
}

}  // namespace vt
