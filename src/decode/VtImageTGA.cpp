#include "decode/VtImageTGA.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "decode/ByteReader.h"
#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"

namespace vt {

// Layout read here (all fields little-endian):
//   0      length of the image identification field (skipped)
//   1      colour-map type: 0 none, 1 present
//   2      image type: 1 colour-mapped, 2 true-colour, 3 grey; 9, 10, 11 the
//          same with run-length packets
//   3..4   index of the first colour-map entry
//   5..6   number of colour-map entries
//   7      bits per colour-map entry: 15, 16, 24 or 32
//   8..11  screen origin (not used)
//   12..13 width, 14..15 height
//   16     bits per pixel: 8 (map index or grey), 15, 16, 24 or 32
//   17     descriptor: bits 0..3 alpha bits (not used, see below), bit 4
//          right-to-left, bit 5 top row first
// then the identification field, the colour map and the pixels. A
// run-length packet starts with a byte whose bit 7 tells a run (one pixel
// repeated) from a raw packet, and whose low 7 bits are the count less one;
// packets may go on from one row into the next, and a packet running past
// the last pixel is cut there.
//
// Colour-mapped pictures become 8-bit pictures whose palette holds the map at
// the entries its first index names, so pixel values are stored unchanged and
// a value outside the map shows black. Grey pictures become 8-bit pictures
// with a grey palette, true-colour ones 24-bit pictures: 15- and 16-bit
// pixels (and map entries) widen their 5-bit channels with their top bits.
// 32-bit pixels, and maps of 32-bit entries, carry alpha in their fourth byte
// whatever the descriptor's alpha bits say (many writers leave them 0); a
// picture whose alpha values are all 0 is taken as opaque.

namespace {

constexpr size_t kHeaderSize = 18;
constexpr uint8_t kDescriptorRightToLeft = 0x10;
constexpr uint8_t kDescriptorTopFirst = 0x20;

// Pixels in file order, raw or from run-length packets. A packet's state
// survives from one call to the next, so packets may cross rows.
class PixelReader {
  public:
    PixelReader(ByteReader& in, size_t pixelBytes, bool packets)
        : in_(in), pixelBytes_(pixelBytes), packets_(packets) {}

    // Fills count pixels of pixelBytes bytes each; false when the data ends.
    bool Read(uint8_t* out, size_t count) {
        if (!packets_) return in_.Read(out, count * pixelBytes_);
        while (count > 0) {
            if (left_ == 0) {
                const int head = in_.Get();
                if (head < 0) return false;
                left_ = (static_cast<unsigned>(head) & 0x7Fu) + 1u;
                run_ = (head & 0x80) != 0;
                if (run_ && !in_.Read(value_, pixelBytes_)) return false;
            }
            const size_t k = std::min(left_, count);
            if (run_) {
                for (size_t i = 0; i < k; ++i)
                    std::memcpy(out + i * pixelBytes_, value_, pixelBytes_);
            } else if (!in_.Read(out, k * pixelBytes_)) {
                return false;
            }
            out += k * pixelBytes_;
            left_ -= k;
            count -= k;
        }
        return true;
    }

