/*
 * Culls cameras over boxes put straight into the scene registry, or over whole game objects, and
 * compares the visible lists, LOD fades, messages and leftover state with values worked out here.
 * The fixture owns one camera; AddBox writes a box's layer, flags and bounds into the registry, a
 * cull fills a CullResults, and Visible reads the indices back. The scene and LOD registries, the
 * callback table, the current camera and the per-camera renderer lists are shared beyond a single
 * test, so what a test puts there has to be removed, emptied or restored before it ends.
 */
#include "Runtime/Camera/CameraCulling.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/Tests/WillRenderProbe.h"
#include "Runtime/Renderers/LODGroup.h"
#include "Runtime/Renderers/LODGroupRegistry.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
// A renderer that only stands in the registry: its bounds are what the test writes.
class BoxRenderer : public BaseRenderer
{
public:
    explicit BoxRenderer(int type) : BaseRenderer(type) {}
    void ApplySettings() override {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    // Stays 0 even for a box added on another layer: the layer that counts is the node's, given to
    // AddNode.
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    int32_t GetMaterialID(int) const override { return 0; }
    int GetSubMeshIndexForMaterial(int index) const override { return index; }
};

// Given to each box and also used as the index into the culling callback table; the two must agree
// or the callback would not be called for the boxes.
constexpr int kBoxType = 10;

class CameraCullingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GameObject* go = CreateGameObject("Culling Camera", {"Transform", "Camera"});
        m_GameObject = go;
        m_Camera = go->QueryComponent<Camera>();
        m_Transform = go->QueryComponent<Transform>();
    }
    void TearDown() override
    {
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        // Boxes leave newest first, since a handle is also an index into the bounds array. They
        // must leave before m_Renderers is destroyed, because the registry holds plain pointers to
        // them. The test i-- > 0 compares before it decrements, so an empty list runs no step and
        // the unsigned index stops at 0.
        for (size_t i = m_Handles.size(); i-- > 0;)
            registry.RemoveRenderer(m_Handles[i]);
        DestroyObjectImmediate(m_GameObject);
    }

    SceneHandle AddBox(const AABB& bounds, int layer, uint32_t flags = 0)
    {
        // The registry is given a plain pointer. Holding each box through a unique_ptr keeps its
        // address fixed when the vector grows.
        m_Renderers.emplace_back(new BoxRenderer(kBoxType));
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        const SceneHandle handle = registry.AddNode(m_Renderers.back().get(), layer);
        // ORed in, so flags that AddNode has set stay.
        registry.GetNode(handle).flags |= flags;
        registry.GetBounds()[handle] = bounds;
        m_Handles.push_back(handle);
        return handle;
    }

    // A set, because the order of the visible list does not matter here. The entries are registry
    // indices and compare directly with the handles from AddBox.
    static std::set<int32_t> Visible(const CullResults& results)
    {
        const IndexList& list = results.cullingOutput.visible[kDynamicRenderers];
        return std::set<int32_t>(list.indices, list.indices + list.size);
    }

    // The game object owns both components, so the pointers below are good until TearDown destroys
    // it.
    GameObject* m_GameObject = nullptr;
    Camera* m_Camera = nullptr;
    Transform* m_Transform = nullptr;
    std::vector<std::unique_ptr<BoxRenderer>> m_Renderers;
    std::vector<SceneHandle> m_Handles;
};

