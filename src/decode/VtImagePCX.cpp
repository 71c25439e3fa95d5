#include "decode/VtImagePCX.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "decode/ByteReader.h"
#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kPaletteMarker = 12;

// The next byte of the stream; a byte the file does not hold reads as 0
// (in.AtEnd() tells).
uint8_t NextOrZero(ByteReader& in) {
    const int c = in.Get();
    return static_cast<uint8_t>(c < 0 ? 0 : c);
}

}  // namespace

// What the header says about the picture's lines.
struct PcxLayout {
    int bits = 0;  // a plane's bits a pixel
    int32_t width = 0;
    int32_t height = 0;
    int planes = 0;
    size_t planeCount = 0;  // planes of 0 or fewer carry no data at all
    size_t bytesPerLine = 0;
    size_t lineBytes = 0;  // a decoded line: bytesPerLine a plane
    bool rgb = false;      // three or four planes of 8 bits
    uint32_t depth = 0;    // of the stored picture
    uint8_t palette[48] = {};
};

bool VtImagePCX::Probe(const StreamHead& head) {
    const auto& b = head.bytes;
    return b.size() >= kHeaderSize && b[0] == 10 && b[2] == 1;
}

namespace {

// One decoded line of a paletted picture as one index a pixel (8 per line
// byte at most): a single plane unpacked, or four planes of 1 bit put
// together. False for several planes of more than 1 bit.
bool LineIndices(const uint8_t* line, const PcxLayout& layout, uint8_t* indices) {
    const size_t bytesPerLine = layout.bytesPerLine;
    if (layout.planeCount != 0) std::memset(indices, 0, 8 * bytesPerLine);
    if (layout.planes == 1) {
        uint8_t* out = indices;
        for (size_t i = 0; i < bytesPerLine; ++i) {
            const uint8_t b = line[i];
            switch (layout.bits) {
                case 8:
                    *out++ = b;
                    break;
                case 4:
                    *out++ = static_cast<uint8_t>(b >> 4);
                    *out++ = b & 0x0F;
                    break;
                case 2:
                    for (int s = 6; s >= 0; s -= 2) *out++ = (b >> s) & 3;
                    break;
                case 1:
                    for (int s = 7; s >= 0; --s) *out++ = (b >> s) & 1;
                    break;
                default:
                    break;  // other depths carry no indices here
            }
        }
        return true;
    }
    if (layout.bits != 1) return false;
    for (size_t p = 0; p < layout.planeCount; ++p) {
        const uint8_t* plane = line + p * bytesPerLine;
        for (size_t i = 0; i < bytesPerLine; ++i) {
            for (int s = 7; s >= 0; --s) {
                if ((plane[i] >> s) & 1) {
                    uint8_t& index = indices[8 * i + static_cast<size_t>(7 - s)];
                    index = static_cast<uint8_t>(index | (1u << p));
                }
            }
        }
    }
    return true;
}

}  // namespace

// The header: the layout of the lines and the 16-colour map. Resolution
// fields are kept as they are, 0 included.
bool VtImagePCX::ReadLayout(VtFile& stream, PcxLayout& layout) {
    uint8_t header[kHeaderSize];
    if (!ReadExact(stream, header, sizeof header)) {
        SetLastError("Can't read PCX image");
        return false;
    }
    if (header[0] != 10) {
        SetLastError("Error: Not a PCX file");
        return false;
    }
    if (header[2] != 1) {
        SetLastError("PCX file has unknown encoding scheme");
        return false;
    }
    layout.bits = static_cast<int8_t>(header[3]);
    layout.width = static_cast<int32_t>(LoadU16LE(header + 8)) - LoadU16LE(header + 4) + 1;
    layout.height = static_cast<int32_t>(LoadU16LE(header + 10)) - LoadU16LE(header + 6) + 1;
    settings.xDpi = LoadU16LE(header + 12);
    settings.yDpi = LoadU16LE(header + 14);
    std::memcpy(layout.palette, header + 16, sizeof layout.palette);
    layout.planes = static_cast<int8_t>(header[65]);
    layout.bytesPerLine = LoadU16LE(header + 66);

    if (layout.planes > 4) {
        SetLastError("Can't handle image with more than 4 planes");
        return false;
    }
    if (layout.bytesPerLine == 0) {
        SetLastError("PCX lines of 0 bytes carry no pixels");
        return false;
    }
    layout.planeCount = layout.planes > 0 ? static_cast<size_t>(layout.planes) : 0;
    layout.lineBytes = layout.bytesPerLine * layout.planeCount;
    layout.rgb = (layout.planes == 3 || layout.planes == 4) && layout.bits == 8;
    // 24-bit for three or four planes of 8 bits, 4-bit for four planes of 1
    // bit, otherwise the header's bit count.
    layout.depth = layout.rgb                               ? 24
                   : layout.planes == 4 && layout.bits == 1 ? 4
                                                            : static_cast<uint32_t>(layout.bits);
    return true;
}

