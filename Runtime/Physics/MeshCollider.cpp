/*
 * Gives a game object a collision shape made from a mesh, either convex or as triangles. A build
 * runs through Create, which drops the old shape, lets PrepareKitMesh pick the mesh's shared kit
 * mesh with a scale or cook a private one, and has AttachMeshShape make the shape or link a
 * refusal message. ScaleChanged uses the same preparation but swaps the geometry of the live
 * shape. m_UsesSharedMesh tells whether the collider must release the kit mesh in its shape, so it
 * changes only after the previous mesh has been dealt with.
 */
#include "Runtime/Physics/MeshCollider.h"

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxShape.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Physics/MeshCooking.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

namespace
{
const float kMinimumSkinWidth = 1e-20f;
// Just below the largest finite float, so an infinite width is clamped to a finite one.
const float kMaximumSkinWidth = 3.4028233e38f;
const char* kConcaveTriggerError = "Triggers on concave MeshColliders are not supported";
const char* kNonKinematicRefusal =
    "Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported in Virel 5.\nIf you want to use a "
    "non-convex mesh either make the Rigidbody kinematic or remove the Rigidbody component.";
const char* kConcaveTriggerRefusal =
    "Non-convex MeshCollider cannot be used as a trigger in Virel 5.\nIf you want to use this mesh as a trigger you "
    "have to make the MeshCollider convex.";

void OnDidModifyMeshDeleteHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // The cast holds because InitializeClass registers this handler for the MeshCollider type.
    // DestroyShape also takes the collider off the mesh's user list.
    static_cast<MeshCollider*>(receiver)->DestroyShape();
}

void OnDidModifyMeshHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<MeshCollider*>(receiver)->OnDidModifyMesh();
}
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(MeshCollider, "", MeshCollider::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(MeshCollider)

MeshCollider::MeshCollider(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Convex(false), m_UsesSharedMesh(false), m_BuiltMesh(0), m_RecreationPending(true),
      m_InflateMesh(false), m_BuiltInflation(false), m_SkinWidth(0.01f), m_CookedSkinWidth(0.0f)
{
    m_MeshUser.owner = this;
    m_BodyLink.owner = this;
    m_Warning.context = this;
    m_Warning.isWarning = false;
}

MeshCollider::~MeshCollider()
{
    // The nodes sit in lists that belong to others, which would be left pointing into freed
    // memory. MainThreadCleanup unlinks them too; doing it twice is expected.
    m_Warning.Unlink();
    m_MeshUser.Unlink();
    m_BodyLink.Unlink();
}

void MeshCollider::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kDidModifyMeshDelete, &OnDidModifyMeshDeleteHandler);
        table->RegisterHandler(GetTypeStatic(), kDidModifyMesh, &OnDidModifyMeshHandler);
    }
}

float MeshCollider::ClampSkinWidth(float width)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // at the minimum: 0, -1 and NaN all give 1e-20, while 0.01 passes unchanged.
    return !(width > kMinimumSkinWidth) ? kMinimumSkinWidth : (width > kMaximumSkinWidth ? kMaximumSkinWidth : width);
}

void MeshCollider::Reset()
{
    Super::Reset();
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        MeshFilter* filter = gameObject->QueryComponent<MeshFilter>();
        // Adopts the filter's mesh only when none is set and the filter has one, so a mesh that
        // was already chosen survives a reset.
        if (filter != nullptr && m_Mesh.GetInstanceID() == 0 && filter->GetMeshInstanceId() != m_Mesh.GetInstanceID())
        {
            m_Mesh = PPtr<Mesh>(filter->GetMeshInstanceId());
            if (gameObject->IsActiveInHierarchy())
                Create(nullptr);
        }
    }
    m_Convex = false;
    m_InflateMesh = false;
    m_SkinWidth = 0.01f;
    // Makes the next SetMesh build again even when it is given the mesh that was built last.
    m_RecreationPending = true;
}

