// The window of rows a decoder keeps for the scaler: the last four rows read
// stay intact (their spare tail bytes included) while later rows are read,
// older ones are gone, and the window is never larger than the picture.
#include "image/RowWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image/VtImage.h"

namespace vt {
namespace {

struct WindowCase {
    const char* name;
    size_t rowBytes;
    int64_t rows;
};

class RowWindowRows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RowWindowRows, KeepsTheLastFourRowsRead) {
    const WindowCase& c = GetParam();
    RowWindow window;
    window.Assign(c.rowBytes, static_cast<uint64_t>(c.rows));
    EXPECT_EQ(RowWindow::Bytes(c.rowBytes, static_cast<uint64_t>(c.rows)),
              static_cast<uint64_t>(std::min<int64_t>(4, c.rows)) * (c.rowBytes + kPixelBlockTail));
    const size_t slotBytes = c.rowBytes + kPixelBlockTail;
    for (int64_t at = 0; at < c.rows; ++at) {
        SCOPED_TRACE("row " + std::to_string(at));
        EXPECT_EQ(window.Held(at), nullptr);
        EXPECT_FALSE(window.Behind(at));
        uint8_t* slot = window.Slot(at);
        std::memset(slot, static_cast<int>(at + 1), slotBytes);
        window.Took(at);
        EXPECT_EQ(window.Next(), at + 1);
        EXPECT_TRUE(window.Behind(at));
        // The rows still held are whole; those before them are gone.
        for (int64_t back = 0; back <= at; ++back) {
            const uint8_t* held = window.Held(back);
            if (back + 4 <= at) {
                EXPECT_EQ(held, nullptr) << "row " << back;
                continue;
            }
            ASSERT_NE(held, nullptr) << "row " << back;
            for (size_t i = 0; i < slotBytes; ++i) {
                ASSERT_EQ(held[i], static_cast<uint8_t>(back + 1))
                    << "row " << back << " byte " << i;
            }
        }
    }
    window.Forget();
    for (int64_t at = 0; at < c.rows; ++at) EXPECT_EQ(window.Held(at), nullptr);
    EXPECT_NE(window.Scratch(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RowWindowRows,
                         ::testing::Values(WindowCase{"OneRow", 3, 1}, WindowCase{"TwoRows", 12, 2},
                                           WindowCase{"ThreeRows", 1, 3},
                                           WindowCase{"FourRows", 7, 4},
                                           WindowCase{"ManyRows", 1443, 11}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Rows passed over are behind as well, and never held.
TEST(RowWindow, PassedRowsAreBehind) {
    RowWindow window;
    window.Assign(8, 10);
    window.Pass();
    window.Pass();
    EXPECT_EQ(window.Next(), 2);
    EXPECT_TRUE(window.Behind(1));
    EXPECT_EQ(window.Held(1), nullptr);
    window.Slot(2);
    window.Took(2);
    EXPECT_NE(window.Held(2), nullptr);
    EXPECT_EQ(window.Held(6), nullptr);
}

}  // namespace
}  // namespace vt
