// Throws arbitrary particle blocks at a fixed scene of the engine's colliders: a floor, boxes, a
// sphere, a trigger, a kinematic and a dynamic body, and a kit height field. The input is read as
// a stream of operations, each a byte followed by raw floats and integers (so NaNs, infinities,
// huge values and any particle count or shape limit come up as they are): a collision query with
// its parameters, a force application, or an overlap query against a choice of the colliders. A
// query returns; every collision record names a particle that was counted and a collider of the
// scene, with a finite point and a unit or zero direction; overlap results are 0 or 1 or what the
// caller put there. Any break of that is a finding.

#include "Kits/PhysX/PxHeightField.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/ParticleQueries.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

namespace
{
// Filled by Keep while the scene is built and only read afterwards. CheckRecord looks up the
// collider named by a record here.
std::set<int32_t> s_ColliderIds;
Collider* s_Colliders[6] = {};
int s_ColliderCount = 0;

struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool More() const { return at < size; }
    // Never reads past the end. If fewer bytes are left than T needs, they fill its first bytes
    // and the rest stay zero, so an int32_t read with 3 bytes left gets those 3 and one zero. With
    // nothing left it returns zero, so an operation cut short still runs with zeros for its
    // missing parameters.
    template <typename T> T Next()
    {
        T value{};
        const size_t n = sizeof(T) <= size - at ? sizeof(T) : size - at;
        std::memcpy(&value, data + at, n);
        at += n;
        return value;
    }
};

GameObject& Add(const char* name, std::initializer_list<const char*> components, const Vector3f& position)
{
    GameObject* go = CreateGameObject(name, {"Transform"});
    go->QueryComponent<Transform>()->SetPosition(position);
    AddComponentsByName(*go, components);
    return *go;
}

void Keep(Collider& collider)
{
    s_ColliderIds.insert(collider.GetInstanceID());
    // The set takes any number of ids but the array stops at six, which is exactly what BuildScene
    // keeps. A seventh collider would pass CheckRecord yet never be offered to an overlap query
    // unless the array, its bound here and the listed array all grow.
    if (s_ColliderCount < 6)
        s_Colliders[s_ColliderCount++] = &collider;
}

void BuildScene()
{
    PhysicsManager* manager = Object::Produce<PhysicsManager>();
    manager->Reset();
    SetManagerInTable(ManagerContext::kPhysicsManager, manager);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);

    GameObject& floor = Add("Floor", {"BoxCollider"}, Vector3f(0, -0.5f, 0));
    // A height of 1 around y = -0.5 puts the floor's top at y = 0.
    floor.QueryComponent<BoxCollider>()->SetSize(Vector3f(20, 1, 20));
    Keep(*floor.QueryComponent<BoxCollider>());
    Keep(*Add("Box", {"BoxCollider"}, Vector3f(2, 0.5f, 0)).QueryComponent<BoxCollider>());
    Keep(*Add("Ball", {"SphereCollider"}, Vector3f(-2, 0.5f, 0)).QueryComponent<SphereCollider>());
    GameObject& trigger = Add("Volume", {"BoxCollider"}, Vector3f(0, 1, 2));
    trigger.QueryComponent<BoxCollider>()->SetIsTrigger(true);
    Keep(*trigger.QueryComponent<BoxCollider>());
    GameObject& kinematic = Add("Kinematic", {"BoxCollider", "Rigidbody"}, Vector3f(0, 1, -2));
    kinematic.QueryComponent<Rigidbody>()->SetIsKinematic(true);
    Keep(*kinematic.QueryComponent<BoxCollider>());
    GameObject& dynamic = Add("Dynamic", {"SphereCollider", "Rigidbody"}, Vector3f(0, 3, 0));
    dynamic.QueryComponent<Rigidbody>()->SetUseGravity(false);
    Keep(*dynamic.QueryComponent<SphereCollider>());

    // A height field without a collider, as terrain would bring one.
    static physx::PxHeightFieldSample samples[16];
    // Heights run 0, 3, 6 up to 45. With the height scale of 0.05 given to the geometry below,
    // that is 0 to 2.25 units. The samples are static, so their other fields start as zero.
    for (int i = 0; i < 16; ++i)
        samples[i].height = static_cast<int16_t>(i * 3);
    physx::PxHeightFieldDesc desc;
    desc.nbRows = desc.nbColumns = 4;
    desc.samples.data = samples;
    desc.samples.stride = sizeof(samples[0]);
    physx::PxHeightField* field = GetPhysicsKit()->createHeightField(desc);
    FuzzCheck(field != nullptr);
    physx::PxRigidStatic* actor = GetPhysicsKit()->createRigidStatic(physx::PxTransform(physx::PxVec3(5, 0, 5)));
    actor->createShape(physx::PxHeightFieldGeometry(field, 0, 0.05f, 1, 1), *GetDefaultKitMaterial());
    // The actor is not passed to Keep, as it has no collider to name. A record whose id is not one
    // of the six kept ones fails CheckRecord, even if the particle did hit this field.
    GetPhysicsScene()->addActor(*actor);
    manager->SyncTransforms();
}

