// The scaler fed by a source that hands out its rows one after the other and
// keeps only the last four: the same frames as the decoded picture gives,
// whichever order the rows come in, and never a row asked for out of turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/Resample.h"
#include "image/VtImage.h"

namespace vt {
namespace {

// Rows of a decoded picture handed out as a decoder would: in one order, each
// copied into one of four slots, older copies overwritten. A row asked for
// after a later one (beyond the three before it) fails the test; so does a
// pointer the scaler keeps too long, since its slot then holds another row.
class RingRows final : public RowSource {
  public:
    RingRows(VtImage& picture, bool topFirst) : picture_(picture), topFirst_(topFirst) {
        model_.AdoptSettings(picture);
        model_.Create(static_cast<uint32_t>(picture.GetWidth()), 1, picture.GetBitDepth(),
                      picture.GetFormatCode());
        if (picture.dibHeader.biClrUsed) {
            model_.CopyPalette(reinterpret_cast<const RGBQUAD*>(picture.PaletteAddress()),
                               picture.dibHeader.biClrUsed);
        }
        for (auto& slot : slots_) slot.assign(picture.GetRowBytes() + kPixelBlockTail, 0xA5);
    }

    VtImage& Model() override { return model_; }
    int32_t Width() const override { return picture_.GetWidth(); }
    int32_t Height() const override { return picture_.GetHeight(); }
    bool TopFirst() const override { return topFirst_; }

    const uint8_t* Row(int32_t y) override {
        // The place of the row in the order it is delivered.
        const int32_t at = topFirst_ ? picture_.GetHeight() - 1 - y : y;
        EXPECT_GE(at, 0);
        EXPECT_LT(at, picture_.GetHeight());
        if (at < 0 || at >= picture_.GetHeight()) return nullptr;
        if (at <= last_) {
            EXPECT_GT(at, last_ - 4) << "row " << y << " asked for after row " << last_;
            if (at <= last_ - 4) return nullptr;
        } else {
            last_ = at;
            std::memcpy(slots_[at % 4].data(), picture_.RowPointer(static_cast<uint32_t>(y)),
                        picture_.GetRowBytes());
            ++read_;
        }
        return slots_[at % 4].data();
    }

    int32_t RowsRead() const { return read_; }

  private:
    VtImage& picture_;
    VtImage model_{0};
    bool topFirst_;
    std::vector<uint8_t> slots_[4];
    int32_t last_ = -1;
    int32_t read_ = 0;
};

// A picture of every stored depth with a pattern that differs in every pixel.
std::unique_ptr<VtImage> Picture(int32_t w, int32_t h, uint32_t depth) {
    auto p = std::make_unique<VtImage>(0);
    p->Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), depth, 0);
    if (depth <= 8) {
        const uint32_t colours = 1u << depth;
        for (uint32_t i = 0; i < colours; ++i) {
            p->SetPaletteEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 37),
                               static_cast<uint8_t>(255 - i * 11), static_cast<uint8_t>(i * 91));
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (depth <= 8) {
                p->SetIndexAt(x, y, static_cast<uint8_t>((x * 7 + y * 13 + x * y) % (1 << depth)));
            } else {
                RGBQUAD q;
                q.rgbRed = static_cast<uint8_t>(x * 5 + y);
                q.rgbGreen = static_cast<uint8_t>(y * 3 + x * x);
                q.rgbBlue = static_cast<uint8_t>(x ^ y);
                p->SetPixelRGB(x, y, q, false);
            }
        }
    }
    return p;
}

bool SamePixels(const VtImage& a, const VtImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
        a.GetBitDepth() != b.GetBitDepth() || a.PixelBlockSize() != b.PixelBlockSize()) {
        return false;
    }
    return std::memcmp(a.PixelBlock(), b.PixelBlock(), a.PixelBlockSize()) == 0;
}

struct PartCase {
    const char* name;
    int32_t width, height;  // source
    uint32_t depth;
    int32_t left, top, partWidth, partHeight;  // 0 x 0: the whole picture
    int32_t outWidth, outHeight;
};

