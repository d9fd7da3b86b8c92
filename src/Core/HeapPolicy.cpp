#include "Core/HeapPolicy.h"

#include <malloc.h>

bool HeapPolicy::apply()
{
    // Either setting alone also stops glibc's own raising of the other one.
    const bool large = mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes) == 1;
    const bool top = mallopt(M_TRIM_THRESHOLD, kKeptTopBytes) == 1;
    return large && top;
}
