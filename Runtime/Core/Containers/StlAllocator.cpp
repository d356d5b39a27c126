/*
 * Logs the failed request and then aborts, so control never returns to stl_allocator::allocate,
 * which would otherwise hand out the null block.
 */
#include "Runtime/Core/Containers/StlAllocator.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdlib>

void StlAllocatorOutOfMemory(size_t count, size_t elementSize, MemoryLabel label)
{
    LogMessageFormat(kLogModeOutOfMemory, 0, __FILE__, __LINE__,
                     "A standard container could not allocate %zu elements of %zu bytes under label %s.", count,
                     elementSize, GetMemoryLabelName(label));
    std::abort();
}
