#include "Runtime/Scripting/ManagedHandle.h"

#include "Runtime/Scripting/GCHandles.h"

void ManagedHandle::Acquire(ScriptingObjectPtr object, int32_t mode)
{
    m_Mode = mode;
    if (mode == kManagedHandleWeak)
    {
        m_Handle = ManagedRuntime::NewWeakGCHandle(object);
        m_Object = nullptr;
    }
    else
    {
        m_Handle = ManagedRuntime::NewStrongGCHandle(object);
        m_Object = object;
    }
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
    if (m_Mode == kManagedHandleStrong)
        return static_cast<ScriptingObjectPtr>(m_Object);
    return ManagedRuntime::GetGCHandleTarget(m_Handle);
}

ScriptingObjectPtr ManagedHandle::GetTarget(int32_t handle)
{
    return ManagedRuntime::GetGCHandleTarget(handle);
}
