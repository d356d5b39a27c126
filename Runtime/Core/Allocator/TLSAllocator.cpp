/*
 * Routes temporary allocations to a stack owned by the calling thread, found through a pthread
 * key. A thread hands its stack over with InitializeThread and must call CleanupThread before it
 * ends; in between, the allocation calls forward to that stack without a lock. The same stacks are
 * also listed in a table under a mutex, which lets the statistics add up the figures of other
 * threads. On a thread without a stack, allocation gives null and the size and ownership queries
 * give zero or false.
 */
#include "Runtime/Core/Allocator/TLSAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/StackAllocator.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <atomic>

namespace
{
std::atomic<int> s_TLSAllocatorInstances{0};
}

template <class T>
TLSAllocator<T>::TLSAllocator(const char* name) : BaseAllocator(name), m_HasThreadKey(false), m_ThreadAllocators()
{
    // The fetch_add returns the count before this instance, so the first one sees 0. A further
    // instance is reported but still constructed.
    if (s_TLSAllocatorInstances.fetch_add(1) != 0)
        ErrorString("Only one instance of the TLS allocator is allowed because of TLS implementation");
    // No destructor is attached to the key, so a thread that ends does not free its stack by
    // itself.
    m_HasThreadKey = pthread_key_create(&m_ThreadKey, nullptr) == 0;
    if (!m_HasThreadKey)
        ErrorString("TLS allocator could not create its thread-local key; TempAlloc falls back to TempOverflow");
}

template <class T> TLSAllocator<T>::~TLSAllocator()
{
    // Stacks still registered belong to threads that never cleaned up; they are left alone
    // (their threads may still be using them).
    if (m_HasThreadKey)
        pthread_key_delete(m_ThreadKey);
    s_TLSAllocatorInstances.fetch_sub(1);
}

template <class T> T* TLSAllocator<T>::GetThreadAllocator() const
{
    return m_HasThreadKey ? static_cast<T*>(pthread_getspecific(m_ThreadKey)) : nullptr;
}

// Takes ownership of the stack, which must have been created under kMemManager: when it is refused
// it is deleted here, and the caller must not use it again.
template <class T> void TLSAllocator<T>::InitializeThread(StackAllocator* stackAllocator)
{
    T* stack = static_cast<T*>(stackAllocator);
    if (stack == nullptr)
        return;
    if (!m_HasThreadKey)
    {
        VIREL_DELETE(stack, kMemManager);
        return;
    }
    if (GetThreadAllocator() != nullptr)
    {
        // Keep the stack the thread already allocates from; its live blocks stay valid.
        ErrorString("TLS allocator: the thread already has a temporary stack; the new one is discarded");
        VIREL_DELETE(stack, kMemManager);
        return;
    }
    // Allocation finds the stack through the key alone; the table serves the statistics.
    pthread_setspecific(m_ThreadKey, stack);
    ScopedMutexLock lock(m_TableMutex);
    for (T*& slot : m_ThreadAllocators)
    {
        if (slot == nullptr)
        {
            slot = stack;
            break;
        }
    }
}

// Must run on the thread that owns the stack, and ends the life of whatever is still allocated in
// it. The order matters: the key is cleared, then the table slot under the lock, and only then is
// the stack deleted, when no statistics reader can reach it any more. The deletion itself
// therefore needs no lock.
template <class T> void TLSAllocator<T>::CleanupThread()
{
    T* stack = GetThreadAllocator();
    if (stack == nullptr)
        return;
    pthread_setspecific(m_ThreadKey, nullptr);
    {
        ScopedMutexLock lock(m_TableMutex);
        for (T*& slot : m_ThreadAllocators)
        {
            if (slot == stack)
            {
                slot = nullptr;
                break;
            }
        }
    }
    VIREL_DELETE(stack, kMemManager);
}

