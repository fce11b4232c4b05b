/*
 * Calls limb_count_for once, then runs the program with an exponent it must refuse, leaving no
 * tolvane.dat behind.
 */
#include <gtest/gtest.h>

#include "cli/exponent_driver.h"

TEST(Smoke, LimbCount) { EXPECT_EQ(limb_count_for(3, 1), 3); }

#include "test_support.h"

TEST(Smoke, RunsTheProgram)
{
    scratch_directory dir;
    program_run run = run_program({"-e:201757"}, dir.path);
    EXPECT_EQ(run.output, "Exponent too large.\n");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_FALSE(dir.exists("tolvane.dat"));
}
