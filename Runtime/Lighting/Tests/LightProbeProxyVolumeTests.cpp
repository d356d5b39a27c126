// The light probe proxy volumes: the automatic resolution rule, the manager's per-frame pass with
// and without support, the coefficient textures filled from a test probe mesh, the render records
// that culling copies and nodes index, and the GI-data-changed marking.

#include "Runtime/Lighting/LightProbeProxyVolumeManager.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/Testing/LightProbeTestMesh.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(LightProbeProxyVolumes, TheAutomaticResolutionIsTheNearestPowerOfTwoUpToThirtyTwo)
{
    const struct
    {
        float extent, density;
        int32_t expected;
    } cases[] = {
        // n = truncate(extent * 2 * density + 0.5)
        {1.5f, 1.0f, 4},   // n = 3: as near to 2 as to 4, the upper wins
        {2.5f, 1.0f, 4},   // n = 5
        {20.0f, 1.0f, 32}, // n = 40
        {24.0f, 1.0f, 32}, // n = 48 gives 64, limited to 32
        {0.1f, 1.0f, 1},   // n = 0
        {1.0f, 5.0f, 2},   // the density is at most 1: n = 2
        {100.0f, 0.0f, 2}, // and at least 0.01: n = 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, AutomaticProxyVolumeResolution(c.extent, c.density)) << c.extent << " " << c.density;
}

// A recording device whose renderer type the test changes.
class ProxyVolumeTestDevice : public VariantTestDevice
{
public:
    ProxyVolumeTestDevice() : VariantTestDevice(kGfxRendererMetal) {}
    using VariantTestDevice::SetRendererType;
};

class ProxyVolumeTest : public testing::Test
{
protected:
    ProxyVolumeTest() : m_Scope(m_Device) {}

    void SetUp() override
    {
        ASSERT_NE(nullptr, GetLightProbeProxyVolumeManager());
        m_SavedCaps = GetGraphicsCaps().has3DTextures;
        GetGraphicsCaps().has3DTextures = true;
        m_SavedGraphics = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Graphics = Object::Produce<GraphicsSettings>();
        for (int tier = 0; tier < 3; ++tier)
            m_Graphics->GetTierSettings(tier).enableLPPV = true;
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Graphics);
        m_SavedLightmaps = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        m_Lightmaps = Object::Produce<LightmapSettings>();
        m_Lightmaps->Reset();
        SetManagerInTable(ManagerContext::kLightmapSettings, m_Lightmaps);
        m_Data = m_Mesh.Data(9);
        m_Lightmaps->GetLightProbeDataOwner().expectedId = 9;
        m_Object = CreateGameObject("Volume", {"Transform", "MeshRenderer"});
        m_Volume.transform = static_cast<Transform*>(m_Object->GetTransformComponent());
        m_Volume.boundingBoxMode = LightProbeProxyVolume::kCustom;
        m_Volume.customSize = Vector3f(2.0f, 2.0f, 2.0f);
        m_Volume.customOrigin = Vector3f(1.0f, 1.0f, 1.0f);
        m_Volume.resolutionMode = LightProbeProxyVolume::kResolutionCustom;
        m_Volume.customResolution[0] = m_Volume.customResolution[1] = m_Volume.customResolution[2] = 2;
        m_Volume.refreshMode = LightProbeProxyVolume::kRefreshAutomatic;
    }
    void TearDown() override
    {
        GetLightProbeProxyVolumeManager()->Remove(m_Volume);
        DestroyObjectImmediate(m_Object);
        SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedLightmaps);
        DestroyObjectImmediate(m_Lightmaps);
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedGraphics);
        DestroyObjectImmediate(m_Graphics);
        GetGraphicsCaps().has3DTextures = m_SavedCaps;
    }

    ProxyVolumeTestDevice m_Device;
    VariantTestDeviceScope m_Scope;
    bool m_SavedCaps = false;
    GameManager* m_SavedGraphics = nullptr;
    GraphicsSettings* m_Graphics = nullptr;
    GameManager* m_SavedLightmaps = nullptr;
    LightmapSettings* m_Lightmaps = nullptr;
    const LightProbeTestMeshes::Mesh m_Mesh = LightProbeTestMeshes::MakeGridMesh(2, 2, 2, 1.0f);
    LightProbeData m_Data;
    GameObject* m_Object = nullptr;
    LightProbeProxyVolume m_Volume;
};

