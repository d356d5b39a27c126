// The deferred shading loop and its lights on the recording device: the G-buffer stencil
// references, targets and shadow fade, how each light is planned (quad or volume, marking, the
// camera inside, mixing passes, excluded layers), the classification of objects into G-buffer
// and forward ones, and the loop as a whole: nothing without its shader (the message), each
// object's deferred pass drawn with its stencil reference, the objects without one handed back
// and the camera events in order; a light's shadow map taken from the camera's cache with the
// keywords of its type and the quality level, and the reflections between the G-buffer and the
// lights. The light pre-pass loop the same way: its base and final passes, the objects it hands
// back, the light buffer it makes without a light (and the camera depth's usage it then resets),
// and what it does without its lighting shader.
// The motion-vector loop: which objects draw their motion, with which pass, only when the camera
// asks for depth and motion, and the view-projection the camera keeps for the next frame.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DeferredVolumeMeshes.h"
#include "Runtime/Lighting/LightLayerTable.h"
#include "Runtime/Lighting/LightPrePassLoop.h"
#include "Runtime/Lighting/MotionVectorLoop.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace deferred_shading_test
{
// The reference is built from independent bits: 0x80 is set in each case, 0x40 marks an object
// without a lightmap, 0x20 one beyond the shadow distance, and a layer bit from 0 to 3 sets that
// low bit. With both flags and layer bit 3 this is 0x80 + 0x40 + 0x20 + 0x08 = 0xE8.
TEST(DeferredShading, TheGBufferStencilReferenceCarriesLightmapShadowRangeAndLayerBits)
{
    // A layer bit of -1 stands for a layer without a stencil bit. Bit 7 is out of range for layers
    // and must leave the reference at 0x80 instead of spilling into the flag bits.
    struct Case
    {
        bool noLightmap, beyondShadows;
        int32_t layerBit, expected;
    } const cases[] = {
        {false, false, -1, 0x80}, {true, false, -1, 0xC0}, {false, true, -1, 0xA0},
        {true, true, 3, 0xE8},    {false, false, 0, 0x81}, {false, false, 7, 0x80},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, DeferredGBufferStencilRef(c.noLightmap, c.beyondShadows, c.layerBit))
            << c.noLightmap << c.beyondShadows << " layer bit " << c.layerBit;
}

// The returned count is what a caller may read from the array. Only the target shadowmask mode
// adds a fifth entry; the forward mode stays at four because its objects leave the G-buffer
// instead.
TEST(DeferredShading, TheGBufferHasFourTargetsOrFiveWithTheShadowmaskAndUsesTheCameraInHighDynamicRange)
{
    // The array has room for the largest layout, since the last call writes index 4. It is reused
    // by all three calls, so each group of expectations has to directly follow its own call.
    GBufferTargetDesc targets[kGBufferMaxTargets];
    EXPECT_EQ(4, DescribeGBufferTargets(false, kDeferredShadowmaskNone, true, targets));
    EXPECT_EQ(10, targets[0].builtinType);
    EXPECT_EQ(0, targets[0].colorSpace) << "albedo is sRGB";
    EXPECT_EQ(8, targets[2].colorFormat);
    EXPECT_EQ(1, targets[2].colorSpace);
    EXPECT_EQ(13, targets[3].builtinType);
    EXPECT_EQ(8, targets[3].colorFormat);

    // Two inputs change at once here: the first argument replaces target 3 with the camera's own
    // target, shown by a built-in type of -1, and the third takes target 2 from format 8 down to
    // 0.
    EXPECT_EQ(4, DescribeGBufferTargets(true, kDeferredShadowmaskForward, false, targets));
    EXPECT_EQ(-1, targets[3].builtinType) << "the camera target is target 3";
    EXPECT_EQ(0, targets[2].colorFormat) << "without 10-bit targets";

    EXPECT_EQ(5, DescribeGBufferTargets(false, kDeferredShadowmaskTarget, true, targets));
    EXPECT_EQ(16, targets[4].builtinType);
    EXPECT_EQ(1.0f, targets[4].clearValue) << "the shadow mask starts white";
}

// The fade is a line over view distance, distance * z + w, so a shader needs one multiply and one
// add. For a distance of 50 the band starts at 40, which gives z = 1 / (50 - 40) = 0.1 and w = -40
// * 0.1 = -4. The y component is 200 / 50 = 4.
TEST(DeferredShading, TheShadowFadeEndsAtTheFadeDistance)
{
    const Vector4f fade = ComputeDeferredShadowFade(50.0f, 50.0f, 200.0f);
    EXPECT_FLOAT_EQ(0.0f, fade.x);
    EXPECT_FLOAT_EQ(4.0f, fade.y);
    EXPECT_FLOAT_EQ(0.1f, fade.z);
    EXPECT_FLOAT_EQ(-4.0f, fade.w);
    // Fading over the last fifth: 0 at the start of the band, 1 at its end.
    EXPECT_NEAR(0.0f, 40.0f * fade.z + fade.w, 1e-5f);
    EXPECT_NEAR(1.0f, 50.0f * fade.z + fade.w, 1e-5f);

    // A shadow distance of zero makes y infinite, as 200 / 0, but z and w must stay finite. With z
    // = 0 and w = 1 the line gives 1 at each distance, so shadows are fully faded everywhere.
    const Vector4f none = ComputeDeferredShadowFade(0.0f, 0.0f, 200.0f);
    EXPECT_TRUE(std::isinf(none.y));
    EXPECT_EQ(0.0f, none.z);
    EXPECT_EQ(1.0f, none.w);
}

// The exclusion mask gathers the layers missing from at least one light's culling mask, leaving
// out lights whose mask is 0. Only layers in that mask need a stencil bit, so a light that reaches
// nothing must not use up the few bits there are.
TEST(DeferredShading, ExcludedLayersAndTheShadowmaskModeComeFromTheVisibleLights)
{
    ActiveLights lights;
    EXPECT_EQ(0u, DeferredLightExclusionMask(lights));
    EXPECT_EQ(kDeferredShadowmaskNone, ChooseDeferredShadowmaskMode(lights, 8));
    VisibleLight all, some, none;
    // Clearing bits 1 and 2 of a full mask leaves out exactly those two layers, so the inverse,
    // 0x6, is the exclusion expected from the three lights together.
    some.cullingMask = ~0x6u;
    none.cullingMask = 0;
    lights.lights.push_back(all);
    lights.lights.push_back(some);
    lights.lights.push_back(none);
    EXPECT_EQ(0x6u, DeferredLightExclusionMask(lights)) << "a light of mask 0 excludes nothing";

    // Visible lights alone do not switch the shadowmask on; the light must carry the lightmapping
    // bits set next. The same lights then give the extra target with 8 as the second argument and
    // the forward mode with 4, which is too few for a five-target G-buffer.
    EXPECT_EQ(kDeferredShadowmaskNone, ChooseDeferredShadowmaskMode(lights, 8));
    lights.lights[1].lightmappingMask = int32_t(kLightmappingMaskShadowMaskChannel | kLightmappingMaskMixed);
    EXPECT_EQ(kDeferredShadowmaskTarget, ChooseDeferredShadowmaskMode(lights, 8));
    EXPECT_EQ(kDeferredShadowmaskForward, ChooseDeferredShadowmaskMode(lights, 4));
    // The records hold no light: nothing to release.
}

// The test takes the object's view depth, subtracts its extent along the view axis and compares
// the result with the shadow distance, the limit included. At depth 11 an extent of 1 reaches 10
// and is in range, while an extent of 0.5 reaches only 10.5 and is not, however wide the box is.
TEST(DeferredShading, AnObjectIsInShadowRangeWhileItsBoundsReachIntoIt)
{
    const Matrix4x4f view = Matrix4x4f::identity;
    EXPECT_TRUE(IsWithinDeferredShadowRange(view, AABB(Vector3f(0, 0, -5), Vector3f(1, 1, 1)), 5.0f, 10.0f));
    EXPECT_TRUE(IsWithinDeferredShadowRange(view, AABB(Vector3f(0, 0, -11), Vector3f(1, 1, 1)), 11.0f, 10.0f));
    EXPECT_FALSE(IsWithinDeferredShadowRange(view, AABB(Vector3f(0, 0, -11), Vector3f(5, 5, 0.5f)), 11.0f, 10.0f))
        << "only the extent along the view axis counts";
}

// A light becomes a full-screen quad when it has no volume to draw (directional, area) or when its
// volume is cut by both clip planes. Cut by the near plane alone, the camera is inside the volume.
// A marking step needs a volume whole between the planes and a mixing of 0, so the spot with
// mixing 1 goes without it.
TEST(DeferredLights, EachLightIsAQuadOrAVolumeByItsTypeAndThePlanesItReaches)
{
    // No layer is excluded in this table and the lights below have a full culling mask, so the
    // read masks and references hold only the flag bits, and excludedBits has to be 0.
    LightLayerTable table;
    BuildLightLayerTable(table, 0);
    // Mixing 1 reads 0xC0 and compares with 0xC0, so it lights only pixels with bit 6 set, which
    // are those of objects without a lightmap. Mixing 2 is the one case with two passes, whose
    // references differ in bit 6: 0xC0, then 0x80.
    struct Case
    {
        const char* name;
        int type;
        bool nearPlane, farPlane;
        int mixing;
        bool quad, marking, inside;
        int passes;
        int32_t readMask0, reference0, reference1;
    } const cases[] = {
        {"directional", kLightDirectional, false, false, 0, true, false, false, 1, 0x80, 0x80, 0},
        {"small point", kLightPoint, false, false, 0, false, true, false, 1, 0x80, 0x80, 0},
        {"small spot, mixing 1", kLightSpot, false, false, 1, false, false, false, 1, 0xC0, 0xC0, 0},
        {"point around the camera", kLightPoint, true, false, 0, false, false, true, 1, 0x80, 0x80, 0},
        {"spot beyond the far plane", kLightSpot, false, true, 0, false, false, false, 1, 0x80, 0x80, 0},
        {"point through both planes", kLightPoint, true, true, 0, true, false, false, 1, 0x80, 0x80, 0},
        {"area", kLightArea, false, false, 0, true, false, false, 1, 0x80, 0x80, 0},
        {"mixing 2", kLightPoint, false, false, 2, false, false, false, 2, 0x80, 0xC0, 0x80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DeferredLightPlan plan = PlanDeferredLight(c.type, c.nearPlane, c.farPlane, c.mixing, ~0u, table);
        EXPECT_EQ(c.quad, plan.asQuad);
        EXPECT_EQ(c.marking, plan.marking);
        EXPECT_EQ(c.inside, plan.inside);
        ASSERT_EQ(c.passes, plan.passCount);
        EXPECT_EQ(c.readMask0, plan.readMask[0]);
        EXPECT_EQ(c.reference0, plan.reference[0]);
        // The second reference has a meaning only in a two-pass plan. The zeros in the other rows
        // are filler and are not compared.
        if (c.passes == 2)
        {
            EXPECT_EQ(c.reference1, plan.reference[1]);
        }
        EXPECT_EQ(0u, plan.excludedBits);
    }
}

// Bits are given out from 3 downwards in order of layer number: layer 1 gets bit 3, layer 3 bit 2,
// layer 4 bit 1 and layer 8 bit 0. Layer 9 comes fifth and finds none left, so a light that
// excludes only layer 9 has nothing to test.
TEST(DeferredLights, OnlyTheFirstFourExcludedLayersHaveStencilBits)
{
    LightLayerTable table;
    // Layers 1, 3, 4, 8 and 9 are excluded by some light: 9 gets no bit.
    BuildLightLayerTable(table, (1u << 1) | (1u << 3) | (1u << 4) | (1u << 8) | (1u << 9));
    EXPECT_EQ(0u, ExcludedLayerStencilBits(~0u, table));
    EXPECT_EQ(1u << 3, ExcludedLayerStencilBits(~(1u << 1), table));
    EXPECT_EQ((1u << 2) | (1u << 0), ExcludedLayerStencilBits(~((1u << 3) | (1u << 8)), table));
    EXPECT_EQ(0u, ExcludedLayerStencilBits(~(1u << 9), table)) << "a fifth layer is still lit";
    // Excluding layer 4 adds its bit 1 to the read mask, 0x80 | 0x02 = 0x82, but not to the
    // reference. A pixel of that layer holds the bit and so compares 0x82 with 0x80 and is left
    // unlit; other G-buffer pixels still match.
    const DeferredLightPlan plan = PlanDeferredLight(kLightPoint, false, false, 0, ~(1u << 4), table);
    EXPECT_EQ(1u << 1, plan.excludedBits);
    EXPECT_EQ(0x82, plan.readMask[0]);
    EXPECT_EQ(0x80, plan.reference[0]) << "pixels of the excluded layer fail the test";
    EXPECT_TRUE(plan.markingTestsExcluded);
}

// The main light is held apart from the others so that it can be drawn after them. It is the first
// visible light, but only when hasMainLight is set; without the flag the same light joins the
// ordinary list.
TEST(DeferredLights, TheMainLightIsDrawnLastAndOffScreenLightsNotAtAll)
{
    ActiveLights visible;
    visible.hasMainLight = true;
    for (int i = 0; i < 4; ++i)
    {
        VisibleLight light;
        light.type = i == 0 ? kLightDirectional : kLightPoint;
        light.offScreen = i == 2;
        // The list built below stores pointers to elements of this vector, so no light may be
        // added once the list exists: growing the vector would move the elements.
        visible.lights.push_back(light);
    }
    DeferredLightList list;
    BuildDeferredLightList(visible, list);
    EXPECT_EQ(&visible.lights[0], list.main.light);
    ASSERT_EQ(2u, list.lights.size());
    EXPECT_EQ(&visible.lights[1], list.lights[0].light);
    EXPECT_EQ(&visible.lights[3], list.lights[1].light);

    // Building into the same list again must start it afresh. Lights 0, 1 and 3 make three
    // entries; leftovers of the first build would make five and keep the old main light.
    visible.hasMainLight = false;
    BuildDeferredLightList(visible, list);
    EXPECT_EQ(nullptr, list.main.light);
    EXPECT_EQ(3u, list.lights.size());
}

// Probes follow the same rule as light volumes: marked when clear of both planes, drawn from
// inside when reaching the near plane, a quad when reaching both. The blend distance counts as
// part of the box, since the probe still has an effect there.
TEST(DeferredReflections, AProbeBoxIsMarkedDrawnFromInsideOrAQuadByTheClipPlanesItReaches)
{
    // The camera at the origin looking down -z, near 0.3, far 100.
    const Matrix4x4f view = Matrix4x4f::identity;
    struct Case
    {
        Vector3f centre;
        Vector3f extents;
        float blend;
        bool asQuad, marking, inside;
    };
    // In the last case the extent of 1 and the blend of 3 reach 4 along the view axis, which
    // leaves depth 1, still beyond the near plane at 0.3. The camera is nevertheless expected to
    // count as inside, so the reach measured has to be larger than the one along the axis; the
    // half diagonal, 4 * sqrt(3) or about 6.9, would be enough.
    const Case cases[] = {
        {Vector3f(0, 0, -10), Vector3f(1, 1, 1), 0.5f, false, true, false},    // within both planes
        {Vector3f(0, 0, -1), Vector3f(1, 1, 1), 0.0f, false, false, true},     // around the camera
        {Vector3f(0, 0, -99), Vector3f(1, 1, 1), 0.0f, false, false, false},   // through the far plane
        {Vector3f(0, 0, -50), Vector3f(60, 60, 60), 0.0f, true, false, false}, // both
        {Vector3f(0, 0, -5), Vector3f(1, 1, 1), 3.0f, false, false, true},     // the blend reaches the camera
    };
    for (const Case& c : cases)
    {
        const DeferredProbePlan plan = PlanDeferredReflectionProbe(c.centre, c.extents, c.blend, view, 0.3f, 100.0f);
        EXPECT_EQ(c.asQuad, plan.asQuad) << c.centre.z;
        EXPECT_EQ(c.marking, plan.marking) << c.centre.z;
        EXPECT_EQ(c.inside, plan.inside) << c.centre.z;
    }
}

// Every face of each volume faces outwards and keeps what it must hold inside: the unit sphere,
// the unit cone of cotangent 1, the unit cube.
TEST(DeferredLights, TheVolumeMeshesEncloseWhatTheyStandFor)
{
    // nearestFace is the smallest distance from the origin to the plane of a face. A distance of 1
    // means that the faces touch the unit sphere from outside, so a light's sphere is never
    // clipped by the flat faces. The pyramid has 0 because faces pass through its tip at the
    // origin, and the unit cube has its faces at 0.5.
    struct Case
    {
        int kind;
        size_t triangles;
        float nearestFace;
    } const cases[] = {
        {kDeferredMeshIcosahedron, 20, 1.0f},
        {kDeferredMeshIcosphere, 320, 1.0f},
        {kDeferredMeshPyramid, 6, 0.0f},
        {kDeferredMeshCube, 12, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(GetDeferredVolumeMeshName(c.kind));
        const DeferredVolumeGeometry g = BuildDeferredVolumeGeometry(c.kind);
        ASSERT_EQ(c.triangles * 3, g.indices.size());
        // A point well inside: the centre, or a point on the cone's axis.
        const Vector3f inside = c.kind == kDeferredMeshPyramid ? Vector3f(0, 0, 0.5f) : Vector3f(0, 0, 0);
        // This starts far above the distance of any face, so the first triangle always replaces
        // it.
        float nearest = 1e9f;
        for (size_t i = 0; i < g.indices.size(); i += 3)
        {
            const Vector3f& a = g.positions[g.indices[i]];
            // The normal comes from the winding of the three indices, so this checks the index
            // order as well as the positions. With a reversed triangle, culling would drop the
            // wrong side of the volume.
            Vector3f n = Cross(g.positions[g.indices[i + 1]] - a, g.positions[g.indices[i + 2]] - a);
            n = n / std::sqrt(Dot(n, n));
            // The pyramid could not be tested from the origin: its faces through the tip would
            // give a product of exactly 0, which is not greater than 0.
            EXPECT_GT(Dot(n, a - inside), 0.0f) << "triangle " << i / 3 << " faces outwards";
            // With a unit normal, the product with any point of the face is the signed distance of
            // its plane from the origin. The absolute value keeps the distance check independent
            // of the winding check above.
            nearest = std::min(nearest, std::fabs(Dot(n, a)));
        }
        EXPECT_NEAR(c.nearestFace, nearest, 1e-4f);
    }
    // The kind one past the last is not a mesh and must give empty geometry rather than read
    // beyond a table.
    EXPECT_TRUE(BuildDeferredVolumeGeometry(kDeferredMeshCount).positions.empty());
}

// Camera callbacks are plain functions without a fixture, so the order of events is gathered in a
// global. SetUp clears it, otherwise events of an earlier test would show up in the next one.
std::vector<std::string> g_Events;
// The user data is not a pointer to anything: it carries the event number given at registration
// and is only turned back into an integer, never dereferenced.
void NoteEvent(Camera&, void* userData)
{
    g_Events.push_back(std::to_string(reinterpret_cast<intptr_t>(userData)));
}

// The fixture replaces process-wide state for the length of a test: the graphics settings manager,
// a capability flag and, if there is none, the temporary texture pool. What SetUp replaces,
// TearDown has to put back, or later tests would run with the settings object made here.
class DeferredLoopTest : public render_loop_test::RenderLoopTestScene
{
protected:
    explicit DeferredLoopTest(GfxRendererType renderer = kGfxRendererOpenGLES3x) : RenderLoopTestScene(renderer) {}

    // The base class has to be set up first, because the shaders, the tracked objects and the
    // recording device used below come from it.
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        g_Events.clear();
        // Stencil references of the passes: 1 DEFERRED, 2 FORWARDBASE.
        m_Deferred = MakeShader("Test/Deferred", 2000, {{{"DEFERRED", 1}}, {{"FORWARDBASE", 2}}});
        m_ForwardOnly = MakeShader("Test/ForwardOnly", 2000, {{{"FORWARDBASE", 2}}});
        // The previous manager is kept so that TearDown can restore it. Fresh settings start
        // without a deferred shader, which the tests of a missing shader rely on.
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Track(Object::Produce<GraphicsSettings>());
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);
        // The pool may already exist. m_OwnPool records whether this fixture made it, so that
        // TearDown never destroys a pool that belongs to someone else.
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        // The device makes real surfaces for the G-buffer's textures.
        for (int slot : {93, 94, 95, 112, 113, 123, 125})
            m_Device.SetPassThrough(slot, true);
        m_Device.SetAnswer(114, true);
        m_Device.SetAnswer(115, true);
        // The flag is forced on so that the tests do not depend on what the capabilities say about
        // this format; the old value returns in TearDown.
        m_SavedFormat = GetGraphicsCaps().supportsRenderTextureFormat[0];
        GetGraphicsCaps().supportsRenderTextureFormat[0] = true;
    }
    // The order matters: the loop and the cached materials go first, while the settings, shaders
    // and pool they may use still exist, and the base class goes last because it owns the device
    // and the tracked objects.
    void TearDown() override
    {
        if (m_Loop != nullptr)
            m_Loop->Release();
        ForgetDeferredShadingMaterials();
        GetGraphicsCaps().supportsRenderTextureFormat[0] = m_SavedFormat;
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        if (m_CameraObject != nullptr)
            DestroyObjectImmediate(m_CameraObject);
        // A pooled texture may still be the active target. Clearing it before the pool is
        // destroyed keeps the active pointer from outliving its texture.
        RenderTexture::SetActive(nullptr);
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        RenderLoopTestScene::TearDown();
    }

    // Builds by hand the record a loop expects for one visible node, using only the node's first
    // material. The queue is fixed at 2000, the one the test shaders are made with, so the queue
    // plays no part in the sorting.
    RenderObjectData ObjectOf(uint32_t nodeIndex)
    {
        const RenderNode& node = Node(nodeIndex);
        RenderObjectData object = {};
        object.shader = node.materials[0].sharedData->shader;
        object.nodeIndex = nodeIndex;
        object.renderQueue = 2000;
        // A sub-shader of -1 leaves the choice to the shader itself.
        object.subShader = -1;
        // The camera looks down -z, so the depth is the negated z of the bounds' centre: a node at
        // z = -2 has depth 2 and sort distance -2.
        object.viewDepth = -node.worldAABB.GetCenter().z;
        object.sortDistance = -object.viewDepth;
        // All objects share one sorting group, so their order comes from the other keys.
        object.sortingGroupWord = 0xFFFFF000u;
        return object;
    }
    // Objects are listed in node order, so an index reported by a loop is also the position of the
    // AddNode call in the test, as the numbered comments beside those calls assume.
    dynamic_array<RenderObjectData> AllObjects()
    {
        dynamic_array<RenderObjectData> objects(kMemTempAlloc);
        for (uint32_t i = 0; i < m_Shared->visibleNodes.GetRendererNodeCount(); ++i)
            objects.push_back(ObjectOf(i));
        return objects;
    }
    // Fills in a loop by hand and runs only the classification, so its results can be read without
    // a camera or any drawing. The loop keeps a pointer to the forward list, which has to outlive
    // it. The loop stays in m_Loop for the test to inspect; a test that classifies twice must
    // release it and reset the pointer in between.
    void Classify(dynamic_array<RenderObjectData>& forward, float shadowDistance, int shadowmaskMode,
                  uint32_t exclusionMask)
    {
        m_Loop = VIREL_NEW(DeferredRenderLoop, kMemTempJobAlloc)(kMemTempJobAlloc);
        m_Loop->context = &Context();
        dynamic_array<RenderObjectData> objects = AllObjects();
        m_Loop->objects.assign(objects.begin(), objects.end());
        // The order is the identity, so objects handed back appear in the order in which the nodes
        // were added.
        for (size_t i = 0; i < objects.size(); ++i)
            m_Loop->order.push_back(int32_t(i));
        m_Loop->forwardObjects = &forward;
        m_Loop->shadowDistance = shadowDistance;
        m_Loop->shadowmaskMode = shadowmaskMode;
        m_Loop->lightExclusionMask = exclusionMask;
        ClassifyDeferredObjects(*m_Loop);
    }
    // Must be called before rendering, since the loops take the camera from the context. The 32 by
    // 32 rectangle also matters to the light buffer tests, which tell a full-size target from the
    // smaller fake one by its width.
    Camera& AttachCamera()
    {
        m_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
        Camera* camera = m_CameraObject->QueryComponent<Camera>();
        Context().camera = camera;
        Context().pixelRect = Rectf(0.0f, 0.0f, 32.0f, 32.0f);
        return *camera;
    }
    // The deferred shading shader: two passes.
    void SetDeferredShader(int passes)
    {
        // The number of passes is a parameter because one pass is too few for the loop and two are
        // enough; the tests of the error message use the short form. The references from 100
        // upwards differ from those of the object shaders.
        std::vector<render_loop_test::PassForm> forms;
        for (int i = 0; i < passes; ++i)
            forms.push_back({"ALWAYS", 100 + i});
        Shader* shader = MakeShader("Hidden/Test-DeferredShading", 2000, {forms});
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderDeferred).m_Shader = shader;
    }
    // Runs the whole loop on all nodes with empty cull results, so there are no lights or probes
    // unless a test supplies them. Only the forward list outlives the call; the rest of the output
    // is dropped.
    void Render(dynamic_array<RenderObjectData>& forward)
    {
        DeferredLoopOutput output = {&forward, nullptr, nullptr, false};
        CullResults results;
        RenderDeferredShading(Context(), AllObjects(), results, output);
    }

    Shader* m_Deferred = nullptr;
    Shader* m_ForwardOnly = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    GameManager* m_SavedSettings = nullptr;
    // Set by Classify only. TearDown releases it when it is not null, so a test that releases it
    // earlier has to null it as well.
    DeferredRenderLoop* m_Loop = nullptr;
    GameObject* m_CameraObject = nullptr;
    bool m_OwnPool = false;
    bool m_SavedFormat = false;
};

