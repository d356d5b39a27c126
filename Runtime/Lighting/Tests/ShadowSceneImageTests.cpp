// Cubes on a plane shadowed by a directional light (one, two or four cascades, close and stable
// fit, hard and soft, collected into the screen-space mask), by a spot and by a point light, and
// a caster seen only through its shadow. On Metal the depth is reversed, so the shadows'
// reversed paths (the cascades' matrices and bias, the collection) draw there.
#include "Runtime/Lighting/Programs/ScreenSpaceShadowsProgram.h"
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

using namespace camera_scene_test;

namespace shadow_scene_test
{
// The shadow scenes' programs. Receivers: the base pass lights the vertex colour by the main
// directional light's screen-space mask ("SHADOWS_SCREEN") over a dim ambient share; the
// additive pass adds a spot light through its map ("SHADOWS_DEPTH", compared in hardware) or a
// point light through its cube map of distances ("SHADOWS_CUBE"). Casters write depth, and for
// a point light's cube map the distance over the range.
constexpr char kShadowReceiverBody[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 worldPosition;
out highp vec4 clipPosition;
out lowp vec4 color;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    gl_Position = virel_MatrixVP * world;
    clipPosition = gl_Position;
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec3 worldPosition;
in highp vec4 clipPosition;
in lowp vec4 color;
uniform vec4 _LightShadowData;
uniform mat4 virel_WorldToLight;
uniform vec4 _ProjectionParams;
#if defined(SHADOWS_SCREEN)
uniform sampler2D _ShadowMapTexture;
#elif defined(SHADOWS_DEPTH)
uniform highp sampler2DShadow _ShadowMapTexture;
uniform mat4 virel_WorldToShadow0;
#elif defined(SHADOWS_CUBE)
uniform highp samplerCube _ShadowMapTexture;
uniform vec4 _LightPositionRange;
#endif
out vec4 fragColor;
float Shadow()
{
#if defined(SHADOWS_SCREEN)
    // Upside down where the device renders with an inverted projection, as the mask is not.
    vec2 screen = clipPosition.xy / clipPosition.w * vec2(1.0, _ProjectionParams.x);
    return texture(_ShadowMapTexture, screen * 0.5 + 0.5).r;
#elif defined(SHADOWS_DEPTH)
    vec4 coord = virel_WorldToShadow0 * vec4(worldPosition, 1.0);
    return mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, coord.xyz / coord.w));
#elif defined(SHADOWS_CUBE)
    vec3 fromLight = worldPosition - _LightPositionRange.xyz;
    float stored = texture(_ShadowMapTexture, fromLight).r;
    return length(fromLight) * _LightPositionRange.w * 0.97 > stored ? _LightShadowData.x : 1.0;
#else
    return 1.0;
#endif
}
void main()
{
#if defined(BASE)
#if defined(DIRECTIONAL)
    fragColor = vec4(color.rgb * (0.35 + 0.65 * Shadow()), 1.0);
#else
    fragColor = vec4(color.rgb * 0.3, 1.0);
#endif
#else
    vec4 inLight = virel_WorldToLight * vec4(worldPosition, 1.0);
    float d2 = dot(inLight.xyz, inLight.xyz);
    float attenuation = d2 < 1.0 ? (1.0 - d2) * (1.0 - d2) : 0.0;
#if defined(SPOT)
    attenuation *= inLight.w > 0.0 ? clamp(1.0 - 2.0 * length(inLight.xy / inLight.w), 0.0, 1.0) : 0.0;
#endif
    fragColor = vec4(color.rgb * min(2.5 * attenuation, 1.0) * Shadow(), 1.0);
#endif
}
#endif
)";

constexpr char kShadowCasterBody[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 virel_LightShadowBias;
out highp vec3 worldPosition;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    vec4 clip = virel_MatrixVP * world;
    // The depth bias, scaled down with the distance in a spot light's perspective.
    clip.z += virel_LightShadowBias.x / clip.w;
    gl_Position = clip;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec3 worldPosition;
uniform vec4 _LightPositionRange;
out vec4 fragColor;
void main()
{
#if defined(SHADOWS_CUBE)
    fragColor = vec4(length(worldPosition - _LightPositionRange.xyz) * _LightPositionRange.w);
#else
    fragColor = vec4(0.0);
#endif
}
#endif
)";

