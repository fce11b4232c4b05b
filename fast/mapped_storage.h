// Storage of the fast scan that is mapped when a pass needs it, at the size
// that pass needs, instead of fixed arrays for the largest pass: a limit on
// the address space (ulimit -v) counts every mapping, touched or not, so a
// run maps only what its passes use.  A region grows, mapped afresh, when a
// later pass needs more, and only while no pass is being searched.
#pragma once

#include <cstddef>

struct mapped_storage {
    void* base = nullptr;
    size_t bytes = 0;
};

// Makes the region at least `bytes` long.  A region already long enough
// keeps its contents; a longer one is mapped afresh (zero pages, nothing
// kept).  Returns false, the region released, when the system refuses.
bool reserve_mapped_storage(mapped_storage& region, size_t bytes);

void release_mapped_storage(mapped_storage& region);
