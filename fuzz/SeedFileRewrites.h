#pragma once

// Rewrites of a serialized file that a seed tool has written, so that its seeds reach the
// readers' converters: the same objects under edited type trees, or in the other byte order.
// Plain functions of the bytes, for one thread; false when the file is not one they handle.

#include "Runtime/Serialize/TypeTree.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace seedfiles
{
typedef std::vector<uint8_t> Bytes;

// The direct child of a node with the name; null iterator when absent.
TypeTreeIterator Child(TypeTreeIterator parent, const char* name);

// Writes the file again with each type tree passed through edit first, the object bytes as
// they are: the stored layout then differs from what the running classes describe.
bool RewriteWithEditedTrees(const Bytes& bytes, const std::function<void(int32_t, TypeTree&)>& edit, Bytes& out);

// The same file in big-endian byte order: header flag, metadata and every object's data, which
// is swapped value by value along its type's tree (so the file must have type trees).
bool ToOtherByteOrder(const Bytes& bytes, Bytes& out);
} // namespace seedfiles
