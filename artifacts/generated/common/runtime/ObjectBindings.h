#pragma once
// What the object bindings tell the managed side about native objects' memory.

#include <cstdint>

namespace Bindings
{
// The byte offset of the 32-bit instance id inside every native Object, right after its table
// pointer; the managed side reads instance ids from native memory there.
const int32_t kInstanceIdOffset = 8;

// Reads a real object's instance id at the offset; false, with a logged error, when it is not
// there (the managed side would read wrong ids).
bool CheckInstanceIdOffset(int32_t offset);
} // namespace Bindings
