#pragma once
// Per-thread lists of freed platform heap blocks for the small sizes, so that a block freed
// and allocated again on a thread goes to the platform heap neither way. A size class is a
// multiple of 16 bytes up to kLargestSize; a block given to class c must have room for the
// gapped layout of ClassSize(c) bytes at 16-byte alignment (GappedBlock::PlatformSize), and a
// block taken from it has that room. The lists hold only memory that no allocator owns any
// more: the allocators record and account a block as they hand it out and take it back,
// before it enters a list or after it left one, so their statistics and ownership answers do
// not see these lists at all.
//
// Threads: each thread has its own lists and only it touches them. A block may be given on
// another thread than the one it was allocated on (the platform heap does not mind). When the
// thread ends, its lists go back to the platform heap; after that the thread's Give refuses
// and its Take finds nothing, so frees that come later (other thread-exit destructors) go
// straight to the platform heap.
// Ownership: a list owns the blocks in it. Never allocates; failure is a refusal (false from
// Give, null from Take) that the caller answers with the platform heap.

#include "Runtime/Core/Utilities/Sanitizers.h"

#include <cstddef>
#include <cstdint>

namespace ThreadBlockCache
{
constexpr size_t kClassStep = 16;
constexpr size_t kLargestSize = 256;
constexpr int kClassCount = int(kLargestSize / kClassStep);
// The most blocks one list keeps; more are refused. About 80 KB a thread when every list is full.
constexpr int kBlocksPerClass = 32;

// The class of a size of at most kLargestSize; 0 counts as the smallest.
inline int ClassOf(size_t size)
{
    return size <= kClassStep ? 0 : int((size - 1) / kClassStep);
}

// The largest size a block of the class serves.
inline size_t ClassSize(int sizeClass)
{
    return size_t(sizeClass + 1) * kClassStep;
}

// The calling thread's lists. Plain data, so that it needs no construction and stays usable
// until the thread's storage goes, after every thread-exit destructor (which may still free
// blocks) has run. Only this header's functions and ThreadBlockCache.cpp touch it.
struct ThreadLists
{
    void* heads[kClassCount];
    uint16_t counts[kClassCount];
    uint8_t state; // a ListsState
};
enum ListsState : uint8_t
{
    kListsUnused,  // nothing given yet: the thread-exit release is not registered
    kListsInUse,   // the release runs when the thread ends
    kListsReleased // the thread is ending: nothing is kept any more
};
extern thread_local ThreadLists t_Lists;

// What Give does outside its common case (the lists not in use yet, or the class's list full).
bool GiveSlow(void* platformBlock, int sizeClass);
// Under the address sanitizer a kept block is poisoned past its link word.
void PoisonKept(void* platformBlock);
void UnpoisonKept(void* platformBlock);

// A platform block of the class from the calling thread's list, or null when it is empty.
inline void* Take(int sizeClass)
{
    ThreadLists& lists = t_Lists;
    void* block = lists.heads[sizeClass];
    if (block == nullptr)
        return nullptr;
    lists.heads[sizeClass] = *static_cast<void**>(block);
    --lists.counts[sizeClass];
#if VIREL_ADDRESS_SANITIZER
    UnpoisonKept(block);
#endif
    return block;
}

// Keeps the platform block in the calling thread's list of the class; false (the block left
// to the caller) when the list is full or the thread is ending.
inline bool Give(void* platformBlock, int sizeClass)
{
    ThreadLists& lists = t_Lists;
    if (__builtin_expect(lists.state != kListsInUse || lists.counts[sizeClass] >= kBlocksPerClass, false))
        return GiveSlow(platformBlock, sizeClass);
    *static_cast<void**>(platformBlock) = lists.heads[sizeClass];
    lists.heads[sizeClass] = platformBlock;
    ++lists.counts[sizeClass];
#if VIREL_ADDRESS_SANITIZER
    PoisonKept(platformBlock);
#endif
    return true;
}

// The calling thread's blocks, in all lists.
size_t GetCachedBlockCount();
// The blocks that ended threads gave back to the platform heap, over the process's life.
size_t GetBlocksReleasedAtThreadEnd();
// Gives every block of the calling thread's lists back to the platform heap.
void Flush();
} // namespace ThreadBlockCache