// Random scenes culled through Camera::Cull against a plain loop over the same bounds, frustum,
// layer mask and layer distances.
TEST_F(CameraCullingTest, RandomBoxesMatchABruteForceLoop)
{
    struct Case
    {
        const char* name;
        Vector3f position;
        float yawDegrees;
        bool orthographic;
        bool spherical;
        uint32_t cullingMask;
        int boxes;
    };
    // The cases mix planar and spherical layer distances, both projections, full and partial layer
    // masks, and box counts from 600 to 3000.
    const Case cases[] = {
        {"perspective, planar", Vector3f(0, 1, -10), 0.0f, false, false, ~0u, 800},
        {"turned, masked, planar", Vector3f(5, 0, 3), 130.0f, false, false, 0x0F0F0F0Fu, 3000},
        {"perspective, spherical", Vector3f(-4, 2, 0), 250.0f, false, true, 0xFFFF00FFu, 1500},
        {"orthographic, spherical", Vector3f(0, 0, 0), 45.0f, true, true, ~0u, 600},
    };
    // The fixed seed gives one build the same scenes on each run. The order in which the arguments
    // of AddBox are evaluated is up to the compiler, so another one may build other scenes; the
    // comparison holds for any of them.
    std::mt19937 random(1962);
    std::uniform_real_distribution<float> position(-70.0f, 70.0f);
    // These are half sizes: AABB takes a centre and an extent, so boxes are 0.4 to 10 units wide.
    std::uniform_real_distribution<float> size(0.2f, 5.0f);
    std::uniform_int_distribution<int> layer(0, 31);
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    for (const Case& c : cases)
    {
        // The previous case's boxes leave the registry first and are destroyed only then, so the
        // registry never points at a dead renderer.
        for (size_t i = m_Handles.size(); i-- > 0;)
            registry.RemoveRenderer(m_Handles[i]);
        m_Handles.clear();
        m_Renderers.clear();
        for (int i = 0; i < c.boxes; ++i)
            AddBox(AABB(Vector3f(position(random), position(random), position(random)),
                        Vector3f(size(random), size(random), size(random))),
                   layer(random));

        m_Transform->SetPosition(c.position);
        // Yaw about the vertical axis, converted to radians: 130 degrees become about 2.269.
        m_Transform->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), c.yawDegrees * 3.14159265f / 180.0f));
        m_Camera->SetOrthographic(c.orthographic);
        m_Camera->SetOrthographicSize(12.0f);
        m_Camera->SetFarClipPlane(60.0f);
        m_Camera->SetCullingMask(c.cullingMask);
        m_Camera->SetLayerCullSpherical(c.spherical);
        // Every fourth layer gets 0, which means no distance of its own. The others get 5 + 1.5 *
        // l, from 6.5 for layer 1 to 51.5 for layer 31, all nearer than the far plane at 60, so
        // the distances really cull.
        for (int l = 0; l < 32; ++l)
            m_Camera->SetLayerCullDistance(l, l % 4 == 0 ? 0.0f : 5.0f + float(l) * 1.5f);

        CullResults results;
        m_Camera->CullWithFlags(results, 0);
        ASSERT_TRUE(results.isValid) << c.name;

        Plane planes[kPlaneFrustumCount];
        ExtractProjectionPlanes(m_Camera->GetWorldToClipMatrix(), planes);
        const Vector3f eye = m_Transform->GetWorldPosition();
        const Vector3f forward = m_Transform->TransformDirection(Vector3f(0, 0, 1));
        std::set<int32_t> expected;
        // The loop index is the node's place in the registry, the same number the visible list
        // holds.
        for (size_t h = 0; h < registry.GetDynamicNodeCount(); ++h)
        {
            const SceneNode& node = registry.GetDynamicNodes()[h];
            const AABB& box = registry.GetDynamicBounds()[h];
            if ((c.cullingMask & (1u << node.layer)) == 0)
                continue;
            bool inside = true;
            // Only the four side planes are tested here; near and far follow as depths along the
            // view direction. A box counts as inside when its farthest point along the plane's
            // normal is on the inner side, so one that straddles a plane is kept.
            for (int p = 0; p < 4 && inside; ++p)
                inside = AABBMaxDistanceToPlane(box, planes[p]) >= 0.0f;
            // Half the box's length along the view direction. Looking along z with an extent of
            // (1, 2, 3) it is 3, so a centre at depth 10 covers depths 7 to 13.
            const float reach = Dot(Abs(forward), box.m_Extent);
            const float depth = Dot(forward, box.m_Center - eye);
            inside = inside && depth + reach >= m_Camera->GetNear() && depth - reach <= m_Camera->GetFar();
            // Spherical mode measures from the eye to the box's centre and ignores its size;
            // planar mode uses the depth of its nearest point, and 0 falls back to the far plane.
            // Layer 3 has 9.5: a box straight ahead at depth 10 with reach 1 is kept in planar
            // mode, as 9 <= 9.5, but culled in spherical mode, as 100 > 90.25.
            const float distance = m_Camera->GetLayerCullDistance(node.layer);
            if (c.spherical)
                inside = inside && (distance == 0.0f || SqrMagnitude(box.m_Center - eye) <= distance * distance);
            else
                inside = inside && depth - reach <= (distance == 0.0f ? m_Camera->GetFar() : distance);
            if (inside)
                expected.insert(int32_t(h));
        }
        // A scene that is wholly hidden or wholly visible would compare equal without testing
        // much, so both extremes are ruled out.
        EXPECT_FALSE(expected.empty()) << c.name;
        EXPECT_LT(expected.size(), registry.GetDynamicNodeCount()) << c.name;
        EXPECT_EQ(expected, Visible(results)) << c.name;
    }
}

