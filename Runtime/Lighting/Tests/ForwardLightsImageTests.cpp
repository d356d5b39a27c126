// Lights through the forward loop on each device, directly and through the render
// thread: a floor and two boxes seen from above and in front, lit by a directional light in the
// base pass, by a point and a spot light in additive passes (the spot through its cookie), with
// the scene's fog in each of its modes and the ambient light of the flat and the three-colour
// modes. The culled lights and the per-object light lists are filled by hand as the camera's
// culling would; the lights' blocks, values, keywords and textures come from the engine's own
// per-object light setup, fog and ambient from the scene's render settings.

#include "Runtime/Camera/Testing/MeshSceneDeviceTest.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace forward_lights_image
{
// The lit program: a flat normal from the surface's slope, the ambient from the spherical
// harmonics the block hands the base pass, the light by its type keyword, and the fog by its
// keyword (additive passes fog to black).
const char kLitProgramBody[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
out vec3 worldPosition;
out float viewDepth;
out lowp vec4 color;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    viewDepth = -(virel_MatrixV * world).z;
    gl_Position = virel_MatrixVP * world;
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec3 worldPosition;
in float viewDepth;
in lowp vec4 color;
uniform vec4 _TestCameraPosition;
uniform vec4 _WorldSpaceLightPos0;
uniform vec4 _LightColor0;
uniform mat4 virel_WorldToLight;
uniform sampler2D _LightTexture0;
uniform vec4 virel_SHAr;
uniform vec4 virel_SHAg;
uniform vec4 virel_SHAb;
uniform vec4 virel_SHBr;
uniform vec4 virel_SHBg;
uniform vec4 virel_SHBb;
uniform vec4 virel_SHC;
uniform vec4 virel_FogColor;
uniform vec4 virel_FogParams;
out vec4 fragColor;
vec3 Harmonics(vec3 n)
{
    vec4 n1 = vec4(n, 1.0);
    vec3 linear = vec3(dot(virel_SHAr, n1), dot(virel_SHAg, n1), dot(virel_SHAb, n1));
    vec4 b = n.xyzz * n.yzzx;
    vec3 quadratic = vec3(dot(virel_SHBr, b), dot(virel_SHBg, b), dot(virel_SHBb, b));
    return linear + quadratic + virel_SHC.rgb * (n.x * n.x - n.y * n.y);
}
void main()
{
    vec3 n = normalize(cross(dFdx(worldPosition), dFdy(worldPosition)));
    if (dot(n, _TestCameraPosition.xyz - worldPosition) < 0.0)
        n = -n;
    vec3 toLight = _WorldSpaceLightPos0.xyz - worldPosition * _WorldSpaceLightPos0.w;
    float attenuation = 1.0;
#if defined(POINT)
    vec3 inLight = (virel_WorldToLight * vec4(worldPosition, 1.0)).xyz;
    float d2 = dot(inLight, inLight);
    attenuation = d2 < 1.0 ? (1.0 - d2) * (1.0 - d2) : 0.0;
#elif defined(SPOT)
    vec4 inLight = virel_WorldToLight * vec4(worldPosition, 1.0);
    float d2 = dot(inLight.xyz, inLight.xyz);
    float cookie = inLight.w > 0.0 ? texture(_LightTexture0, inLight.xy / inLight.w + 0.5).a : 0.0;
    attenuation = d2 < 1.0 ? cookie * (1.0 - d2) * (1.0 - d2) : 0.0;
#endif
    vec3 lit = color.rgb * _LightColor0.rgb * max(dot(n, normalize(toLight)), 0.0) * attenuation;
#ifdef BASE
    lit += color.rgb * max(Harmonics(n), 0.0);
    vec3 fogColor = virel_FogColor.rgb;
#else
    vec3 fogColor = vec3(0.0);
#endif
    float visible = 1.0;
#if defined(FOG_LINEAR)
    visible = viewDepth * virel_FogParams.z + virel_FogParams.w;
#elif defined(FOG_EXP)
    visible = exp2(-viewDepth * virel_FogParams.y);
#elif defined(FOG_EXP2)
    float density = viewDepth * virel_FogParams.x;
    visible = exp2(-density * density);
#endif
    fragColor = vec4(mix(fogColor, lit, clamp(visible, 0.0, 1.0)), 1.0);
}
#endif
)";

// The serialized state stores its enumerated settings as floats, so these two are floats as well.
constexpr float kLessEqual = 4.0f;
constexpr float kBlendOne = 1.0f;

// The null entry is the variant without fog. The builders below loop over the whole list for each
// light, so every light keyword gets a variant for each of the four fog states.
const char* const kFogKeywords[] = {nullptr, "FOG_LINEAR", "FOG_EXP", "FOG_EXP2"};

// One variant of the lit program for the keywords: the light's type, when any, and a fog mode.
SerializedSubProgram LitVariant(bool base, const char* light, const char* fog)
{
    // GLSL ES wants the version directive ahead of everything else, so the defines are appended
    // after it and the shared body comes last.
    std::string code = "#version 300 es\n";
    if (base)
        code += "#define BASE 1\n";
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_BlobIndex = 0xFFFFFFFFu;
    for (const char* keyword : {light, fog})
        if (keyword != nullptr)
        {
            code += std::string("#define ") + keyword + " 1\n";
            // A keyword has to go into both places: the define changes what the code computes, and
            // the keyword set is what the variant is chosen by. With one of them left out, a
            // variant would be picked for a light or fog mode it does not compute.
            variant.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
        }
    code += kLitProgramBody;
    variant.m_Code.assign(code.data(), code.data() + code.size());
    return variant;
}

// The lit program in the Metal kit's form: its own vertex program, and the GLSL ES fragment body
// over the constants' block, its texture and sampler standing in for the GLSL ES uniforms.
const char kLitVertexMetal[] = R"(layout(std430, set = 0, binding = 0) readonly buffer VirelConstants
{
    layout(offset = 0) mat4 virel_ObjectToWorld;
    layout(offset = 64) mat4 virel_MatrixVP;
    layout(offset = 128) mat4 virel_MatrixV;
} constants;
#pragma virel_function vertex vertexMain
layout(location = 0) in vec4 _glesVertex;
layout(location = 2) in vec4 _glesColor;
layout(location = 0) out vec3 worldPosition;
layout(location = 1) out float viewDepth;
layout(location = 2) out vec4 color;
void main()
{
    vec4 world = constants.virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    viewDepth = -(constants.virel_MatrixV * world).z;
    gl_Position = constants.virel_MatrixVP * world;
    color = _glesColor;
}
)";

