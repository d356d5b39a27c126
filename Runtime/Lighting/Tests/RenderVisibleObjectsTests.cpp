// The camera render sequence over test culling results on the recording device: the object
// lists it builds from the visible nodes (queue split, fields, replacement sub-shaders), the sort
// values of every sort mode, the order in which the real loops draw and the camera events come on
// each rendering path (told by the passes the nodes are drawn with and the device's halo draws),
// the image filters within the camera's stack, the sRGB and wireframe states it leaves, and the
// context's references.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/LightPrePassLoop.h"
#include "Runtime/Lighting/MotionVectorLoop.h"
#include "Runtime/Lighting/RenderLoopCommand.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The slot constants are positions in the recording device's table of calls. The tests hand them
// to Calls, Count, SetAnswer and SetPassThrough, so a number that no longer fits the device's
// order makes a test read some other call's records.
constexpr int kSetSRGBWriteSlot = 22;
constexpr int kSetWireframeSlot = 26;
constexpr int kGetWireframeSlot = 27;
constexpr int kSetViewMatrixSlot = 30;
constexpr int kSetProjectionMatrixSlot = 31;
constexpr int kSetStereoMatrixSlot = 34;
constexpr int kSetStereoActiveEyeSlot = 39;
constexpr int kSetStereoModeSlot = 228;

// Compares the recorded argument with the matrix byte for byte, with no tolerance: even 0 against
// -0 counts as different. The size is checked first, so memcmp never reads past a shorter recorded
// argument.
bool RecordedMatrix(const GfxCallRecord& call, size_t argument, const Matrix4x4f& expected)
{
    const std::vector<uint8_t>& bytes = call.arguments[argument].bytes;
    return bytes.size() == sizeof(Matrix4x4f) && std::memcmp(bytes.data(), expected.m_Data, sizeof(Matrix4x4f)) == 0;
}

// What the sequence did, in order: camera events, node draws (the node and the pass, told by the
// stencil reference it carries) and the device's halo draws, each keyed by the length of the
// device log when it happened so that the two sources interleave as they ran.
struct Step
{
    // The number of records in the device log when the step was noted. A record at index i came
    // before the step exactly when i is less than this.
    size_t logLength;
    std::string text;
};
// Global because the camera events, image filters and node callbacks are plain functions with no
// fixture to write to. SetUp empties it, and a test that runs several frames has to empty it
// between them.
std::vector<Step> g_Steps;
// Points at the log of the running fixture's device from SetUp to TearDown and is null otherwise.
// LogLength dereferences it unchecked, so nothing may note a step outside that span.
GfxCallLog* g_Log = nullptr;

size_t LogLength()
{
    return g_Log->Records().size();
}

// Stencil references of the passes.
constexpr int32_t kForwardLitRef = 2;
// The three forward references differ in value but share one name in PassName; the node number in
// the step tells the draws apart. A new reference must stay below 0x80, as PassName reports
// everything from there up as a G-buffer draw.
constexpr int32_t kForwardOnlyRef = 3;
constexpr int32_t kTransparentRef = 4;
constexpr int32_t kVertexRef = 5;
constexpr int32_t kPrePassFinalRef = 12;
constexpr int32_t kMotionRef = 21;
// Has to belong to the halo shader alone: Steps() recognises a halo by this reference being the
// last one set when an immediate draw ends.
constexpr int32_t kHaloRef = 41;
constexpr int32_t kSkyRef = 51;
constexpr int32_t kDepthNormalsRef = 61;

// Turns the stencil reference of a draw into the word used in the expected steps. The high range
// is tested first: the lit shader declares 1 and 11 for its DEFERRED and PREPASSBASE passes, yet
// both are expected as "gbuffer", so those draws have to arrive with 0x80 or more. A reference
// without a name reads, for example, "pass 62" and so fails a comparison visibly.
std::string PassName(int32_t ref)
{
    if (ref >= 0x80)
        return "gbuffer";
    switch (ref)
    {
    case kForwardLitRef:
    case kForwardOnlyRef:
    case kTransparentRef:
        return "forward";
    case kVertexRef:
        return "vertex";
    case kPrePassFinalRef:
        return "prepass final";
    case kMotionRef:
        return "motion";
    case kDepthNormalsRef:
        return "depth normals";
    default:
        return "pass " + std::to_string(ref);
    }
}

// The user data is the event number itself cast to a pointer, as registered by the tests; it is
// cast back and never dereferenced.
void NoteEvent(Camera&, void* userData)
{
    g_Steps.push_back({LogLength(), "event " + std::to_string(reinterpret_cast<intptr_t>(userData))});
}

void NoteFilter(const char* name)
{
    g_Steps.push_back({LogLength(), name});
}
// The filters note their name and leave both textures alone, so a test learns from them when they
// ran and nothing about an image.
void OpaqueFilter(Virel::Component*, RenderTexture*, RenderTexture*)
{
    NoteFilter("filter after opaque");
}
void FinalFilter(Virel::Component*, RenderTexture*, RenderTexture*)
{
    NoteFilter("final filter");
}
void OtherFinalFilter(Virel::Component*, RenderTexture*, RenderTexture*)
{
    NoteFilter("other final filter");
}

// The screen the cameras draw on.
bool SequenceScreenSize(int& width, int& height)
{
    width = 32;
    height = 32;
    return true;
}

// Counts the nodes whose cleanup callback ran, which is how a test sees the moment the shared data
// lets go of its nodes.
int g_ReleasedNodes = 0;
void CountRelease(RenderNode&)
{
    ++g_ReleasedNodes;
}

