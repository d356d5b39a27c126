#pragma once
// The memory manager turns a MemoryLabel into an allocator and hands every allocation,
// reallocation and release to it. The process-wide instance (GetMemoryManager) is created on
// first use in static storage, with no allocator behind it; until InitializeMainThread has
// set up the built-in allocators, and again after ShutdownMainThread, every request goes to
// a fallback heap, so allocation works at any time. The manager owns the allocators it
// creates; they live in an arena inside the manager. Custom labels (143 and up) are served
// by allocators that the caller registers and keeps owning, from registration on, whether or
// not the built-in allocators are set up.
//
// Threads: set-up, shutdown and custom-label changes happen on the main thread; Allocate,
// Deallocate, Reallocate and the queries may be called from any thread and take no lock on
// the routing path (each allocator guards itself). ThreadInitialize and ThreadCleanup are
// called by each engine thread on itself.
//
// Failure: an allocation that cannot be served returns null after the out-of-memory report
// (console and log), or quietly with kAllocateOptionMayFail. A size that would overflow is
// refused with "Overflow in memory allocator.". A free of a block that no allocator owns is
// reported and ignored; nothing is thrown.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class StackAllocator;
template <class T> class TLSAllocator;

// How InitializeAllocators builds the allocator set.
struct MemoryManagerSetup
{
    // Serve every built-in label with one DebugAllocator in the given guard mode.
    bool debugAllocator = false;
    int debugGuardMode = 2;
    // Create the allocator of per-thread stacks (TempAlloc). Only one may exist in a
    // process, so a second manager (in tests) goes without and serves TempAlloc as
    // TempOverflow.
    bool threadTemporaryAllocator = true;
};

class MemoryManager
{
public:
    static constexpr size_t kArenaSize = 15600;
    // The least alignment of every block.
    static constexpr size_t kMinimumAlignment = 16;
    // A request this close to the top of the address range (beyond its alignment slack) could
    // wrap inside an allocator, so it is refused.
    static constexpr size_t kOverflowMargin = 65537;
    static constexpr int kMaxAllocators = 16;
    static constexpr size_t kMainThreadTemporarySize = 0x100000;
    static constexpr size_t kOutOfMemoryBufferSize = 0x8000;

    MemoryManager();
    // Destroys the allocators it still holds; the process-wide instance is never destroyed.
    ~MemoryManager();
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    void* Allocate(size_t size, size_t alignment, MemoryLabel label, uint32_t options = 0, const char* file = "",
                   int line = 0);
    void Deallocate(void* block, MemoryLabel label);
    void* Reallocate(void* block, size_t size, size_t alignment, MemoryLabel label, uint32_t options = 0,
                     const char* file = "", int line = 0);
    // Frees a block through whichever allocator owns it.
    void DeallocateByOwner(void* block);

    // The same as Allocate and Deallocate, inline for the common request (a regular built-in
    // label once set up, an ordinary size and alignment) so that the entry points go straight
    // to the label's allocator; every other request takes the plain functions.
    void* AllocateRouted(size_t size, size_t alignment, MemoryLabel label, uint32_t options, const char* file,
                         int line);
    void DeallocateRouted(void* block, MemoryLabel label);

    // The allocator that serves the label, or null (a custom label without an allocator).
    BaseAllocator* GetAllocator(MemoryLabel label) const;
    BaseAllocator* GetOwningAllocator(const void* block) const;
    // The label for data that must outlive the calling thread's temporary memory.
    MemoryLabel GetSharedLabel(MemoryLabel label) const;

    // Custom labels: the allocator stays owned by the caller and must outlive its label and
    // every block allocated under it. Returns -1 (and logs) when all slots are taken.
    MemoryLabel AddCustomLabel(BaseAllocator* allocator);
    void RemoveCustomLabel(MemoryLabel label);

    void InitializeMainThread();
    // Builds the allocator set from the command line ("debugallocator" [0|1|2]).
    void InitializeAllocators();
    static MemoryManagerSetup GetSetupFromCommandLine();
    void InitializeAllocators(const MemoryManagerSetup& setup);
    void ThreadInitialize(size_t temporaryStackSize);
    void ThreadCleanup();
    void ShutdownMainThread();
    void FrameMaintenance(bool lastFrame);
    void ThreadFrameMaintenance();

    bool AreAllocatorsReady() const { return m_AllocatorsReady; }
    bool IsRoutingActive() const { return m_RoutingActive.load(std::memory_order_acquire); }
    bool IsSingleAllocatorMode() const { return m_SingleAllocator; }
    int GetAllocatorCount() const { return m_AllocatorCount.load(std::memory_order_acquire); }
    BaseAllocator* GetAllocatorAt(int index) const
    {
        return index >= 0 && index < m_AllocatorCount ? m_Allocators[index] : nullptr;
    }
    BaseAllocator* GetFallbackAllocator() const { return m_Fallback; }
    size_t GetArenaUsed() const { return m_ArenaUsed; }

