// The clock of the run control: steady time, which no change of the system
// clock moves, for the redraws of the progress line, the rate, the spacing
// of the checkpoints and the seconds a pass takes.
#pragma once

#include <chrono>

using run_clock = std::chrono::steady_clock;

inline double seconds_since(run_clock::time_point t)
{
    return std::chrono::duration<double>(run_clock::now() - t).count();
}
