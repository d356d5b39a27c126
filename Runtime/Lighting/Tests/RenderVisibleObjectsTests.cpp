// The camera render sequence over test culling results on the recording device: the object
// lists it builds from the visible nodes (queue split, fields, replacement sub-shaders), the sort
// values of every sort mode, the order in which it runs the loops (test loops stand in for the
// forward and deferred ones) and raises the camera events on each rendering path, the sRGB and
// wireframe states it leaves, and the context's references.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Lighting/RenderLoopCommand.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int kSetSRGBWriteSlot = 22;
constexpr int kSetWireframeSlot = 26;
constexpr int kGetWireframeSlot = 27;
constexpr int kSetViewMatrixSlot = 30;
constexpr int kSetProjectionMatrixSlot = 31;
constexpr int kSetStereoMatrixSlot = 34;
constexpr int kSetStereoActiveEyeSlot = 39;
constexpr int kSetStereoModeSlot = 228;

bool RecordedMatrix(const GfxCallRecord& call, size_t argument, const Matrix4x4f& expected)
{
    const std::vector<uint8_t>& bytes = call.arguments[argument].bytes;
    return bytes.size() == sizeof(Matrix4x4f) && std::memcmp(bytes.data(), expected.m_Data, sizeof(Matrix4x4f)) == 0;
}

std::vector<std::string> g_Steps;

// The test loops: each notes its call; the forward loop also keeps the lists it was given.
std::vector<std::vector<RenderObjectData>> g_ForwardLists;
bool g_ThrowInForward = false;

void TestForward(RenderLoopContext&, const dynamic_array<RenderObjectData>& objects, CullResults&, bool opaque,
                 bool noDynamicBatching, bool clearTarget, uint32_t targetFlags)
{
    g_Steps.push_back(std::string("forward ") + (opaque ? "opaque" : "transparent") +
                      (noDynamicBatching ? " no-batching" : "") + (clearTarget ? " clear" : "") +
                      (targetFlags != 0 ? " remainder" : ""));
    g_ForwardLists.emplace_back(objects.begin(), objects.end());
    if (g_ThrowInForward)
        throw std::runtime_error("loop failed");
}
// Leaves the first opaque object to the forward loop.
void TestDeferred(const char* name, const dynamic_array<RenderObjectData>& objects, DeferredLoopOutput& output)
{
    g_Steps.push_back(name);
    if (!objects.empty())
        output.forwardObjects->push_back(objects[0]);
}
void TestDeferredShading(RenderLoopContext&, const dynamic_array<RenderObjectData>& objects, CullResults&,
                         DeferredLoopOutput& output)
{
    TestDeferred("deferred shading", objects, output);
}
void TestLegacyDeferred(RenderLoopContext&, const dynamic_array<RenderObjectData>& objects, CullResults&,
                        DeferredLoopOutput& output)
{
    TestDeferred("legacy deferred", objects, output);
}
void TestMotionVectors(RenderLoopContext&, CullResults&)
{
    g_Steps.push_back("motion vectors");
}
void TestDepthTextures(RenderLoopContext&, RenderTexture*, RenderTexture*, const dynamic_array<RenderObjectData>&, bool,
                       bool skipDepth, bool forRemainder, ShaderPassState&)
{
    g_Steps.push_back(std::string("depth textures") + (skipDepth ? " skip-depth" : "") +
                      (forRemainder ? " remainder" : ""));
}
void TestSkybox(Camera&)
{
    g_Steps.push_back("skybox");
}
bool HaveHalos()
{
    return true;
}
std::vector<Matrix4x4f> g_HaloViews;
void TestHalos(CullResults&, Camera&, const Matrix4x4f& view)
{
    g_Steps.push_back("halos");
    g_HaloViews.push_back(view);
}
RenderTexture* TestImageEffects(Camera& camera, const ImageFilters& filters, bool afterOpaque)
{
    const ImageFilterList& list = afterOpaque ? filters.GetAfterOpaqueFilters() : filters.GetAfterEverythingFilters();
    g_Steps.push_back((afterOpaque ? "effects after opaque" : "final effects") +
                      (list.empty() ? std::string() : " of " + std::to_string(list.size())));
    return camera.GetCurrentTargetTexture();
}
void NoFilter(Virel::Component*, RenderTexture*, RenderTexture*) {}
void OpaqueFilter(Virel::Component*, RenderTexture*, RenderTexture*) {}
void OtherFilter(Virel::Component*, RenderTexture*, RenderTexture*) {}
bool g_Fog = true;
bool GetFog()
{
    return g_Fog;
}
void SetFog(bool on)
{
    g_Fog = on;
    g_Steps.push_back(on ? "fog on" : "fog off");
}
void NoteEvent(Camera&, void* userData)
{
    g_Steps.push_back("event " + std::to_string(reinterpret_cast<intptr_t>(userData)));
}

