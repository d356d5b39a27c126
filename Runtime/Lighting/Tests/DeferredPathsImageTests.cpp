// The deferred loop's paths around its lights on each device, directly and through the render
// thread, over the deferred image tests' scene of a plane and three spheres that cast: a
// directional light's shadows collected into the screen-space mask, which the light reads; a
// spot light's map built for plain reads on a tier without cascaded maps, which the light's own
// program compares; the depth and normals combined on request into "Camera DepthNormals" and
// read back; and objects without a deferred pass drawn into the depth that the lights read,
// which "_CameraDepthTexture" publishes, read back by a program of the test's own; and such a
// floor, drawn by the forward loop after the lights, shadowed through the main light's mask; the
// objects handed back to the forward loop and the transparent ones drawn into the depth-normals
// texture after the loop by the graphics settings' depth-normals shader; and a camera whose
// device reads no depth publishing none of an earlier render's as its own.

#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/Programs/CombineDepthNormalsProgram.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/Tests/DeferredImageTestSupport.h"
#include "Runtime/Lighting/Tests/ShadowSceneTestSupport.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace deferred_paths_image
{
using namespace deferred_shading_image;

// Replaces the one place of the text in the program; a program that no longer has it fails the
// test rather than quietly drawing without the change.
void ReplaceOnce(std::string& code, const std::string& from, const std::string& to)
{
    const size_t at = code.find(from);
    ASSERT_NE(std::string::npos, at) << "the light program no longer has: " << from;
    ASSERT_EQ(std::string::npos, code.find(from, at + 1)) << "the light program has twice: " << from;
    code.replace(at, from.size(), to);
}

// The deferred light program reading its shadows without a comparison sampler: a directional
// light takes the screen-space mask at the pixel, a spot light compares its map's depth itself
// (the larger depth is the nearer where the device's depth is reversed).
std::string PlainShadowLightProgram()
{
    std::string code = DeferredLightProgram();
    ReplaceOnce(code, "uniform highp sampler2DShadow _ShadowMapTexture;", "uniform highp sampler2D _ShadowMapTexture;");
    ReplaceOnce(code,
                "    attenuation *= mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, coord.xyz / coord.w));\n",
                "    float stored = texture(_ShadowMapTexture, coord.xy / coord.w).r;\n"
                "#if defined(REVERSED_Z)\n"
                "    attenuation *= stored > coord.z / coord.w ? _LightShadowData.x : 1.0;\n"
                "#else\n"
                "    attenuation *= stored < coord.z / coord.w ? _LightShadowData.x : 1.0;\n"
                "#endif\n");
    ReplaceOnce(code, "    vec3 lit = _LightColor.rgb * max(dot(n, -_LightDir.xyz), 0.0);\n",
                "    vec3 lit = _LightColor.rgb * max(dot(n, -_LightDir.xyz), 0.0);\n"
                "#if defined(SHADOWS_DEPTH)\n"
                "    lit *= texture(_ShadowMapTexture, uv).r;\n"
                "#endif\n");
    return code;
}

// The test's deferred shading shader with its shadowed light variants reading plainly.
SerializedShader PlainShadowReadingShader()
{
    SerializedShader shader = DeferredShadingShader();
    shader.m_Name = "Hidden/Test-DeferredShadingPlainShadows";
    SerializedPass& light = shader.m_SubShaders[0].m_Passes[0];
    const int shadows = GetShaderKeywordIndex("SHADOWS_DEPTH");
    for (SerializedProgram& program : light.m_Programs)
        program.m_SubPrograms.erase(std::remove_if(program.m_SubPrograms.begin(), program.m_SubPrograms.end(),
                                                   [&](const SerializedSubProgram& variant)
                                                   { return variant.m_KeywordSet.IsEnabled(shadows); }),
                                    program.m_SubPrograms.end());
    const std::string code = PlainShadowLightProgram();
    for (const char* type : {"DIRECTIONAL", "SPOT"})
    {
        AddGLESVariant(light, code.c_str(), {type, "SHADOWS_DEPTH"});
        AddMetalVariant(light, code.c_str(), ShadowedLightMetal(), {type, "SHADOWS_DEPTH"}, "REVERSED_Z");
    }
    return shader;
}

// What the camera's depth texture holds at a pixel, read back: the depth over the far plane in
// two bytes of blue and alpha.
const char kDepthReadbackProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec2 uv;
uniform vec4 _ZBufferParams;
uniform highp sampler2D _CameraDepthTexture;
uniform sampler2D _CameraNormalsTexture;
out vec4 fragColor;
void main()
{
    float depth = 1.0 / (_ZBufferParams.x * texture(_CameraDepthTexture, uv).r + _ZBufferParams.y);
    float d = clamp(depth, 0.0, 1.0) * 255.0;
    fragColor = vec4(texture(_CameraNormalsTexture, uv).xy, floor(d) / 255.0, fract(d));
}
#endif
)";

