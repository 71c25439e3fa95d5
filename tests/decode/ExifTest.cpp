// The EXIF block reader: the directory walk in both byte orders, the bounds on
// every offset and count, nesting and loop limits, and the orientation tag.
// (The sections that carry the blocks are found by libjpeg; JpegTest covers
// them through the decoder.)
//
// Blocks are parsed from heap buffers of exactly their own size, so the
// sanitizer build reports any read outside the block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "decode/ExifReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vt::ExifReader;
using vt::ExifResolution;

// ---------------------------------------------------------------------------
// Building EXIF blocks.

enum Format : uint16_t {
    // These are the TIFF field types, which fix the size of one value: 1 byte for kByte and
    // kAscii, 2 for kShort, 4 for kLong and kFloat, 8 for both rationals and kDouble.
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
};

// In the block an entry takes 12 bytes: tag at 0, format at 2, count at 4, value at 8. The tests
// patch single fields using these distances.
struct Entry {
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    uint32_t value;  // offset, or an inline value (shorts and bytes left-aligned)
};

Entry Short(uint16_t tag, uint16_t v) {
    return {tag, kShort, 1, v};
}
// The long is the offset of another directory when the tag is one of the sub-directory tags,
// 0x8769 or 0xA005.
Entry Link(uint16_t tag, uint32_t offset) {
    return {tag, kLong, 1, offset};
}
// Eight bytes do not fit the value field, so the entry holds the offset where numerator and
// denominator lie.
Entry Rational(uint16_t tag, uint32_t offset) {
    return {tag, kRational, 1, offset};
}

// Writes a TIFF structure piece by piece into a growing buffer. Offsets count from the byte order
// mark, as the links inside the block do, and Block() puts the six-byte prefix in front at the
// end. Nothing is checked for overlap or sense, so tests can lay out damaged structures too.
class Tiff {
  public:
    explicit Tiff(bool little, uint32_t firstOffset = 8) : little_(little) {
        bytes_ = {static_cast<uint8_t>(little ? 'I' : 'M'),
                  static_cast<uint8_t>(little ? 'I' : 'M')};
        // 42 is stored in the chosen byte order, as 2A 00 or 00 2A, so the reader can check it
        // against the mark.
        Put16(2, 42);
        Put32(4, firstOffset);
    }

    // Only the low 16 bits of v are stored.
    void Put16(size_t at, uint32_t v) {
        Grow(at + 2);
        const auto hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
        bytes_[at] = little_ ? lo : hi;
        bytes_[at + 1] = little_ ? hi : lo;
    }
    // The halves swap places along with the bytes in them: 0x12345678 becomes 78 56 34 12 in
    // little-endian order and 12 34 56 78 in big-endian order.
    void Put32(size_t at, uint32_t v) {
        Put16(at + (little_ ? 0 : 2), v & 0xFFFF);
        Put16(at + (little_ ? 2 : 0), v >> 16);
    }
    void PutRational(size_t at, uint32_t num, uint32_t den) {
        Put32(at, num);
        Put32(at + 4, den);
    }
    // A directory at `at`; returns the offset just past its next-link.
    size_t PutDirectory(size_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        // A directory is a two-byte count, 12 bytes for each entry and a four-byte link, so three
        // entries at 8 end at 8 + 2 + 36 + 4 = 50.
        Put16(at, static_cast<uint32_t>(entries.size()));
        size_t e = at + 2;
        for (const Entry& en : entries) {
            Put16(e, en.tag);
            Put16(e + 2, en.format);
            Put32(e + 4, en.count);
            // A single short or byte belongs in the first bytes of the value field. In big-endian
            // order Put32 would write 3 as 00 00 00 03, and a short taken from the front would
            // read as 0.
            const bool leftAligned = (en.format == kShort || en.format == kByte) && en.count == 1;
            if (leftAligned && en.format == kShort) {
                Put16(e + 8, en.value);
                Put16(e + 10, 0);
            } else if (leftAligned) {
                Grow(e + 12);
                bytes_[e + 8] = static_cast<uint8_t>(en.value);
                bytes_[e + 9] = bytes_[e + 10] = bytes_[e + 11] = 0;
            } else {
                // Everything else is written as a plain 32-bit number: offsets, inline longs, and
                // the unused value of an entry whose count is 0.
                Put32(e + 8, en.value);
            }
            e += 12;
        }
        // A link of 0 ends the chain of directories.
        Put32(e, next);
        return e + 4;
    }
    // Cuts the structure short or pads it with zeros, which sets the exact end that the bounds are
    // tested against.
    void Resize(size_t n) { bytes_.resize(n); }
    size_t Size() const { return bytes_.size(); }
    Bytes& Raw() { return bytes_; }

