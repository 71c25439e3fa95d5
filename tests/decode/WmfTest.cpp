/*
 * Checks that the metafile decoder tells metafiles from other data and refuses both, each with its
 * own message and without leaving pixels. Placeable and Emf build minimal streams that are
 * recognised; their parameters, and Cut, spoil one property at a time to get streams that are not.
 * The table calls VtImageWMF directly, while the two dispatch tests go through Decode, with the
 * format named and by detection, and expect the same text on the caller's image.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/Loader.h"
#include "decode/VtFile.h"
#include "decode/VtImageWMF.h"
#include "image/VtImage.h"

namespace vt {
namespace {

constexpr const char* kNotSupported = "Metafiles are not supported on this platform";

// Placeable header (key, handle, bounding box, units per inch, reserved,
// checksum: 22 bytes), then the metafile header (type, header words, version,
// size, object count, largest record, unused).
std::vector<uint8_t> Placeable(uint16_t type, uint16_t headerWords = 9) {
    // Fields are stored low byte first: the box runs from (0, 0) to (100, 50), and 0xA0 0x05 is
    // 1440 units per inch. The checksum field stays 0, and the table expects the stream to be
    // recognised all the same.
    std::vector<uint8_t> v = {0xD7, 0xCD, 0xC6, 0x9A, 0,    0, 0, 0, 0, 0, 100,
                              0,    50,   0,    0xA0, 0x05, 0, 0, 0, 0, 0, 0};
    // Sizes count 16-bit words: 12 in all is the 9-word header plus the 3-word end record, which
    // is also the largest record. Type and header size are cut to their low byte, so cases must
    // keep them below 256.
    const uint8_t header[18] = {static_cast<uint8_t>(type),
                                0,
                                static_cast<uint8_t>(headerWords),
                                0,
                                0,
                                3,
                                12,
                                0,
                                0,
                                0,
                                0,
                                0,
                                3,
                                0,
                                0,
                                0,
                                0,
                                0};
    v.insert(v.end(), std::begin(header), std::end(header));
    v.insert(v.end(), {3, 0, 0, 0, 0, 0});  // end-of-file record
    return v;
}

// An enhanced metafile's first record (type 1) with " EMF" at offset 40.
std::vector<uint8_t> Emf(uint32_t recordType = 1, bool signature = true) {
    // 88 is both the length of the stream and the record size stored at offset 4. Just the low
    // byte of recordType is written.
    std::vector<uint8_t> v(88, 0);
    v[0] = static_cast<uint8_t>(recordType);
    v[4] = 88;
    if (signature) {
        v[40] = ' ';
        v[41] = 'E';
        v[42] = 'M';
        v[43] = 'F';
    }
    return v;
}

// keep must not exceed the length of v, or resize would add zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t keep) {
    v.resize(keep);
    return v;
}

struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool metafile;  // recognised (and refused as not supported here)
};

class WmfDecode : public testing::TestWithParam<Case> {};

TEST_P(WmfDecode, RefusesWithClearMessage) {
    const Case& c = GetParam();
    VtMemFile stream(c.bytes);
    VtImageWMF img;
    EXPECT_FALSE(img.Decode(stream));
    EXPECT_FALSE(img.HasPixels());
    if (c.metafile) {
        EXPECT_STREQ(img.LastErrorText(), kNotSupported);
    } else {
        EXPECT_STREQ(img.LastErrorText(), "Not a metafile");
    }
}

// PlaceableCut keeps the 22-byte placeable header and one byte of the metafile header, so the key
// matches but the type cannot be read whole. Types 1 and 2 are accepted and 3 is not; the header
// must be 9 words long.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmfDecode,
    testing::Values(Case{"PlaceableType1", Placeable(1), true},
                    Case{"PlaceableType2", Placeable(2), true}, Case{"Enhanced", Emf(), true},
                    Case{"Empty", {}, false}, Case{"PlaceableType3", Placeable(3), false},
                    Case{"PlaceableBadHeaderSize", Placeable(1, 7), false},
                    Case{"PlaceableCut", Cut(Placeable(1), 23), false},
                    Case{"EnhancedWrongRecord", Emf(2), false},
                    Case{"EnhancedNoSignature", Emf(1, false), false},
                    Case{"ForeignStream", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, false}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Naming the format skips detection, so this shows that the decoder's message reaches the plain
// VtImage the caller passed in.
TEST(WmfDispatch, NamedCodePassesMessageOn) {
    const std::vector<uint8_t> bytes = Emf();
    VtMemFile stream(bytes);
    VtImage img;
    EXPECT_FALSE(Decode(img, &stream, kFormatWMF));
    EXPECT_STREQ(img.LastErrorText(), kNotSupported);
}

// Found by content, a metafile is refused with the metafile decoder's reason:
// its probe recognised it and no later class reads it.
TEST(WmfDispatch, DetectionDoesNotLoadAMetafile) {
    const std::vector<uint8_t> bytes = Placeable(1);
    VtMemFile stream(bytes);
    VtImage img;
    EXPECT_FALSE(Decode(img, &stream, kFormatUnknown));
    EXPECT_STREQ(img.LastErrorText(), kNotSupported);
    // The refusal must leave the stream at its start, so that a caller can read it again from
    // there.
    EXPECT_EQ(stream.Tell(), 0);
}

}  // namespace
}  // namespace vt
