// The meta pass and the sky capture on each device, directly and through the render thread: two
// mesh renderers of a GI system drawn in lightmap space with their materials' Meta passes (one
// renderer's own property block over its material), read back, dilated and halved into the
// albedo and the emission; and the environment cube captured from a sphere sky. The pictures
// are compared with reference images under Tests/fixtures.

#include "Runtime/RealtimeGI/GIEnvironment.h"
#include "Runtime/RealtimeGI/GIMetaPass.h"

#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/Testing/SkyboxTestPrograms.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// A Meta pass: the lightmap coordinates placed into the system's atlas by "virel_LightmapST",
// then the albedo (shaded across the mesh's u so that the picture shows how it is laid) or the
// emission (across v), as "virel_MetaFragmentControl" asks.
constexpr char kMetaProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesMultiTexCoord1;
uniform vec4 virel_LightmapST;
uniform mat4 virel_MatrixVP;
out highp vec2 uv;
void main()
{
    vec2 atlas = _glesMultiTexCoord1.xy * virel_LightmapST.xy + virel_LightmapST.zw;
    gl_Position = virel_MatrixVP * vec4(atlas, 0.0, 1.0);
    uv = _glesMultiTexCoord1.xy;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform vec4 virel_MetaFragmentControl;
uniform vec4 _Color;
uniform vec4 _EmissionColor;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    if (virel_MetaFragmentControl.x > 0.0)
        fragColor = vec4(_Color.rgb * (0.4 + 0.6 * uv.x), 1.0);
    else
        fragColor = vec4(_EmissionColor.rgb * (0.25 + 0.75 * uv.y), 1.0);
}
#endif
)";

SerializedPass MetaPass()
{
    SerializedPass pass = forward_gles_test::ProgramPass("Meta", "META", forward_gles_test::kBlendNone, kMetaProgram);
    const std::vector<metal_test::Constant> fragment = {
        {"virel_MetaFragmentControl", 0, 4}, {"_Color", 16, 4}, {"_EmissionColor", 32, 4}};
    metal_test::AddBodyVariants(pass, kMetaProgram,
                                {metal_test::ObjectMatrices({{"virel_LightmapST", 128, 4}}),
                                 144,
                                 "layout(location = 0) in vec4 _glesVertex;\n"
                                 "layout(location = 4) in vec4 _glesMultiTexCoord1;\n",
                                 0x11u,
                                 {"vec2 uv"},
                                 metal_test::ConstantBlock(false, fragment),
                                 fragment,
                                 48,
                                 {},
                                 "",
                                 {}});
    return pass;
}

// The sky's pass: depth tested less-equal over the cleared depth, not written.
SerializedPass SkyPass()
{
    SerializedPass pass =
        forward_gles_test::ProgramPass("Sky", "ALWAYS", forward_gles_test::kBlendNone, kSkySphereTestProgram);
    pass.m_State.zWrite = SerializedShaderFloatValue(0.0f);
    AddSkyTestMetalVariants(pass, kSkySphereTestProgram, "vec3 direction", true, true);
    return pass;
}

constexpr int kAtlasSize = 64;