RenderLoopFunctions MakeTestLoops()
{
    RenderLoopFunctions loops;
    loops.forwardRenderObjects = &TestForward;
    loops.renderDeferredShading = &TestDeferredShading;
    loops.renderLegacyDeferredLighting = &TestLegacyDeferred;
    loops.renderMotionVectors = &TestMotionVectors;
    loops.renderCameraDepthTextures = &TestDepthTextures;
    loops.renderSkybox = &TestSkybox;
    loops.haveLightHalos = &HaveHalos;
    loops.renderLightHalos = &TestHalos;
    loops.runImageEffects = &TestImageEffects;
    loops.getFogEnabled = &GetFog;
    loops.setFogEnabled = &SetFog;
    return loops;
}
const RenderLoopFunctions kTestLoops = MakeTestLoops();

int g_ReleasedNodes = 0;
void CountRelease(RenderNode&)
{
    ++g_ReleasedNodes;
}

class RenderSequenceTest : public render_loop_test::RenderLoopTestScene
{
protected:
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        g_Steps.clear();
        g_ForwardLists.clear();
        g_ThrowInForward = false;
        g_Fog = true;
        g_ReleasedNodes = 0;
        m_SavedColorSpace = GetActiveColorSpace();
        // The library's own loops come back afterwards: later tests draw with them.
        m_SavedLoops = &GetRenderLoopFunctions();
        SetRenderLoopFunctions(&kTestLoops);
        m_GameObject = CreateGameObject("Camera", {"Transform", "Camera"});
        m_Camera = m_GameObject->QueryComponent<Camera>();
        m_Results.sharedData = m_Shared;
    }
    void TearDown() override
    {
        SetRenderLoopFunctions(m_SavedLoops);
        SetActiveColorSpace(m_SavedColorSpace);
        if (m_Camera->GetRenderLoop() != nullptr)
            m_Camera->EndRenderLoop();
        m_Results.sharedData = nullptr;
        DestroyObjectImmediate(m_GameObject);
        RenderLoopTestScene::TearDown();
    }

    // A built shader of the queue whose sub-shader has the "RenderType" tag (none for null).
    Shader* MakeShader(const char* name, int queue, const char* renderType)
    {
        Shader* shader = Built(material_test::TestShaderForm(name));
        RuntimeShader* runtime = shader->GetRuntimeShader();
        runtime->m_RenderQueue = queue;
        if (renderType != nullptr)
            runtime->m_SubShaders[0]->m_Tags[runtime_shader_test::Tag("RenderType")] =
                runtime_shader_test::Tag(renderType);
        return shader;
    }

    RenderLoopContext& Begin()
    {
        m_Camera->BeginRenderLoop(m_Results);
        EXPECT_NE(nullptr, m_Camera->GetRenderLoop());
        return *m_Camera->GetRenderLoop()->context;
    }

    GameObject* m_GameObject = nullptr;
    Camera* m_Camera = nullptr;
    CullResults m_Results;
    const RenderLoopFunctions* m_SavedLoops = nullptr;
    int m_SavedColorSpace = 0;
};