// Each entry gives a name, a byte offset and a number of floats. A vector takes 16 bytes and the
// matrix 64, so the harmonics start at 48 + 64 = 112 and the block ends at 240 + 16 = 256, the
// size handed over with the fragment program. A new constant has to keep the offsets and that size
// in step.
const std::vector<metal_test::Constant> kLitFragmentConstants = {
    {"_TestCameraPosition", 0, 4},  {"_WorldSpaceLightPos0", 16, 4}, {"_LightColor0", 32, 4},
    {"virel_WorldToLight", 48, 16}, {"virel_SHAr", 112, 4},          {"virel_SHAg", 128, 4},
    {"virel_SHAb", 144, 4},         {"virel_SHBr", 160, 4},          {"virel_SHBg", 176, 4},
    {"virel_SHBb", 192, 4},         {"virel_SHC", 208, 4},           {"virel_FogColor", 224, 4},
    {"virel_FogParams", 240, 4},
};

// The Metal pair of the lit program for the keywords.
void AddLitVariantsMetal(SerializedPass& pass, bool base, const char* light, const char* fog)
{
    std::string defines = base ? "#define BASE 1\n" : "";
    std::vector<const char*> keywords;
    for (const char* keyword : {light, fog})
        if (keyword != nullptr)
        {
            defines += std::string("#define ") + keyword + " 1\n";
            keywords.push_back(keyword);
        }
    // The defines come first because the body tests them. The body is taken from the Harmonics
    // function on, since the declarations ahead of it in the GLSL ES text are replaced by the
    // constant block, the texture and the layout lines. The input locations 0 to 2 have to match
    // the outputs of the vertex program.
    const std::string fragment =
        defines + metal_test::ConstantBlock(false, kLitFragmentConstants) +
        metal_test::FragmentTexture("_LightTexture0", 0, "texture2D", "sampler", "sampler2D") +
        "#pragma virel_function fragment fragmentMain\n"
        "layout(location = 0) in vec3 worldPosition;\n"
        "layout(location = 1) in float viewDepth;\n"
        "layout(location = 2) in vec4 color;\n"
        "layout(location = 0) out vec4 fragColor;\n" +
        metal_test::StageBody(std::string("#version 300 es\n") + kLitProgramBody, "FRAGMENT", "vec3 Harmonics");
    // 0x5 has bits 0 and 2 set, the two input locations that the vertex program reads. Its
    // constants are three matrices of 64 bytes each, which gives the 192.
    metal_test::AddVariants(
        pass,
        metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", kLitVertexMetal, 0x5u,
                               {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}, {"virel_MatrixV", 128, 16}},
                               192),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, kLitFragmentConstants, 256,
                               {{"_LightTexture0", 0, 2}}),
        keywords);
}

