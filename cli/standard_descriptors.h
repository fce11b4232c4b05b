// Standard descriptors that the caller left closed.
#pragma once

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later (tolvane.dat) can become standard
// output or standard error.  Returns false when one could not be filled.
// Must run before anything else opens a file.
bool fill_closed_standard_descriptors();