  private:
    ByteReader& in_;
    size_t pixelBytes_;
    bool packets_;
    size_t left_ = 0;
    bool run_ = false;
    uint8_t value_[4] = {};
};

// A 5-bit channel widened to 8 bits.
uint8_t Widen5(uint32_t v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// Blue, green, red and alpha of a 15/16, 24 or 32-bit colour as stored.
RGBQUAD ColourOf(const uint8_t* p, uint32_t bytes) {
    if (bytes == 2) {
        const uint32_t v = LoadU16LE(p);
        return RGBQUAD{Widen5(v & 31u), Widen5((v >> 5) & 31u), Widen5((v >> 10) & 31u), 255};
    }
    return RGBQUAD{p[0], p[1], p[2], bytes == 4 ? p[3] : uint8_t{255}};
}

// The first test: a known image type and pixel depth, a size, and a colour map
// of at most 256 entries.
bool PassesFirstTest(const uint8_t* header) {
    const uint32_t imageType = header[2];
    const bool knownType = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                           imageType == 10 || imageType == 11;
    const uint32_t depth = header[16];
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return knownType && knownDepth && LoadU16LE(header + 12) != 0 && LoadU16LE(header + 14) != 0 &&
           LoadU16LE(header + 5) <= 256;
}

}  // namespace

// What the header says about the picture.
struct TgaLayout {
    enum class Kind { Mapped, TrueColour, Grey };
    uint32_t idLength = 0;
    uint32_t mapType = 0;
    uint32_t mapFirst = 0;
    uint32_t mapLength = 0;
    uint32_t mapBits = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;  // bits a pixel in the file
    uint8_t descriptor = 0;
    Kind kind = Kind::Grey;
    bool packets = false;     // run-length packets
    uint32_t bitDepth = 0;    // of the stored picture
    uint32_t entryBytes = 0;  // of a colour-map entry; 0 without a map
};

bool VtImageTGA::Probe(const StreamHead& head) {
    return head.bytes.size() >= kHeaderSize && PassesFirstTest(head.bytes.data());
}

// The header: the layout check. Refuses the kinds of picture that are not
// read (a map type or entry size, pixel depths that do not go with the image
// type, a map past the palette).
bool VtImageTGA::ReadLayout(VtFile& stream, TgaLayout& layout) {
    using Kind = TgaLayout::Kind;
    uint8_t header[kHeaderSize];
    if (!ReadExact(stream, header, sizeof header)) {
        SetLastError("Can't read TGA header");
        return false;
    }
    layout.idLength = header[0];
    layout.mapType = header[1];
    const uint32_t imageType = header[2];
    layout.mapFirst = LoadU16LE(header + 3);
    layout.mapLength = LoadU16LE(header + 5);
    layout.mapBits = header[7];
    layout.width = LoadU16LE(header + 12);
    layout.height = LoadU16LE(header + 14);
    layout.depth = header[16];
    layout.descriptor = header[17];

    if (!PassesFirstTest(header)) {
        SetLastError("Not a TGA file");
        return false;
    }
    if (layout.mapType > 1) {
        SetLastError("TGA colour map type %u is not supported", layout.mapType);
        return false;
    }
    layout.kind = (imageType & 7u) == 1   ? Kind::Mapped
                  : (imageType & 7u) == 2 ? Kind::TrueColour
                                          : Kind::Grey;
    layout.packets = imageType >= 9;
    if (!CheckKind(layout)) return false;
    layout.bitDepth = layout.kind == Kind::TrueColour ? 24 : 8;
    layout.entryBytes = layout.mapType == 1 ? (layout.mapBits + 7) / 8 : 0;
    return true;
}

// The kind check: the map and pixel sizes that go with the image type.
bool VtImageTGA::CheckKind(const TgaLayout& layout) {
    using Kind = TgaLayout::Kind;
    const uint32_t mapBits = layout.mapBits;
    const uint32_t depth = layout.depth;
    const bool mapBitsKnown = mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32;
    switch (layout.kind) {
        case Kind::Mapped:
            if (layout.mapType != 1 || layout.mapLength == 0) {
                SetLastError("TGA colour-mapped picture without a colour map");
                return false;
            }
            if (!mapBitsKnown) {
                SetLastError("TGA colour-map entries of %u bits are not supported", mapBits);
                return false;
            }
            if (depth != 8) {
                SetLastError("TGA colour-mapped pixels of %u bits are not supported", depth);
                return false;
            }
            // A map that starts past the last palette entry gives no pixel a
            // colour.
            if (layout.mapFirst >= 256) {
                SetLastError("TGA colour map starts at entry %u, past the 256 entries of a palette",
                             layout.mapFirst);
                return false;
            }
            break;
        case Kind::TrueColour:
            if (depth == 8) {
                SetLastError("TGA true-colour pixels of 8 bits are not supported");
                return false;
            }
            break;
        case Kind::Grey:
            if (depth != 8) {
                SetLastError("TGA grey pixels of %u bits are not supported", depth);
                return false;
            }
            break;
    }
    return true;
}

// Identification field and colour map: at most 255 and 256 x 32 bytes
// (entries wider than 32 bits are only skipped, in a picture without
// indices). map holds 256 x 32 bytes.
bool VtImageTGA::ReadColourMap(ByteReader& in, const TgaLayout& layout, uint8_t* map) {
    uint8_t skipped[256];
    if (!in.Read(skipped, layout.idLength)) {
        SetLastError("Can't read TGA image identification");
        return false;
    }
    if (!in.Read(map, static_cast<size_t>(layout.entryBytes) * layout.mapLength)) {
        SetLastError("Can't read TGA colour map");
        return false;
    }
    return true;
}

// The palette of a mapped or grey picture, and the alpha of each palette
// entry (values outside the map stay opaque). Gives whether the map's
// entries carry any alpha.
bool VtImageTGA::TakePalette(const TgaLayout& layout, const uint8_t* map, uint8_t* entryAlpha) {
    std::memset(entryAlpha, 255, 256);
    bool anyAlpha = false;
    if (layout.kind == TgaLayout::Kind::Mapped) {
        for (uint32_t i = 0; i < layout.mapLength && layout.mapFirst + i < 256; ++i) {
            const RGBQUAD c = ColourOf(map + i * layout.entryBytes, layout.entryBytes);
            const auto index = static_cast<uint8_t>(layout.mapFirst + i);
            SetPaletteEntry(index, c.rgbRed, c.rgbGreen, c.rgbBlue, 0);
            entryAlpha[index] = c.rgbReserved;
            if (c.rgbReserved != 0) anyAlpha = true;
        }
        if (!anyAlpha) std::memset(entryAlpha, 255, 256);
    } else if (layout.kind == TgaLayout::Kind::Grey) {
        SetGreyPalette();
    }
    return anyAlpha;
}

// The row reader: every row in file order into its stored row, mirrored as
// the descriptor says. anyAlpha tells, and is told, whether an alpha value
// other than 0 has been seen.
bool VtImageTGA::ReadPixels(ByteReader& in, const TgaLayout& layout, const uint8_t* entryAlpha,
                            bool& anyAlpha) {
    const uint32_t width = layout.width;
    const uint32_t height = layout.height;
    const size_t pixelBytes = (layout.depth + 7) / 8;
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[width * pixelBytes]);
    if (!line) {
        SetLastError("can't allocate memory");
        return false;
    }

