// Regions of anonymous memory mapped to the size asked (see mapped_storage.h).
// A page becomes resident only when first written.
#include "fast/mapped_storage.h"

#include <sys/mman.h>

bool reserve_mapped_storage(mapped_storage& region, size_t bytes)
{
    if (region.bytes >= bytes)
        return true;
    release_mapped_storage(region);
    void* memory =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    region.base = memory;
    region.bytes = bytes;
    return true;
}

void release_mapped_storage(mapped_storage& region)
{
    if (region.base != nullptr)
        munmap(region.base, region.bytes);
    region = mapped_storage{};
}