const MetalInterface kDepthReadbackMetal = {
    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
    128,
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 3) in vec4 _glesMultiTexCoord0;\n",
    0x9u,
    {"vec2 uv"},
    {{"_ZBufferParams", 0, 4}},
    16,
    {{"_CameraDepthTexture", 0, 2}, {"_CameraNormalsTexture", 1, 2}},
    1};

SerializedShader DepthReadbackShader()
{
    return OnePassShader("Test/DepthReadback",
                         ProgramPassOf("Readback", nullptr, false, 0.0f, kDepthReadbackProgram, kDepthReadbackMetal));
}

const MetalInterface kCombineMetal = {{{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
                                      128,
                                      "layout(location = 0) in vec4 _glesVertex;\n",
                                      0x1u,
                                      {"vec2 uv"},
                                      {{"virel_WorldToCamera", 0, 16}, {"_ProjectionParams", 64, 4}},
                                      80,
                                      {{"_CameraGBufferTexture1", 0, 2}, {"_CameraGBufferTexture2", 1, 2}},
                                      1};

// The built-in combining shader, as the data builder writes it.
SerializedShader CombineDepthNormalsShader()
{
    const std::string program = std::string("#version 300 es\n") + kCombineDepthNormalsProgram;
    return OnePassShader("Hidden/Internal-CombineDepthNormals",
                         ProgramPassOf("Combine", nullptr, false, 0.0f, program.c_str(), kCombineMetal));
}

// The depth-normals shader of the graphics settings: what it draws in the combined texture's
// form (the view-space normal stereographically encoded in red and green, the depth over the
// far plane in two bytes of blue and alpha), for materials whose "RenderType" is "Opaque".
const char kDepthNormalsProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
out vec3 viewPosition;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    viewPosition = (virel_MatrixV * world).xyz;
    gl_Position = virel_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec3 viewPosition;
uniform vec4 _ProjectionParams;
out vec4 fragColor;
void main()
{
    vec3 n = normalize(cross(dFdx(viewPosition), dFdy(viewPosition)));
    if (dot(n, viewPosition) > 0.0)
        n = -n;
    vec2 encoded = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;
    float d = clamp(-viewPosition.z / _ProjectionParams.z, 0.0, 1.0) * 255.0;
    fragColor = vec4(encoded, floor(d) / 255.0, fract(d));
}
#endif
)";

const MetalInterface kDepthNormalsMetal = {
    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}, {"virel_MatrixV", 128, 16}},
    192,
    "layout(location = 0) in vec4 _glesVertex;\n",
    0x1u,
    {"vec3 viewPosition"},
    {{"_ProjectionParams", 0, 4}},
    16,
    {},
    1};

ShaderTagID TagID(const char* name)
{
    return GetShaderTagID(name, std::strlen(name));
}

SerializedShader DepthNormalsShader()
{
    SerializedShader shader =
        OnePassShader("Test/DepthNormals",
                      ProgramPassOf("DepthNormals", nullptr, true, 0.0f, kDepthNormalsProgram, kDepthNormalsMetal));
    shader.m_SubShaders[0].m_Tags.tags[TagID("RenderType")] = TagID("Opaque");
    return shader;
}

// What a pixel of the combined texture says.
struct DepthNormal
{
    // In view space, facing the camera along +z.
    Vector3f normal;
    // Over the far plane.
    float depth;
};

DepthNormal Decode(const uint8_t* pixel)
{
    // The stereographic projection scaled by 1 / 1.7777, undone.
    const float x = (pixel[0] / 255.0f * 2.0f - 1.0f) * 1.7777f;
    const float y = (pixel[1] / 255.0f * 2.0f - 1.0f) * 1.7777f;
    const float g = 2.0f / (x * x + y * y + 1.0f);
    return DepthNormal{Vector3f(g * x, g * y, g - 1.0f), (float(pixel[2]) + pixel[3] / 255.0f) / 255.0f};
}

