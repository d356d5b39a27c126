/*
 * Routes allocations, reallocations and releases to an allocator chosen by memory label, and
 * searches for a block's real owner when the label does not match. The fallback allocator serves
 * the built-in labels until InitializeAllocators fills the label table, and again after
 * ShutdownMainThread, so blocks may outlive the phase they were made in. Built-in allocators are
 * constructed inside the manager's own arena, because no heap is set up yet. Custom labels sit in
 * an array of atomic slots that doubles as its own free list. TempAlloc is served by a stack per
 * thread, with TempOverflow behind it.
 */
#include "Runtime/Core/Allocator/MemoryManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/DebugAllocator.h"
#include "Runtime/Core/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Core/Allocator/IphoneNewLabelAllocator.h"
#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Allocator/StackAllocator.h"
#include "Runtime/Core/Allocator/TLSAllocator.h"
#include "Runtime/Core/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Core/Allocator/VirelDefaultAllocator.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

namespace
{
typedef DynamicHeapAllocator<LowLevelAllocator> FallbackAllocator;
typedef VirelDefaultAllocator<LowLevelAllocator> DefaultAllocator;
typedef TLSAllocator<StackAllocator> ThreadTemporaryAllocator;

const size_t kFallbackPoolSize = 0x100000;
const int kTempJobBlockSize = 0x40000;
const int kTempBackgroundJobBlockSize = 0x100000;
const int kTempJobMaxBlocks = 64;

const char kOutOfMemoryShort[] = "Could not allocate memory: System out of memory!\n";
// The conversions must stay in the order in which OutOfMemoryError passes them: size, alignment,
// label name, line, file.
const char kOutOfMemoryFormat[] = "Could not allocate memory: System out of memory!\n"
                                  "Trying to allocate: %zuB with %zu alignment. MemoryLabel: %s\n"
                                  "Allocation happend at: Line:%d in %s\n";
const char kMemoryOverview[] = "Memory overview\n\n";
const char kAllocatorLineFormat[] = "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n";

// The room one object takes in the arena, padding for its alignment included.
template <class T> constexpr size_t ArenaRoom()
{
    // Padding in front of an object is at most alignof(T) - 1 bytes, so an object of 40 bytes
    // aligned to 8 counts as 47 wherever it lands.
    return sizeof(T) + alignof(T) - 1;
}

// Mirrors what the constructor and InitializeAllocators place without the debug allocator; the
// four default allocators are the general, game object, graphics and profiler ones. An allocator
// added there must be added here too, or the check below no longer covers it.
constexpr size_t kNormalSetRoom = ArenaRoom<FallbackAllocator>() + 4 * ArenaRoom<DefaultAllocator>() +
                                  2 * ArenaRoom<ThreadsafeLinearAllocator>() + ArenaRoom<IphoneNewLabelAllocator>() +
                                  ArenaRoom<ThreadTemporaryAllocator>();
constexpr size_t kDebugSetRoom =
    ArenaRoom<FallbackAllocator>() + ArenaRoom<DebugAllocator>() + ArenaRoom<ThreadTemporaryAllocator>();

static_assert(kNormalSetRoom <= MemoryManager::kArenaSize, "the built-in allocators must fit the manager's arena");
static_assert(kDebugSetRoom <= MemoryManager::kArenaSize, "the debug allocator set must fit the manager's arena");

const MemoryLabel kGfxLabels[] = {kMemDynamicGeometry, kMemVertexData,      kMemImmediateGeometry,
                                  kMemGeometry,        kMemBatchedGeometry, kMemTexture};
const MemoryLabel kProfilerLabels[] = {kMemProfiler, kMemMemoryProfiler, kMemMemoryProfilerString};

// Guards the indexing of m_Labels; negative and custom labels give false.
inline bool IsBuiltinLabel(MemoryLabel label)
{
    return label >= 0 && label < kMemLabelCount;
}

inline bool MayFail(uint32_t options)
{
    return (options & kAllocateOptionMayFail) != 0;
}

// Moves a block between allocators by allocating first, copying the smaller of the two sizes and
// releasing last, so a failed allocation leaves the old block intact. Shrinking 100 bytes to 40
// copies 40. The owner must really own the block, since its size is read from there.
void* MoveBlock(MemoryManager& manager, void* block, BaseAllocator* owner, size_t size, size_t alignment,
                MemoryLabel label, uint32_t options, const char* file, int line)
{
    void* newBlock = manager.Allocate(size, alignment, label, options, file, line);
    if (newBlock == nullptr)
        return nullptr;
    size_t oldSize = owner->GetBlockSize(block);
    std::memcpy(newBlock, block, oldSize < size ? oldSize : size);
    owner->Deallocate(block);
    return newBlock;
}
} // namespace