template <typename Block> dynamic_array<Block> ReadBlocks(Reader& in)
{
    // Zero to eight blocks, so at most 32 particles. Each lane takes 32 bytes of input, a full
    // block 128, and lanes beyond the end of the input are all zero.
    const uint8_t count = in.Next<uint8_t>() % 9;
    dynamic_array<Block> blocks(kMemTempAlloc);
    blocks.resize_initialized(count, Block());
    for (Block& block : blocks)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            block.index[lane] = in.Next<int32_t>();
            block.previousX[lane] = in.Next<float>();
            block.previousY[lane] = in.Next<float>();
            block.previousZ[lane] = in.Next<float>();
            block.newX[lane] = in.Next<float>();
            block.newY[lane] = in.Next<float>();
            block.newZ[lane] = in.Next<float>();
            block.radius[lane] = in.Next<float>();
        }
    }
    return blocks;
}

bool FiniteVector(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void CheckRecord(const ParticleCollisionRecord& record, int32_t particleCount)
{
    // The count comes straight from the input and may be zero or negative. No index can pass then,
    // so such a query must add no records.
    FuzzCheck(record.particleIndex >= 0 && record.particleIndex < particleCount);
    FuzzCheck(s_ColliderIds.count(record.colliderInstanceID) == 1);
    FuzzCheck(FiniteVector(record.point) && FiniteVector(record.start) && FiniteVector(record.normal));
    const float length = Magnitude(record.direction);
    // A NaN or infinite length fails both comparisons, so this also rejects a direction that is
    // not finite.
    FuzzCheck(length == 0.0f || std::fabs(length - 1.0f) < 1e-3f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(*argc, const_cast<const char**>(*argv));
    FuzzCheck(InitializeEngine());
    SetConsoleHook(&SilenceFuzzedConsole);
    // Built once, after the engine is up, and shared by all inputs of the process. Whatever one
    // input changes in the scene is still there for the next.
    BuildScene();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    dynamic_array<ParticleCollisionRecord> collisions(kMemTempAlloc);
    dynamic_array<ParticleForceRecord> forces(kMemTempAlloc);
    // Each pass takes at least the operation byte, so the loop ends however the input is made up.
    while (in.More())
    {
        switch (in.Next<uint8_t>() % 3)
        {
        case 0:
        {
            // Only the first lane comes from the input; the other three are zero.
            const float deltaTime[4] = {in.Next<float>(), 0, 0, 0};
            ParticleCollisionParams params;
            params.collidesWith = in.Next<int32_t>();
            // The remainder keeps the sign of the value read, so the limit lies between -63 and
            // 63: 70 gives 6 and -70 gives -6. Zero and negative limits are therefore tried too.
            params.maxCollisionShapes = in.Next<int32_t>() % 64;
            params.colliderForce = in.Next<float>();
            const uint8_t flags = in.Next<uint8_t>();
            params.collidesWithDynamic = (flags & 1) != 0;
            params.multiplyColliderForceByParticleSize = (flags & 2) != 0;
            params.multiplyColliderForceByParticleSpeed = (flags & 4) != 0;
            params.multiplyColliderForceByCollisionAngle = (flags & 8) != 0;
            // Read independently of the blocks, so it can disagree with them: two blocks have 8
            // lanes while the count may be 3, a million or negative.
            const int32_t count = in.Next<int32_t>();
            const dynamic_array<ParticleSweepBlock> blocks = ReadBlocks<ParticleSweepBlock>(in);
            // Collisions pile up over the whole input. Older records were checked against the
            // count of their own query, so only those added from here on are compared with this
            // one.
            const size_t before = collisions.size();
            IntersectParticles(deltaTime, blocks, count, params, collisions, forces);
            for (size_t i = before; i < collisions.size(); ++i)
                CheckRecord(collisions[i], count);
            // Forces have no tie to a particle count, so the whole list is checked, including
            // those still waiting from earlier queries.
            for (const ParticleForceRecord& force : forces)
                FuzzCheck(FiniteVector(force.force) && force.body != nullptr);
            break;
        }
        case 1:
            // Applies everything gathered since the last application, which may be nothing.
            // Clearing the list afterwards keeps a force from being applied twice.
            ApplyParticleForces(forces);
            forces.clear();
            break;
        default:
        {
            // Bit i picks the collider kept i-th: 0x21 lists the floor and the dynamic sphere. The
            // top two bits have no effect, and a choice of 0 makes a query against an empty list.
            const uint8_t choice = in.Next<uint8_t>();
            Collider* listed[6];
            int listedCount = 0;
            for (int i = 0; i < s_ColliderCount; ++i)
                if ((choice >> i) & 1)
                    listed[listedCount++] = s_Colliders[i];
            dynamic_array<ParticleOverlapBlock> blocks = ReadBlocks<ParticleOverlapBlock>(in);
            // 5 is neither of the two answers a query gives, so a lane left alone can be told from
            // one that was written, and any other value fails the check below.
            for (ParticleOverlapBlock& block : blocks)
                for (int32_t& result : block.result)
                    result = 5;
            OverlapParticles(blocks, listed, listedCount);
            for (const ParticleOverlapBlock& block : blocks)
                for (int32_t result : block.result)
                    FuzzCheck(result == 0 || result == 1 || result == 5);
            break;
        }
        }
    }
    return 0;
}
