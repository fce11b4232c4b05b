// The results file's contents: result lines reach it whole or not at all,
// and never glued onto a fragment that was left in it.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Whether the results file, just opened for the pass, is a regular file
// whose last byte is not a line feed (a fragment left by an older version
// or by another program).  Reads the last byte through a second, read-only
// descriptor of the same file; a file it cannot read counts as ending in a
// line feed.  Sets results_fresh_line_due.
void check_results_file_ending();

// Appends line[0..length-1] (one result line, at most
// RESULT_LINE_CAPACITY - 1 bytes with its line feed) to results_file,
// preceded by a line feed when results_fresh_line_due.  Returns false when
// the line could not be stored whole; a regular file is then left as long
// as it was before the call.
bool append_result_line(const char* line, size_t length);

// Cuts off the `written` bytes that a short write left just below the
// append descriptor's offset, so that the file is as long as before; left
// when another process has appended after them.  The journal uses it too.
void cut_back_short_append(int fd, ssize_t written);

// Why a write on fd came out short (it sets no errno): EFBIG when the file
// has about reached the process's size limit, else ENOSPC.
int short_write_cause(int fd);

// Bytes of the longest result line with its terminating zero: six 32-bit
// fields of 11 characters, one 64-bit field of 20, the fixed text and the
// line feed make 129 characters.
constexpr int RESULT_LINE_CAPACITY = 130;

// True from the opening of a results file that ends mid-line until a line
// has been stored after it.
extern bool results_fresh_line_due;