class GIDeviceImages : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        Create();
        ASSERT_FALSE(HasFatalFailure());
        m_Parts.Create();
        m_SavedRenderSettings = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
        m_RenderSettings = Keep(Object::Produce<RenderSettings>());
        m_RenderSettings->Reset();
        SetManagerInTable(ManagerContext::kRenderSettings, m_RenderSettings);
    }
    void TearDown() override
    {
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedRenderSettings);
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        ReleaseSkyboxBuffers();
        m_Parts.ReleaseBeforeDevice();
        GfxDeviceModesTest::TearDown();
        m_Parts.ReleaseAfterDevice();
    }

    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }

    Material* MakeMaterial(const char* name, const SerializedPass& pass)
    {
        Shader* shader = Keep(forward_gles_test::BuildShader(forward_gles_test::ShaderOf(name, {pass}), 2000));
        return Keep(Material::NewForShader(shader));
    }
    Material* MetaMaterial(const ColorRGBA& albedo, const ColorRGBA& emission, uint32_t lightmapFlags)
    {
        Material* material = MakeMaterial("Test/Meta", MetaPass());
        material->SetColor(FastPropertyName::FromName("_Color"), albedo);
        material->SetColor(FastPropertyName::FromName("_EmissionColor"), emission);
        material->m_LightmapFlags = lightmapFlags;
        return material;
    }

    // A mesh whose lightmap coordinates run over the unit square: a quad, or its lower left
    // triangle.
    Mesh* UnitMesh(bool triangle)
    {
        Mesh* mesh = Keep(CreateMeshFromScript());
        const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
        const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        EXPECT_TRUE(mesh->SetVertices(positions, 4));
        mesh->SetUv(1, uvs, 2, 4);
        const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t lower[3] = {0, 1, 3};
        EXPECT_TRUE(mesh->SetIndices(0, triangle ? lower : quad, triangle ? 3 : 6, kPrimitiveTriangles));
        mesh->RecalculateBounds();
        return mesh;
    }
    MeshRenderer* MakeRenderer(Mesh* mesh, Material* material)
    {
        GameObject* go = Keep(CreateGameObject("GI renderer", {"Transform", "MeshFilter", "MeshRenderer"}));
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material->GetInstanceID(), 0);
        return renderer;
    }

    // The system of the tests: a quad in the atlas's lower left, lit red-orange and emitting
    // green, and a triangle in its upper right whose blue material does not emit and whose own
    // property block turns its albedo yellow.
    std::vector<MetaPassRendererEntry> TwoMeshSystem()
    {
        MeshRenderer* quad = MakeRenderer(
            UnitMesh(false), MetaMaterial(ColorRGBA(0.9f, 0.4f, 0.2f, 1.0f), ColorRGBA(0.1f, 0.9f, 0.3f, 1.0f), 1));
        MeshRenderer* triangle = MakeRenderer(
            UnitMesh(true), MetaMaterial(ColorRGBA(0.2f, 0.3f, 0.9f, 1.0f), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), 4));
        const float yellow[4] = {0.9f, 0.85f, 0.1f, 1.0f};
        triangle->GetOrCreateCustomProperties()->SetVector(FastPropertyName::FromName("_Color"), yellow, 0);
        // The edges run through texel centres, where the devices' line and triangle rules agree.
        const float texel = 1.0f / float(kAtlasSize);
        return {
            {quad->GetInstanceID(), Vector4f(31 * texel, 31 * texel, 1.5f * texel, 1.5f * texel), Vector4f(1, 1, 0, 0)},
            {triangle->GetInstanceID(), Vector4f(26 * texel, 26 * texel, 36.5f * texel, 36.5f * texel),
             Vector4f(1, 1, 0, 0)}};
    }

    // The readback's rows run bottom up: the picture shows the atlas with v upwards.
    static TestImage AtlasPicture(const std::vector<uint8_t>& rgba, int size)
    {
        return TestImage::FromBottomUp(rgba.data(), size, size);
    }
    // The meta pass's second, wireframe draw covers the texels its triangles' edges cross on
    // Metal; OpenGL ES has no wireframe mode and draws them filled again. The pictures differ
    // along the upper and right edges, so each device kind keeps its own reference.
    testing::AssertionResult MatchesAtlasReference(const TestImage& picture, const char* name)
    {
        const std::string path =
            std::string("Runtime/RealtimeGI/Tests/fixtures/") + name + (IsMetal() ? "-metal.png" : ".png");
        ScopedReferenceAcceptance own(ReferenceAcceptance::kAccept);
        return MatchesReferenceImage(picture, path);
    }

    std::vector<int32_t> m_Made;
    SceneDrawingParts m_Parts;
    GameManager* m_SavedRenderSettings = nullptr;
    RenderSettings* m_RenderSettings = nullptr;
};
VIREL_GFX_DEVICE_MODES(GIDeviceImages);

TEST_P(GIDeviceImages, TheAlbedoOfTwoMeshesIsDrawnInLightmapSpaceAndDilated)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<MetaPassRendererEntry> system = TwoMeshSystem();
    const int out = kAtlasSize / 2;
    std::vector<uint8_t> albedo(size_t(out * out * 4), 0xEE);
    ConsoleCapture console;
    ASSERT_TRUE(RenderGIAlbedo(kAtlasSize, kAtlasSize, system.data(), int(system.size()), albedo.data(), 1, 1,
                               kMetaPassAlbedo, true, nullptr));
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(MatchesAtlasReference(AtlasPicture(albedo, out), "gi-albedo-two-meshes"));
    auto texel = [&](int x, int y) { return &albedo[size_t((y * out + x) * 4)]; };
    // In R, G, B, A order: the quad's red-orange, the triangle's property block yellow, nothing
    // between them.
    EXPECT_GT(texel(4, 4)[0], texel(4, 4)[2] + 60);
    EXPECT_EQ(255, texel(4, 4)[3]);
    EXPECT_GT(texel(19, 19)[1], texel(19, 19)[2] + 80) << "the renderer's property block sets its albedo";
    EXPECT_EQ(0, texel(28, 4)[3]);
    // The meta controls are reset after the draw.
    const ShaderPropertySheet& globals = GetGlobalShaderPassState()->GetProperties();
    const int offset = globals.GetVectorOffset(FastPropertyName::FromName("virel_MetaFragmentControl"));
    ASSERT_GE(offset, 0);
    const float* control = reinterpret_cast<const float*>(globals.GetData() + offset);
    EXPECT_EQ(0.0f, control[0] + control[1] + control[2] + control[3]);
}