// Rounds up to a power of two, but not below the default. The result is 0 when the next power of
// two does not fit in size_t, and CheckSize turns that 0 into a refusal.
size_t MemoryManager::NormalizeAlignment(size_t alignment)
{
    if (alignment <= kDefaultMemoryAlignment)
        return kDefaultMemoryAlignment;
    if (alignment > (SIZE_MAX >> 1) + 1)
        return 0;
    // Subtracting one first keeps an exact power of two unchanged; the shifts then copy the top
    // bit into each lower one. An alignment of 48 becomes 47, then 63, and returns 64; 64 becomes
    // 63 and returns 64.
    size_t value = alignment - 1;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    value |= value >> 32;
    return value + 1;
}

MemoryManager::MemoryManager()
    : m_AllocatorCount(0), m_RetiredCount(0), m_AllocatorsReady(false), m_RoutingActive(false),
      m_SingleAllocator(false), m_ThreadTemporary(nullptr), m_Fallback(nullptr), m_CustomFreeHead(0), m_CustomCount(0),
      m_ArenaUsed(0), m_ArenaAfterFallback(0)
{
    for (int i = 0; i < kMaxAllocators; ++i)
    {
        m_Allocators[i] = nullptr;
        m_Retired[i] = nullptr;
    }
    // Placed first because everything else may need memory before the real allocators exist. The
    // casts fix the argument types that PlaceInArena deduces and passes on.
    m_Fallback = PlaceInArena<FallbackAllocator>(kFallbackPoolSize, size_t(0), true,
                                                 static_cast<BaseAllocator*>(nullptr), "ALLOC_FALLBACK");
    // ShutdownMainThread can rewind the arena to this mark, which keeps the fallback allocator in
    // place.
    m_ArenaAfterFallback = m_ArenaUsed;
    // Each free slot holds the index of the next free one, so slot 0 holds 1 and slot 511 holds
    // 512, which ends the list.
    for (uintptr_t slot = 0; slot < kMemCustomLabelSlots; ++slot)
        m_CustomSlots[slot].store(slot + 1, std::memory_order_relaxed);
    for (LabelEntry& entry : m_Labels)
        entry.alternateLabel = 0;
    // Data shared with jobs must outlive the calling thread's stack.
    m_Labels[kMemTempAlloc].alternateLabel = kMemTempJobAlloc;
    PointAllLabelsAt(m_Fallback);
}

MemoryManager::~MemoryManager()
{
    // Shutdown may move allocators that still hold blocks to the retired list, so that list is
    // destroyed after it. The fallback goes last, as the labels point at it by then.
    ShutdownMainThread();
    for (int i = m_RetiredCount - 1; i >= 0; --i)
        m_Retired[i]->~BaseAllocator();
    m_RetiredCount = 0;
    m_Fallback->~BaseAllocator();
}

template <class T, class... Args> T* MemoryManager::PlaceInArena(Args... args)
{
    // Rounds the used size up to T's alignment: 20 used bytes and an alignment of 16 give offset
    // 32. Only the offset is rounded, so m_Arena itself has to be aligned strictly enough for T.
    size_t offset = (m_ArenaUsed + alignof(T) - 1) & ~(alignof(T) - 1);
    if (offset + sizeof(T) > kArenaSize)
    {
        // Nothing can be allocated to report this properly; the program cannot go on.
        std::fputs("The memory manager's arena is full: the built-in allocators do not fit.\n", stderr);
        std::abort();
    }
    m_ArenaUsed = offset + sizeof(T);
    return new (m_Arena + offset) T(args...);
}

void MemoryManager::PointAllLabelsAt(BaseAllocator* allocator)
{
    for (LabelEntry& entry : m_Labels)
        entry.allocator = allocator;
}

// The order of adding matters: GetOwningAllocator asks the list from the front, and
// ShutdownMainThread takes it down from the back.
void MemoryManager::AddAllocator(BaseAllocator* allocator)
{
    if (m_AllocatorCount == kMaxAllocators)
    {
        std::fputs("The memory manager's allocator list is full.\n", stderr);
        std::abort();
    }
    m_Allocators[m_AllocatorCount++] = allocator;
}

bool MemoryManager::CheckSize(size_t size, size_t alignment, uint32_t options) const
{
    // Leaves room for alignment - 1 bytes of padding plus a margin, so that adding those to the
    // size cannot wrap. The test for zero comes first because 0 - 1 would wrap too.
    if (__builtin_expect(alignment != 0 && size <= SIZE_MAX - (alignment - 1) - kOverflowMargin, true))
        return true;
    ReportSizeOverflow(options);
    return false;
}

