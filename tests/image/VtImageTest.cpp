/*
 * Exercises an in-memory bitmap class on its public calls, comparing results with the exact bytes,
 * sizes and pointers of the stored picture. Create lays out one block holding a 40-byte header,
 * the palette and the padded bottom-up rows; the pixel, palette and settings tests then write
 * through setters and read back through getters or straight from that block. The closing tests
 * treat the picture as a whole: copying, moving, sharing and flipping it. Order matters within a
 * test, because many checks rely on state left by the calls above them, such as a cached palette
 * answer or an alpha plane just created.
 */
#include "image/VtImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vt {
namespace {

// The width, height and depth are what Create is asked for; storedDepth, rowBytes and clrUsed are
// what it must report. The two depths differ where the request is not a depth the image stores.
struct CreateCase {
    const char* name;
    uint32_t width, height, depth;
    uint16_t storedDepth;
    uint32_t rowBytes;
    uint32_t clrUsed;
};

class CreateLayout : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateLayout, GivesPackedBlockWithBlackPaletteAndZeroRows) {
    const CreateCase& c = GetParam();
    VtImage img(0);
    ASSERT_NE(img.Create(c.width, c.height, c.depth, 4), nullptr) << img.LastErrorText();
    EXPECT_EQ(img.GetBitDepth(), c.storedDepth);
    EXPECT_EQ(img.GetRowBytes(), c.rowBytes);
    EXPECT_EQ(img.dibHeader.biClrUsed, c.clrUsed);
    EXPECT_EQ(img.dibHeader.biSizeImage, c.rowBytes * c.height);
    // For the 5 x 1 mono case this is 40 + 4 * 2 + 4 * 1 = 52 bytes, with the rows starting at
    // offset 48.
    EXPECT_EQ(img.PixelBlockSize(), 40 + 4 * c.clrUsed + c.rowBytes * c.height);
    EXPECT_EQ(img.GetFormatCode(), 4u);
    EXPECT_EQ(img.PixelRows(), img.PixelBlock() + 40 + 4 * c.clrUsed);
    // The header copy leads the block; palette and rows start zeroed.
    BITMAPINFOHEADER copy;
    std::memcpy(&copy, img.PixelBlock(), sizeof copy);
    EXPECT_EQ(copy.biWidth, static_cast<int32_t>(c.width));
    EXPECT_EQ(copy.biBitCount, c.storedDepth);
    EXPECT_EQ(copy.biXPelsPerMeter, 3780);
    for (size_t i = 40; i < img.PixelBlockSize(); ++i) ASSERT_EQ(img.PixelBlock()[i], 0) << i;
}