SerializedPass LitPass(bool base)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    const char* name = base ? "Base" : "Add";
    pass.m_Name = name;
    SerializedShaderState& state = pass.m_State;
    state.m_Name = name;
    // The additive pass draws the same surfaces again at the depth the base pass has written.
    // Less-or-equal lets those equal depths through, where a strict comparison would reject the
    // added light.
    state.zTest = SerializedShaderFloatValue(kLessEqual);
    // The base pass lays down the depth and the additive pass leaves it as it is.
    state.zWrite = SerializedShaderFloatValue(base ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    if (!base)
    {
        // One and one add the light to what is already in the target, which is also why the
        // additive variants fog to black: the fog colour has been laid down by the base pass and
        // must not be added once per light.
        state.rtBlend[0].srcBlend = SerializedShaderFloatValue(kBlendOne);
        state.rtBlend[0].destBlend = SerializedShaderFloatValue(kBlendOne);
    }
    const char* lightMode = base ? "FORWARDBASE" : "FORWARDADD";
    // The light mode tag is how the forward loop tells the two passes apart; the name set above
    // does not take part in that.
    state.m_Tags.tags[kShaderTagLightMode] = GetShaderTagID(lightMode, std::strlen(lightMode));
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    // The base pass has a variant without a light keyword for scenes that have no directional
    // light, while an additive pass is drawn for a light and so has no such variant.
    const std::vector<const char*> lights =
        base ? std::vector<const char*>{nullptr, "DIRECTIONAL"} : std::vector<const char*>{"POINT", "SPOT"};
    // Two lights by four fog states make eight variants, and both stages get them in the same
    // order.
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
        for (const char* light : lights)
            for (const char* fog : kFogKeywords)
                pass.m_Programs[slot].m_SubPrograms.push_back(LitVariant(base, light, fog));
    for (const char* light : lights)
        for (const char* fog : kFogKeywords)
            AddLitVariantsMetal(pass, base, light, fog);
    return pass;
}

SerializedShader LitShader()
{
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(LitPass(true));
    subShader.m_Passes.push_back(LitPass(false));
    SerializedShader shader;
    shader.m_Name = "Test/ForwardLights";
    shader.m_SubShaders.push_back(subShader);
    return shader;
}

// A box of the size around its centre in one colour; of a zero height, only its top face (a
// floor, which would otherwise lie twice in one plane).
TestMeshDesc Box(const Vector3f& size, uint32_t color)
{
    TestMeshDesc desc;
    // Positions and colours, the bits 0 and 2 that match the vertex inputs at locations 0 and 2.
    // There are no normals, as the program derives them from the slope of the surface.
    desc.channels = 1u | 4u;
    const Vector3f h = size * 0.5f;
    const Vector3f corners[8] = {Vector3f(-h.x, -h.y, -h.z), Vector3f(h.x, -h.y, -h.z), Vector3f(h.x, h.y, -h.z),
                                 Vector3f(-h.x, h.y, -h.z),  Vector3f(-h.x, -h.y, h.z), Vector3f(h.x, -h.y, h.z),
                                 Vector3f(h.x, h.y, h.z),    Vector3f(-h.x, h.y, h.z)};
    // Each face its own four corners, so that no face shares a vertex with another.
    const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
    for (const auto& face : faces)
    {
        // The loop variable is a reference into the array, so its address identifies the face.
        // Face 4 holds the four corners at +h.y, the top.
        if (size.y == 0.0f && &face != &faces[4])
            continue;
        // Indices count from the first vertex of the face: the second face starts at 4 and gets 4,
        // 5, 6, 4, 6, 7. A whole box ends up with 24 vertices and 36 indices.
        const uint16_t first = uint16_t(desc.positions.size());
        for (int corner : face)
        {
            desc.positions.push_back(corners[corner]);
            desc.colors.push_back(color);
        }
        for (uint16_t index : {0, 1, 2, 0, 2, 3})
            desc.indices.push_back(uint16_t(first + index));
    }
    return desc;
}

