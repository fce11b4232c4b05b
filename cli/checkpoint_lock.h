// The lock beside a checkpoint, "<checkpoint>.lock": two runs of the same
// settings in one directory would save over each other and store each line
// twice, so a run holds an exclusive flock on it while it lives, and a
// range splitter tells a running worker from a stopped one by trying the
// same lock.  The file is there only while a run holds it: the run removes
// it when it ends (a SIGKILL leaves it, unlocked, for the next run to take).
#pragma once

#include <cstdint>

enum lock_status : int32_t {
    LOCK_TAKEN = 0,
    LOCK_IN_USE = 1,      // another run holds it
    LOCK_NOT_REGULAR = 2, // a link, FIFO, device or directory in its place: left
    LOCK_FAILED = 3,      // cannot be created or locked; the cause is noted
};

// "<checkpoint>.lock" into name[0..capacity-1].
void checkpoint_lock_name(const char* checkpoint, char* name, int32_t capacity);

// Takes the lock of the checkpoint for the rest of the run.
lock_status take_checkpoint_lock(const char* checkpoint);

// Removes the lock file while still holding it, then lets it go; nothing
// when no lock is held.
void release_checkpoint_lock();

// Takes the lock, or says why not: returns 0, or EXIT_CHECKPOINT after the
// message.
int32_t lock_checkpoint(const char* checkpoint);