// Row sizes round up to four bytes. Three 24-bit pixels need 9 bytes and take 12; ten need 30 and
// take 32. Ten nibbles need 5 bytes and take 8, and 33 single bits also need 5 and take 8.
INSTANTIATE_TEST_SUITE_P(Depths, CreateLayout,
                         ::testing::Values(CreateCase{"Rgb640x480", 640, 480, 24, 24, 1920, 0},
                                           CreateCase{"Rgb3x2Padded", 3, 2, 24, 24, 12, 0},
                                           CreateCase{"Mono5x1", 5, 1, 1, 1, 4, 2},
                                           CreateCase{"Depth16BecomesRgb", 10, 10, 16, 24, 32, 0},
                                           CreateCase{"Depth32BecomesRgb", 10, 10, 32, 24, 32, 0},
                                           CreateCase{"Depth2BecomesNibbles", 10, 10, 2, 4, 8, 16},
                                           CreateCase{"Depth0BecomesMono", 33, 1, 0, 1, 8, 2},
                                           CreateCase{"Indexed8", 7, 3, 8, 8, 8, 256}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct FailCase {
    const char* name;
    uint32_t width, height, depth;
    const char* message;
};

class CreateFailure : public ::testing::TestWithParam<FailCase> {};

// The failed call must not bring the earlier 4 x 4 picture back: the image ends up empty, with
// only the message to tell why.
TEST_P(CreateFailure, LeavesMessageAndNoPixels) {
    const FailCase& c = GetParam();
    VtImage img(0);
    img.Create(4, 4, 24, 0);  // a previous picture is freed first
    EXPECT_EQ(img.Create(c.width, c.height, c.depth, 0), nullptr);
    EXPECT_STREQ(img.LastErrorText(), c.message);
    EXPECT_FALSE(img.HasPixels());
    EXPECT_EQ(img.RowPointer(0), nullptr);
}

// The size check has to work in more than 32 bits. 65536 x 65536 is 2^32 pixels, which would wrap
// to 0. In the padding case the packed bits come to 2^27 bytes, but four bytes for each of 2^30
// rows make 2^32, which would wrap to 0 as well.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CreateFailure,
    ::testing::Values(
        FailCase{"ZeroWidth", 0, 5, 8,
                 "VtImage::Create : width and height must be greater than zero"},
        FailCase{"ZeroHeight", 5, 0, 8,
                 "VtImage::Create : width and height must be greater than zero"},
        FailCase{"TooBig", 20000, 20000, 24, "VTIMAGE_MAX_MEMORY exceeded"},
        FailCase{"ProductOverflows32Bits", 65536, 65536, 1, "VTIMAGE_MAX_MEMORY exceeded"},
        FailCase{"NegativeAsUnsigned", 0xFFFFFFF0u, 272, 24, "VTIMAGE_MAX_MEMORY exceeded"},
        // Packed size within the limit, but each one-pixel row is padded to four bytes.
        FailCase{"PaddingCounts", 1, 0x40000000u, 1, "VTIMAGE_MAX_MEMORY exceeded"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(VtImagePixels, SubBytePixelsLiveWhereTheLayoutSays) {
    VtImage four(0);
    four.Create(3, 1, 4, 0);
    four.SetIndexAt(0, 0, 0xAB);  // only the low nibble is stored
    four.SetIndexAt(1, 0, 0x05);
    // The leftmost pixel takes the high nibble: 0xAB is cut to 0xB and lands as 0xB0, then pixel 1
    // adds 0x05.
    EXPECT_EQ(four.PixelRows()[0], 0xB5);
    EXPECT_EQ(four.GetIndexAt(0, 0), 0x0B);
    EXPECT_EQ(four.GetIndexAt(1, 0), 0x05);

    VtImage mono(0);
    mono.Create(9, 1, 1, 0);
    mono.SetIndexAt(0, 0, 1);
    // Pixel 8 is the top bit of the second byte. The value 3 is cut to its lowest bit, so the byte
    // becomes 0x80 and reads back as 1.
    mono.SetIndexAt(8, 0, 3);
    EXPECT_EQ(mono.PixelRows()[0], 0x80);
    EXPECT_EQ(mono.PixelRows()[1], 0x80);
    mono.SetIndexAt(0, 0, 0);
    EXPECT_EQ(mono.PixelRows()[0], 0x00);
    EXPECT_EQ(mono.GetIndexAt(8, 0), 1);
}

TEST(VtImagePixels, RgbPixelsAreBlueGreenRedAndBottomUp) {
    VtImage img(0);
    img.Create(2, 2, 24, 0);
    img.SetPixelRGB(1, 1, 0x00112233u);  // red 0x33, green 0x22, blue 0x11
    // Rows count from the bottom, so in a picture two rows high row 1 is the top one. Pixel 1
    // starts at byte 3 of it.
    const uint8_t* top = img.RowPointer(1);
    EXPECT_EQ(top[3], 0x11);
    EXPECT_EQ(top[4], 0x22);
    EXPECT_EQ(top[5], 0x33);
    const RGBQUAD q = img.GetPixelRGB(1, 1, true);
    EXPECT_EQ(q, (RGBQUAD{0x11, 0x22, 0x33, 255}));  // no alpha plane: 255
    EXPECT_EQ(img.RowPointer(2), nullptr);
}

TEST(VtImagePixels, ReadsOutsideFallBackAsDescribed) {
    VtImage img(0);
    img.Create(2, 2, 8, 0);
    // The setter takes red, green, blue and the fourth byte, while RGBQUAD lists blue first. This
    // entry therefore reads back as {10, 20, 30, 7}.
    img.SetPaletteEntry(3, 30, 20, 10, 7);
    img.SetPaletteEntry(5, 1, 2, 3, 0);
    img.SetIndexAt(0, 0, 5);
    // No transparent index: the bottom-left pixel, fourth byte 255.
    EXPECT_EQ(img.GetPixelRGB(-1, 0, false), (RGBQUAD{3, 2, 1, 255}));
    EXPECT_EQ(img.GetIndexAt(9, 9), 5);
    // With an alpha plane the bottom-left pixel's alpha.
    ASSERT_TRUE(img.CreateAlphaPlane());
    img.SetAlphaAt(0, 0, 40);
    EXPECT_EQ(img.GetPixelRGB(-1, 0, false), (RGBQUAD{3, 2, 1, 40}));
    // Inside the picture the last argument decides: with false the fourth byte is 255 although the
    // alpha plane holds 40 here. The outside read above gave 40 with the same false.
    EXPECT_EQ(img.GetPixelRGB(0, 0, false).rgbReserved, 255);
    // A transparent index answers its palette entry as stored.
    img.SetTransparentIndex(3);
    EXPECT_EQ(img.GetPixelRGB(2, 0, false), (RGBQUAD{10, 20, 30, 7}));
    EXPECT_EQ(img.GetIndexAt(-1, -1), 3);
    img.SetTransparentIndex(300);  // out of the palette: 0
    EXPECT_EQ(img.settings.transparentIndex, 0);

    VtImage empty(0);
    empty.SetTransparentColor(RGBQUAD{1, 2, 3, 4});
    // Without pixels the transparent colour is the answer, but its fourth byte comes back as 0,
    // not the 4 that was set.
    EXPECT_EQ(empty.GetPixelRGB(0, 0, true), (RGBQUAD{1, 2, 3, 0}));
}

TEST(VtImagePalette, NearestIndexTiesGoLowAndExactMatchStops) {
    VtImage img(0);
    img.Create(1, 1, 8, 0);
    // White is 3 * 155^2 = 72075 away from (100, 100, 100) in squared distance, so only the two
    // entries set next compete.
    for (int i = 0; i < 256; ++i) img.SetPaletteEntry(static_cast<uint8_t>(i), 255, 255, 255);
    // Entries 4 and 9 both at distance 5 (1 + 4) from (100, 100, 100).
    img.SetPaletteEntry(4, 101, 102, 100);
    img.SetPaletteEntry(9, 102, 100, 101);
    // A later entry has to be strictly nearer to win, so the tie stays with the lower index.
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{100, 100, 100, 0}), 4);
    img.SetPaletteEntry(7, 10, 20, 30);
    img.SetPaletteEntry(8, 10, 20, 30);
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 10, 0}), 7);
    // The cache answers a repeated question without searching: prove it by
    // changing the stored bytes behind its back.
    img.PaletteAddress()[4 * 7] = 0;
    // Entry 7 has now lost its blue byte, and a fresh search would find the exact match at 8.
    // Getting 7 shows that the answer came from the cache, and that writes through PaletteAddress
    // do not clear it.
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 10, 0}), 7);
    // Palette edits invalidate the cache.
    img.SetPaletteEntry(7, 0, 0, 0);
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 10, 0}), 8);
    // The fourth byte takes part in the cache key but not in the distance.
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 10, 99}), 8);
}

