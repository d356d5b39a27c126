#pragma once
// MeshCollider: a Mesh as collision geometry, as its convex hull (m_Convex) or as the triangle
// surface. Plain scales use the mesh's shared kit meshes with the scale in the geometry; a
// mirrored or sheared scale, inflation, or a mesh changed after its shared meshes were made
// cook a private kit mesh with the scale baked in, which the collider owns. A concave collider
// refuses a non-kinematic body and the trigger switch (deferred errors, logged once by the next
// step) and tries again whenever its transform moves.
//
// Stored form, version 2, after the Collider block: "m_Convex", "m_InflateMesh", alignment,
// "m_SkinWidth", "m_Mesh" (PPtr<Mesh>). The skin width is kept within [1e-20, 3.4028233e38]
// (a stored value that is not finite becomes 0.01 with a warning). Main thread only.

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsManager.h"

class MeshCollider : public Collider
{
    VIREL_DECLARE_OBJECT_CLASS(MeshCollider, Collider)
    VIREL_DECLARE_SERIALIZE(MeshCollider)
    static constexpr int32_t kPersistentTypeID = 64;

    MeshCollider(MemoryLabel label, ObjectCreationMode mode);
    ~MeshCollider() override;

    static void InitializeClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    void SetIsTrigger(bool trigger) override;
    void Create(Rigidbody* excluded) override;
    void DestroyShape() override;
    void ScaleChanged() override;
    void TransformChanged(int forceMassUpdate) override;

    void SetConvex(bool convex);
    bool GetConvex() const { return m_Convex; }
    void SetMesh(int32_t meshInstanceId);
    int32_t GetMesh() const { return m_Mesh.GetInstanceID(); }
    Mesh* GetMeshPtr() const { return m_Mesh.Get(); }
    void SetSkinWidth(float width);
    float GetSkinWidth() const { return m_SkinWidth; }
    void SetInflateMesh(bool inflate) { m_InflateMesh = inflate; }
    bool GetInflateMesh() const { return m_InflateMesh; }
    bool UsesSharedKitMesh() const { return m_UsesSharedMesh; }
    void OnDidModifyMesh() { m_RecreationPending = true; }
    const DeferredColliderWarning& GetRefusalWarning() const { return m_Warning; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(2);
        transfer.Transfer(m_Convex, "m_Convex");
        transfer.Transfer(m_InflateMesh, "m_InflateMesh");
        transfer.Align();
        transfer.Transfer(m_SkinWidth, "m_SkinWidth");
        transfer.Transfer(m_Mesh, "m_Mesh");
        if (transfer.IsReading())
        {
            KeepFiniteOrWarn(m_SkinWidth, 0.01f, *this, "m_SkinWidth");
            m_SkinWidth = ClampSkinWidth(m_SkinWidth);
        }
    }

private:
    static float ClampSkinWidth(float width);
    // (kit mesh or null, scale, shared).
    void* PrepareKitMesh(Vector3f& scale, bool& shared);
    bool NeedsBakedTransform(uint32_t transformType, const Matrix3x3f& scale) const;
    void* GetOwnedKitMesh() const;
    void AttachMeshShape(void* kitMesh, Rigidbody* excluded, const Vector3f& scale);

    bool m_Convex;
    bool m_UsesSharedMesh;
    PPtr<Mesh> m_Mesh;
    int32_t m_BuiltMesh;
    MeshUserNode m_MeshUser;
    PhysicsListNode<Collider> m_BodyLink;
    DeferredColliderWarning m_Warning;
    bool m_RecreationPending;
    bool m_InflateMesh;
    bool m_BuiltInflation;
    float m_SkinWidth;
    float m_CookedSkinWidth;
};