// The run-length coded lines into data (dataBytes of them).
bool VtImagePCX::DecodeRuns(ByteReader& in, uint8_t* data, size_t dataBytes) {
    size_t filled = 0;
    while (filled < dataBytes) {
        if (in.AtEnd()) {
            SetLastError("corrupted PCX");
            return false;
        }
        const uint8_t code = NextOrZero(in);
        if (code >= 0xC0) {
            const size_t count = code & 0x3Fu;
            const uint8_t value = NextOrZero(in);
            if (count > dataBytes - filled) {
                SetLastError("repeat count spans end of image");
                return false;
            }
            std::memset(data + filled, value, count);
            filled += count;
        } else {
            data[filled++] = code;
        }
    }
    // The last code or run value was missing and read as 0: the picture is
    // kept, with a word that the file is cut short.
    if (in.AtEnd()) AddWarning("file ends before its pixel data");
    return true;
}

// Palette: entries 0 to 15 from the header, the rest from the table that
// follows the data of a one-plane 8-bit picture.
bool VtImagePCX::TakePalette(ByteReader& in, const PcxLayout& layout) {
    uint8_t table[256][3] = {};
    std::memcpy(table, layout.palette, sizeof layout.palette);
    if (layout.bits == 8 && layout.planes == 1) {
        if (NextOrZero(in) != kPaletteMarker) {
            SetLastError("bad color map signature");
            return false;
        }
        for (auto& entry : table) {
            for (uint8_t& channel : entry) channel = NextOrZero(in);
        }
        if (in.AtEnd()) AddWarning("file ends inside its palette");
    } else if (layout.bits == 1 && layout.planes == 1) {
        std::memset(table[0], 0, 3);
        std::memset(table[1], 255, 3);
    }
    for (uint32_t i = 0; i < dibHeader.biClrUsed; ++i) {
        SetPaletteEntry(static_cast<uint8_t>(i), table[i][0], table[i][1], table[i][2], 0);
    }
    return true;
}

// The row reader: the decoded lines (top first, the planes of a line one
// after another) into the stored rows.
bool VtImagePCX::StoreLines(const uint8_t* data, const PcxLayout& layout) {
    const size_t bytesPerLine = layout.bytesPerLine;
    // One line of indices; pixels beyond what a line's bytes carry read 0.
    const size_t indexCount = static_cast<size_t>(layout.width) + 8 * bytesPerLine;
    // Only the pixels a line's bytes carry are written: Create left the others
    // at 0, which is what they read as. The work per line thus follows the
    // data, not the width a header claims (a header with no line bytes would
    // otherwise cost a pass over every pixel of a huge picture).
    const size_t carried = layout.planeCount == 0
                               ? 0
                               : std::min(static_cast<size_t>(layout.width),
                                          layout.rgb ? bytesPerLine : 8 * bytesPerLine);
    std::unique_ptr<uint8_t[]> indices(new (std::nothrow) uint8_t[indexCount]);
    if (!indices) {
        SetLastError("can't allocate memory");
        return false;
    }

    for (int32_t y = 0; y < layout.height; ++y) {
        if (StopRequested(*this)) return false;
        const uint8_t* line = data + static_cast<size_t>(y) * layout.lineBytes;
        const int32_t row = layout.height - 1 - y;
        if (layout.rgb) {
            for (size_t ux = 0; ux < carried; ++ux) {
                const auto x = static_cast<int32_t>(ux);
                const uint32_t red = line[ux];
                const uint32_t green = line[bytesPerLine + ux];
                const uint32_t blue = line[2 * bytesPerLine + ux];
                if (layout.planes == 4) SetAlphaAt(x, row, line[3 * bytesPerLine + ux]);
                SetPixelRGB(x, row, red | (green << 8) | (blue << 16));
            }
            continue;
        }
        if (!LineIndices(line, layout, indices.get())) {
            SetLastError("PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel");
            return false;
        }
        for (size_t x = 0; x < carried; ++x) SetIndexAt(static_cast<int32_t>(x), row, indices[x]);
    }
    return true;
}

bool VtImagePCX::Decode(VtFile& stream) {
    PcxLayout layout;
    if (!ReadLayout(stream, layout)) return false;
    const auto width = static_cast<uint32_t>(layout.width);
    const auto height = static_cast<uint32_t>(layout.height);
    if (SizeOnlyRequested()) {
        // Every line is decoded into one block before the pixels are set.
        if (layout.planes > 0 && layout.height > 0) {
            settings.workBytes = std::min<uint64_t>(
                uint64_t{layout.lineBytes} * static_cast<uint64_t>(height), VTIMAGE_MAX_MEMORY);
        }
        return SizeOnlyResult(*this, width, height,
                              static_cast<uint16_t>(VtImage::StoredDepth(layout.depth)),
                              kFormatPCX);
    }

    if (!Create(width, height, layout.depth, kFormatPCX)) return false;
    if (layout.rgb && layout.planes == 4) CreateAlphaPlane();
    if (StopRequested(*this)) return false;

    size_t dataBytes = 0;
    if (!CheckedMul(layout.lineBytes, static_cast<size_t>(layout.height), dataBytes) ||
        dataBytes > VTIMAGE_MAX_MEMORY) {
        SetLastError("can't allocate memory");
        return false;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[dataBytes == 0 ? 1 : dataBytes]);
    if (!data) {
        SetLastError("can't allocate memory");
        return false;
    }
    ByteReader in(stream);
    return DecodeRuns(in, data.get(), dataBytes) && TakePalette(in, layout) &&
           StoreLines(data.get(), layout);
}

}  // namespace vt
