// The result lines a resumed run may find again.  A run killed after its
// last checkpoint may have stored lines in tolvane.dat after the
// checkpoint's results length; the run that resumes reads them back and,
// when it finds one again, shows it without storing it a second time.
// Until every such line has been found again, the checkpoints keep the old
// length, so that a second kill still sees them.  Lines of other workers
// sharing the file lie outside this run's prime and range and are never
// taken.
#pragma once

#include <cstdint>

#include "cli/checkpoint.h"

// Reads the whole lines of tolvane.dat after from.results_length that this
// run could find again from the pass of `from` on: its prime, an exponent
// not below the pass's, a multiplier within the range.
void read_lines_stored_ahead(const checkpoint_record& from);

// Drops the lines that lie below the watermark of pass e: they can no
// longer be found again, and would keep the saved length behind for good.
void forget_lines_passed(int32_t e, int64_t watermark);

// The results length a checkpoint saves: the file's own, or the old length
// while a line stored ahead is left.
int64_t results_length_to_save();

// Whether the line (line feed included) is one stored ahead; it is taken
// off the list, so that each is found again once.
bool take_line_found_again(const char* line);
