// Casts arbitrary rays and boxes into a fixed scene through the engine's physics manager: a
// lane, a trigger, a body of two colliders, a body that detects no collisions, a triangle-mesh
// collider and a box on layer 2. The input is a stream of operations, each a byte, raw floats
// (so NaNs, infinities and huge values come up as they are), a layer mask and a trigger rule.
// Every hit names one of the scene's colliders, lies within the ray's distance with a finite
// point, and a mesh hit names one of the mesh's triangles; the any-hit, closest-hit and
// all-hits queries agree on whether something was hit and the closest is the nearest of all;
// a ray that cannot be cast hits nothing. Any break of that is a finding.

#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysXRaycast.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <set>

namespace
{
// Runs the input as a series of physics queries and cross-checks their answers against a scene
// built once at start. Make records each collider it creates in s_Colliders, and that set is what
// CheckHit and CountingOverlap hold results against. Reader turns the bytes into query arguments;
// an operation is either a box overlap or a ray cast by three different queries. The scene is not
// changed between inputs, while the manager's two query settings are set anew for each operation.
PhysicsManager* s_Manager = nullptr;
std::set<const Collider*> s_Colliders;
// Sizes the index array in BuildScene and bounds faceID in CheckHit, so the two stay in step.
const int kMeshTriangles = 3;

GameObject& Make(const Vector3f& position, std::initializer_list<const char*> components, Transform* parent = nullptr)
{
    GameObject* go = CreateGameObject("Target", {"Transform"});
    Transform* transform = go->QueryComponent<Transform>();
    if (parent != nullptr)
        transform->SetParent(parent);
    transform->SetPosition(position);
    AddComponentsByName(*go, components);
    // Scene colliders have to be made through here: one missing from the set would turn a correct
    // hit into a finding.
    for (size_t i = 0; i < go->GetComponentCount(); ++i)
        if (go->GetComponentAtIndex(i).IsDerivedFrom(Collider::GetTypeStatic()))
            s_Colliders.insert(static_cast<const Collider*>(&go->GetComponentAtIndex(i)));
    return *go;
}

void BuildScene()
{
    GameObject& lane = Make(Vector3f(0, -0.05f, 9), {"BoxCollider"});
    lane.QueryComponent<BoxCollider>()->SetSize(Vector3f(1.05f, 0.1f, 18.3f));
    Make(Vector3f(0, 0.5f, 17), {"BoxCollider"}).QueryComponent<BoxCollider>()->SetIsTrigger(true);

    GameObject& body = Make(Vector3f(2, 1, 3), {"Rigidbody", "SphereCollider"});
    body.QueryComponent<Rigidbody>()->SetIsKinematic(true);
    // Has no Rigidbody of its own; being a child of body makes it that body's second collider.
    Make(Vector3f(2, 2, 3), {"BoxCollider"}, body.QueryComponent<Transform>());
    GameObject& deaf = Make(Vector3f(-2, 1, 3), {"Rigidbody", "BoxCollider"});
    deaf.QueryComponent<Rigidbody>()->SetIsKinematic(true);
    deaf.QueryComponent<Rigidbody>()->SetDetectCollisions(false);

    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    const Vector3f points[] = {Vector3f(-10, 0, -10), Vector3f(10, 0, -10), Vector3f(10, 0, 10), Vector3f(-10, 0, 10),
                               Vector3f(0, 1, 0)};
    // The first two triangles form a flat 20 by 20 square, the third rises from its edge at z =
    // -10 to the point (0, 1, 0).
    const uint32_t triangles[kMeshTriangles * 3] = {0, 2, 1, 0, 3, 2, 0, 4, 1};
    mesh->SetVertices(points, 5);
    mesh->SetIndices(0, triangles, kMeshTriangles * 3, kPrimitiveTriangles);
    Make(Vector3f(0, -3, 0), {"MeshCollider"}).QueryComponent<MeshCollider>()->SetMesh(mesh->GetInstanceID());

    Make(Vector3f(0, 3, 8), {"BoxCollider"}).SetLayer(2);
    // Comes last, once positions, sizes, parents and layers are all set.
    s_Manager->SyncTransforms();
}

// Counts reports, not distinct colliders, so the caller's bound on count also catches repeats that
// push it past the size of the scene.
struct CountingOverlap : PhysicsManager::OverlapCallback
{
    void OnOverlap(Collider& collider, const physx::PxOverlapHit&) override
    {
        FuzzCheck(s_Colliders.count(&collider) == 1);
        ++count;
    }
    int count = 0;
};

// Past the end, byte() gives 0, so an operation cut short still runs with zeros for its remaining
// fields.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool more() const { return m_Position < m_Size; }
    uint8_t byte() { return m_Position < m_Size ? m_Data[m_Position++] : 0; }
    uint32_t word()
    {
        uint32_t bits = 0;
        // Lowest byte first: 00 00 80 3F becomes 0x3F800000, which real() turns into 1.0f.
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t(byte()) << (8 * i);
        return bits;
    }
    float real()
    {
        const uint32_t bits = word();
        float value;
        // Copies the bit pattern instead of converting the number, so any float can come up.
        std::memcpy(&value, &bits, 4);
        return value;
    }
    Vector3f vec() { return Vector3f(real(), real(), real()); }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

bool Finite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// maxDistance must not be NaN, as every comparison with it would then fail. A hit at distance 0
// counts as a finding too.
void CheckHit(const RaycastHit& hit, float maxDistance)
{
    // Looked up by address before the collider is dereferenced below.
    FuzzCheck(s_Colliders.count(hit.collider) == 1);
    FuzzCheck(std::isfinite(hit.distance) && hit.distance > 0 && hit.distance <= maxDistance);
    FuzzCheck(Finite(hit.point) && Finite(hit.normal));
    const bool mesh = hit.collider->Is<MeshCollider>();
    // Colliders other than meshes have no triangles and must report -1.
    FuzzCheck(mesh ? hit.faceID >= 0 && hit.faceID < kMeshTriangles : hit.faceID == -1);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    FuzzCheck(InitializeEngine());
    s_Manager = Object::Produce<PhysicsManager>();
    s_Manager->Reset();
    // The manager is entered in the table before it is awakened and before BuildScene adds
    // colliders.
    SetManagerInTable(ManagerContext::kPhysicsManager, s_Manager);
    s_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    BuildScene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    PhysXRaycast* raycast = static_cast<PhysXRaycast*>(GetRaycastInterface());
    FuzzCheck(raycast != nullptr);
    // A full operation takes 34 bytes, so the cap of 64 means at most 2176 bytes are used, however
    // long the input is.
    for (int op = 0; op < 64 && in.more(); ++op)
    {
        // Bit 0 picks overlap or ray, bit 1 the ray's entry point, bit 6 trigger hits and bit 7
        // backface hits. For example, 0x42 casts a ray through the raycast interface with triggers
        // on.
        const uint8_t kind = in.byte();
        const Vector3f origin = in.vec(), direction = in.vec();
        const float distance = in.real();
        const int32_t mask = int32_t(in.word());
        const QueryTriggerInteraction interaction = QueryTriggerInteraction(in.byte() % 3);
        // These settings stay in the manager, so both are written each time; otherwise a result
        // would depend on the operations before it.
        s_Manager->SetQueriesHitTriggers((kind & 0x40) != 0);
        s_Manager->SetQueriesHitBackfaces((kind & 0x80) != 0);
        if (kind % 2 == 1)
        {
            CountingOverlap overlap;
            // The overlap reuses the ray's fields: direction serves as the box's extents and again
            // as x, y and z of the rotation, with distance as w. The quaternion is therefore
            // rarely of unit length.
            const Quaternionf rotation(direction.x, direction.y, direction.z, distance);
            s_Manager->OverlapBox(origin, direction, rotation, mask, interaction, overlap);
            FuzzCheck(overlap.count <= int(s_Colliders.size()));
            continue;
        }
        const Ray ray(origin, direction);
        // Gives CheckHit a bound it can compare with; an infinite distance is kept as it is.
        const float limit = std::isnan(distance) ? 0.0f : distance;
        const bool any = s_Manager->RaycastTest(ray, distance, mask, interaction);
        RaycastHit closest{};
        const bool found = (kind & 0x2) != 0 ? raycast->Raycast(ray, mask, interaction, closest, distance)
                                             : s_Manager->Raycast(ray, closest, distance, mask, interaction);
        const dynamic_array<RaycastHit>& all = s_Manager->RaycastAll(ray, distance, mask, interaction);
        FuzzCheck(any == found && found == !all.empty());
        // Written as !(distance >= 0) so that NaN is caught along with negative values. Positive
        // infinity passes and may hit.
        if (!Finite(origin) || !Finite(direction) || !(distance >= 0))
            FuzzCheck(!found);
        if (!found)
            continue;
        CheckHit(closest, limit);
        for (const RaycastHit& hit : all)
        {
            CheckHit(hit, limit);
            // The slack grows with distance to absorb float rounding: with the closest hit at 9,
            // another may lie up to 0.01 nearer.
            FuzzCheck(hit.distance >= closest.distance - 1e-3f * (1.0f + closest.distance));
        }
        // The closest hit must also resolve to an object through the interface, even when the
        // manager's own Raycast found it.
        FuzzCheck(raycast->GetHitGameObject(closest) != nullptr);
    }
    return 0;
}