void MemoryManager::ReportSizeOverflow(uint32_t options) const
{
    // A caller that accepts failure gets a warning, others an error; both still receive null.
    LogMessage("Overflow in memory allocator.", 0, __FILE__, __LINE__,
               MayFail(options) ? kLogModeWarning : kLogModeErrorFile);
}

BaseAllocator* MemoryManager::GetCustomAllocator(MemoryLabel label) const
{
    if (label < kMemFirstCustomLabel || label >= kMemFirstCustomLabel + kMemCustomLabelSlots)
        return nullptr;
    // Needs no lock: the acquire load pairs with the release store in AddCustomLabel, so an
    // allocator seen here is seen fully built. A value up to 512 is a link of the free list, not a
    // pointer, and gives null.
    uintptr_t value = m_CustomSlots[label - kMemFirstCustomLabel].load(std::memory_order_acquire);
    return value > uintptr_t(kMemCustomLabelSlots) ? reinterpret_cast<BaseAllocator*>(value) : nullptr;
}

BaseAllocator* MemoryManager::GetAllocator(MemoryLabel label) const
{
    if (IsBuiltinLabel(label))
        return GetBuiltinAllocator(label);
    return GetCustomAllocator(label);
}

// Gives an allocation a home even when its label is negative or an unregistered custom one.
// Releases do not use this substitution; they look for the owner instead.
BaseAllocator* MemoryManager::GetAllocatorForAllocate(MemoryLabel label) const
{
    BaseAllocator* allocator = GetAllocator(label);
    if (allocator != nullptr)
        return allocator;
    ErrorStringMsg("Allocation with memory label %d, which has no allocator; it is served as Default.", label);
    return GetAllocator(kMemDefault);
}

MemoryLabel MemoryManager::GetSharedLabel(MemoryLabel label) const
{
    // A label whose memory may not be shared between threads is replaced here; TempAlloc becomes
    // TempJobAlloc, and labels without an alternate come back unchanged.
    if (IsBuiltinLabel(label) && m_Labels[label].alternateLabel != 0)
        return m_Labels[label].alternateLabel;
    return label;
}

void* MemoryManager::Allocate(size_t size, size_t alignment, MemoryLabel label, uint32_t options, const char* file,
                              int line)
{
    // An empty request becomes one byte, so null from here means failure and not an empty block.
    if (size == 0)
        size = 1;
    size_t normalized = alignment <= kDefaultMemoryAlignment ? kDefaultMemoryAlignment : NormalizeAlignment(alignment);
    if (__builtin_expect(!CheckSize(size, normalized, options), false))
        return nullptr;

    void* block;
    if (__builtin_expect(IsBuiltinLabel(label) && label != kMemTempAlloc && IsRoutingActive(), true))
    {
        // The common case first: a built-in label other than the thread's stack goes straight
        // to its allocator.
        block = GetBuiltinAllocator(label)->Allocate(size, normalized);
    }
    else if (BaseAllocator* custom = GetCustomAllocator(label))
    {
        // A registered custom label is served by its allocator whether or not the built-in
        // allocators are set up.
        block = custom->Allocate(size, normalized);
    }
    else if (!IsRoutingActive())
    {
        // Before setup and after shutdown the built-in labels land here, and so do labels with no
        // registered allocator.
        block = m_Fallback->Allocate(size, normalized);
    }
    else if (label == kMemTempAlloc)
    {
        // The calling thread's stack; a thread without one (or a full stack whose overflow
        // failed) is served as TempOverflow.
        if (m_ThreadTemporary != nullptr && (block = m_ThreadTemporary->Allocate(size, normalized)) != nullptr)
            return block;
        // Recurses once at most, since TempOverflow is not the thread's stack label. A failure is
        // reported by the inner call, under the name TempOverflow.
        return Allocate(size, normalized, kMemTempOverflow, options, file, line);
    }
    else
    {
        block = GetAllocatorForAllocate(label)->Allocate(size, normalized);
    }

    // OutOfMemoryError allocates its own buffer with the may-fail option, which keeps this report
    // from triggering another one.
    if (block == nullptr && !MayFail(options))
        OutOfMemoryError(size, normalized, label, line, file);
    return block;
}

