// The forward loop on the recording device: sub-shader and pass choice for pixel-lit and
// vertex-lit objects, "FORWARDADD" entries only with additional pixel lights and one draw per
// additional light, shadowed-light records and their receiver bounds, the two sort orders key by
// key over hand-sorted entries, the draw key that keeps a pass set up, callback nodes between the
// objects by queue, camera events around the draws and a grab pass forcing a single scratch.
// Light blocks come from visible lights the tests put in the culling results' shared data, and
// what the passes get of them is read from the built-in values at each draw and the device's
// scissor calls.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"
#include "Runtime/Lighting/Tests/VisibleLightTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using render_loop_test::PassForm;
using visible_light_test::TestLight;

std::vector<std::string> g_Calls;

void NoteEvent(Camera&, void* userData)
{
    g_Calls.push_back("event " + std::to_string(reinterpret_cast<intptr_t>(userData)));
}
void NoteCallbackNode(const RenderNode& node, uint32_t, uint32_t)
{
    g_Calls.push_back("callback " + std::to_string(node.layer));
}

Vector4f BuiltinVector(const char* name)
{
    int slot = -1;
    EXPECT_TRUE(FindBuiltinVectorParam(name, &slot)) << name;
    return slot >= 0 ? GetGfxDevice().GetBuiltinParams().vectors[slot] : Vector4f(-99, -99, -99, -99);
}

class ForwardLoopTest : public render_loop_test::RenderLoopTestScene
{
protected:
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        g_Calls.clear();
        // Stencil references name the passes: 1 ALWAYS, 2 FORWARDBASE, 3 FORWARDADD, 4 VERTEX,
        // 5 VERTEXLM.
        m_Lit = MakeShader("Test/Lit", 2000,
                           {{{"ALWAYS", 1}, {"FORWARDBASE", 2}, {"FORWARDADD", 3}, {"SHADOWCASTER", 9}},
                            {{"VERTEX", 4}, {"VERTEXLM", 5}}});
        m_VertexOnly = MakeShader("Test/VertexOnly", 2000, {{{"VERTEX", 4}, {"VERTEXLM", 5}}});
        m_Unlit = MakeShader("Test/Unlit", 2000, {{{"ALWAYS", 1}}});
        m_CasterOnly = MakeShader("Test/CasterOnly", 2000, {{{"SHADOWCASTER", 9}}});
    }
    void TearDown() override
    {
        TearDownLoop();
        if (m_CameraObject != nullptr)
            DestroyObjectImmediate(m_CameraObject);
        RenderLoopTestScene::TearDown();
    }

    RenderObjectData ObjectOf(uint32_t nodeIndex, int materialIndex = 0)
    {
        const RenderNode& node = Node(nodeIndex);
        const SharedMaterialData* material = node.materials[materialIndex].sharedData;
        RenderObjectData object = {};
        object.shader = material->shader;
        object.batchKey = uint32_t(material->ownerInstanceID) << 20;
        object.nodeIndex = nodeIndex;
        object.renderQueue = int16_t(material->shader->GetRuntimeShader()->m_RenderQueue);
        object.subMesh = uint16_t(materialIndex);
        object.subShader = -1;
        object.materialIndex = uint16_t(materialIndex);
        object.sortDistance = -float(nodeIndex);
        object.sortingGroupWord = 0xFFFFF000u;
        return object;
    }
    dynamic_array<RenderObjectData> AllObjects()
    {
        dynamic_array<RenderObjectData> objects(kMemTempAlloc);
        for (uint32_t i = 0; i < m_Shared->visibleNodes.GetRendererNodeCount(); ++i)
            objects.push_back(ObjectOf(i));
        return objects;
    }
    // The pass entries of the objects: (object, stencil reference of the pass).
    std::vector<std::pair<int32_t, int32_t>> Entries(bool vertexLit, bool shadows = false)
    {
        m_Loop = VIREL_NEW(ForwardShaderRenderLoop, kMemTempJobAlloc)(kMemTempJobAlloc);
        m_Loop->context = &Context();
        dynamic_array<RenderObjectData> objects = AllObjects();
        m_Loop->objects.assign(objects.begin(), objects.end());
        PrepareForwardLoop(*m_Loop, *m_Shared, m_ShadowCull, vertexLit, shadows);
        std::vector<std::pair<int32_t, int32_t>> entries;
        for (const ForwardPassEntry& entry : m_Loop->passEntries)
            entries.emplace_back(entry.objectIndex, int32_t(entry.pass->m_State.m_StencilRef.value));
        return entries;
    }
    void Render(bool opaque)
    {
        CullResults results;
        ForwardRenderObjects(Context(), AllObjects(), results, opaque, false, false, 0);
    }
    void TearDownLoop()
    {
        if (m_Loop != nullptr)
            m_Loop->Release();
        m_Loop = nullptr;
    }
    // A visible light of the culling results; its index among them.
    int32_t AddLight(const TestLight& light)
    {
        return visible_light_test::AddVisibleLight(m_Shared->activeLights, light);
    }
    // The light lists of the first nodes, most important first, as the per-object light culling
    // leaves them; the nodes after them list no light.
    void SetNodeLights(const std::vector<std::vector<ObjectLightEntry>>& lists)
    {
        m_Shared->lightOffsets.clear();
        m_Shared->lightEntries.clear();
        for (const std::vector<ObjectLightEntry>& list : lists)
        {
            m_Shared->lightOffsets.push_back(uint32_t(m_Shared->lightEntries.size()));
            for (const ObjectLightEntry& entry : list)
                m_Shared->lightEntries.push_back(entry);
        }
        m_Shared->lightOffsets.push_back(uint32_t(m_Shared->lightEntries.size()));
    }
    const SharedLightData& LightData(int32_t index) const
    {
        return *static_cast<const SharedLightData*>(m_Shared->activeLights.lights[size_t(index)].sharedLight);
    }

    // What one draw was given of its lights: the built-in light colour and position, and the
    // scissor rectangle the device had, if any.
    struct LitDraw
    {
        uint32_t node;
        int32_t passRef;
        Vector4f lightColor;
        Vector4f lightPosition;
        bool scissored;
        RectInt scissor;
    };
    // Nodes that draw through this note their lights as well.
    static void RecordLitDraw(const RenderNode& node, uint32_t subMesh, uint32_t flags)
    {
        RecordDraw(node, subMesh, flags);
        ForwardLoopTest& test = static_cast<ForwardLoopTest&>(*s_Current);
        LitDraw draw{test.m_Draws.back().node,
                     test.m_Draws.back().passRef,
                     BuiltinVector("_LightColor0"),
                     BuiltinVector("_WorldSpaceLightPos0"),
                     false,
                     RectInt{0, 0, 0, 0}};
        const std::vector<GfxCallRecord>& records = test.m_Device.GetLog().Records();
        for (auto it = records.rbegin(); it != records.rend(); ++it)
        {
            const std::string name = it->name;
            if (name == "DisableScissor")
                break;
            if (name == "SetScissorRect" && !it->arguments.empty() && it->arguments[0].bytes.size() == sizeof(RectInt))
            {
                draw.scissored = true;
                std::memcpy(&draw.scissor, it->arguments[0].bytes.data(), sizeof(RectInt));
                break;
            }
        }
        test.m_LitDraws.push_back(draw);
    }

    Camera& AttachCamera()
    {
        m_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
        Camera* camera = m_CameraObject->QueryComponent<Camera>();
        Context().camera = camera;
        return *camera;
    }

    Shader* m_Lit = nullptr;
    Shader* m_VertexOnly = nullptr;
    Shader* m_Unlit = nullptr;
    Shader* m_CasterOnly = nullptr;
    ForwardShaderRenderLoop* m_Loop = nullptr;
    GameObject* m_CameraObject = nullptr;
    const ShadowCullData* m_ShadowCull = nullptr;
    std::vector<LitDraw> m_LitDraws;
};