class RingRowsScale : public ::testing::TestWithParam<std::tuple<PartCase, bool>> {};

TEST_P(RingRowsScale, GivesTheDecodedPicturesPixels) {
    const auto& [c, topFirst] = GetParam();
    std::unique_ptr<VtImage> picture = Picture(c.width, c.height, c.depth);
    const bool whole = c.partWidth == 0;
    const int32_t pw = whole ? c.width : c.partWidth;
    const int32_t ph = whole ? c.height : c.partHeight;

    VtImage expected(0);
    if (whole) {
        ASSERT_TRUE(ScaleBicubic(*picture, c.outWidth, c.outHeight, &expected));
    } else {
        ASSERT_TRUE(
            ScaleBicubicPart(*picture, c.left, c.top, pw, ph, c.outWidth, c.outHeight, &expected));
    }
    RingRows rows(*picture, topFirst);
    VtImage got(0);
    ASSERT_TRUE(ScaleRows(rows, c.left, c.top, pw, ph, c.outWidth, c.outHeight, &got));
    EXPECT_TRUE(SamePixels(expected, got));
    EXPECT_LE(rows.RowsRead(), ph);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, RingRowsScale,
    ::testing::Combine(
        ::testing::Values(PartCase{"Down24", 1000, 900, 24, 0, 0, 0, 0, 480, 272},
                          PartCase{"Up24", 100, 60, 24, 0, 0, 0, 0, 480, 272},
                          PartCase{"Tall24", 50, 2000, 24, 0, 0, 0, 0, 480, 272},
                          PartCase{"Box24", 640, 480, 24, 0, 0, 0, 0, 363, 272},
                          PartCase{"OneRow24", 700, 1, 24, 0, 0, 0, 0, 480, 272},
                          PartCase{"Cover24", 900, 300, 24, 184, 0, 531, 300, 480, 272},
                          PartCase{"CoverTall24", 300, 900, 24, 0, 365, 300, 170, 480, 272},
                          PartCase{"Down8", 1200, 700, 8, 0, 0, 0, 0, 480, 272},
                          PartCase{"Cover8", 333, 999, 8, 0, 400, 333, 189, 480, 272},
                          PartCase{"Up4", 90, 50, 4, 0, 0, 0, 0, 480, 272},
                          PartCase{"Down1", 1500, 800, 1, 0, 0, 0, 0, 480, 272}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<RingRowsScale::ParamType>& tc) {
        return std::string(std::get<0>(tc.param).name) +
               (std::get<1>(tc.param) ? "TopFirst" : "BottomFirst");
    });

// A row the source cannot give ends the scaling with the source's reason.
class FailingRows final : public RowSource {
  public:
    explicit FailingRows(VtImage& picture) : picture_(picture) {}
    VtImage& Model() override { return picture_; }
    int32_t Width() const override { return picture_.GetWidth(); }
    int32_t Height() const override { return picture_.GetHeight(); }
    bool TopFirst() const override { return true; }
    const uint8_t* Row(int32_t y) override {
        if (y < picture_.GetHeight() / 2) {
            picture_.SetLastError("row %d is damaged", y);
            return nullptr;
        }
        return picture_.RowPointer(static_cast<uint32_t>(y));
    }

  private:
    VtImage& picture_;
};

TEST(ScaleRows, ARowThatCannotBeReadFailsWithTheSourcesReason) {
    for (const uint32_t depth : {24u, 8u}) {
        std::unique_ptr<VtImage> picture = Picture(600, 400, depth);
        FailingRows rows(*picture);
        VtImage target(0);
        EXPECT_FALSE(ScaleRows(rows, 0, 0, 600, 400, 480, 272, &target));
        EXPECT_FALSE(target.HasPixels());
        EXPECT_NE(std::string(picture->LastErrorText()).find("is damaged"), std::string::npos);
    }
}

}  // namespace
}  // namespace vt