struct Sphere
{
    Vector3f centre;
    float radius;
};

// The spheres of the deferred image tests' scene.
const Sphere kSceneSpheres[] = {
    {Vector3f(-1.3f, 0.6f, 0.3f), 0.6f}, {Vector3f(0.2f, 0.5f, 1.0f), 0.5f}, {Vector3f(1.4f, 0.55f, -0.2f), 0.55f}};

class DeferredPathsImageTest : public DeferredShadowImageTest
{
protected:
    void SetUp() override
    {
        DeferredShadowImageTest::SetUp();
        BuiltinShaderSettings& collect = m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
        collect.m_Mode = 1;
        collect.m_Shader = Keep(BuildShader(shadow_scene_test::ShadowCollectShaderForm(), 2000));
        m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderDeferred).m_Shader =
            PPtr<Shader>(Keep(BuildShader(PlainShadowReadingShader(), 2000)));
        QualitySetting& level = m_Quality->GetCurrentMutable();
        level.shadowProjection = 0;
        level.shadowCascades = 1;
    }
    void TearDown() override
    {
        CleanupScreenSpaceShadows();
        DeferredShadowImageTest::TearDown();
    }

    GameObject& Named(const char* name)
    {
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(*it)))
                if (std::string(go->GetName()) == name)
                    return *go;
        ADD_FAILURE() << "no " << name;
        return *Keep(CreateGameObject(name, {"Transform"}));
    }
    // The scene's light casting hard shadows of strength 0.9.
    void CastHardShadows()
    {
        Light* light = Named("Light").QueryComponent<Light>();
        ASSERT_NE(nullptr, light);
        light->GetWritableLightData().m_Shadows.m_Type = kShadowTypeHard;
        light->GetWritableLightData().m_Shadows.m_Strength = 0.9f;
        light->RefreshDerivedData();
    }
    // The floor drawn by the shadow scenes' forward surface, which has no deferred pass.
    void DrawFloorForward(bool receivesShadows)
    {
        Material* forward =
            Keep(Material::NewForShader(Keep(BuildShader(shadow_scene_test::ShadowSceneShaderForm(), 2000))));
        Renderer* floor = Named("Floor").QueryComponent<Renderer>();
        ASSERT_NE(nullptr, floor);
        floor->SetMaterial(forward->GetInstanceID(), 0);
        floor->SetSetting(BaseRenderer::kReceiveShadows, receivesShadows ? 1 : 0);
        floor->ApplySettings();
    }
    void AddDirectionalLight()
    {
        MakeLight(kLightDirectional, Vector3f(0, 5, 0), 50.0f, 30.0f, ColorRGBA(0.55f, 0.5f, 0.45f, 1), 10.0f);
    }

    // The pixels whose red channel the shadow takes more than a little from.
    static int DarkerPixels(const TestImage& shadowed, const TestImage& unshadowed)
    {
        int darker = 0;
        for (int y = 0; y < shadowed.height; ++y)
            for (int x = 0; x < shadowed.width; ++x)
                darker += shadowed.At(x, y)[0] + 24 < unshadowed.At(x, y)[0] ? 1 : 0;
        return darker;
    }

    // Where the ray through the pixel (x right, y down, as read back) meets the floor or a
    // sphere (but the one left out) first: the view-space normal and the view depth over the far
    // plane.
    DepthNormal SceneSurfaceAt(int x, int y, const Sphere* leftOut = nullptr) const
    {
        const Ray ray = m_Camera->ScreenPointToRay(Vector2f(float(x) + 0.5f, float(63 - y) + 0.5f));
        float nearest = ray.direction.y < 0.0f ? -ray.origin.y / ray.direction.y : 1e9f;
        Vector3f normal(0.0f, 1.0f, 0.0f);
        for (const Sphere& sphere : kSceneSpheres)
        {
            if (&sphere == leftOut)
                continue;
            const Vector3f o = ray.origin - sphere.centre;
            const float b = Dot(o, ray.direction);
            const float c = Dot(o, o) - sphere.radius * sphere.radius;
            const float t = -b - std::sqrt(std::max(b * b - c, 0.0f));
            if (b * b - c > 0.0f && t > 0.0f && t < nearest)
            {
                nearest = t;
                normal = (ray.GetPoint(t) - sphere.centre) * (1.0f / sphere.radius);
            }
        }
        const Matrix4x4f& view = m_Camera->GetWorldToCameraMatrix();
        const Vector3f hit = ray.GetPoint(nearest);
        const float viewDepth =
            -(view.Get(2, 0) * hit.x + view.Get(2, 1) * hit.y + view.Get(2, 2) * hit.z + view.Get(2, 3));
        return DepthNormal{view.MultiplyVector3(normal), viewDepth / m_Camera->GetFar()};
    }

    // The depth read-back program drawn into the read-back target from what the camera publishes
    // just before its lights.
    static void CombineBeforeLighting(Camera&, void* userData)
    {
        DeferredPathsImageTest& test = *static_cast<DeferredPathsImageTest*>(userData);
        ShaderPassState* passState = GetGlobalShaderPassState();
        if (passState == nullptr || test.m_Mosaic == nullptr || test.m_Combine == nullptr)
            return;
        const ShaderPropertySheet& globals = passState->GetProperties();
        const ShaderPropertyTexture* depth = globals.GetTextureValue(FastPropertyName::FromName("_CameraDepthTexture"));
        const ShaderPropertyTexture* last =
            globals.GetTextureValue(FastPropertyName::FromName("_LastCameraDepthTexture"));
        test.m_DepthPublished =
            depth != nullptr && last != nullptr && depth->texture.IsValid() && depth->texture == last->texture;
        BlitMaterial(*passState, nullptr, test.m_Mosaic, 0, *test.m_Combine, 0, kBlitSetRenderTarget, -1,
                     Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    }
    // The published depth-normals texture copied into the read-back target after the loop.
    static void CopyDepthNormals(Camera&, void* userData)
    {
        DeferredPathsImageTest& test = *static_cast<DeferredPathsImageTest*>(userData);
        CameraStackState* stack = GetCameraRenderManager()->GetCurrentStackState();
        ShaderPassState* passState = GetGlobalShaderPassState();
        RenderTexture* combined = stack != nullptr ? stack->GetBuiltin(4) : nullptr;
        if (passState == nullptr || combined == nullptr || test.m_Mosaic == nullptr)
            return;
        const ShaderPropertySheet& globals = passState->GetProperties();
        const ShaderPropertyTexture* published =
            globals.GetTextureValue(FastPropertyName::FromName("_CameraDepthNormalsTexture"));
        const ShaderPropertyTexture* last =
            globals.GetTextureValue(FastPropertyName::FromName("_LastCameraDepthNormalsTexture"));
        test.m_DepthNormalsPublished = published != nullptr && last != nullptr &&
                                       published->texture == combined->GetTextureID() &&
                                       last->texture == combined->GetTextureID();
        test.m_CombinedName = combined->GetName();
        Blit(*passState, combined, test.m_Mosaic, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    }

    // The depth-normals texture copied into the read-back target once the camera's loops are
    // done, before its final image effects.
    static void CopyDepthNormalsAtTheEnd(Camera&, void* userData)
    {
        DeferredPathsImageTest& test = *static_cast<DeferredPathsImageTest*>(userData);
        CameraStackState* stack = GetCameraRenderManager()->GetCurrentStackState();
        ShaderPassState* passState = GetGlobalShaderPassState();
        RenderTexture* combined = stack != nullptr ? stack->GetBuiltin(4) : nullptr;
        if (passState == nullptr || combined == nullptr || test.m_Mosaic == nullptr)
            return;
        test.m_CombinedName = combined->GetName();
        Blit(*passState, combined, test.m_Mosaic, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    }
    // What the lights are given as the camera's depth, and the camera's own depth texture.
    static void NoteDepthBeforeLighting(Camera& camera, void* userData)
    {
        DeferredPathsImageTest& test = *static_cast<DeferredPathsImageTest*>(userData);
        const ShaderPropertySheet& globals = GetGlobalShaderPassState()->GetProperties();
        const ShaderPropertyTexture* depth = globals.GetTextureValue(FastPropertyName::FromName("_CameraDepthTexture"));
        const ShaderPropertyTexture* last =
            globals.GetTextureValue(FastPropertyName::FromName("_LastCameraDepthTexture"));
        test.m_SeenDepth = depth != nullptr ? depth->texture : TextureHandle();
        test.m_SeenLastDepth = last != nullptr ? last->texture : TextureHandle();
        test.m_OwnDepth =
            camera.GetDepthTexture() != nullptr ? camera.GetDepthTexture()->GetTextureID() : TextureHandle();
        ++test.m_DepthNotes;
    }
    // A material of the shadow scenes' forward surface, which has no deferred pass, in the queue
    // and of the "RenderType" (none for null).
    Material* ForwardMaterial(int queue, const char* renderType)
    {
        Material* material =
            Keep(Material::NewForShader(Keep(BuildShader(shadow_scene_test::ShadowSceneShaderForm(), 2000))));
        material->SetCustomRenderQueue(queue);
        if (renderType != nullptr)
            material->SetStringTag(TagID("RenderType"), TagID(renderType));
        return material;
    }
    void SetMaterialOf(const char* name, Material* material)
    {
        Renderer* renderer = Named(name).QueryComponent<Renderer>();
        ASSERT_NE(nullptr, renderer);
        renderer->SetMaterial(material->GetInstanceID(), 0);
        renderer->ApplySettings();
    }

    Material* m_Combine = nullptr;
    TextureHandle m_SeenDepth{}, m_SeenLastDepth{}, m_OwnDepth{};
    int m_DepthNotes = 0;
    bool m_DepthPublished = false;
    bool m_DepthNormalsPublished = false;
    std::string m_CombinedName;
};
VIREL_GFX_DEVICE_MODES(DeferredPathsImageTest);

// The spheres' shadows fall on the plane away from the light: the map is collected into the
// screen-space mask against the camera depth, and the light multiplies by the mask.
TEST_P(DeferredPathsImageTest, ADirectionalLightsShadowsAreCollectedIntoTheScreenSpaceMaskItReads)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_EQ(kRenderingPathDeferred, m_Camera->ResolveRenderingPath());
    AddDirectionalLight();
    ConsoleCapture console;
    const TestImage unshadowed = RenderScreen();
    CastHardShadows();
    const TestImage shadowed = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(shadowed, "Runtime/Lighting/Tests/fixtures/deferred-directional-shadow.png"));
    EXPECT_EQ("", console.Text());
    EXPECT_GT(DarkerPixels(shadowed, unshadowed), 20) << "the mask darkens the plane where the spheres stand";
}

