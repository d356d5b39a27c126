/*
 * Multiplies count and size with an overflow check, so that calloc receives an exact total and
 * never a wrapped one.
 */
#include "Runtime/Core/Allocator/LowLevelAllocator.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdlib>

void* LowLevelCallocate(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
    {
        ErrorString("Overflow in memory allocator.");
        return nullptr;
    }
    return std::calloc(1, total);
}