// Gives each test a camera object, its own graphics settings and culling results over the base
// scene's shared data. A test adds nodes, calls Begin, runs the function it checks, ends the
// render loop and then reads the context's lists, the device log or Steps(). Process-wide state
// that SetUp or BuildScene replaces is kept in the m_Saved members and put back by TearDown.
class RenderSequenceTest : public render_loop_test::RenderLoopTestScene
{
protected:
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        // The loops look their materials up again for this test's shaders.
        ForgetDeferredShadingMaterials();
        ForgetPrePassLightingMaterial();
        ForgetMotionVectorMaterial();
        g_Steps.clear();
        g_Log = &m_Device.GetLog();
        g_ReleasedNodes = 0;
        m_SavedColorSpace = GetActiveColorSpace();
        // The pointer is kept as found and goes back into the table in TearDown. The test's own
        // settings stand in for it, so BuildScene can assign built-in shaders without changing
        // what other tests see.
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Track(Object::Produce<GraphicsSettings>());
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);
        // A pool that another test or the process already made is used as it is. The flag records
        // that this fixture made one, so that TearDown destroys nothing it did not create.
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        // The device makes real surfaces for the loops' textures.
        for (int slot : {93, 94, 95, 112, 113, 123, 125})
            m_Device.SetPassThrough(slot, true);
        m_Device.SetAnswer(114, true);
        m_Device.SetAnswer(115, true);
        // The capabilities are one object for the whole process, so each flag forced on here has
        // its old value saved beside it.
        m_SavedFormat = GetGraphicsCaps().supportsRenderTextureFormat[0];
        GetGraphicsCaps().supportsRenderTextureFormat[0] = true;
        m_SavedRGHalf = GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf];
        GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf] = true;
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        // Static because the hooks are installed by address and are still in use long after SetUp
        // has returned.
        static const RenderTextureScreenHooks kTestScreen = {&SequenceScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        m_GameObject = CreateGameObject("Camera", {"Transform", "Camera", "Skybox"});
        m_Camera = m_GameObject->QueryComponent<Camera>();
        // The results borrow the shared data without adding a reference: its count is 1 with only
        // the fixture around and 2 while a context exists.
        m_Results.sharedData = m_Shared;
    }
    void TearDown() override
    {
        SetActiveColorSpace(m_SavedColorSpace);
        // The flag decides rather than the saved pointer, because that pointer is null too when
        // BuildScene never ran.
        if (m_RenderSettingsSet)
            SetManagerInTable(ManagerContext::kRenderSettings, m_SavedRenderSettings);
        // Catches tests that stop at a failed ASSERT or leave their context open. It has to come
        // before the camera object is destroyed below, and it also runs for a camera whose context
        // has already been given back.
        if (m_Camera->GetRenderLoop() != nullptr)
            m_Camera->EndRenderLoop();
        m_Results.sharedData = nullptr;
        // The halo was registered with the transform of m_HaloObject, so it leaves the manager
        // before that object is destroyed. An id of 0 means that no halo was added.
        if (m_HaloID != 0)
            GetHaloManager()->DeleteHalo(m_HaloID);
        DestroyObjectImmediate(m_GameObject);
        if (m_HaloObject != nullptr)
            DestroyObjectImmediate(m_HaloObject);
        // The loops keep the materials they looked up. Dropping them here stops the next user from
        // drawing with materials made from this test's shaders.
        ForgetDeferredShadingMaterials();
        ForgetPrePassLightingMaterial();
        ForgetMotionVectorMaterial();
        GetGraphicsCaps().supportsRenderTextureFormat[0] = m_SavedFormat;
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        // Cleared before the pool is emptied, so that no pooled texture is still the active target
        // when it is destroyed.
        RenderTexture::SetActive(nullptr);
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf] = m_SavedRGHalf;
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        g_Log = nullptr;
        RenderLoopTestScene::TearDown();
    }

    // A built shader of the queue whose sub-shader has the "RenderType" tag (none for null).
    Shader* MakeShader(const char* name, int queue, const char* renderType)
    {
        // The queue and the tag are written into the runtime shader after it is built, so they
        // replace what the form gave. The tag goes on the first sub-shader only; with a null
        // renderType the tags stay as built.
        Shader* shader = Built(material_test::TestShaderForm(name));
        RuntimeShader* runtime = shader->GetRuntimeShader();
        runtime->m_RenderQueue = queue;
        if (renderType != nullptr)
            runtime->m_SubShaders[0]->m_Tags[runtime_shader_test::Tag("RenderType")] =
                runtime_shader_test::Tag(renderType);
        return shader;
    }
    using RenderLoopTestScene::MakeShader;

    // Opens the camera's context over m_Results and returns it. The reference is good until
    // EndRenderLoop gives the context back, unless something else holds a reference to it. The
    // check is an EXPECT, which does not stop the test, so a missing holder would still be
    // dereferenced on the next line.
    RenderLoopContext& Begin()
    {
        m_Camera->BeginRenderLoop(m_Results);
        EXPECT_NE(nullptr, m_Camera->GetRenderLoop());
        return *m_Camera->GetRenderLoop()->context;
    }

    // Notes each node draw as a step too.
    static void DrawAndNote(const RenderNode& node, uint32_t subMesh, uint32_t flags)
    {
        // The base's recording comes first, because the step is made from the entry it has just
        // added at the back of m_Draws.
        RecordDraw(node, subMesh, flags);
        const render_loop_test::Draw& draw = static_cast<RenderSequenceTest*>(s_Current)->m_Draws.back();
        // The fog flag is read at the moment of the draw, so the step shows a change that a loop
        // makes only around some of its draws. Without render settings no remark is added.
        const RenderSettings* settings = GetRenderSettings();
        g_Steps.push_back({LogLength(), "node " + std::to_string(draw.node) + " " + PassName(draw.passRef) +
                                            (settings != nullptr && !settings->GetUseFog() ? " without fog" : "")});
    }

    // A scene every loop of every path has something to draw in: a lit opaque object that moved
    // since the last frame (node 0: deferred, pre-pass and forward passes), an opaque object with
    // a forward pass only (node 1, which deferred paths hand back), a transparent object
    // (node 2), a halo in front of the camera, a sky the camera clears with, fog, depth and
    // normals asked for by the camera and the built-in deferred, pre-pass lighting,
    // motion-vector, depth-normals and halo shaders.
    void BuildScene()
    {
        // Node 0 carries a pass for each path, so the name of the pass it is drawn with tells
        // which loop ran. Its vertex-lit pass sits in a sub-shader of its own, apart from the
        // deferred, pre-pass and forward ones.
        Shader* lit = MakeShader("Test/Lit", 2000,
                                 {{{"DEFERRED", 1},
                                   {"PREPASSBASE", 11},
                                   {"PREPASSFINAL", kPrePassFinalRef},
                                   {"FORWARDBASE", kForwardLitRef}},
                                  {{"VERTEX", kVertexRef}}});
        Shader* forwardOnly = MakeShader("Test/ForwardOnly", 2000, {{{"FORWARDBASE", kForwardOnlyRef}}}, "Opaque");
        Shader* transparent = MakeShader("Test/Transparent", 3000, {{{"FORWARDBASE", kTransparentRef}}}, "Transparent");
        // Depth and normals of either kind, combined from the G-buffer first.
        MakeShader("Hidden/Internal-CombineDepthNormals", 2000, {{{"ALWAYS", 62}}});
        BuiltinShaderSettings& depthNormals = m_Settings->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals);
        depthNormals.m_Mode = 1;
        depthNormals.m_Shader = MakeShader("Hidden/Test-DepthNormals", 2000,
                                           {{{"ALWAYS", kDepthNormalsRef}}, {{"ALWAYS", kDepthNormalsRef}}});
        // The two sub-shaders are tagged with the RenderType values of nodes 1 and 2, so a choice
        // by that tag finds one for each of them. Both have the same reference, since a step needs
        // to show only that depth and normals were drawn.
        RuntimeShader& depthNormalsRuntime = *depthNormals.m_Shader->GetRuntimeShader();
        depthNormalsRuntime.m_SubShaders[0]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Opaque");
        depthNormalsRuntime.m_SubShaders[1]->m_Tags[kShaderTagRenderType] = runtime_shader_test::Tag("Transparent");
        // The references of these full-screen passes have no name in PassName. If a node were
        // drawn with one of them by mistake, its step would read "pass 100" or similar and match
        // no expected list.
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderDeferred).m_Shader =
            MakeShader("Hidden/Test-DeferredShading", 2000, {{{"ALWAYS", 100}, {"ALWAYS", 101}}});
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderLegacyDeferred).m_Shader =
            MakeShader("Hidden/Test-PrePassLighting", 2000, {{{"ALWAYS", 110}, {"ALWAYS", 111}}});
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader = MakeShader(
            "Hidden/Test-MotionVectors", 2000, {{{"MOTIONVECTORS", kMotionRef}, {"ALWAYS", 22}, {"ALWAYS", 23}}});
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader =
            MakeShader("Hidden/Test-Halo", 2000, {{{"ALWAYS", kHaloRef}}});

        // The motion mode is stored from bit 10 of the renderer flags upwards; the assignment sets
        // the remaining flag bits to zero. The other two nodes do not get this mode, and node 0 is
        // the one motion draw in the expected steps.
        AddNode(Vector3f(0, 0, 2), {{MaterialOf(lit), -1}}).settings.rendererFlags = kMotionVectorObject << 10;
        // Last frame's matrix puts the node at (0.5, 0, 0) while it now stands at (0, 0, 2), so
        // there is a movement to draw.
        Node(0).previousWorldMatrix.MakeTranslation(Vector3f(0.5f, 0, 0));
        AddNode(Vector3f(0, 0, 3), {{MaterialOf(forwardOnly), -1}});
        AddNode(Vector3f(0, 0, 4), {{MaterialOf(transparent), -1}});
        // The nodes draw through DrawAndNote from here on, which still records the draw as the
        // base does and adds the step. A node added after this loop would leave no step.
        for (size_t i = 0; i < 3; ++i)
            Node(i).renderCallback = &DrawAndNote;
        m_Camera->SetDepthTextureMode(kDepthTextureModeMotionVectors | kDepthTextureModeDepth |
                                      Camera::kDepthTextureDepthNormals);
        m_GameObject->QueryComponent<Skybox>()->SetMaterial(
            NewMaterial(MakeShader("Test/Sky", 1000, {{{"ALWAYS", kSkyRef}}})));
        m_Camera->SetClearFlags(Camera::kClearSkybox);
        m_Camera->SetRenderingPath(kRenderingPathForward);

        // The old pointer is read before the table entry is replaced, and the flag set below tells
        // TearDown that there is something to put back.
        m_SavedRenderSettings = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
        RenderSettings* renderSettings = Track(Object::Produce<RenderSettings>());
        renderSettings->Reset();
        // Fog starts on, so a step marked "without fog" proves that a loop switched it off for
        // that draw, and a later step without the mark proves that it was switched on again.
        renderSettings->SetUseFog(true);
        SetManagerInTable(ManagerContext::kRenderSettings, renderSettings);
        m_RenderSettingsSet = true;

        m_HaloObject = CreateGameObject("Halo", {"Transform"});
        m_HaloObject->QueryComponent<Transform>()->SetPosition(Vector3f(0.25f, 0.5f, 5.0f));
        m_HaloID = GetHaloManager()->AddHalo();
        // The halo follows the transform and not a fixed point: the stereo test moves the object
        // afterwards, without another update, and expects the halo at the new place.
        GetHaloManager()->UpdateHalo(m_HaloID, m_HaloObject->QueryComponent<Transform>(),
                                     ColorRGBA32(255, 200, 100, 255), 0.5f, -1);
    }

    // The steps with the halo draws the device recorded put in.
    std::vector<std::string> Steps()
    {
        // Works on a copy, so calling it leaves g_Steps as it was. Events that follow each other
        // with no device call between them share a key, and the stable sort below keeps those in
        // the order in which they were noted.
        std::vector<Step> steps = g_Steps;
        const std::vector<GfxCallRecord>& records = m_Device.GetLog().Records();
        // Follows the stencil reference through the log; -1 means that none has been set yet. Both
        // stencil calls carry the reference as their last argument, so one rule reads either of
        // them.
        int32_t ref = -1;
        for (size_t i = 0; i < records.size(); ++i)
        {
            const std::string name = records[i].name;
            if ((name == "SetStencilState" || name == "SetStencilRefWithoutState") && !records[i].arguments.empty())
                ref = int32_t(records[i].arguments.back().integer);
            // An immediate draw says nothing about its shader, so the reference in force when it
            // ends decides whether it was a halo. Its key is the log length just after that
            // record: a draw that ends at index 41 gets 42 and sorts before an event noted at 50.
            if (name == "EndImmediate" && ref == kHaloRef)
                steps.push_back({i + 1, "halo"});
        }
        // A halo ends at the record it is keyed after; the steps noted then came after it.
        std::stable_sort(steps.begin(), steps.end(),
                         [](const Step& a, const Step& b) { return a.logLength < b.logLength; });
        std::vector<std::string> texts;
        for (const Step& step : steps)
            texts.push_back(step.text);
        return texts;
    }

    GameObject* m_GameObject = nullptr;
    GameObject* m_HaloObject = nullptr;
    int32_t m_HaloID = 0;
    Camera* m_Camera = nullptr;
    CullResults m_Results;
    GraphicsSettings* m_Settings = nullptr;
    GameManager* m_SavedSettings = nullptr;
    int m_SavedColorSpace = 0;
    bool m_OwnPool = false;
    bool m_SavedFormat = false;
    bool m_SavedRGHalf = false;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    GameManager* m_SavedRenderSettings = nullptr;
    bool m_RenderSettingsSet = false;
};