    // Every path uses at least 16-byte alignment, and only powers of two: zero becomes 16,
    // any other value the next power of two of at least 16. Zero means it cannot be had.
    static size_t NormalizeAlignment(size_t alignment);

private:
    struct LabelEntry
    {
        BaseAllocator* allocator;
        MemoryLabel alternateLabel;
    };

    // The label's allocator for allocation; an unusable label is reported and served as Default.
    BaseAllocator* GetAllocatorForAllocate(MemoryLabel label) const;
    BaseAllocator* GetCustomAllocator(MemoryLabel label) const;
    // A built-in label's allocator (never null).
    BaseAllocator* GetBuiltinAllocator(MemoryLabel label) const
    {
        return m_SingleAllocator && m_AllocatorCount.load(std::memory_order_relaxed) > 0 ? m_Allocators[0]
                                                                                         : m_Labels[label].allocator;
    }
    bool CheckSize(size_t size, size_t alignment, uint32_t options) const;
    void ReportSizeOverflow(uint32_t options) const;
    void* ReallocateTemporary(void* block, size_t size, size_t alignment, MemoryLabel label, uint32_t options,
                              const char* file, int line);
    void DeallocateTemporary(void* block, MemoryLabel label);
    void OutOfMemoryError(size_t size, size_t alignment, MemoryLabel label, int line, const char* file);
    void ThreadInitialize(size_t temporaryStackSize, bool mainThread);
    void PointAllLabelsAt(BaseAllocator* allocator);
    void AddAllocator(BaseAllocator* allocator);
    template <class T, class... Args> T* PlaceInArena(Args... args);

    BaseAllocator* m_Allocators[kMaxAllocators];
    std::atomic<int> m_AllocatorCount;
    // Allocators that still held blocks at shutdown: kept so that later frees find them.
    BaseAllocator* m_Retired[kMaxAllocators];
    int m_RetiredCount;
    bool m_AllocatorsReady;
    std::atomic<bool> m_RoutingActive;
    bool m_SingleAllocator;
    TLSAllocator<StackAllocator>* m_ThreadTemporary;
    BaseAllocator* m_Fallback;
    mutable Mutex m_CustomLabelMutex;
    // A slot holds the next free slot + 1 (1..512) while free, an allocator pointer otherwise.
    std::atomic<uintptr_t> m_CustomSlots[kMemCustomLabelSlots];
    uintptr_t m_CustomFreeHead;
    std::atomic<int> m_CustomCount;
    LabelEntry m_Labels[kMemLabelCount];

    size_t m_ArenaUsed;
    size_t m_ArenaAfterFallback;
    alignas(64) unsigned char m_Arena[kArenaSize];
};

// The process-wide manager, created on first use. Inline: every allocation asks for it.
class MemoryManagerInstance
{
public:
    static MemoryManager& Get()
    {
        MemoryManager* manager = g_Manager.load(std::memory_order_acquire);
        if (__builtin_expect(manager != nullptr, 1))
            return *manager;
        return Create();
    }

private:
    __attribute__((noinline)) static MemoryManager& Create();
    static std::atomic<MemoryManager*> g_Manager;
};

inline MemoryManager& GetMemoryManager()
{
    return MemoryManagerInstance::Get();
}

inline void* MemoryManager::AllocateRouted(size_t size, size_t alignment, MemoryLabel label, uint32_t options,
                                           const char* file, int line)
{
    // size - 1 wraps for 0, which Allocate turns into 1.
    if (__builtin_expect(size - 1 < SIZE_MAX - (kMinimumAlignment - 1) - kOverflowMargin &&
                             alignment <= kMinimumAlignment && static_cast<uint32_t>(label) < kMemLabelCount &&
                             label != kMemTempAlloc && IsRoutingActive(),
                         true))
    {
        void* block = GetBuiltinAllocator(label)->Allocate(size, kMinimumAlignment);
        if (__builtin_expect(block != nullptr, true))
            return block;
        if ((options & 1u) == 0)
            OutOfMemoryError(size, kMinimumAlignment, label, line, file);
        return nullptr;
    }
    return Allocate(size, alignment, label, options, file, line);
}

inline void MemoryManager::DeallocateRouted(void* block, MemoryLabel label)
{
    if (__builtin_expect(block != nullptr && label > kMemTempBackgroundJobAlloc && label < kMemLabelCount &&
                             IsRoutingActive(),
                         true))
    {
        if (!GetBuiltinAllocator(label)->TryDeallocate(block))
            DeallocateByOwner(block);
        return;
    }
    Deallocate(block, label);
}
