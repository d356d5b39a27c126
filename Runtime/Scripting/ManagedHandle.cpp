#include "Runtime/Scripting/ManagedHandle.h"

#include "Runtime/Scripting/ManagedRuntime.h"

// A record may be read without a lock while its owner fills it under one (an engine object's
// wrapper, looked up from any thread): the mode is published last (release) and read first
// (acquire), so a reader that sees a mode also sees the handle and pointer that go with it, and one
// that sees none treats the record as empty.
void ManagedHandle::Acquire(ScriptingObjectPtr object, int32_t mode)
{
    const bool weak = mode == kManagedHandleWeak;
    __atomic_store_n(&m_Handle,
                     weak ? ManagedRuntime::NewWeakGCHandle(object) : ManagedRuntime::NewStrongGCHandle(object),
                     __ATOMIC_RELAXED);
    __atomic_store_n(&m_Object, weak ? nullptr : static_cast<void*>(object), __ATOMIC_RELAXED);
    __atomic_store_n(&m_Mode, mode, __ATOMIC_RELEASE);
}

void ManagedHandle::Release()
{
    ManagedRuntime::FreeGCHandle(m_Handle);
    m_Handle = -1;
    m_Mode = kManagedHandleUnset;
    m_Object = nullptr;
}

ScriptingObjectPtr ManagedHandle::Resolve() const
{
    const int32_t mode = __atomic_load_n(&m_Mode, __ATOMIC_ACQUIRE);
    if (mode == kManagedHandleStrong)
        return static_cast<ScriptingObjectPtr>(__atomic_load_n(&m_Object, __ATOMIC_RELAXED));
    if (mode == kManagedHandleWeak)
        return ManagedRuntime::GetGCHandleTarget(__atomic_load_n(&m_Handle, __ATOMIC_RELAXED));
    return nullptr;
}

ScriptingObjectPtr ManagedHandle::GetTarget(int32_t handle)
{
    return ManagedRuntime::GetGCHandleTarget(handle);
}