TEST_F(CameraCullingTest, ADisabledCameraIsCulledOnlyWhenAskedExplicitly)
{
    AddBox(AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)), 0);
    m_Camera->SetEnabled(false);
    CullResults loop;
    // With no flags the cull respects the disabled state and leaves the results invalid.
    m_Camera->CullWithFlags(loop, 0);
    EXPECT_FALSE(loop.isValid);

    CullResults explicitRender;
    m_Camera->CullWithFlags(explicitRender, kCullEvenIfDisabled);
    EXPECT_TRUE(explicitRender.isValid);
    EXPECT_EQ(1u, explicitRender.cullingOutput.visible[kDynamicRenderers].size);
}

TEST_F(CameraCullingTest, ACameraWorksTheShaderQueuesBeforeItCulls)
{
    // A queued id that names no shader is skipped; what matters is that the queues are worked.
    QueueShaderRebuild(nullptr);
    QueueShaderReset(nullptr);
    // Makes sure there is an entry to work off, so the 0 after the cull means that the cull
    // emptied the queue.
    ASSERT_EQ(1u, GetShaderRebuildQueueSize());
    CullResults results;
    m_Camera->CullWithFlags(results, 0);
    EXPECT_TRUE(results.isValid);
    EXPECT_EQ(0u, GetShaderRebuildQueueSize());
    EXPECT_EQ(0u, GetShaderResetQueueSize());
}

// Filled by the callback below and read after the outer cull. innerValid starts true, so a false
// can only come from the refused inner cull.
struct RecursionProbe
{
    Camera* camera = nullptr;
    int calls = 0;
    std::vector<BaseRenderer*> renderers;
    bool innerValid = true;
};
// Runs in the middle of a cull and starts another one with the same camera. The inner cull has
// results of its own, so the outer results stay as they were.
void CullAgainFromTypeCallback(void* userData, void* list, int count, void* parameters, void* worldToCamera)
{
    RecursionProbe& probe = *static_cast<RecursionProbe*>(userData);
    ++probe.calls;
    // Copied, because the test looks at the renderers only after the cull has ended.
    probe.renderers.assign(static_cast<BaseRenderer**>(list), static_cast<BaseRenderer**>(list) + count);
    EXPECT_NE(nullptr, parameters);
    EXPECT_NE(nullptr, worldToCamera);
    CullResults inner;
    probe.camera->CullWithFlags(inner, 0);
    probe.innerValid = inner.isValid;
}

