/*
 * Keeps a component's membership in its class's registry in step with its enabled byte and the
 * active state of its game object. Loading and toggling both go through UpdateManagerRegistration,
 * which compares the wanted state with m_Added and calls out only on a change. Deactivate and
 * MainThreadCleanup skip that comparison and leave the registry whatever m_Enabled says.
 */
#include "Runtime/Objects/Behaviour.h"

#include "Runtime/Objects/BehaviourManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(Behaviour, "", Behaviour::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Behaviour)

Behaviour::Behaviour(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_Enabled(1), m_Added(0) {}

Behaviour::~Behaviour() {}

void Behaviour::InitializeClass()
{
    CreateBehaviourManagers();
}

void Behaviour::CleanupClass()
{
    DestroyBehaviourManagers();
}

bool Behaviour::IsGameObjectActive() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr && gameObject->IsActiveInHierarchy();
}

void Behaviour::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateManagerRegistration(IsGameObjectActive());
}

void Behaviour::MainThreadCleanup()
{
    // Destroyed without being deactivated first: leave the registry while the concrete class's
    // RemoveFromManager can still run, so no list keeps a link into freed memory.
    if (m_Added != 0)
    {
        m_Added = 0;
        RemoveFromManager();
    }
    Super::MainThreadCleanup();
}

void Behaviour::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // Pairs each removal with an earlier add: a MainThreadCleanup that follows finds m_Added at 0
    // and does not call RemoveFromManager again.
    if (m_Added == 0)
        return;
    m_Added = 0;
    RemoveFromManager();
}

void Behaviour::SetEnabled(bool enabled)
{
    // Compares truth values, not bytes: with a loaded value of 2, SetEnabled(true) returns here
    // and the byte stays 2.
    if ((m_Enabled != 0) == enabled)
        return;
    m_Enabled = enabled ? 1 : 0;
    UpdateManagerRegistration(IsGameObjectActive());
}

void Behaviour::UpdateManagerRegistration(bool active)
{
    const bool shouldBeAdded = active && m_Enabled != 0;
    if (shouldBeAdded == (m_Added != 0))
        return;
    m_Added = shouldBeAdded ? 1 : 0;
    if (shouldBeAdded)
        AddToManager();
    else
        RemoveFromManager();
}