// The four nodes differ in one respect each, so a wrong result points to one rule. The shadow
// distance is 10: the nodes at depths 2 to 4 are within it and the one at 40 is not.
TEST_F(DeferredLoopTest, ObjectsWithoutADeferredPassOrThatTheShadowmaskSendsForwardAreHandedBack)
{
    SharedMaterialData* deferred = MaterialOf(m_Deferred);
    AddNode(Vector3f(0, 0, -2), {{deferred, -1}});                  // 0: G-buffer
    AddNode(Vector3f(0, 0, -3), {{MaterialOf(m_ForwardOnly), -1}}); // 1: no deferred pass
    AddNode(Vector3f(0, 0, -4), {{deferred, -1}});                  // 2: lightmapped
    AddNode(Vector3f(0, 0, -40), {{deferred, -1}});                 // 3: far away, layer 5
    // Index 0 is a valid lightmap, so this makes the node lightmapped; the other nodes keep the
    // default, which means none.
    Node(2).settings.lightmapIndex = 0;
    Node(3).layer = 5;
    Node(1).settings.rendererFlags |= 1u << 8; // receives shadows
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    // The mask excludes all 32 layers, but bits are scarce, so only layers 0 and 5, which hold
    // G-buffer objects, take part. In layer order they get bits 3 and 2.
    Classify(forward, 10.0f, kDeferredShadowmaskNone, ~0u);
    ASSERT_EQ(1u, forward.size());
    EXPECT_EQ(1u, forward[0].nodeIndex);
    EXPECT_EQ(1, m_Loop->forwardReceivers.load()) << "a forward receiver in range";
    EXPECT_NE(0, m_Loop->classification[0] & kDeferredInShadowRange);
    EXPECT_EQ(0, m_Loop->classification[3] & kDeferredInShadowRange);
    EXPECT_TRUE(m_Loop->receiverBounds.IsValid());
    // Only layers holding G-buffer objects get a light-layer bit.
    EXPECT_EQ(3, m_Loop->lightLayers.stencilBit[0]);
    EXPECT_EQ(2, m_Loop->lightLayers.stencilBit[5]);
    // The first loop has to go before Classify makes another, because m_Loop can hold only one.
    m_Loop->Release();
    m_Loop = nullptr;

    forward.clear();
    // Now just layer 5 is excluded by a light, so it moves up to bit 3 and layer 0 gets -1. Node 1
    // has no deferred pass and node 2 is lightmapped, which makes two forward objects, in node
    // order.
    Classify(forward, 10.0f, kDeferredShadowmaskForward, 1u << 5);
    ASSERT_EQ(2u, forward.size()) << "the lightmapped object goes forward in shadowmask mode 2";
    EXPECT_EQ(2u, forward[1].nodeIndex);
    EXPECT_NE(0, m_Loop->classification[2] & kDeferredDrawnForward);
    EXPECT_EQ(-1, m_Loop->lightLayers.stencilBit[0]) << "no light excludes layer 0";
    EXPECT_EQ(3, m_Loop->lightLayers.stencilBit[5]);
}