TEST_F(CameraCullingTest, PerTypeListsWillRenderListAndRecursiveCulling)
{
    // Behind the camera, in front, in front with a game object that wants OnWillRenderObject.
    AddBox(AABB(Vector3f(0, 0, -10), Vector3f(1, 1, 1)), 0);
    // The camera stands at the origin looking along +z, so this box and the next are in view and
    // the one before is not.
    const SceneHandle front = AddBox(AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)), 0);
    const SceneHandle wants = AddBox(AABB(Vector3f(1, 0, 12), Vector3f(1, 1, 1)), 0, SceneNode::kWillRenderObjectBit);

    RecursionProbe probe;
    probe.camera = m_Camera;
    GetGlobalCallbackTable().rendererTypeCulling[kBoxType].Register(&CullAgainFromTypeCallback, &probe);
    ErrorLogCounter errors;
    CullResults results;
    m_Camera->CullWithFlags(results, 0);
    // The table keeps a pointer to the local probe, so the pair is taken out right after the cull,
    // before an ASSERT below could leave the test early with it still registered.
    GetGlobalCallbackTable().rendererTypeCulling[kBoxType].Unregister(&CullAgainFromTypeCallback, &probe);

    EXPECT_TRUE(results.isValid);
    EXPECT_FALSE(m_Camera->IsCulling());
    // Just one call: the inner cull is refused before it reaches the type callbacks, otherwise
    // each call would lead to another.
    EXPECT_EQ(1, probe.calls);
    EXPECT_FALSE(probe.innerValid);
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ("Recursive culling with the same camera is not possible.", errors.Last());
    const std::set<int32_t> visible = Visible(results);
    EXPECT_EQ((std::set<int32_t>{front, wants}), visible);
    // The visible renderers themselves, whatever their place in the registry.
    std::set<BaseRenderer*> listed(probe.renderers.begin(), probe.renderers.end());
    // m_Renderers is in the order of adding, so entry 0 is the box behind the camera.
    EXPECT_EQ((std::set<BaseRenderer*>{m_Renderers[1].get(), m_Renderers[2].get()}), listed);
    // Both boxes are visible, but only the one with the will-render bit is put in this list.
    ASSERT_EQ(1u, results.willRenderObjectRenderers.size());
    EXPECT_EQ(m_Renderers[2].get(), results.willRenderObjectRenderers[0].renderer);
}

TEST_F(CameraCullingTest, ACustomWorldToCameraTakesNearAndFarFromTheCullingMatrix)
{
    m_Transform->SetPosition(Vector3f(3, 0, 0));
    Matrix4x4f view = m_Camera->GetWorldToCameraMatrix();
    view.Get(0, 3) += 20.0f; // the view moves away from the Transform
    m_Camera->SetWorldToCameraMatrix(view);
    Plane planes[kPlaneFrustumCount];
    Plane matrixPlanes[kPlaneFrustumCount];
    ExtractProjectionPlanes(m_Camera->GetCullingMatrix(), matrixPlanes);
    float nearValue = 0.0f;
    m_Camera->CalculateCullingPlanes(planes, m_Camera->GetCullingMatrix(), nearValue, false, m_Camera->GetFar());
    // Compared exactly, without a tolerance: the planes have to be the matrix's own, not rebuilt
    // ones.
    for (int p = 0; p < kPlaneFrustumCount; ++p)
        EXPECT_EQ(matrixPlanes[p].distance, planes[p].distance) << p;
    // Here nearValue is read back from the far plane: taking the far clip distance off the plane's
    // distance leaves the camera's own offset along its view direction.
    EXPECT_EQ(matrixPlanes[kPlaneFrustumFar].distance - m_Camera->GetFar(), nearValue);

    // Asking for the matrix planes rebuilds near and far from the Transform instead.
    m_Camera->CalculateCullingPlanes(planes, m_Camera->GetCullingMatrix(), nearValue, true, 50.0f);
    // The far plane's normal equals this axis and points into the view volume, so the axis runs
    // back towards the camera, against the view direction, and the offset along the view is
    // -along. Both the Transform and the view were moved along x only, so along is 0 here, which
    // puts the far plane's distance at 50 and the near plane's at minus the near clip distance.
    const Matrix4x4f cameraToWorld = m_Camera->GetCameraToWorldMatrix();
    const Vector3f axis = Normalize(cameraToWorld.GetAxisZ());
    const float along = Dot(cameraToWorld.GetPosition(), axis);
    EXPECT_FLOAT_EQ(-along, nearValue);
    EXPECT_FLOAT_EQ(axis.z, planes[kPlaneFrustumFar].normal.z);
    EXPECT_FLOAT_EQ(50.0f - along, planes[kPlaneFrustumFar].distance);
    EXPECT_FLOAT_EQ(along - m_Camera->GetNear(), planes[kPlaneFrustumNear].distance);
}
} // namespace