// Checks ownership before releasing, unlike the path for regular labels, which lets TryDeallocate
// refuse the block.
void MemoryManager::DeallocateTemporary(void* block, MemoryLabel label)
{
    BaseAllocator* allocator = GetAllocator(label);
    if (allocator != nullptr && !allocator->Contains(block))
    {
        // Handing another allocator's block to this one's release path would make it read a
        // header that is not there: a block that someone else owns goes to its owner.
        BaseAllocator* owner = GetOwningAllocator(block);
        if (owner != nullptr && owner != allocator)
        {
            ErrorStringMsg("A block (%p) was freed with memory label %s, whose allocator does not own it; it is "
                           "freed by its owner.",
                           block, GetMemoryLabelName(label));
            owner->Deallocate(block);
            return;
        }
        // Nobody claims it: the label's allocator checks and reports it itself.
    }
    if (allocator != nullptr)
        allocator->Deallocate(block);
    else
        DeallocateByOwner(block);
}

// The label is a hint about where to look first. A block made by the fallback before setup and
// freed later under a regular label is refused by that label's allocator and then found through
// DeallocateByOwner.
void MemoryManager::Deallocate(void* block, MemoryLabel label)
{
    if (block == nullptr)
        return;
    if (__builtin_expect(label > kMemTempBackgroundJobAlloc && label < kMemLabelCount && IsRoutingActive(), true))
    {
        // The common case first: a regular built-in label; a block its allocator does not own
        // is found by its owner.
        if (!GetBuiltinAllocator(label)->TryDeallocate(block))
            DeallocateByOwner(block);
        return;
    }
    // Tried before the routing check, because Allocate serves custom labels in each phase as well.
    BaseAllocator* custom = GetCustomAllocator(label);
    if (custom != nullptr && custom->TryDeallocate(block))
        return;
    if (!IsRoutingActive())
    {
        DeallocateByOwner(block);
        return;
    }
    if (label == kMemTempAlloc)
    {
        // Follows the path of Allocate backwards: the stack first, then TempOverflow, which took
        // the block if the stack could not.
        if (m_ThreadTemporary != nullptr && m_ThreadTemporary->TryDeallocate(block))
            return;
        DeallocateTemporary(block, kMemTempOverflow);
        return;
    }
    if (IsTemporaryLabel(label))
    {
        DeallocateTemporary(block, label);
        return;
    }
    // With routing active, just negative and custom labels get this far. A label without an
    // allocator goes straight to the search for the owner.
    BaseAllocator* allocator = GetAllocator(label);
    if (allocator != nullptr && allocator->TryDeallocate(block))
        return;
    DeallocateByOwner(block);
}

void MemoryManager::DeallocateByOwner(void* block)
{
    if (block == nullptr)
        return;
    // The search also covers the retired allocators, so frees from static destructors after
    // shutdown still reach them. Outside the active phase a block without an owner is left alone
    // without a message.
    BaseAllocator* owner = GetOwningAllocator(block);
    if (owner != nullptr)
    {
        owner->Deallocate(block);
        return;
    }
    // Handing a block nobody owns to the platform heap would corrupt it if the block came from
    // anywhere else; a leak is the lesser harm.
    if (IsRoutingActive())
        ErrorStringMsg("Freeing %p, a block that no allocator owns; it is left alone.", block);
}

// Asks the active allocators first, then the fallback, the retired ones and the custom ones, and
// returns null when none of them claims the block. The cost grows with the number of allocators,
// so the usual release path avoids it.
BaseAllocator* MemoryManager::GetOwningAllocator(const void* block) const
{
    if (block == nullptr)
        return nullptr;
    for (int i = 0; i < m_AllocatorCount; ++i)
    {
        BaseAllocator* allocator = m_Allocators[i];
        // Allocators that are not assigned, such as the thread temporary one on a thread without a
        // stack, are skipped.
        if (allocator != nullptr && allocator->IsAssigned() && allocator->Contains(block))
            return allocator;
    }
    if (m_Fallback->Contains(block))
        return m_Fallback;
    for (int i = 0; i < m_RetiredCount; ++i)
    {
        if (m_Retired[i]->Contains(block))
            return m_Retired[i];
    }
    // The count spares the mutex when no custom label is registered.
    if (m_CustomCount.load(std::memory_order_acquire) != 0)
    {
        // RemoveCustomLabel takes the same mutex, so no label can be removed while its allocator
        // is being asked. The lock also orders the slot writes, which is why relaxed loads are
        // enough below.
        ScopedMutexLock lock(m_CustomLabelMutex);
        for (const std::atomic<uintptr_t>& slot : m_CustomSlots)
        {
            uintptr_t value = slot.load(std::memory_order_relaxed);
            if (value <= uintptr_t(kMemCustomLabelSlots))
                continue;
            BaseAllocator* allocator = reinterpret_cast<BaseAllocator*>(value);
            if (allocator->Contains(block))
                return allocator;
        }
    }
    if (m_ThreadTemporary != nullptr && m_ThreadTemporary->Contains(block))
        return m_ThreadTemporary;
    return nullptr;
}