// Both ways of lacking a usable shader are covered: no shader in the settings, then one with too
// few passes. The loop must give up before it classifies anything, which is why even the object
// that has only a forward pass is not reported.
TEST_F(DeferredLoopTest, WithoutItsShaderTheLoopSaysSoAndDrawsNothing)
{
    AttachCamera();
    AddNode(Vector3f(0, 0, -2), {{MaterialOf(m_ForwardOnly), -1}});
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    Render(forward);
    EXPECT_TRUE(m_Draws.empty());
    EXPECT_TRUE(forward.empty()) << "no objects are reported without the loop";

    SetDeferredShader(1);
    // The counter is created after the first render, so it counts only the message of the one-pass
    // shader.
    ErrorLogCounter errors;
    Render(forward);
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ("This custom render path shader needs to have at least 2 passes.", errors.Last());
    EXPECT_TRUE(m_Draws.empty());
    EXPECT_TRUE(forward.empty());
}

TEST_F(DeferredLoopTest, TheGBufferDrawsEachDeferredObjectWithItsStencilReferenceInsideItsCameraEvents)
{
    Camera& camera = AttachCamera();
    camera.SetClearFlags(Camera::kClearNothing);
    // The event number doubles as the user data, so g_Events shows directly which events ran and
    // in what order.
    for (intptr_t event = 4; event <= 9; ++event)
        camera.AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    SetDeferredShader(2);
    SharedMaterialData* deferred = MaterialOf(m_Deferred);
    AddNode(Vector3f(0, 0, -2), {{deferred, -1}});                  // 0
    AddNode(Vector3f(0, 0, -3), {{MaterialOf(m_ForwardOnly), -1}}); // 1: forward
    AddNode(Vector3f(0, 0, -4), {{deferred, -1}});                  // 2: lightmapped
    // At depth 5000 the object still has to be drawn into the G-buffer; only its shadow range bit
    // changes.
    AddNode(Vector3f(0, 0, -5000), {{deferred, -1}});               // 3: beyond the shadow distance
    Node(2).settings.lightmapIndex = 0;
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    Render(forward);
    ASSERT_EQ(1u, forward.size());
    EXPECT_EQ(1u, forward[0].nodeIndex);
    // The reference set while drawing replaces the 1 of the shader's own pass. Node 0 gets 0x80 +
    // 0x40 = 0xC0, the lightmapped node 2 only 0x80, and the far node 3 gets 0x80 + 0x40 + 0x20 =
    // 0xE0.
    std::map<uint32_t, int32_t> references;
    for (const render_loop_test::Draw& draw : m_Draws)
        references[draw.node] = draw.passRef;
    EXPECT_EQ((std::map<uint32_t, int32_t>{{0, 0xC0}, {2, 0x80}, {3, 0xE0}}), references)
        << "a lightmapped object keeps bit 6 clear, a far one sets bit 5";
    // The map keeps one entry for each node and would hide an object drawn twice, so the number of
    // draws is checked separately.
    EXPECT_EQ(3u, m_Draws.size());
    EXPECT_EQ((std::vector<std::string>{"4", "5", "6", "7", "8", "9"}), g_Events);
}

