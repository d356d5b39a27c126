#pragma once
// Serves the TempAlloc label from the calling thread's own stack allocator. Each thread
// registers its stack with InitializeThread (ownership passes to this allocator) and
// destroys it with CleanupThread, both called on that thread; every other operation works on
// the calling thread's stack and answers null or false when the thread has none, so the
// memory manager can fall back to another label. Only one instance is meant to exist; a
// second one logs an error (it still works on its own). The table of registered stacks is
// kept under a mutex, which the statistics take as well.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <pthread.h>

template <class T> class TLSAllocator : public BaseAllocator
{
public:
    static constexpr int kMaxThreads = 128;

    explicit TLSAllocator(const char* name);
    ~TLSAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* block, size_t size, size_t alignment) override;
    void Deallocate(void* block) override;
    bool TryDeallocate(void* block) override;
    bool Contains(const void* block) const override;
    size_t GetBlockSize(const void* block) const override;
    bool IsAssigned() const override;

    size_t GetAllocatedBytes() const override;
    size_t GetReservedBytes() const override;
    size_t GetPeakAllocatedBytes() const override;
    size_t GetOverheadBytes() const override;
    uint32_t GetAllocationCount() const override;

    // stackAllocator must come from the Manager label; it is destroyed by CleanupThread.
    void InitializeThread(StackAllocator* stackAllocator) override;
    void CleanupThread() override;
    void FrameMaintenance(bool lastFrame) override;

    // The calling thread's stack, or null.
    T* GetThreadAllocator() const;

private:
    pthread_key_t m_ThreadKey;
    bool m_HasThreadKey;
    mutable Mutex m_TableMutex;
    T* m_ThreadAllocators[kMaxThreads];
};

class StackAllocator;
extern template class TLSAllocator<StackAllocator>;