// The camera's shadow range as its culling sets it up for a camera at the origin looking down -z:
// the plane at the distance, or with stable fit the sphere about a point ahead of the camera.
ShadowCullData ShadowRange(float distance, bool sphere)
{
    ShadowCullData data;
    data.cameraPosition = Vector3f(0, 0, 0);
    data.viewDirection = Vector3f(0, 0, -1);
    data.shadowDistance = distance;
    data.shadowRangePlane = Plane(Vector3f(0, 0, 1), distance);
    data.useSphereCulling = sphere;
    data.shadowCullCenter = sphere ? Vector3f(0, 0, -0.25f * distance) : Vector3f(0, 0, 0);
    data.shadowCullRadius = sphere ? 0.75f * distance : 1e15f;
    data.shadowCullSquareRadius = data.shadowCullRadius * data.shadowCullRadius;
    return data;
}

TEST_F(ForwardLoopTest, PassesFollowTheLightingOfTheObjectAndTheCamera)
{
    SharedMaterialData* lit = MaterialOf(m_Lit);
    SharedMaterialData* baseDisabled = MaterialOf(m_Lit);
    baseDisabled->disabledPassTags.push_back(runtime_shader_test::Tag("FORWARDBASE"));
    AddNode(Vector3f(0, 0, -1), {{lit, -1}});                      // 0: no additional light
    AddNode(Vector3f(0, 0, -2), {{lit, -1}});                      // 1: two additional lights
    AddNode(Vector3f(0, 0, -3), {{MaterialOf(m_VertexOnly), -1}}); // 2: vertex lit
    AddNode(Vector3f(0, 0, -4), {{MaterialOf(m_VertexOnly), -1}}); // 3: vertex lit, lightmapped
    Node(3).settings.lightmapIndex = 0;
    AddNode(Vector3f(0, 0, -5), {{MaterialOf(m_Unlit), -1}});      // 4: unlit
    AddNode(Vector3f(0, 0, -6), {{MaterialOf(m_CasterOnly), -1}}); // 5: nothing usable
    AddNode(Vector3f(0, 0, -7), {{baseDisabled, -1}});             // 6: base pass disabled
    TestLight important;
    important.renderMode = kLightRenderModeImportant;
    const int32_t first = AddLight(important), second = AddLight(important);
    SetNodeLights({{}, {{first, 1001.0f}, {second, 1000.0f}}});

    const std::vector<std::pair<int32_t, int32_t>> pixelLit = {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3},
                                                               {2, 4}, {3, 5}, {4, 1}, {6, 1}};
    EXPECT_EQ(pixelLit, Entries(false));
    EXPECT_EQ(0, m_Loop->objects[5].subShader);
    // The lit shader's first pass is flagged, and it has more than one.
    EXPECT_NE(0u, m_Loop->passEntries[0].flags & kForwardPassFirst);
    EXPECT_EQ(0u, m_Loop->passEntries[1].flags & kForwardPassFirst);
    EXPECT_NE(0u, m_Loop->passEntries[1].flags & kForwardPassMultiPass);
    EXPECT_EQ(uint32_t(kPassForwardAdd), (m_Loop->passEntries[4].flags >> kForwardPassTypeShift) & 0xFFu);
    // Only the lightmapped object is flagged so.
    EXPECT_NE(0u, m_Loop->passEntries[6].flags & kForwardPassLightmappedOrProbeLit);
    EXPECT_EQ(0u, m_Loop->passEntries[5].flags & kForwardPassLightmappedOrProbeLit);
    TearDownLoop();

    // A vertex-lit camera takes every shader's vertex-lit sub-shader.
    const std::vector<std::pair<int32_t, int32_t>> vertexLit = {{0, 4}, {1, 4}, {2, 4}, {3, 5}, {4, 1}, {6, 4}};
    EXPECT_EQ(vertexLit, Entries(true));
    EXPECT_EQ(1, m_Loop->objects[0].subShader);
    TearDownLoop();

    // A pass that needs soft vegetation is left out while the quality level has none.
    m_Lit->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0]->m_Flags |= kShaderPassFlagSoftVegetation;
    EXPECT_EQ(6u, Entries(false).size());
    TearDownLoop();
}