void MeshCollider::CheckConsistency()
{
    Super::CheckConsistency();
    // A width written straight into the field has not passed SetSkinWidth, so the range is
    // enforced here.
    m_SkinWidth = ClampSkinWidth(m_SkinWidth);
}

void MeshCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // A shape that exists before the load may no longer match the loaded fields. Passing each
    // field back through its setter rebuilds only where the shape differs.
    if (m_Shape != nullptr)
    {
        const bool shapeIsConvex = m_Shape->getGeometryType() == physx::PxGeometryType::eCONVEXMESH;
        if (shapeIsConvex != m_Convex)
            SetConvex(m_Convex);
        // Tested again because SetConvex can run Create, which destroys the shape and may not
        // manage to make another.
        if (m_Shape != nullptr)
        {
            SetMesh(m_Mesh.GetInstanceID());
            SetSkinWidth(m_SkinWidth);
        }
    }
    Super::AwakeFromLoad(mode);
}

void MeshCollider::MainThreadCleanup()
{
    m_MeshUser.Unlink();
    m_BodyLink.Unlink();
    m_Warning.Unlink();
    Super::MainThreadCleanup();
}

void MeshCollider::SetIsTrigger(bool trigger)
{
    // A concave trigger is refused from both sides: here while the collider is not convex, and in
    // SetConvex while it is a trigger. To get a trigger, convex has to be set first.
    if (trigger && !m_Convex)
    {
        ErrorStringObject(kConcaveTriggerError, GetInstanceID());
        return;
    }
    Super::SetIsTrigger(trigger);
}

void MeshCollider::SetConvex(bool convex)
{
    if (!convex && GetIsTrigger())
    {
        ErrorStringObject(kConcaveTriggerError, GetInstanceID());
        return;
    }
    m_Convex = convex;
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && gameObject->IsActiveInHierarchy())
        Create(nullptr);
}

void MeshCollider::SetMesh(int32_t meshInstanceId)
{
    // Compares with the mesh last built, not with m_Mesh, because AwakeFromLoad passes m_Mesh
    // itself: if 12 was built and 20 loaded, m_Mesh is already 20 and only m_BuiltMesh shows the
    // change.
    if (meshInstanceId == m_BuiltMesh && !m_RecreationPending)
        return;
    m_Mesh = PPtr<Mesh>(meshInstanceId);
    if (IsActiveAndEnabled())
        Create(nullptr);
}

void MeshCollider::SetSkinWidth(float width)
{
    if (!std::isfinite(width))
        return;
    m_SkinWidth = ClampSkinWidth(width);
    GameObject* gameObject = GetGameObjectPtr();
    // The width matters only to an inflated convex mesh. With 0.01 cooked, setting 0.01 again
    // costs nothing, while 0.02 cooks a new mesh.
    if (m_Convex && m_InflateMesh && m_SkinWidth != m_CookedSkinWidth && gameObject != nullptr &&
        gameObject->IsActiveInHierarchy())
        Create(nullptr);
}

// Tells whether the world scale is more than a plain scale per axis can express. Unrotated, (2, 1,
// 1) has zeros off the diagonal and answers false; a shear entry of 0.3 or a negative diagonal
// entry answers true, and the scale then has to be cooked into the vertices.
bool MeshCollider::NeedsBakedTransform(uint32_t transformType, const Matrix3x3f& scale) const
{
    if ((transformType & kNonUniformScaleTransform) == 0)
        return false;
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
        {
            const float value = scale.Get(row, column);
            if (row == column ? value < 0.0f : std::fabs(value) > 0.01f)
                return true;
        }
    }
    return false;
}

void* MeshCollider::GetOwnedKitMesh() const
{
    if (m_Shape == nullptr || m_UsesSharedMesh)
        return nullptr;
    // Asks the shape and not m_Convex, since SetConvex changes that field before the old shape is
    // destroyed.
    if (m_Shape->getGeometryType() == physx::PxGeometryType::eCONVEXMESH)
    {
        physx::PxConvexMeshGeometry geometry;
        m_Shape->getConvexMeshGeometry(geometry);
        return geometry.convexMesh;
    }
    physx::PxTriangleMeshGeometry geometry;
    m_Shape->getTriangleMeshGeometry(geometry);
    return geometry.triangleMesh;
}

