#include "Runtime/Core/Allocator/ThreadBlockCache.h"

#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Utilities/Sanitizers.h"

#include <atomic>
#include <cstdint>

#if VIREL_ADDRESS_SANITIZER
#include <malloc.h>
#include <sanitizer/asan_interface.h>
#endif

using ThreadBlockCache::kListsInUse;
using ThreadBlockCache::kListsReleased;
using ThreadBlockCache::ThreadLists;

thread_local ThreadLists ThreadBlockCache::t_Lists = {};

// The bytes of a kept block past its link word are poisoned while it is kept, so that a use
// of a freed block is caught by the address sanitizer as it would be after the platform
// heap's own free. The sanitizer's heap knows each block's real size: only that is touched,
// so a block shorter than its class still overflows into the heap's guard bytes.
void ThreadBlockCache::PoisonKept(void* platformBlock)
{
#if VIREL_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(static_cast<uint8_t*>(platformBlock) + sizeof(void*),
                              malloc_usable_size(platformBlock) - sizeof(void*));
#else
    (void)platformBlock;
#endif
}

void ThreadBlockCache::UnpoisonKept(void* platformBlock)
{
#if VIREL_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(static_cast<uint8_t*>(platformBlock) + sizeof(void*),
                                malloc_usable_size(platformBlock) - sizeof(void*));
#else
    (void)platformBlock;
#endif
}

namespace
{
using ThreadBlockCache::t_Lists;

std::atomic<size_t> s_ReleasedAtThreadEnd{0};

// Returns how many blocks went back.
size_t ReleaseLists(ThreadLists& lists)
{
    size_t released = 0;
    for (int c = 0; c < ThreadBlockCache::kClassCount; ++c)
    {
        void* block = lists.heads[c];
        while (block != nullptr)
        {
            void* next = *static_cast<void**>(block);
            ThreadBlockCache::UnpoisonKept(block);
            LowLevelAllocator::Free(block);
            block = next;
        }
        released += lists.counts[c];
        lists.heads[c] = nullptr;
        lists.counts[c] = 0;
    }
    return released;
}

struct ThreadExitRelease
{
    ~ThreadExitRelease()
    {
        s_ReleasedAtThreadEnd.fetch_add(ReleaseLists(t_Lists), std::memory_order_relaxed);
        t_Lists.state = kListsReleased;
    }
};

bool StartUsingLists()
{
    if (t_Lists.state == kListsReleased)
        return false;
    // Constructed once per thread, which registers its destructor for the thread's end.
    static thread_local ThreadExitRelease s_Release;
    (void)&s_Release;
    t_Lists.state = kListsInUse;
    return true;
}
} // namespace

bool ThreadBlockCache::GiveSlow(void* platformBlock, int sizeClass)
{
    ThreadLists& lists = t_Lists;
    if (lists.state != kListsInUse && !StartUsingLists())
        return false;
    if (lists.counts[sizeClass] >= kBlocksPerClass)
        return false;
    *static_cast<void**>(platformBlock) = lists.heads[sizeClass];
    lists.heads[sizeClass] = platformBlock;
    ++lists.counts[sizeClass];
    PoisonKept(platformBlock);
    return true;
}

size_t ThreadBlockCache::GetCachedBlockCount()
{
    size_t count = 0;
    for (uint16_t c : t_Lists.counts)
        count += c;
    return count;
}

size_t ThreadBlockCache::GetBlocksReleasedAtThreadEnd()
{
    return s_ReleasedAtThreadEnd.load(std::memory_order_relaxed);
}

void ThreadBlockCache::Flush()
{
    ReleaseLists(t_Lists);
}
