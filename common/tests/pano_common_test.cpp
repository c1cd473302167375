#include "pano_common.h"
#include <gtest/gtest.h>
TEST(Geometry, placeholder) { EXPECT_EQ(pano::Number_of_layer(1000, 300, 8), 3); }
