// A sphere lit through its light probe proxy volume where the device samples volumes.
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"

using namespace camera_scene_test;

namespace
{
// The sphere's red from the first four coefficients of the probes: per pixel from the proxy
// volume's texture where the draw samples one (virel_ProbeVolumeParams.x), else from the
// harmonics the loop gives the object.
constexpr char kProxyVolumeProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 worldPosition;
out highp vec3 normal;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    gl_Position = virel_MatrixVP * world;
    worldPosition = world.xyz;
    normal = normalize(_glesVertex.xyz);
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform highp sampler3D virel_ProbeVolumeSH;
uniform vec4 virel_ProbeVolumeMin;
uniform vec4 virel_ProbeVolumeSizeInv;
uniform vec4 virel_ProbeVolumeParams;
uniform mat4 virel_ProbeVolumeWorldToObject;
uniform vec4 virel_SHAr;
in highp vec3 worldPosition;
in highp vec3 normal;
out vec4 fragColor;
void main()
{
    vec4 coefficients = virel_SHAr;
    if (virel_ProbeVolumeParams.x == 1.0)
    {
        vec3 p = virel_ProbeVolumeParams.y == 1.0 ? (virel_ProbeVolumeWorldToObject * vec4(worldPosition, 1.0)).xyz
                                                  : worldPosition;
        vec3 t = (p - virel_ProbeVolumeMin.xyz) * virel_ProbeVolumeSizeInv.xyz;
        float half_texel = 0.5 * virel_ProbeVolumeParams.z;
        float u = clamp(t.x * 0.25, half_texel, 0.25 - half_texel);
        coefficients = texture(virel_ProbeVolumeSH, vec3(u, t.y, t.z));
    }
    float red = dot(coefficients, vec4(normal, 1.0));
    fragColor = vec4(clamp(red * 0.25, 0.0, 1.0), 0.15, 0.2, 1.0);
}
#endif
)";

// A sphere inside a grid of test light probes (red coefficients (x, y, z, 1) at each probe)
// whose own proxy volume holds the grid: drawn on Metal, which samples volumes, from the volume
// per pixel; on OpenGL ES, whose device type does not, it names no volume and blends the light
// probes at its centre instead.
class ProxyVolumeImageTest : public CameraSceneTest
{
protected:
    // Puts test-owned graphics and lightmap settings in the manager table and keeps the earlier
    // managers for TearDown. The volume is not registered here, because it needs the transform of
    // the sphere that the test body makes.
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        // A fatal assertion only returns from the function it is in, so a failure in the base
        // SetUp has to be checked for before the manager table is touched.
        if (HasFatalFailure())
            return;
        // Returning here leaves m_Lightmaps null, which tells TearDown that nothing was swapped.
        ASSERT_NE(nullptr, GetLightProbeProxyVolumeManager());
        m_SavedGraphics = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Graphics = Object::Produce<GraphicsSettings>();
        // The flag is set on all three tiers, so the result does not depend on which one is in
        // use.
        for (int tier = 0; tier < 3; ++tier)
            m_Graphics->GetTierSettings(tier).enableLPPV = true;
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Graphics);
        m_SavedLightmaps = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        m_Lightmaps = Object::Produce<LightmapSettings>();
        m_Lightmaps->Reset();
        SetManagerInTable(ManagerContext::kLightmapSettings, m_Lightmaps);
        m_Data = m_Mesh.Data(5);
        // The owner expects the same id, 5, that the data was built with. If the owner refuses the
        // data, the assertion ends the setup with both managers already swapped, and TearDown
        // still restores them.
        m_Lightmaps->GetLightProbeDataOwner().expectedId = 5;
        ASSERT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), &m_Data));
    }
    // Runs even after a fatal failure in SetUp, hence the null checks.
    void TearDown() override
    {
        // The volume is a fixture member that points at the sphere's transform, so the manager
        // lets go of it before the base class tears the scene down.
        if (LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager())
            manager->Remove(m_Volume);
        // The lightmap settings are made last, after the graphics settings are in the table, so
        // this one pointer stands for both swaps.
        if (m_Lightmaps != nullptr)
        {
            // Each earlier manager goes back before its replacement is destroyed, so the table
            // does not hold a destroyed object.
            SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedLightmaps);
            DestroyObjectImmediate(m_Lightmaps);
            SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedGraphics);
            DestroyObjectImmediate(m_Graphics);
        }
        CameraSceneTest::TearDown();
    }
    Material* VolumeMaterial()
    {
        SerializedPass pass = ProgramPass("Volume", "FORWARDBASE", kBlendNone, kProxyVolumeProgram, kCullBack);
        // Each entry is a name, a byte offset and a count of floats. The matrix at 48 takes 64
        // bytes, which puts virel_SHAr at 112 and ends the block at 128, the size given after
        // fragmentConstants below.
        const std::vector<metal_test::Constant> fragmentConstants = {{"virel_ProbeVolumeMin", 0, 4},
                                                                     {"virel_ProbeVolumeSizeInv", 16, 4},
                                                                     {"virel_ProbeVolumeParams", 32, 4},
                                                                     {"virel_ProbeVolumeWorldToObject", 48, 16},
                                                                     {"virel_SHAr", 112, 4}};
        // The varyings, constants and texture repeat the declarations in kProxyVolumeProgram, so a
        // change to one there must be made here too.
        metal_test::AddBodyVariants(
            pass, kProxyVolumeProgram,
            {metal_test::ObjectMatrices(),
             128,
             "layout(location = 0) in vec4 _glesVertex;\n",
             0x1u,
             {"vec3 worldPosition", "vec3 normal"},
             metal_test::ConstantBlock(false, fragmentConstants) +
                 metal_test::FragmentTexture("virel_ProbeVolumeSH", 0, "texture3D", "sampler", "sampler3D"),
             fragmentConstants,
             128,
             {{"virel_ProbeVolumeSH", 0, 3}},
             "",
             {}});
        return MakeMaterial(ShaderOf("Test/ProxyVolumeSphere", {pass}));
    }

    GameManager* m_SavedGraphics = nullptr;
    GraphicsSettings* m_Graphics = nullptr;
    GameManager* m_SavedLightmaps = nullptr;
    LightmapSettings* m_Lightmaps = nullptr;
    const LightProbeTestMeshes::Mesh m_Mesh = LightProbeTestMeshes::MakeGridMesh(2, 2, 2, 1.0f);
    // Handed over by address in SetUp; as a member it outlives the lightmap settings, which
    // TearDown destroys.
    LightProbeData m_Data;
    LightProbeProxyVolume m_Volume;
};
VIREL_GFX_DEVICE_MODES(ProxyVolumeImageTest);

