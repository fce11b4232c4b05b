// Opening the files a hunt keeps beside tolvane.dat (checkpoint, its
// temporary file and lock, journal) so that none of them can be turned
// against the user: whoever may write a shared directory can put a link, a
// FIFO or a device under one of these names, and a plain open would then
// write through the link, block on the FIFO or act on the device.  The
// opens here never follow a link, never block, and accept a regular file
// only; the cause of the last failure is kept for the run's message.
#pragma once

#include <sys/types.h>

enum regular_open_status : int {
    REGULAR_OPENED = 0,
    REGULAR_MISSING = 1,      // no such file, and none was to be created
    REGULAR_NOT_REGULAR = 2,  // a link, FIFO, device or directory: not opened
    REGULAR_FAILED = 3,       // the open failed; file_failure_cause says why
};

// What the last failure of a file of the hunt was: an errno value, or
// NOT_A_REGULAR_FILE; 0 when there is nothing to say.  file_failure_name
// is the file it concerns.
constexpr int NOT_A_REGULAR_FILE = -1;
extern int file_failure_cause;
extern char file_failure_name[160];

// Records a failure of the file name: an errno value or NOT_A_REGULAR_FILE.
void note_file_failure(const char* name, int cause);

// Opens name with flags (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT,
// O_EXCL, O_APPEND as wanted) and mode, adding O_NONBLOCK and O_CLOEXEC,
// and O_NOFOLLOW unless follow_links.  A name that is there but is not a
// regular file is never opened (so a device is not touched) and a file that
// turns out not to be one after the open is closed again.  Returns the
// descriptor, or -1 with status saying why (the failure is noted).
int open_regular_file(const char* name, int flags, mode_t mode, regular_open_status& status,
                      bool follow_links = false);