TEST_F(ForwardLoopTest, ShadowedLightsCollectTheirReceiversOnlyWhenShadowsAreActive)
{
    SharedMaterialData* lit = MaterialOf(m_Lit);
    m_Lit->GetRuntimeShader()->m_SubShaders[0]->m_ForwardAddShadows = true;
    for (int i = 0; i < 3; ++i)
        AddNode(Vector3f(float(i) * 10.0f, 0, -5), {{lit, -1}}).settings.rendererFlags = 1u << 8;
    // The main light casts shadows whose range the camera has not found it in; the additional
    // light casts them within the range.
    TestLight sun;
    sun.type = kLightDirectional;
    sun.shadows = 1;
    sun.shadowEligible = false;
    const int32_t main = AddLight(sun);
    TestLight casting = sun;
    casting.renderMode = kLightRenderModeImportant;
    casting.shadowEligible = true;
    const int32_t additional = AddLight(casting);
    const std::vector<ObjectLightEntry> list = {{main, 1002.0f}, {additional, 1001.0f}};
    SetNodeLights({list, list, list});
    // The third node receives no shadows.
    Node(2).settings.rendererFlags = 0;
    Entries(false, true);
    ASSERT_TRUE(m_Loop->hasMainShadow);
    EXPECT_EQ(main, m_Loop->mainShadow.light.visibleLight);
    EXPECT_FLOAT_EQ(-0.5f, m_Loop->mainShadow.receiverBounds.m_Min.x);
    EXPECT_FLOAT_EQ(10.5f, m_Loop->mainShadow.receiverBounds.m_Max.x);
    ASSERT_EQ(1u, m_Loop->shadowedLights.size());
    EXPECT_EQ(additional, m_Loop->shadowedLights[0].light.visibleLight);
    EXPECT_FLOAT_EQ(10.5f, m_Loop->shadowedLights[0].receiverBounds.m_Max.x);
    EXPECT_NE(0u, m_Loop->flags & kForwardLoopShadows);
    TearDownLoop();

    // A vertex-lit camera casts no shadows.
    Entries(true, true);
    EXPECT_FALSE(m_Loop->hasMainShadow);
    EXPECT_TRUE(m_Loop->shadowedLights.empty());
    EXPECT_EQ(0u, m_Loop->flags & kForwardLoopShadows);
    TearDownLoop();

    struct Case
    {
        bool opaque, vertexLit;
        int shadows;
        float distance;
        bool active;
    };
    const Case cases[] = {
        {true, false, 2, 50.0f, true},   {true, false, 2, 0.0f, false}, {true, false, 0, 50.0f, false},
        {false, false, 2, 50.0f, false}, {true, true, 2, 50.0f, false},
    };
    for (const Case& c : cases)
    {
        QualitySetting quality;
        quality.shadows = c.shadows;
        quality.shadowDistance = c.distance;
        EXPECT_EQ(c.active, ForwardShadowsActive(c.opaque, c.vertexLit, quality))
            << c.opaque << c.vertexLit << c.shadows << c.distance;
    }
}

// Receivers beyond the camera's shadow range record no shadowed light, so no map is prepared for
// them, and they draw without the within-range bit; the range is the plane at the shadow distance,
// or the sphere with stable fit.
TEST_F(ForwardLoopTest, OnlyReceiversWithinTheShadowRangeRecordShadowedLights)
{
    SharedMaterialData* lit = MaterialOf(m_Lit);
    // Distance 20: the plane at z = -20, the sphere of radius 15 about z = -5 (both reach 0.5
    // further with the receivers' extents). Behind the camera the plane does not bound the range.
    struct Case
    {
        float z;
        bool inPlane, inSphere;
    };
    const Case cases[] = {
        {-5.0f, true, true}, {-20.4f, true, true}, {-21.0f, false, false}, {-60.0f, false, false}, {11.0f, true, false},
    };
    for (const Case& c : cases)
        AddNode(Vector3f(0, 0, c.z), {{lit, -1}}).settings.rendererFlags = 1u << 8;
    TestLight sun;
    sun.type = kLightDirectional;
    sun.shadows = 1;
    const int32_t main = AddLight(sun);
    const std::vector<ObjectLightEntry> list = {{main, 1001.0f}};
    SetNodeLights(std::vector<std::vector<ObjectLightEntry>>(std::size(cases), list));
    for (bool sphere : {false, true})
    {
        SCOPED_TRACE(sphere ? "sphere" : "plane");
        const ShadowCullData range = ShadowRange(20.0f, sphere);
        m_ShadowCull = &range;
        Entries(false, true);
        ASSERT_TRUE(m_Loop->hasMainShadow);
        MinMaxAABB expected;
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const bool inRange = sphere ? cases[i].inSphere : cases[i].inPlane;
            EXPECT_EQ(inRange, m_Loop->objectInShadowRange[i] != 0) << cases[i].z;
            if (inRange)
                expected.Encapsulate(MinMaxAABB(Node(i).worldAABB.GetMin(), Node(i).worldAABB.GetMax()));
        }
        // The receivers lie on the z axis: the bounds span the ones within the range.
        EXPECT_FLOAT_EQ(expected.m_Min.z, m_Loop->mainShadow.receiverBounds.m_Min.z);
        EXPECT_FLOAT_EQ(expected.m_Max.z, m_Loop->mainShadow.receiverBounds.m_Max.z);
        TearDownLoop();
    }

    // With every receiver beyond the range the loop prepares no shadows at all.
    const ShadowCullData near = ShadowRange(2.0f, true);
    m_ShadowCull = &near;
    Entries(false, true);
    EXPECT_FALSE(m_Loop->hasMainShadow);
    EXPECT_EQ(0u, m_Loop->flags & kForwardLoopShadows);
    TearDownLoop();
    m_ShadowCull = nullptr;
}

// A lightmapped object, which drops every light it cannot draw per pixel, leaves out the lights kept from just outside
// the view, which have no rectangle to draw in; an object lit per vertex too keeps them for its vertex lights.
TEST_F(ForwardLoopTest, ALightmappedObjectLeavesOutTheLightsOutsideTheView)
{
    SharedMaterialData* lit = MaterialOf(m_Lit);
    AddNode(Vector3f(0, 0, -2), {{lit, -1}}).settings.lightmapIndex = 0;
    AddNode(Vector3f(0, 0, -3), {{lit, -1}});
    for (bool offScreen : {true, false})
    {
        TestLight point;
        point.renderMode = kLightRenderModeImportant;
        point.offScreen = offScreen;
        AddLight(point);
    }
    // Both nodes list the light outside the view first.
    const std::vector<ObjectLightEntry> list = {{0, 1010.0f}, {1, 1005.0f}};
    SetNodeLights({list, list});
    Entries(false);
    const ForwardLightBlock& lightmapped = m_Loop->lightBlocks[0];
    ASSERT_EQ(1, lightmapped.pixelLightCount);
    EXPECT_EQ(1, lightmapped.lights[0].visibleLight);
    const ForwardLightBlock& plain = m_Loop->lightBlocks[1];
    ASSERT_EQ(2, plain.pixelLightCount);
    EXPECT_EQ(0, plain.lights[0].visibleLight);
    EXPECT_EQ(1, plain.lights[1].visibleLight);
    TearDownLoop();
}