// The holder is there as soon as the camera is, while the context exists only between Begin and
// EndRenderLoop. The context's node pointers point into the shared data, which is why it takes a
// reference of its own: the count goes from 1 to 2 and back to 1.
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
    // The scratch covers item 0 alone, the range's end being exclusive, and adds the second
    // reference to the context.
    RenderLoopScratch* scratch =
        VIREL_NEW(RenderLoopScratch, kMemTempJobAlloc)(kMemTempJobAlloc, context, RenderLoopItemRange{0, 1});
    EXPECT_EQ(2, context.GetRefCount());
    // The fixture gives up its own hold on the shared data, leaving the context as the last
    // holder. m_Shared is set to null because the reference behind it has been spent.
    m_Results.sharedData = nullptr;
    m_Shared->Release();
    m_Shared = nullptr;
    // This takes the context from two references to one, so the node must not have been released
    // yet.
    m_Camera->EndRenderLoop();
    EXPECT_EQ(0, g_ReleasedNodes);
    // Read while the node is still alive, so that the drop of exactly one below can be put down to
    // the node letting go of its material.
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
    // The second value of each slot is a custom queue, with -1 for the shader's own. Slot 2
    // therefore counts as opaque with queue 0 although its shader says 2501, and slot 3 as
    // transparent with 3000 although its shader says 2500.
    RenderNode& first = AddNode(Vector3f(0, 0, 5), {{q2500, -1}, {q2501, -1}, {q2501, 0}, {q2500, 3000}});
    first.settings.sortingKey = 0x12345678u;
    first.customPropertiesHash[1] = 0xABCDE123u;
    RenderNode& shadowsOnly = AddNode(Vector3f(0, 0, 6), {{q2500, -1}});
    // Bits 6 and 7 of the flags hold the shadow mode. A node with 3 there is left out of both
    // lists; the next node, with 1, stays in.
    shadowsOnly.settings.rendererFlags = 3u << 6;
    AddNode(Vector3f(0, 0, 7), {{q2501, -1}}).settings.rendererFlags = 1u << 6;

    RenderLoopContext& context = Begin();
    // Has to run before the lists are built, because the depth and distance of each entry are
    // worked out from the camera data it puts in the context.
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
    // nodeIndex is the position among the visible nodes, so the skipped shadows-only node still
    // counts and the third node keeps index 2.
    EXPECT_EQ(2u, context.transparentObjects[2].nodeIndex);

    const RenderObjectData& entry = context.opaqueObjects[0];
    EXPECT_EQ(q2500->shader, entry.shader);
    EXPECT_EQ(0u, entry.nodeIndex);
    // Without a replacement shader no sub-shader is picked for the entry, which -1 stands for.
    EXPECT_EQ(-1, entry.subShader);
    EXPECT_EQ(0x12345678u, entry.sortingKey);
    // The bits from 12 up hold the index of the sorting group. All ones there is the value of a
    // node that belongs to no group.
    EXPECT_EQ(0xFFFFF000u, entry.sortingGroupWord);
    // The upper 12 bits come from the low bits of the material's instance id and the lower 20 from
    // the property-block hash: of 0xABCDE123 the part 0xDE123 is kept.
    EXPECT_EQ((uint32_t(q2500->ownerInstanceID) << 20) | 0xDE123u, entry.batchKey);
    EXPECT_FLOAT_EQ(5.0f, entry.viewDepth);
    // The default camera looks with perspective, where the value is minus the squared distance:
    // the node is 5 away, giving -25.
    EXPECT_FLOAT_EQ(-25.0f, entry.sortDistance);

    // A material that instances leaves the property-block hash out of the key.
    m_Held[0]->SetFlag(SharedMaterialData::kFlagInstancing, true);
    BuildRenderObjectLists(context, nullptr, 0);
    EXPECT_EQ(uint32_t(q2500->ownerInstanceID) << 20, context.opaqueObjects[0].batchKey);
}

