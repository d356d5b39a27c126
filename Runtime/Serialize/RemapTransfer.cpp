#include "Runtime/Serialize/RemapTransfer.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/TypeTree.h"

#include <atomic>

namespace
{
std::atomic<void* (*)(int32_t)> s_ResolveObject{nullptr};
std::atomic<void (*)(void*, RemapTransfer&)> s_RemapObject{nullptr};
} // namespace

RemapTransfer::RemapTransfer(uint32_t flags, GenerateIDFunctor* functor, bool writeBack)
    : TransferBase<RemapTransfer>(flags), m_Functor(functor), m_CurrentMetaFlags(0), m_WriteBack(writeBack)
{
    m_MetaFlagStack.reserve(4);
    m_MetaFlagStack.push_back(0);
}

void RemapTransfer::PushMetaFlag(uint32_t flags)
{
    m_CurrentMetaFlags |= flags;
    m_MetaFlagStack.push_back(m_CurrentMetaFlags);
}

void RemapTransfer::PopMetaFlag()
{
    if (m_MetaFlagStack.size() <= 1)
    {
        ErrorString("Remap transfer: meta flags popped more often than pushed");
        return;
    }
    m_MetaFlagStack.pop_back();
    m_CurrentMetaFlags = m_MetaFlagStack.back();
}

void RemapTransfer::TransferPPtr(int32_t& instanceId, uint32_t metaFlags)
{
    if (m_Functor == nullptr)
        return;
    const int32_t newId = m_Functor->GenerateInstanceID(instanceId, m_CurrentMetaFlags | metaFlags);
    if (m_WriteBack)
        instanceId = newId;
}

void SetReferenceCollectionHooks(const ReferenceCollectionHooks* hooks)
{
    s_ResolveObject.store(hooks != nullptr ? hooks->resolveObject : nullptr);
    s_RemapObject.store(hooks != nullptr ? hooks->remapObject : nullptr);
}

int32_t IDCollectorFunctor::GenerateInstanceID(int32_t instanceId, uint32_t metaFlags)
{
    if ((metaFlags & kTypeTreeFollowReference) == 0 || instanceId == 0)
        return instanceId;
    void* (*resolve)(int32_t) = s_ResolveObject.load();
    void (*remap)(void*, RemapTransfer&) = s_RemapObject.load();
    if (resolve == nullptr || remap == nullptr)
        return instanceId;
    void* object = resolve(instanceId);
    if (object == nullptr)
        return instanceId;
    // Inserting first makes a cycle back to an object being visited stop here.
    if (!m_IDs.insert(instanceId).second)
        return instanceId;
    RemapTransfer transfer(0, this, false);
    remap(object, transfer);
    return instanceId;
}

void CollectReferencedObjects(int32_t instanceId, InstanceIDSet& ids)
{
    IDCollectorFunctor collector(ids);
    collector.GenerateInstanceID(instanceId, kTypeTreeFollowReference);
}