ShaderTagID TagOf(const char* name)
{
    return GetShaderTagID(name, std::strlen(name));
}

// The shadow programs' Metal forms: each stage's constants in its block, its textures as the
// Metal kit binds them, its inputs and outputs at fixed locations, and the GLSL ES stage's own
// body.
std::string MetalStage(const std::string& defines, bool vertexStage, const std::vector<metal_test::Constant>& constants,
                       const std::string& textures, const char* interface, const char* program, const char* from)
{
    return defines + metal_test::ConstantBlock(vertexStage, constants) + textures +
           (vertexStage ? "#pragma virel_function vertex vertexMain\n"
                        : "#pragma virel_function fragment fragmentMain\n") +
           interface + metal_test::StageBody(program, vertexStage ? "VERTEX" : "FRAGMENT", from);
}

const std::vector<metal_test::Constant> kObjectMatrices = {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}};

// The Metal device samples a shadow map through a comparison sampler, as the GLSL ES programs'
// shadow samplers do.
std::string ShadowMapComparison(int index)
{
    return metal_test::FragmentTexture("_ShadowMapTexture", index, "texture2D", "samplerShadow", "sampler2DShadow");
}

void AddReceiverMetal(SerializedPass& pass, const std::string& defines, const std::vector<const char*>& keywords)
{
    const std::string vertex = MetalStage(defines, true, kObjectMatrices, "",
                                          "layout(location = 0) in vec4 _glesVertex;\n"
                                          "layout(location = 2) in vec4 _glesColor;\n"
                                          "layout(location = 0) out vec3 worldPosition;\n"
                                          "layout(location = 1) out vec4 clipPosition;\n"
                                          "layout(location = 2) out vec4 color;\n",
                                          kShadowReceiverBody, "void main()");
    const std::vector<metal_test::Constant> constants = {{"_LightShadowData", 0, 4},
                                                         {"virel_WorldToLight", 16, 16},
                                                         {"virel_WorldToShadow0", 80, 16},
                                                         {"_LightPositionRange", 144, 4},
                                                         {"_ProjectionParams", 160, 4}};
    const std::string textures =
        "#if defined(SHADOWS_SCREEN)\n" +
        metal_test::FragmentTexture("_ShadowMapTexture", 0, "texture2D", "sampler", "sampler2D") +
        "#elif defined(SHADOWS_DEPTH)\n" + ShadowMapComparison(0) + "#elif defined(SHADOWS_CUBE)\n" +
        metal_test::FragmentTexture("_ShadowMapTexture", 0, "textureCube", "sampler", "samplerCube") + "#endif\n";
    const std::string fragment = MetalStage(defines, false, constants, textures,
                                            "layout(location = 0) in vec3 worldPosition;\n"
                                            "layout(location = 1) in vec4 clipPosition;\n"
                                            "layout(location = 2) in vec4 color;\n"
                                            "layout(location = 0) out vec4 fragColor;\n",
                                            kShadowReceiverBody, "float Shadow()");
    std::vector<metal_test::Texture> records;
    for (const char* keyword : keywords)
        if (std::strncmp(keyword, "SHADOWS_", 8) == 0)
            records.push_back({"_ShadowMapTexture", 0, std::strcmp(keyword, "SHADOWS_CUBE") == 0 ? 4 : 2});
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x5u, kObjectMatrices, 128),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, constants, 176, records),
        keywords);
}

void AddCasterMetal(SerializedPass& pass, const std::string& defines, const std::vector<const char*>& keywords)
{
    std::vector<metal_test::Constant> vertexConstants = kObjectMatrices;
    vertexConstants.push_back({"virel_LightShadowBias", 128, 4});
    const std::string vertex = MetalStage(defines, true, vertexConstants, "",
                                          "layout(location = 0) in vec4 _glesVertex;\n"
                                          "layout(location = 0) out vec3 worldPosition;\n",
                                          kShadowCasterBody, "void main()");
    const std::vector<metal_test::Constant> constants = {{"_LightPositionRange", 0, 4}};
    const std::string fragment = MetalStage(defines, false, constants, "",
                                            "layout(location = 0) in vec3 worldPosition;\n"
                                            "layout(location = 0) out vec4 fragColor;\n",
                                            kShadowCasterBody, "void main()");
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x1u, vertexConstants, 144),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, constants, 16), keywords);
}