TEST_F(ProxyVolumeTest, WithoutVolumesThePassDoesNothing)
{
    LightProbeProxyVolumeManager& manager = *GetLightProbeProxyVolumeManager();
    ASSERT_TRUE(manager.GetVolumes().empty());
    manager.Update();
    EXPECT_TRUE(manager.GetRenderData().empty());
    dynamic_array<LightProbeProxyVolumeRenderData> copied;
    ASSERT_NE(nullptr, GetRenderNodeProxyVolumeHooks().copyLightProbeProxyVolumes);
    GetRenderNodeProxyVolumeHooks().copyLightProbeProxyVolumes(copied);
    EXPECT_TRUE(copied.empty());
}

TEST_F(ProxyVolumeTest, AnUnsupportedVolumeGetsTheClearedRecord)
{
    LightProbeProxyVolumeManager& manager = *GetLightProbeProxyVolumeManager();
    manager.Add(m_Volume);
    // No light probes yet; then probes on a device type that does not sample volumes; then a
    // device without volume textures.
    manager.Update();
    EXPECT_FALSE(manager.IsSupported());
    ASSERT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), &m_Data));
    m_Device.SetRendererType(kGfxRendererOpenGLES3x);
    manager.Update();
    EXPECT_FALSE(manager.IsSupported());
    m_Device.SetRendererType(kGfxRendererMetal);
    GetGraphicsCaps().has3DTextures = false;
    manager.Update();
    EXPECT_FALSE(manager.IsSupported());
    ASSERT_EQ(1u, manager.GetRenderData().size());
    EXPECT_EQ(ClearedProxyVolumeRenderData().texture, manager.GetRenderData()[0].texture);
    EXPECT_EQ(1.0f, manager.GetRenderData()[0].texelSizeX);
    EXPECT_EQ(nullptr, m_Volume.textures[0]);
    EXPECT_EQ(nullptr, m_Volume.textures[1]);
    // The bounds and resolution follow the settings all the same.
    EXPECT_EQ(2, m_Volume.resolution[0]);
    EXPECT_FLOAT_EQ(1.0f, m_Volume.bounds.GetExtent().x);
}

TEST_F(ProxyVolumeTest, ASupportedVolumeHoldsTheProbesOfItsGridInItsTexture)
{
    LightProbeProxyVolumeManager& manager = *GetLightProbeProxyVolumeManager();
    ASSERT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), &m_Data));
    manager.Add(m_Volume);
    manager.Update();
    ASSERT_TRUE(manager.IsSupported());
    EXPECT_EQ(0, m_Volume.dirty);
    Texture3D* texture = m_Volume.textures[m_Volume.currentTexture];
    ASSERT_NE(nullptr, texture);
    ASSERT_NE(nullptr, m_Volume.textures[m_Volume.currentTexture ^ 1]);
    EXPECT_EQ(8, texture->GetDataWidth());
    EXPECT_EQ(2, texture->GetDataHeight());
    EXPECT_EQ(2, texture->GetDepth());
    EXPECT_EQ(kTexFormatARGBFloat, texture->GetFormat());
    EXPECT_STREQ("LPPV_SHCoefficients", texture->GetName());
    EXPECT_EQ(61u, texture->GetHideFlags());

    // The grid's probes sit at the cell centres 0.5 and 1.5 of the custom box around (1, 1, 1);
    // the mesh's coefficients are (x, y, z, 1) in the red channel's first four.
    const float* texels = reinterpret_cast<const float*>(texture->GetImageData());
    ASSERT_NE(nullptr, texels);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                SphericalHarmonicsL2 expected;
                expected.SetZero();
                expected.sh[0] = 0.5f + float(x);
                expected.sh[1] = 0.5f + float(y);
                expected.sh[2] = 0.5f + float(z);
                expected.sh[3] = 1.0f;
                Vector4f constants[SphericalHarmonicsL2::kShaderConstantCount];
                expected.GetShaderConstants(constants);
                // Each texel alpha first, as the format lays it out.
                const float* red = texels + ((z * 2 + y) * 8 + x) * 4;
                EXPECT_NEAR(constants[0].w, red[0], 1e-4f) << x << y << z;
                EXPECT_NEAR(constants[0].x, red[1], 1e-4f) << x << y << z;
                EXPECT_NEAR(constants[0].y, red[2], 1e-4f) << x << y << z;
                EXPECT_NEAR(constants[0].z, red[3], 1e-4f) << x << y << z;
                const float* green = texels + ((z * 2 + y) * 8 + 2 + x) * 4;
                EXPECT_NEAR(constants[1].w, green[0], 1e-4f) << x << y << z;
            }

    // The record: the texture, the grid widened to span the cell centres, local, and the matrix
    // that takes the world into the box's space.
    ASSERT_EQ(1u, manager.GetRenderData().size());
    const LightProbeProxyVolumeRenderData& data = manager.GetRenderData()[0];
    EXPECT_EQ(texture->GetTextureID(), data.texture);
    EXPECT_FLOAT_EQ(-1.0f, data.gridMin[0]);
    EXPECT_FLOAT_EQ(4.0f, data.gridSize[1]);
    EXPECT_EQ(1, data.localSpace);
    const Vector3f gridOrigin = data.worldToGrid.MultiplyPoint3(Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_NEAR(0.0f, gridOrigin.x + gridOrigin.y + gridOrigin.z, 1e-6f);
    dynamic_array<LightProbeProxyVolumeRenderData> copied;
    GetRenderNodeProxyVolumeHooks().copyLightProbeProxyVolumes(copied);
    ASSERT_EQ(1u, copied.size());
    EXPECT_EQ(data.texture, copied[0].texture);
    // What the forward loop draws the volume's renderers with: the box the grid spans, the texel
    // width of the 8-texel-wide texture, local space.
    EXPECT_FLOAT_EQ(0.125f, data.texelSizeX);
    ProbeVolumeRecord record;
    MakeProbeVolumeRecord(copied[0], record);
    EXPECT_EQ(data.texture, record.texture);
    EXPECT_FLOAT_EQ(0.125f, record.texelSizeValue);
    EXPECT_FLOAT_EQ(1.0f, record.boundsCenter.x);
    EXPECT_FLOAT_EQ(2.0f, record.boundsExtents.y);
    EXPECT_FALSE(record.globalSpace);

    // Nodes of the volume's own renderer name it; others none.
    Renderer* renderer = m_Object->QueryComponent<Renderer>();
    ASSERT_NE(nullptr, renderer);
    EXPECT_EQ(0, GetRenderNodeProxyVolumeHooks().findLightProbeProxyVolume(*renderer));
    GameObject* other = CreateGameObject("Other", {"Transform", "MeshRenderer"});
    EXPECT_EQ(-1, GetRenderNodeProxyVolumeHooks().findLightProbeProxyVolume(*other->QueryComponent<Renderer>()));
    DestroyObjectImmediate(other);

    // Automatic refresh: nothing is evaluated again until the probes change.
    const int32_t current = m_Volume.currentTexture;
    manager.Update();
    EXPECT_EQ(current, m_Volume.currentTexture);
    ASSERT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), &m_Data));
    EXPECT_EQ(1, m_Volume.dirty);
    manager.Update();
    EXPECT_EQ(current ^ 1, m_Volume.currentTexture);
    EXPECT_EQ(0, m_Volume.dirty);

    // A volume that leaves takes its textures with it.
    const int32_t textureId = texture->GetInstanceID();
    manager.Remove(m_Volume);
    EXPECT_EQ(nullptr, Object::IDToPointer(textureId));
    EXPECT_EQ(-1, m_Volume.index);
}