// The loop as the camera runs it, with the scene's lightmap settings, light probes and quality
// level: the lightmaps' decode vectors go to the global pass state, and each object's block is
// built with its shadow-mask fade: with shadow masks and shadow-mask mode 1 the fade of the shadow
// range (1 near the camera, 0 past the range), 0 otherwise, and 1 for a node lit through a proxy
// volume. The fade is added to a probe-lit object's lights' baked occlusion, which is where the
// tests read it.
class ForwardLoopSceneTest : public ForwardLoopTest
{
protected:
    void SetUp() override
    {
        ForwardLoopTest::SetUp();
        m_SavedLightmaps = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        m_Lightmaps = Object::Produce<LightmapSettings>();
        m_Lightmaps->Reset();
        SetManagerInTable(ManagerContext::kLightmapSettings, m_Lightmaps);
        m_SavedQuality = GetManagerFromTableUnchecked(ManagerContext::kQualitySettings);
        m_Quality = Object::Produce<QualitySettings>();
        m_Quality->Reset();
        m_Quality->GetCurrentMutable().shadowDistance = 50.0f;
        SetManagerInTable(ManagerContext::kQualitySettings, m_Quality);
    }
    void TearDown() override
    {
        if (m_Lightmaps->GetLightProbeDataOwner().data != nullptr)
        {
            m_Lightmaps->GetLightProbeDataOwner().expectedId = 0;
            EXPECT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), nullptr));
        }
        SetManagerInTable(ManagerContext::kQualitySettings, m_SavedQuality);
        DestroyObjectImmediate(m_Quality);
        SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedLightmaps);
        DestroyObjectImmediate(m_Lightmaps);
        ForwardLoopTest::TearDown();
    }
    void RenderWithRange(const ShadowCullData& range)
    {
        CullResults results;
        results.shadowCullData = const_cast<ShadowCullData*>(&range);
        ForwardRenderObjects(Context(), AllObjects(), results, true, false, false, 0);
        results.shadowCullData = nullptr;
    }
    static Vector4f GlobalVector(const char* name)
    {
        const ShaderPropertySheet& globals = GetGlobalShaderPassState()->GetProperties();
        const int index = globals.FindPropertyIndex(FastPropertyName::FromName(name), kShaderPropVector);
        Vector4f value(-1, -1, -1, -1);
        if (index >= 0)
            globals.GetVector(index, value.GetPtr());
        return value;
    }

    // The scene's one light probe, whose baked occlusion of each light id is given; the nodes
    // made probe-lit sample it as their fixed probe.
    void InstallProbe(std::initializer_list<std::pair<int32_t, float>> occlusion)
    {
        m_ProbeCoefficients.SetZero();
        m_ProbeOcclusion = ProbeOcclusionRecord{{-1, -1, -1, -1}, {1, 1, 1, 1}, {-1, -1, -1, -1}};
        int k = 0;
        for (const std::pair<int32_t, float>& light : occlusion)
        {
            m_ProbeOcclusion.lightIds[k] = light.first;
            m_ProbeOcclusion.occlusion[k++] = light.second;
        }
        m_Probe = LightProbeData();
        m_Probe.id = 17;
        m_Probe.positions = &m_ProbePosition;
        m_Probe.bakedCoefficients = &m_ProbeCoefficients;
        m_Probe.occlusion = &m_ProbeOcclusion;
        m_Probe.probeCount = 1;
        LightProbeDataOwner& owner = m_Lightmaps->GetLightProbeDataOwner();
        owner.expectedId = GetLightProbeDataId(m_Probe);
        ASSERT_TRUE(SetLightProbeDataIfCurrent(owner, &m_Probe));
    }
    void MakeProbeLit(RenderNode& node)
    {
        node.settings.rendererFlags |= kRendererFlagNoProbeInterpolation;
        node.lightProbeSample.tetrahedronIndex = 0;
    }
    // The draws of the pass (its stencil reference) in the order drawn.
    std::vector<LitDraw> DrawsOf(int32_t passRef) const
    {
        std::vector<LitDraw> draws;
        for (const LitDraw& draw : m_LitDraws)
            if (draw.passRef == passRef)
                draws.push_back(draw);
        return draws;
    }

    GameManager* m_SavedLightmaps = nullptr;
    LightmapSettings* m_Lightmaps = nullptr;
    GameManager* m_SavedQuality = nullptr;
    QualitySettings* m_Quality = nullptr;
    Vector3f m_ProbePosition = Vector3f(0, 0, 0);
    SphericalHarmonicsL2 m_ProbeCoefficients;
    ProbeOcclusionRecord m_ProbeOcclusion = {};
    LightProbeData m_Probe;
};