void AddCollectMetal(SerializedPass& pass, const std::string& defines, const std::vector<const char*>& keywords)
{
    const std::string vertex = MetalStage(defines, true, kObjectMatrices, "",
                                          "layout(location = 0) in vec4 _glesVertex;\n"
                                          "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
                                          "layout(location = 4) in vec4 _glesMultiTexCoord1;\n"
                                          "layout(location = 0) out vec2 uv;\n"
                                          "layout(location = 1) out vec3 ray;\n",
                                          kScreenSpaceShadowsProgram, "void main()");
    const std::vector<metal_test::Constant> constants = {{"_ZBufferParams", 0, 4},
                                                         {"virel_CameraToWorld", 16, 16},
                                                         {"virel_WorldToShadow", 80, 16, 4},
                                                         {"_LightSplitsNear", 336, 4},
                                                         {"_LightSplitsFar", 352, 4},
                                                         {"virel_ShadowSplitSpheres", 368, 4, 4},
                                                         {"virel_ShadowSplitSqRadii", 432, 4},
                                                         {"_LightShadowData", 448, 4},
                                                         {"virel_CameraInvProjection", 464, 16}};
    const std::string textures =
        metal_test::FragmentTexture("_CameraDepthTexture", 0, "texture2D", "sampler", "sampler2D") +
        ShadowMapComparison(1);
    const std::string fragment = MetalStage(defines, false, constants, textures,
                                            "layout(location = 0) in vec2 uv;\n"
                                            "layout(location = 1) in vec3 ray;\n"
                                            "layout(location = 0) out vec4 fragColor;\n",
                                            kScreenSpaceShadowsProgram, "vec4 CascadeWeights(");
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x19u, kObjectMatrices, 128),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, constants, 528,
                               {{"_CameraDepthTexture", 0, 2}, {"_ShadowMapTexture", 1, 2}}),
        keywords);
}
// The program for every keyword set listed, each compiled with its keywords defined (and the
// extra defines before them), in GLSL ES and in the Metal form the function makes.
void AddVariants(SerializedPass& pass, const char* body, const char* defines,
                 const std::vector<std::vector<const char*>>& keywordSets,
                 void (*metal)(SerializedPass& pass, const std::string& defines,
                               const std::vector<const char*>& keywords))
{
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    for (const auto& keywords : keywordSets)
    {
        std::string code = std::string("#version 300 es\n") + defines;
        SerializedSubProgram variant;
        variant.m_GpuProgramType = kGpuProgramGLES3;
        variant.m_BlobIndex = 0xFFFFFFFFu;
        for (const char* keyword : keywords)
        {
            code += std::string("#define ") + keyword + " 1\n";
            variant.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
        }
        metal(pass, code.substr(std::strlen("#version 300 es\n")), std::vector<const char*>(keywords));
        code += body;
        variant.m_Code.assign(code.data(), code.data() + code.size());
        for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
            pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
}

SerializedShader ShadowSceneShaderForm()
{
    SerializedPass base = forward_gles_test::ProgramPass("Base", "FORWARDBASE", kBlendNone, "", kCullBack);
    base.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
    base.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
    AddVariants(base, kShadowReceiverBody, "#define BASE 1\n", {{}, {"DIRECTIONAL"}, {"DIRECTIONAL", "SHADOWS_SCREEN"}},
                &AddReceiverMetal);
    SerializedPass add =
        forward_gles_test::ProgramPass("Add", "FORWARDADD", forward_gles_test::kBlendAdd, "", kCullBack);
    add.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
    add.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
    AddVariants(add, kShadowReceiverBody, "",
                {{"SPOT"}, {"SPOT", "SHADOWS_DEPTH"}, {"POINT"}, {"POINT", "SHADOWS_CUBE"}}, &AddReceiverMetal);
    SerializedPass caster = forward_gles_test::ProgramPass("Caster", "SHADOWCASTER", kBlendNone, "", kCullBack);
    caster.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
    caster.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
    AddVariants(caster, kShadowCasterBody, "", {{}, {"SHADOWS_CUBE"}}, &AddCasterMetal);
    return ShaderOf("Test/ShadowScene", {base, add, caster});
}

// The built-in collection shader: a sub-shader for each filter, tagged with it ("PCF_SOFT" and
// the rest; the hard one untagged), each with a variant for each of its keyword sets.
SerializedShader ShadowCollectShaderForm()
{
    SerializedShader form;
    form.m_Name = "Hidden/Internal-ScreenSpaceShadows";
    std::vector<std::vector<const char*>> keywordSets;
    for (const char* keyword : kScreenSpaceShadowsKeywords)
        keywordSets.push_back(keyword[0] != '\0' ? std::vector<const char*>{keyword} : std::vector<const char*>{});
    for (const ScreenSpaceShadowsFilter& filter : kScreenSpaceShadowsFilters)
    {
        SerializedPass pass = forward_gles_test::ProgramPass("COLLECT", "ALWAYS", kBlendNone, "");
        pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
        pass.m_State.zWrite = SerializedShaderFloatValue(0.0f);
        pass.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
        pass.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
        AddVariants(pass, kScreenSpaceShadowsProgram, filter.defines, keywordSets, &AddCollectMetal);
        SerializedSubShader subShader;
        subShader.m_Passes.push_back(pass);
        if (filter.tag != nullptr)
            subShader.m_Tags.tags[TagOf("ShadowmapFilter")] = TagOf(filter.tag);
        form.m_SubShaders.push_back(subShader);
    }
    return form;
}
} // namespace shadow_scene_test