// Reuses the settings, pool and camera of the deferred fixture and adds shaders with the two
// pre-pass passes. The renderer is passed on to the base so that a derived fixture can run the
// same loop on another device type.
class PrePassLoopTest : public DeferredLoopTest
{
protected:
    explicit PrePassLoopTest(GfxRendererType renderer = kGfxRendererOpenGLES3x) : DeferredLoopTest(renderer) {}

    void SetUp() override
    {
        DeferredLoopTest::SetUp();
        // Stencil references of the passes: 11 PREPASSBASE, 12 PREPASSFINAL, 13 a final pass of
        // a sub-shader without a base pass.
        m_PrePass = MakeShader("Test/PrePass", 2000, {{{"PREPASSBASE", 11}, {"PREPASSFINAL", 12}}});
        m_FinalOnly = MakeShader("Test/PrePassFinalOnly", 2000, {{{"PREPASSFINAL", 13}}});
    }
    void TearDown() override
    {
        // The loop caches a material made from the test's lighting shader. It has to be dropped
        // before the base class takes down that shader and the settings, or the next test would
        // find a stale material.
        ForgetPrePassLightingMaterial();
        DeferredLoopTest::TearDown();
    }
    // As with the deferred shader, two passes are enough and one leads to the error message, but
    // this loop reads its shader from a settings slot of its own.
    void SetLightingShader(int passes)
    {
        std::vector<render_loop_test::PassForm> forms;
        for (int i = 0; i < passes; ++i)
            forms.push_back({"ALWAYS", 100 + i});
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderLegacyDeferred).m_Shader =
            MakeShader("Hidden/Test-PrePassLighting", 2000, {forms});
    }
    // Needs AttachCamera first, because it dereferences the context's camera. The output is
    // returned so that tests can look at the depth texture as well as the forward list.
    DeferredLoopOutput RenderPrePass(dynamic_array<RenderObjectData>& forward)
    {
        // The camera's own clear needs a shader these tests do not have.
        Context().camera->SetClearFlags(Camera::kClearNothing);
        DeferredLoopOutput output = {&forward, nullptr, nullptr, false};
        CullResults results;
        RenderLegacyDeferredLighting(Context(), AllObjects(), results, output);
        return output;
    }

    Shader* m_PrePass = nullptr;
    Shader* m_FinalOnly = nullptr;
};