// Each additional pixel light draws one "FORWARDADD" pass, its colour scaled by its baked
// occlusion and, for the last one, by the fade of the pixel light budget's edge; a local light
// draws under the scissor of its rectangle on screen, which goes again after its pass.
TEST_F(ForwardLoopSceneTest, AdditionalLightsDrawOnePassEachWithTheirFadesAndScissors)
{
    MakeProbeLit(AddNode(Vector3f(0, 0, -1), {{MaterialOf(m_Lit), -1}}));
    Node(0).renderCallback = &RecordLitDraw;
    InstallProbe({{5, 0.5f}, {7, 0.8f}});
    m_Lightmaps->SetUseShadowmask(false);
    m_Quality->GetCurrentMutable().pixelLightCount = 2;
    Context().pixelRect = Rectf(0.0f, 0.0f, 64.0f, 64.0f);
    // The sun takes the main light; a second directional light and a point light are the two
    // pixel lights the budget allows, the point light at its edge fading into the last light,
    // which is lit per vertex.
    TestLight sun;
    sun.type = kLightDirectional;
    sun.color = ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f);
    TestLight directional = sun;
    directional.color = ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f);
    directional.probeOcclusion = 5;
    TestLight point;
    point.color = ColorRGBA(0.25f, 0.5f, 1.0f, 1.0f);
    point.position = Vector3f(2.0f, 0.0f, -1.0f);
    point.probeOcclusion = 7;
    point.screenRect = Rectf(0.25f, 0.25f, 0.5f, 0.5f);
    const int32_t main = AddLight(sun), add0 = AddLight(directional), add1 = AddLight(point),
                  last = AddLight(TestLight());
    SetNodeLights({{{main, 10.0f}, {add0, 8.0f}, {add1, 6.0f}, {last, 4.0f}}});
    RenderWithRange(ShadowRange(50.0f, false));

    // ALWAYS, FORWARDBASE, then FORWARDADD once per light.
    ASSERT_EQ(4u, m_Draws.size());
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 3}),
              (std::vector<int32_t>{m_Draws[0].passRef, m_Draws[1].passRef, m_Draws[2].passRef, m_Draws[3].passRef}));
    const std::vector<LitDraw> additive = DrawsOf(3);
    ASSERT_EQ(2u, additive.size());
    const float budgetFade = (6.0f - 4.0f) / (8.0f - 4.0f + 0.001f);
    struct Expected
    {
        int32_t light;
        float factor;
        float positionW;
        bool scissored;
    };
    const Expected expected[] = {{add0, 0.5f, 0.0f, false}, {add1, 0.8f * budgetFade, 1.0f, true}};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const ColorRGBA& color = LightData(expected[i].light).m_ShaderData.color;
        EXPECT_NEAR(color.r * expected[i].factor, additive[i].lightColor.x, 1e-5f);
        EXPECT_NEAR(color.b * expected[i].factor, additive[i].lightColor.z, 1e-5f);
        EXPECT_EQ(expected[i].positionW, additive[i].lightPosition.w);
        EXPECT_EQ(expected[i].scissored, additive[i].scissored);
    }
    EXPECT_EQ(16, additive[1].scissor.x);
    EXPECT_EQ(16, additive[1].scissor.y);
    EXPECT_EQ(32, additive[1].scissor.width);
    EXPECT_EQ(32, additive[1].scissor.height);
    // The scissor the point light's pass set is gone again.
    std::string lastScissorCall;
    for (const GfxCallRecord& record : m_Device.GetLog().Records())
        if (std::string(record.name) == "SetScissorRect" || std::string(record.name) == "DisableScissor")
            lastScissorCall = record.name;
    EXPECT_EQ("DisableScissor", lastScissorCall);
}

TEST_F(ForwardLoopSceneTest, ObjectsTakeTheShadowMaskFadeOfTheirDistance)
{
    SharedMaterialData* lit = MaterialOf(m_Lit);
    const float distances[] = {5.0f, 45.0f, 80.0f, 80.0f};
    for (float d : distances)
        AddNode(Vector3f(0, 0, -d), {{lit, -1}});
    Node(3).settings.rendererFlags |= kLightProbeUsageProxyVolume << kRendererFlagLightProbeShift;
    // Each node's main light is fully occluded at its probe: its colour is the fade.
    InstallProbe({{5, 0.0f}});
    TestLight sun;
    sun.type = kLightDirectional;
    sun.probeOcclusion = 5;
    const int32_t main = AddLight(sun);
    const std::vector<ObjectLightEntry> list = {{main, 1001.0f}};
    SetNodeLights(std::vector<std::vector<ObjectLightEntry>>(std::size(distances), list));
    for (size_t i = 0; i < std::size(distances); ++i)
    {
        MakeProbeLit(Node(i));
        Node(i).renderCallback = &RecordLitDraw;
    }
    const float full = LightData(main).m_ShaderData.color.r;
    ASSERT_GT(full, 0.0f);
    // The fade of each node, read from its base pass.
    const auto fades = [&]()
    {
        std::vector<float> byNode(std::size(distances), -1.0f);
        for (const LitDraw& draw : DrawsOf(2))
            byNode[draw.node] = draw.lightColor.x / full;
        return byNode;
    };
    struct Case
    {
        bool shadowmask;
        int mode;
        float fades[4];
    };
    // Distance 50 fades over its last fifth: 45 is half way.
    const Case cases[] = {
        {true, 1, {1.0f, 0.5f, 0.0f, 1.0f}},
        {true, 0, {0.0f, 0.0f, 0.0f, 1.0f}},
        {false, 1, {0.0f, 0.0f, 0.0f, 1.0f}},
    };
    const ShadowCullData range = ShadowRange(50.0f, false);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.shadowmask) + " mode " + std::to_string(c.mode));
        m_Lightmaps->SetUseShadowmask(c.shadowmask);
        m_Quality->GetCurrentMutable().shadowmaskMode = c.mode;
        m_LitDraws.clear();
        RenderWithRange(range);
        const std::vector<float> drawn = fades();
        for (size_t i = 0; i < std::size(distances); ++i)
            EXPECT_NEAR(c.fades[i], drawn[i], 1e-5f) << i;
    }
    // The fade follows the sphere's radius with stable fit: 37.5 of 50 fades from 27.5 on.
    m_Lightmaps->SetUseShadowmask(true);
    m_Quality->GetCurrentMutable().shadowmaskMode = 1;
    m_LitDraws.clear();
    RenderWithRange(ShadowRange(50.0f, true));
    const std::vector<float> sphere = fades();
    EXPECT_NEAR(0.0f, sphere[1], 1e-5f);
    EXPECT_NEAR(1.0f, sphere[0], 1e-5f);
}

TEST_F(ForwardLoopSceneTest, TheLightmapsDecodeVectorsGoToTheGlobalPassState)
{
    AddNode(Vector3f(0, 0, -1), {{MaterialOf(m_Unlit), -1}});
    ShaderPropertySheet& globals = GetGlobalShaderPassState()->GetProperties();
    const Vector4f stale(7, 7, 7, 7);
    for (const char* name : {"virel_Lightmap_HDR", "virel_DynamicLightmap_HDR"})
        globals.SetVector(FastPropertyName::FromName(name), stale.GetPtr(), 0);
    RenderWithRange(ShadowRange(50.0f, false));
    EXPECT_EQ(m_Lightmaps->GetBakedLightmapDecodeValues(), GlobalVector("virel_Lightmap_HDR"));
    EXPECT_EQ(m_Lightmaps->GetRealtimeLightmapDecodeValues(), GlobalVector("virel_DynamicLightmap_HDR"));
    EXPECT_NE(stale, GlobalVector("virel_Lightmap_HDR"));
    EXPECT_NE(stale, GlobalVector("virel_DynamicLightmap_HDR"));
}