namespace
{
TEST_F(CameraCullingTest, OnWillRenderObjectReachesTheRendererOnceACullWithTheRegistryLocked)
{
    GameObject* go = CreateGameObject("Mirror", {"Transform", "MeshFilter", "MeshRenderer", "WillRenderProbe"});
    go->QueryComponent<Transform>()->SetPosition(Vector3f(0, 0, 10));
    Renderer* renderer = go->QueryComponent<Renderer>();
    ASSERT_NE(nullptr, renderer);
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // The two checks make sure the renderer is registered and marked; without the mark the probe
    // would not be told and the counts below would say nothing about the cull.
    ASSERT_NE(kInvalidSceneHandle, renderer->GetSceneHandle());
    ASSERT_NE(0u, registry.GetNode(renderer->GetSceneHandle()).flags & SceneNode::kWillRenderObjectBit);
    WillRenderProbe* probe = go->QueryComponent<WillRenderProbe>();

    // Two culls give two messages, one per cull, and both counters agree, so each message arrived
    // while the registry was locked. The lock has to be gone afterwards.
    for (int frame = 0; frame < 2; ++frame)
    {
        CullResults results;
        m_Camera->CullWithFlags(results, 0);
        EXPECT_TRUE(results.isValid);
    }
    EXPECT_EQ(2, probe->messages);
    EXPECT_EQ(2, probe->messagesWhileLocked);
    EXPECT_FALSE(registry.IsIterating());

    // Behind the camera: culled, so not told.
    go->QueryComponent<Transform>()->SetPosition(Vector3f(0, 0, -10));
    CullResults behind;
    m_Camera->CullWithFlags(behind, 0);
    // Still 2, the count from the earlier culls.
    EXPECT_EQ(2, probe->messages);
    DestroyObjectImmediate(go);
}
} // namespace