TEST_F(RenderSequenceTest, CamerasGetAHolderAndTheirContextHoldsTheCullingResultsSharedData)
{
    ASSERT_NE(nullptr, m_Camera->GetRenderLoop());
    EXPECT_EQ(nullptr, m_Camera->GetRenderLoop()->context);
    RenderLoopContext& context = Begin();
    EXPECT_EQ(kMemTempJobAlloc, context.GetMemoryLabel());
    EXPECT_EQ(1, context.GetRefCount());
    EXPECT_EQ(m_Camera, context.camera);
    EXPECT_EQ(m_Shared, context.sharedData);
    EXPECT_EQ(&m_Shared->visibleNodes, context.nodes);
    EXPECT_EQ(&m_Shared->commandBufferNodes, context.extraNodes);
    EXPECT_EQ(m_Camera->GetRenderLoop(), context.holder);
    EXPECT_EQ(2, m_Shared->GetRefCount());
    m_Camera->EndRenderLoop();
    EXPECT_EQ(nullptr, m_Camera->GetRenderLoop()->context);
    EXPECT_EQ(1, m_Shared->GetRefCount());
}

// A loop scratch keeps the context, and with it the shared data and its nodes, after the camera
// gave it back; the last reference, wherever it is dropped, frees them.
TEST_F(RenderSequenceTest, TheLastReferenceOfTheContextFreesTheSharedDataItHeld)
{
    SharedMaterialData* material = MaterialOf(MakeShader("Test/Opaque", 2000, nullptr));
    AddNode(Vector3f(0, 0, 5), {{material, -1}}).cleanupCallback = &CountRelease;
    RenderLoopContext& context = Begin();
    RenderLoopScratch* scratch =
        VIREL_NEW(RenderLoopScratch, kMemTempJobAlloc)(kMemTempJobAlloc, context, RenderLoopItemRange{0, 1});
    EXPECT_EQ(2, context.GetRefCount());
    m_Results.sharedData = nullptr;
    m_Shared->Release();
    m_Shared = nullptr;
    m_Camera->EndRenderLoop();
    EXPECT_EQ(0, g_ReleasedNodes);
    const int heldBefore = material->GetRefCount();
    // Released without having run, the scratch still holds its context reference.
    scratch->Release();
    EXPECT_EQ(1, g_ReleasedNodes);
    EXPECT_EQ(heldBefore - 1, material->GetRefCount());
}

TEST_F(RenderSequenceTest, ObjectsSplitAtQueue2500AndCarryTheirNodesKeys)
{
    SharedMaterialData* q2500 = MaterialOf(MakeShader("Test/2500", 2500, nullptr));
    SharedMaterialData* q2501 = MaterialOf(MakeShader("Test/2501", 2501, nullptr));
    RenderNode& first = AddNode(Vector3f(0, 0, 5), {{q2500, -1}, {q2501, -1}, {q2501, 0}, {q2500, 3000}});
    first.settings.sortingKey = 0x12345678u;
    first.customPropertiesHash[1] = 0xABCDE123u;
    RenderNode& shadowsOnly = AddNode(Vector3f(0, 0, 6), {{q2500, -1}});
    shadowsOnly.settings.rendererFlags = 3u << 6;
    AddNode(Vector3f(0, 0, 7), {{q2501, -1}}).settings.rendererFlags = 1u << 6;

    RenderLoopContext& context = Begin();
    SetupCameraSortData(*context.holder, false);
    BuildRenderObjectLists(context, nullptr, 0);
    // Slot 0 (2500) and slot 2 (custom 0) are opaque; slots 1 and 3 and the third node
    // transparent; the shadows-only node is absent.
    ASSERT_EQ(2u, context.opaqueObjects.size());
    ASSERT_EQ(3u, context.transparentObjects.size());
    EXPECT_EQ(2500, context.opaqueObjects[0].renderQueue);
    EXPECT_EQ(0, context.opaqueObjects[1].renderQueue);
    EXPECT_EQ(2u, context.opaqueObjects[1].materialIndex);
    EXPECT_EQ(2501, context.transparentObjects[0].renderQueue);
    EXPECT_EQ(3000, context.transparentObjects[1].renderQueue);
    EXPECT_EQ(2u, context.transparentObjects[2].nodeIndex);

    const RenderObjectData& entry = context.opaqueObjects[0];
    EXPECT_EQ(q2500->shader, entry.shader);
    EXPECT_EQ(0u, entry.nodeIndex);
    EXPECT_EQ(-1, entry.subShader);
    EXPECT_EQ(0x12345678u, entry.sortingKey);
    EXPECT_EQ(0xFFFFF000u, entry.sortingGroupWord);
    EXPECT_EQ((uint32_t(q2500->ownerInstanceID) << 20) | 0xDE123u, entry.batchKey);
    EXPECT_FLOAT_EQ(5.0f, entry.viewDepth);
    EXPECT_FLOAT_EQ(-25.0f, entry.sortDistance);

    // A material that instances leaves the property-block hash out of the key.
    m_Held[0]->SetFlag(SharedMaterialData::kFlagInstancing, true);
    BuildRenderObjectLists(context, nullptr, 0);
    EXPECT_EQ(uint32_t(q2500->ownerInstanceID) << 20, context.opaqueObjects[0].batchKey);
}

