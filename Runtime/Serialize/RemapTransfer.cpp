/*
 * Passes each visited reference's instance id through the functor and, when collecting, walks the
 * object graph depth first. The collector is itself the functor of the transfer it starts, so
 * visiting one object calls back into GenerateInstanceID for that object's references. The id set
 * shared by these nested calls ends the recursion.
 */
#include "Runtime/Serialize/RemapTransfer.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/TypeTree.h"

RemapTransfer::RemapTransfer(uint32_t flags, GenerateIDFunctor* functor, bool writeBack)
    : TransferBase<RemapTransfer>(flags), m_Functor(functor), m_CurrentMetaFlags(0), m_WriteBack(writeBack)
{
    m_MetaFlagStack.reserve(4);
    m_MetaFlagStack.push_back(0);
}

void RemapTransfer::PushMetaFlag(uint32_t flags)
{
    m_CurrentMetaFlags |= flags;
    // The stack holds accumulated values, not the pushed bits: pushing 1 and then 4 stores 1 and
    // 5, and one pop brings back 1.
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
    // The reference's own flags count for this call only and never reach the stack.
    const int32_t newId = m_Functor->GenerateInstanceID(instanceId, m_CurrentMetaFlags | metaFlags);
    if (m_WriteBack)
        instanceId = newId;
}

// No library of the player installs it yet: the scene loader's collection of what the kept objects
// reference then finds only those objects themselves.
VIREL_DEFINE_HOOK_TABLE(ReferenceCollectionHooks, kHookTableOptional, VIREL_HOOK_SLOT(resolveObject),
                        VIREL_HOOK_SLOT(remapObject))

int32_t IDCollectorFunctor::GenerateInstanceID(int32_t instanceId, uint32_t metaFlags)
{
    if ((metaFlags & kTypeTreeFollowReference) == 0 || instanceId == 0)
        return instanceId;
    void* (*resolve)(int32_t) = GetReferenceCollectionHooks().resolveObject;
    void (*remap)(void*, RemapTransfer&) = GetReferenceCollectionHooks().remapObject;
    if (resolve == nullptr || remap == nullptr)
        return instanceId;
    void* object = resolve(instanceId);
    if (object == nullptr)
        return instanceId;
    // Inserting first makes a cycle back to an object being visited stop here.
    if (!m_IDs.insert(instanceId).second)
        return instanceId;
    // Each object starts with meta flags 0, so the follow mark that led here is not inherited by
    // its references.
    RemapTransfer transfer(0, this, false);
    remap(object, transfer);
    return instanceId;
}

void CollectReferencedObjects(int32_t instanceId, InstanceIDSet& ids)
{
    IDCollectorFunctor collector(ids);
    // No field leads to the starting object, so the follow flag is supplied here; without it the
    // collector would return at once.
    collector.GenerateInstanceID(instanceId, kTypeTreeFollowReference);
}
