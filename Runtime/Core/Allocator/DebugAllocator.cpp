/*
 * Gives every allocation its own anonymous mapping, laid out as slack, header, user data and guard
 * page, and undoes it on release. Allocate sizes the mapping, gets it from MapRegion, writes the
 * header and records the block in the table before it protects the guard page. The freeing and
 * resizing calls ask the table first and read the header only for a recorded block, since the
 * memory before an unknown pointer may not be mapped. Release then recomputes the mapping from the
 * header's distance and slack.
 */
#include "Runtime/Core/Allocator/DebugAllocator.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
const int kMappingAttempts = 33;

inline size_t RoundUp(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}
} // namespace

// m_Granularity copies m_PageSize, so m_PageSize must stay declared before it in the class.
DebugAllocator::DebugAllocator(const char* name)
    : BaseAllocator(name), m_PageSize(static_cast<size_t>(sysconf(_SC_PAGESIZE))), m_Granularity(m_PageSize),
      m_GuardMode(kGuardInaccessible), m_NextAddress(0)
{
    // New mappings go upwards from just above a probe mapping, so that the address range of
    // a freed block is not handed out again soon and a stale pointer keeps faulting.
    void* probe = mmap(nullptr, m_PageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED)
    {
        m_NextAddress.store(reinterpret_cast<uintptr_t>(probe) + m_PageSize, std::memory_order_relaxed);
        munmap(probe, m_PageSize);
    }
}

DebugAllocator::~DebugAllocator() = default;

int DebugAllocator::GuardModeFromOption(const char* value)
{
    if (value != nullptr && value[0] == '0')
        return kGuardNone;
    if (value != nullptr && value[0] == '1')
        return kGuardReadOnly;
    return kGuardInaccessible;
}

void* DebugAllocator::MapRegion(size_t size)
{
    for (int attempt = 0; attempt < kMappingAttempts; ++attempt)
    {
        // Each miss leaves a larger hole for the next try: the gaps are 0, 1, 2, 4 and so on
        // pages, so with 4096-byte pages the fourth attempt adds 16384 bytes. The gap moves the
        // address of the following attempt, not of this one.
        size_t gap = attempt == 0 ? 0 : m_Granularity << (attempt - 1);
        uint64_t requested = m_NextAddress.fetch_add(RoundUp(size + gap, m_Granularity), std::memory_order_relaxed);
        void* mapping = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(requested)), size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            continue;
        // The address is only a hint to mmap, so a mapping placed more than a page below it is
        // given back and the search goes on higher up.
        if (reinterpret_cast<uintptr_t>(mapping) + m_Granularity >= requested)
            return mapping;
        munmap(mapping, size);
    }
    // The range above runs out eventually (other mappings, the end of the address space);
    // take whatever the system offers rather than failing while memory is there, and go on
    // upwards from it.
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    m_NextAddress.store(reinterpret_cast<uintptr_t>(mapping) + size, std::memory_order_relaxed);
    return mapping;
}