TEST(VtImagePalette, ImportantColoursLimitTheSearch) {
    VtImage img(0);
    img.Create(2, 1, 8, 0);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        img.SetPaletteEntry(v, v, v, v);
    }
    // Only entries 0 to 15 are searched from here on. Grey 200 would match entry 200 exactly, but
    // the nearest one allowed is 15.
    img.SetImportantColors(16);
    img.SetPixelRGB(0, 0, 0x00C8C8C8u);
    EXPECT_EQ(img.GetIndexAt(0, 0), 15);

    VtImage mono(0);
    mono.Create(1, 1, 1, 0);
    mono.SetImportantColors(100);
    EXPECT_EQ(mono.dibHeader.biClrImportant, 2u);
    // A count above the palette size is cut to it, as 100 became 2, but 300 is stored as 0, which
    // in a bitmap header means that all colours are important.
    mono.SetImportantColors(300);
    EXPECT_EQ(mono.dibHeader.biClrImportant, 0u);
}

TEST(VtImagePalette, GreyPalettesAndChannelCopies) {
    VtImage img(0);
    img.Create(1, 1, 4, 0);
    // Sixteen greys are 255 / 15 = 17 apart. IsGreyPalette wants entry i to hold the value i,
    // which the 256-entry palette below meets with its step of 1.
    img.SetGreyPalette();
    EXPECT_EQ(img.PaletteEntry(1).rgbRed, 17);
    EXPECT_EQ(img.PaletteEntry(15).rgbBlue, 255);
    EXPECT_FALSE(img.IsGreyPalette());  // 17 != 1
    VtImage grey(0);
    grey.Create(1, 1, 8, 0);
    grey.SetGreyPalette();
    EXPECT_TRUE(grey.IsGreyPalette());

    const uint8_t reds[2] = {9, 8};
    VtImage mono(0);
    mono.Create(1, 1, 1, 0);
    // The count of 5 exceeds both the two-entry palette and the two-byte array, so the copy has to
    // stop after entry 1 or it would read past reds.
    mono.CopyPaletteChannels(5, reds, nullptr, nullptr);  // greens = reds, blues = greens
    EXPECT_EQ(mono.PaletteEntry(1), (RGBQUAD{8, 8, 8, 0}));
    const uint8_t triples[6] = {1, 2, 3, 4, 5, 6};
    mono.CopyPaletteTriples(triples, 2);
    EXPECT_EQ(mono.PaletteEntry(1), (RGBQUAD{6, 5, 4, 0}));
}

