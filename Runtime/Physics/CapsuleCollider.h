#pragma once
// CapsuleCollider: a kit capsule along m_Direction (0 X, 1 Y, 2 Z) of the collider's space:
// radius m_Radius x the larger |lossy scale| of the two other axes, cylinder length
// |m_Height x scale along the axis| - 2 x radius (each raised to 1e-5), centred at m_Center.
// Stored form, version 1, after the Collider block: "m_Radius", "m_Height", "m_Direction",
// "m_Center". A stored direction outside 0..2 becomes 1 (Y) with a warning; stored values that
// are not finite are replaced by the defaults (radius 0.5, height 1, centre 0) with a warning.

#include "Runtime/Physics/Collider.h"

class CapsuleCollider : public Collider
{
    VIREL_DECLARE_OBJECT_CLASS(CapsuleCollider, Collider)
    VIREL_DECLARE_SERIALIZE(CapsuleCollider)
    static constexpr int32_t kPersistentTypeID = 136;

    CapsuleCollider(MemoryLabel label, ObjectCreationMode mode);
    ~CapsuleCollider() override;

    void Reset() override;
    void SmartReset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create(Rigidbody* excluded) override;
    void ScaleChanged() override;
    void GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const override;

    void SetRadius(float radius);
    void SetHeight(float height);
    void SetCenter(const Vector3f& center);
    float GetRadius() const { return m_Radius; }
    float GetHeight() const { return m_Height; }
    int32_t GetDirection() const { return m_Direction; }
    const Vector3f& GetCenter() const { return m_Center; }
    Vector3f GetGlobalCenter() const;
    Quaternionf GetAxisRotation() const;
    // Radius and cylinder length for the lossy scale multiplied by factor.
    void ComputeRadiusAndHeight(const Vector3f& factor, float& radius, float& cylinderLength) const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(1);
        transfer.Align();
        transfer.Transfer(m_Radius, "m_Radius");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_Direction, "m_Direction");
        transfer.Transfer(m_Center, "m_Center");
        if (transfer.IsReading())
            SanitizeReadValues();
    }

private:
    void SanitizeReadValues();
    void UpdateGeometry();

    float m_Radius;
    float m_Height;
    int32_t m_Direction;
    Vector3f m_Center;
};