void* DebugAllocator::Allocate(size_t size, size_t alignment)
{
    if (alignment < AddressTable::kGranularity)
        alignment = AddressTable::kGranularity;
    if ((alignment & (alignment - 1)) != 0 || alignment > SIZE_MAX / 4)
        return nullptr;
    size_t fixed = 2 * m_PageSize + sizeof(Header) - 1;
    // Leaves room for the page rounding as well; the alignment limit above keeps this subtraction
    // from wrapping.
    if (size > SIZE_MAX - fixed - alignment - m_PageSize)
        return nullptr;
    // For 100 bytes aligned to 16 with 4096-byte pages, 100 + 16 + 8223 rounds up to 12288. The
    // guard page starts at 8192 and the user data at 8080, that is 8092 rounded down to 16, so the
    // 12 bytes from 8180 to 8192 lie before the guard.
    size_t mappingSize = RoundUp(size + alignment + fixed, m_PageSize);

    uint8_t* mapping = static_cast<uint8_t*>(MapRegion(mappingSize));
    if (mapping == nullptr)
        return nullptr;
    uint8_t* guardPage = mapping + mappingSize - m_PageSize;
    uint8_t* user = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(guardPage) - size) & ~(alignment - 1));

    Header header;
    header.size = size;
    header.distance = static_cast<uint64_t>(user - mapping);
    header.slack = mappingSize - size;
    header.marker = kMarker;
    header.unused = 0;
    std::memcpy(user - sizeof(Header), &header, sizeof(Header));

    {
        ScopedMutexLock lock(m_Mutex);
        if (!m_Table.Add(user))
        {
            munmap(mapping, mappingSize);
            return nullptr;
        }
        RegisterAllocation(size, header.slack, size + header.slack);
    }

    if (m_GuardMode == kGuardInaccessible)
    {
        mprotect(guardPage, m_PageSize, PROT_NONE);
        madvise(guardPage, m_PageSize, MADV_DONTNEED);
    }
    else if (m_GuardMode == kGuardReadOnly)
    {
        mprotect(guardPage, m_PageSize, PROT_READ);
    }
    return user;
}

void DebugAllocator::Release(void* block)
{
    uint8_t* mapping = nullptr;
    size_t mappingSize = 0;
    {
        ScopedMutexLock lock(m_Mutex);
        // Leaves the table before the unmapping: once the pages are gone, another thread may get
        // the same address and record it.
        m_Table.Remove(block);
        Header header;
        std::memcpy(&header, GetHeader(block), sizeof(Header));
        uintptr_t user = reinterpret_cast<uintptr_t>(block);
        mappingSize = static_cast<size_t>(header.size + header.slack);
        // header.size <= mappingSize fails when size + slack wrapped, and both the mapping start
        // and its length must be page multiples.
        bool consistent = header.marker == kMarker && header.distance <= user && header.size <= mappingSize &&
                          header.distance + header.size <= mappingSize && (user - header.distance) % m_PageSize == 0 &&
                          mappingSize % m_PageSize == 0;
        if (!consistent)
        {
            // Unmapping by a damaged header could take someone else's pages with it.
            ErrorStringMsg("%s: the header before block %p was overwritten; the block is not released.", m_Name, block);
            return;
        }
        mapping = reinterpret_cast<uint8_t*>(user - header.distance);
        RegisterDeallocation(header.size, header.slack, header.size + header.slack);
    }
    munmap(mapping, mappingSize);
}

bool DebugAllocator::TryDeallocate(void* block)
{
    if (block == nullptr)
        return true;
    if (!Contains(block))
        return false;
    Release(block);
    return true;
}

void DebugAllocator::Deallocate(void* block)
{
    if (!TryDeallocate(block))
        ErrorStringMsg("%s: freeing %p, which is not a live block of this allocator (freed twice?); it is left alone.",
                       m_Name, block);
}

void* DebugAllocator::Reallocate(void* block, size_t size, size_t alignment)
{
    if (block == nullptr)
        return Allocate(size, alignment);
    if (!Contains(block))
    {
        ErrorStringMsg("%s: reallocating %p, which is not a live block of this allocator; it is left alone.", m_Name,
                       block);
        return nullptr;
    }
    if (size == 0)
    {
        Release(block);
        return nullptr;
    }
    // The block always moves; the old one is released only after the copy, so a failed allocation
    // leaves it valid.
    void* newBlock = Allocate(size, alignment);
    if (newBlock == nullptr)
        return nullptr;
    size_t oldSize = static_cast<size_t>(GetHeader(block)->size);
    std::memcpy(newBlock, block, oldSize < size ? oldSize : size);
    Release(block);
    return newBlock;
}

bool DebugAllocator::Contains(const void* block) const
{
    ScopedMutexLock lock(m_Mutex);
    return m_Table.Contains(block);
}

size_t DebugAllocator::GetBlockSize(const void* block) const
{
    if (!Contains(block))
        return 0;
    return static_cast<size_t>(GetHeader(block)->size);
}