TEST(VtImageSettings, DpiFormatCodesAndCodecPositions) {
    VtImage img(3);
    // 96 dpi is 96 / 0.0254 = 3779.5 pixels per metre, rounded to 3780.
    EXPECT_EQ(img.GetXDpi(), 96);
    EXPECT_EQ(img.dibHeader.biXPelsPerMeter, 3780);
    img.Create(1, 1, 24, 3);
    img.SetXDpi(300);
    EXPECT_EQ(img.dibHeader.biXPelsPerMeter, 11811);
    BITMAPINFOHEADER copy;
    // The block carries its own copy of the header, so a resolution change after Create must reach
    // both.
    std::memcpy(&copy, img.PixelBlock(), sizeof copy);
    EXPECT_EQ(copy.biXPelsPerMeter, 11811);
    img.SetYDpi(-5);
    EXPECT_EQ(img.GetYDpi(), 96);
    // The largest resolution whose pixels per metre fit, and those beyond.
    img.SetXDpi(54546084);
    EXPECT_EQ(img.dibHeader.biXPelsPerMeter, 2147483622);
    // One dpi more gives about 2147483661 pixels per metre, beyond INT32_MAX. The header value is
    // then held at that limit, while the getter still returns the dpi asked for.
    for (int32_t dpi : {54546085, INT32_MAX}) {
        img.SetYDpi(dpi);
        EXPECT_EQ(img.GetYDpi(), dpi);
        EXPECT_EQ(img.dibHeader.biYPelsPerMeter, INT32_MAX) << dpi;
    }

    for (uint32_t code : {6u, 16u, 20u, 0u}) {
        // A refused code does not keep the old one: Create gave this picture code 3, and the first
        // refusal leaves 0.
        EXPECT_FALSE(img.SetFormatCode(code)) << code;
        EXPECT_EQ(img.GetFormatCode(), 0u);
    }
    EXPECT_TRUE(img.SetFormatCode(19));
    // Code 0, or one without a format, means "the picture's own format"; each
    // format keeps its own option word.
    img.SetCodecOption(42, 0);
    img.SetCodecOption(7, 17);
    EXPECT_EQ(img.CodecOption(19), 42u);
    EXPECT_EQ(img.CodecOption(16), 42u);
    EXPECT_EQ(img.CodecOption(17), 7u);
    // 15 has a format of its own whose option was not set, hence 0 and not the 42 of the picture's
    // format.
    EXPECT_EQ(img.CodecOption(15), 0u);
}

TEST(VtImageWhole, CopyFromMakesAnIndependentCopy) {
    VtImage src(4);
    src.Create(3, 2, 8, 4);
    src.SetPaletteEntry(2, 1, 2, 3);
    src.SetIndexAt(2, 1, 2);
    src.CreateAlphaPlane();
    src.SetAlphaAt(2, 1, 9);
    src.settings.transparentIndex = 2;
    VtImage dst(0);
    dst.CopyFrom(src, true, true, true);
    EXPECT_EQ(std::memcmp(dst.PixelBlock(), src.PixelBlock(), src.PixelBlockSize()), 0);
    // Equal bytes at different addresses: the copy has its own block, so changing or freeing one
    // picture leaves the other intact.
    EXPECT_NE(dst.PixelBlock(), src.PixelBlock());
    EXPECT_EQ(dst.AlphaAt(2, 1), 9);
    EXPECT_NE(dst.AlphaPlane(), src.AlphaPlane());
    EXPECT_EQ(dst.settings.transparentIndex, 2);
    EXPECT_EQ(dst.GetFormatCode(), 4u);
}