    // The APP1 section data: "Exif", two zero bytes, then the block.
    Bytes Block() const {
        // The prefix moves everything by six: offset 8 in the builder is index 14 in the block.
        // Tests that patch the finished bytes have to add it.
        Bytes b = {'E', 'x', 'i', 'f', 0, 0};
        b.insert(b.end(), bytes_.begin(), bytes_.end());
        return b;
    }

  private:
    // Only ever enlarges, filling gaps with zeros, so pieces can be written in any order and later
    // writes may patch earlier ones.
    void Grow(size_t n) {
        if (bytes_.size() < n) bytes_.resize(n, 0);
    }
    bool little_;
    Bytes bytes_;
};

// The usual layout: one directory at 8 with the three resolution tags, the
// rationals behind it.
Tiff ResolutionTiff(bool little, uint32_t xNum, uint32_t yNum, uint16_t unit) {
    Tiff t(little);
    // The directory ends at 50, where the first rational starts; the second follows at 58 and the
    // structure ends at 66. The invalid cases below rely on these numbers.
    const size_t data = t.PutDirectory(8, {Rational(282, 50), Rational(283, 58), Short(296, unit)});
    EXPECT_EQ(data, 50u);
    t.PutRational(50, xNum, 1);
    t.PutRational(58, yNum, 1);
    return t;
}

// What one parse gave: the return value, the values read, and the reader's diagnostic, which tests
// print when a block is refused unexpectedly.
struct Outcome {
    bool valid;
    ExifResolution result;
    std::string why;
};

Outcome Parse(const Bytes& block) {
    // Exactly the block's size: any read past it is a heap overflow.
    auto copy = std::make_unique<uint8_t[]>(block.size());
    // An empty vector may give a null pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!block.empty()) std::memcpy(copy.get(), block.data(), block.size());
    // A new reader for each block, so no value or visit count carries over from an earlier parse.
    ExifReader reader;
    const bool valid = reader.ParseBlock(copy.get(), block.size());
    return {valid, reader.Result(), reader.Diagnostic()};
}

// ---------------------------------------------------------------------------
// Directory walk.

class ExifByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ExifByteOrder, ReadsTheResolutionTags) {
    const Outcome o = Parse(ResolutionTiff(GetParam(), 300, 150, 2).Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_TRUE(o.result.valid);
    EXPECT_EQ(o.result.xResolution, 300.0f);
    EXPECT_EQ(o.result.yResolution, 150.0f);
    EXPECT_EQ(o.result.resolutionUnit, 2);
}

TEST_P(ExifByteOrder, FollowsSubDirectoriesAndNextLinksInOrder) {
    // IFD0: XResolution 100, then the EXIF directory (XResolution 200, with an
    // interoperability directory setting the unit), then IFD1 (XResolution 300).
    Tiff t(GetParam());
    // The five directories and values do not overlap: two entries at 8 end at 38, two at 100 end
    // at 130, one at 140 ends at 158 and one at 160 ends at 178, before the rationals at 200.
    t.PutDirectory(8, {Rational(282, 200), Link(0x8769, 100)}, 160);
    t.PutDirectory(100, {Rational(282, 208), Link(0xA005, 140)});
    t.PutDirectory(140, {Short(296, 3)});
    t.PutDirectory(160, {Rational(282, 216)});
    t.PutRational(200, 100, 1);
    t.PutRational(208, 200, 1);
    t.PutRational(216, 300, 1);
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    // A later directory overwrites an earlier value, so 300 shows that the next link is followed
    // after the sub-directories. The unit is set in the innermost directory alone, so 3 shows that
    // it was reached.
    EXPECT_EQ(o.result.xResolution, 300.0f);
    EXPECT_EQ(o.result.resolutionUnit, 3);
}

TEST_P(ExifByteOrder, AlsoReadsTheDirectoryAtTheFirstOffset) {
    Tiff t(GetParam(), 40);
    // This directory has no next link and the header points to 40, so the unit can come only from
    // a walk at 8, and the resolution only from a walk at the first offset.
    t.PutDirectory(8, {Short(296, 2)});
    t.PutDirectory(40, {Rational(282, 80)});
    t.PutRational(80, 72, 1);
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.xResolution, 72.0f);
    EXPECT_EQ(o.result.resolutionUnit, 2);
}

