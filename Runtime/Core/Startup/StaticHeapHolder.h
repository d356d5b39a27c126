#pragma once
// One heap object that a unit keeps for the whole run, created and destroyed through the
// start-up registry instead of a static constructor. Declare the holder as a static
// (constant-initialised: no constructor runs) and register it from the library's
// registration function; in lazy mode the registry's init run creates the object, in
// immediate mode registration creates it at once. The cleanup run destroys it and frees it under its label.
// Before creation Get() is null: callers check it. Main thread only, like the registry.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <new>

class RuntimeInitializeAndCleanupTable;

enum StaticHeapHolderMode
{
    kStaticHeapImmediate = 0,
    kStaticHeapLazy = 1,
};

class StaticHeapHolderBase
{
public:
    enum
    {
        kMaxNameLength = 31
    };

    // Registers the holder with the process-wide registry at the given order.
    static void Register(StaticHeapHolderBase* holder, const char* areaName, const char* objectName,
                         StaticHeapHolderMode mode, int order);
    // The same with a registry of the caller's choosing.
    static void Register(RuntimeInitializeAndCleanupTable& table, StaticHeapHolderBase* holder, const char* areaName,
                         const char* objectName, StaticHeapHolderMode mode, int order);

    bool IsCreated() const { return m_Object != nullptr; }
    void Create();
    void Destroy();

    const char* GetAreaName() const { return m_AreaName; }
    const char* GetObjectName() const { return m_ObjectName; }
    MemoryLabel GetLabel() const { return m_Label; }

protected:
    typedef void* (*ConstructFunction)(void* memory);
    typedef void (*DestructFunction)(void* object);

    constexpr StaticHeapHolderBase(MemoryLabel label, size_t alignment, size_t size, ConstructFunction construct,
                                   DestructFunction destruct)
        : m_Object(nullptr), m_Label(label), m_Alignment(alignment), m_Size(size), m_Construct(construct),
          m_Destruct(destruct), m_AreaName(), m_ObjectName()
    {
    }

    void* m_Object;

private:
    static void InitializeCallback(void* holder);
    static void CleanupCallback(void* holder);

    MemoryLabel m_Label;
    size_t m_Alignment;
    size_t m_Size;
    ConstructFunction m_Construct;
    DestructFunction m_Destruct;
    char m_AreaName[kMaxNameLength + 1];
    char m_ObjectName[kMaxNameLength + 1];
};

template <typename T> class StaticHeapHolder : public StaticHeapHolderBase
{
public:
    constexpr StaticHeapHolder(MemoryLabel label, size_t alignment = kDefaultMemoryAlignment)
        : StaticHeapHolderBase(label, alignment, sizeof(T), &Construct, &Destruct)
    {
    }

    T* Get() const { return static_cast<T*>(m_Object); }
    T* operator->() const { return Get(); }

private:
    static void* Construct(void* memory) { return new (memory) T(); }
    static void Destruct(void* object) { static_cast<T*>(object)->~T(); }
};
