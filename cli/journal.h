// The journal tolvane.log of a resumable run: one line per completed pass,
// beside tolvane.dat, so that a hunter can show which ranges are done and
// merge the records of many machines.  A line reads
//
//   2026-12-24T09:40:12Z version=1.0.0 commit=0123456789ab p=3 e=20 min=0 max=999998 divisors=2 seconds=12.345
//
// (UTC time of the end of the pass, the program's version and commit, the
// prime, the exponent, the multipliers of the pass, the divisors found and
// the seconds the pass took, over every run that worked on it).
#pragma once

#include <cstdint>
#include <ctime>

// The journal line of a pass, line feed included, into line[0..capacity-1].
void format_journal_line(char* line, int32_t capacity, std::time_t end, int32_t prime,
                         int32_t exponent, int64_t min_multiplier, int64_t max_multiplier,
                         int64_t divisors, double seconds);

// Appends the line with one write to a file opened for appending, as the
// result lines are, so that workers may share the journal; a short write
// is cut back, and a line after a fragment starts on a fresh line.  Never
// through a link, never to anything but a regular file.  False on failure,
// with the cause noted (cli/regular_files.h).
bool append_journal_line(const char* line);

// Whether the journal holds the line (line feed included) as a whole line.
bool journal_contains(const char* line);

// The last exponent from first_exponent on whose pass the journal records
// for the prime and the multiplier range; first_exponent - 1 when none.
int32_t last_journaled_exponent(int32_t prime, int32_t first_exponent, int64_t min_multiplier,
                                int64_t max_multiplier);