// An object goes through two rounds of drawing: the base pass before the lights and the final pass
// after them. Having either pass is enough to keep an object in this loop, so node 3, with a final
// pass only, is not handed back.
TEST_F(PrePassLoopTest, TheBaseAndFinalPassesDrawTheirObjectsAndTheOthersAreHandedBack)
{
    Camera& camera = AttachCamera();
    for (intptr_t event = 4; event <= 9; ++event)
        camera.AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    SetLightingShader(2);
    SharedMaterialData* prePass = MaterialOf(m_PrePass);
    AddNode(Vector3f(0, 0, -2), {{prePass, -1}});                   // 0
    AddNode(Vector3f(0, 0, -3), {{MaterialOf(m_ForwardOnly), -1}}); // 1: forward
    AddNode(Vector3f(0, 0, -4), {{prePass, -1}});                   // 2: lightmapped
    AddNode(Vector3f(0, 0, -5), {{MaterialOf(m_FinalOnly), -1}});   // 3: no base pass
    AddNode(Vector3f(0, 0, -5000), {{prePass, -1}});                // 4: beyond the shadow distance
    Node(2).settings.lightmapIndex = 0;
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    const DeferredLoopOutput output = RenderPrePass(forward);
    ASSERT_EQ(1u, forward.size());
    EXPECT_EQ(1u, forward[0].nodeIndex);
    ASSERT_NE(nullptr, output.depthTexture);
    EXPECT_EQ("Deferred NormalsSpec", std::string(output.depthTexture->GetName()));
    EXPECT_FALSE(output.depthIsSingleSurface);

    std::map<uint32_t, int32_t> base;
    std::map<uint32_t, int32_t> final;
    // Draws count as base passes while their reference is 0x80 or more and no final pass has been
    // seen. From the first final pass on, all draws land in the second map, so a base pass that
    // came too late would show up there and fail the comparison.
    for (const render_loop_test::Draw& draw : m_Draws)
        (final.empty() && draw.passRef >= 0x80 ? base : final)[draw.node] = draw.passRef;
    EXPECT_EQ((std::map<uint32_t, int32_t>{{0, 0xC0}, {2, 0x80}, {4, 0xE0}}), base)
        << "the G-buffer stencil references; the object without a base pass writes nothing";
    EXPECT_EQ((std::map<uint32_t, int32_t>{{0, 12}, {2, 12}, {3, 13}, {4, 12}}), final);
    // Three base passes and four final ones make seven. As before, the count catches repeated
    // draws that the maps would merge.
    EXPECT_EQ(7u, m_Draws.size());
    EXPECT_EQ((std::vector<std::string>{"4", "5", "6", "7", "8", "9"}), g_Events);
}

// The final passes sample the light buffer even when no light was drawn, so the loop still has to
// provide one. A small buffer is enough for that and avoids a full-size target.
TEST_F(PrePassLoopTest, WithoutALightTheLightsLeaveASmallFakeLightBuffer)
{
    AttachCamera();
    SetLightingShader(2);
    AddNode(Vector3f(0, 0, -2), {{MaterialOf(m_PrePass), -1}});
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    RenderPrePass(forward);
    // The camera is 32 pixels wide: a colour surface of 16 x 16 is the fake buffer.
    std::vector<int64_t> widths;
    // Only square surfaces are collected, with arguments 1 and 2 read as width and height. The
    // order of creation is kept, so the list also shows that the normals target comes before the
    // fake buffer.
    for (const GfxCallRecord& record : m_Device.GetLog().Records())
        if (std::string(record.name) == "CreateRenderColorSurface" && record.arguments.size() > 2 &&
            record.arguments[2].integer == record.arguments[1].integer)
            widths.push_back(record.arguments[1].integer);
    EXPECT_EQ((std::vector<int64_t>{32, kFakeLightBufferSize}), widths) << "the normals target, then the fake buffer";
}