// Hard shadows on a tier without cascaded maps: the engine makes the spot light's map for plain
// reads, and the light's program, comparing the stored depth itself, shadows the plane behind
// the green sphere (as the map compared in the sampler does, but for its filtered edges).
TEST_P(DeferredPathsImageTest, ASpotLightsMapReadPlainlyOnATierWithoutCascadedMapsShadowsThePlane)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps = false;
    BuildScene();
    MakeLight(kLightSpot, Vector3f(0.2f, 2.5f, 2.6f), 44.0f, 180.0f, ColorRGBA(1.0f, 1.0f, 0.8f, 1), 7.0f);
    ConsoleCapture console;
    const TestImage unshadowed = RenderScreen();
    CastHardShadows();
    const TestImage shadowed = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(shadowed, "Runtime/Lighting/Tests/fixtures/deferred-spot-shadow-plain.png"));
    EXPECT_EQ("", console.Text());
    EXPECT_GT(DarkerPixels(shadowed, unshadowed), 20) << "the map holds the spheres' depth";
}

// The camera asks for depth and normals: "Hidden/Internal-CombineDepthNormals" draws them into
// "Camera DepthNormals", published under both names; its pixels hold the floor's normal and
// depth, and a sphere's.
TEST_P(DeferredPathsImageTest, DepthAndNormalsAskedForAreCombinedIntoThePublishedTexture)
{
    ASSERT_FALSE(HasFatalFailure());
    Keep(BuildShader(CombineDepthNormalsShader(), 2000));
    BuildScene();
    AddDirectionalLight();
    m_Camera->SetDepthTextureMode(Camera::kDepthTextureDepthNormals);
    MakeMosaic();
    m_Camera->AddRenderEventCallback(&CopyDepthNormals, this, kCameraEventBeforeImageEffectsOpaque);
    ConsoleCapture console;
    RenderScreen();
    m_Camera->RemoveRenderEventCallback(&CopyDepthNormals, this);
    EXPECT_TRUE(m_DepthNormalsPublished) << "\"_CameraDepthNormalsTexture\" and its last-camera name";
    EXPECT_EQ("Camera DepthNormals", m_CombinedName);
    const TestImage image = ReadBackMosaic();
    EXPECT_EQ("", console.Text());

    const Vector3f red = m_Camera->WorldToScreenPoint(kSceneSpheres[0].centre);
    const struct
    {
        const char* what;
        int x, y;
    } pixels[] = {{"the floor before the camera", 32, 60}, {"the red sphere", int(red.x), 63 - int(red.y)}};
    for (const auto& p : pixels)
    {
        SCOPED_TRACE(p.what);
        const DepthNormal expected = SceneSurfaceAt(p.x, p.y);
        const DepthNormal read = Decode(image.At(p.x, p.y));
        EXPECT_NEAR(expected.normal.x, read.normal.x, 0.12f);
        EXPECT_NEAR(expected.normal.y, read.normal.y, 0.12f);
        EXPECT_NEAR(expected.depth, read.depth, 0.006f);
    }
}

