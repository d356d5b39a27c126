#pragma once
// SphereCollider: a kit sphere of radius |m_Radius x the largest |lossy scale| component|
// (raised to 1e-5) centred at m_Center. Stored form, version 2, after the Collider block:
// "m_Radius", "m_Center"; stored values that are not finite are replaced by the defaults
// (radius 0.5, centre 0) with a warning.

#include "Runtime/Physics/Collider.h"

class SphereCollider : public Collider
{
    VIREL_DECLARE_OBJECT_CLASS(SphereCollider, Collider)
    VIREL_DECLARE_SERIALIZE(SphereCollider)
    static constexpr int32_t kPersistentTypeID = 135;

    SphereCollider(MemoryLabel label, ObjectCreationMode mode);
    ~SphereCollider() override;

    void Reset() override;
    void SmartReset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create(Rigidbody* excluded) override;
    void ScaleChanged() override;
    void GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const override;

    void SetRadius(float radius);
    void SetCenter(const Vector3f& center);
    float GetRadius() const { return m_Radius; }
    const Vector3f& GetCenter() const { return m_Center; }
    Vector3f GetGlobalCenter() const;
    float ComputeRadius(const Vector3f& factor) const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(2);
        transfer.Align();
        transfer.Transfer(m_Radius, "m_Radius");
        transfer.Transfer(m_Center, "m_Center");
        if (transfer.IsReading())
        {
            KeepFiniteOrWarn(m_Radius, 0.5f, *this, "m_Radius");
            KeepFiniteOrWarn(m_Center, Vector3f(0, 0, 0), *this, "m_Center");
        }
    }

private:
    float m_Radius;
    Vector3f m_Center;
};