struct TestLight
{
    int32_t type;
    Vector3f position;
    // Where the light points (spot and directional lights).
    Vector3f target;
    ColorRGBA color;
    float range;
    int32_t renderMode;
};

// Builds a frame whose z axis points from the position to the target. The two must differ, because
// the direction is divided by its length.
Matrix4x4f LookFrom(const Vector3f& position, const Vector3f& target)
{
    Vector3f forward = target - position;
    forward = forward / std::sqrt(Dot(forward, forward));
    const Vector3f up(0.0f, 1.0f, 0.0f);
    Vector3f right = Cross(up, forward);
    // Looking straight up or down makes the cross product vanish, and normalizing it would divide
    // by zero. The x axis stands in: from (0, 4, 0) to the origin, forward is (0, -1, 0), right is
    // (1, 0, 0) and the true up becomes (0, 0, 1).
    if (Dot(right, right) < 1e-6f)
        right = Vector3f(1.0f, 0.0f, 0.0f);
    right = right / std::sqrt(Dot(right, right));
    const Vector3f trueUp = Cross(forward, right);
    Matrix4x4f m;
    m.MakeFromPositionAndAxes(position, right, trueUp, forward);
    return m;
}

// A test calls Create, BuildScene and SetLights in that order and then renders as often as it
// likes. SetLights reads the node count that BuildScene has set, and it appends to the lists of
// lights and offsets, so it is meant to run once per test. The settings are kept between renders
// and may be changed in between.
class ForwardLightsImageTest : public MeshSceneDeviceTest
{
protected:
    static constexpr float kEyeY = 2.2f;
    static constexpr float kEyeZ = 4.0f;

