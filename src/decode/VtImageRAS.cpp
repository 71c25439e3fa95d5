/*
 * Reads a Sun raster stream into a stored picture, as palette indexes or as blue, green, red
 * triples. Decode checks the fixed header, takes or skips the colour map, then pulls the pixel
 * bytes through a RasterBytes object that hides whether they are run-length encoded. The map has
 * to be consumed first, because the pixel data starts right behind it. Padding is drawn through
 * the same object, which keeps rows aligned in both forms.
 */
#include "decode/VtImageRAS.h"

#include <cstdint>

#include "decode/ByteReader.h"
#include "decode/Bytes.h"
#include "decode/DecoderSupport.h"

namespace vt {

namespace {

constexpr uint32_t kSunMagic = 0x59a66a95;
enum : uint32_t { kTypeOld = 0, kTypeStandard = 1, kTypeByteEncoded = 2, kTypeRgb = 3 };
enum : uint32_t { kMapNone = 0, kMapRgb = 1, kMapRaw = 2 };

// The pixel bytes of the file: straight from the stream, or expanded from the
// byte-encoded form (0x80 0 = one 0x80; 0x80 n v = n + 1 times v).
class RasterBytes {
  public:
    // Keeps a reference to the reader, which must outlive this object and already stand at the
    // first pixel byte.
    RasterBytes(ByteReader& in, bool encoded) : in_(in), encoded_(encoded) {}

    // Next byte, or -1 when the data ends.
    int Next() {
        if (!encoded_) return in_.Get();
        // A pending run is served before the stream is touched again.
        if (runLeft_ > 0) {
            --runLeft_;
            return runValue_;
        }
        const int c = in_.Get();
        if (c != 0x80) return c;
        const int n = in_.Get();
        // A zero count is the escape for a single literal 0x80; a negative one means the data
        // ended inside the escape.
        if (n <= 0) return n < 0 ? -1 : 0x80;
        const int v = in_.Get();
        if (v < 0) return -1;
        runValue_ = v;
        // One copy is returned now and n stay pending: 0x80 4 7 yields five 7s.
        runLeft_ = static_cast<uint32_t>(n);
        return v;
    }