// Resizes inside the label's own allocator when it can and moves the block to TempOverflow when it
// cannot. The size is not zero and the alignment is already normalized by Reallocate.
void* MemoryManager::ReallocateTemporary(void* block, size_t size, size_t alignment, MemoryLabel label,
                                         uint32_t options, const char* file, int line)
{
    BaseAllocator* allocator = label == kMemTempAlloc ? m_ThreadTemporary : GetAllocator(label);
    // A thread without a stack had its TempAlloc blocks served as TempOverflow.
    if (label == kMemTempAlloc && (allocator == nullptr || !allocator->IsAssigned()))
        return Reallocate(block, size, alignment, kMemTempOverflow, options, file, line);
    if (allocator == nullptr)
        return Reallocate(block, size, alignment, kMemTempOverflow, options, file, line);

    // Remembered before the call, because a null result means something different for a block that
    // was owned than for one nobody claims.
    bool owned = allocator->Contains(block);
    if (!owned)
    {
        BaseAllocator* owner = GetOwningAllocator(block);
        if (owner != nullptr && owner != allocator)
        {
            ErrorStringMsg("A block (%p) was reallocated with memory label %s, whose allocator does not own it; it "
                           "is moved.",
                           block, GetMemoryLabelName(label));
            return MoveBlock(*this, block, owner, size, alignment, label, options, file, line);
        }
        // Nobody claims it: the label's allocator checks and reports it itself.
    }

    void* newBlock = allocator->Reallocate(block, size, alignment);
    // A null for an unclaimed block is final: without an owner its size is unknown, so it cannot
    // be moved.
    if (newBlock != nullptr || !owned)
        return newBlock;
    // TempOverflow is the last stop, so its failure is reported here instead of moving the block
    // to the same allocator again.
    if (label == kMemTempOverflow)
    {
        if (!MayFail(options))
            OutOfMemoryError(size, alignment, label, line, file);
        return nullptr;
    }
    // The temporary allocator could not serve it: the block moves to TempOverflow.
    return MoveBlock(*this, block, allocator, size, alignment, kMemTempOverflow, options, file, line);
}

// Null acts as an allocation and size 0 as a release that returns null. A size that overflows also
// returns null, but leaves the old block untouched, so the caller cannot treat each null as a
// freed block.
void* MemoryManager::Reallocate(void* block, size_t size, size_t alignment, MemoryLabel label, uint32_t options,
                                const char* file, int line)
{
    if (block == nullptr)
        return Allocate(size, alignment, label, options, file, line);
    if (size == 0)
    {
        Deallocate(block, label);
        return nullptr;
    }
    size_t normalized = NormalizeAlignment(alignment);
    if (!CheckSize(size, normalized, options))
        return nullptr;

    BaseAllocator* allocator = GetCustomAllocator(label);
    if (allocator == nullptr)
    {
        // After shutdown a block may still belong to a retired allocator; the fallback does not
        // contain it, so it is moved there below.
        if (!IsRoutingActive())
            allocator = m_Fallback;
        else if (IsTemporaryLabel(label))
            return ReallocateTemporary(block, size, normalized, label, options, file, line);
        else
            allocator = GetAllocatorForAllocate(label);
    }

    if (allocator->Contains(block))
    {
        void* newBlock = allocator->Reallocate(block, size, normalized);
        if (newBlock == nullptr && !MayFail(options))
            OutOfMemoryError(size, normalized, label, line, file);
        return newBlock;
    }

    // The block lives elsewhere: move it to the label's allocator.
    BaseAllocator* owner = GetOwningAllocator(block);
    if (owner == nullptr)
    {
        ErrorStringMsg("Reallocating %p, a block that no allocator owns; it is left alone.", block);
        return nullptr;
    }
    return MoveBlock(*this, block, owner, size, normalized, label, options, file, line);
}