TEST_F(RenderSequenceTest, SubMeshesAreClampedToTheStaticBatchsCount)
{
    struct Case
    {
        uint16_t first;
        uint16_t count;
        uint32_t batchingKey;
        uint16_t expectedSubMesh;
        uint32_t expectedStaticKey;
    };
    // Slot 5 of each node.
    const Case cases[] = {
        {10, 3, 7, 12, (7u << 16) | 12u},
        {10, 0, 7, 15, 15u},
        {0, 6, 9, 5, (9u << 16) | 5u},
    };
    SharedMaterialData* material = MaterialOf(MakeShader("Test/Opaque", 2000, nullptr));
    for (const Case& c : cases)
    {
        RenderNode& node =
            AddNode(Vector3f(0, 0, 5),
                    {{material, -1}, {material, -1}, {material, -1}, {material, -1}, {material, -1}, {material, -1}});
        node.settings.firstSubMesh = c.first;
        node.settings.subMeshCount = c.count;
        node.batchingKey = c.batchingKey;
    }
    RenderLoopContext& context = Begin();
    BuildRenderObjectLists(context, nullptr, 0);
    ASSERT_EQ(6u * 3u, context.opaqueObjects.size());
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const RenderObjectData& slot5 = context.opaqueObjects[i * 6 + 5];
        EXPECT_EQ(5u, slot5.materialIndex);
        EXPECT_EQ(cases[i].expectedSubMesh, slot5.subMesh);
        EXPECT_EQ(cases[i].expectedStaticKey, slot5.staticBatchKey);
    }
}

TEST_F(RenderSequenceTest, NodesOfASortingGroupSortByTheGroup)
{
    SharedMaterialData* material = MaterialOf(MakeShader("Test/Opaque", 2000, nullptr));
    AddNode(Vector3f(0, 0, 5), {{material, -1}}).settings.sortingGroupWord = (1u << 12) | 0x7u;
    // An index past the copied groups keeps the node's own values.
    AddNode(Vector3f(0, 0, 5), {{material, -1}}).settings.sortingGroupWord = 2u << 12;
    m_Shared->sortingGroups.push_back(SortingGroupSortData{Vector3f(0, 0, 1), 11u});
    m_Shared->sortingGroups.push_back(SortingGroupSortData{Vector3f(0, 0, 3), 22u});
    RenderLoopContext& context = Begin();
    SetupCameraSortData(*context.holder, false);
    BuildRenderObjectLists(context, nullptr, 0);
    ASSERT_EQ(2u, context.opaqueObjects.size());
    EXPECT_EQ(22u, context.opaqueObjects[0].sortingKey);
    EXPECT_FLOAT_EQ(3.0f, context.opaqueObjects[0].viewDepth);
    EXPECT_EQ((1u << 12) | 0x7u, context.opaqueObjects[0].sortingGroupWord);
    EXPECT_EQ(0x80008000u, context.opaqueObjects[1].sortingKey);
    EXPECT_FLOAT_EQ(5.0f, context.opaqueObjects[1].viewDepth);
}