template <class T> void* TLSAllocator<T>::Allocate(size_t size, size_t alignment)
{
    T* stack = GetThreadAllocator();
    return stack != nullptr ? stack->Allocate(size, alignment) : nullptr;
}

template <class T> void* TLSAllocator<T>::Reallocate(void* block, size_t size, size_t alignment)
{
    T* stack = GetThreadAllocator();
    return stack != nullptr ? stack->Reallocate(block, size, alignment) : nullptr;
}

template <class T> void TLSAllocator<T>::Deallocate(void* block)
{
    // StackAllocator::TryDeallocate returns true in every case, so false here means that the
    // thread has no stack. Freeing null on such a thread is no error.
    if (!TryDeallocate(block) && block != nullptr)
        ErrorString("TLS allocator: a TempAlloc block was freed on a thread without a temporary stack");
}

// A block must be released on the thread that allocated it. Another thread's stack would find the
// pointer outside its own block and pass it to the overflow label.
template <class T> bool TLSAllocator<T>::TryDeallocate(void* block)
{
    T* stack = GetThreadAllocator();
    return stack != nullptr && stack->TryDeallocate(block);
}

template <class T> bool TLSAllocator<T>::Contains(const void* block) const
{
    T* stack = GetThreadAllocator();
    return stack != nullptr && stack->Contains(block);
}

template <class T> size_t TLSAllocator<T>::GetBlockSize(const void* block) const
{
    T* stack = GetThreadAllocator();
    return stack != nullptr ? stack->GetBlockSize(block) : 0;
}

template <class T> bool TLSAllocator<T>::IsAssigned() const
{
    return GetThreadAllocator() != nullptr;
}

template <class T> void TLSAllocator<T>::FrameMaintenance(bool lastFrame)
{
    // Reaches the calling thread's stack only, so each thread has to make this call for its own.
    if (T* stack = GetThreadAllocator())
        stack->FrameMaintenance(lastFrame);
}

// The statistics hold the table lock: a thread that ends destroys its stack, and a reader on
// another thread must not be walking it at that moment. The sums are a snapshot.
template <class T> size_t TLSAllocator<T>::GetAllocatedBytes() const
{
    size_t total = 0;
    ScopedMutexLock lock(m_TableMutex);
    for (T* stack : m_ThreadAllocators)
        if (stack != nullptr)
            total += stack->GetAllocatedBytes();
    return total;
}

template <class T> size_t TLSAllocator<T>::GetReservedBytes() const
{
    size_t total = 0;
    ScopedMutexLock lock(m_TableMutex);
    for (T* stack : m_ThreadAllocators)
        if (stack != nullptr)
            total += stack->GetReservedBytes();
    return total;
}

// Adds up peaks that the threads may have reached at different times. Peaks of 100 and 300 bytes
// give 400, even if the two were never in use together.
template <class T> size_t TLSAllocator<T>::GetPeakAllocatedBytes() const
{
    size_t total = 0;
    ScopedMutexLock lock(m_TableMutex);
    for (T* stack : m_ThreadAllocators)
        if (stack != nullptr)
            total += stack->GetPeakAllocatedBytes();
    return total;
}

template <class T> size_t TLSAllocator<T>::GetOverheadBytes() const
{
    size_t total = 0;
    ScopedMutexLock lock(m_TableMutex);
    for (T* stack : m_ThreadAllocators)
        if (stack != nullptr)
            total += stack->GetOverheadBytes();
    return total;
}

template <class T> uint32_t TLSAllocator<T>::GetAllocationCount() const
{
    uint32_t total = 0;
    ScopedMutexLock lock(m_TableMutex);
    for (T* stack : m_ThreadAllocators)
        if (stack != nullptr)
            total += stack->GetAllocationCount();
    return total;
}

// The member bodies live in this source file, so this instantiation is what gives other files the
// StackAllocator version to link against; another stack type needs its own line here.
template class TLSAllocator<StackAllocator>;
