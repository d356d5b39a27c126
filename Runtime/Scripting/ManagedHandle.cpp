#include "Runtime/Scripting/ManagedHandle.h"

void ManagedHandle::Acquire(ScriptingObjectPtr object, int32_t mode)
{
    m_Mode = mode;
    if (object == nullptr)
    {
        m_Handle = -1;
        m_Object = nullptr;
        return;
    }
    if (mode == kManagedHandleWeak)
    {
        m_Handle = int32_t(ozmirt_gchandle_new_weak(object, 0));
        m_Object = nullptr;
    }
    else
    {
        m_Handle = int32_t(ozmirt_gchandle_new(object, 1));
        m_Object = object;
    }
}

void ManagedHandle::Release()
{
    if (m_Handle != -1)
        ozmirt_gchandle_free(uint32_t(m_Handle));
    m_Handle = -1;
    m_Mode = kManagedHandleUnset;
    m_Object = nullptr;
}

ScriptingObjectPtr ManagedHandle::Resolve() const
{
    if (m_Mode == kManagedHandleStrong)
        return m_Object;
    return m_Handle == -1 ? nullptr : GetTarget(m_Handle);
}

ScriptingObjectPtr ManagedHandle::GetTarget(int32_t handle)
{
    return handle == -1 ? nullptr : ozmirt_gchandle_get_target(uint32_t(handle));
}