TEST_F(RenderSequenceTest, SubMeshesAreClampedToTheStaticBatchsCount)
{
    // The slot is limited to the last sub-mesh of the batch and then added to the first. With 3
    // sub-meshes from 10, slot 5 becomes 2 and gives 12. A count of 0 means no static batch:
    // nothing is limited, 10 + 5 gives 15, and the upper half of the static key stays 0 although
    // batchingKey is 7. With 6 sub-meshes from 0, slot 5 is itself the last one and stays 5.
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
        // The lists come out of the build unsorted, node by node and slot by slot. All slots are
        // opaque here, so slot 5 of node i sits at i * 6 + 5, which is 5, 11 and 17.
        const RenderObjectData& slot5 = context.opaqueObjects[i * 6 + 5];
        EXPECT_EQ(5u, slot5.materialIndex);
        EXPECT_EQ(cases[i].expectedSubMesh, slot5.subMesh);
        EXPECT_EQ(cases[i].expectedStaticKey, slot5.staticBatchKey);
    }
}

TEST_F(RenderSequenceTest, NodesOfASortingGroupSortByTheGroup)
{
    SharedMaterialData* material = MaterialOf(MakeShader("Test/Opaque", 2000, nullptr));
    // The bits from 12 up choose entry 1 of the sorting groups, the one with key 22 at z = 3, so
    // the node at z = 5 is sorted with a depth of 3. The low 12 bits, here 7, do not take part in
    // the lookup.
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
    // The group replaces the key and the position, while the word itself is copied from the node
    // unchanged.
    EXPECT_EQ((1u << 12) | 0x7u, context.opaqueObjects[0].sortingGroupWord);
    // Index 2 is one past the two groups, so this entry has the key its node came with and the
    // node's own depth of 5.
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
    // The queues of the two sub-shaders lie on either side of 2500, so the list a slot lands in
    // shows which sub-shader it took.
    runtime->m_SubShaders[0]->m_RenderQueue = 2000;
    runtime->m_SubShaders[1]->m_Tags[renderType] = runtime_shader_test::Tag("Transparent");
    runtime->m_SubShaders[1]->m_RenderQueue = 3000;

    SharedMaterialData* opaque = MaterialOf(MakeShader("Test/Opaque", 2000, "Opaque"));
    SharedMaterialData* transparent = MaterialOf(MakeShader("Test/Transparent", 3000, "Transparent"));
    SharedMaterialData* cutout = MaterialOf(MakeShader("Test/Cutout", 2450, "TransparentCutout"));
    SharedMaterialData* untagged = MaterialOf(MakeShader("Test/Untagged", 2000, nullptr));
    SharedMaterialData* overridden = MaterialOf(MakeShader("Test/Overridden", 2000, "Opaque"));
    // The material's own tag wins over its shader's: the shader says Opaque, but the slot has to
    // go to the Transparent sub-shader and take its queue of 3000.
    overridden->stringTags.push_back(
        SharedMaterialData::StringTag(renderType, runtime_shader_test::Tag("Transparent")));
    // Slot 0 matches sub-shader 0, and slots 1 and 4 match sub-shader 1. Slot 2 has a tag value
    // that neither sub-shader carries and slot 3 has no tag, so both drop out, leaving one opaque
    // and two transparent entries.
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
    // Five entries for five slots also shows that a build empties the lists first; added to the
    // three entries of the build before, there would be eight.
    EXPECT_EQ(5u, context.opaqueObjects.size() + context.transparentObjects.size());
}