INSTANTIATE_TEST_SUITE_P(Exif, ExifByteOrder, ::testing::Bool(),
                         [](const auto& tc) { return tc.param ? "Intel" : "Motorola"; });

struct ValueCase {
    const char* name;
    uint16_t format;
    Bytes raw;  // big-endian bytes of the value, at offset 100
    float expected;
};

class ExifValueFormat : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ExifValueFormat, ConvertsToANumber) {
    // Big-endian, because the raw bytes of the cases are written in that order.
    Tiff t(false);
    const ValueCase& c = GetParam();
    // The number 100 does double duty: it is the offset of an eight-byte value, and the value
    // itself for formats that fit into the entry.
    t.PutDirectory(8, {{282, c.format, 1, 100}});
    t.Resize(100);
    t.Raw().insert(t.Raw().end(), c.raw.begin(), c.raw.end());
    // Padding to 120 keeps an eight-byte value, which ends at 108, well inside the block; these
    // cases test conversion, not bounds.
    t.Raw().resize(120);
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.xResolution, c.expected);
}

// The bytes 0, 0, 2, 88 are 2 * 256 + 88 = 600, and 600 / 2 = 300; 0xFFFFFF38 is -200 when signed,
// which gives -100. The bits of 100 taken as a float are a tiny denormal, about 1.4e-43. A zero
// denominator, NaN and text all give 0 and leave the block valid, while a double too large for a
// float becomes infinity.
INSTANTIATE_TEST_SUITE_P(
    Exif, ExifValueFormat,
    ::testing::Values(
        // Values of up to four bytes sit in the entry; the offset field then
        // holds them (here: the bytes of the number 100).
        ValueCase{"ShortInline", kShort, {}, 100.0f}, ValueCase{"LongInline", kLong, {}, 100.0f},
        ValueCase{"Rational", kRational, {0, 0, 2, 88, 0, 0, 0, 2}, 300.0f},
        ValueCase{"RationalZeroDenominator", kRational, {0, 0, 2, 88, 0, 0, 0, 0}, 0.0f},
        ValueCase{"RationalLargeNumerator",
                  kRational,
                  {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1},
                  4294967295.0f},
        ValueCase{"SignedRational", kSRational, {0xFF, 0xFF, 0xFF, 0x38, 0, 0, 0, 2}, -100.0f},
        ValueCase{"FloatInline", kFloat, {}, 1.4e-43f},
        ValueCase{"Double", kDouble, {0x40, 0x58, 0x10, 0, 0, 0, 0, 0}, 96.25f},
        ValueCase{"DoubleBeyondFloat", kDouble, {0x7F, 0xE0, 0, 0, 0, 0, 0, 0}, HUGE_VALF},
        ValueCase{"DoubleNaN", kDouble, {0x7F, 0xF8, 0, 0, 0, 0, 0, 0}, 0.0f},
        ValueCase{"Text", kAscii, {}, 0.0f}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExifValues, ShortAndByteUnitsAndCountZero) {
    for (uint16_t format : {uint16_t{kShort}, uint16_t{kByte}}) {
        Tiff t(true);
        // In little-endian order both formats put the 3 into the first byte of the field, so a
        // reader that took too many bytes would be helped only by the zeros behind it.
        t.PutDirectory(8, {{296, format, 1, 3}});
        const Outcome o = Parse(t.Block());
        ASSERT_TRUE(o.valid) << o.why;
        EXPECT_EQ(o.result.resolutionUnit, 3);
    }
    // An entry without values changes nothing.
    Tiff t(true);
    // Were the count ignored, the second entry would turn the unit into 5 and the third, whose
    // offset lies far outside, would make the block invalid.
    t.PutDirectory(8, {Short(296, 2), {296, kShort, 0, 5}, {282, kRational, 0, 0xFFFFFFF0u}});
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.resolutionUnit, 2);
    EXPECT_EQ(o.result.xResolution, 0.0f);
}