// Formats the report in a temporary buffer, or in a small one on the stack when memory is too
// short even for that. The list of allocators is added only to the larger buffer.
void MemoryManager::OutOfMemoryError(size_t size, size_t alignment, MemoryLabel label, int line, const char* file)
{
    char stackBuffer[512];
    char* buffer = static_cast<char*>(Allocate(kOutOfMemoryBufferSize, kDefaultMemoryAlignment, kMemTempAlloc,
                                               kAllocateOptionMayFail, __FILE__, __LINE__));
    bool onHeap = buffer != nullptr;
    size_t capacity = onHeap ? kOutOfMemoryBufferSize : sizeof(stackBuffer);
    if (!onHeap)
        buffer = stackBuffer;

    // A negative label has no name, and a null pointer must not reach the %s conversion.
    const char* labelName = label < 0 ? "Invalid" : GetMemoryLabelName(label);
    int length = std::snprintf(buffer, capacity, kOutOfMemoryFormat, size, alignment, labelName, line,
                               file != nullptr ? file : "");
    // snprintf returns the length the full text would need, so a result equal to the capacity
    // already means that the last character was cut. The fixed short message is sent instead.
    if (length < 0 || size_t(length) >= capacity)
    {
        PrintConsole("%s", kOutOfMemoryShort);
        LogMessage(kOutOfMemoryShort, 0, __FILE__, __LINE__, kLogModeOutOfMemory);
        if (onHeap)
            Deallocate(buffer, kMemTempAlloc);
        return;
    }

    if (onHeap)
    {
        size_t used = size_t(length);
        // The heading has 17 characters and sizeof counts 18 with the terminator, so at least 18
        // bytes must be left.
        if (capacity - used > sizeof(kMemoryOverview) - 1)
        {
            std::memcpy(buffer + used, kMemoryOverview, sizeof(kMemoryOverview));
            used += sizeof(kMemoryOverview) - 1;
            for (int i = 0; i < m_AllocatorCount; ++i)
            {
                const BaseAllocator* allocator = m_Allocators[i];
                char entry[256];
                int entryLength = std::snprintf(entry, sizeof(entry), kAllocatorLineFormat, allocator->GetName(),
                                                allocator->GetAllocatedBytes(), allocator->GetPeakAllocatedBytes(),
                                                allocator->GetReservedBytes());
                // A line of 256 characters or more was cut in the entry buffer; it is skipped and
                // the next allocator is tried.
                if (entryLength < 0 || entryLength > 255)
                    continue;
                if (used + size_t(entryLength) >= capacity)
                    break;
                // Copies the terminator along, so the buffer is a complete string after each line,
                // even if the loop stops at the next one. The check above leaves room for that
                // byte.
                std::memcpy(buffer + used, entry, size_t(entryLength) + 1);
                used += size_t(entryLength);
            }
        }
    }
    PrintConsole("%s", buffer);
    LogMessage(buffer, 0, __FILE__, __LINE__, kLogModeOutOfMemory);
    if (onHeap)
        Deallocate(buffer, kMemTempAlloc);
}

// Returns the new label, or -1 on failure. The manager stores just the pointer and does not
// destroy the allocator, which must stay alive as long as the label is registered.
MemoryLabel MemoryManager::AddCustomLabel(BaseAllocator* allocator)
{
    if (allocator == nullptr)
    {
        ErrorString("A custom memory label needs an allocator.");
        return -1;
    }
    ScopedMutexLock lock(m_CustomLabelMutex);
    if (m_CustomFreeHead >= uintptr_t(kMemCustomLabelSlots))
    {
        ErrorStringMsg("No custom memory label is left: all %d are in use.", int(kMemCustomLabelSlots));
        return -1;
    }
    uintptr_t slot = m_CustomFreeHead;
    // Takes the first slot off the free list. On a fresh manager slot 0 holds 1, so the head
    // becomes 1 and the label returned is 143.
    m_CustomFreeHead = m_CustomSlots[slot].load(std::memory_order_relaxed);
    m_CustomSlots[slot].store(reinterpret_cast<uintptr_t>(allocator), std::memory_order_release);
    m_CustomCount.fetch_add(1, std::memory_order_release);
    return kMemFirstCustomLabel + MemoryLabel(slot);
}

// The freed slot goes to the head of the list, so removing label 148 makes 148 the next label
// handed out. Blocks still in use should be released first, because the owner search no longer
// reaches the allocator through this label.
void MemoryManager::RemoveCustomLabel(MemoryLabel label)
{
    ScopedMutexLock lock(m_CustomLabelMutex);
    if (GetCustomAllocator(label) == nullptr)
    {
        ErrorStringMsg("Memory label %d is not a registered custom label.", label);
        return;
    }
    uintptr_t slot = uintptr_t(label - kMemFirstCustomLabel);
    // Storing a small index over the pointer is what unregisters the label: GetCustomAllocator
    // then reads a link and returns null.
    m_CustomSlots[slot].store(m_CustomFreeHead, std::memory_order_release);
    m_CustomFreeHead = slot;
    m_CustomCount.fetch_sub(1, std::memory_order_release);
}

void MemoryManager::InitializeMainThread()
{
    // Sets the allocators up unless that happened already; either way the main thread gets
    // its stack if it has none yet.
    ThreadInitialize(kMainThreadTemporarySize, true);
}

MemoryManagerSetup MemoryManager::GetSetupFromCommandLine()
{
    MemoryManagerSetup setup;
    if (IsCommandLineSwitchSet("debugallocator"))
    {
        setup.debugAllocator = true;
        core::string value = GetCommandLineSwitchValue("debugallocator");
        setup.debugGuardMode = DebugAllocator::GuardModeFromOption(value.c_str());
    }
    return setup;
}