    void SetUp() override
    {
        MeshSceneDeviceTest::SetUp();
        // Global state is created only if nobody has done so yet, and the flag makes TearDown
        // destroy just what was created here.
        m_OwnsPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnsPassState)
            CreateGlobalShaderPassState();
        InstallShaderAssetHooks();
        m_OwnsPersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnsPersistentManager)
            CreatePersistentManager();
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
    }
    void TearDown() override
    {
        // The previous settings go back into the table before the objects are deleted, so that the
        // table does not keep pointing at the deleted ones of this test.
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedSettings);
        if (m_Shared != nullptr)
            m_Shared->Release();
        m_Shared = nullptr;
        if (m_Material != nullptr)
            m_Material->Release();
        // Objects go in the reverse order of their making, so the material is deleted before the
        // shader it was made for. The lookup by id skips an object that is already gone.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                Object::Delete(object);
        ProcessShaderQueues();
        // Keywords set by the lights and the fog live in the global pass state, which may outlast
        // this test, so they are cleared for whatever renders next.
        GetGlobalShaderPassState()->GetKeywords().Reset();
        if (m_OwnsPassState)
            DestroyGlobalShaderPassState();
        MeshSceneDeviceTest::TearDown();
        if (m_OwnsPersistentManager)
            DestroyPersistentManager();
    }

    // Recording the instance id is what hands the object to TearDown for deletion; the caller gets
    // a plain pointer and must not delete it.
    template <typename T> T* Make()
    {
        T* object = Object::Produce<T>(0);
        object->Reset();
        m_Made.push_back(object->GetInstanceID());
        return object;
    }

    // The scene's render settings: flat grey ambient, no fog, the test's spot cookie.
    RenderSettings& Settings()
    {
        // Made on first use and then kept, so a change made by a test is still there in Render,
        // which asks for the same object. The manager table is pointed at it here as well.
        if (m_Settings == nullptr)
        {
            m_Settings = Make<RenderSettings>();
            m_Settings->SetAmbientMode(RenderSettings::kAmbientFlat);
            const ColorRGBA grey(0.2f, 0.2f, 0.22f, 1.0f);
            m_Settings->SetAmbientColors(grey, grey, grey);
            m_Settings->SetSpotCookieInstanceID(SpotCookie().GetInstanceID());
            SetManagerInTable(ManagerContext::kRenderSettings, m_Settings);
        }
        return *m_Settings;
    }

    // A soft disc, bright in the middle and dark from the rim on.
    Texture2D& SpotCookie()
    {
        Texture2D* cookie = Make<Texture2D>();
        const int size = 32;
        EXPECT_TRUE(cookie->InitTexture(size, size, kTexFormatAlpha8, 0, 1, 1));
        uint8_t* pixels = cookie->GetRawImageDataForWrite();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Pixel centres are mapped to -1 to 1: with 32 pixels, x = 0 gives -0.96875 and x
                // = 15 gives -0.03125.
                const float dx = (x + 0.5f) / size * 2.0f - 1.0f, dy = (y + 0.5f) / size * 2.0f - 1.0f;
                // The rim lies at 0.9 of the half width and everything beyond it is clamped to 1,
                // so the border pixels come out as 0. A pixel next to the centre has a squared
                // radius of about 0.0024 and gets 254.
                const float r = std::min(std::sqrt(dx * dx + dy * dy) / 0.9f, 1.0f);
                pixels[y * size + x] = uint8_t(std::lround((1.0f - r * r) * 255.0f));
            }
        cookie->SetWrapMode(1);
        cookie->Apply(false, false);
        return *cookie;
    }

    void BuildScene()
    {
        Shader* shader = Object::Produce<Shader>(0);
        m_Made.push_back(shader->GetInstanceID());
        shader->SetName("Test/ForwardLights");
        // The shader is given its parsed form directly instead of being read from an asset; the
        // two awake calls then turn it into the runtime shader that is checked below.
        shader->GetStoredFields().m_ParsedForm = LitShader();
        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDidLoadFromDisk);
        ASSERT_NE(nullptr, shader->GetRuntimeShader());
        Material* material = Material::NewForShader(shader);
        m_Made.push_back(material->GetInstanceID());
        // This reference belongs to the fixture and is given back in TearDown.
        m_Material = material->GetSharedMaterialDataRef();

        m_Scene.reset(new TestMeshScene(Gfx()));
        m_Shared = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
        struct Item
        {
            Vector3f centre, size;
            uint32_t color;
        };
        // Each box is centred at half its height, 0.35 for 0.7 and 0.25 for 0.5, so both stand on
        // the floor at y = 0.
        const Item items[] = {
            {Vector3f(0, 0, 0), Vector3f(4, 0, 4), 0xFFE0E0E0u},
            {Vector3f(-0.7f, 0.35f, 0.2f), Vector3f(0.7f, 0.7f, 0.7f), 0xFFC0C0C0u},
            {Vector3f(0.8f, 0.25f, -0.6f), Vector3f(0.5f, 0.5f, 0.5f), 0xFFC0C0C0u},
        };
        RenderNodeQueue& queue = m_Shared->visibleNodes;
        queue.ResizeNodes(sizeof(items) / sizeof(items[0]));
        size_t i = 0;
        for (const Item& item : items)
        {
            RenderNode& source = m_Scene->AddNode(m_Scene->AddMesh(Box(item.size, item.color)),
                                                  Translation(item.centre.x, item.centre.y, item.centre.z));
            source.drawFlags = 1;
            source.worldAABB = AABB(item.centre, item.size * 0.5f);
            // The nodes keep pointers to these slots. A deque leaves its elements in place when it
            // grows at the end, whereas a vector could move them and leave the earlier nodes with
            // dangling pointers.
            m_Slots.push_back(RenderNodeMaterial{m_Material, -1});
            m_Material->AddRef();
            // The queue's storage is already there, so the copy is constructed in place. The
            // material pointer and count are then set on the copy, not on the scene's node.
            RenderNode* node = new (&queue.GetNode(i++)) RenderNode(source);
            node->materials = &m_Slots.back();
            node->materialCount = 1;
        }
        queue.SetRendererNodeCount(uint32_t(queue.GetNodeArraySize()));
    }

    // The camera's visible lights in culling order, each node listing all of them.
    void SetLights(std::initializer_list<TestLight> lights)
    {
        ActiveLights& active = m_Shared->activeLights;
        for (const TestLight& light : lights)
        {
            SharedLightData* data = VIREL_NEW(SharedLightData, kMemDefault)(kMemDefault);
            data->m_Type = light.type;
            data->m_Color = light.color;
            data->m_Intensity = light.type == kLightDirectional ? 1.0f : 1.6f;
            data->m_Range = light.range;
            data->m_SpotAngle = 70.0f;
            data->SetLightToWorld(LookFrom(light.position, light.target));
            // Runs after the type, range, angle and transform are set, since what it prepares has
            // to be based on them.
            data->Precalc();
            VisibleLight record;
            record.sharedLight = data;
            record.type = light.type;
            record.renderMode = light.renderMode;
            record.screenRects[0] = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
            active.lights.push_back(record);
            // Holds when the first light in the list is directional: the sun alone sets it, while
            // a point light followed by a spot light leaves it false.
            active.hasMainLight = active.hasMainLight || (active.lights.size() == 1 && light.type == kLightDirectional);
        }
        const uint32_t nodeCount = m_Shared->visibleNodes.GetRendererNodeCount();
        for (uint32_t n = 0; n < nodeCount; ++n)
        {
            // The entries of node n run from its offset to the next one. With three nodes and two
            // lights the offsets become 0, 2, 4 and 6, the last of them pushed after the loop to
            // close the final range. Without lights all four are 0.
            m_Shared->lightOffsets.push_back(uint32_t(m_Shared->lightEntries.size()));
            // The second value falls with the index, 2 and then 1 for two lights, so it agrees
            // with the order in which the lights were given.
            for (size_t l = 0; l < active.lights.size(); ++l)
                m_Shared->lightEntries.push_back(ObjectLightEntry{int32_t(l), float(active.lights.size() - l)});
        }
        m_Shared->lightOffsets.push_back(uint32_t(m_Shared->lightEntries.size()));
    }

    TestImage Render(uint32_t* drawCalls)
    {
        GfxDevice& device = BeginSceneFrame();
        const Vector3f eye(0.0f, kEyeY, kEyeZ);
        Matrix4x4f cameraToWorld = LookFrom(eye, Vector3f(0.0f, 0.2f, 0.0f));
        // Cameras look down their -z.
        cameraToWorld.SetColumn(2, cameraToWorld.GetColumn(2) * -1.0f);
        // LookFrom has z pointing forward, which from this eye makes its x axis point to the left
        // of the picture. Turning both columns round gives a camera with x to the right and keeps
        // the matrix a rotation; turning z alone would mirror the image.
        cameraToWorld.SetColumn(0, cameraToWorld.GetColumn(0) * -1.0f);
        Matrix4x4f worldToCamera;
        InvertAffineMatrix(cameraToWorld, worldToCamera);
        Matrix4x4f projection;
        projection.MakePerspective(50.0f, 1.0f, 0.5f, 20.0f);
        device.SetProjectionMatrix(projection);
        device.SetViewMatrix(worldToCamera);
        // The fragment program needs the eye to turn its derived normal towards the viewer,
        // because the sign of the derivatives' cross product does not tell which side is seen.
        const float cameraPosition[4] = {eye.x, eye.y, eye.z, 1.0f};
        GetGlobalShaderPassState()->GetProperties().SetVector(FastPropertyName::FromName("_TestCameraPosition"),
                                                              cameraPosition, 0);
        // Applied on every render, so that a fog or ambient mode changed since the last image
        // takes effect in this one.
        Settings().ApplySettings();
        Settings().SetupAmbient();
        // Reset just ahead of the loop, so that the count handed back covers the draws of this
        // render.
        device.ResetFrameStats();

        RenderLoopContext* context = VIREL_NEW(RenderLoopContext, kMemTempJobAlloc)(kMemTempJobAlloc);
        // The reference is taken for the context, while the fixture keeps its own, so the nodes
        // and lights are still there for a second render in the same test.
        m_Shared->AddRef();
        context->sharedData = m_Shared;
        context->nodes = &m_Shared->visibleNodes;
        context->extraNodes = &m_Shared->commandBufferNodes;
        context->sortMode = kTransparencySortOrthographic;
        context->worldToCamera = worldToCamera;
        context->pixelRect = Rectf(0.0f, 0.0f, float(kSize), float(kSize));
        // Sorts the visible nodes into the object lists, so it has to come before the loop, which
        // draws from the opaque list.
        BuildRenderObjectLists(*context, nullptr, 0);
        CullResults results;
        ForwardRenderObjects(*context, context->opaqueObjects, results, true, false, false, 0);
        context->Release();
        return EndSceneFrame(device, drawCalls);
    }

    // The image and the number of draws are checked separately, both without stopping the test, so
    // one run reports both when they fail together.
    void ExpectImage(const char* name, uint32_t draws)
    {
        uint32_t drawn = 0;
        const TestImage image = Render(&drawn);
        EXPECT_TRUE(MatchesReferenceImage(image, std::string("Runtime/Lighting/Tests/fixtures/") + name + ".png"));
        EXPECT_EQ(draws, drawn);
    }

    CullResultsSharedData* m_Shared = nullptr;
    SharedMaterialData* m_Material = nullptr;
    RenderSettings* m_Settings = nullptr;
    GameManager* m_SavedSettings = nullptr;
    std::vector<int32_t> m_Made;
    std::deque<RenderNodeMaterial> m_Slots;
    bool m_OwnsPersistentManager = false;
    bool m_OwnsPassState = false;
};