struct UnitCase {
    int32_t unit;
    float factor;
};

class ExifUnitFactor : public ::testing::TestWithParam<UnitCase> {};

TEST_P(ExifUnitFactor, MapsUnitToInchFactor) {
    ExifResolution r;
    // The unit is set directly, without a block, so that values the parser would turn into 0 reach
    // UnitFactor as well.
    r.resolutionUnit = GetParam().unit;
    EXPECT_EQ(r.UnitFactor(), GetParam().factor);
}

// The factors for 3, 4 and 5 are the inches in a centimetre, a millimetre and a micrometre:
// 1/2.54, 1/25.4 and 1/25400. Units outside 1 to 5 give 0.
INSTANTIATE_TEST_SUITE_P(Exif, ExifUnitFactor,
                         ::testing::Values(UnitCase{0, 0.0f}, UnitCase{1, 1.0f}, UnitCase{2, 1.0f},
                                           UnitCase{3, 0.3937008f}, UnitCase{4, 0.03937008f},
                                           UnitCase{5, 0.00003937008f}, UnitCase{6, 0.0f},
                                           UnitCase{-1, 0.0f}),
                         [](const auto& tc) {
                             // A test name may not contain a minus sign, so -1 needs a word.
                             return tc.param.unit < 0 ? std::string("Negative")
                                                      : "Unit" + std::to_string(tc.param.unit);
                         });

TEST(ExifValues, UnitOutOfRangeIsNoUnit) {
    // An unknown unit is no damage: the block stays valid and the unit reads as 0. 0xFFFFFFFF
    // would be -1 as a signed number and must not get through as that either.
    for (uint32_t raw : {0u, 6u, 0xFFFFFFFFu}) {
        Tiff t(true);
        t.PutDirectory(8, {{296, kLong, 1, raw}});
        const Outcome o = Parse(t.Block());
        ASSERT_TRUE(o.valid);
        EXPECT_EQ(o.result.resolutionUnit, 0) << raw;
    }
}

// ---------------------------------------------------------------------------
// Invalid blocks.

struct InvalidCase {
    const char* name;
    std::function<Bytes()> make;
};

class ExifInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(ExifInvalid, IsRefusedWithoutReadingOutside) {
    const Outcome o = Parse(GetParam().make());
    EXPECT_FALSE(o.valid);
    // The result has to be marked invalid too, even where good tags were read before the fault was
    // met.
    EXPECT_FALSE(o.result.valid);
    EXPECT_FALSE(o.why.empty());
}

// Takes the builder by value and overwrites 32 bits in it. In the calls below the first entry
// starts at 10, so 10 + 4 is its count and 10 + 8 its value. Offset 60 fails because 60 + 8 = 68
// passes the end at 66; 0xFFFFFFFC + 8 would wrap to 4 in 32 bits.
Bytes Patched(Tiff t, size_t at, uint32_t v) {
    t.Put32(at, v);
    return t.Block();
}

