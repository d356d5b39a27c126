#pragma once
// A list stored under another type name than "vector" (a "map", a "fixed_bitset"): the bytes of a
// vector. The stored settings keep their maps and bit sets as such lists and rebuild their own
// containers from them after a read.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename TransferFunction, typename Element>
void TransferStoredArray(TransferFunction& transfer, dynamic_array<Element>& elements, const char* name,
                         const char* typeName, uint32_t metaFlags = 0)
{
    if constexpr (std::is_same<TransferFunction, TypeTreeTransfer>::value)
    {
        transfer.BeginTransfer(name, typeName, &elements, metaFlags);
        transfer.BeginArrayTransfer("Array", "Array", nullptr, 0);
        Element element;
        transfer.Transfer(element, "data");
        transfer.EndArrayTransfer();
        transfer.EndTransfer();
    }
    else if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        if (transfer.BeginTransfer(name, typeName, nullptr, false) == CheckedReadTransfer::kFieldAbsent)
            return;
        int32_t count = 0;
        if (transfer.BeginArrayTransfer("Array", "Array", count) != CheckedReadTransfer::kFieldAbsent)
        {
            if (!elements.resize_initialized(static_cast<size_t>(count)))
                count = 0;
            for (int32_t i = 0; i < count; ++i)
                transfer.Transfer(elements[static_cast<size_t>(i)], "data");
            transfer.EndArrayTransfer();
        }
        transfer.EndTransfer();
    }
    else
        transfer.Transfer(elements, name, metaFlags);
}

template <typename TransferFunction, typename Element>
void TransferStoredMap(TransferFunction& transfer, dynamic_array<Element>& elements, const char* name,
                       uint32_t metaFlags = 0)
{
    TransferStoredArray(transfer, elements, name, "map", metaFlags);
}
