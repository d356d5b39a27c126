/*
 * Builds and tears down the physics objects each test works with, and offers helpers to fill a
 * scene and step it. SetUp makes the foundation first, since physics and cooking are created from
 * it, and the scene last. Scenes call CountingShader for pair filtering, which reaches the
 * fixture's ShaderLog through a global pointer valid only between SetUp and TearDown. Added bodies
 * are recorded in m_Actors so TearDown can release them.
 */
#include "Kits/PhysX/Tests/KitTestSupport.h"

#include "Runtime/Core/Jobs/JobSystem.h"

#include <atomic>
#include <thread>

namespace kittest
{
ShaderLog* g_ShaderLog = nullptr;

// The low byte of word0 is a layer and the bits above it are extra pair flags: 0x0401 and 0x1002
// combine to 0x1403, which shifts down to 0x14. Calls are counted before the layer test, so
// suppressed pairs count too. The default suppressLayer exceeds any masked byte and so suppresses
// nothing.
PxFilterFlags CountingShader(PxFilterObjectAttributes a0, PxFilterData d0, PxFilterObjectAttributes a1, PxFilterData d1,
                             PxPairFlags& flags, const void*, PxU32)
{
    if (g_ShaderLog)
    {
        ++g_ShaderLog->calls;
        if ((d0.word0 & 0xFF) == g_ShaderLog->suppressLayer || (d1.word0 & 0xFF) == g_ShaderLog->suppressLayer)
            return PxFilterFlag::eSUPPRESS;
    }
    flags = (d0.word0 | d1.word0) >> 8;
    if (PxFilterObjectIsTrigger(a0) || PxFilterObjectIsTrigger(a1))
        flags |= PxPairFlag::eTRIGGER_DEFAULT;
    else
        flags |= PxPairFlag::eCONTACT_DEFAULT;
    return PxFilterFlag::eDEFAULT;
}

void KitFixture::SetUp()
{
    g_ShaderLog = &m_Shader;
    m_Foundation = PxCreateFoundation(PX_PHYSICS_VERSION, GetNovodexAllocator(), m_Errors);
    ASSERT_NE(m_Foundation, nullptr);
    m_Physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *m_Foundation, PxTolerancesScale());
    ASSERT_NE(m_Physics, nullptr);
    m_Cooking = PxCreateCooking(PX_PHYSICS_VERSION, *m_Foundation, PxCookingParams(PxTolerancesScale()));
    ASSERT_NE(m_Cooking, nullptr);
    m_Material = m_Physics->createMaterial(0.5f, 0.5f, 0);
    m_Scene = CreateScene(m_Dispatcher);
    ASSERT_NE(m_Scene, nullptr);
}

void KitFixture::TearDown()
{
    // Actors go before their scene, and the foundation goes last because the other objects depend
    // on it. The null checks matter because googletest runs TearDown even when an ASSERT ended
    // SetUp early.
    for (PxRigidActor* actor : m_Actors)
        actor->release();
    if (m_Scene)
        m_Scene->release();
    if (m_Cooking)
        m_Cooking->release();
    if (m_Physics)
        m_Physics->release();
    if (m_Foundation)
        m_Foundation->release();
    g_ShaderLog = nullptr;
}

PxScene* KitFixture::CreateScene(PxCpuDispatcher& dispatcher)
{
    PxSceneDesc desc(m_Physics->getTolerancesScale());
    desc.gravity = PxVec3(0, -9.81f, 0);
    desc.filterShader = &CountingShader;
    desc.cpuDispatcher = &dispatcher;
    desc.simulationEventCallback = &m_Events;
    return m_Physics->createScene(desc);
}

void KitFixture::Step(PxReal dt, int count)
{
    for (int i = 0; i < count; ++i)
    {
        ASSERT_TRUE(m_Scene->simulate(dt));
        ASSERT_TRUE(m_Scene->fetchResults(true));
    }
}

void KitFixture::completionStep(PxCpuDispatcher&, bool throughJobs, PxReal dt)
{
    TestCompletion completion;
    completion.Bind(*m_Scene);
    ASSERT_TRUE(m_Scene->simulate(dt, &completion));
    // Drops the reference taken when Bind set the continuation; while it is held, the completion
    // cannot run.
    completion.removeReference();
    while (throughJobs && !completion.done)
        ExecuteOneJobIfAny();
    ASSERT_TRUE(m_Scene->fetchResults(true));
    // The completion lives on this stack frame, and done is set before release, so returning on
    // done alone could destroy it while still in use.
    completion.WaitReleased();
}

PxRigidStatic* KitFixture::AddGround(PxReal topY, PxMaterial* material)
{
    // The box is 1 high, so its centre sits half a unit down: topY 2 gives centre 1.5 and a top
    // face at 2.
    PxRigidStatic* ground = m_Physics->createRigidStatic(PxTransform(PxVec3(0, topY - 0.5f, 0)));
    ground->createShape(PxBoxGeometry(20, 0.5f, 20), material ? *material : *m_Material);
    m_Scene->addActor(*ground);
    m_Actors.push_back(ground);
    return ground;
}

PxRigidDynamic* KitFixture::AddSphere(const PxVec3& position, PxReal radius, PxReal mass, PxMaterial* material)
{
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(position));
    body->createShape(PxSphereGeometry(radius), material ? *material : *m_Material);
    // Inertia is computed from the attached shapes, so the shape has to be created first.
    PxRigidBodyExt::setMassAndUpdateInertia(*body, mass);
    m_Scene->addActor(*body);
    m_Actors.push_back(body);
    return body;
}

PxRigidDynamic* KitFixture::AddBox(const PxVec3& position, const PxVec3& halfExtents, PxReal mass, PxMaterial* material)
{
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(position));
    body->createShape(PxBoxGeometry(halfExtents), material ? *material : *m_Material);
    PxRigidBodyExt::setMassAndUpdateInertia(*body, mass);
    m_Scene->addActor(*body);
    m_Actors.push_back(body);
    return body;
}

PxConvexMesh* KitFixture::CookConvex(const std::vector<PxVec3>& points)
{
    PxConvexMeshDesc desc;
    desc.points.count = PxU32(points.size());
    desc.points.stride = sizeof(PxVec3);
    desc.points.data = points.data();
    desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
    ByteStream stream;
    if (!m_Cooking->cookConvexMesh(desc, stream))
        return nullptr;
    return m_Physics->createConvexMesh(stream);
}

std::vector<PxVec3> BoxPoints(const PxVec3& h)
{
    std::vector<PxVec3> points;
    // Each bit of i picks the sign on one axis: i = 5 gives (h.x, -h.y, h.z).
    for (int i = 0; i < 8; ++i)
        points.push_back(PxVec3(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z));
    return points;
}
} // namespace kittest