void MemoryManager::InitializeAllocators()
{
    InitializeAllocators(GetSetupFromCommandLine());
}

// Builds either one debug allocator for the labels or the full set, then the thread temporary
// allocator if the setup asks for it. A second call does nothing until ShutdownMainThread has run.
void MemoryManager::InitializeAllocators(const MemoryManagerSetup& setup)
{
    if (m_AllocatorsReady)
        return;

    if (setup.debugAllocator)
    {
        DebugAllocator* debug = PlaceInArena<DebugAllocator>("ALLOC_DEBUG");
        debug->SetGuardMode(setup.debugGuardMode);
        AddAllocator(debug);
        PointAllLabelsAt(debug);
        // ThreadInitialize creates no stacks when this is set, so TempAlloc requests fall through
        // to TempOverflow, which is the debug allocator here.
        m_SingleAllocator = true;
    }
    else if (!m_SingleAllocator)
    {
        DefaultAllocator* defaultAllocator = PlaceInArena<DefaultAllocator>("ALLOC_DEFAULT");
        AddAllocator(defaultAllocator);
        ThreadsafeLinearAllocator* tempJob =
            PlaceInArena<ThreadsafeLinearAllocator>(kTempJobBlockSize, kTempJobMaxBlocks, "ALLOC_TEMP_JOB");
        AddAllocator(tempJob);
        ThreadsafeLinearAllocator* tempBackgroundJob = PlaceInArena<ThreadsafeLinearAllocator>(
            kTempBackgroundJobBlockSize, kTempJobMaxBlocks, "ALLOC_TEMP_BACKGROUND_JOB");
        AddAllocator(tempBackgroundJob);
        IphoneNewLabelAllocator* newDelete = PlaceInArena<IphoneNewLabelAllocator>("IOS new_delete");
        AddAllocator(newDelete);
        DefaultAllocator* gameObject = PlaceInArena<DefaultAllocator>("ALLOC_GAMEOBJECT");
        AddAllocator(gameObject);
        DefaultAllocator* gfx = PlaceInArena<DefaultAllocator>("ALLOC_GFX");
        AddAllocator(gfx);
        DefaultAllocator* profiler = PlaceInArena<DefaultAllocator>("ALLOC_PROFILER");
        AddAllocator(profiler);

        // Must come before the individual assignments below, since it overwrites each entry.
        PointAllLabelsAt(defaultAllocator);
        m_Labels[kMemTempJobAlloc].allocator = tempJob;
        m_Labels[kMemTempBackgroundJobAlloc].allocator = tempBackgroundJob;
        m_Labels[kMemNewDelete].allocator = newDelete;
        m_Labels[kMemBaseObject].allocator = gameObject;
        for (MemoryLabel label : kGfxLabels)
            m_Labels[label].allocator = gfx;
        for (MemoryLabel label : kProfilerLabels)
            m_Labels[label].allocator = profiler;
        // The fallback lives as long as the manager, so Bootstrap blocks are not affected when the
        // other allocators are taken down.
        m_Labels[kMemBootstrap].allocator = m_Fallback;
    }

    if (setup.threadTemporaryAllocator)
    {
        m_ThreadTemporary = PlaceInArena<ThreadTemporaryAllocator>("ALLOC_TEMP_THREAD");
        m_Labels[kMemTempAlloc].allocator = m_ThreadTemporary;
        // Added last, so shutdown, which runs backwards, destroys it before the other allocators.
        AddAllocator(m_ThreadTemporary);
    }
    else
    {
        // Allocate makes the same substitution when m_ThreadTemporary is null; this keeps
        // GetAllocator in agreement with it.
        m_Labels[kMemTempAlloc].allocator = m_Labels[kMemTempOverflow].allocator;
    }

    m_AllocatorsReady = true;
    // Set last, because Allocate and Deallocate go straight to the label table once they see it.
    m_RoutingActive.store(true, std::memory_order_release);
}

void MemoryManager::ThreadInitialize(size_t temporaryStackSize)
{
    ThreadInitialize(temporaryStackSize, CurrentThread::IsMainThread());
}