VIREL_GFX_DEVICE_MODES(ForwardLightsImageTest);

const TestLight kSun = {
    kLightDirectional,   Vector3f(-2, 4, 2), Vector3f(0, 0, 0), ColorRGBA(1.0f, 0.95f, 0.8f, 1), 0.0f,
    kLightRenderModeAuto};

TEST_P(ForwardLightsImageTest, ADirectionalLightLightsTheBasePass)
{
    Create();
    // A fatal assertion inside a helper leaves only that helper, so the test has to ask for it and
    // stop before it uses a scene that is not there.
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_FALSE(HasFatalFailure());
    SetLights({kSun});
    // Three objects with one base pass each: the directional light is part of that pass and adds
    // no draw of its own.
    ExpectImage("lights-directional", 3);
}

TEST_P(ForwardLightsImageTest, APointAndASpotLightAddTheirPassesOverTheAmbient)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_FALSE(HasFatalFailure());
    SetLights({
        {kLightPoint, Vector3f(-1.2f, 1.0f, 0.9f), Vector3f(0, 0, 0), ColorRGBA(1.0f, 0.35f, 0.2f, 1), 3.5f,
         kLightRenderModeImportant},
        {kLightSpot, Vector3f(1.6f, 2.6f, 0.6f), Vector3f(0.6f, 0.0f, -0.4f), ColorRGBA(0.35f, 0.6f, 1.0f, 1), 6.0f,
         kLightRenderModeImportant},
    });
    // Each object: its base pass and one additive pass per light.
    ExpectImage("lights-point-and-spot", 9);
}

