/*
 * Ties a holder of one heap object to the start-up registry. Registration copies both names into
 * the holder and adds a record whose user data is the holder itself, so the callbacks get it back
 * by a cast and the holder must outlive the table's runs. Creating an object that exists, or
 * destroying one that does not, does nothing.
 */
#include "Runtime/Core/Startup/StaticHeapHolder.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include <algorithm>
#include <cstring>

namespace
{
void CopyName(char* destination, const char* source)
{
    const size_t length =
        source != nullptr ? std::min(strlen(source), size_t(StaticHeapHolderBase::kMaxNameLength)) : 0;
    if (length != 0)
        memcpy(destination, source, length);
    destination[length] = '\0';
}
} // namespace

void StaticHeapHolderBase::Register(StaticHeapHolderBase* holder, const char* areaName, const char* objectName,
                                    StaticHeapHolderMode mode, int order)
{
    Register(GetRuntimeInitializeAndCleanupTable(), holder, areaName, objectName, mode, order);
}

void StaticHeapHolderBase::Register(RuntimeInitializeAndCleanupTable& table, StaticHeapHolderBase* holder,
                                    const char* areaName, const char* objectName, StaticHeapHolderMode mode, int order)
{
    CopyName(holder->m_AreaName, areaName);
    CopyName(holder->m_ObjectName, objectName);
    // Immediate mode passes no init, yet still needs the record for its cleanup; the table's init
    // run marks such a record as passed too.
    table.Register(mode == kStaticHeapLazy ? &InitializeCallback : nullptr, &CleanupCallback, order, holder);
    if (mode == kStaticHeapImmediate)
        holder->Create();
}

void StaticHeapHolderBase::Create()
{
    if (m_Object != nullptr)
        return;
    void* memory = AllocateWithLabel(m_Size, m_Alignment, m_Label, kAllocateOptionNone, __FILE__, __LINE__);
    // After a failed allocation the object stays null, so a later call tries again.
    if (memory == nullptr)
        return;
    m_Object = m_Construct(memory);
}

void StaticHeapHolderBase::Destroy()
{
    if (m_Object == nullptr)
        return;
    void* object = m_Object;
    // Cleared first so that code run by the destructor sees the object as gone.
    m_Object = nullptr;
    m_Destruct(object);
    FreeWithLabel(object, m_Label);
}

void StaticHeapHolderBase::InitializeCallback(void* holder)
{
    static_cast<StaticHeapHolderBase*>(holder)->Create();
}

void StaticHeapHolderBase::CleanupCallback(void* holder)
{
    static_cast<StaticHeapHolderBase*>(holder)->Destroy();
}