void MemoryManager::ThreadInitialize(size_t temporaryStackSize, bool mainThread)
{
    // The main thread is the one that sets the allocators up; another thread that comes earlier
    // leaves below without a stack.
    if (mainThread && !m_AllocatorsReady)
        InitializeAllocators();
    if (m_SingleAllocator || m_ThreadTemporary == nullptr || m_ThreadTemporary->IsAssigned())
        return;

    void* memory = Allocate(sizeof(StackAllocator), kDefaultMemoryAlignment, kMemManager, 0, __FILE__, __LINE__);
    // The thread still works without a stack, since its TempAlloc requests are served as
    // TempOverflow.
    if (memory == nullptr)
        return;
    StackAllocator* stack = new (memory)
        StackAllocator(temporaryStackSize, mainThread ? kMemTempJobAlloc : kMemTempOverflow, "ALLOC_TEMP_THREAD");
    m_ThreadTemporary->InitializeThread(stack);
}

// Has to run on the thread that is ending, because the allocators clean up for the calling thread.
// Fallback, retired and custom allocators are not in this list.
void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_AllocatorCount; ++i)
        m_Allocators[i]->CleanupThread();
}

// Takes the active allocators down and returns the manager to its fallback phase, after which
// InitializeAllocators may run again.
void MemoryManager::ShutdownMainThread()
{
    if (!m_AllocatorsReady)
        return;
    // Runs while routing is still active, so blocks released during the cleanup reach their
    // allocators by label.
    ThreadCleanup();
    BaseAllocator* threadTemporary = m_ThreadTemporary;
    m_ThreadTemporary = nullptr;
    // Routing is switched off and the labels are pointed at the fallback before anything is
    // destroyed, so allocations made by the destructors do not reach an allocator that is already
    // gone.
    m_RoutingActive.store(false, std::memory_order_release);
    PointAllLabelsAt(m_Fallback);

    for (int i = m_AllocatorCount - 1; i >= 0; --i)
    {
        BaseAllocator* allocator = m_Allocators[i];
        // Cleared before the destructor runs, so that an owner search started from inside it skips
        // this entry.
        m_Allocators[i] = nullptr;
        // An allocator that still holds blocks stays alive, so that the frees still to come
        // (static destructors run after this) find their owner instead of going nowhere.
        if (allocator != threadTemporary && allocator->GetAllocationCount() != 0 && m_RetiredCount < kMaxAllocators)
            m_Retired[m_RetiredCount++] = allocator;
        else
            allocator->~BaseAllocator();
    }
    m_AllocatorCount = 0;
    m_AllocatorsReady = false;
    m_SingleAllocator = false;
    // Retired allocators still occupy the arena, so it is rewound only when there are none.
    // Otherwise a later setup is placed behind them, and PlaceInArena aborts if that does not fit.
    if (m_RetiredCount == 0)
        m_ArenaUsed = m_ArenaAfterFallback;
}

void MemoryManager::FrameMaintenance(bool lastFrame)
{
    for (int i = 0; i < m_AllocatorCount; ++i)
        m_Allocators[i]->FrameMaintenance(lastFrame);
}

// Covers just the calling thread's stack and never signals the last frame; the other allocators
// get their maintenance from FrameMaintenance.
void MemoryManager::ThreadFrameMaintenance()
{
    if (m_ThreadTemporary != nullptr)
        m_ThreadTemporary->FrameMaintenance(false);
}

// The process-wide manager lives in static storage without a constructor: it is built on
// first use, which may come from a static constructor of any unit, and never destroyed,
// because frees keep arriving until the process ends.
std::atomic<MemoryManager*> MemoryManagerInstance::g_Manager{nullptr};

namespace
{
// Raw bytes with the manager's size and alignment; no constructor or destructor runs on them by
// itself.
alignas(MemoryManager) unsigned char s_ManagerStorage[sizeof(MemoryManager)];
// Goes from 0 to 1 once and does not return, so exactly one thread gets to construct the manager.
std::atomic<int> s_ManagerState{0};
// Kept per thread to tell the constructing thread coming back in from another thread that merely
// has to wait.
thread_local bool t_ConstructingManager = false;
} // namespace

// The thread that wins the exchange builds the manager and publishes it; the others yield until
// the pointer appears.
MemoryManager& MemoryManagerInstance::Create()
{
    int expected = 0;
    if (s_ManagerState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
    {
        t_ConstructingManager = true;
        MemoryManager* manager = new (s_ManagerStorage) MemoryManager();
        t_ConstructingManager = false;
        // The release store pairs with the acquire load in the waiting loop, so a thread that sees
        // the pointer also sees a finished manager.
        g_Manager.store(manager, std::memory_order_release);
        return *manager;
    }
    // Without this check the constructing thread would wait forever for a pointer that only it can
    // store.
    if (t_ConstructingManager)
    {
        std::fputs("The memory manager was used while it was being created.\n", stderr);
        std::abort();
    }
    MemoryManager* manager;
    while ((manager = g_Manager.load(std::memory_order_acquire)) == nullptr)
        sched_yield();
    return *manager;
}