TEST_P(ForwardLightsImageTest, FogCoversTheSceneByItsMode)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_FALSE(HasFatalFailure());
    SetLights({kSun});
    RenderSettings& settings = Settings();
    settings.SetFogColor(ColorRGBA(0.55f, 0.6f, 0.7f, 1.0f));
    // In the linear mode a surface at depth 5 is half covered: (7 - 5) / (7 - 3) = 0.5. The range
    // is used by that mode and the density below by the exponential ones, so both can be set once
    // for the three images.
    settings.SetLinearFogRange(3.0f, 7.0f);
    settings.SetFogDensity(0.25f);
    settings.SetUseFog(true);
    const char* const names[] = {"lights-fog-linear", "lights-fog-exp", "lights-fog-exp2"};
    // The modes are consecutive integers and index the names with mode - 1, so the names have to
    // stay in the order of the modes.
    for (int mode = RenderSettings::kFogLinear; mode <= RenderSettings::kFogExponentialSquared; ++mode)
    {
        SCOPED_TRACE(names[mode - 1]);
        settings.SetFogMode(mode);
        ExpectImage(names[mode - 1], 3);
    }
}

TEST_P(ForwardLightsImageTest, TheAmbientModeShadesTheFacesBySkyEquatorAndGround)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_FALSE(HasFatalFailure());
    // Still needed without lights: it writes the offsets, which give every node an empty range of
    // lights.
    SetLights({});
    RenderSettings& settings = Settings();
    settings.SetAmbientColors(ColorRGBA(0.3f, 0.45f, 0.8f, 1), ColorRGBA(0.5f, 0.35f, 0.2f, 1),
                              ColorRGBA(0.1f, 0.1f, 0.1f, 1));
    // The three colours stay the same for both images, so any difference between them comes from
    // the mode alone.
    settings.SetAmbientMode(RenderSettings::kAmbientFlat);
    ExpectImage("lights-ambient-flat", 3);
    settings.SetAmbientMode(RenderSettings::kAmbientTrilight);
    ExpectImage("lights-ambient-trilight", 3);
}
} // namespace forward_lights_image
