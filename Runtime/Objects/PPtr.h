#pragma once
// PPtr<T>: a reference to an object by its instance id (0 means none). Resolving looks the id up
// in the instance-id map and, for ids that belong to files, asks the persistent manager to load
// the object; a typed reference gives null when the object is not of class T. Resolution may
// load, so untyped resolution on loading threads goes through Object::ResolveWithThreadedLoad or
// Object::FindIfLoadedOrLoading instead. The reference itself is a plain value owned by its
// holder.

#include "Runtime/Objects/Object.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

template <typename T> class PPtr
{
public:
    PPtr() : m_InstanceID(0) {}
    explicit PPtr(int32_t instanceId) : m_InstanceID(instanceId) {}
    PPtr(const T* object) : m_InstanceID(object != nullptr ? object->GetInstanceID() : 0) {}

    int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int32_t instanceId) { m_InstanceID = instanceId; }
    bool IsNull() const { return m_InstanceID == 0; }

    static Object* Resolve(int32_t instanceId) { return Object::ResolveWithThreadedLoad(instanceId, false); }

    T* Get() const
    {
        Object* object = Resolve(m_InstanceID);
        if (object == nullptr || !object->IsDerivedFrom(T::GetTypeStatic()))
            return nullptr;
        return static_cast<T*>(object);
    }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }

    bool operator==(const PPtr& other) const { return m_InstanceID == other.m_InstanceID; }
    bool operator!=(const PPtr& other) const { return m_InstanceID != other.m_InstanceID; }
    bool operator<(const PPtr& other) const { return m_InstanceID < other.m_InstanceID; }

private:
    int32_t m_InstanceID;
};

// The object a reference just read from a stream names. A read from a file runs with the
// loading-thread flag: the referenced object may not be read yet, and loading it here would
// start a read inside this read, so it is produced now and read after the current object.
template <typename T> T* ResolveReference(const PPtr<T>& reference, bool loadingThread)
{
    if (!loadingThread)
        return reference.Get();
    Object* object = Object::ResolveWithThreadedLoad(reference.GetInstanceID(), true);
    if (object == nullptr || !object->IsDerivedFrom(T::GetTypeStatic()))
        return nullptr;
    return static_cast<T*>(object);
}

template <typename T, typename TransferFunction>
T* ResolveTransferredReference(const TransferFunction& transfer, const PPtr<T>& reference)
{
    return ResolveReference(reference, (transfer.GetFlags() & kTransferLoadingThread) != 0);
}
