/*
 * Keeps the stored surface values apart from the kit material that the simulation reads. Values
 * are repaired as they are read, then AwakeFromLoad makes the kit material if there is none and
 * writes them into it. Setters change only the fields; the kit follows at the next
 * ApplyToKitMaterial. Releasing clears the pointer, after which AwakeFromLoad can build a new one.
 */
#include "Runtime/Physics/PhysicMaterial.h"

#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cmath>

namespace
{
const float kDefaultFriction = 0.6f;

float ClampRestitution(float bounciness)
{
    // Limits what the kit receives to 0..1 and leaves the field alone: a stored 1.5 stays 1.5
    // while the kit gets 1.
    return bounciness < 0.0f ? 0.0f : (bounciness > 1.0f ? 1.0f : bounciness);
}

physx::PxCombineMode::Enum ToCombineMode(int32_t mode)
{
    // The stored number is cast as it is, so 0..3 must keep the order of the kit's enum. The
    // setters do not check their argument; an unknown mode such as 7 becomes average here.
    return mode >= 0 && mode < physx::PxCombineMode::eN_VALUES ? static_cast<physx::PxCombineMode::Enum>(mode)
                                                               : physx::PxCombineMode::eAVERAGE;
}
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(PhysicMaterial, "", PhysicMaterial::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(PhysicMaterial)

PhysicMaterial::PhysicMaterial(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_DynamicFriction(kDefaultFriction), m_StaticFriction(kDefaultFriction), m_Bounciness(0.0f),
      m_FrictionCombine(0), m_BounceCombine(0), m_KitMaterial(nullptr)
{
}

PhysicMaterial::~PhysicMaterial()
{
    // Does nothing if MainThreadCleanup has already released the kit material.
    ReleaseKitMaterial();
}

void PhysicMaterial::InitializeClass()
{
    RegisterFieldRename("PhysicMaterial", "bouncyness", "bounciness");
}

void PhysicMaterial::Reset()
{
    Super::Reset();
    m_DynamicFriction = kDefaultFriction;
    m_StaticFriction = kDefaultFriction;
    m_Bounciness = 0.0f;
    m_FrictionCombine = 0;
    m_BounceCombine = 0;
}

// Transfer runs this after the last field when reading. A finite bounciness outside 0..1 is kept,
// since only the kit's copy is clamped.
void PhysicMaterial::SanitizeReadValues()
{
    bool changed = false;
    if (!std::isfinite(m_DynamicFriction) || m_DynamicFriction < 0.0f)
    {
        m_DynamicFriction = kDefaultFriction;
        changed = true;
    }
    if (!std::isfinite(m_StaticFriction) || m_StaticFriction < 0.0f)
    {
        m_StaticFriction = kDefaultFriction;
        changed = true;
    }
    if (!std::isfinite(m_Bounciness))
    {
        m_Bounciness = 0.0f;
        changed = true;
    }
    if (m_FrictionCombine < 0 || m_FrictionCombine > 3)
    {
        m_FrictionCombine = 0;
        changed = true;
    }
    if (m_BounceCombine < 0 || m_BounceCombine > 3)
    {
        m_BounceCombine = 0;
        changed = true;
    }
    // One warning covers however many fields were replaced.
    if (changed)
        WarningStringObject("PhysicMaterial: stored values out of range (non-finite or negative friction, non-finite "
                            "bounciness or an unknown combine mode) were replaced by their defaults",
                            GetInstanceID());
}

void PhysicMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    physx::PxPhysics* physics = GetPhysicsKit();
    // An existing kit material is reused, so shapes that already hold it get the new values too.
    if (m_KitMaterial == nullptr && physics != nullptr)
    {
        // The kit takes static friction before dynamic friction, the reverse of the field order.
        m_KitMaterial = physics->createMaterial(m_StaticFriction, m_DynamicFriction, ClampRestitution(m_Bounciness));
        if (m_KitMaterial == nullptr)
            ErrorStringObject(
                "Could not create Material. Maybe you have too many materials in your scene. Only 65535 are allowed.",
                GetInstanceID());
    }
    // Needed even after a fresh creation, because createMaterial is not given the combine modes.
    // It returns without effect when creation failed.
    ApplyToKitMaterial();
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (manager != nullptr && manager->GetCachedDefaultMaterial() == this)
        ApplyToKitMaterial(GetDefaultKitMaterial());
}

void PhysicMaterial::ApplyToKitMaterial(physx::PxMaterial* target) const
{
    physx::PxMaterial* material = target != nullptr ? target : m_KitMaterial;
    if (material == nullptr)
        return;
    material->setDynamicFriction(m_DynamicFriction);
    material->setStaticFriction(m_StaticFriction);
    material->setRestitution(ClampRestitution(m_Bounciness));
    material->setFrictionCombineMode(ToCombineMode(m_FrictionCombine));
    material->setRestitutionCombineMode(ToCombineMode(m_BounceCombine));
}

void PhysicMaterial::MainThreadCleanup()
{
    ReleaseKitMaterial();
    Super::MainThreadCleanup();
}

void PhysicMaterial::ReleaseKitMaterial()
{
    if (m_KitMaterial != nullptr)
        m_KitMaterial->release();
    // Clearing the pointer makes a second release harmless.
    m_KitMaterial = nullptr;
}