INSTANTIATE_TEST_SUITE_P(
    Exif, ExifInvalid,
    ::testing::Values(
        InvalidCase{"Empty", [] { return Bytes{}; }},
        InvalidCase{"OnlyExifWord",
                    [] {
                        return Bytes{'E', 'x', 'i', 'f'};
                    }},
        InvalidCase{"WrongPrefix",
                    [] {
                        Bytes b = ResolutionTiff(true, 1, 1, 2).Block();
                        // Index 5 is the second of the two zero bytes after "Exif".
                        b[5] = 1;
                        return b;
                    }},
        InvalidCase{"HeaderCut",
                    [] {
                        Bytes b = ResolutionTiff(true, 1, 1, 2).Block();
                        // Six bytes of prefix and seven of the eight-byte header, so the first
                        // offset lacks its last byte.
                        b.resize(13);
                        return b;
                    }},
        InvalidCase{"MixedByteOrder",
                    [] {
                        Bytes b = ResolutionTiff(true, 1, 1, 2).Block();
                        // Index 7 is the second byte of the mark, which now reads "IM".
                        b[7] = 'M';
                        return b;
                    }},
        InvalidCase{"Not42",
                    [] {
                        Bytes b = ResolutionTiff(false, 1, 1, 2).Block();
                        // In big-endian order the low byte of 42 is at offset 3, which is index 9
                        // in the block.
                        b[9] = 43;
                        return b;
                    }},
        InvalidCase{"NoFirstDirectory",
                    [] {
                        Tiff tiff(true);
                        // Nothing follows the header, so the directory expected at 8 has no room
                        // even for its count.
                        tiff.Resize(8);
                        return tiff.Block();
                    }},
        InvalidCase{"DirectoryCountBeyondBlock",
                    [] {
                        Tiff tiff = ResolutionTiff(true, 1, 1, 2);
                        // The entries alone would run to 8 + 2 + 240 = 250, in a structure of 66
                        // bytes.
                        tiff.Put16(8, 20);  // 20 entries do not fit
                        return tiff.Block();
                    }},
        InvalidCase{"FirstOffsetBeyondBlock",
                    [] {
                        Tiff tiff = ResolutionTiff(true, 1, 1, 2);
                        // The directory at 8 is still good; the bad first offset alone must be
                        // enough for a refusal.
                        tiff.Put32(4, 1000);
                        return tiff.Block();
                    }},
        InvalidCase{"FirstOffsetAtLastByte",
                    [] {
                        Tiff tiff = ResolutionTiff(true, 1, 1, 2);
                        // At offset 65 one byte is left, while the count of a directory needs two.
                        tiff.Put32(4, static_cast<uint32_t>(tiff.Size() - 1));
                        return tiff.Block();
                    }},
        InvalidCase{"ValueOffsetBeyondBlock",
                    [] { return Patched(ResolutionTiff(true, 1, 1, 2), 10 + 8, 60); }},
        InvalidCase{"ValueOffsetHuge",
                    [] { return Patched(ResolutionTiff(false, 1, 1, 2), 10 + 8, 0xFFFFFFFCu); }},
        InvalidCase{"CountOverflowsThirtyTwoBits",
                    [] {
                        // 0x20000001 rationals: 8 * count wraps to 8 in 32 bits.
                        return Patched(ResolutionTiff(true, 1, 1, 2), 10 + 4, 0x20000001u);
                    }},
        InvalidCase{"CountMaximal",
                    [] { return Patched(ResolutionTiff(true, 1, 1, 2), 10 + 4, 0xFFFFFFFFu); }},
        InvalidCase{"FormatAbove12",
                    [] {
                        Tiff tiff(true);
                        // Format 13 is the first one past the known range of 0 to 12.
                        tiff.PutDirectory(8, {{282, 13, 1, 0}});
                        return tiff.Block();
                    }},
        InvalidCase{"SubDirectoryBeyondBlock",
                    [] {
                        Tiff tiff(true);
                        tiff.PutDirectory(8, {Link(0x8769, 5000)});
                        return tiff.Block();
                    }},
        InvalidCase{"SubDirectoryAtEnd",
                    [] {
                        Tiff tiff(true);
                        const size_t end = tiff.PutDirectory(8, {Link(0x8769, 0)});
                        // The end, 26, is known only once the directory is written, so the link is
                        // patched afterwards: 18 is the value field of the first entry (8 + 2 +
                        // 8). The sub-directory then starts exactly where the block stops.
                        tiff.Put32(18, static_cast<uint32_t>(end));
                        return tiff.Block();
                    }},
        InvalidCase{"NextLinkBeyondBlock",
                    [] {
                        Tiff tiff(false);
                        tiff.PutDirectory(8, {Short(296, 2)}, 0x7FFFFFFF);
                        return tiff.Block();
                    }},
        InvalidCase{"InvalidSubDirectoryEntry",
                    [] {
                        Tiff tiff(true);
                        tiff.PutDirectory(8, {Short(296, 2), Link(0x8769, 40)});
                        // The fault is one level down, behind a good unit tag; it must still make
                        // the whole block invalid.
                        tiff.PutDirectory(40, {{282, 99, 1, 0}});
                        return tiff.Block();
                    }},
        InvalidCase{"SelfLinkedDirectory",
                    [] {
                        Tiff tiff(true);
                        tiff.PutDirectory(8, {Short(296, 2)}, 8);
                        return tiff.Block();
                    }},
        InvalidCase{"SubDirectoryLinksToItself",
                    [] {
                        Tiff tiff(true);
                        tiff.PutDirectory(8, {Link(0x8769, 8)});
                        return tiff.Block();
                    }},
        InvalidCase{"TwoDirectoriesLinkEachOther",
                    [] {
                        Tiff tiff(false);
                        tiff.PutDirectory(8, {Link(0xA005, 40)});
                        // The loop uses both kinds of link: 8 leads to 40 as a sub-directory, and
                        // 40 leads back to 8 as its next directory.
                        tiff.PutDirectory(40, {Short(296, 2)}, 8);
                        return tiff.Block();
                    }}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ExifBounds, ValueEndingExactlyAtBlockEndIsInside) {
    Tiff t(true);
    // One entry at 8 ends at 26, so the rational takes 26 to 33 and 26 + 8 equals the size of 34:
    // the end itself is allowed.
    t.PutDirectory(8, {Rational(282, 26)});
    t.PutRational(26, 72, 1);
    ASSERT_EQ(t.Size(), 34u);
    Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.xResolution, 72.0f);

    // Offset 18 is the value field of the entry; 27 + 8 = 35 is one more than the block has.
    t.Put32(18, 27);  // one byte further: the value crosses the end
    o = Parse(t.Block());
    EXPECT_FALSE(o.valid);
}

