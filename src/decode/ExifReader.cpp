#include "decode/ExifReader.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "decode/Bytes.h"

namespace vt {

namespace {

constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifDirectory = 0x8769;
constexpr uint16_t kTagInteropDirectory = 0xA005;

// Size of one item of each entry format (1 byte, ASCII, short, long, rational,
// signed byte, undefined, signed short, signed long, signed rational, float,
// double); format 0 carries no data.
constexpr uint32_t kBytesPerFormat[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr uint16_t kMaxFormat = 12;

// Length of "Exif\0\0" in front of the byte-order mark.
constexpr size_t kExifPrefix = 6;

// Double to single precision without leaving the float range.
float ToFloat(double v) {
    if (std::isnan(v)) return 0.0f;
    if (v > FLT_MAX) return HUGE_VALF;
    if (v < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(v);
}

}  // namespace

float ExifResolution::UnitFactor() const {
    switch (resolutionUnit) {
        case 1:
        case 2:
            return 1.0f;
        case 3:
            return 0.3937008f;
        case 4:
            return 0.03937008f;
        case 5:
            return 0.00003937008f;
        default:
            return 0.0f;
    }
}

bool ExifReader::Fail(const char* why) {
    diagnostic_ = why;
    return false;
}

uint16_t ExifReader::U16(size_t at) const {
    return littleEndian_ ? LoadU16LE(tiff_ + at) : LoadU16BE(tiff_ + at);
}

uint32_t ExifReader::U32(size_t at) const {
    return littleEndian_ ? LoadU32LE(tiff_ + at) : LoadU32BE(tiff_ + at);
}

// The first item of a value as a number. The caller has checked that a whole
// item lies inside the block.
double ExifReader::NumberAt(size_t at, uint16_t format) const {
    switch (format) {
        case 1:  // unsigned byte
            return tiff_[at];
        case 6:  // signed byte
            return static_cast<int8_t>(tiff_[at]);
        case 3:  // unsigned short
            return U16(at);
        case 8:  // signed short
            return static_cast<int16_t>(U16(at));
        case 4:  // unsigned long
            return U32(at);
        case 9:  // signed long
            return static_cast<int32_t>(U32(at));
        case 5: {  // unsigned rational
            const uint32_t num = U32(at), den = U32(at + 4);
            return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
        }
        case 10: {  // signed rational
            const auto num = static_cast<int32_t>(U32(at));
            const auto den = static_cast<int32_t>(U32(at + 4));
            return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
        }
        case 11: {  // single precision
            const uint32_t bits = U32(at);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        case 12: {  // double precision
            const uint64_t lo = U32(littleEndian_ ? at : at + 4);
            const uint64_t hi = U32(littleEndian_ ? at + 4 : at);
            const uint64_t bits = (hi << 32) | lo;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default:  // text, undefined bytes and format 0 carry no number
            return 0.0;
    }
}

bool ExifReader::ParseDirectory(uint32_t offset, int nesting, ExifResolution& out) {
    if (nesting > kMaxNesting) return Fail("Maximum directory nesting exceeded");
    if (++visits_ > kMaxDirectoryVisits) return Fail("Too many directories");
    if (offset > tiffLength_ || tiffLength_ - offset < 2)
        return Fail("Directory outside the block");

    const uint32_t entries = U16(offset);
    // At most 2 + 12 * 65535 bytes: no overflow in size_t.
    const size_t entriesStart = static_cast<size_t>(offset) + 2;
    const size_t entriesEnd = entriesStart + 12 * static_cast<size_t>(entries);
    if (entriesEnd > tiffLength_) return Fail("Illegally sized directory");

    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = entriesStart + 12 * static_cast<size_t>(i);
        const uint16_t tag = U16(entry);
        const uint16_t format = U16(entry + 2);
        const uint32_t count = U32(entry + 4);
        if (format > kMaxFormat) return Fail("Illegal number format");

        // 64-bit: a count near 2^32 times 8 bytes cannot wrap.
        const uint64_t byteCount = static_cast<uint64_t>(count) * kBytesPerFormat[format];
        size_t value = entry + 8;  // values of up to 4 bytes sit in the entry itself
        if (byteCount > 4) {
            const uint32_t valueOffset = U32(entry + 8);
            if (valueOffset > tiffLength_ || byteCount > tiffLength_ - valueOffset) {
                return Fail("Illegal pointer offset value");
            }
            value = valueOffset;
        }

        switch (tag) {
            case kTagXResolution:
                if (count > 0) out.xResolution = ToFloat(NumberAt(value, format));
                break;
            case kTagYResolution:
                if (count > 0) out.yResolution = ToFloat(NumberAt(value, format));
                break;
            case kTagResolutionUnit:
                if (count > 0) {
                    const double unit = NumberAt(value, format);
                    out.resolutionUnit = unit >= 1.0 && unit < 6.0 ? static_cast<int32_t>(unit) : 0;
                }
                break;
            case kTagOrientation:
                // Only the main picture's directory; the first value found counts.
                if (nesting == 0 && count > 0 && out.orientation == 0) {
                    const double number = NumberAt(value, format);
                    out.orientation = number >= 1.0 && number <= 8.0 && number == std::floor(number)
                                          ? static_cast<int32_t>(number)
                                          : 0;
                }
                break;
            case kTagExifDirectory:
            case kTagInteropDirectory:
                // Four bytes are readable here: in the entry itself, or more than
                // four checked bytes at the value offset.
                if (!ParseDirectory(U32(value), nesting + 1, out)) return false;
                break;
            default:
                break;
        }
    }

    // The link to the next directory follows the entries; a block that ends
    // right after the entries has no further directory.
    if (tiffLength_ - entriesEnd >= 4) {
        const uint32_t next = U32(entriesEnd);
        if (next != 0) return ParseDirectory(next, nesting + 1, out);
    }
    return true;
}

bool ExifReader::ParseBlock(const uint8_t* data, size_t length) {
    if (length < kExifPrefix || std::memcmp(data, "Exif\0\0", kExifPrefix) != 0) {
        return Fail("Incorrect Exif header");
    }
    tiff_ = data + kExifPrefix;
    tiffLength_ = length - kExifPrefix;
    visits_ = 0;
    if (tiffLength_ < 8) return Fail("Exif header too short");
    if (tiff_[0] == 'I' && tiff_[1] == 'I') {
        littleEndian_ = true;
    } else if (tiff_[0] == 'M' && tiff_[1] == 'M') {
        littleEndian_ = false;
    } else {
        return Fail("Invalid Exif alignment marker");
    }
    if (U16(2) != 42) return Fail("Invalid Exif start");

    ExifResolution found;
    if (!ParseDirectory(8, 0, found)) return false;
    const uint32_t firstOffset = U32(4);
    if (firstOffset > 8 && !ParseDirectory(firstOffset, 0, found)) return false;

    found.valid = true;
    result_ = found;
    diagnostic_ = "";
    return true;
}

}  // namespace vt