// With a replacement shader, each slot takes the replacement's first sub-shader whose tag value
// is the material's (its override first), and its queue; slots matching none are left out.
TEST_F(RenderSequenceTest, ReplacementShadersPickTheSubShaderByTagAndSkipSlotsWithoutOne)
{
    SerializedShader form = material_test::TestShaderForm("Test/Replacement");
    form.m_SubShaders.push_back(form.m_SubShaders[0]);
    Shader* replacement = Built(form);
    RuntimeShader* runtime = replacement->GetRuntimeShader();
    ASSERT_EQ(2u, runtime->m_SubShaders.size());
    const ShaderTagID renderType = runtime_shader_test::Tag("RenderType");
    runtime->m_SubShaders[0]->m_Tags[renderType] = runtime_shader_test::Tag("Opaque");
    runtime->m_SubShaders[0]->m_RenderQueue = 2000;
    runtime->m_SubShaders[1]->m_Tags[renderType] = runtime_shader_test::Tag("Transparent");
    runtime->m_SubShaders[1]->m_RenderQueue = 3000;

    SharedMaterialData* opaque = MaterialOf(MakeShader("Test/Opaque", 2000, "Opaque"));
    SharedMaterialData* transparent = MaterialOf(MakeShader("Test/Transparent", 3000, "Transparent"));
    SharedMaterialData* cutout = MaterialOf(MakeShader("Test/Cutout", 2450, "TransparentCutout"));
    SharedMaterialData* untagged = MaterialOf(MakeShader("Test/Untagged", 2000, nullptr));
    SharedMaterialData* overridden = MaterialOf(MakeShader("Test/Overridden", 2000, "Opaque"));
    overridden->stringTags.push_back(
        SharedMaterialData::StringTag(renderType, runtime_shader_test::Tag("Transparent")));
    AddNode(Vector3f(0, 0, 5), {{opaque, -1}, {transparent, -1}, {cutout, -1}, {untagged, -1}, {overridden, -1}});

    RenderLoopContext& context = Begin();
    BuildRenderObjectLists(context, replacement, renderType);
    ASSERT_EQ(1u, context.opaqueObjects.size());
    ASSERT_EQ(2u, context.transparentObjects.size());
    EXPECT_EQ(replacement, context.opaqueObjects[0].shader);
    EXPECT_EQ(0, context.opaqueObjects[0].subShader);
    EXPECT_EQ(0u, context.opaqueObjects[0].materialIndex);
    EXPECT_EQ(1, context.transparentObjects[0].subShader);
    EXPECT_EQ(3000, context.transparentObjects[0].renderQueue);
    EXPECT_EQ(1u, context.transparentObjects[0].materialIndex);
    EXPECT_EQ(4u, context.transparentObjects[1].materialIndex);

    // Without a tag every slot takes the replacement's active sub-shader.
    BuildRenderObjectLists(context, replacement, kShaderTagNone);
    EXPECT_EQ(5u, context.opaqueObjects.size() + context.transparentObjects.size());
}