// An object without a deferred pass is drawn into the camera's depth before the lights when
// the main directional light casts shadows and the object receives them, or whenever the camera
// asks for a depth texture; "_CameraDepthTexture" (and "_LastCameraDepthTexture", the same
// texture) holds the G-buffer's depth and, so drawn, the forward floor's, read back just before
// the lights through the combining program.
TEST_P(DeferredPathsImageTest, TheCameraDepthTextureHoldsTheForwardObjectsTheLoopDrawsIntoIt)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Combine = Keep(Material::NewForShader(Keep(BuildShader(DepthReadbackShader(), 2000))));
    MakeMosaic();
    const struct
    {
        const char* name;
        bool asksForDepth;
        bool shadowedLight;
        bool floorReceives;
        bool floorInDepth;
    } cases[] = {
        {"a floor receiving no shadows", false, true, false, false},
        {"no shadowed main light", false, false, true, false},
        {"a camera asking for depth", true, false, false, true},
        {"a receiver under the shadowed main light", false, true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BuildScene();
        DrawFloorForward(c.floorReceives);
        AddDirectionalLight();
        if (c.shadowedLight)
            CastHardShadows();
        m_Camera->SetDepthTextureMode(c.asksForDepth ? Camera::kDepthTextureDepth : 0);
        m_Camera->AddRenderEventCallback(&CombineBeforeLighting, this, kCameraEventBeforeLighting);
        m_DepthPublished = false;
        ConsoleCapture console;
        RenderScreen();
        const TestImage image = ReadBackMosaic();
        EXPECT_EQ("", console.Text());
        EXPECT_TRUE(m_DepthPublished) << "\"_CameraDepthTexture\" and \"_LastCameraDepthTexture\" alike";
        const Vector3f red = m_Camera->WorldToScreenPoint(kSceneSpheres[0].centre);
        const DepthNormal floor = Decode(image.At(32, 60));
        const DepthNormal sphere = Decode(image.At(int(red.x), 63 - int(red.y)));
        EXPECT_NEAR(c.floorInDepth ? SceneSurfaceAt(32, 60).depth : 1.0f, floor.depth, 0.006f);
        EXPECT_LT(sphere.depth, 0.5f) << "the G-buffer's own depth";
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(*it)))
                DestroyObjectImmediate(go);
    }
}
// A floor without a deferred pass, handed back to the forward loop after the lights, takes the
// spheres' shadows from the main light's screen-space mask, collected against the camera depth
// the deferred loop drew it into.
TEST_P(DeferredPathsImageTest, AForwardFloorTakesTheSpheresShadowsFromTheMaskAfterTheLights)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    DrawFloorForward(true);
    AddDirectionalLight();
    ConsoleCapture console;
    const TestImage unshadowed = RenderScreen();
    CastHardShadows();
    const TestImage shadowed = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(shadowed, "Runtime/Lighting/Tests/fixtures/deferred-forward-floor-shadow.png"));
    EXPECT_EQ("", console.Text());
    EXPECT_GT(DarkerPixels(shadowed, unshadowed), 20) << "the mask darkens the floor where the spheres stand";
}