TEST_P(GIDeviceImages, TheEmissionDrawsOnlyTheMaterialsThatEmit)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<MetaPassRendererEntry> system = TwoMeshSystem();
    const int out = kAtlasSize / 2;
    std::vector<uint16_t> emission(size_t(out * out * 4), 0);
    ASSERT_TRUE(RenderGIEmission(kAtlasSize, kAtlasSize, system.data(), int(system.size()),
                                 reinterpret_cast<uint8_t*>(emission.data()), 1, 1, kMetaPassEmissionRealtime, true,
                                 nullptr));
    std::vector<uint8_t> picture(emission.size());
    for (size_t i = 0; i < emission.size(); ++i)
        picture[i] = uint8_t(std::min(std::max(HalfToFloat(emission[i]), 0.0f), 1.0f) * 255.0f + 0.5f);
    EXPECT_TRUE(MatchesAtlasReference(AtlasPicture(picture, out), "gi-emission-two-meshes"));
    // Linear half floats: the quad's green, brighter upwards; the triangle's material, marked
    // as not emitting, left empty.
    EXPECT_NEAR(0.9f * 0.25f, HalfToFloat(emission[size_t((1 * out + 8) * 4 + 1)]), 0.06f);
    EXPECT_GT(HalfToFloat(emission[size_t((14 * out + 8) * 4 + 1)]), 0.75f);
    EXPECT_EQ(0.0f, HalfToFloat(emission[size_t((19 * out + 19) * 4 + 3)]));
}

// The environment cube from a sphere sky: its -Z face looks at the horizon, with the sky on one
// side, the ground on the other and, in the middle, the sun's disc, which the capture draws
// without colour. A face's rows run as its view's y-row says, which for the side faces points
// down: the ground comes first.
TEST_P(GIDeviceImages, TheSkyCaptureShowsTheHorizonOnASideFace)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* sky = MakeMaterial("Test/Sky", SkyPass());
    m_RenderSettings->SetAmbientMode(0);
    m_RenderSettings->SetAmbientIntensity(1.0f);
    m_RenderSettings->SetSkyboxMaterialInstanceID(sky->GetInstanceID());
    constexpr int kFace = 32;
    std::vector<ColorRGBA> cube(size_t(6 * kFace * kFace), ColorRGBA(-1, -1, -1, -1));
    ConsoleCapture console;
    ASSERT_TRUE(RenderEnvironmentCube(kFace, cube.data()));
    EXPECT_EQ("", console.Text());
    // Face 5 (-Z), top row first, back in the sky's own colours.
    TestImage picture(kFace, kFace);
    const ColorRGBA* face = cube.data() + size_t(5 * kFace * kFace);
    for (int y = 0; y < kFace; ++y)
        for (int x = 0; x < kFace; ++x)
        {
            const ColorRGBA& texel = face[y * kFace + x];
            uint8_t* pixel = picture.At(x, y);
            const float channels[3] = {texel.r, texel.g, texel.b};
            for (int c = 0; c < 3; ++c)
                pixel[c] = uint8_t(std::min(std::max(LinearToGammaSpace(channels[c]), 0.0f), 1.0f) * 255.0f + 0.5f);
            pixel[3] = uint8_t(texel.a * 255.0f + 0.5f);
        }
    EXPECT_TRUE(MatchesReferenceImage(picture, "Runtime/RealtimeGI/Tests/fixtures/gi-sky-capture-face.png"));
    const ColorRGBA& first = face[1 * kFace + kFace / 2];
    const ColorRGBA& last = face[(kFace - 2) * kFace + kFace / 2];
    EXPECT_GT(first.r, first.b) << "the ground in the first rows";
    EXPECT_GT(last.b, last.r) << "the sky in the last";
    EXPECT_LT(face[(kFace / 2) * kFace + kFace / 2].r, 0.01f) << "the sun's disc has no colour in the capture";
    for (const ColorRGBA& texel : cube)
        ASSERT_EQ(1.0f, texel.a);
}
} // namespace
