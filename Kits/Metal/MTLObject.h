#pragma once
// The reference counting every object of the Metal kit shares. An object starts with one
// reference, owned by whoever made it (the New... and Create... calls); Retain adds one and
// Release drops one, destroying the object at zero. Objects handed out by other calls are
// borrowed: the autorelease pool is a plain call here (see AutoreleasePool.h), so a borrowed
// object lives as long as its owner keeps it, and a caller that keeps it longer retains it.
// Counts are atomic: any thread may retain and release.

#include <atomic>
#include <cstdint>

class MTLObject
{
public:
    MTLObject(const MTLObject&) = delete;
    MTLObject& operator=(const MTLObject&) = delete;

    void Retain() { m_RetainCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_RetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int GetRetainCount() const { return m_RetainCount.load(std::memory_order_acquire); }

protected:
    MTLObject() = default;
    virtual ~MTLObject() = default;

private:
    std::atomic<int> m_RetainCount{1};
};

// A strong reference: retains what it is given (Adopt takes over a reference already owned)
// and releases it when replaced or destroyed.
template <typename T> class MTLStrong
{
public:
    MTLStrong() = default;
    MTLStrong(T* object) : m_Object(object)
    {
        if (m_Object != nullptr)
            m_Object->Retain();
    }
    MTLStrong(const MTLStrong& other) : MTLStrong(other.m_Object) {}
    MTLStrong& operator=(const MTLStrong& other)
    {
        Set(other.m_Object);
        return *this;
    }
    ~MTLStrong() { Set(nullptr); }

    static MTLStrong Adopt(T* owned)
    {
        MTLStrong strong;
        strong.m_Object = owned;
        return strong;
    }
    void Set(T* object)
    {
        if (object != nullptr)
            object->Retain();
        T* old = m_Object;
        m_Object = object;
        if (old != nullptr)
            old->Release();
    }
    T* Get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }

private:
    T* m_Object = nullptr;
};