TEST_F(RenderSequenceTest, SortValuesFollowTheSortModeAndBias)
{
    RenderLoopContext& context = Begin();
    // A view matrix made by hand: camera-space z is 1 - z, so the point at z = -3 gets 4. It
    // agrees with the camera position set below, from which the point is off by (0, 2, -4), hence
    // 4 + 16 = 20 for the squared distance.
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
    // In perspective the bias is added to the distance before squaring, and the result is negated:
    // 4.47 + 1.5 gives about -35.7. A bias of -10 makes the sum about -5.53; squaring alone would
    // lose that sign, so the result turns positive, about 30.6. Orthographic takes the depth less
    // the bias, 4 - 0.5. The custom axis takes minus the sum of the position along the axis and
    // the bias, -(2 + 0.5).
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
        // The depth is the same in each case: neither the mode nor the bias enters into it.
        EXPECT_FLOAT_EQ(4.0f, depth);
    }
}

TEST_F(RenderSequenceTest, TheDefaultSortModeResolvesByProjection)
{
    RenderLoopContext& context = Begin();
    m_GameObject->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    // The projection decides only while the camera's mode is the default one, so the test would
    // prove nothing with a mode set on the camera.
    ASSERT_EQ(kTransparencySortDefault, m_Camera->GetTransparencySortMode());
    for (bool orthographic : {false, true})
    {
        m_Camera->SetOrthographic(orthographic);
        SetupCameraSortData(*context.holder, true);
        EXPECT_EQ(orthographic ? kTransparencySortOrthographic : kTransparencySortPerspective, context.sortMode);
    }
    // This is the flag passed to SetupCameraSortData above, stored in the context as given.
    EXPECT_TRUE(context.hasReplacementShader);
    EXPECT_EQ(Vector3f(1, 2, 3), context.cameraPosition);
    EXPECT_EQ(m_Camera->GetWorldToCameraMatrix().m_Data[14], context.worldToCamera.m_Data[14]);
}