// Bound without the camera's depth, the fake buffer leaves that depth's usage reset on the device;
// without the lighting shader there is no buffer and nothing is reset.
TEST_F(PrePassLoopTest, TheFakeLightBufferResetsTheCameraDepthsUsage)
{
    // This surface stands in for the camera's depth on the device. The log is later compared with
    // its address, so it has to stay alive and in place for both cases.
    RenderSurfaceBase cameraDepth = {};
    cameraDepth.width = 32;
    cameraDepth.height = 32;
    m_Device.SetAnswer(102, static_cast<RenderSurfaceBase*>(&cameraDepth));
    // With a camera depth the loop copies it into a depth texture.
    const bool savedDepthFormat = GetGraphicsCaps().supportsRenderTextureFormat[1];
    GetGraphicsCaps().supportsRenderTextureFormat[1] = true;
    AttachCamera();
    AddNode(Vector3f(0, 0, -2), {{MaterialOf(m_PrePass), -1}});
    // With two passes the light step runs and makes the fake buffer; with one pass the loop
    // reports an error and skips the step, so no reset may appear either.
    struct Case
    {
        int lightingPasses;
        bool reset;
    } const cases[] = {{2, true}, {1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lightingPasses);
        SetLightingShader(c.lightingPasses);
        // Both cases share one device, so the log is emptied here; otherwise the reset of the
        // first case would be counted in the second.
        m_Device.GetLog().Clear();
        ErrorLogCounter errors;
        dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
        RenderPrePass(forward);
        EXPECT_EQ(c.reset ? 0 : 1, errors.Count());
        const std::vector<GfxCallRecord>& records = m_Device.GetLog().Records();
        // The number of records serves as "not found", because no record has that index.
        size_t fakeBuffer = records.size(), fakeClear = records.size();
        std::vector<size_t> resets;
        // One walk finds the creation of the fake buffer, the first clear after it and all resets.
        // While the buffer has not been found, its index is larger than any i, so earlier clears
        // of other targets are passed over.
        for (size_t i = 0; i < records.size(); ++i)
        {
            const std::string name = records[i].name;
            if (name == "CreateRenderColorSurface" && records[i].arguments.size() > 2 &&
                records[i].arguments[1].integer == kFakeLightBufferSize)
                fakeBuffer = i;
            else if (name == "Clear" && fakeBuffer < i && fakeClear == records.size())
                fakeClear = i;
            else if (name == "ResetRenderTargetUsage")
            {
                resets.push_back(i);
                // The check for arguments comes first, so a reset recorded without any fails the
                // test instead of reading past the end.
                EXPECT_TRUE(!records[i].arguments.empty() && records[i].arguments[0].pointer == &cameraDepth)
                    << "the camera's depth";
            }
        }
        if (!c.reset)
        {
            EXPECT_TRUE(resets.empty());
            continue;
        }
        EXPECT_EQ(1u, resets.size());
        // If no clear was found, fakeClear is still the number of records, which is larger than
        // any reset's index, so this fails in that case too.
        EXPECT_TRUE(!resets.empty() && fakeClear < resets[0]) << "after the fake buffer is made and cleared";
    }
    // Reached in both cases because the checks in the loop do not end the test early.
    GetGraphicsCaps().supportsRenderTextureFormat[1] = savedDepthFormat;
}

// Unlike the deferred shading loop, this one carries on without its shader: the base and final
// passes come from the objects' own shaders. Just the light step is dropped, and with it events 6
// and 7.
TEST_F(PrePassLoopTest, WithoutItsLightingShaderTheLoopSaysSoAndLightsNothing)
{
    Camera& camera = AttachCamera();
    for (intptr_t event = 4; event <= 9; ++event)
        camera.AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    AddNode(Vector3f(0, 0, -2), {{MaterialOf(m_PrePass), -1}});
    SetLightingShader(1);
    ErrorLogCounter errors;
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    RenderPrePass(forward);
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ("This custom render path shader needs to have at least 2 passes.", errors.Last());
    EXPECT_EQ((std::vector<std::string>{"4", "5", "8", "9"}), g_Events) << "no light step";
    EXPECT_EQ(2u, m_Draws.size()) << "the object's base and final passes still draw";
}

// On OpenGL ES 2, which cannot sample the depth it draws with.
class PrePassES2LoopTest : public PrePassLoopTest
{
protected:
    PrePassES2LoopTest() : PrePassLoopTest(kGfxRendererOpenGLES20) {}
    // The flag for format 1 is needed for the separate depth texture this device type requires, so
    // it is forced on and given back in TearDown.
    void SetUp() override
    {
        PrePassLoopTest::SetUp();
        m_SavedDepthFormat = GetGraphicsCaps().supportsRenderTextureFormat[1];
        GetGraphicsCaps().supportsRenderTextureFormat[1] = true;
    }
    void TearDown() override
    {
        GetGraphicsCaps().supportsRenderTextureFormat[1] = m_SavedDepthFormat;
        PrePassLoopTest::TearDown();
    }
    bool m_SavedDepthFormat = false;
};

// Here the depth texture cannot come from the normals target's own depth, so the objects are drawn
// a second time into a depth of their own. That second round must use the same stencil references
// as the first.
TEST_F(PrePassES2LoopTest, TheBasePassesDrawAgainIntoADepthOfTheirOwnWithTheirStencilAndThatIsTheDepthTexture)
{
    AttachCamera();
    SetLightingShader(2);
    SharedMaterialData* prePass = MaterialOf(m_PrePass);
    AddNode(Vector3f(0, 0, -2), {{prePass, -1}});                   // 0
    AddNode(Vector3f(0, 0, -3), {{MaterialOf(m_ForwardOnly), -1}}); // 1: forward
    AddNode(Vector3f(0, 0, -4), {{prePass, -1}});                   // 2: lightmapped
    Node(2).settings.lightmapIndex = 0;
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    const DeferredLoopOutput output = RenderPrePass(forward);
    ASSERT_NE(nullptr, output.depthTexture);
    EXPECT_EQ("Deferred BasePassDepth", std::string(output.depthTexture->GetName()));
    EXPECT_TRUE(output.depthIsSingleSurface);
    ASSERT_EQ(1u, forward.size());
    // The normals target's base passes, the same again into the depth, then the final passes.
    std::vector<std::pair<uint32_t, int32_t>> draws;
    // Draws are kept as a list, not a map, because both the order and the repeats matter: two
    // objects in three rounds make six entries.
    for (const render_loop_test::Draw& draw : m_Draws)
        draws.emplace_back(draw.node, draw.passRef);
    EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{2, 0x80}, {0, 0xC0}, {2, 0x80}, {0, 0xC0}, {2, 12}, {0, 12}}),
              draws)
        << "the lightmapped object sorts first";
}

// A sub-shader already set on the object wins, here 3. With -1 the shader would be asked, and as
// the zeroed object has none, the answer must be -1 without reading through the null pointer.
TEST(PrePassLoop, AnObjectsPrePassSubShaderIsItsOwnOrItsShaders)
{
    RenderObjectData object = {};
    object.subShader = 3;
    EXPECT_EQ(3, PrePassSubShaderOf(object));
    object.subShader = -1;
    EXPECT_EQ(-1, PrePassSubShaderOf(object)) << "no shader";
}