TEST(ExifBounds, DirectoryWithoutRoomForItsNextLinkHasNoNextDirectory) {
    Tiff t(true);
    t.PutDirectory(8, {Short(296, 2)});
    t.Resize(8 + 2 + 12);  // the link would lie outside the block
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.resolutionUnit, 2);
}

TEST(ExifBounds, FormatZeroCarriesNoData) {
    Tiff t(true);
    // With the largest count and offset, any size or bounds check on this entry would refuse the
    // block. It has to be passed over, and the entry behind it still read.
    t.PutDirectory(8, {{282, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, Short(296, 2)});
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.resolutionUnit, 2);
}

// A chain of directories, each linking the next one as a sub-directory (or
// through the next-directory link): four levels below the first are fine, the
// fifth makes the block invalid.
struct NestingCase {
    // Counts the directories below the first, so the chain has levels + 1 of them.
    int levels;
    bool byNextLink;
    bool valid;
};

class ExifNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(ExifNesting, LimitsDepth) {
    Tiff t(true);
    const int levels = GetParam().levels;
    for (int i = 0; i <= levels; ++i) {
        // Each directory takes 18 bytes and so fits its 40-byte slot; four levels put them at 8,
        // 48, 88, 128 and 168.
        const auto at = static_cast<uint32_t>(8 + 40 * i);
        // The last directory gets 0, which ends a chain of next links and selects the plain unit
        // entry in a chain of sub-directories.
        const uint32_t child = i < levels ? at + 40 : 0;
        if (GetParam().byNextLink) {
            t.PutDirectory(at, {Short(296, 2)}, child);
        } else if (child) {
            t.PutDirectory(at, {Link(0x8769, child)});
        } else {
            t.PutDirectory(at, {Short(296, 4)});
        }
    }
    const Outcome o = Parse(t.Block());
    EXPECT_EQ(o.valid, GetParam().valid) << o.why;
}

