#include "Runtime/Core/Allocator/DynamicHeapAllocator.h"

// The engine's heap instance lives here so that its users compile only the declarations.
template class DynamicHeapAllocator<LowLevelAllocator>;
