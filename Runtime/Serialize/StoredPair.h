#pragma once
// One element of a list stored as pairs: two fields named "first" and "second" under the type
// name "pair", as the stored maps and path tables write them.

template <typename First, typename Second> struct StoredPair
{
    First first{};
    Second second{};

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};
