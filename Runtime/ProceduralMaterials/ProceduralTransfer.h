#pragma once
// What the stored forms of procedural materials, textures and inputs share: the transfer kinds
// their Transfer templates are made for, and the stored "set" of identifiers.

#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/LeastStoredSizeTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstdint>
#include <set>
#include <type_traits>

// The five kinds and the least-size count every record is made for.
#define VIREL_FOR_EACH_PROCEDURAL_TRANSFER(X)                                                                          \
    X(BinaryWriteTransfer)                                                                                             \
    X(BinaryReadTransfer)                                                                                              \
    X(CheckedReadTransfer)                                                                                             \
    X(TypeTreeTransfer)                                                                                                \
    X(RemapTransfer)                                                                                                   \
    X(LeastStoredSizeTransfer)

namespace procedural_transfer
{
template <typename TransferFunction> constexpr bool IsRead()
{
    return std::is_same<TransferFunction, BinaryReadTransfer>::value ||
           std::is_same<TransferFunction, CheckedReadTransfer>::value;
}
template <typename TransferFunction> constexpr bool IsWrite()
{
    return std::is_same<TransferFunction, BinaryWriteTransfer>::value;
}
} // namespace procedural_transfer

// A set stored as "set": a count and the values in ascending order. A read empties the set and
// inserts each stored value (repeats collapse); a checked read of data without the field keeps it.
template <typename TransferFunction>
void TransferStoredSet(TransferFunction& transfer, std::set<uint32_t>& values, const char* name)
{
    dynamic_array<uint32_t> stored(kMemTempAlloc);
    stored.reserve(values.size());
    for (uint32_t value : values)
        stored.push_back(value);
    TransferStoredArray(transfer, stored, name, "set");
    if constexpr (procedural_transfer::IsRead<TransferFunction>())
    {
        values.clear();
        values.insert(stored.begin(), stored.end());
    }
}