// Returns the kit mesh to use, or null when there is none. The scale stays 1 for a privately
// cooked mesh, whose cooking receives the world scale; otherwise the shape must apply it. The
// shared result goes to the caller rather than to m_UsesSharedMesh, which must still describe the
// old shape when GetOwnedKitMesh reads it.
void* MeshCollider::PrepareKitMesh(Vector3f& scale, bool& shared)
{
    scale = Vector3f(1, 1, 1);
    shared = false;
    Mesh* mesh = m_Mesh.Get();
    Transform* transform = GetTransform();
    if (mesh == nullptr || transform == nullptr || mesh->GetVertexCount() == 0 || mesh->GetPrimitiveCount() == 0)
        return nullptr;
    transform->EnsureHierarchy();
    const uint32_t transformType =
        transform->GetHierarchy() != nullptr
            ? TransformHierarchy::GetWorldTransformType(transform->GetHierarchy(), transform->GetSlot())
            : 0u;
    const Matrix3x3f worldScale = transform->GetWorldScaleMatrix();
    if (m_InflateMesh)
        m_CookedSkinWidth = m_SkinWidth;
    const bool ownedConvex = m_Shape != nullptr && m_Shape->getGeometryType() == physx::PxGeometryType::eCONVEXMESH;
    void* previous = GetOwnedKitMesh();
    void* kitMesh = nullptr;
    // Any one of these rules out the shared mesh: inflation is specific to this collider, the
    // scale does not fit the shape, or the mesh's stored collision data is stale. Cooking reads
    // the vertices, hence the readable check.
    if (m_InflateMesh || NeedsBakedTransform(transformType, worldScale) || mesh->GetCollisionData().IsStale())
    {
        if (!mesh->IsReadable())
        {
            ErrorStringObject("This MeshCollider requires the mesh to be marked as readable in order to be usable with "
                              "the given transform.",
                              GetInstanceID());
            return nullptr;
        }
        kitMesh = CreateKitMeshFromMesh(*mesh, m_Convex, m_InflateMesh, worldScale, transformType, m_SkinWidth);
    }
    else
    {
        // Only the diagonal is passed on; under a non-uniform scale, an off-diagonal entry of up
        // to 0.01 is dropped as negligible.
        scale = Vector3f(worldScale.Get(0, 0), worldScale.Get(1, 1), worldScale.Get(2, 2));
        kitMesh = m_Convex ? mesh->GetConvexCollisionMesh() : mesh->GetTriangleCollisionMesh();
        shared = true;
    }
    // Matters for ScaleChanged, as Create has already destroyed its shape. The old mesh is
    // released only once a replacement exists, so a failure leaves the current shape intact.
    if (previous != nullptr && kitMesh != nullptr)
        ReleaseKitMesh(previous, ownedConvex);
    return kitMesh;
}

void MeshCollider::Create(Rigidbody* excluded)
{
    if (m_Shape != nullptr)
        DestroyShape();
    // Recorded before anything can fail, so it names the last mesh tried, even when no shape came
    // of it.
    m_BuiltMesh = m_Mesh.GetInstanceID();
    m_BuiltInflation = m_InflateMesh;
    Vector3f scale;
    bool shared = false;
    void* kitMesh = PrepareKitMesh(scale, shared);
    if (kitMesh == nullptr)
        return;
    m_UsesSharedMesh = shared;
    // Must follow DestroyShape, which unlinks this node. From here on the mesh can reach the
    // collider.
    if (Mesh* mesh = m_Mesh.Get())
        mesh->AddUser(m_MeshUser);
    AttachMeshShape(kitMesh, excluded, scale);
    m_RecreationPending = false;
}