// The mode decides first: with camera motion only, nothing else makes the object draw, and the
// forced mode draws it even when still. Per object, one of three reasons is enough: movement
// beyond a tolerance, a motion pass of its own or last-position data. The tolerance lies between
// 1e-6, which counts as still, and 1e-3, which counts as moved.
TEST(MotionVectorLoop, ObjectsDrawTheirMotionByModeMovementAndTheirOwnPass)
{
    struct Case
    {
        const char* name;
        uint32_t mode;
        float moved;
        bool ownPass, lastPosition, draws;
    } const cases[] = {
        {"camera motion only, moved", kMotionVectorCamera, 1.0f, true, false, false},
        {"camera motion only, last-position data", kMotionVectorCamera, 0.0f, false, true, false},
        {"per object, still", kMotionVectorObject, 0.0f, false, false, false},
        {"per object, moved less than the tolerance", kMotionVectorObject, 1e-6f, false, false, false},
        {"per object, moved", kMotionVectorObject, 1e-3f, false, false, true},
        {"per object, still, its own pass", kMotionVectorObject, 0.0f, true, false, true},
        {"per object, still, last-position data", kMotionVectorObject, 0.0f, false, true, true},
        {"forced still", kMotionVectorForceNone, 0.0f, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderNode node;
        // The renderer flags hold the mode from bit 10 upwards and the last-position flag in bit
        // 9. The two getters are checked against the same packing below.
        node.settings.rendererFlags = c.mode << 10 | (c.lastPosition ? 1u << 9 : 0u);
        // Movement is the difference between this matrix and the previous one, which keeps its
        // default; a translation of 0 counts as still.
        node.worldMatrix.MakeTranslation(Vector3f(c.moved, 0.0f, 0.0f));
        EXPECT_EQ(c.mode, GetMotionVectorMode(node));
        EXPECT_EQ(c.lastPosition, HasLastPositionData(node));
        EXPECT_EQ(c.draws, DrawsObjectMotion(node, c.ownPass, HasLastPositionData(node)));
    }
}

// Adds the built-in motion-vector shader and an object shader with a motion pass of its own to the
// deferred fixture. The references 21 and 31 tell which of the two drew an object.
class MotionVectorLoopTest : public DeferredLoopTest
{
protected:
    void SetUp() override
    {
        DeferredLoopTest::SetUp();
        // Stencil references: 21 the built-in object pass, 31 an object's own motion pass.
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader =
            MakeShader("Hidden/Test-MotionVectors", 2000, {{{"MOTIONVECTORS", 21}, {"ALWAYS", 22}, {"ALWAYS", 23}}});
        m_OwnMotion = MakeShader("Test/OwnMotion", 2000, {{{"FORWARDBASE", 2}, {"MOTIONVECTORS", 31}}});
        // The format flag is forced on for the motion target and restored in TearDown, so the
        // tests do not depend on its initial value.
        m_SavedRGHalf = GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf];
        GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf] = true;
    }
    void TearDown() override
    {
        GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf] = m_SavedRGHalf;
        // The cached material refers to this test's shader, so it is forgotten before the base
        // class takes the shader down.
        ForgetMotionVectorMaterial();
        DeferredLoopTest::TearDown();
    }
    // Hides the base class's Render. The motion loop takes its objects from the context instead of
    // a parameter and hands none back, so there is no forward list.
    void Render()
    {
        Context().opaqueObjects = AllObjects();
        CullResults results;
        RenderMotionVectors(Context(), results);
    }

    Shader* m_OwnMotion = nullptr;
    bool m_SavedRGHalf = false;
};

// Each node covers one rule of the decision. Nodes 1 (moved), 2 (forced) and 5 (last positions)
// draw with the built-in pass and node 3 with its own, though it did not move. Node 0 is still and
// node 4 moved but has camera motion only, so neither draws.
TEST_F(MotionVectorLoopTest, MovingForcedAndOwnPassObjectsDrawTheirMotionWhenTheCameraAsksForDepthToo)
{
    Camera& camera = AttachCamera();
    SharedMaterialData* plain = MaterialOf(m_ForwardOnly);
    const uint32_t perObject = kMotionVectorObject << 10;
    AddNode(Vector3f(0, 0, -2), {{plain, -1}}).settings.rendererFlags = perObject; // 0: still
    AddNode(Vector3f(0, 0, -3), {{plain, -1}}).settings.rendererFlags = perObject; // 1: moved
    Node(1).previousWorldMatrix.MakeTranslation(Vector3f(0.5f, 0, 0));
    AddNode(Vector3f(0, 0, -4), {{plain, -1}}).settings.rendererFlags = kMotionVectorForceNone << 10; // 2
    AddNode(Vector3f(0, 0, -5), {{MaterialOf(m_OwnMotion), -1}}).settings.rendererFlags = perObject;  // 3
    AddNode(Vector3f(0, 0, -6), {{plain, -1}}); // 4: camera motion only, moved
    Node(4).previousWorldMatrix.MakeTranslation(Vector3f(0.5f, 0, 0));
    AddNode(Vector3f(0, 0, -7), {{plain, -1}}).settings.rendererFlags = perObject | 1u << 9; // 5: still, last positions

    // The motion bit alone has no effect. This render comes first so that an empty m_Draws proves
    // it; the second render adds the missing depth bit.
    camera.SetDepthTextureMode(kDepthTextureModeMotionVectors);
    Render();
    EXPECT_TRUE(m_Draws.empty()) << "without the depth bit nothing is drawn";

    camera.SetDepthTextureMode(kDepthTextureModeMotionVectors | kDepthTextureModeDepth);
    // Moving the camera makes this frame's view-projection differ from the stored one. The
    // assertion below makes sure of it, since the last check would otherwise pass even if the loop
    // stored nothing.
    m_CameraObject->QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    const Matrix4x4f thisFrame = ComputeNonJitteredViewProjection(camera);
    ASSERT_FALSE(CompareApproximately(thisFrame, camera.GetPreviousViewProjection()));
    Render();
    std::map<uint32_t, int32_t> passes;
    for (const render_loop_test::Draw& draw : m_Draws)
        passes[draw.node] = draw.passRef;
    EXPECT_EQ((std::map<uint32_t, int32_t>{{1, 21}, {2, 21}, {3, 31}, {5, 21}}), passes);
    EXPECT_TRUE(CompareApproximately(thisFrame, camera.GetPreviousViewProjection()))
        << "the camera keeps this frame's view-projection for the next";
}

// The loop sets the camera's viewport for its own full-screen pass and has to put back the
// viewport and scissor it found before the objects are drawn.
TEST_F(MotionVectorLoopTest, TheCameraPassDrawsInTheCamerasViewportAndTheObjectsUnderTheRenderStateFoundBeforeIt)
{
    Camera& camera = AttachCamera();
    camera.SetDepthTextureMode(kDepthTextureModeMotionVectors | kDepthTextureModeDepth);
    // This rectangle differs from the viewport the device reports below, so the log shows which of
    // the two was in force at each draw.
    Context().pixelRect = Rectf(4.0f, 2.0f, 20.0f, 10.0f);
    AddNode(Vector3f(0, 0, -3), {{MaterialOf(m_ForwardOnly), -1}}).settings.rendererFlags = kMotionVectorObject << 10;
    Node(0).previousWorldMatrix.MakeTranslation(Vector3f(0.5f, 0, 0));
    // The viewport and scissor the device reports once the motion target is bound.
    const RectInt viewport = {1, 2, 30, 28};
    const RectInt scissor = {3, 3, 8, 8};
    m_Device.SetAnswer(50, viewport);
    m_Device.SetAnswer(54, true);
    m_Device.SetAnswer(55, scissor);
    Render();
    ASSERT_EQ(1u, m_Draws.size());

    // The rectangles set last before the camera pass's quad, and before the objects' command.
    RectInt lastViewport = {}, lastScissor = {}, atQuad = {}, atObjects = {}, scissorAtObjects = {};
    bool quadDrawn = false, objectsDrawn = false;
    // Replays the log while remembering the last viewport and scissor set, which gives the state
    // in force at any record. The values are copied when the first quad ends and again at the
    // first object command after it.
    for (const GfxCallRecord& record : m_Device.GetLog().Records())
    {
        const std::string name = record.name;
        // The recorded argument is a plain block of bytes, so it is copied into a rectangle rather
        // than cast to one.
        if ((name == "SetViewport" || name == "SetScissorRect") && !record.arguments.empty())
            std::memcpy(name == "SetViewport" ? &lastViewport : &lastScissor, record.arguments[0].bytes.data(),
                        sizeof(RectInt));
        if (name == "EndImmediate" && !quadDrawn)
        {
            atQuad = lastViewport;
            quadDrawn = true;
        }
        if (name == "ExecuteAsyncCommand" && quadDrawn)
        {
            atObjects = lastViewport;
            scissorAtObjects = lastScissor;
            objectsDrawn = true;
            // Stopping here keeps later commands from overwriting the state seen by the objects.
            break;
        }
    }
    // If either draw were missing, the rectangles below would still be all zero, so this is
    // checked first.
    ASSERT_TRUE(quadDrawn && objectsDrawn);
    EXPECT_EQ((RectInt{4, 2, 20, 10}), atQuad) << "the camera's viewport";
    EXPECT_EQ(viewport, atObjects) << "the viewport as it was";
    EXPECT_EQ(scissor, scissorAtObjects) << "the scissor as it was";
}