// The loops and the camera events of each rendering path, in order, as the real loops draw.
TEST_F(RenderSequenceTest, LoopsAndCameraEventsRunInTheOrderOfTheRenderingPath)
{
    // All the events from 0 to 22 are registered, not just the expected ones, so an event that
    // should not come in this sequence would show up as an extra step.
    for (intptr_t event = 0; event <= 22; ++event)
        m_Camera->AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    BuildScene();
    // Forward opaque (events 10-11), skybox (14-15), motion vectors, halos, image effects after
    // opaque (12-13), forward transparent (16-17); deferred paths open with their own loop
    // (events 4-9), hand back the object without a deferred pass to the forward loop (without fog
    // on deferred shading) and draw depth and normals after each forward list.
    const std::vector<std::string> middle = {"event 14", "event 15", "node 0 motion", "halo", "event 12", "event 13"};
    // The part between the opaque and the transparent lists is the same for each path. Both lists
    // are taken by value, so the opaque one can be extended in place.
    auto frame = [&middle](std::vector<std::string> opaque, std::vector<std::string> transparent)
    {
        opaque.insert(opaque.end(), middle.begin(), middle.end());
        opaque.insert(opaque.end(), transparent.begin(), transparent.end());
        return opaque;
    };
    struct Case
    {
        const char* name;
        int path;
        std::vector<std::string> expected;
    };
    // Events come even when nothing is drawn between them, as 16 and 17 show on the vertex-lit
    // path, where the transparent node has no pass. On the legacy deferred path node 0 is drawn
    // twice, with its base pass after event 4 and its final pass between events 8 and 9. Node 1
    // has no deferred pass and is drawn between events 10 and 11 on both deferred paths.
    const Case cases[] = {
        {"forward", kRenderingPathForward,
         frame({"event 10", "node 1 forward", "node 0 forward", "event 11"},
               {"event 16", "node 2 forward", "event 17"})},
        {"vertex lit: only node 0 has a vertex-lit pass", kRenderingPathVertexLit,
         frame({"event 10", "node 0 vertex", "event 11"}, {"event 16", "event 17"})},
        {"deferred shading", kRenderingPathDeferred,
         frame({"event 4", "node 0 gbuffer", "event 5", "event 6", "event 7", "event 8", "event 9", "event 10",
                "node 1 forward without fog", "event 11", "node 1 depth normals without fog"},
               {"event 16", "node 2 forward", "event 17", "node 2 depth normals"})},
        {"legacy deferred", kRenderingPathLegacyDeferred,
         frame({"event 4", "node 0 gbuffer", "event 5", "event 6", "event 7", "event 8", "node 0 prepass final",
                "event 9", "event 10", "node 1 forward", "event 11", "node 1 depth normals"},
               {"event 16", "node 2 forward", "event 17", "node 2 depth normals"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The steps and the log have to be emptied together, since the keys of the steps are
        // lengths of that log.
        g_Steps.clear();
        m_Device.GetLog().Clear();
        m_Camera->SetRenderingPath(c.path);
        Begin();
        m_Camera->RenderVisibleObjects(c.path, m_Results);
        m_Camera->EndRenderLoop();
        EXPECT_EQ(c.expected, Steps());
    }
}

// Each list of the camera's image filters runs between its two camera events within the stack
// that draws the camera; outside a stack the events still come and no filter runs.
TEST_F(RenderSequenceTest, ImageEffectsRunTheirListBetweenTheirCameraEvents)
{
    for (intptr_t event : {12, 13, 18, 19})
        m_Camera->AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    CameraRenderLoop& holder = *m_Camera->GetRenderLoop();
    // One variable serves for all three filters, so AddImageFilter has to take a copy. The
    // afterOpaque value decides the list: the first filter goes to the one run after opaque, the
    // other two to the one run at the end of the frame, in the order added.
    ImageFilter filter;
    filter.function = &OpaqueFilter;
    filter.afterOpaque = 1;
    m_Camera->AddImageFilter(filter);
    filter.afterOpaque = 0;
    filter.function = &FinalFilter;
    m_Camera->AddImageFilter(filter);
    filter.function = &OtherFinalFilter;
    m_Camera->AddImageFilter(filter);
    EXPECT_EQ(&holder.imageFilters, m_Camera->GetImageFilters());
    // Another process-wide capability. The checks from here on are EXPECTs, so a failed one still
    // reaches the line at the end that puts the value back.
    const uint32_t savedNpot = GetGraphicsCaps().npotRenderTargetSupport;
    GetGraphicsCaps().npotRenderTargetSupport = 1;
    Begin();

    CameraRenderManager& manager = *GetCameraRenderManager();
    Camera* const savedCamera = manager.GetCurrentCamera();
    CameraStackState* const savedStack = manager.GetCurrentStackState();
    {
        // The manager is given the address of this local stack, so the previous camera and stack
        // have to be current again before the scope ends.
        CameraStackState stack;
        stack.BeginSingleCamera(*m_Camera);
        manager.SetCurrentCamera(m_Camera, &stack);
        // The last argument picks the list that runs after opaque, between events 12 and 13;
        // FinishCameraFrame runs the other one, between 18 and 19.
        ApplyImageEffectsAt(*m_Camera, holder, true);
        FinishCameraFrame(*m_Camera, holder);
        manager.SetCurrentCamera(savedCamera, savedStack);
        stack.ReleaseTextures();
    }
    EXPECT_EQ((std::vector<std::string>{"event 12", "filter after opaque", "event 13", "event 18", "final filter",
                                        "other final filter", "event 19"}),
              Steps());

    // The same calls with the manager back at its earlier camera and stack. The filters are still
    // registered, so their absence from the steps comes from the missing stack alone.
    g_Steps.clear();
    ApplyImageEffectsAt(*m_Camera, holder, true);
    FinishCameraFrame(*m_Camera, holder);
    EXPECT_EQ((std::vector<std::string>{"event 12", "event 13", "event 18", "event 19"}), Steps());
    GetGraphicsCaps().npotRenderTargetSupport = savedNpot;
}

TEST_F(RenderSequenceTest, NothingIsDrawnWithoutCullingResultsOrAContext)
{
    BuildScene();
    // Called before Begin, so there is no context yet; the call further down has a context but no
    // culling results. Both must return before touching the device's wireframe state, which the
    // sequence otherwise sets even for a frame without nodes to draw.
    m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results);
    CameraRenderLoop& holder = *m_Camera->GetRenderLoop();
    Begin();
    RenderVisibleObjects(holder, kRenderingPathForward, nullptr, nullptr);
    EXPECT_TRUE(Steps().empty());
    EXPECT_TRUE(m_Draws.empty());
    EXPECT_EQ(0, m_Device.GetLog().Count(kSetWireframeSlot));
}

// A replacement shader leaves the halos out; the objects are still drawn.
TEST_F(RenderSequenceTest, HalosAreNotDrawnWithAReplacementShader)
{
    BuildScene();
    Shader* replacement = MakeShader("Test/Replacement", 2000, nullptr);
    // The run without a replacement comes first as a control: it shows that this scene does draw
    // one halo, so the zero in the second run is the replacement's doing.
    for (bool replaced : {false, true})
    {
        SCOPED_TRACE(replaced);
        g_Steps.clear();
        m_Draws.clear();
        m_Device.GetLog().Clear();
        // Set before Begin, because the context is made from these results.
        m_Results.replacementShader = replaced ? replacement : nullptr;
        Begin();
        m_Camera->RenderVisibleObjects(kRenderingPathForward, m_Results);
        m_Camera->EndRenderLoop();
        const std::vector<std::string> steps = Steps();
        EXPECT_EQ(replaced ? 0 : 1, std::count(steps.begin(), steps.end(), "halo"));
        EXPECT_FALSE(m_Draws.empty());
    }
    m_Results.replacementShader = nullptr;
}

TEST_F(RenderSequenceTest, SRGBWritesAreOnExactlyInLinearColorSpace)
{
    // The uninitialised value and 7, which is no named colour space, show that the switch asks for
    // linear exactly and does not treat everything other than gamma as linear.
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
        // Exactly one call is required, so nothing later in the sequence may switch the state
        // again. As an ASSERT it also guards the access to calls[0] below.
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(uint64_t(c.expected), calls[0]->arguments[0].unsignedValue);
    }
}

// The sequence leaves the device's wireframe state as it found it, whatever its loops set on the
// way (the deferred final pass draws solid).
TEST_F(RenderSequenceTest, TheWireframeStateIsPutBackAsTheSequenceFoundIt)
{
    BuildScene();
    for (int path : {kRenderingPathForward, kRenderingPathDeferred})
    {
        for (bool wireframe : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "path " << path << ", wireframe " << wireframe);
            // Fixes what the device reports when the sequence asks for its wireframe state, so the
            // value that must come back at the end is known.
            m_Device.SetAnswer(kGetWireframeSlot, wireframe);
            m_Device.GetLog().Clear();
            Begin();
            m_Camera->RenderVisibleObjects(path, m_Results);
            m_Camera->EndRenderLoop();
            const std::vector<const GfxCallRecord*> calls = m_Device.GetLog().Calls(kSetWireframeSlot);
            ASSERT_FALSE(calls.empty());
            // Only the last call counts, since loops may set the state in between. The count
            // checked below for the deferred path makes sure that there was such a change to undo.
            EXPECT_EQ(uint64_t(wireframe), calls.back()->arguments[0].unsignedValue);
            if (path == kRenderingPathDeferred)
            {
                EXPECT_LT(1u, calls.size()) << "the final pass set its own state on the way";
            }
        }
    }
}