void MeshCollider::AttachMeshShape(void* kitMesh, Rigidbody* excluded, const Vector3f& scale)
{
    if (kitMesh == nullptr)
        return;
    // Create calls DestroyShape only when there is a shape, so the message of an earlier refused
    // attempt can still be linked.
    m_Warning.Unlink();
    const physx::PxMeshScale meshScale(ToPx(scale), physx::PxQuat());
    if (m_Convex)
    {
        CreateWithGeometry(physx::PxConvexMeshGeometry(static_cast<physx::PxConvexMesh*>(kitMesh), meshScale),
                           excluded);
    }
    else
    {
        const char* refusal = nullptr;
        Rigidbody* body = FindAttachedRigidbody(excluded);
        if (body != nullptr)
        {
            // Linked before the kinematic check, so a refused collider is on the body's list as
            // well.
            body->GetAttachedColliders().PushBack(m_BodyLink);
            if (!body->GetIsKinematic())
                refusal = kNonKinematicRefusal;
        }
        // The setters prevent this pair, but Reset and Transfer write the fields directly. With a
        // non-kinematic body as well, only the first refusal is shown.
        if (refusal == nullptr && GetIsTrigger())
            refusal = kConcaveTriggerRefusal;
        if (refusal == nullptr)
            CreateWithGeometry(
                physx::PxTriangleMeshGeometry(static_cast<physx::PxTriangleMesh*>(kitMesh), meshScale, 0), excluded);
        else
            m_Warning.Link(refusal);
    }
    // A private mesh is ours; the shape holds its own reference. Without a shape nobody needs it.
    if (!m_UsesSharedMesh && m_Shape == nullptr)
        ReleaseKitMesh(kitMesh, m_Convex);
}

void MeshCollider::DestroyShape()
{
    m_MeshUser.Unlink();
    m_BodyLink.Unlink();
    m_Warning.Unlink();
    // The kind and the owned mesh are both read from the shape, so they must be fetched before the
    // base destroys it. The mesh is released afterwards, when the shape no longer uses it.
    const bool convex = m_Shape != nullptr && m_Shape->getGeometryType() == physx::PxGeometryType::eCONVEXMESH;
    void* owned = GetOwnedKitMesh();
    Super::DestroyShape();
    ReleaseKitMesh(owned, convex);
    m_RecreationPending = false;
}

void MeshCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    Vector3f scale;
    bool shared = false;
    void* kitMesh = PrepareKitMesh(scale, shared);
    // Nothing has been changed yet, so the shape keeps its previous geometry and scale.
    if (kitMesh == nullptr)
    {
        WarningStringObject("Setting scale failed, ignoring request. Please check all scaling axes are non-zero.",
                            GetInstanceID());
        return;
    }
    m_UsesSharedMesh = shared;
    const physx::PxMeshScale meshScale(ToPx(scale), physx::PxQuat());
    if (m_Convex)
    {
        // Starts from the shape's current geometry so that only the mesh and scale change and its
        // other settings carry over.
        physx::PxConvexMeshGeometry geometry;
        m_Shape->getConvexMeshGeometry(geometry);
        geometry.convexMesh = static_cast<physx::PxConvexMesh*>(kitMesh);
        geometry.scale = meshScale;
        ReplaceGeometry(geometry);
    }
    else
    {
        physx::PxTriangleMeshGeometry geometry;
        m_Shape->getTriangleMeshGeometry(geometry);
        geometry.triangleMesh = static_cast<physx::PxTriangleMesh*>(kitMesh);
        geometry.scale = meshScale;
        ReplaceGeometry(geometry);
    }
}

void MeshCollider::TransformChanged(int forceMassUpdate)
{
    if (m_Shape == nullptr)
    {
        // Without a shape, a transform change serves as another attempt: a build that failed under
        // the old scale or parent may succeed now.
        if (IsActiveAndEnabled())
            Create(nullptr);
        return;
    }
    Super::TransformChanged(forceMassUpdate);
}
