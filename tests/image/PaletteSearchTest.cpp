// The remembered palette search gives the picture's own exhaustive answer for
// every colour, whatever the palette (duplicates, fewer entries than the
// depth allows, entries past the important count) and whatever the order in
// which colours come (repeats, colours that share a slot, the picture's memory
// of its last colour).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/PaletteSearch.h"
#include "image/VtImage.h"

namespace vt {
namespace {

struct PaletteCase {
    std::string name;
    uint32_t depth;
    uint32_t entries;    // entries set from the random palette
    uint32_t important;  // biClrImportant (0: all)
    uint32_t levels;     // distinct values a channel takes (few: many ties)
};

class PaletteSearchTest : public ::testing::TestWithParam<PaletteCase> {};

void MakePaletted(VtImage& image, const PaletteCase& c, std::mt19937& random) {
    image.Create(8, 8, c.depth, 0);
    std::uniform_int_distribution<uint32_t> level(0, c.levels - 1);
    const uint32_t step = 255 / (c.levels - 1);
    std::vector<RGBQUAD> palette(c.entries);
    for (RGBQUAD& q : palette) {
        q.rgbBlue = static_cast<uint8_t>(level(random) * step);
        q.rgbGreen = static_cast<uint8_t>(level(random) * step);
        q.rgbRed = static_cast<uint8_t>(level(random) * step);
    }
    image.CopyPalette(palette.data(), c.entries);
    if (c.important) image.dibHeader.biClrImportant = c.important;
}

TEST_P(PaletteSearchTest, GivesTheExhaustiveAnswerForEveryColour) {
    const PaletteCase& c = GetParam();
    std::mt19937 random(12345);
    VtImage image(0);
    VtImage reference(0);
    MakePaletted(image, c, random);
    random.seed(12345);
    MakePaletted(reference, c, random);
    ASSERT_TRUE(image.HasPixels());

    // Colours from a small set, so that most come again, and some anywhere.
    std::vector<RGBQUAD> colours;
    std::uniform_int_distribution<uint32_t> byte(0, 255);
    for (int i = 0; i < 64; ++i) {
        RGBQUAD q;
        q.rgbBlue = static_cast<uint8_t>(byte(random));
        q.rgbGreen = static_cast<uint8_t>(byte(random));
        q.rgbRed = static_cast<uint8_t>(byte(random));
        colours.push_back(q);
    }
    PaletteSearch search(image);
    std::uniform_int_distribution<size_t> pick(0, colours.size() - 1);
    for (int i = 0; i < 20000; ++i) {
        RGBQUAD q;
        if (i % 3 == 0) {
            q.rgbBlue = static_cast<uint8_t>(byte(random));
            q.rgbGreen = static_cast<uint8_t>(byte(random));
            q.rgbRed = static_cast<uint8_t>(byte(random));
        } else {
            q = colours[pick(random)];
        }
        // The reference forgets its last colour, so that it searches.
        reference.settings.lastQueryValid = false;
        const uint8_t want = reference.NearestPaletteIndex(q);
        ASSERT_EQ(search.Nearest(q), want) << "colour " << int(q.rgbRed) << "," << int(q.rgbGreen)
                                           << "," << int(q.rgbBlue) << " at query " << i;
        // The picture remembers the last colour as its own search does.
        EXPECT_TRUE(image.settings.lastQueryValid);
        EXPECT_EQ(image.settings.lastQueryIndex, want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, PaletteSearchTest,
    ::testing::Values(PaletteCase{"Full256", 8, 256, 0, 256}, PaletteCase{"ManyTies", 8, 256, 0, 3},
                      PaletteCase{"FewEntries", 8, 20, 0, 256},
                      PaletteCase{"ImportantBelowUsed", 8, 256, 40, 256},
                      PaletteCase{"Sixteen", 4, 16, 0, 4}, PaletteCase{"TwoEntries", 1, 2, 0, 256}),
    [](const ::testing::TestParamInfo<PaletteCase>& p) { return p.param.name; });

}  // namespace
}  // namespace vt
