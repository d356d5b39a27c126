#pragma once
// ThreadSharedObject: the base of records that the main thread, the render thread and job
// threads share by reference count. The creator holds the first reference; AddRef and Release
// may be called from any thread. The last Release destroys the object and frees it with the
// memory label it was created under (create it with VIREL_NEW(T, label)(label, ...)).

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <atomic>
#include <cstdint>

class ThreadSharedObject
{
public:
    explicit ThreadSharedObject(MemoryLabel label) : m_Label(label), m_RefCount(1) {}
    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one destroys the object.
    void Release();

    MemoryLabel GetMemoryLabel() const { return m_Label; }
    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }
    // Whether the caller holds the only reference, with every other holder's reads of the
    // record (released by their Release) ordered before the changes the caller then makes in
    // place.
    bool IsUnique() const { return m_RefCount.load(std::memory_order_acquire) == 1; }

protected:
    virtual ~ThreadSharedObject() {}

private:
    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount;
};
