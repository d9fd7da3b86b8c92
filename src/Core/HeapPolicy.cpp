/*
 * Sets the allocator's fast-bin limit to zero; mallopt gives 1 on success.
 */
#include "Core/HeapPolicy.h"

#include <malloc.h>

bool HeapPolicy::apply()
{
    return mallopt(M_MXFAST, 0) == 1;
}
