#pragma once
// The interface every allocator implements. The memory manager owns the allocators it
// creates and routes labelled requests to them; each allocator is responsible for its own
// thread safety. Allocate returns null on failure and never reports: the memory manager does.

#include <cstddef>
#include <cstdint>

class StackAllocator;

class BaseAllocator
{
public:
    explicit BaseAllocator(const char* name);
    virtual ~BaseAllocator();

    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;

    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void* Reallocate(void* block, size_t size, size_t alignment) = 0;
    virtual void Deallocate(void* block) = 0;
    // Frees the block when this allocator owns it; false (and nothing freed) otherwise.
    virtual bool TryDeallocate(void* block);
    virtual bool Contains(const void* block) const = 0;
    virtual size_t GetBlockSize(const void* block) const = 0;
    // Whether this allocator serves the calling context (a thread without a stack has none).
    virtual bool IsAssigned() const { return true; }
    virtual bool CheckIntegrity() { return true; }

    virtual size_t GetAllocatedBytes() const { return m_AllocatedBytes; }
    virtual size_t GetReservedBytes() const { return m_ReservedBytes; }
    virtual size_t GetPeakAllocatedBytes() const { return m_PeakAllocatedBytes; }
    virtual size_t GetOverheadBytes() const { return m_OverheadBytes; }
    virtual uint32_t GetAllocationCount() const { return m_AllocationCount; }

    virtual void InitializeThread(StackAllocator* /*stackAllocator*/) {}
    virtual void CleanupThread() {}
    virtual void FrameMaintenance(bool /*lastFrame*/) {}

    const char* GetName() const { return m_Name; }
    int32_t GetAllocatorId() const { return m_AllocatorId; }

protected:
    // Statistics helpers for subclasses; callers hold whatever lock guards them.
    // Inline: they run inside the allocators' locks on every allocation and release.
    void RegisterAllocation(size_t size, size_t overhead, size_t reserved)
    {
        m_AllocatedBytes += size;
        m_OverheadBytes += overhead;
        m_ReservedBytes += reserved;
        m_AllocationCount += 1;
        if (m_AllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_AllocatedBytes;
    }
    void RegisterDeallocation(size_t size, size_t overhead, size_t reserved)
    {
        m_AllocatedBytes -= size;
        m_OverheadBytes -= overhead;
        m_ReservedBytes -= reserved;
        m_AllocationCount -= 1;
    }

    const char* m_Name;
    int32_t m_AllocatorId;
    uint32_t m_AllocationCount = 0;
    size_t m_AllocatedBytes = 0;
    size_t m_ReservedBytes = 0;
    size_t m_PeakAllocatedBytes = 0;
    size_t m_OverheadBytes = 0;
};
