#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Tests/WillRenderProbe.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
bool NodeWantsWillRenderObject(const Renderer& renderer)
{
    return (GetSceneRendererRegistry().GetNode(renderer.GetSceneHandle()).flags & SceneNode::kWillRenderObjectBit) != 0;
}

GameObject* CreateRendererAt(const char* name, const Vector3f& position, bool withReceiver)
{
    GameObject* go = withReceiver
                         ? CreateGameObject(name, {"Transform", "MeshFilter", "MeshRenderer", "WillRenderProbe"})
                         : CreateGameObject(name, {"Transform", "MeshFilter", "MeshRenderer"});
    go->QueryComponent<Transform>()->SetPosition(position);
    return go;
}

// One triangle with its bounds, spanning (0, 0, 0) to (1, 1, 0).
Mesh* MakeTriangleMesh()
{
    Mesh* mesh = CreateMeshFromScript();
    const Vector3f vertices[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    const uint32_t indices[] = {0, 1, 2};
    EXPECT_TRUE(mesh->SetVertices(vertices, 3));
    EXPECT_TRUE(mesh->SetIndices(0, indices, 3, kPrimitiveTriangles));
    mesh->RecalculateBounds();
    return mesh;
}

// Two cameras at the origin, one looking down +z and one turned round to -z.
class WillRenderObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Front = CreateGameObject("Front Camera", {"Transform", "Camera"});
        m_Back = CreateGameObject("Back Camera", {"Transform", "Camera"});
        m_Back->QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 3.14159265f));
    }
    void TearDown() override
    {
        DestroyObjectImmediate(m_Back);
        DestroyObjectImmediate(m_Front);
    }

    void CullWith(GameObject* cameraObject)
    {
        CullResults results;
        cameraObject->QueryComponent<Camera>()->CullWithFlags(results, 0);
        EXPECT_TRUE(results.isValid);
    }

    GameObject* m_Front = nullptr;
    GameObject* m_Back = nullptr;
};

TEST_F(WillRenderObjectTest, EachCameraThatCullsTheRendererInTellsItsReceiverOnce)
{
    GameObject* mirror = CreateRendererAt("Mirror", Vector3f(0, 0, 10), true);
    GameObject* plain = CreateRendererAt("Plain", Vector3f(0, 0, -10), false);
    Renderer* mirrorRenderer = mirror->QueryComponent<Renderer>();
    Renderer* plainRenderer = plain->QueryComponent<Renderer>();
    ASSERT_TRUE(mirrorRenderer->IsInScene());
    ASSERT_TRUE(plainRenderer->IsInScene());
    EXPECT_TRUE(NodeWantsWillRenderObject(*mirrorRenderer));
    EXPECT_FALSE(NodeWantsWillRenderObject(*plainRenderer));

    WillRenderProbe* probe = mirror->QueryComponent<WillRenderProbe>();
    CullWith(m_Front);
    EXPECT_EQ(1, probe->messages);
    CullWith(m_Back);
    EXPECT_EQ(1, probe->messages) << "the camera looking away does not see it";

    // Turned round, the mirror is seen by both cameras: once each.
    m_Back->QueryComponent<Transform>()->SetRotation(Quaternionf(0, 0, 0, 1));
    CullWith(m_Front);
    CullWith(m_Back);
    EXPECT_EQ(3, probe->messages);
    EXPECT_EQ(3, probe->messagesWhileLocked);

    DestroyObjectImmediate(plain);
    DestroyObjectImmediate(mirror);
}

TEST_F(WillRenderObjectTest, TheBitFollowsTheReceiversOfTheGameObject)
{
    GameObject* go = CreateRendererAt("Late Mirror", Vector3f(0, 0, 10), false);
    Renderer* renderer = go->QueryComponent<Renderer>();
    ASSERT_TRUE(renderer->IsInScene());
    EXPECT_FALSE(NodeWantsWillRenderObject(*renderer));

    AddComponentsByName(*go, {"WillRenderProbe"});
    WillRenderProbe* probe = go->QueryComponent<WillRenderProbe>();
    ASSERT_NE(nullptr, probe);
    EXPECT_TRUE(NodeWantsWillRenderObject(*renderer)) << "a receiver added after the renderer";
    CullWith(m_Front);
    EXPECT_EQ(1, probe->messages);

    // Leaving the scene and coming back reads the game object's messages again.
    renderer->SetEnabled(false);
    renderer->SetEnabled(true);
    ASSERT_TRUE(renderer->IsInScene());
    EXPECT_TRUE(NodeWantsWillRenderObject(*renderer));

    DestroyObjectImmediate(probe);
    EXPECT_FALSE(NodeWantsWillRenderObject(*renderer)) << "the receiver removed";
    DestroyObjectImmediate(go);
}