TEST_F(RenderSequenceTest, SortValuesFollowTheSortModeAndBias)
{
    RenderLoopContext& context = Begin();
    context.worldToCamera = Matrix4x4f::identity;
    context.worldToCamera.Get(2, 2) = -1.0f;
    context.worldToCamera.Get(2, 3) = 1.0f;
    context.cameraPosition = Vector3f(0, 0, 1);
    context.sortAxis = Vector3f(0, 1, 0);
    const Vector3f p(0, 2, -3); // camera-space z = 4; distance from the camera sqrt(20)
    struct Case
    {
        const char* name;
        int mode;
        float bias;
        float expectedDistance;
    };
    const float d = std::sqrt(20.0f);
    const Case cases[] = {
        {"perspective, no bias", kTransparencySortPerspective, 0.0f, -20.0f},
        {"perspective, bias", kTransparencySortPerspective, 1.5f, -(d + 1.5f) * (d + 1.5f)},
        {"perspective, bias past the camera", kTransparencySortPerspective, -10.0f, (d - 10.0f) * (d - 10.0f)},
        {"orthographic", kTransparencySortOrthographic, 0.5f, 3.5f},
        {"custom axis", kTransparencySortCustomAxis, 0.5f, -2.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        context.sortMode = c.mode;
        float distance = 0.0f, depth = 0.0f;
        ComputeObjectSortValues(context, p, distance, depth, c.bias);
        EXPECT_FLOAT_EQ(c.expectedDistance, distance);
        EXPECT_FLOAT_EQ(4.0f, depth);
    }
}

TEST_F(RenderSequenceTest, TheDefaultSortModeResolvesByProjection)
{
    RenderLoopContext& context = Begin();
    m_GameObject->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    ASSERT_EQ(kTransparencySortDefault, m_Camera->GetTransparencySortMode());
    for (bool orthographic : {false, true})
    {
        m_Camera->SetOrthographic(orthographic);
        SetupCameraSortData(*context.holder, true);
        EXPECT_EQ(orthographic ? kTransparencySortOrthographic : kTransparencySortPerspective, context.sortMode);
    }
    EXPECT_TRUE(context.hasReplacementShader);
    EXPECT_EQ(Vector3f(1, 2, 3), context.cameraPosition);
    EXPECT_EQ(m_Camera->GetWorldToCameraMatrix().m_Data[14], context.worldToCamera.m_Data[14]);
}

// The loops and the camera events of each rendering path, in order.
TEST_F(RenderSequenceTest, LoopsAndCameraEventsRunInTheOrderOfTheRenderingPath)
{
    for (intptr_t event : {12, 13, 14, 15, 18, 19})
        m_Camera->AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    SharedMaterialData* opaque = MaterialOf(MakeShader("Test/Opaque", 2000, nullptr));
    SharedMaterialData* transparent = MaterialOf(MakeShader("Test/Transparent", 3000, nullptr));
    AddNode(Vector3f(0, 0, 5), {{opaque, -1}, {transparent, -1}});
    AddNode(Vector3f(0, 0, 9), {{opaque, -1}});

    const std::vector<std::string> tail = {
        "skybox",   "motion vectors",      "halos",         "event 12", "effects after opaque",
        "event 13", "forward transparent", "depth textures"};
    auto with = [&tail](std::vector<std::string> head)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case
    {
        const char* name;
        int path;
        bool withDeferredLoops;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"forward", kRenderingPathForward, true, with({"forward opaque clear"})},
        {"vertex lit", kRenderingPathVertexLit, true, with({"forward opaque clear"})},
        {"deferred shading", kRenderingPathDeferred, true,
         with({"deferred shading", "fog off", "forward opaque no-batching remainder",
               "depth textures skip-depth remainder", "fog on"})},
        {"legacy deferred", kRenderingPathLegacyDeferred, true,
         with({"legacy deferred", "forward opaque no-batching remainder", "depth textures skip-depth remainder"})},
        {"deferred without its loop", kRenderingPathDeferred, false, with({"forward opaque clear"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderLoopFunctions loops = kTestLoops;
        if (!c.withDeferredLoops)
            loops.renderDeferredShading = loops.renderLegacyDeferredLighting = nullptr;
        SetRenderLoopFunctions(&loops);
        g_Steps.clear();
        g_ForwardLists.clear();
        Begin();
        m_Camera->RenderVisibleObjects(c.path, m_Results);
        m_Camera->EndRenderLoop();
        EXPECT_EQ(c.expected, g_Steps);
        // The opaque loop had both opaque entries, the transparent one the transparent entry.
        ASSERT_GE(g_ForwardLists.size(), 2u);
        EXPECT_EQ(c.withDeferredLoops && c.path >= kRenderingPathLegacyDeferred ? 1u : 2u, g_ForwardLists[0].size());
        EXPECT_EQ(1u, g_ForwardLists.back().size());
        EXPECT_EQ(3000, g_ForwardLists.back()[0].renderQueue);
    }
    SetRenderLoopFunctions(&kTestLoops);
}

// Each list the camera's image-effect management fills runs between its two camera events.
TEST_F(RenderSequenceTest, ImageEffectsRunTheirListBetweenTheirCameraEvents)
{
    for (intptr_t event : {12, 13, 18, 19})
        m_Camera->AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    CameraRenderLoop& holder = *m_Camera->GetRenderLoop();
    ImageFilter opaque;
    opaque.function = &OpaqueFilter;
    opaque.afterOpaque = 1;
    m_Camera->AddImageFilter(opaque);
    ImageFilter last;
    last.function = &NoFilter;
    m_Camera->AddImageFilter(last);
    last.function = &OtherFilter;
    m_Camera->AddImageFilter(last);
    EXPECT_EQ(&holder.imageFilters, m_Camera->GetImageFilters());
    Begin();
    ApplyImageEffectsAt(*m_Camera, holder, true);
    FinishCameraFrame(*m_Camera, holder);
    const std::vector<std::string> expected = {"event 12", "effects after opaque of 1", "event 13",
                                               "event 18", "final effects of 2",        "event 19"};
    EXPECT_EQ(expected, g_Steps);
}

TEST_F(RenderSequenceTest, NothingIsDrawnWithoutCullingResultsOrAContext)
{
    m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results);
    CameraRenderLoop& holder = *m_Camera->GetRenderLoop();
    Begin();
    RenderVisibleObjects(holder, kRenderingPathForward, nullptr, nullptr);
    EXPECT_TRUE(g_Steps.empty());
    EXPECT_EQ(0, m_Device.GetLog().Count(kSetWireframeSlot));
}

// A replacement shader leaves the halos out; the other steps still run.
TEST_F(RenderSequenceTest, HalosAreNotDrawnWithAReplacementShader)
{
    Shader* replacement = MakeShader("Test/Replacement", 2000, nullptr);
    m_Results.replacementShader = replacement;
    Begin();
    m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results);
    m_Results.replacementShader = nullptr;
    EXPECT_EQ(g_Steps.end(), std::find(g_Steps.begin(), g_Steps.end(), "halos"));
    EXPECT_NE(g_Steps.end(), std::find(g_Steps.begin(), g_Steps.end(), "skybox"));
}

TEST_F(RenderSequenceTest, SRGBWritesAreOnExactlyInLinearColorSpace)
{
    struct Case
    {
        int colorSpace;
        bool expected;
    };
    const Case cases[] = {
        {kLinearColorSpace, true}, {kGammaColorSpace, false}, {kUninitializedColorSpace, false}, {7, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.colorSpace);
        SetActiveColorSpace(c.colorSpace);
        m_Device.GetLog().Clear();
        Begin();
        m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results);
        const std::vector<const GfxCallRecord*> calls = m_Device.GetLog().Calls(kSetSRGBWriteSlot);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(uint64_t(c.expected), calls[0]->arguments[0].unsignedValue);
    }
}