namespace
{
TEST(CameraLODData, ACullTakesTheCamerasLODDataAndTheCamerasCleanupDropsIt)
{
    LODGroupRegistry* registry = GetLODGroupRegistry();
    ASSERT_NE(nullptr, registry);
    // Other cameras may already have data in the shared registry, so the test compares with this
    // count and not with 0.
    const size_t before = registry->GetCameraDataCount();
    GameObject* go = CreateGameObject("LOD Camera", {"Transform", "Camera"});
    Camera* camera = go->QueryComponent<Camera>();
    CullResults results;
    camera->CullWithFlags(results, 0);
    ASSERT_TRUE(results.isValid);
    ASSERT_EQ(1u, results.lodData.size()) << "one set per LOD registry, this system's only";
    EXPECT_EQ(registry->GetRecordCount(), results.lodData[0].groupCount);
    EXPECT_EQ(before + 1, registry->GetCameraDataCount());
    // Destroying the camera's object has to drop the data entry too, or the registry would gather
    // one for each camera ever culled.
    DestroyObjectImmediate(go);
    EXPECT_EQ(before, registry->GetCameraDataCount());
}

TEST(CameraPreCull, TheCurrentCameraChangedInOnPreCullIsRestored)
{
    CameraRenderManager* manager = GetCameraRenderManager();
    ASSERT_NE(nullptr, manager);
    GameObject* outerObject = CreateGameObject("Outer Camera", {"Transform", "Camera"});
    GameObject* culledObject = CreateGameObject("Culled Camera", {"Transform", "Camera", "WillRenderProbe"});
    GameObject* otherObject = CreateGameObject("Other Camera", {"Transform", "Camera"});
    Camera* outer = outerObject->QueryComponent<Camera>();
    Camera* culled = culledObject->QueryComponent<Camera>();
    WillRenderProbe* probe = culledObject->QueryComponent<WillRenderProbe>();
    // The manager is shared, so its camera and stack state are kept here and given back at the
    // end.
    Camera* const savedCamera = manager->GetCurrentCamera();
    CameraStackState* const savedStackState = manager->GetCurrentStackState();
    // A local that the manager points to from here on; the restore at the end of the test has to
    // come before it goes out of scope.
    CameraStackState outerStack;
    CameraStackState* const outerStackState = &outerStack;
    manager->SetCurrentCamera(outer, outerStackState);

    // During OnPreCull the probe makes this third camera the current one, which is neither the
    // outer camera nor the one being culled, so a missing restore would show.
    probe->makeCurrentOnPreCull = otherObject->QueryComponent<Camera>();
    CullResults results;
    culled->CullWithFlags(results, 0);
    EXPECT_EQ(1, probe->preCullMessages);
    EXPECT_TRUE(results.isValid);
    // Camera and stack state have to come back as a pair.
    EXPECT_EQ(outer, manager->GetCurrentCamera());
    EXPECT_EQ(outerStackState, manager->GetCurrentStackState());

    // A pre-cull that leaves the current camera alone changes nothing.
    probe->makeCurrentOnPreCull = nullptr;
    CullResults again;
    culled->CullWithFlags(again, 0);
    EXPECT_EQ(outer, manager->GetCurrentCamera());

    // Done before the objects are destroyed, so the manager is not left pointing at a dead camera
    // or at the local stack state.
    manager->SetCurrentCamera(savedCamera, savedStackState);
    DestroyObjectImmediate(otherObject);
    DestroyObjectImmediate(culledObject);
    DestroyObjectImmediate(outerObject);
}

TEST(CameraPreCull, ACameraDisabledInOnPreCullIsCulledOnlyWhenAskedExplicitly)
{
    GameObject* go = CreateGameObject("Pre-cull Camera", {"Transform", "Camera", "WillRenderProbe"});
    Camera* camera = go->QueryComponent<Camera>();
    WillRenderProbe* probe = go->QueryComponent<WillRenderProbe>();
    // The camera is still enabled when the cull starts, so the message is sent; the enabled state
    // must be looked at again after it.
    probe->disableCameraOnPreCull = true;

    CullResults loop;
    camera->CullWithFlags(loop, 0);
    EXPECT_EQ(1, probe->preCullMessages);
    EXPECT_FALSE(loop.isValid);
    // The early way out must clear this mark too, or the next cull would be refused as a recursive
    // one.
    EXPECT_FALSE(camera->IsCulling());

    // A disabled camera's behaviours are not sent the message; the explicit cull goes on.
    CullResults explicitRender;
    // The camera is still disabled from the first cull, and the flag lets this one through.
    camera->CullWithFlags(explicitRender, kCullEvenIfDisabled);
    EXPECT_TRUE(explicitRender.isValid);
    DestroyObjectImmediate(go);
}
} // namespace

