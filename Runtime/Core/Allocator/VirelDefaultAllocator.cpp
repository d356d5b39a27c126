/*
 * Compiles the platform-heap allocator once for every includer.
 */
#include "Runtime/Core/Allocator/VirelDefaultAllocator.h"

// The header's extern template suppresses implicit instantiation, so callers link against this.
template class VirelDefaultAllocator<LowLevelAllocator>;
