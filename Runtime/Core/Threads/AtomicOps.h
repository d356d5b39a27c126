#pragma once
// Lock-free building blocks shared by the lock-free containers and the job system: a 16-byte
// unit {pointer, 64-bit tag} replaced by one 128-bit compare-and-swap, the processor yield hint,
// and the 32-byte node record the containers link. Every operation may be called from any
// thread; nothing here allocates, blocks or reports errors. The 128-bit operations compile to
// the processor's own double-word compare-and-swap; a build where that would fall back to a
// lock refuses to compile rather than silently serialising the engine's threads.

#include "Runtime/Core/Utilities/Sanitizers.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "128-bit compare-and-swap is not available as an instruction: build with -mcx16"
#endif
#elif defined(__aarch64__)
// Every AArch64 processor has the exclusive pair load/store the 128-bit swap is made of.
#else
#error "No lock-free 128-bit compare-and-swap for this processor"
#endif

// The value of a 128-bit unit: a pointer and a 64-bit tag that changes with every update, so a
// swap expecting an older state fails even when the same pointer is back.
struct alignas(16) AtomicWord2
{
    void* pointer;
    uint64_t tag;
};
static_assert(sizeof(AtomicWord2) == 16, "AtomicWord2 must be one 128-bit unit");

namespace AtomicDetail
{
typedef unsigned __int128 Word128;

inline Word128 ToWord(const AtomicWord2& value)
{
    Word128 word;
    std::memcpy(&word, &value, sizeof(word));
    return word;
}

inline AtomicWord2 FromWord(Word128 word)
{
    AtomicWord2 value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

inline Word128* AsWord(AtomicWord2* unit)
{
    return reinterpret_cast<Word128*>(unit);
}
} // namespace AtomicDetail

// Swaps *unit for desired when it equals *expected; otherwise *expected receives the value seen.
// Full barrier either way.
inline bool AtomicCompareExchange128(AtomicWord2* unit, AtomicWord2* expected, AtomicWord2 desired)
{
    const AtomicDetail::Word128 oldWord = AtomicDetail::ToWord(*expected);
    const AtomicDetail::Word128 seen =
        __sync_val_compare_and_swap(AtomicDetail::AsWord(unit), oldWord, AtomicDetail::ToWord(desired));
    if (seen == oldWord)
        return true;
    *expected = AtomicDetail::FromWord(seen);
    return false;
}

// An untorn read of both halves. The double-word swap is the only single instruction that reads
// 16 bytes at once, so the unit must be writable memory.
inline AtomicWord2 AtomicLoad128(AtomicWord2* unit)
{
    return AtomicDetail::FromWord(__sync_val_compare_and_swap(AtomicDetail::AsWord(unit), 0, 0));
}

inline void AtomicStore128(AtomicWord2* unit, AtomicWord2 value)
{
    AtomicWord2 expected = AtomicLoad128(unit);
    while (!AtomicCompareExchange128(unit, &expected, value))
    {
    }
}

// Tells the processor that this thread is spinning.
inline void AtomicPause()
{
#if defined(__x86_64__)
    __builtin_ia32_pause();
#else
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

// Stores value and returns what was there, as one atomic step with a full barrier.
template <typename T> inline T* AtomicExchangePointer(T** location, T* value)
{
    return __atomic_exchange_n(location, value, __ATOMIC_SEQ_CST);
}

// Reads and writes of link and payload words that other threads may touch at the same time.
// Relaxed: the container operations around them give the ordering.
template <typename T> inline T AtomicLoadRelaxed(const T* location)
{
    return __atomic_load_n(location, __ATOMIC_RELAXED);
}

template <typename T> inline void AtomicStoreRelaxed(T* location, T value)
{
    __atomic_store_n(location, value, __ATOMIC_RELAXED);
}

template <typename T> inline T AtomicLoadAcquire(const T* location)
{
    return __atomic_load_n(location, __ATOMIC_ACQUIRE);
}

template <typename T> inline void AtomicStoreRelease(T* location, T value)
{
    __atomic_store_n(location, value, __ATOMIC_RELEASE);
}

// The tag of a unit, ordered after the swap that wrote it. The acquire load of the tag alone is
// enough on the processors: on x86-64 a plain load that sees a locked 16-byte write, on AArch64 a
// load-acquire of half a single-copy atomic store-release pair. ThreadSanitizer only pairs a
// release and an acquire at the same address, so there the tag comes from a read of the whole
// unit, at the address every swap synchronises on.
inline uint64_t AtomicLoadTagAcquire(AtomicWord2* unit)
{
#if defined(VIREL_THREAD_SANITIZER)
    return AtomicLoad128(unit).tag;
#else
    return AtomicLoadAcquire(&unit->tag);
#endif
}

// The record the lock-free stack and queue link: the first word is the link, the other three
// carry the payload (the queue moves them from node to node as it dequeues). A record that only
// goes on a stack may be any structure whose first word is its link. A consumer that lost a race
// may still read a recycled node's words, so fill the payload through SetData.
struct AtomicNode
{
    AtomicNode* _next;
    void* data[3];

    AtomicNode* Next() const { return AtomicLoadAcquire(&_next); }
    void SetNext(AtomicNode* next) { AtomicStoreRelaxed(&_next, next); }
    void* GetData(int index) const { return AtomicLoadRelaxed(&data[index]); }
    void SetData(int index, void* value) { AtomicStoreRelaxed(&data[index], value); }
};
static_assert(sizeof(AtomicNode) == 32, "the containers' nodes are 32 bytes");
