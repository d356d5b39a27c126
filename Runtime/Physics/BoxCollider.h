#pragma once
// BoxCollider: a kit box of half extents |m_Size x lossy scale| / 2 (raised to 2^-23 per axis)
// centred at m_Center and turned with the transform. Negative sizes or scales are made positive
// with a deferred warning, logged once by the next step.
//
// Stored form, version 2, after the Collider block: "m_Size", "m_Center" (Vector3f). Version-1
// data hold "m_Extents", half the size. Stored values that are not finite are replaced by the
// defaults (size 1, centre 0) with a warning.

#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsManager.h"

class BoxCollider : public Collider
{
    VIREL_DECLARE_OBJECT_CLASS(BoxCollider, Collider)
    VIREL_DECLARE_SERIALIZE(BoxCollider)
    static constexpr int32_t kPersistentTypeID = 65;

    BoxCollider(MemoryLabel label, ObjectCreationMode mode);
    ~BoxCollider() override;

    void Reset() override;
    // The reset after adding the component at run time: fitted to the renderer's bounds, or the
    // defaults when there are none.
    void SmartReset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void Create(Rigidbody* excluded) override;
    void DestroyShape() override;
    void ScaleChanged() override;
    void GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const override;

    void SetSize(const Vector3f& size);
    void SetCenter(const Vector3f& center);
    const Vector3f& GetSize() const { return m_Size; }
    const Vector3f& GetCenter() const { return m_Center; }
    Vector3f GetGlobalCenter() const;
    // The half extents for the transform's lossy scale multiplied by factor.
    Vector3f ComputeHalfExtents(const Vector3f& factor);
    const DeferredColliderWarning& GetNegativeScaleWarning() const { return m_NegativeScaleWarning; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    Vector3f m_Center;
    Vector3f m_Size;
    DeferredColliderWarning m_NegativeScaleWarning;
};

template <typename TransferFunction> void BoxCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Align();
    if (transfer.IsVersionOlderOrSame(1))
    {
        Vector3f extents = m_Size * 0.5f;
        transfer.Transfer(extents, "m_Extents");
        if (transfer.DidReadLastProperty())
            m_Size = extents * 2.0f;
    }
    else
        transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
    if (transfer.IsReading())
    {
        KeepFiniteOrWarn(m_Size, Vector3f(1, 1, 1), *this, "m_Size");
        KeepFiniteOrWarn(m_Center, Vector3f(0, 0, 0), *this, "m_Center");
    }
}
