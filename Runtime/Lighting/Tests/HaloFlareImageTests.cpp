// Halos and lens flares drawn over a camera's scene, and a halo behind a transparent veil.
#include "Runtime/Camera/Programs/HaloFlarePrograms.h"
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"

using namespace camera_scene_test;

namespace
{
class HaloFlareImageTest : public CameraSceneTest
{
protected:
    // A glow shader over the built-in halo or flare program the data builder writes.
    Shader* GlowShader(const char* name, const std::string& program, bool flare)
    {
        SerializedPass pass = ProgramPass(name, "", kBlendAdd, program.c_str());
        if (flare)
            pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
        metal_test::AddBodyVariants(
            pass, program,
            {metal_test::ObjectMatrices(),
             128,
             "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n"
             "layout(location = 3) in vec4 _glesMultiTexCoord0;\n",
             0xDu,
             {"vec4 colour", "vec2 uv"},
             flare ? metal_test::FragmentTexture("_FlareTexture", 0, "texture2D", "sampler", "sampler2D") : "",
             {},
             0,
             flare ? std::vector<metal_test::Texture>{{"_FlareTexture", 0, 2}} : std::vector<metal_test::Texture>{},
             "",
             {}});
        return Keep(BuildShader(ShaderOf(name, {pass}), 3000));
    }
    // Five images in layout 0 (image 0 the upper half, as drawn; 1 to 4 quarter cells below it):
    // a soft glow, then rings, each round once its cell is drawn on a square quad.
    Texture2D* FlareTexture()
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        const int size = 32;
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1, 1));
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const bool glow = y >= size / 2;
                const float cellWidth = glow ? float(size) : size * 0.5f;
                const float cellHeight = glow ? size * 0.5f : size * 0.25f;
                const float left = glow ? 0.0f : (x < size / 2 ? 0.0f : size * 0.5f);
                const float bottom = glow ? size * 0.5f : (y < size / 4 ? 0.0f : size * 0.25f);
                const float dx = (x + 0.5f - left) / cellWidth * 2.0f - 1.0f;
                const float dy = (y + 0.5f - bottom) / cellHeight * 2.0f - 1.0f;
                const float r = std::sqrt(dx * dx + dy * dy);
                const float value = glow ? std::max(1.0f - r, 0.0f) : std::max(1.0f - std::fabs(r - 0.6f) * 3.0f, 0.0f);
                uint8_t* p = pixels + 4 * (y * size + x);
                p[0] = p[1] = p[2] = uint8_t(std::lround(value * 255.0f));
                p[3] = 255;
            }
        texture->Apply(false, false);
        return texture;
    }
    Light& MakeLight(const char* name, const Vector3f& position, const ColorRGBA& color)
    {
        GameObject* go = KeepObject(CreateGameObject(name, {"Transform", "Light"}));
        go->QueryComponent<Transform>()->SetPosition(position);
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = kLightPoint;
        data.m_Color = color;
        data.m_Intensity = 1.0f;
        data.m_Range = 1.2f;
        light.RefreshDerivedData();
        return light;
    }
};
VIREL_GFX_DEVICE_MODES(HaloFlareImageTest);