TEST(VtImageWhole, TakeOverMovesEverythingAndZeroesTheSource) {
    VtImage src(1);
    src.Create(2, 2, 24, 1);
    src.CreateAlphaPlane();
    src.Frames().push_back(std::make_unique<VtImage>(0));
    // Noted before the move, as the source gives the block up. Finding the same address in dst
    // proves that the buffer was handed over, not copied.
    const uint8_t* block = src.PixelBlock();
    VtImage dst(0);
    dst.Create(5, 5, 8, 0);
    ASSERT_TRUE(dst.TakeOver(src, true));
    EXPECT_EQ(dst.PixelBlock(), block);
    EXPECT_TRUE(dst.HasAlphaPlane());
    EXPECT_EQ(dst.GetWidth(), 2);
    EXPECT_EQ(dst.GetFormatCode(), 1u);
    EXPECT_EQ(dst.Frames().size(), 1u);
    EXPECT_FALSE(src.HasPixels());
    EXPECT_FALSE(src.HasAlphaPlane());
    // A new image starts with -1 here, so an emptied source is not back in its freshly built
    // state.
    EXPECT_EQ(src.settings.transparentIndex, 0);  // all zeros, not -1
    EXPECT_EQ(src.GetWidth(), 0);
    EXPECT_TRUE(src.Frames().empty());
}

TEST(VtImageWhole, ViewsRefuseToBeReplaced) {
    VtImage owner(0);
    owner.Create(2, 2, 24, 0);
    VtImage view(0);
    // The view borrows the owner's buffers, so the owner must outlive it. Declaring the owner
    // first ensures that, since locals are destroyed in reverse order.
    ASSERT_TRUE(view.ShareFrom(owner));
    EXPECT_EQ(view.PixelBlock(), owner.PixelBlock());
    VtImage other(0);
    other.Create(3, 3, 24, 0);
    const uint8_t* otherBlock = other.PixelBlock();
    // The refusal must come before anything is moved: both the view and the other picture keep
    // their blocks.
    EXPECT_FALSE(view.TakeOver(other, true));
    EXPECT_EQ(view.PixelBlock(), owner.PixelBlock());
    EXPECT_EQ(other.PixelBlock(), otherBlock);
    EXPECT_EQ(view.Create(4, 4, 24, 0), nullptr);
    EXPECT_FALSE(view.FreeBuffers());
    // A copy of a view is a view of the same buffers.
    VtImage copy(0);
    copy.CopyFrom(view, true, true, true);
    EXPECT_EQ(copy.PixelBlock(), owner.PixelBlock());
    // The copy points at the owner itself, not at the view it was made from, so it does not depend
    // on that view.
    EXPECT_EQ(copy.SharedFrom(), &owner);
}

TEST(VtImageWhole, AdoptSettingsOnlyIntoAnEmptyImage) {
    VtImage src(0);
    src.settings.transparentIndex = 7;
    src.SetXDpi(200);
    VtImage fresh(0);
    fresh.AdoptSettings(src);
    EXPECT_EQ(fresh.settings.transparentIndex, 7);
    EXPECT_EQ(fresh.GetXDpi(), 200);
    VtImage full(0);
    full.Create(1, 1, 24, 0);
    full.AdoptSettings(src);
    // This image already has pixels, so the call leaves its settings alone and the starting value
    // -1 remains.
    EXPECT_EQ(full.settings.transparentIndex, -1);
}

TEST(VtImageWhole, FlipRowsAndSwapRedBlue) {
    VtImage img(0);
    img.Create(2, 3, 24, 0);
    img.CreateAlphaPlane();
    img.SetPixelRGB(0, 0, 0x00000001u);  // red 1 at the bottom
    img.SetAlphaAt(1, 0, 5);
    // With three rows, row 0 changes places with row 2 and the middle one stays. The alpha plane
    // has to move along, or the 5 would end up beside the wrong pixel.
    ASSERT_TRUE(img.FlipRows(false, true));
    EXPECT_EQ(img.GetPixelRGB(0, 2, false).rgbRed, 1);
    EXPECT_EQ(img.AlphaAt(1, 2), 5);
    img.SwapRedBlue();
    EXPECT_EQ(img.GetPixelRGB(0, 2, false).rgbBlue, 1);

    uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    img.SwapRedBlueRow(row, 100);  // cut to 3 x width = 6 bytes
    const uint8_t want[12] = {3, 2, 1, 6, 5, 4, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::memcmp(row, want, 12), 0);
    uint8_t part[6] = {1, 2, 3, 4, 5, 6};
    // A length that ends inside a triple still swaps the whole of it: 4 bytes reach bytes 3 to 5,
    // turning 4, 5, 6 into 6, 5, 4. The buffer must therefore hold complete triples.
    img.SwapRedBlueRow(part, 4);  // ((4 - 1) div 3) + 1 = 2 triples
    EXPECT_EQ(part[3], 6);
}

}  // namespace
}  // namespace vt
