#pragma once
// One element of a list stored as pairs: two fields named "first" and "second" under the type
// name "pair", as the stored maps and path tables write them. A pair of fields whose least
// stored size is known has fixed stored fields (LeastStoredSizeTransfer.h), so stored counts of
// pairs are bounded by it.

#include "Runtime/Serialize/LeastStoredSizeTransfer.h"

template <typename First, typename Second> struct StoredPair
{
    First first{};
    Second second{};

    static constexpr bool kStoredFieldsFixed =
        TransferTraits::IsLeastStoredSizeKnown<First>() && TransferTraits::IsLeastStoredSizeKnown<Second>();

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};