// Orders: each table lists entries already in the order the loop must draw them; every earlier
// entry sorts before every later one.
class ForwardOrderTest : public testing::Test
{
protected:
    struct Row
    {
        uint32_t sortingKey;
        int16_t queue;
        bool first;
        uint16_t staticBatch; // 0: not statically batched
        uint32_t batchKey;
        uint16_t lightmap;
        int passIndex;
        uint32_t staticBatchKey;
        float sortDistance;
        uint32_t sortingGroupWord;
    };
    void Fill(const std::vector<Row>& rows)
    {
        m_Nodes.assign(rows.size(), RenderNode());
        m_Loop = VIREL_NEW(ForwardShaderRenderLoop, kMemTempJobAlloc)(kMemTempJobAlloc);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const Row& r = rows[i];
            RenderNode& node = m_Nodes[i];
            node.settings.subMeshCount = r.staticBatch != 0 ? 1 : 0;
            node.batchingKey = r.staticBatch;
            node.settings.lightmapIndex = r.lightmap;
            RenderObjectData object = {};
            object.nodeIndex = uint32_t(i);
            object.sortingKey = r.sortingKey;
            object.renderQueue = r.queue;
            object.batchKey = r.batchKey;
            object.staticBatchKey = r.staticBatchKey;
            object.sortDistance = r.sortDistance;
            object.sortingGroupWord = r.sortingGroupWord;
            m_Loop->objects.push_back(object);
            m_Entries.push_back(
                ForwardPassEntry{nullptr, int32_t(i), uint32_t(r.passIndex) | (r.first ? kForwardPassFirst : 0u)});
        }
    }
    void TearDown() override
    {
        if (m_Loop != nullptr)
            m_Loop->Release();
    }
    template <typename Compare> void ExpectOrdered(Compare compare)
    {
        for (size_t i = 0; i < m_Entries.size(); ++i)
            for (size_t j = i + 1; j < m_Entries.size(); ++j)
            {
                EXPECT_TRUE(compare(*m_Loop, m_Nodes.data(), m_Entries[i], m_Entries[j])) << i << " before " << j;
                EXPECT_FALSE(compare(*m_Loop, m_Nodes.data(), m_Entries[j], m_Entries[i])) << j << " after " << i;
            }
    }
    bool Equal(bool (*compare)(const ForwardShaderRenderLoop&, const RenderNode*, const ForwardPassEntry&,
                               const ForwardPassEntry&),
               size_t a, size_t b)
    {
        return !compare(*m_Loop, m_Nodes.data(), m_Entries[a], m_Entries[b]) &&
               !compare(*m_Loop, m_Nodes.data(), m_Entries[b], m_Entries[a]);
    }

    std::vector<RenderNode> m_Nodes;
    std::vector<ForwardPassEntry> m_Entries;
    ForwardShaderRenderLoop* m_Loop = nullptr;
};

constexpr uint32_t kNoGroup = 0xFFFFF000u;

TEST_F(ForwardOrderTest, OpaqueEntriesSortKeyByKey)
{
    Fill({
        {1, 2000, true, 0, 5, 9, 3, 0, -9.0f, kNoGroup}, // sorting key first
        {2, 1000, true, 0, 5, 9, 3, 0, -9.0f, kNoGroup}, // then queue
        {2, 2000, true, 3, 9, 9, 3, 0, -9.0f, kNoGroup}, // first pass, statically batched: batch key
        {2, 2000, true, 4, 9, 9, 3, 0, -9.0f, kNoGroup}, // then static-batch id
        {2, 2000, true, 0, 5, 1, 3, 0, -9.0f, kNoGroup}, // static before not; lightmap
        {2, 2000, true, 0, 1, 2, 3, 0, -9.0f, kNoGroup}, // batch key
        {2, 2000, true, 0, 2, 2, 0, 0, -9.0f, kNoGroup}, // pass index
        {2, 2000, true, 0, 2, 2, 1, 9, -9.0f, kNoGroup}, // static-batch key, larger first
        {2, 2000, true, 0, 2, 2, 1, 8, -1.0f, kNoGroup}, // sort distance, nearer first
        {2, 2000, true, 0, 2, 2, 1, 8, -2.0f, kNoGroup},
        {2, 2000, false, 0, 0, 0, 0, 0, 0.0f, kNoGroup}, // not the first pass: after
    });
    ExpectOrdered(&CompareForwardOpaqueEntries);
}

TEST_F(ForwardOrderTest, TwoStaticallyBatchedNodesEndTheComparisonAtTheirBatch)
{
    // Same batch key, id and sub-mesh: equal, whatever their lightmaps, passes and static-batch
    // keys.
    Fill({
        {2, 2000, true, 3, 9, 9, 3, 0, -9.0f, kNoGroup},
        {2, 2000, true, 3, 9, 1, 0, 7, -9.0f, kNoGroup},
    });
    EXPECT_TRUE(Equal(&CompareForwardOpaqueEntries, 0, 1));
    EXPECT_TRUE(Equal(&CompareForwardTransparentEntries, 0, 1));
}

TEST_F(ForwardOrderTest, TransparentEntriesSortFarFirstAndIgnoreNoGroupBits)
{
    Fill({
        {1, 3000, true, 0, 5, 9, 3, 0, -1.0f, kNoGroup},    // sorting key first
        {2, 2600, true, 0, 5, 9, 3, 0, -1.0f, kNoGroup},    // then queue
        {2, 3000, true, 0, 5, 9, 3, 0, -9.0f, kNoGroup},    // farther first
        {2, 3000, true, 0, 5, 9, 3, 0, -4.0f, 0x00001000u}, // sorting group word
        {2, 3000, true, 0, 5, 9, 3, 0, -4.0f, 0x00002000u},
        {2, 3000, true, 0, 5, 1, 3, 0, -4.0f, 0xFFFFF001u}, // no group: lightmap decides
        {2, 3000, true, 0, 5, 2, 3, 0, -4.0f, 0xFFFFF000u},
        {2, 3000, false, 0, 0, 0, 0, 0, -4.0f, kNoGroup}, // not the first pass
    });
    ExpectOrdered(&CompareForwardTransparentEntries);
    // Words both without a group compare equal there: their object index decides, not the word.
    m_Loop->objects[6].sortingGroupWord = 0xFFFFF001u;
    m_Loop->objects[5].sortingGroupWord = 0xFFFFFFFFu;
    ExpectOrdered(&CompareForwardTransparentEntries);
}

