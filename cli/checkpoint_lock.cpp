// The lock beside a checkpoint; see checkpoint_lock.h.
//
// Removing a lock file races with its taking: a run may open the file, then
// another run that held it unlinks it, and the first locks an inode no name
// points to, while a third creates a new file and locks that too.  So a run
// that has the flock checks that the name still leads to the inode it
// locked (fstat of the descriptor against lstat of the name) and starts
// over when not; a holder unlinks the name only while it holds the flock.
#include "cli/checkpoint_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/checkpoint.h"
#include "cli/failure_causes.h"
#include "cli/regular_files.h"
#include "state/interface_texts.h"

namespace {

// The lock this run holds, if any.
struct held_lock {
    int fd = -1;
    char name[CHECKPOINT_NAME_CAPACITY + 8] = {};
};
held_lock held;

// Whether the descriptor's file is the one the name leads to.
bool name_still_leads_to(int fd, const char* name)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

void checkpoint_lock_name(const char* checkpoint, char* name, int32_t capacity)
{
    std::snprintf(name, static_cast<size_t>(capacity), "%s.lock", checkpoint);
}

lock_status take_checkpoint_lock(const char* checkpoint)
{
    checkpoint_lock_name(checkpoint, held.name, sizeof held.name);
    // Each round ends with the lock or with a name that changed under it;
    // a name that keeps changing is a fight the run gives up.
    for (int round = 0; round < 100; round++) {
        regular_open_status status;
        const int fd = open_regular_file(held.name, O_RDWR | O_CREAT, 0644, status);
        if (status == REGULAR_NOT_REGULAR)
            return LOCK_NOT_REGULAR;
        if (fd < 0)
            return LOCK_FAILED;
        int locked;
        do
            locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK)
                return LOCK_IN_USE;
            note_file_failure(held.name, error);
            return LOCK_FAILED;
        }
        if (name_still_leads_to(fd, held.name)) {
            held.fd = fd;
            return LOCK_TAKEN;
        }
        close(fd);  // the holder before removed it: take the name afresh
    }
    note_file_failure(held.name, EAGAIN);
    return LOCK_FAILED;
}

void release_checkpoint_lock()
{
    if (held.fd < 0)
        return;
    // Only the file this run locked: a name replaced by someone else stays.
    if (name_still_leads_to(held.fd, held.name))
        unlink(held.name);
    close(held.fd);
    held.fd = -1;
}

int32_t lock_checkpoint(const char* checkpoint)
{
    switch (take_checkpoint_lock(checkpoint)) {
    case LOCK_TAKEN:
        return 0;
    case LOCK_IN_USE:
        std::printf(CHECKPOINT_IN_USE_FORMAT, checkpoint);
        break;
    case LOCK_NOT_REGULAR:
        std::printf(NOT_REGULAR_FORMAT, held.name);
        break;
    case LOCK_FAILED:
        print_failure_of(CHECKPOINT_LOCK_FAILED_FORMAT, checkpoint);
        break;
    }
    std::fflush(stdout);
    return EXIT_CHECKPOINT;
}
