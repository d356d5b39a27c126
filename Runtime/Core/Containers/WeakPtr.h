#pragma once
// Weak pointers: a reference-counted control block through which holders learn whether a
// target still lives. The owner of the target creates one control block for it (count 1,
// the owner's reference) and, when the target dies, clears the target pointer before it
// releases its own reference. Every holder keeps a reference; the last release destroys the
// block and frees it under the label it was allocated with. Only the count is shared between
// threads, and it changes atomically; the target pointer is read and cleared by the
// target's owning thread.

#include "Runtime/Core/Allocator/Allocation.h"

#include <atomic>
#include <cstdint>

class WeakPtrSharedData
{
public:
    explicit WeakPtrSharedData(MemoryLabel label) : m_Label(label), m_RefCount(1) {}
    virtual ~WeakPtrSharedData() {}

    // The target, or null once its owner cleared it.
    virtual void* GetTargetPointer() const = 0;

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Destroys and frees the block when this was the last reference.
    void Release();

    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

private:
    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount;
};

// A weak reference to a T. Copying shares the control block; Get is null once the target's
// owner has cleared it.
template <typename T> class WeakPtr
{
public:
    class SharedData : public WeakPtrSharedData
    {
    public:
        SharedData(T* target, MemoryLabel label) : WeakPtrSharedData(label), m_Target(target) {}

        // A block holding the owner's reference, under the label.
        static SharedData* Create(T* target, MemoryLabel label) { return VIREL_NEW(SharedData, label)(target, label); }

        void* GetTargetPointer() const override { return m_Target; }
        T* GetTarget() const { return m_Target; }
        void ClearTarget() { m_Target = nullptr; }

    private:
        T* m_Target;
    };

    WeakPtr() : m_Data(nullptr) {}
    explicit WeakPtr(SharedData* data) : m_Data(data)
    {
        if (m_Data != nullptr)
            m_Data->Retain();
    }
    WeakPtr(const WeakPtr& other) : WeakPtr(other.m_Data) {}
    WeakPtr& operator=(const WeakPtr& other)
    {
        SharedData* data = other.m_Data; // other may be this
        if (data != nullptr)
            data->Retain();
        Reset();
        m_Data = data;
        return *this;
    }
    ~WeakPtr() { Reset(); }

    void Reset()
    {
        if (m_Data != nullptr)
            m_Data->Release();
        m_Data = nullptr;
    }

    T* Get() const { return m_Data != nullptr ? m_Data->GetTarget() : nullptr; }

private:
    SharedData* m_Data;
};