namespace
{
// Boxes of one cross-fading group of two levels (size 20, switching at 100 and 200, the first
// fading into the second over its band before 100), seen by an orthographic camera, whose
// distance is twice its orthographic size whatever the boxes' positions.
TEST_F(CameraCullingTest, NodesOfACrossFadingGroupCarryTheirShareOfTheFade)
{
    LODGroupRegistry* registry = GetLODGroupRegistry();
    ASSERT_NE(nullptr, registry);
    LODGroup group;
    group.instanceId = 62;
    group.size = 20.0f;
    group.fadeMode = LODGroup::kFadeModeCrossFade;
    group.levels.resize_initialized(2);
    // A level ends at the group's size divided by its screen height: 20 / 0.2 = 100 and 20 / 0.1 =
    // 200.
    group.levels[0].screenRelativeHeight = 0.2f;
    group.levels[0].fadeTransitionWidth = 0.1f;
    group.levels[1].screenRelativeHeight = 0.1f;
    const uint32_t index = registry->AddGroup(group);
    float band = 0.0f;
    // The record holds the width of the fade band as raw bits; memcpy reads them as a float
    // without a pointer cast.
    std::memcpy(&band, &registry->GetRecord(index).fadeParameters[0], sizeof band);
    // The distances below are 100 less a share of this band, so a band close to 0 would put all
    // the fading cases at the switch itself.
    ASSERT_GT(band, 1.0f);

    struct Case
    {
        const char* name;
        // The group's fade in the band, or, when negative, the distance off the band.
        float groupFade;
        float distance;
        // Bit 0 stands for the finer level and bit 1 for the coarser one; a renderer may be in
        // both.
        uint8_t rendererMask;
        // NaN: the renderer is culled.
        float fade;
    };
    // NaN marks a culled renderer because 0 is already taken: it is the fade of a visible one that
    // is not fading. NaN is not equal even to itself, hence the isnan test below.
    const float culled = std::nanf("");
    // In the band the finer level gets the group's fade and the coarser one the rest: 0.3 and 0.7,
    // or 0.8 and 0.2. A renderer in both levels does not fade and gets 0. Since 0 means no fading,
    // a share of 0.0002 is raised to 0.001. At 50 only the first level is chosen, so mask 0b10 is
    // culled; at 250, past the switch at 200, neither level is.
    const Case cases[] = {
        {"finer level in the band", 0.3f, 0.0f, 0b01, 0.3f},
        {"coarser level in the band", 0.3f, 0.0f, 0b10, 0.7f},
        {"in both levels", 0.3f, 0.0f, 0b11, 0.0f},
        {"more than half through the band", 0.8f, 0.0f, 0b01, 0.8f},
        {"and the coarser share of it", 0.8f, 0.0f, 0b10, 0.2f},
        {"a tiny fade is kept off 0", 0.0002f, 0.0f, 0b01, 0.001f},
        {"before the band: one level", -1.0f, 50.0f, 0b01, 0.0f},
        {"before the band: the other level", -1.0f, 50.0f, 0b10, culled},
        {"past the last switch", -1.0f, 250.0f, 0b11, culled},
    };
    m_Camera->SetOrthographic(true);
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (size_t i = m_Handles.size(); i-- > 0;)
            scene.RemoveRenderer(m_Handles[i]);
        m_Handles.clear();
        m_Renderers.clear();
        // The group's index goes in through the flags argument, which ORs it unshifted into the
        // node's flags; this is what ties the box to the group.
        const SceneHandle handle = AddBox(AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)), 0, index);
        scene.GetNode(handle).lodIndexMask = c.rendererMask;
        // A fresh computation for this distance, not the one of a millisecond ago.
        registry->RemoveCameraData(m_Camera->GetInstanceID());
        // The fade falls from 1 at the start of the band to 0 at the switch at 100, so a fade of
        // 0.3 lies 0.3 band widths before 100. Half of the distance is then set as the
        // orthographic size, because the camera's distance is twice that size.
        const float distance = c.groupFade >= 0.0f ? 100.0f - c.groupFade * band : c.distance;
        m_Camera->SetOrthographicSize(distance / 2.0f);

        CullResults results;
        m_Camera->CullWithFlags(results, 0);
        ASSERT_TRUE(results.isValid);
        // The fade is carried by the render nodes, which are prepared from the cull results on
        // request.
        const RenderNodeQueue& nodes = PrepareCullResultsSharedData(results)->visibleNodes;
        if (std::isnan(c.fade))
        {
            EXPECT_EQ(0u, nodes.GetSizeInUse());
            continue;
        }
        ASSERT_EQ(1u, nodes.GetSizeInUse());
        EXPECT_EQ(m_Renderers[0].get(), nodes.GetNode(0).baseRenderer);
        // The tolerance is small enough to tell the raised 0.001 from the raw 0.0002.
        EXPECT_NEAR(c.fade, nodes.GetNode(0).lodFade, 1e-4f);
    }
    // The group dies with the test: its record is emptied, which selects no level for anyone.
    registry->GetRecord(index) = LODGroupRecord();
}
} // namespace