namespace
{
using shadow_scene_test::ShadowCollectShaderForm;
using shadow_scene_test::ShadowSceneShaderForm;

// The scenes of CameraSceneTest with shadows on: a build with shadows, a quality level that
// casts them within 12 units, a tier of cascaded maps collected in screen space by the built-in
// collection shader.
class ShadowSceneImageTest : public CameraSceneTest
{
protected:
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        m_Shadows.Install(2);
        Keep(m_Shadows.build);
        m_Quality = Keep(m_Shadows.quality);
        m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps = true;
        BuiltinShaderSettings& collect = m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
        collect.m_Mode = 1;
        collect.m_Shader = Keep(BuildShader(ShadowCollectShaderForm(), 2000));
        m_Material = MakeMaterial(ShadowSceneShaderForm());
    }
    void TearDown() override
    {
        CleanupScreenSpaceShadows();
        m_Shadows.Restore();
        CameraSceneTest::TearDown();
    }

    // A floor that only receives (renderers cast by default), two cubes that cast, the camera
    // above and in front.
    void BuildScene()
    {
        GameObject* floor =
            MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(200, 200, 200, 255)), m_Material, Vector3f(0, 0, 0));
        Renderer& floorRenderer = *floor->QueryComponent<Renderer>();
        floorRenderer.SetSetting(BaseRenderer::kCastShadows, 0);
        floorRenderer.ApplySettings();
        MakeRenderer("Warm", MakeCube(1.0f, kWarmFaces), m_Material, Vector3f(-0.9f, 0.5f, 0.5f));
        MakeRenderer("Cool", MakeCube(1.0f, kCoolFaces), m_Material, Vector3f(0.9f, 0.5f, -0.4f));
        m_Viewer = &MakeCamera("Viewer", {Vector3f(0.0f, 4.0f, -3.5f), 45.0f}, ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
    }
    // A light of the type at the position, turned by the pitch and then the yaw (degrees).
    Light& MakeLight(int32_t type, int32_t shadowType, const Vector3f& position, float pitch, float yaw)
    {
        GameObject* go = KeepObject(CreateGameObject("Shadowed Light", {"Transform", "Light"}));
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(position);
        const float toRadians = 3.14159265f / 180.0f;
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), yaw * toRadians) *
                              AxisAngleToQuaternion(Vector3f(1, 0, 0), pitch * toRadians));
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = type;
        data.m_Color = ColorRGBA(1, 1, 1, 1);
        data.m_Intensity = 1.0f;
        data.m_Range = 8.0f;
        data.m_SpotAngle = 80.0f;
        data.m_Shadows.m_Type = shadowType;
        data.m_Shadows.m_Strength = 0.85f;
        light.RefreshDerivedData();
        return light;
    }

    shadow_scene_test::ShadowManagers m_Shadows;
    QualitySettings* m_Quality = nullptr;
    Material* m_Material = nullptr;
    Camera* m_Viewer = nullptr;
};