// A renderer that asks for its volume where volumes are not sampled (the OpenGL ES device type is
// not among those that sample them) names none: its node blends the light probes instead, at
// its bounds' centre; where they are sampled it names its volume and keeps asking for it.
TEST_F(ProxyVolumeTest, WhereVolumesAreNotSampledARendererFallsBackToBlendingTheLightProbes)
{
    LightProbeProxyVolumeManager& manager = *GetLightProbeProxyVolumeManager();
    ASSERT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), &m_Data));
    ASSERT_NE(nullptr, GetRenderNodeLightmapHooks().interpolateLightProbes);
    manager.Add(m_Volume);
    Renderer& renderer = *m_Object->QueryComponent<Renderer>();
    renderer.SetLocalAABB(AABB(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(0.25f, 0.25f, 0.25f)));
    renderer.GetWorldAABB();
    renderer.SetSetting(BaseRenderer::kLightProbeUsage, kLightProbeUsageProxyVolume);

    struct Case
    {
        const char* name;
        GfxRendererType device;
        int16_t volume;
        uint32_t usage;
    };
    const Case cases[] = {
        {"OpenGL ES", kGfxRendererOpenGLES3x, -1, kLightProbeUsageBlendProbes},
        {"Metal", kGfxRendererMetal, 0, kLightProbeUsageProxyVolume},
    };
    for (const Case& c : cases)
    {
        m_Device.SetRendererType(c.device);
        manager.Update();
        RenderNode node;
        node.settings.rendererFlags = renderer.GetSettingsWord();
        BaseRenderer::FillRenderNodeProbes(renderer, node);
        EXPECT_EQ(c.volume, node.lightProbeProxyVolumeIndex) << c.name;
        EXPECT_EQ(c.usage, node.GetLightProbeUsage()) << c.name;
        // Either way the light probes are sampled, from the cell holding the bounds' centre.
        EXPECT_GE(node.lightProbeSample.tetrahedronIndex, 0) << c.name;
    }
}
} // namespace