// After a deferred camera's loops the objects they handed back to the forward loop and the
// transparent ones are drawn into the combined depth-normals texture by the graphics settings'
// depth-normals shader, against the scene's depth: a floor without a deferred pass, and a
// transparent sphere of a "RenderType" the shader has a sub-shader for, show their own depth
// and normal; a transparent sphere of another type leaves what lies behind it.
TEST_P(DeferredPathsImageTest, HandedBackAndTransparentObjectsAreDrawnIntoTheDepthNormalsTexture)
{
    ASSERT_FALSE(HasFatalFailure());
    Keep(BuildShader(CombineDepthNormalsShader(), 2000));
    BuiltinShaderSettings& depthNormals = m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderDepthNormals);
    depthNormals.m_Mode = 1;
    depthNormals.m_Shader = PPtr<Shader>(Keep(BuildShader(DepthNormalsShader(), 2000)));
    MakeMosaic();
    const Sphere& green = kSceneSpheres[1];
    const struct
    {
        const char* name;
        bool floorForward;
        const char* greenTransparentType;
        bool greenDrawn;
    } cases[] = {
        {"the floor handed back to the forward loop", true, nullptr, true},
        {"a transparent sphere of a type the shader draws", false, "Opaque", true},
        {"a transparent sphere of a type the shader has no sub-shader for", false, "Transparent", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BuildScene();
        AddDirectionalLight();
        if (c.floorForward)
            SetMaterialOf("Floor", ForwardMaterial(-1, "Opaque"));
        if (c.greenTransparentType != nullptr)
            SetMaterialOf("Green", ForwardMaterial(3000, c.greenTransparentType));
        m_Camera->SetDepthTextureMode(Camera::kDepthTextureDepthNormals);
        m_Camera->AddRenderEventCallback(&CopyDepthNormalsAtTheEnd, this, kCameraEventBeforeImageEffects);
        m_CombinedName.clear();
        ConsoleCapture console;
        RenderScreen();
        const TestImage image = ReadBackMosaic();
        EXPECT_EQ("", console.Text());
        EXPECT_EQ("Camera DepthNormals", m_CombinedName);

        const Vector3f greenOnScreen = m_Camera->WorldToScreenPoint(green.centre);
        const struct
        {
            const char* what;
            int x, y;
            const Sphere* leftOut;
        } pixels[] = {{"the floor before the camera", 32, 60, nullptr},
                      {"the green sphere's centre", int(greenOnScreen.x), 63 - int(greenOnScreen.y),
                       c.greenDrawn ? nullptr : &green}};
        for (const auto& p : pixels)
        {
            SCOPED_TRACE(p.what);
            const DepthNormal expected = SceneSurfaceAt(p.x, p.y, p.leftOut);
            const DepthNormal read = Decode(image.At(p.x, p.y));
            EXPECT_NEAR(expected.normal.x, read.normal.x, 0.12f);
            EXPECT_NEAR(expected.normal.y, read.normal.y, 0.12f);
            EXPECT_NEAR(expected.depth, read.depth, 0.006f);
        }
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(*it)))
                DestroyObjectImmediate(go);
    }
}