// Both kinds of link are tried on each side of the limit, since a next link uses up depth just as
// a sub-directory does.
INSTANTIATE_TEST_SUITE_P(Exif, ExifNesting,
                         ::testing::Values(NestingCase{4, false, true},
                                           NestingCase{5, false, false}, NestingCase{4, true, true},
                                           NestingCase{5, true, false}),
                         [](const auto& tc) {
                             return std::string(tc.param.byNextLink ? "NextLink" : "SubDirectory") +
                                    std::to_string(tc.param.levels) + "Levels";
                         });

TEST(ExifLoops, FanOutOfSharedDirectoriesStaysCheap) {
    // Each level has 200 entries linking the same directory one level down:
    // 200^4 walks without a bound on visits.
    Tiff t(true);
    for (int level = 0; level < 5; ++level) {
        // 200 entries take 2 + 2400 + 4 = 2406 bytes, so steps of 2420 keep the levels apart.
        const auto at = static_cast<uint32_t>(8 + 2420 * level);
        // Five directories are only four levels below the first, which the depth limit allows, so
        // the refusal has to come from the limit on visits.
        std::vector<Entry> entries(200, level < 4 ? Link(0x8769, at + 2420) : Short(296, 2));
        t.PutDirectory(at, entries);
    }
    const Outcome o = Parse(t.Block());
    EXPECT_FALSE(o.valid);
    // The exact text is compared to make sure that no other check refused the block first.
    EXPECT_EQ(o.why, "Too many directories");
}

TEST(ExifLoops, ADirectoryReachedTwiceIsStillValid) {
    Tiff t(true);
    // The directory at 60 is reached by two sub-directory links and the next link. Sharing is not
    // a loop, so a reader must not refuse a block merely for meeting an offset again.
    t.PutDirectory(8, {Link(0x8769, 60), Link(0xA005, 60)}, 60);
    t.PutDirectory(60, {Short(296, 3)});
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.resolutionUnit, 3);
}

