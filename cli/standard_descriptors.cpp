// Start-up guard for closed standard descriptors.  open(2) returns the
// lowest free descriptor: with standard output closed, the results file
// would become descriptor 1 and take every result line twice and the status
// lines with them.  /dev/null on each closed one keeps them apart.
#include "cli/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool fill_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Descriptors below fd are open, so the lowest free one is fd.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}
