#pragma once
// PhysicMaterial: the asset that gives colliders their surface: friction, bounciness and how
// two touching materials combine them (0 average, 1 minimum, 2 multiply, 3 maximum). Each
// material owns one kit material that the shapes of its colliders use; the material that the
// physics settings name as default also drives the kit's default material.
//
// Stored form, version 1, after the NamedObject part: "dynamicFriction", "staticFriction",
// "bounciness" (old data: "bouncyness"), "frictionCombine", "bounceCombine". Values that are not
// finite are kept out of the kit: non-finite frictions read as the default 0.6 and a non-finite
// bounciness as 0, combine modes outside 0..3 as 0 (average), each with a warning.
// Main thread only. A kit material the kit refuses (its limit is 65 535) is logged; the asset
// then has none and its colliders use the default material.

#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Serialize/TransferBase.h"

namespace physx
{
class PxMaterial;
}

class PhysicMaterial : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(PhysicMaterial, NamedObject)
    VIREL_DECLARE_SERIALIZE(PhysicMaterial)
    static constexpr int32_t kPersistentTypeID = 134;

    PhysicMaterial(MemoryLabel label, ObjectCreationMode mode);
    ~PhysicMaterial() override;

    static void InitializeClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    bool HasAssetClassFlag() const override { return true; }

    // Writes the five values into the given kit material, or the material's own when null.
    void ApplyToKitMaterial(physx::PxMaterial* target = nullptr) const;
    physx::PxMaterial* GetKitMaterial() const { return m_KitMaterial; }
    // Releases the kit material (before the scene is made again or the kit shuts down).
    void ReleaseKitMaterial();

    float GetDynamicFriction() const { return m_DynamicFriction; }
    float GetStaticFriction() const { return m_StaticFriction; }
    float GetBounciness() const { return m_Bounciness; }
    int32_t GetFrictionCombine() const { return m_FrictionCombine; }
    int32_t GetBounceCombine() const { return m_BounceCombine; }
    void SetDynamicFriction(float value) { m_DynamicFriction = value; }
    void SetStaticFriction(float value) { m_StaticFriction = value; }
    void SetBounciness(float value) { m_Bounciness = value; }
    void SetFrictionCombine(int32_t mode) { m_FrictionCombine = mode; }
    void SetBounceCombine(int32_t mode) { m_BounceCombine = mode; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(1);
        transfer.Transfer(m_DynamicFriction, "dynamicFriction");
        transfer.Transfer(m_StaticFriction, "staticFriction");
        transfer.Transfer(m_Bounciness, "bounciness");
        transfer.Transfer(m_FrictionCombine, "frictionCombine");
        transfer.Transfer(m_BounceCombine, "bounceCombine");
        if (transfer.IsReading())
            SanitizeReadValues();
    }

private:
    void SanitizeReadValues();

    float m_DynamicFriction;
    float m_StaticFriction;
    float m_Bounciness;
    int32_t m_FrictionCombine;
    int32_t m_BounceCombine;
    physx::PxMaterial* m_KitMaterial;
};