// A render whose device cannot read the depth it drew gives its lights as "_CameraDepthTexture"
// the camera's own depth texture when it made one, else none: not the depth an earlier render
// published, which its stack has given back to the pool. That one stays under
// "_LastCameraDepthTexture" while this render makes no depth texture of its own. Both deferred
// paths, deferred shading and the light pre-pass, publish so.
TEST_P(DeferredPathsImageTest, ARenderThatPublishesNoDepthLeavesNoEarlierDepthAsItsOwn)
{
    ASSERT_FALSE(HasFatalFailure());
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool readsDepth = caps.hasDepthStencilTextures;
    for (const bool prePass : {false, true})
    {
        SCOPED_TRACE(prePass ? "the light pre-pass" : "deferred shading");
        if (prePass)
            BuildPrePassScene();
        else
            BuildScene();
        AddDirectionalLight();
        m_Camera->AddRenderEventCallback(&NoteDepthBeforeLighting, this, kCameraEventBeforeLighting);
        ConsoleCapture console;
        m_SeenDepth = TextureHandle();
        RenderScreen();
        const TextureHandle earlier = m_SeenDepth;
        EXPECT_TRUE(earlier.IsValid()) << "the first render publishes the depth it drew";

        caps.hasDepthStencilTextures = false;
        m_DepthNotes = 0;
        RenderScreen();
        caps.hasDepthStencilTextures = readsDepth;
        EXPECT_EQ("", console.Text());
        EXPECT_EQ(1, m_DepthNotes) << "the lights of the second render";
        EXPECT_EQ(m_OwnDepth.m_ID, m_SeenDepth.m_ID) << "the camera's own depth texture, or none";
        EXPECT_EQ((m_OwnDepth.IsValid() ? m_OwnDepth : earlier).m_ID, m_SeenLastDepth.m_ID);
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(*it)))
                DestroyObjectImmediate(go);
    }
}
} // namespace deferred_paths_image