TEST_P(ProxyVolumeImageTest, ASphereIsLitThroughItsProxyVolumeWhereTheDeviceSamplesVolumes)
{
    ASSERT_FALSE(HasFatalFailure());
    GameObject* sphere = MakeRenderer("Sphere", MakeSphere(0.9f), VolumeMaterial(), Vector3f(1, 1, 1));
    Renderer& renderer = *sphere->QueryComponent<Renderer>();
    renderer.SetSetting(BaseRenderer::kLightProbeUsage, kLightProbeUsageProxyVolume);
    m_Volume.transform = sphere->QueryComponent<Transform>();
    m_Volume.boundingBoxMode = LightProbeProxyVolume::kCustom;
    // The sphere's diameter of 1.8 is less than the box's 2 units, which leaves a margin around
    // its surface.
    m_Volume.customSize = Vector3f(2.0f, 2.0f, 2.0f);
    m_Volume.resolutionMode = LightProbeProxyVolume::kResolutionCustom;
    m_Volume.customResolution[0] = m_Volume.customResolution[1] = m_Volume.customResolution[2] = 4;
    LightProbeProxyVolumeManager& manager = *GetLightProbeProxyVolumeManager();
    manager.Add(m_Volume);
    MakeCamera("Viewer", {Vector3f(1.0f, 1.0f, -2.0f), 0.0f}, ColorRGBA(0.1f, 0.1f, 0.1f, 1.0f));

    // Opened before the render so that its messages are caught; a single one fails the test.
    ConsoleCapture console;
    const TestImage image = RenderScreen([&] { manager.Update(); });
    EXPECT_EQ("", console.Text());
    // Ties the choice of reference image, made by IsMetal(), to the support the manager itself
    // reports.
    EXPECT_EQ(IsMetal(), manager.IsSupported());
    // Only red carries the lighting, as the program fixes green and blue. Coefficients (1, 1, 1,
    // 1) with the normal (1, 0, 0) give 2, which the program scales to 0.5. The fallback has one
    // set of coefficients for the whole sphere while the volume varies them per pixel, so each
    // path needs its own picture.
    EXPECT_TRUE(MatchesReferenceImage(image, IsMetal()
                                                 ? "Runtime/Lighting/Tests/fixtures/proxy-volume-sphere.png"
                                                 : "Runtime/Lighting/Tests/fixtures/proxy-volume-sphere-fallback.png"));
}
} // namespace