TEST_F(ForwardLoopTest, EqualDrawKeysKeepThePassAndChangedBlocksSetItUpAgain)
{
    SharedMaterialData* material = MaterialOf(m_Unlit);
    for (int i = 0; i < 3; ++i)
        AddNode(Vector3f(0, 0, -1.0f - float(i)), {{material, -1}});
    auto setups = [this]()
    {
        int count = 0;
        for (const GfxCallRecord& record : m_Device.GetLog().Records())
            count += std::string(record.name) == "SetStencilState" ? 1 : 0;
        return count;
    };
    const int before = setups();
    Render(true);
    EXPECT_EQ(3u, m_Draws.size());
    EXPECT_EQ(1, setups() - before);
    // A node of another lightmap breaks the key.
    Node(1).settings.lightmapIndex = 2;
    const int again = setups();
    m_Draws.clear();
    Render(true);
    EXPECT_EQ(3u, m_Draws.size());
    EXPECT_EQ(2, setups() - again);
}

TEST_F(ForwardLoopTest, CallbackNodesRunBetweenTheObjectsByQueueInsideTheCameraEvents)
{
    Camera& camera = AttachCamera();
    for (intptr_t event : {10, 11, 16, 17})
        camera.AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    SharedMaterialData* early = MaterialOf(m_Unlit);
    SharedMaterialData* late = MaterialOf(m_Unlit);
    AddNode(Vector3f(0, 0, -1), {{early, 1000}});
    AddNode(Vector3f(0, 0, -1), {{late, 2400}});
    // Two projector nodes after the renderer nodes, of queues 1500 and 2450.
    for (int32_t queue : {1500, 2450})
    {
        RenderNode& node = AddNode(Vector3f(0, 0, -1), {{early, queue}});
        node.layer = queue;
        node.nodeKind = kRenderNodeKindCustom;
        node.renderCallback = &NoteCallbackNode;
    }
    m_Shared->visibleNodes.SetRendererNodeCount(2);
    m_Shared->visibleNodes.SetProjectorNodeCount(2);
    dynamic_array<RenderObjectData> objects(kMemTempAlloc);
    objects.push_back(ObjectOf(1));
    objects.push_back(ObjectOf(0));
    objects[0].renderQueue = 2400;
    objects[1].renderQueue = 1000;
    CullResults results;
    // Draws are noted among the calls through the batcher's render callback.
    ForwardRenderObjects(Context(), objects, results, true, false, false, 0);
    EXPECT_EQ((std::vector<std::string>{"event 10", "callback 1500", "callback 2450", "event 11"}), g_Calls);
    ASSERT_EQ(2u, m_Draws.size());
    EXPECT_EQ(0u, m_Draws[0].node);
    EXPECT_EQ(1u, m_Draws[1].node);

    // Transparent lists raise their own events.
    g_Calls.clear();
    objects.clear();
    ForwardRenderObjects(Context(), objects, results, false, false, false, 0);
    EXPECT_EQ((std::vector<std::string>{"event 16", "event 17"}), g_Calls);
}

TEST_F(ForwardLoopTest, AGrabPassForcesASingleScratch)
{
    constexpr int kGetRenderJobCountSlot = 11;
    m_Device.SetAnswer(kGetRenderJobCountSlot, 4);
    SharedMaterialData* material = MaterialOf(m_Unlit);
    for (int i = 0; i < 8; ++i)
        AddNode(Vector3f(0, 0, -1.0f - float(i)), {{material, -1}});
    auto lastScratchCount = [this]()
    {
        const std::vector<GfxCallRecord>& records = m_Device.GetLog().Records();
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (std::string(it->name) == "ExecuteAsyncCommand")
                return it->arguments[0].integer;
        return int64_t(-1);
    };
    Render(true);
    // Eight entries over four jobs: ranges of three.
    EXPECT_EQ(3, lastScratchCount());
    EXPECT_EQ(8u, m_Draws.size());

    // The unlit shader with a grab pass in front of its pass.
    Shader* grabbing = MakeShader("Test/Grab", 2000, {{{"ALWAYS", 1}}});
    RuntimeSubShader& subShader = *grabbing->GetRuntimeShader()->m_SubShaders[0];
    subShader.m_Passes.insert(subShader.m_Passes.begin(),
                              runtime_shader_test::MakeRuntimePass(kShaderPassKindGrab, nullptr));
    subShader.m_PassCount = int32_t(subShader.m_Passes.size());
    Node(3).materials[0].sharedData->Release();
    Node(3).materials[0].sharedData = MaterialOf(grabbing);
    Node(3).materials[0].sharedData->AddRef();
    m_Draws.clear();
    Render(true);
    EXPECT_EQ(1, lastScratchCount());
    EXPECT_EQ(8u, m_Draws.size());
}
// The built-in lightmap and LOD-fade vectors each node was drawn under.
struct ForwardDrawnConstants
{
    const RenderNode* node;
    Vector4f lightmapST;
    Vector4f dynamicLightmapST;
    Vector4f lodFade;
};
std::vector<ForwardDrawnConstants> g_DrawnConstants;
void RecordDrawnConstants(const RenderNode& node, uint32_t, uint32_t)
{
    g_DrawnConstants.push_back(ForwardDrawnConstants{&node, BuiltinVector("virel_LightmapST"),
                                                     BuiltinVector("virel_DynamicLightmapST"),
                                                     BuiltinVector("virel_LODFade")});
}