// Two mirrors in view whose receivers each destroy the other mirror (its game object, or only
// its renderer) when told: the one told first survives, the other is neither told nor read
// afterwards, by this cull's nodes or by the next cull.
TEST_F(WillRenderObjectTest, ARendererDestroyedByAnEarlierReceiverIsNotToldOrReadLater)
{
    struct Case
    {
        const char* name;
        bool wholeGameObject;
    };
    const Case cases[] = {{"the game object", true}, {"only its renderer", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A mesh, so that the survivor's node is built.
        Mesh* mesh = MakeTriangleMesh();
        GameObject* mirrors[2] = {CreateRendererAt("Left Mirror", Vector3f(-1, 0, 10), true),
                                  CreateRendererAt("Right Mirror", Vector3f(1, 0, 10), true)};
        const int32_t ids[2] = {mirrors[0]->GetInstanceID(), mirrors[1]->GetInstanceID()};
        for (int m = 0; m < 2; ++m)
        {
            mirrors[m]->QueryComponent<MeshFilter>()->SetMesh(mesh);
            Object* other = c.wholeGameObject ? static_cast<Object*>(mirrors[1 - m])
                                              : static_cast<Object*>(mirrors[1 - m]->QueryComponent<Renderer>());
            mirrors[m]->QueryComponent<WillRenderProbe>()->destroyOnWillRenderObject = other->GetInstanceID();
        }

        CullResults results;
        m_Front->QueryComponent<Camera>()->CullWithFlags(results, 0);
        EXPECT_TRUE(results.isValid);
        EXPECT_EQ(2u, results.willRenderObjectRenderers.size());
        int told = 0;
        int survivors = 0;
        for (int m = 0; m < 2; ++m)
        {
            GameObject* go = static_cast<GameObject*>(Object::IDToPointer(ids[m]));
            if (go == nullptr || go->QueryComponent<Renderer>() == nullptr)
                continue;
            ++survivors;
            told += go->QueryComponent<WillRenderProbe>()->messages;
        }
        EXPECT_EQ(1, survivors);
        EXPECT_EQ(1, told);
        // The destroyed renderer's node waits, marked, for the camera's render to end: no node
        // is built for it.
        const RenderNodeQueue& nodes = PrepareCullResultsSharedData(results)->visibleNodes;
        EXPECT_EQ(1u, nodes.GetSizeInUse());
        GetSceneRendererRegistry().ApplyPendingChanges();

        CullResults next;
        m_Front->QueryComponent<Camera>()->CullWithFlags(next, 0);
        EXPECT_EQ(1u, next.willRenderObjectRenderers.size());
        for (int32_t id : ids)
        {
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectImmediate(object);
        }
        DestroyObjectImmediate(mesh);
    }
}

// The instance ids of the renderers a per-type list was given.
void RecordTypeList(void* userData, void* list, int count, void*, void*)
{
    BaseRenderer* const* renderers = static_cast<BaseRenderer* const*>(list);
    for (int i = 0; i < count; ++i)
        static_cast<std::vector<int32_t>*>(userData)->push_back(renderers[i]->GetOwnerInstanceID());
}

// A trail in view of the front camera, with points so that it has bounds to be culled by.
GameObject* CreateTrailAt(const Vector3f& position)
{
    GameObject* go = CreateGameObject("Trail", {"Transform"});
    go->QueryComponent<Transform>()->SetPosition(position);
    AddComponentsByName(*go, {"TrailRenderer"});
    TrailRenderer* trail = go->QueryComponent<TrailRenderer>();
    trail->SetMaterialCount(1);
    trail->SetMinVertexDistance(0.0f);
    trail->AddPoint(position + Vector3f(0, -1, 0));
    trail->AddPoint(position + Vector3f(0, -0.5f, 0));
    trail->UpdatePointBounds(position);
    trail->EnsureTransformDataUpdated();
    return go;
}

// A receiver that destroys a visible trail (its game object, or only the renderer): the trails'
// per-type preparation after the messages runs over the survivors only, never over the freed one.
TEST_F(WillRenderObjectTest, ATrailDestroyedByAReceiverIsLeftOutOfItsTypesCallbacks)
{
    struct Case
    {
        const char* name;
        bool wholeGameObject;
    };
    // The trails' preparation writes their geometry through the device.
    DrawingRecordingDevice device;
    device.Install();
    // The device's own geometry jobs and chunk work run, and free what the trails handed them.
    for (int slot : {76, 80, 81, 82})
        device.SetPassThrough(slot, true);
    const Case cases[] = {{"the game object", true}, {"only its renderer", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh* mesh = MakeTriangleMesh();
        GameObject* mirror = CreateRendererAt("Mirror", Vector3f(0, 0, 10), true);
        mirror->QueryComponent<MeshFilter>()->SetMesh(mesh);
        GameObject* doomed = CreateTrailAt(Vector3f(-1, 0, 10));
        GameObject* kept = CreateTrailAt(Vector3f(1, 0, 10));
        const int32_t doomedId = doomed->GetInstanceID();
        Object* target = c.wholeGameObject ? static_cast<Object*>(doomed)
                                           : static_cast<Object*>(doomed->QueryComponent<TrailRenderer>());
        const int32_t doomedTrailId = doomed->QueryComponent<TrailRenderer>()->GetInstanceID();
        mirror->QueryComponent<WillRenderProbe>()->destroyOnWillRenderObject = target->GetInstanceID();

        std::vector<int32_t> listed;
        CallbackArray4<void*, int, void*, void*>& list =
            GetGlobalCallbackTable().rendererTypeCulling[TrailRenderer::kRendererType];
        list.Register(&RecordTypeList, &listed);
        CullWith(m_Front);
        list.Unregister(&RecordTypeList, &listed);

        EXPECT_EQ(1, mirror->QueryComponent<WillRenderProbe>()->messages);
        EXPECT_EQ(nullptr, Object::IDToPointer(doomedTrailId));
        EXPECT_EQ(std::vector<int32_t>{kept->QueryComponent<TrailRenderer>()->GetInstanceID()}, listed);
        GetSceneRendererRegistry().ApplyPendingChanges();
        if (Object* rest = Object::IDToPointer(doomedId))
            DestroyObjectImmediate(rest);
        DestroyObjectImmediate(kept);
        DestroyObjectImmediate(mirror);
        DestroyObjectImmediate(mesh);
    }
    device.Uninstall();
}

struct MovedBoundsSeen
{
    const Renderer* renderer = nullptr;
    int calls = 0;
    Vector3f center = Vector3f(0.0f, 0.0f, 0.0f);
};
void ReadMovedBounds(void* userData, void*, int, void*, void*)
{
    MovedBoundsSeen& seen = *static_cast<MovedBoundsSeen*>(userData);
    ++seen.calls;
    seen.center = GetSceneRendererRegistry().GetBounds(seen.renderer->GetSceneHandle()).GetCenter();
}

// A receiver that moves its renderer: the per-type culling callbacks after the message see the
// renderer's bounds where it went.
TEST_F(WillRenderObjectTest, ARendererMovedByItsReceiverHasItsBoundsUpdatedBeforeThePerTypeCallbacks)
{
    GameObject* mirror = CreateRendererAt("Moving Mirror", Vector3f(0, 0, 10), true);
    Mesh* mesh = MakeTriangleMesh();
    mirror->QueryComponent<MeshFilter>()->SetMesh(mesh);
    WillRenderProbe* probe = mirror->QueryComponent<WillRenderProbe>();
    probe->moveOnWillRenderObject = true;
    probe->moveTo = Vector3f(3, 0, 20);
    MovedBoundsSeen seen;
    seen.renderer = mirror->QueryComponent<Renderer>();
    CallbackArray4<void*, int, void*, void*>& list =
        GetGlobalCallbackTable().rendererTypeCulling[MeshRenderer::kRendererType];
    list.Register(&ReadMovedBounds, &seen);
    CullWith(m_Front);
    list.Unregister(&ReadMovedBounds, &seen);
    EXPECT_EQ(1, probe->messages);
    EXPECT_EQ(1, seen.calls);
    EXPECT_FLOAT_EQ(3.5f, seen.center.x);
    EXPECT_FLOAT_EQ(20.0f, seen.center.z);
    DestroyObjectImmediate(mirror);
    DestroyObjectImmediate(mesh);
}
} // namespace
