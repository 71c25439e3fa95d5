// Minimal DNG files written by the tests themselves: an uncompressed 16-bit
// colour filter array (red, green / green, blue), identity colour matrix and a
// neutral white balance, small enough to build for every case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing_dng {

// Little-endian TIFF writer for one IFD.
class TiffBuilder {
  public:
    // The numbers are the TIFF field type codes and Build writes them into the entries unchanged.
    // DataSize also relies on their order, with the one-byte types lowest.
    enum Type : uint16_t {
        kByte = 1,
        kAscii = 2,
        kShort = 3,
        kLong = 4,
        kRational = 5,
        kSRational = 10
    };

    // Entries are written in the order of the calls and nothing sorts them, while TIFF wants
    // ascending tags, so callers add them that way. Rationals are passed flat, numerator then
    // denominator.
    void Add(uint16_t tag, Type type, std::vector<uint32_t> values) {
        entries_.push_back({tag, type, std::move(values)});
    }
    // The closing zero is part of the value and of its count: a text of 9 characters is stored
    // with count 10.
    void AddText(uint16_t tag, const std::string& text) {
        std::vector<uint32_t> v(text.begin(), text.end());
        v.push_back(0);
        entries_.push_back({tag, kAscii, std::move(v)});
    }

    // The file; the pixel data goes at the end, and tag 273 points to it.
    std::vector<uint8_t> Build(const std::vector<uint8_t>& pixels) const {
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const size_t count = entries_.size();
        // Header, entry count, 12 bytes per entry and the offset of the next IFD. The 22 entries
        // of MakeDng give 8 + 2 + 264 + 4 = 278.
        const size_t dataStart = 8 + 2 + 12 * count + 4;
        std::vector<uint8_t> data;
        std::vector<uint8_t> ifd;
        Put16(ifd, static_cast<uint16_t>(count));
        for (const Entry& e : entries_) {
            std::vector<uint8_t> value;
            for (uint32_t v : e.values) {
                // The value passed for tag 273 is ignored. The pixels follow all out-of-line
                // values, whose total size is not yet known inside this loop, so DataSize works it
                // out beforehand: 278 + 140 = 418 for MakeDng.
                const uint32_t stored =
                    e.tag == 273 ? static_cast<uint32_t>(dataStart + DataSize()) : v;
                switch (e.type) {
                    case kByte:
                    case kAscii:
                        value.push_back(static_cast<uint8_t>(stored));
                        break;
                    case kShort:
                        Put16(value, static_cast<uint16_t>(stored));
                        break;
                    default:
                        Put32(value, stored);
                }
            }
            // A rational is two stored numbers but counts as one value, so the 18 numbers of a 3 x
            // 3 matrix give 9.
            const uint32_t n = static_cast<uint32_t>(e.type == kRational || e.type == kSRational
                                                         ? e.values.size() / 2
                                                         : e.values.size());
            Put16(ifd, e.tag);
            Put16(ifd, e.type);
            Put32(ifd, n);
            // TIFF keeps a value of up to four bytes in the entry itself, first byte first, with
            // zeros after it; a longer one is replaced by its offset from the start of the file.
            if (value.size() <= 4) {
                value.resize(4, 0);
                ifd.insert(ifd.end(), value.begin(), value.end());
            } else {
                Put32(ifd, static_cast<uint32_t>(dataStart + data.size()));
                data.insert(data.end(), value.begin(), value.end());
                // Keeps the next offset even, as TIFF requires. DataSize has to count the same
                // padding, or tag 273 would miss the pixels.
                if (data.size() % 2) data.push_back(0);
            }
        }
        // A next-IFD offset of zero ends the chain.
        Put32(ifd, 0);
        out.insert(out.end(), ifd.begin(), ifd.end());
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }

  private:
    struct Entry {
        uint16_t tag;
        Type type;
        std::vector<uint32_t> values;
    };
    static void Put16(std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    }
    static void Put32(std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    // Bytes of out-of-line values, computed the same way Build lays them out.
    size_t DataSize() const {
        size_t size = 0;
        for (const Entry& e : entries_) {
            // Must agree with the switch in Build. A rational comes out at 8 bytes because its two
            // numbers are separate elements.
            const size_t unit = e.type == kShort ? 2 : e.type <= kAscii ? 1 : 4;
            const size_t bytes = unit * e.values.size();
            // Values of up to four bytes sit in their entry and add nothing; 5 bytes add 6.
            if (bytes > 4) size += bytes + bytes % 2;
        }
        return size;
    }
    std::vector<Entry> entries_;
};

// A DNG of width x height whose red, green and blue sites hold the given
// 16-bit levels (white level 65535); orientation is the TIFF value.
inline std::vector<uint8_t> MakeDng(uint32_t width, uint32_t height, uint16_t red, uint16_t green,
                                    uint16_t blue, uint32_t orientation = 1) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Even rows alternate red and green, odd rows green and blue, the same pattern that
            // tag 33422 declares below as 0, 1, 1, 2.
            const uint16_t v =
                (y % 2 == 0) ? (x % 2 == 0 ? red : green) : (x % 2 == 0 ? green : blue);
            pixels.push_back(static_cast<uint8_t>(v));
            pixels.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    TiffBuilder t;
    t.Add(254, TiffBuilder::kLong, {0});
    t.Add(256, TiffBuilder::kLong, {width});
    t.Add(257, TiffBuilder::kLong, {height});
    t.Add(258, TiffBuilder::kShort, {16});
    t.Add(259, TiffBuilder::kShort, {1});
    t.Add(262, TiffBuilder::kShort, {32803});
    t.AddText(271, "Vantoreel");
    t.AddText(272, "Test Camera");
    // Only holds the place; Build puts the pixel offset here.
    t.Add(273, TiffBuilder::kLong, {0});
    t.Add(274, TiffBuilder::kShort, {orientation});
    t.Add(277, TiffBuilder::kShort, {1});
    // As many rows per strip as the picture has, so a single strip, and one offset and one byte
    // count, cover all pixels.
    t.Add(278, TiffBuilder::kLong, {height});
    t.Add(279, TiffBuilder::kLong, {width * height * 2});
    t.Add(284, TiffBuilder::kShort, {1});
    t.Add(33421, TiffBuilder::kShort, {2, 2});
    t.Add(33422, TiffBuilder::kByte, {0, 1, 1, 2});
    t.Add(50706, TiffBuilder::kByte, {1, 4, 0, 0});
    t.AddText(50708, "Vantoreel Test Camera");
    t.Add(50717, TiffBuilder::kLong, {65535});
    t.Add(50721, TiffBuilder::kSRational, {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1});
    t.Add(50728, TiffBuilder::kRational, {1, 1, 1, 1, 1, 1});
    t.Add(50778, TiffBuilder::kShort, {21});
    return t.Build(pixels);
}

}  // namespace vt::testing_dng