TEST_F(ForwardLoopTest, EachObjectDrawsUnderItsOwnLightmapScaleOffsetsAndLODFade)
{
    SharedMaterialData* material = MaterialOf(m_Unlit);
    struct NodeCase
    {
        uint16_t lightmap;
        uint16_t realtime;
        bool staticBatched;
        float lodFade;
        bool ownScaleOffsets;
    };
    // Equal draw keys throughout: the same lightmap index for the lightmapped ones.
    const NodeCase cases[] = {
        {3, 0xFFFF, false, 0.0f, true},
        {3, 0xFFFF, false, 0.0f, true},
        {0xFFFF, 1, false, 0.5f, true},
        // A static batch's combined mesh carries its lightmap coordinates already.
        {3, 0xFFFF, true, 0.5f, false},
        {0xFFFE, 0xFFFE, false, -0.25f, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        RenderNode& node = AddNode(Vector3f(0, 0, -1.0f - float(i)), {{material, -1}});
        node.renderCallback = &RecordDrawnConstants;
        node.settings.lightmapIndex = cases[i].lightmap;
        node.settings.realtimeLightmapIndex = cases[i].realtime;
        node.settings.subMeshCount = cases[i].staticBatched ? 1 : 0;
        node.settings.lightmapScaleOffset = Vector4f(0.5f, 0.5f, 0.1f * float(i), 0.0f);
        node.settings.realtimeLightmapScaleOffset = Vector4f(0.25f, 0.25f, 0.0f, 0.1f * float(i));
        node.lodFade = cases[i].lodFade;
    }
    g_DrawnConstants.clear();
    Render(true);
    ASSERT_EQ(std::size(cases), g_DrawnConstants.size());
    for (const ForwardDrawnConstants& drawn : g_DrawnConstants)
    {
        // The loop draws in its own order.
        const size_t i = size_t(drawn.node - &Node(0));
        ASSERT_LT(i, std::size(cases));
        SCOPED_TRACE(i);
        const Vector4f identity(1.0f, 1.0f, 0.0f, 0.0f);
        const Vector4f baked = cases[i].ownScaleOffsets ? Node(i).settings.lightmapScaleOffset : identity;
        const Vector4f realtime = cases[i].ownScaleOffsets ? Node(i).settings.realtimeLightmapScaleOffset : identity;
        EXPECT_FLOAT_EQ(baked.z, drawn.lightmapST.z);
        EXPECT_FLOAT_EQ(baked.x, drawn.lightmapST.x);
        EXPECT_FLOAT_EQ(realtime.w, drawn.dynamicLightmapST.w);
        EXPECT_FLOAT_EQ(realtime.x, drawn.dynamicLightmapST.x);
        EXPECT_FLOAT_EQ(std::fabs(cases[i].lodFade), drawn.lodFade.x);
    }
}
} // namespace

namespace
{
// The probe vectors each node was drawn under.
struct ForwardDrawnProbes
{
    const RenderNode* node;
    Vector4f occlusion;
    Vector4f specCubeDecode;
    Vector4f volumeParams;
};
std::vector<ForwardDrawnProbes> g_DrawnProbes;
void RecordDrawnProbes(const RenderNode& node, uint32_t, uint32_t)
{
    g_DrawnProbes.push_back(ForwardDrawnProbes{&node, BuiltinVector("virel_ProbesOcclusion"),
                                               BuiltinVector("virel_SpecCube0_HDR"),
                                               BuiltinVector("virel_ProbeVolumeParams")});
}

// Values a draw before the loop left in the block are not what the loop's objects draw under:
// neutral occlusion and reflection probes, and the default proxy volume, enabled only for the
// node that asks for a volume.
TEST_F(ForwardLoopTest, ObjectsDrawUnderNeutralProbeValuesAndTheirOwnProxyVolumeState)
{
    SharedMaterialData* material = MaterialOf(m_Unlit);
    const bool asksForVolume[] = {false, true, false};
    for (size_t i = 0; i < std::size(asksForVolume); ++i)
    {
        RenderNode& node = AddNode(Vector3f(0, 0, -1.0f - float(i)), {{material, -1}});
        node.renderCallback = &RecordDrawnProbes;
        if (asksForVolume[i])
        {
            node.settings.rendererFlags |= kLightProbeUsageProxyVolume << kRendererFlagLightProbeShift;
            node.lightProbeProxyVolumeIndex = 0;
        }
    }
    for (const char* name : {"virel_ProbesOcclusion", "virel_SpecCube0_HDR", "virel_ProbeVolumeParams"})
    {
        int slot = -1;
        ASSERT_TRUE(FindBuiltinVectorParam(name, &slot)) << name;
        GetGfxDevice().GetBuiltinParams().vectors[slot] = Vector4f(7.0f, 7.0f, 7.0f, 7.0f);
    }
    g_DrawnProbes.clear();
    Render(true);
    ASSERT_EQ(std::size(asksForVolume), g_DrawnProbes.size());
    for (const ForwardDrawnProbes& drawn : g_DrawnProbes)
    {
        const size_t i = size_t(drawn.node - &Node(0));
        ASSERT_LT(i, std::size(asksForVolume));
        SCOPED_TRACE(i);
        EXPECT_EQ(Vector4f(1.0f, 1.0f, 1.0f, 1.0f), drawn.occlusion);
        EXPECT_EQ(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), drawn.specCubeDecode);
        // Enabled, global space, texel value 1.
        EXPECT_EQ(Vector4f(asksForVolume[i] ? 1.0f : 0.0f, 1.0f, 1.0f, 0.0f), drawn.volumeParams);
    }
}

// A node that names one of the culling results' volumes draws with that volume's record.
TEST_F(ForwardLoopTest, ANodeDrawsWithTheProxyVolumeItNames)
{
    LightProbeProxyVolumeRenderData volume;
    volume.texelSizeX = 0.125f;
    volume.localSpace = 1;
    m_Shared->lightProbeProxyVolumes.push_back(LightProbeProxyVolumeRenderData());
    m_Shared->lightProbeProxyVolumes.push_back(volume);
    RenderNode& node = AddNode(Vector3f(0, 0, -1.0f), {{MaterialOf(m_Unlit), -1}});
    node.renderCallback = &RecordDrawnProbes;
    node.settings.rendererFlags |= kLightProbeUsageProxyVolume << kRendererFlagLightProbeShift;
    node.lightProbeProxyVolumeIndex = 1;
    g_DrawnProbes.clear();
    Render(true);
    ASSERT_EQ(1u, g_DrawnProbes.size());
    // Enabled, local space, the volume's texel width.
    EXPECT_EQ(Vector4f(1.0f, 0.0f, 0.125f, 0.0f), g_DrawnProbes[0].volumeParams);
}
} // namespace