namespace
{
// Counts its destructions.
class CameraOwnedRenderer : public IntermediateRenderer
{
public:
    // Its box stands 10 units along +z, in view of a camera at the origin that has not been
    // turned. The counter is held by reference and has to outlive the renderer.
    explicit CameraOwnedRenderer(int& destroyed) : IntermediateRenderer(11), m_Destroyed(destroyed)
    {
        Initialize(Matrix4x4f::identity, AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)), 0, 0, ~uint64_t(0), 0, false);
    }
    ~CameraOwnedRenderer() override { ++m_Destroyed; }

private:
    int& m_Destroyed;
};

TEST(CameraIntermediateRenderers, ACamerasOwnListIsEmptiedWhenItIsDisabledAndDroppedWithIt)
{
    PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers();
    ASSERT_NE(nullptr, perCamera);
    GameObject* go = CreateGameObject("Owning Camera", {"Transform", "Camera"});
    Camera* camera = go->QueryComponent<Camera>();
    const int32_t id = camera->GetInstanceID();
    int destroyed = 0;
    // The list takes over the new renderer and deletes it, as the counter shows; the test must not
    // delete it itself.
    perCamera->GetOrCreate(id)->Add(new CameraOwnedRenderer(destroyed));
    CullResults results;
    camera->CullWithFlags(results, 0);
    EXPECT_EQ(1u, results.cullingOutput.visible[kCameraIntermediateRenderers].size);

    camera->SetEnabled(false);
    // Disabling the camera destroys the renderers but keeps the list, which is still found with a
    // count of 0. Destroying the camera, further down, removes the list as well.
    ASSERT_NE(nullptr, perCamera->Find(id));
    EXPECT_EQ(0u, perCamera->Find(id)->GetCount());
    EXPECT_EQ(1, destroyed);

    camera->SetEnabled(true);
    // A second renderer goes in so that destroying the camera has something to delete: the counter
    // goes from 1 to 2.
    perCamera->GetOrCreate(id)->Add(new CameraOwnedRenderer(destroyed));
    DestroyObjectImmediate(go);
    EXPECT_EQ(nullptr, perCamera->Find(id));
    EXPECT_EQ(2, destroyed);
}
} // namespace

namespace
{
TEST_F(CameraCullingTest, AStandaloneRenderCullsWithItsReplacementShaderAndTagEvenWhenDisabled)
{
    // An empty shader will do, since only its pointer is compared.
    Shader* shader = Object::Produce<Shader>();
    m_Camera->SetEnabled(false);
    CullResults standalone;
    m_Camera->CullForStandaloneRender(shader, "RenderType", standalone);
    EXPECT_TRUE(standalone.isValid);
    EXPECT_EQ(shader, standalone.replacementShader);
    // 0 is the value for no replacement tag, as the loop cull below shows, so a real tag must have
    // another.
    EXPECT_NE(0, standalone.replacementTag);
    EXPECT_EQ(GetShaderTagID(core::string("RenderType")), standalone.replacementTag);

    // The camera loop gives no replacement, and the camera has none of its own.
    m_Camera->SetEnabled(true);
    CullResults loop;
    m_Camera->CullWithFlags(loop, 0);
    EXPECT_TRUE(loop.isValid);
    EXPECT_EQ(nullptr, loop.replacementShader);
    EXPECT_EQ(0, loop.replacementTag);
    DestroyObjectImmediate(shader);
}
} // namespace
