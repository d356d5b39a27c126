#include "Runtime/Objects/ManagedHandle.h"

VIREL_DEFINE_HOOK_TABLE(ManagedHandleFunctions, kHookTableRequired, VIREL_HOOK_SLOT(newHandle),
                        VIREL_HOOK_SLOT(freeHandle), VIREL_HOOK_SLOT(getTarget),
                        VIREL_HOOK_SLOT(clearWrapperNativePointer))

// A record may be read without a lock while its owner fills it under one (an engine object's
// wrapper, looked up from any thread): the mode is published last (release) and read first
// (acquire), so a reader that sees a mode also sees the handle and pointer that go with it, and one
// that sees none treats the record as empty.
void ManagedHandle::Acquire(OzmirtObject* object, int32_t mode)
{
    const ManagedHandleFunctions* functions = &GetManagedHandleFunctions();
    if (object != nullptr && functions->newHandle == nullptr)
    {
        *this = ManagedHandle();
        return;
    }
    const bool weak = mode == kManagedHandleWeak;
    __atomic_store_n(&m_Handle, object != nullptr ? functions->newHandle(object, weak) : kNoHandle, __ATOMIC_RELAXED);
    __atomic_store_n(&m_Object, weak ? nullptr : static_cast<void*>(object), __ATOMIC_RELAXED);
    __atomic_store_n(&m_Mode, mode, __ATOMIC_RELEASE);
}

void ManagedHandle::Release()
{
    if (m_Handle != kNoHandle && GetManagedHandleFunctions().freeHandle != nullptr)
        GetManagedHandleFunctions().freeHandle(m_Handle);
    m_Handle = kNoHandle;
    m_Mode = kManagedHandleUnset;
    m_Object = nullptr;
}

OzmirtObject* ManagedHandle::Resolve() const
{
    const int32_t mode = __atomic_load_n(&m_Mode, __ATOMIC_ACQUIRE);
    if (mode == kManagedHandleStrong)
        return static_cast<OzmirtObject*>(__atomic_load_n(&m_Object, __ATOMIC_RELAXED));
    if (mode == kManagedHandleWeak)
        return GetTarget(__atomic_load_n(&m_Handle, __ATOMIC_RELAXED));
    return nullptr;
}

OzmirtObject* ManagedHandle::GetTarget(int32_t handle)
{
    const ManagedHandleFunctions* functions = &GetManagedHandleFunctions();
    if (handle == kNoHandle || functions->getTarget == nullptr)
        return nullptr;
    return static_cast<OzmirtObject*>(functions->getTarget(handle));
}