VIREL_GFX_DEVICE_MODES(ShadowSceneImageTest);

// A directional light from above, behind the camera's right: the cubes' shadows fall on the
// floor towards the camera's left, collected into the screen-space mask for one, two and four
// cascades, close and stable fit, hard and soft.
TEST_P(ShadowSceneImageTest, ADirectionalLightsCascadedShadowsFallOnThePlane)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    Light& light = MakeLight(kLightDirectional, kShadowTypeHard, Vector3f(0, 5, 0), 40.0f, 220.0f);
    const char* const fits[] = {"close", "stable"};
    const char* const types[] = {nullptr, "hard", "soft"};
    for (int cascades : {1, 2, 4})
        for (int projection : {kShadowProjectionCloseFit, kShadowProjectionStableFit})
            for (int shadowType : {kShadowTypeHard, kShadowTypeSoft})
            {
                const std::string image = "Runtime/Lighting/Tests/fixtures/shadows-directional-" +
                                          std::to_string(cascades) + "-" + fits[projection] + "-" + types[shadowType] +
                                          ".png";
                SCOPED_TRACE(image);
                QualitySetting& level = m_Quality->GetCurrentMutable();
                level.shadowCascades = cascades;
                level.shadowProjection = projection;
                light.GetWritableLightData().m_Shadows.m_Type = shadowType;
                light.RefreshDerivedData();
                ConsoleCapture console;
                EXPECT_TRUE(MatchesReferenceImage(RenderScreen(), image.c_str()));
                EXPECT_EQ("", console.Text());
                ShadowMapCache* cache = m_Viewer->GetShadowMapCache();
                EXPECT_TRUE(cache == nullptr || cache->IsEmpty()) << "the camera's maps are back in the pool";
            }
}

// A spot light above and before the cubes shining down past them, and a point light between
// them and the camera: each additive pass darkens the floor behind the cubes through the light's
// map (a depth map compared in hardware for the spot light, a cube map of distances for the
// point light).
TEST_P(ShadowSceneImageTest, SpotAndPointLightsShadowThePlaneThroughTheirMaps)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    struct Case
    {
        int32_t type;
        Vector3f position;
        float pitch;
        const char* image;
    };
    const Case cases[] = {
        {kLightSpot, Vector3f(0.0f, 4.0f, -1.5f), 65.0f, "Runtime/Lighting/Tests/fixtures/shadows-spot.png"},
        {kLightPoint, Vector3f(0.0f, 2.2f, -1.2f), 0.0f, "Runtime/Lighting/Tests/fixtures/shadows-point.png"},
    };
    GameObject* previous = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        if (previous != nullptr)
            previous->SetActive(false);
        Light& light = MakeLight(c.type, kShadowTypeHard, c.position, c.pitch, 0.0f);
        previous = light.GetGameObjectPtr();
        ConsoleCapture console;
        EXPECT_TRUE(MatchesReferenceImage(RenderScreen(), c.image));
        EXPECT_EQ("", console.Text());
    }
}