TEST_F(RenderSequenceTest, CameraMatricesAndHalosGoToTheDeviceOncePerEyeInSinglePassStereo)
{
    BuildScene();
    // The halo lies in front of the camera and, the eyes' views being the identity here, in
    // front of both eyes too; seen from an eye it is not where the camera sees it.
    m_GameObject->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, -10));
    m_HaloObject->QueryComponent<Transform>()->SetPosition(Vector3f(0.25f, 0.5f, -5.0f));
    // The mode and the active eye have to take effect in the device and not just be logged,
    // because the halo drawing depends on them.
    m_Device.SetPassThrough(kSetStereoModeSlot, true);
    m_Device.SetPassThrough(kSetStereoActiveEyeSlot, true);
    const Vector3f haloPosition = m_HaloObject->QueryComponent<Transform>()->GetWorldPosition();
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        m_Device.SetStereoMode(mode);
        m_Device.GetLog().Clear();
        SetCameraMatrices(*m_Camera, true);
        // The halos draw under their own matrices and put the camera's back after.
        const int viewsBeforeHalos = m_Device.GetLog().Count(kSetViewMatrixSlot);
        const int projectionsBeforeHalos = m_Device.GetLog().Count(kSetProjectionMatrixSlot);
        RenderLightHalos(m_Results, *m_Camera);
        const GfxCallLog& log = m_Device.GetLog();
        // The centre of each halo drawn: the first vertex of its strip, in the view of its eye.
        std::vector<Vector3f> centres;
        // Set when an immediate draw begins and cleared by its first vertex, so the remaining
        // vertices of the strip are passed over and each draw yields one centre.
        bool first = false;
        for (const GfxCallRecord& record : log.Records())
        {
            const std::string name = record.name;
            if (name == "BeginImmediate")
                first = true;
            if (name == "AddImmediateVertex" && first)
            {
                centres.push_back(Vector3f(float(record.arguments[0].floatValue), float(record.arguments[1].floatValue),
                                           float(record.arguments[2].floatValue)));
                first = false;
            }
        }
        if (mode == 0)
        {
            ASSERT_EQ(1, projectionsBeforeHalos);
            ASSERT_EQ(1, viewsBeforeHalos);
            // Call 0 is the camera's own, made by SetCameraMatrices; those that follow in the log
            // belong to the halos. The count taken before the halos makes sure that there was one.
            EXPECT_TRUE(RecordedMatrix(*log.Calls(kSetProjectionMatrixSlot)[0], 0, m_Camera->GetProjectionMatrix()));
            EXPECT_TRUE(RecordedMatrix(*log.Calls(kSetViewMatrixSlot)[0], 0, m_Camera->GetWorldToCameraMatrix()));
            EXPECT_EQ(0, log.Count(kSetStereoMatrixSlot));
            ASSERT_EQ(1u, centres.size());
            const Vector3f view = m_Camera->GetWorldToCameraMatrix().MultiplyPoint3(haloPosition);
            EXPECT_FLOAT_EQ(view.x, centres[0].x);
            EXPECT_FLOAT_EQ(view.y, centres[0].y);
            continue;
        }
        EXPECT_EQ(0, projectionsBeforeHalos);
        const std::vector<const GfxCallRecord*> stereo = log.Calls(kSetStereoMatrixSlot);
        // Two eyes with a view and a projection each, in that order, so eye e has its view at e *
        // 2 and its projection at e * 2 + 1. The halos add no call to this slot.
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
        // The halos of each eye with that eye selected and seen from it, then the eye active
        // before.
        const std::vector<const GfxCallRecord*> eyes = log.Calls(kSetStereoActiveEyeSlot);
        // One selection for each eye, then a third that puts back both eyes as active. Without the
        // third, later draws would reach the right eye only.
        ASSERT_EQ(3u, eyes.size());
        EXPECT_EQ(kStereoscopicEyeLeft, eyes[0]->arguments[0].integer);
        EXPECT_EQ(kStereoscopicEyeRight, eyes[1]->arguments[0].integer);
        EXPECT_EQ(kStereoscopicEyeActiveBoth, eyes[2]->arguments[0].integer);
        ASSERT_EQ(2u, centres.size());
        for (int eye = 0; eye < 2; ++eye)
        {
            const Vector3f view = m_Camera->GetStereoViewMatrix(eye).MultiplyPoint3(haloPosition);
            EXPECT_FLOAT_EQ(view.x, centres[size_t(eye)].x) << "eye " << eye;
        }
    }
    m_Device.SetStereoMode(0);
}

TEST(RenderLoopRanges, ScratchesShareTheItemsWithAtLeastTheMinimumEach)
{
    // A share is the larger of the minimum and items / jobs + 1, and the last range takes what is
    // left: 1000 items for 4 jobs give shares of 251 and a last one of 247. For 300 items that
    // would be 76, so the minimum of 128 applies and three ranges do, the last with 44. No items
    // still give one empty range, and 0 jobs count as one.
    struct Case
    {
        uint32_t items;
        int jobs;
        int minItems;
        // The ends are exclusive, so the last one equals the number of items.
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
        // Each range has to start where the one before ended, beginning at 0, so no item is left
        // out or drawn twice.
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