// A grey floor with a cube; two halo lights, one in front of the cube and one half behind it (the
// depth test cuts it), and a flare light over the scene whose elements run toward the centre.
TEST_P(HaloFlareImageTest, HalosGlowInTheSceneAndFlaresLieOverIt)
{
    ASSERT_FALSE(HasFatalFailure());
    GraphicsSettings& settings = m_Parts.Settings();
    settings.GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader =
        PPtr<Shader>(GlowShader("Test/HaloGlow", kHaloES3, false));
    settings.GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader =
        PPtr<Shader>(GlowShader("Test/FlareGlow", kLensFlareES3, true));
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(90, 90, 90, 255)), colours, Vector3f(0, 0, 0));
    MakeRenderer("Cube", MakeCube(1.0f, kCoolFaces), colours, Vector3f(0.6f, 0.5f, 0.0f));
    Camera& camera = MakeCamera("Viewer", {Vector3f(0.0f, 1.5f, -4.0f), 12.0f}, ColorRGBA(0.05f, 0.05f, 0.1f, 1.0f));
    AddComponentsByName(camera.GetGameObject(), {"FlareLayer"});

    for (Light* halo : {&MakeLight("FrontHalo", Vector3f(-1.0f, 0.8f, -1.0f), ColorRGBA(1.0f, 0.6f, 0.2f, 1.0f)),
                        &MakeLight("HiddenHalo", Vector3f(0.6f, 0.6f, 0.8f), ColorRGBA(0.3f, 0.8f, 1.0f, 1.0f))})
    {
        halo->GetWritableLightData().m_DrawHalo = true;
        halo->RefreshDerivedData();
    }
    Flare* flare = Keep(Object::Produce<Flare>(0, kMemBaseObject));
    flare->SetTexture(FlareTexture());
    flare->SetTextureLayout(0);
    flare->SetUseFog(false);
    const float places[4] = {0.0f, 0.6f, 1.2f, 1.7f};
    const float sizes[4] = {60.0f, 12.0f, 20.0f, 8.0f};
    const ColorRGBA tints[4] = {ColorRGBA(1.0f, 0.9f, 0.6f, 1.0f), ColorRGBA(0.4f, 1.0f, 0.5f, 1.0f),
                                ColorRGBA(0.5f, 0.6f, 1.0f, 1.0f), ColorRGBA(1.0f, 0.4f, 0.4f, 1.0f)};
    for (int i = 0; i < 4; ++i)
    {
        FlareElement element;
        element.imageIndex = i == 0 ? 0 : i + 1;
        element.position = places[i];
        element.size = sizes[i];
        element.color = tints[i];
        element.useLightColor = i == 0;
        flare->GetElements().push_back(element);
    }
    Light& flareLight = MakeLight("FlareLight", Vector3f(1.6f, 2.6f, 1.0f), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    flareLight.SetFlare(flare);
    ASSERT_NE(-1, flareLight.GetFlareHandle());

    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/halos-and-flares.png"));
    EXPECT_EQ("", console.Text());
    flareLight.SetFlare(nullptr);
}

// Halos are drawn with the opaque scene, before the transparent objects: a veil that halves
// what lies behind it halves the halo behind it as it halves the floor there, a bright halo
// included (what the veil halves is already clamped to the target's range).
TEST_P(HaloFlareImageTest, AHaloBehindATransparentVeilIsHalvedWithTheSceneBehindIt)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader =
        PPtr<Shader>(GlowShader("Test/HaloGlow", kHaloES3, false));
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(90, 90, 90, 255)), colours, Vector3f(0, 0, 0));
    Camera& camera = MakeCamera("Viewer", {Vector3f(0.0f, 1.5f, -4.0f), 12.0f}, ColorRGBA(0.05f, 0.05f, 0.1f, 1.0f));
    const Vector3f place(0.0f, 0.8f, 0.0f);
    Light& halo = MakeLight("Halo", place, ColorRGBA(1.0f, 0.6f, 0.2f, 1.0f));
    halo.GetWritableLightData().m_DrawHalo = true;
    halo.RefreshDerivedData();

    ConsoleCapture console;
    const TestImage bare = RenderScreen();
    Material* halve = ForwardMaterial("Test/SceneHalve", kVertexColorProgram, kBlendMultiply);
    MakeRenderer("Veil", MakeScreenQuad(3.0f, 3.0f, ColorRGBA32(128, 128, 128, 255)), halve,
                 Vector3f(0.0f, 0.8f, -1.5f));
    const TestImage veiled = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(veiled, "Runtime/Lighting/Tests/fixtures/halo-behind-veil.png"));
    EXPECT_EQ("", console.Text());

    const Vector3f centre = camera.WorldToScreenPoint(place);
    const int x = int(centre.x);
    const int y = bare.height - 1 - int(centre.y);
    EXPECT_GT(int(bare.At(x, y)[0]), 150) << "the halo glows at its centre";
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(bare.At(x, y)[channel] * 128 / 255, int(veiled.At(x, y)[channel]), 4);
    }
}
} // namespace
