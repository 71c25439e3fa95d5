#include "decode/VtImageRAW.h"

#include <libraw.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "decode/JasSupport.h"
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
    return image->settings.stopRequest != 0 ? 1 : 0;  // nonzero cancels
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

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

}  // namespace

bool VtImageRAW::Decode(VtFile& stream) {
    if (settings.stopRequest != 0 && settings.stopRequest != -1) {
        SetLastError("Cancelled");
        return false;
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

    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(0));
    if (!raw) {
        SetLastError("RAW: can't set up the decoder");
        return false;
    }
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_bps = 8;
    params.half_size = 0;
    params.max_raw_memory_mb = static_cast<unsigned>(kMaxRawWorkBytes >> 20);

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
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    uint32_t width = sizes.width;
    uint32_t height = sizes.height;
    if (sizes.flip & 4) std::swap(width, height);
    const uint32_t colors = static_cast<uint32_t>(raw->imgdata.idata.colors);
    const uint16_t depth = colors == 1 ? 8 : 24;
    const uint64_t stored = (uint64_t{width} * depth + 31) / 32 * 4 * height;
    // The library works on four 16-bit samples per pixel.
    const uint64_t work =
        uint64_t{sizes.width} * sizes.height * 8 + uint64_t{sizes.raw_width} * sizes.raw_height * 2;
    if (width == 0 || height == 0) {
        SetLastError("RAW: empty picture");
        return false;
    }
    if (stored > VTIMAGE_MAX_MEMORY || work > kMaxRawWorkBytes) {
        SetLastError("VTIMAGE_MAX_MEMORY exceeded");
        return false;
    }
    if (settings.stopRequest == -1) {
        return SetHeaderOnlyResult(*this, width, height, depth, kFormatRAW);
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
