#include <gtest/gtest.h>

#include "cli/exponent_driver.h"

TEST(Smoke, LimbCount) { EXPECT_EQ(limb_count_for(3, 1), 3); }