// Events 21 and 22 enclose the reflections and have to fall after event 5 and before event 6. In
// the second render the shader is still set and only the mode changes, so the mode alone must be
// enough to remove the step together with its events.
TEST_F(DeferredLoopTest, ReflectionsDrawBetweenTheGBufferAndTheLightsInsideTheirEventsUnlessSwitchedOff)
{
    Camera& camera = AttachCamera();
    for (intptr_t event : {4, 5, 6, 7, 8, 9, 21, 22})
        camera.AddRenderEventCallback(&NoteEvent, reinterpret_cast<void*>(event), int32_t(event));
    SetDeferredShader(2);
    Shader* reflections = MakeShader("Hidden/Test-DeferredReflections", 2000, {{{"ALWAYS", 200}, {"ALWAYS", 201}}});
    // A reference into the live settings, so changing the mode later reaches the loop without
    // setting the manager again.
    BuiltinShaderSettings& slot = m_Settings->GetBuiltinShaderSettings(kBuiltinShaderDeferredReflections);
    slot.m_Shader = reflections;
    AddNode(Vector3f(0, 0, -2), {{MaterialOf(m_Deferred), -1}});
    dynamic_array<RenderObjectData> forward(kMemTempJobAlloc);
    Render(forward);
    EXPECT_EQ((std::vector<std::string>{"4", "5", "21", "22", "6", "7", "8", "9"}), g_Events);

    g_Events.clear();
    slot.m_Mode = 0;
    Render(forward);
    EXPECT_EQ((std::vector<std::string>{"4", "5", "6", "7", "8", "9"}), g_Events) << "mode 0: no reflections pass";
}

// Checks two steps in turn: preparing the list finds the cached map by the light's instance ID,
// then the setup of each light binds the map and chooses the keywords. The cache stays the owner
// of the map throughout.
TEST_F(DeferredLoopTest, ALightTakesTheCamerasCachedShadowMapWithTheKeywordsOfItsTypeAndQuality)
{
    AttachCamera();
    QualitySettings* quality = Track(Object::Produce<QualitySettings>());
    quality->Reset();
    GameManager* savedQuality = GetManagerFromTableUnchecked(ManagerContext::kQualitySettings);
    SetManagerInTable(ManagerContext::kQualitySettings, quality);
    // Width and height differ on purpose, so that the half-texel offsets checked at the end would
    // show a swap of the two.
    RenderTexture* map = GetTempRenderTexturePool()->Acquire(64, 32, 0, 0, 0, 1, 1, 1, 0);
    ASSERT_NE(nullptr, map);
    ShadowMapCache cache;
    CachedShadowMap record;
    record.shadowMap = map;
    const int32_t lightId = 42;
    cache.Store(record, lightId);
    Context().shadowMapCache = &cache;

    SharedLightData* light = VIREL_NEW(SharedLightData, kMemTempAlloc)(kMemTempAlloc);
    light->m_OwnerInstanceID = lightId;
    light->m_Range = 4.0f;
    VisibleLight visible;
    visible.sharedLight = light;
    visible.shadowIndex = 0;
    ActiveLights lights;
    lights.lights.push_back(visible);
    DeferredLightList list;
    BuildDeferredLightList(lights, list);
    CullResults results;
    // These bounds are empty, which would leave nothing to cast shadows on. A cached map must be
    // used all the same, so the receivers may not be tested before the cache.
    MinMaxAABB noReceivers;
    PrepareDeferredLightShadows(list, results, &cache, noReceivers);
    ASSERT_EQ(1u, list.lights.size());
    EXPECT_EQ(cache.Find(lightId), list.lights[0].cached) << "the cache's map, whatever the receivers";
    EXPECT_EQ(nullptr, list.lights[0].header);

    Material* material = NewMaterial(m_Deferred);
    const int32_t shadowMapName = FastPropertyName::FromName("_ShadowMapTexture");
    int offsets = -1;
    ASSERT_TRUE(FindBuiltinVectorParam("_ShadowOffsets0", &offsets));
    ShaderPassState& passState = *GetGlobalShaderPassState();
    // Reads the pass state shared by all cases and not cleared between them. Each case therefore
    // also checks that the setup switches off the keywords of the one before: the cube and soft
    // keywords of the point light must be gone for the spot.
    auto keyword = [&](const char* name) { return passState.GetKeywords().IsEnabled(GetShaderKeywordIndex(name)); };
    struct Case
    {
        int lightType, shadowType, qualityShadows;
        bool cached, depth, cube, soft;
    };
    // The second case asks for soft shadows on a level that has only hard ones, so the soft
    // keyword stays off. The last two show that shadows need both a cached map and a level other
    // than 0; when either is missing, no map is bound and no keyword is set.
    const Case cases[] = {
        {kLightPoint, kShadowTypeSoft, 2, true, false, true, true},
        {kLightSpot, kShadowTypeSoft, 1, true, true, false, false},
        {kLightSpot, kShadowTypeHard, 0, true, false, false, false},
        {kLightSpot, kShadowTypeHard, 2, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        light->m_Type = c.lightType;
        light->m_Shadows.m_Type = c.shadowType;
        quality->GetCurrentMutable().shadows = c.qualityShadows;
        // Removes the map bound by the previous case, so a map found afterwards was bound by this
        // setup.
        material->SetTexture(shadowMapName, nullptr);
        // Looks up the texture through the material's shared data. The call takes a reference,
        // which is given back only after the handle has been copied out of the sheet. A negative
        // offset means that the property is not there and gives an empty handle.
        auto boundMap = [&]
        {
            SharedMaterialData* data = material->GetSharedMaterialDataRef();
            const ShaderPropertySheet& sheet = data->properties;
            const int offset = sheet.FindTextureValueOffset(shadowMapName);
            const TextureHandle bound =
                offset < 0 ? TextureHandle()
                           : reinterpret_cast<const ShaderPropertyTexture*>(sheet.GetData() + offset)->texture;
            data->Release();
            return bound;
        };
        // A copy, so that clearing its map leaves the list's entry intact for the next case and
        // for the release at the end.
        DeferredLightEntry entry = list.lights[0];
        if (!c.cached)
            entry.cached = nullptr;
        EXPECT_EQ(nullptr, SetupDeferredLightShadows(Context(), entry, *light, *material, true, passState))
            << "the cache keeps its map";
        const bool shadowed = c.cached && c.qualityShadows != 0;
        EXPECT_EQ(shadowed ? map->GetTextureID() : TextureHandle(), boundMap())
            << c.lightType << " " << c.qualityShadows;
        EXPECT_EQ(c.depth, keyword("SHADOWS_DEPTH")) << c.lightType << " " << c.qualityShadows;
        EXPECT_EQ(c.cube, keyword("SHADOWS_CUBE")) << c.lightType;
        EXPECT_EQ(c.soft, keyword("SHADOWS_SOFT")) << "hard on a level of hard shadows only";
        if (shadowed)
        {
            // The first offset is half a texel towards negative in each direction: -0.5 / 64 =
            // -0.0078125 across and -0.5 / 32 = -0.015625 down.
            const Vector4f& corner = GetGfxDevice().GetBuiltinParams().vectors[offsets];
            EXPECT_FLOAT_EQ(-0.5f / 64.0f, corner.x);
            EXPECT_FLOAT_EQ(-0.5f / 32.0f, corner.y);
        }
    }
    ReleaseDeferredLightList(list, GetGfxDevice());
    // The cache is local to this test, so the context must not keep its address when the fixture
    // is taken down.
    Context().shadowMapCache = nullptr;
    SetManagerInTable(ManagerContext::kQualitySettings, savedQuality);
}
} // namespace deferred_shading_test