// A map the pool hands back for the next frame keeps what its casters drew, and only that is
// cleared: a caster that casts into one frame and is gone in the next leaves no shadow behind.
// The second frame, drawn into the same map, shows what a map never drawn into shows.
TEST_P(ShadowSceneImageTest, ACasterThatIsGoneLeavesNoShadowInTheKeptMap)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    struct Case
    {
        int32_t type;
        int cascades;
        Vector3f position;
        float pitch;
        float yaw;
        Vector3f stray;
        const char* image;
    };
    const Case cases[] = {
        {kLightDirectional, 1, Vector3f(0, 5, 0), 40.0f, 220.0f, Vector3f(1.8f, 0.5f, 1.6f),
         "Runtime/Lighting/Tests/fixtures/shadows-directional-1-close-hard.png"},
        {kLightDirectional, 4, Vector3f(0, 5, 0), 40.0f, 220.0f, Vector3f(1.8f, 0.5f, 1.6f),
         "Runtime/Lighting/Tests/fixtures/shadows-directional-4-close-hard.png"},
        {kLightSpot, 1, Vector3f(0.0f, 4.0f, -1.5f), 65.0f, 0.0f, Vector3f(0.2f, 0.5f, 1.4f),
         "Runtime/Lighting/Tests/fixtures/shadows-spot.png"},
    };
    QualitySetting& level = m_Quality->GetCurrentMutable();
    level.shadowProjection = kShadowProjectionCloseFit;
    GameObject* previous = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        if (previous != nullptr)
            previous->SetActive(false);
        level.shadowCascades = c.cascades;
        Light& light = MakeLight(c.type, kShadowTypeHard, c.position, c.pitch, c.yaw);
        previous = light.GetGameObjectPtr();
        GameObject* stray = MakeRenderer("Stray", MakeCube(1.0f, kCoolFaces), m_Material, c.stray);
        ConsoleCapture console;
        const TestImage withStray = RenderScreen();
        const int created = GetTempRenderTexturePool()->GetCreatedCount();
        stray->SetActive(false);
        const TestImage without = RenderScreen();
        EXPECT_EQ(created, GetTempRenderTexturePool()->GetCreatedCount()) << "the second frame had a new map";
        EXPECT_NE(withStray.pixels, without.pixels);
        EXPECT_TRUE(MatchesReferenceImage(without, c.image));
        EXPECT_EQ("", console.Text());
    }
}

// The mesh renderers the per-camera callbacks of their type were handed in one frame.
std::vector<BaseRenderer*> g_MeshCallbackRenderers;
void NoteMeshRenderers(void* renderers, int count, void*, void*)
{
    BaseRenderer* const* list = static_cast<BaseRenderer* const*>(renderers);
    g_MeshCallbackRenderers.insert(g_MeshCallbackRenderers.end(), list, list + count);
}

// A cube high above the floor, out of the camera's view, whose shadow a light straight above
// throws onto the floor in view: the camera sees it through its shadow, so it hears it became
// visible and its type's per-camera callbacks are handed it, as they are the renderers in view.
// A cube beside the view that casts no shadow into it is neither.
TEST_P(ShadowSceneImageTest, ACasterSeenOnlyThroughItsShadowIsVisibleToTheCamera)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    MakeLight(kLightDirectional, kShadowTypeHard, Vector3f(0, 9, 0), 90.0f, 0.0f);
    Renderer& above =
        *MakeRenderer("Above", MakeCube(1.0f, kWarmFaces), m_Material, Vector3f(0, 7, 0))->QueryComponent<Renderer>();
    Renderer& aside = *MakeRenderer("Aside", MakeCube(1.0f, kWarmFaces), m_Material, Vector3f(20, 0.5f, 5))
                           ->QueryComponent<Renderer>();
    CallbackArray4<void*, int, void*, void*>& meshCallbacks =
        GetGlobalCallbackTable().rendererTypeCulling[kRendererTypeMesh];
    meshCallbacks.Register(&NoteMeshRenderers);
    g_MeshCallbackRenderers.clear();
    ConsoleCapture console;
    RenderScreen();
    meshCallbacks.Unregister(&NoteMeshRenderers);
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(above.IsVisibleInScene());
    EXPECT_EQ(1, std::count(g_MeshCallbackRenderers.begin(), g_MeshCallbackRenderers.end(), &above));
    EXPECT_FALSE(aside.IsVisibleInScene());
    EXPECT_EQ(0, std::count(g_MeshCallbackRenderers.begin(), g_MeshCallbackRenderers.end(), &aside));
}
} // namespace