    PixelReader pixels(in, pixelBytes, layout.packets);
    const bool topFirst = (layout.descriptor & kDescriptorTopFirst) != 0;
    const bool rightToLeft = (layout.descriptor & kDescriptorRightToLeft) != 0;
    uint8_t* alpha = AlphaPlane();
    for (uint32_t r = 0; r < height; ++r) {
        if (StopRequested(*this)) return false;
        if (!pixels.Read(line.get(), width)) {
            SetLastError("TGA pixel data ends early");
            return false;
        }
        const uint32_t y = topFirst ? height - 1 - r : r;
        uint8_t* row = RowPointer(y);
        uint8_t* alphaRow = alpha ? alpha + static_cast<size_t>(y) * width : nullptr;
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t x = rightToLeft ? width - 1 - i : i;
            const uint8_t* p = line.get() + i * pixelBytes;
            if (layout.bitDepth == 8) {
                row[x] = p[0];
                if (alphaRow) alphaRow[x] = entryAlpha[p[0]];
            } else {
                const RGBQUAD c = ColourOf(p, static_cast<uint32_t>(pixelBytes));
                row[3 * x] = c.rgbBlue;
                row[3 * x + 1] = c.rgbGreen;
                row[3 * x + 2] = c.rgbRed;
                if (alphaRow) {
                    alphaRow[x] = c.rgbReserved;
                    anyAlpha = anyAlpha || c.rgbReserved != 0;
                }
            }
        }
    }
    return true;
}

bool VtImageTGA::Decode(VtFile& stream) {
    TgaLayout layout;
    if (!ReadLayout(stream, layout)) return false;

    ByteReader in(stream);
    std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[256 * 32]);
    if (!map) {
        SetLastError("can't allocate memory");
        return false;
    }
    if (!ReadColourMap(in, layout, map.get())) return false;
    // The size-only answer comes after the colour map, so that a file cut
    // inside it is refused in both modes.
    if (SizeOnlyRequested()) {
        return SizeOnlyResult(*this, layout.width, layout.height,
                              static_cast<uint16_t>(layout.bitDepth), kFormatTGA);
    }
    if (!Create(layout.width, layout.height, layout.bitDepth, kFormatTGA)) return false;
    if (StopRequested(*this)) return false;

    uint8_t entryAlpha[256];
    bool anyAlpha = TakePalette(layout, map.get(), entryAlpha);
    const bool withAlpha =
        layout.kind == TgaLayout::Kind::Mapped ? layout.mapBits == 32 : layout.depth == 32;
    if (withAlpha && !CreateAlphaPlane()) {
        SetLastError("can't allocate memory");
        return false;
    }
    if (!ReadPixels(in, layout, entryAlpha, anyAlpha)) return false;
    if (layout.kind == TgaLayout::Kind::TrueColour && AlphaPlane() && !anyAlpha) {
        std::memset(AlphaPlane(), 255, static_cast<size_t>(layout.width) * layout.height);
    }
    return true;
}

}  // namespace vt