TEST_F(RenderSequenceTest, TheWireframeStateIsRestoredAlsoWhenALoopUnwinds)
{
    for (bool throwing : {false, true})
    {
        SCOPED_TRACE(throwing);
        m_Device.SetAnswer(kGetWireframeSlot, true);
        m_Device.GetLog().Clear();
        g_ThrowInForward = throwing;
        Begin();
        if (throwing)
            EXPECT_THROW(m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results), std::runtime_error);
        else
            m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results);
        const std::vector<const GfxCallRecord*> calls = m_Device.GetLog().Calls(kSetWireframeSlot);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(1u, calls[0]->arguments[0].unsignedValue);
        m_Camera->EndRenderLoop();
    }
}

TEST_F(RenderSequenceTest, CameraMatricesAndHalosGoToTheDeviceOncePerEyeInSinglePassStereo)
{
    m_GameObject->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    m_Device.SetPassThrough(kSetStereoModeSlot, true);
    m_Device.SetPassThrough(kSetStereoActiveEyeSlot, true);
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        m_Device.SetStereoMode(mode);
        m_Device.GetLog().Clear();
        g_HaloViews.clear();
        SetCameraMatrices(*m_Camera, true);
        RenderLightHalos(m_Results, *m_Camera);
        const GfxCallLog& log = m_Device.GetLog();
        if (mode == 0)
        {
            ASSERT_EQ(1, log.Count(kSetProjectionMatrixSlot));
            ASSERT_EQ(1, log.Count(kSetViewMatrixSlot));
            EXPECT_TRUE(RecordedMatrix(*log.Calls(kSetProjectionMatrixSlot)[0], 0, m_Camera->GetProjectionMatrix()));
            EXPECT_TRUE(RecordedMatrix(*log.Calls(kSetViewMatrixSlot)[0], 0, m_Camera->GetWorldToCameraMatrix()));
            EXPECT_EQ(0, log.Count(kSetStereoMatrixSlot));
            ASSERT_EQ(1u, g_HaloViews.size());
            EXPECT_EQ(
                0, std::memcmp(g_HaloViews[0].m_Data, m_Camera->GetWorldToCameraMatrix().m_Data, sizeof(Matrix4x4f)));
            continue;
        }
        EXPECT_EQ(0, log.Count(kSetProjectionMatrixSlot));
        const std::vector<const GfxCallRecord*> stereo = log.Calls(kSetStereoMatrixSlot);
        ASSERT_EQ(4u, stereo.size());
        for (int eye = 0; eye < 2; ++eye)
        {
            SCOPED_TRACE(eye);
            const GfxCallRecord& view = *stereo[eye * 2];
            const GfxCallRecord& projection = *stereo[eye * 2 + 1];
            EXPECT_EQ(eye, view.arguments[0].integer);
            EXPECT_EQ(kShaderMatView, view.arguments[1].integer);
            EXPECT_TRUE(RecordedMatrix(view, 2, m_Camera->GetStereoViewMatrix(eye)));
            EXPECT_EQ(eye, projection.arguments[0].integer);
            EXPECT_EQ(kShaderMatProj, projection.arguments[1].integer);
            EXPECT_TRUE(RecordedMatrix(projection, 2, m_Camera->GetStereoProjectionMatrix(eye)));
        }
        // The halos of each eye with that eye selected, then the eye active before.
        const std::vector<const GfxCallRecord*> eyes = log.Calls(kSetStereoActiveEyeSlot);
        ASSERT_EQ(3u, eyes.size());
        EXPECT_EQ(kStereoscopicEyeLeft, eyes[0]->arguments[0].integer);
        EXPECT_EQ(kStereoscopicEyeRight, eyes[1]->arguments[0].integer);
        EXPECT_EQ(kStereoscopicEyeActiveBoth, eyes[2]->arguments[0].integer);
        ASSERT_EQ(2u, g_HaloViews.size());
        EXPECT_EQ(0, std::memcmp(g_HaloViews[1].m_Data, m_Camera->GetStereoViewMatrix(1).m_Data, sizeof(Matrix4x4f)));
    }
    m_Device.SetStereoMode(0);
}

TEST(RenderLoopRanges, ScratchesShareTheItemsWithAtLeastTheMinimumEach)
{
    struct Case
    {
        uint32_t items;
        int jobs;
        int minItems;
        std::vector<uint32_t> ends;
    };
    const Case cases[] = {
        {0, 1, 128, {0}},
        {1, 1, 128, {1}},
        {1000, 1, 128, {1000}},
        {1000, 4, 128, {251, 502, 753, 1000}},
        {300, 4, 128, {128, 256, 300}},
        {10, 0, 0, {10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.items << " items, " << c.jobs << " jobs");
        dynamic_array<RenderLoopItemRange> ranges(kMemTempAlloc);
        BuildRenderLoopRanges(c.items, c.jobs, c.minItems, ranges);
        ASSERT_EQ(c.ends.size(), ranges.size());
        uint32_t first = 0;
        for (size_t i = 0; i < ranges.size(); ++i)
        {
            EXPECT_EQ(first, ranges[i].first);
            EXPECT_EQ(c.ends[i], ranges[i].end);
            first = ranges[i].end;
        }
    }
}
} // namespace
