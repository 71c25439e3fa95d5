#include <gtest/gtest.h>

#include "image/VtImage.h"

TEST(VtImage, Placeholder) { EXPECT_TRUE(true); }