// Random damage to a valid block and every truncation of it: a result or a
// refusal, never a read outside the block.
TEST(ExifHostile, MutatedAndTruncatedBlocks) {
    Tiff t(true);
    // The parts are packed closely, up to the double at 152 that ends at 160, so that small
    // changes to an offset or count soon cross a border.
    t.PutDirectory(8, {Rational(282, 136), Rational(283, 144), Short(296, 2), Link(0x8769, 64)},
                   96);
    t.PutDirectory(64, {Link(0xA005, 116), Short(296, 3)});
    t.PutDirectory(96, {Rational(282, 144)});
    t.PutDirectory(116, {{282, kDouble, 1, 152}});
    t.PutRational(136, 300, 1);
    t.PutRational(144, 150, 1);
    // Also supplies the eight zero bytes of the double at 152, which no call above has written.
    t.Resize(160);
    const Bytes original = t.Block();
    // If the undamaged block were refused, the rounds below would hardly get past the first
    // checks.
    ASSERT_TRUE(Parse(original).valid) << Parse(original).why;

    // Covers every length from 0 to one byte short of the whole. The outcome is ignored, because a
    // cut block may be valid or not; what counts is that no read leaves the buffer.
    for (size_t n = 0; n < original.size(); ++n) {
        Parse(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
    uint32_t seed = 99;
    int valid = 0;
    for (int round = 0; round < 4000; ++round) {
        Bytes b = original;
        // One to five changes by turns: round 7 makes 1 + 7 % 5 = 3.
        for (int e = 0; e < 1 + round % 5; ++e) {
            seed = seed * 1664525u + 1013904223u;
            // Positions start at 6, so the prefix stays whole and the damage reaches the directory
            // walk. The low bits are shifted out because they repeat quickly in a generator of
            // this kind.
            const size_t at = 6 + (seed >> 8) % (b.size() - 6);
            seed = seed * 1664525u + 1013904223u;
            // Odd rounds replace the byte, which gives large jumps; even rounds flip a single bit,
            // chosen by the top three bits (0 to 7), which stays closer to a valid block.
            b[at] = (round & 1) ? static_cast<uint8_t>(seed >> 24)
                                : static_cast<uint8_t>(b[at] ^ (1u << (seed >> 29)));
        }
        valid += Parse(b).valid ? 1 : 0;
    }
    // Some damaged blocks must still parse, or the rounds would have tried nothing but refusals.
    EXPECT_GT(valid, 0);
}

// ---------------------------------------------------------------------------
// Orientation: only the main picture's directory counts.

struct OrientationCase {
    const char* name;
    // Builds the block in a Tiff of the given byte order.
    std::function<void(Tiff&)> build;
    // 0 stands for no usable orientation, whether the tag is missing, empty, out of range or in
    // another directory.
    int32_t expected;
};

class ExifOrientation
    : public ::testing::TestWithParam<std::tuple<OrientationCase, bool /*little*/>> {};

TEST_P(ExifOrientation, ReadsTheMainDirectoryTag) {
    const auto& [c, little] = GetParam();
    Tiff t(little);
    c.build(t);
    const Outcome o = Parse(t.Block());
    ASSERT_TRUE(o.valid) << o.why;
    EXPECT_EQ(o.result.orientation, c.expected);
}

std::vector<OrientationCase> OrientationCases() {
    std::vector<OrientationCase> cases;
    static const char* const kNames[] = {"One",  "Two", "Three", "Four",
                                         "Five", "Six", "Seven", "Eight"};
    for (uint16_t v = 1; v <= 8; ++v) {
        // The lambda runs long after the loop has moved on, so it keeps its own copy of v.
        cases.push_back({kNames[v - 1], [v](Tiff& t) { t.PutDirectory(8, {Short(274, v)}); }, v});
    }
    // Values outside 1 to 8 read as 0 and, as the test body demands, do not make the block
    // invalid.
    cases.push_back({"Zero", [](Tiff& t) { t.PutDirectory(8, {Short(274, 0)}); }, 0});
    cases.push_back({"Nine", [](Tiff& t) { t.PutDirectory(8, {Short(274, 9)}); }, 0});
    cases.push_back({"Missing", [](Tiff& t) { t.PutDirectory(8, {Short(296, 2)}); }, 0});
    cases.push_back({"CountZero", [](Tiff& t) { t.PutDirectory(8, {{274, kShort, 0, 6}}); }, 0});
    // The directory behind the next link describes the thumbnail, so its 6 must not be applied to
    // the main picture.
    cases.push_back({"OnlyInThumbnailDirectory",
                     [](Tiff& t) {
                         t.PutDirectory(8, {Short(296, 2)}, 40);
                         t.PutDirectory(40, {Short(274, 6)});
                     },
                     0});
    cases.push_back({"OnlyInSubDirectory",
                     [](Tiff& t) {
                         t.PutDirectory(8, {Link(0x8769, 40)});
                         t.PutDirectory(40, {Short(274, 6)});
                     },
                     0});
    // Unlike the resolution, where the last directory read wins, the 3 that is read later must not
    // replace the 6.
    cases.push_back({"MainDirectoryWinsOverThumbnail",
                     [](Tiff& t) {
                         t.PutDirectory(8, {Short(274, 6)}, 40);
                         t.PutDirectory(40, {Short(274, 3)});
                     },
                     6});
    return cases;
}

// Every case runs in both byte orders, and the suffix keeps the two test names apart.
INSTANTIATE_TEST_SUITE_P(Exif, ExifOrientation,
                         ::testing::Combine(::testing::ValuesIn(OrientationCases()),
                                            ::testing::Bool()),
                         [](const auto& tc) {
                             return std::string(std::get<0>(tc.param).name) +
                                    (std::get<1>(tc.param) ? "Intel" : "Motorola");
                         });

}  // namespace