  private:
    ByteReader& in_;
    bool encoded_;
    uint32_t runLeft_ = 0;
    int runValue_ = 0;
};

}  // namespace

bool VtImageRAS::Probe(const StreamHead& head) {
    return head.bytes.size() >= 4 && LoadU32BE(head.bytes.data()) == kSunMagic;
}

bool VtImageRAS::Decode(VtFile& stream) {
    ByteReader in(stream);
    uint8_t h[32];
    if (!in.Read(h, sizeof h) || LoadU32BE(h) != kSunMagic) {
        SetLastError("Not a Sun raster file");
        return false;
    }
    const uint32_t width = LoadU32BE(h + 4);
    const uint32_t height = LoadU32BE(h + 8);
    const uint32_t depth = LoadU32BE(h + 12);
    const uint32_t type = LoadU32BE(h + 20);
    const uint32_t mapType = LoadU32BE(h + 24);
    const uint32_t mapLength = LoadU32BE(h + 28);
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) {
        SetLastError("Sun raster: bad size %u x %u", width, height);
        return false;
    }
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) {
        SetLastError("Sun raster: unsupported depth %u", depth);
        return false;
    }
    if (type != kTypeOld && type != kTypeStandard && type != kTypeByteEncoded && type != kTypeRgb) {
        SetLastError("Sun raster: unsupported type %u", type);
        return false;
    }
    if (mapType > kMapRaw) {
        SetLastError("Sun raster: unsupported colour map type %u", mapType);
        return false;
    }
    const bool paletted = depth <= 8;
    const bool useMap = paletted && mapType == kMapRgb && mapLength > 0;
    // Bounds the read into map below: at most 2 entries (6 bytes) at depth 1 and 256 entries (768
    // bytes) at depth 8.
    if (useMap && (mapLength % 3 != 0 || mapLength / 3 > (1u << depth))) {
        SetLastError("Sun raster: bad colour map length %u", mapLength);
        return false;
    }
    const uint16_t storedDepth = paletted ? static_cast<uint16_t>(depth) : 24;

    // The colour map is read before the size-only answer: a file cut inside
    // it is refused in both modes.
    uint8_t map[768] = {};
    if (useMap) {
        if (!in.Read(map, mapLength)) {
            SetLastError("Sun raster: truncated colour map");
            return false;
        }
    } else if (!in.Skip(mapLength)) {
        SetLastError("Sun raster: truncated colour map");
        return false;
    }
    if (SizeOnlyRequested()) {
        return SizeOnlyResult(*this, width, height, storedDepth, kFormatRAS);
    }

    if (!Create(width, height, storedDepth, kFormatRAS)) return false;
    if (useMap) {
        const uint32_t n = mapLength / 3;
        // The map holds all reds, then all greens, then all blues; with 2 entries the channels
        // start at bytes 0, 2 and 4.
        CopyPaletteChannels(n, map, map + n, map + 2 * n);
    } else if (depth == 1) {
        SetPaletteEntry(0, 255, 255, 255);
        SetPaletteEntry(1, 0, 0, 0);
    } else if (depth == 8) {
        SetGreyPalette();
    }

    // File rows are padded to a multiple of 16 bits.
    const uint64_t fileRowBytes = (static_cast<uint64_t>(width) * depth + 15) / 16 * 2;
    // Bytes that carry pixels, without the padding. Three 8-bit pixels use 3 bytes of a 4-byte
    // file row. The sums are 64-bit because a large width times the depth would overflow 32 bits.
    const uint64_t usedBytes = (static_cast<uint64_t>(width) * depth + 7) / 8;
    const bool rgbOrder = type == kTypeRgb;
    // One object serves the whole picture, since a run may continue from one row into the next.
    RasterBytes bytes(in, type == kTypeByteEncoded);
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested(*this)) return false;
        uint8_t* row = RowPointer(height - 1 - y);
        bool ok = true;
        if (paletted) {
            for (uint64_t i = 0; ok && i < usedBytes; ++i) {
                const int c = bytes.Next();
                // At the end of the data c is -1; the loop then stops and the row is reported as
                // truncated.
                ok = c >= 0;
                row[i] = static_cast<uint8_t>(c);
            }
            if (ok && depth == 1 && width % 8 != 0) {
                // Clears the bits past the last pixel: at width 10 the mask is 0xc0.
                row[usedBytes - 1] &= static_cast<uint8_t>(0xff00 >> (width % 8));
            }
        } else {
            for (uint32_t x = 0; ok && x < width; ++x) {
                // The leading padding byte of a 32-bit pixel goes through Next too, as it is part
                // of the encoded data.
                if (depth == 32) ok = bytes.Next() >= 0;
                int c[3];
                for (int k = 0; k < 3; ++k) c[k] = bytes.Next();
                ok = ok && c[0] >= 0 && c[1] >= 0 && c[2] >= 0;
                uint8_t* out = row + 3 * static_cast<size_t>(x);
                // Stored order is blue, green, red; only the RGB type has red first in the file
                // and needs the swap.
                out[0] = static_cast<uint8_t>(rgbOrder ? c[2] : c[0]);
                out[1] = static_cast<uint8_t>(c[1]);
                out[2] = static_cast<uint8_t>(rgbOrder ? c[0] : c[2]);
            }
        }
        // Row padding; some writers leave it out after the last row.
        for (uint64_t i = usedBytes; ok && i < fileRowBytes; ++i) {
            if (bytes.Next() < 0) {
                // Missing padding is accepted only after the last row; in an earlier row it means
                // the following rows are missing too.
                ok = y + 1 == height;
                break;
            }
        }
        if (!ok) {
            SetLastError("Sun raster: truncated data at row %u of %u", y, height);
            return false;
        }
    }
    return true;
}

}  // namespace vt
