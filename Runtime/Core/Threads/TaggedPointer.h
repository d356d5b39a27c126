#pragma once
// A pointer and a 64-bit tag updated together as one 128-bit unit. Any thread may call any
// operation at any time; each is a single lock-free atomic step (or a retry loop of them) with
// a full barrier. The tag is the caller's version counter: an update that expects a tag fails
// once anyone has changed it, which is what keeps a recycled pointer from being mistaken for
// the one seen before. Nothing is owned: the pointer is stored, never dereferenced, except the
// link word handed to PushIfTagUnchanged, which the caller owns until the push succeeds.

#include "Runtime/Core/Threads/AtomicOps.h"

class alignas(16) TaggedPointer
{
public:
    TaggedPointer()
    {
        m_Value.pointer = nullptr;
        m_Value.tag = 0;
    }
    TaggedPointer(const TaggedPointer&) = delete;
    TaggedPointer& operator=(const TaggedPointer&) = delete;

    void Clear() { AtomicStore128(&m_Value, AtomicWord2{nullptr, 0}); }

    uint64_t LoadTag() const { return AtomicLoadTagAcquire(&m_Value); }
    void* LoadPointer() const { return AtomicLoadAcquire(&m_Value.pointer); }
    // Both halves from the same moment.
    AtomicWord2 Load() const { return AtomicLoad128(&m_Value); }

    void Store(void* pointer, uint64_t tag) { AtomicStore128(&m_Value, AtomicWord2{pointer, tag}); }

    // Replaces the unit by {null, newTag} and returns the pointer it held.
    void* ExchangeWithTag(uint64_t newTag)
    {
        AtomicWord2 expected = Load();
        while (!AtomicCompareExchange128(&m_Value, &expected, AtomicWord2{nullptr, newTag}))
        {
        }
        return expected.pointer;
    }

    // While the tag is still expectedTag: writes the current pointer into *link and installs
    // {newPointer, expectedTag}. False once the tag has moved on; *link may then hold a stale
    // pointer.
    bool PushIfTagUnchanged(void* newPointer, void** link, uint64_t expectedTag)
    {
        AtomicWord2 expected = Load();
        while (expected.tag == expectedTag)
        {
            AtomicStoreRelaxed(link, expected.pointer);
            if (AtomicCompareExchange128(&m_Value, &expected, AtomicWord2{newPointer, expectedTag}))
                return true;
        }
        return false;
    }

    // Replaces {expectedPointer, expectedTag} by {null, expectedTag + 1} and returns the pointer;
    // null when the unit held anything else.
    void* TakeIfUnchanged(void* expectedPointer, uint64_t expectedTag)
    {
        AtomicWord2 expected{expectedPointer, expectedTag};
        if (AtomicCompareExchange128(&m_Value, &expected, AtomicWord2{nullptr, expectedTag + 1}))
            return expectedPointer;
        return nullptr;
    }

    // The general swap: on failure expected receives the value seen.
    bool CompareExchange(AtomicWord2& expected, AtomicWord2 desired)
    {
        return AtomicCompareExchange128(&m_Value, &expected, desired);
    }

private:
    mutable AtomicWord2 m_Value;
};
static_assert(sizeof(TaggedPointer) == 16, "a tagged pointer is one 128-bit unit");
