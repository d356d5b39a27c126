// The forward loop on each device, directly and through the render thread, each program with its
// Metal form on Metal. A camera culls a small scene of mesh renderers and RenderVisibleObjects
// draws it into the back buffer the test made the camera's target: three opaque cubes at different depths meet under
// the depth test; two overlapping alpha-blended quads are drawn far first, so the nearer one's colour lies over the
// farther one's; and two directional lights of the scene light a cube, the main one in its base pass and the other in
// its additive pass, through the light colours the per-object light setup hands to the passes. A quad's grab pass takes
// the screen drawn so far from the pool of temporary textures, and its next pass draws it back inverted. Cubes of a
// pass with an instancing variant go out in one instanced draw. The depth pass draws the opaque nodes of hand-built
// lists with their caster passes. A skybox camera's render sequence draws its sky behind the opaque objects the forward
// loop drew.

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/Testing/MeshSceneDeviceTest.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Camera/Testing/SkyboxTestPrograms.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Lighting/DepthReplacementPasses.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Transform/Transform.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace
{
using namespace forward_gles_test;

// The vertex colour times the colour of the light the pass draws.
const char kLitProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 _LightColor0;
out lowp vec4 color;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    color = vec4(_glesColor.rgb * _LightColor0.rgb, 1.0);
}
#endif
#ifdef FRAGMENT
precision mediump float;
in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = color;
}
#endif
)";

// The screen behind the fragment as the grab pass took it, inverted.
const char kInvertGrabProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec4 clipPosition;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    clipPosition = gl_Position;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _GrabTexture;
in highp vec4 clipPosition;
out vec4 fragColor;
void main()
{
    vec2 screen = clipPosition.xy / clipPosition.w * 0.5 + 0.5;
    fragColor = vec4(1.0 - texture(_GrabTexture, screen).rgb, 1.0);
}
#endif
)";

// The depth-normals replacement of the test: a normal facing the camera in red and green, the
// fragment's depth in blue and alpha, as two bytes.
const char kDepthNormalsProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
precision highp float;
out vec4 fragColor;
void main()
{
#ifdef REVERSED_DEPTH
    float z = 1.0 - gl_FragCoord.z;
#else
    float z = gl_FragCoord.z;
#endif
    vec2 depth = fract(vec2(1.0, 255.0) * z);
    depth.x -= depth.y / 255.0;
    fragColor = vec4(0.5, 0.5, depth);
}
#endif
)";

// The vertex colour program's instanced variant: world matrices from the per-instance buffer,
// the slot offset by the draw's base instance id.
const char kInstancedVertexColorProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_MatrixVP;
uniform float virel_BaseInstanceID;
layout(std140) uniform VirelInstancing_Props
{
    mat4 virel_ObjectToWorldArray[8];
};
out lowp vec4 color;
void main()
{
    int slot = gl_InstanceID + int(virel_BaseInstanceID);
    gl_Position = virel_MatrixVP * (virel_ObjectToWorldArray[slot] * _glesVertex);
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision mediump float;
in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = color;
}
#endif
)";

// The vertex colour, times the lightmap at the node's rectangle of it in the LIGHTMAP_ON variant.
// The test squares have no second texture coordinates: a square of side 0.5 takes its corners'
// places as its own.
const char kLightmappedBody[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 virel_LightmapST;
out lowp vec4 color;
out highp vec2 lightmapUV;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    color = _glesColor;
    lightmapUV = (_glesVertex.xy * 2.0 + 0.5) * virel_LightmapST.xy + virel_LightmapST.zw;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D virel_Lightmap;
in lowp vec4 color;
in highp vec2 lightmapUV;
out vec4 fragColor;
void main()
{
#ifdef LIGHTMAP_ON
    fragColor = vec4(color.rgb * texture(virel_Lightmap, lightmapUV).rgb, 1.0);
#else
    fragColor = color;
#endif
}
#endif
)";

// A blit of "_MainTex" whose fragment is what EXPRESSION makes of the texel t, after ADJUST.
#define VIREL_DEPTH_VIEW_PROGRAM(adjust, expression)                                                                   \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in vec4 _glesVertex;\n"                                                                                           \
    "in vec4 _glesMultiTexCoord0;\n"                                                                                   \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "out highp vec2 uv;\n"                                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    uv = _glesMultiTexCoord0.xy;\n"                                                                               \
    "}\n"                                                                                                              \
    "#endif\n"                                                                                                         \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision highp float;\n"                                                                                         \
    "uniform highp sampler2D _MainTex;\n"                                                                              \
    "in highp vec2 uv;\n"                                                                                              \
    "out vec4 fragColor;\n"                                                                                            \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    vec4 t = texture(_MainTex, uv);\n" adjust "    fragColor = " expression ";\n"                                 \
    "}\n"                                                                                                              \
    "#endif\n"
// The depth texture as grey (near dark, where a device that stores depth reversed keeps it
// light); the depth-normals texture with its alpha made opaque.
const char kShowDepthProgram[] =
    VIREL_DEPTH_VIEW_PROGRAM("#ifdef REVERSED_DEPTH\n    t.r = 1.0 - t.r;\n#endif\n", "vec4(t.rrr, 1.0)");
const char kShowDepthNormalsProgram[] = VIREL_DEPTH_VIEW_PROGRAM("", "vec4(t.rgb, 1.0)");
#undef VIREL_DEPTH_VIEW_PROGRAM

// The Metal forms of the programs above: their GLSL ES bodies over the kit's declarations. The
// Metal device stores depth reversed (near 1), which the depth programs turn back.
const char kPositionInput[] = "layout(location = 0) in vec4 _glesVertex;\n";
const char kPositionColorInputs[] =
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n";
const char kPositionUVInputs[] =
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 3) in vec4 _glesMultiTexCoord0;\n";
const char kReversedDepth[] = "#define REVERSED_DEPTH 1\n";

SerializedPass LitPass(const char* name, const char* lightMode, PassBlend blend)
{
    SerializedPass pass = ProgramPass(name, lightMode, blend, kLitProgram);
    metal_test::AddBodyVariants(pass, kLitProgram,
                                {metal_test::ObjectMatrices({{"_LightColor0", 128, 4}}),
                                 144,
                                 kPositionColorInputs,
                                 0x5u,
                                 {"vec4 color"},
                                 "",
                                 {},
                                 0,
                                 {},
                                 "",
                                 {}});
    return pass;
}

SerializedPass DepthNormalsPass()
{
    SerializedPass pass = ProgramPass("DepthNormals", "ALWAYS", kBlendNone, kDepthNormalsProgram);
    metal_test::AddBodyVariants(
        pass, kDepthNormalsProgram,
        {metal_test::ObjectMatrices(), 128, kPositionInput, 0x1u, {}, "", {}, 0, {}, kReversedDepth, {}});
    return pass;
}

// A blit of "_MainTex" by the depth view program.
void AddDepthViewMetalForm(SerializedPass& pass, const char* program)
{
    metal_test::AddBodyVariants(pass, program,
                                {metal_test::ObjectMatrices(),
                                 128,
                                 kPositionUVInputs,
                                 0x9u,
                                 {"vec2 uv"},
                                 metal_test::FragmentTexture("_MainTex", 0, "texture2D", "sampler", "sampler2D"),
                                 {},
                                 0,
                                 {{"_MainTex", 0, 2}},
                                 kReversedDepth,
                                 {}});
}

// The instanced vertex colour program's vertex stage: gl_InstanceIndex counts from the draw's
// first instance, which the device leaves at 0 (the base slot comes as virel_BaseInstanceID).
const std::vector<metal_test::Constant> kInstancedVertexConstants = {{"virel_MatrixVP", 0, 16},
                                                                     {"virel_BaseInstanceID", 64, 1}};
const std::string kInstancedVertexMetal = metal_test::ConstantBlock(true, kInstancedVertexConstants) + R"(
layout(std430, set = 0, binding = 1) readonly buffer VirelInstancing_Props
{
    mat4 virel_ObjectToWorldArray[8];
} instancing;
#pragma virel_function vertex vertexMain
layout(location = 0) in vec4 _glesVertex;
layout(location = 2) in vec4 _glesColor;
layout(location = 0) out vec4 color;
void main()
{
    int slot = gl_InstanceIndex + int(virel_BaseInstanceID);
    gl_Position = virel_MatrixVP * (instancing.virel_ObjectToWorldArray[slot] * _glesVertex);
    color = _glesColor;
}
)";

// The instanced variants of the vertex colour program on Metal: the per-instance matrices in
// their own buffer at index 1.
void AddInstancedMetalVariants(SerializedPass& pass)
{
    SerializedSubProgram vertex = metal_test::SubProgram(
        kGpuProgramMetalVS, "vertexMain", kInstancedVertexMetal.c_str(), 0x5u, kInstancedVertexConstants, 80);
    ConstantBuffer instances;
    instances.m_Name = "VirelInstancing_Props";
    instances.m_Size = 8 * 64;
    MatrixParameter matrices;
    matrices.m_Name = "virel_ObjectToWorldArray";
    matrices.m_Index = 0;
    matrices.m_RowCount = 4;
    matrices.m_ArraySize = 8;
    instances.m_MatrixParams.push_back(matrices);
    vertex.m_ConstantBuffers.push_back(instances);
    BufferBinding binding;
    binding.m_Name = "VirelInstancing_Props";
    binding.m_Index = 1;
    vertex.m_ConstantBufferBindings.push_back(binding);
    metal_test::AddVariants(pass, vertex,
                            metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", kColorFragmentMetal, 0, {}, 0),
                            {"INSTANCING_ON"});
}

// The vertex colour pass with its INSTANCING_ON variant.
SerializedPass InstancedVertexColorPass(const char* name)
{
    SerializedPass pass = ProgramPass(name, "FORWARDBASE", kBlendNone, kVertexColorProgram);
    pass.m_HasInstancingVariant = true;
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        SerializedSubProgram variant;
        variant.m_GpuProgramType = kGpuProgramGLES3;
        variant.m_BlobIndex = 0xFFFFFFFFu;
        variant.m_KeywordSet.Enable(GetShaderKeywordIndex("INSTANCING_ON"));
        variant.m_Code.assign(kInstancedVertexColorProgram,
                              kInstancedVertexColorProgram + std::strlen(kInstancedVertexColorProgram));
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
    AddInstancedMetalVariants(pass);
    return pass;
}

// A pass that copies the screen into the default grab texture.
SerializedPass GrabPass()
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassGrab;
    pass.m_Name = "Grab";
    return pass;
}

bool ForwardGLESScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// A cube of side 1 round the origin in the colour, its faces shaded apart so that its edges
// show.
Mesh* MakeCubeMesh(ColorRGBA32 color)
{
    static const float kShades[6] = {1.0f, 0.55f, 0.85f, 0.7f, 0.95f, 0.6f};
    std::vector<Vector3f> positions;
    std::vector<ColorRGBA32> colors;
    std::vector<uint32_t> indices;
    for (int face = 0; face < 6; ++face)
    {
        const int axis = face / 2;
        const float side = face % 2 == 0 ? 0.5f : -0.5f;
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        const uint32_t first = uint32_t(positions.size());
        for (const auto& corner : corners)
        {
            float p[3];
            p[axis] = side;
            p[(axis + 1) % 3] = corner[0];
            p[(axis + 2) % 3] = corner[1];
            positions.push_back(Vector3f(p[0], p[1], p[2]));
            const float shade = kShades[face];
            colors.push_back(ColorRGBA32(uint8_t(color.GetR() * shade), uint8_t(color.GetG() * shade),
                                         uint8_t(color.GetB() * shade), color.GetA()));
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(first + i);
    }
    Mesh* mesh = CreateMeshFromScript();
    EXPECT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
    mesh->SetColors32(colors.data(), colors.size());
    EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
    mesh->RecalculateBounds();
    return mesh;
}

// A square of side 1 in the xy plane round the origin, in the colour.
Mesh* MakeQuadMesh(ColorRGBA32 color)
{
    const Vector3f positions[] = {Vector3f(-0.5f, -0.5f, 0), Vector3f(0.5f, -0.5f, 0), Vector3f(0.5f, 0.5f, 0),
                                  Vector3f(-0.5f, 0.5f, 0)};
    const ColorRGBA32 colors[] = {color, color, color, color};
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    Mesh* mesh = CreateMeshFromScript();
    EXPECT_TRUE(mesh->SetVertices(positions, 4));
    mesh->SetColors32(colors, 4);
    EXPECT_TRUE(mesh->SetIndices(0, indices, 6, kPrimitiveTriangles));
    mesh->RecalculateBounds();
    return mesh;
}

class ForwardRenderLoopTest : public MeshSceneDeviceTest
{
protected:
    void SetUp() override
    {
        MeshSceneDeviceTest::SetUp();
        m_OwnsPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnsPassState)
            CreateGlobalShaderPassState();
        InstallShaderAssetHooks();
        m_OwnsPersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnsPersistentManager)
            CreatePersistentManager();
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&ForwardGLESScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        // Grab passes copy the screen into a texture of the pool of temporary render textures.
        m_OwnsTempPool = GetTempRenderTexturePool() == nullptr;
        if (m_OwnsTempPool)
            CreateTempRenderTexturePool();
    }
    void TearDown() override
    {
        ReleaseSkyboxBuffers();
        // The scene's objects and meshes go while the device their buffers live on is there.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        m_Objects.clear();
        // The pool's textures go with the device they were made on.
        ReleaseGrabTextures();
        RenderTexture::SetActive(nullptr);
        if (m_OwnsTempPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        if (m_Shared != nullptr)
            m_Shared->Release();
        m_Shared = nullptr;
        for (SharedMaterialData* data : m_Held)
            data->Release();
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                Object::Delete(object);
        ProcessShaderQueues();
        if (m_OwnsPassState)
            DestroyGlobalShaderPassState();
        MeshSceneDeviceTest::TearDown();
        // The caps went back to their defaults with the device.
        RefreshGpuInstancingSupport();
        if (m_OwnsPersistentManager)
            DestroyPersistentManager();
    }

    Shader* MakeShader(const SerializedShader& form, int queue)
    {
        Shader* shader = BuildShader(form, queue);
        m_Made.push_back(shader->GetInstanceID());
        return shader;
    }
    Material* MakeMaterial(const SerializedShader& form, int queue)
    {
        Material* material = Material::NewForShader(MakeShader(form, queue));
        m_Made.push_back(material->GetInstanceID());
        return material;
    }
    SharedMaterialData* MaterialOf(const SerializedShader& form, int queue)
    {
        m_Held.push_back(MakeMaterial(form, queue)->GetSharedMaterialDataRef());
        return m_Held.back();
    }

    // A mesh renderer of the mesh and material at the position, turned by the angle (degrees)
    // about the axis.
    void AddRenderer(Mesh* mesh, Material* material, const Vector3f& position, const Vector3f& axis = Vector3f(0, 1, 0),
                     float degrees = 0.0f, float scale = 1.0f)
    {
        m_Objects.push_back(mesh->GetInstanceID());
        GameObject* go = CreateGameObject("Forward Object", {"Transform", "MeshFilter", "MeshRenderer"});
        m_Objects.push_back(go->GetInstanceID());
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(position);
        transform.SetLocalRotation(AxisAngleToQuaternion(Normalize(axis), degrees * 3.14159265f / 180.0f));
        transform.SetLocalScale(Vector3f(scale, scale, scale));
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        Renderer& renderer = *go->QueryComponent<Renderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material->GetInstanceID(), 0);
    }

    // A directional light of the colour and intensity, pointing down +z.
    void AddDirectionalLight(const ColorRGBA& color, float intensity, int32_t renderMode)
    {
        GameObject* go = CreateGameObject("Forward Light", {"Transform", "Light"});
        m_Objects.push_back(go->GetInstanceID());
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = kLightDirectional;
        data.m_Color = color;
        data.m_Intensity = intensity;
        data.m_RenderMode = renderMode;
        light.RefreshDerivedData();
    }

    // The camera at the origin looking down +z, clearing to dark blue.
    Camera& MakeCamera()
    {
        GameObject* go = CreateGameObject("Forward Camera", {"Transform", "Camera"});
        m_Objects.insert(m_Objects.begin(), go->GetInstanceID());
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.2f, 1.0f));
        camera.SetFieldOfView(60.0f);
        camera.ResetAspect();
        return camera;
    }

    // The camera culled and its visible objects drawn into the back buffer, which the test
    // makes the camera's target.
    TestImage RenderCamera(Camera& camera, uint32_t* drawCalls)
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        RenderTexture::SetActive(nullptr);
        device.SetViewport(RectInt{0, 0, 64, 64});
        device.ResetFrameStats();
        CullResults results;
        camera.CullWithFlags(results, 0);
        EXPECT_TRUE(results.isValid);
        camera.BeginRenderLoop(results);
        EXPECT_NE(nullptr, camera.GetRenderLoop());
        if (camera.GetRenderLoop() != nullptr)
        {
            SetCameraMatrices(camera, true);
            RenderVisibleObjects(*camera.GetRenderLoop(), kRenderingPathForward, &results, nullptr);
            camera.EndRenderLoop();
        }
        return EndSceneFrame(device, drawCalls);
    }

    struct Item
    {
        uint32_t color;
        float x, y, z, size;
        SharedMaterialData* material;
    };
    void BuildScene(std::initializer_list<Item> items)
    {
        m_Scene.reset(new TestMeshScene(Gfx()));
        m_Shared = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
        RenderNodeQueue& queue = m_Shared->visibleNodes;
        queue.ResizeNodes(items.size());
        size_t i = 0;
        for (const Item& item : items)
        {
            const float size = item.size;
            RenderNode& source =
                m_Scene->AddNode(m_Scene->AddMesh(Square(size, item.color)), Translation(item.x, item.y, item.z));
            source.drawFlags = 1;
            source.worldAABB = AABB(Vector3f(item.x, item.y, item.z), Vector3f(size / 2, size / 2, 0.0f));
            m_Slots.push_back(RenderNodeMaterial{item.material, -1});
            item.material->AddRef();
            RenderNode* node = new (&queue.GetNode(i++)) RenderNode(source);
            node->materials = &m_Slots.back();
            node->materialCount = 1;
        }
        queue.SetRendererNodeCount(uint32_t(queue.GetNodeArraySize()));
    }

    RenderLoopContext* MakeContext()
    {
        RenderLoopContext* context = VIREL_NEW(RenderLoopContext, kMemTempJobAlloc)(kMemTempJobAlloc);
        m_Shared->AddRef();
        context->sharedData = m_Shared;
        context->nodes = &m_Shared->visibleNodes;
        context->extraNodes = &m_Shared->commandBufferNodes;
        context->sortMode = kTransparencySortOrthographic;
        return context;
    }
    GfxDevice& BeginDepthFrame()
    {
        GfxDevice& device = BeginSceneFrame();
        // Looking down -z: nearer points get smaller depths.
        Matrix4x4f projection = Matrix4x4f::identity;
        projection.Get(2, 2) = -1.0f;
        device.SetProjectionMatrix(projection);
        device.ResetFrameStats();
        return device;
    }

    CullResultsSharedData* m_Shared = nullptr;
    std::vector<int32_t> m_Made;
    std::vector<SharedMaterialData*> m_Held;
    std::deque<RenderNodeMaterial> m_Slots;
    std::vector<int32_t> m_Objects;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    bool m_OwnsTempPool = false;
    bool m_OwnsPersistentManager = false;
    bool m_OwnsPassState = false;
};

// Every test's programs have a Metal form: they run on every device.
class ForwardRenderLoopImageTest : public ForwardRenderLoopTest
{
};

VIREL_GFX_DEVICE_MODES(ForwardRenderLoopImageTest);

TEST_P(ForwardRenderLoopImageTest, OpaqueCubesMeetInDepthAndBlendedQuadsDrawFarFirst)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Material* opaque = MakeMaterial(VertexColorShader("Test/ForwardOpaque", "FORWARDBASE", false), 2000);
    Material* blended = MakeMaterial(VertexColorShader("Test/ForwardBlend", "ALWAYS", true), 3000);
    Camera& camera = MakeCamera();
    // Below, three turned cubes that cut into each other: red in the middle nearest, green and
    // orange behind it. Above, two half-transparent quads, the near blue one made first, so
    // that only the sort by distance draws the far red one before it.
    AddRenderer(MakeCubeMesh(ColorRGBA32(0xE0, 0x20, 0x20, 0xFF)), opaque, Vector3f(0.0f, -0.8f, 4.0f),
                Vector3f(1, 1, 0), 35.0f, 1.2f);
    AddRenderer(MakeCubeMesh(ColorRGBA32(0x20, 0xC0, 0x20, 0xFF)), opaque, Vector3f(-0.8f, -0.7f, 4.6f),
                Vector3f(0, 1, 1), 40.0f, 1.2f);
    AddRenderer(MakeCubeMesh(ColorRGBA32(0xE0, 0x80, 0x20, 0xFF)), opaque, Vector3f(0.8f, -0.9f, 5.2f),
                Vector3f(1, 0, 1), 30.0f, 1.2f);
    AddRenderer(MakeQuadMesh(ColorRGBA32(0x20, 0x20, 0xE0, 0x80)), blended, Vector3f(0.3f, 0.9f, 3.5f),
                Vector3f(0, 1, 0), 0.0f, 1.2f);
    AddRenderer(MakeQuadMesh(ColorRGBA32(0xE0, 0x20, 0x20, 0x80)), blended, Vector3f(-0.4f, 0.8f, 4.5f),
                Vector3f(0, 1, 0), 0.0f, 1.4f);
    uint32_t draws = 0;
    const TestImage image = RenderCamera(camera, &draws);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/forward-opaque-and-blended.png"));
    EXPECT_EQ(5u, draws);
}

// A white cube lit by two directional lights: its base pass draws the brighter red one, the
// main light, and its additive pass adds the blue one at half intensity.
TEST_P(ForwardRenderLoopImageTest, TheMainLightDrivesTheBasePassAndAnotherLightTheAdditivePass)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    AddDirectionalLight(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, kLightRenderModeAuto);
    AddDirectionalLight(ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f), 0.5f, kLightRenderModeImportant);
    Material* lit = MakeMaterial(ShaderOf("Test/ForwardLit", {LitPass("Base", "FORWARDBASE", kBlendNone),
                                                              LitPass("Add", "FORWARDADD", kBlendAdd)}),
                                 2000);
    Camera& camera = MakeCamera();
    AddRenderer(MakeCubeMesh(ColorRGBA32(0xFF, 0xFF, 0xFF, 0xFF)), lit, Vector3f(0.0f, 0.0f, 3.0f), Vector3f(1, 1, 0),
                30.0f, 1.4f);
    uint32_t draws = 0;
    const TestImage image = RenderCamera(camera, &draws);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/forward-light-block.png"));
    EXPECT_EQ(2u, draws);
}

// A transparent quad whose first pass grabs the screen and whose second draws what it grabbed,
// inverted, over the opaque cubes behind it: inside the quad the cubes and the background show
// in their inverted colours.
TEST_P(ForwardRenderLoopImageTest, AGrabPassObjectDrawsTheScreenItGrabbed)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Material* opaque = MakeMaterial(VertexColorShader("Test/GrabBackground", "FORWARDBASE", false), 2000);
    SerializedPass invert = ProgramPass("Invert", "ALWAYS", kBlendNone, kInvertGrabProgram);
    metal_test::AddOneVaryingVariants(
        invert, kInvertGrabProgram,
        {kPositionInput,
         0x1u,
         "vec4 clipPosition",
         metal_test::FragmentTexture("_GrabTexture", 0, "texture2D", "sampler", "sampler2D"),
         {},
         0,
         {{"_GrabTexture", 0, kTexDim2D}}});
    Material* grabbing = MakeMaterial(ShaderOf("Test/GrabInvert", {GrabPass(), invert}), 3000);
    Camera& camera = MakeCamera();
    AddRenderer(MakeCubeMesh(ColorRGBA32(0xE0, 0x20, 0x20, 0xFF)), opaque, Vector3f(-0.5f, 0.0f, 4.0f),
                Vector3f(1, 1, 0), 35.0f, 1.3f);
    AddRenderer(MakeCubeMesh(ColorRGBA32(0x20, 0xC0, 0x20, 0xFF)), opaque, Vector3f(0.7f, 0.2f, 4.5f),
                Vector3f(0, 1, 1), 40.0f, 1.3f);
    AddRenderer(MakeQuadMesh(ColorRGBA32(0xFF, 0xFF, 0xFF, 0xFF)), grabbing, Vector3f(0.2f, -0.2f, 3.0f),
                Vector3f(0, 1, 0), 0.0f, 1.0f);
    uint32_t draws = 0;
    const TestImage image = RenderCamera(camera, &draws);
    ReleaseGrabTextures();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/forward-grab-pass.png"));
    EXPECT_EQ(3u, draws);
}

// Four cubes of one mesh and one material whose pass has an instancing variant: with the
// material's instancing on they go out in one instanced draw, without it one draw each, and
// both pictures are the same.
TEST_P(ForwardRenderLoopImageTest, CubesOfAnInstancedPassDrawInOneInstancedDraw)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    // As the player's device start-up does: the device's caps say whether it instances.
    Sync();
    RefreshGpuInstancingSupport();
    ASSERT_TRUE(IsGpuInstancingSupported());
    struct Case
    {
        bool instancing;
        uint32_t draws;
    };
    const Case cases[] = {{true, 1}, {false, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.instancing ? "instanced" : "one draw each");
        Material* material = MakeMaterial(ShaderOf("Test/Instanced", {InstancedVertexColorPass("Base")}), 2000);
        material->m_EnableInstancingVariants = c.instancing;
        material->AwakeFromLoad(kDidLoadFromDisk);
        Camera& camera = MakeCamera();
        Mesh* mesh = MakeCubeMesh(ColorRGBA32(0x30, 0xA0, 0xE0, 0xFF));
        const Vector3f places[] = {Vector3f(-0.9f, -0.6f, 4.0f), Vector3f(0.9f, -0.6f, 4.5f),
                                   Vector3f(-0.7f, 0.7f, 5.0f), Vector3f(0.7f, 0.8f, 3.5f)};
        for (size_t i = 0; i < std::size(places); ++i)
            AddRenderer(mesh, material, places[i], Vector3f(1, 1, 0), 20.0f + 15.0f * float(i), 0.9f);
        uint32_t draws = 0;
        const TestImage image = RenderCamera(camera, &draws);
        EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/forward-instanced-cubes.png"));
        EXPECT_EQ(c.draws, draws);
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        m_Objects.clear();
    }
}

// The depth pass from the visible nodes draws the opaque squares with their shadow-caster pass
// (here drawing vertex colours into the colour buffer, so the picture shows what it drew) and
// leaves the transparent square out.
TEST_P(ForwardRenderLoopImageTest, TheDepthPassDrawsTheOpaqueNodesWithTheirCasterPasses)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const SerializedShader opaqueForm =
        ShaderOf("Test/CasterOpaque", {ProgramPass("Base", "FORWARDBASE", kBlendNone, kVertexColorProgram),
                                       ProgramPass("Caster", "SHADOWCASTER", kBlendNone, kVertexColorProgram)});
    SharedMaterialData* opaque = MaterialOf(opaqueForm, 2000);
    SharedMaterialData* transparent = MaterialOf(opaqueForm, 3000);
    BuildScene({
        {0xFF2020E0u, -0.3f, 0.0f, -0.5f, 0.5f, opaque},
        {0xFF20C020u, 0.0f, 0.1f, -0.3f, 0.5f, opaque},
        {0xFFE08020u, 0.3f, 0.0f, -0.7f, 0.5f, transparent},
    });
    GfxDevice& device = BeginDepthFrame();
    RenderLoopContext* context = MakeContext();
    RenderDepthPassFromNodes(*context, context->noReplacement, *GetGlobalShaderPassState());
    context->Release();
    uint32_t draws = 0;
    const TestImage image = EndSceneFrame(device, &draws);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/depth-pass-casters.png"));
    EXPECT_EQ(2u, draws);
}

bool ScreenOf64(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// A sub-shader of "RenderType" Opaque or Transparent for the depth-normals replacement to match.
SerializedShader WithRenderType(SerializedShader form, const char* renderType)
{
    for (SerializedSubShader& subShader : form.m_SubShaders)
        subShader.m_Tags.tags[kShaderTagRenderType] = GetShaderTagID(renderType, std::strlen(renderType));
    return form;
}

// A blit of "_MainTex" that passes every depth test and writes no depth.
SerializedShader DepthViewShader(const char* name, const char* program)
{
    SerializedPass pass = ProgramPass(name, "ALWAYS", kBlendNone, program);
    AddDepthViewMetalForm(pass, program);
    SerializedShader form = ShaderOf(name, {pass});
    SerializedShaderState& state = form.m_SubShaders[0].m_Passes[0].m_State;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    SerializedProperty texture;
    texture.m_Name = "_MainTex";
    texture.m_Type = kSerializedPropertyTexture;
    texture.m_DefTexture.m_DefaultName = "white";
    texture.m_DefTexture.m_TexDim = 2;
    form.m_PropInfo.m_Props.push_back(texture);
    return form;
}

// A camera's depth and depth-normals textures drawn by its depth-texture step over a small scene
// (an orthographic camera at the origin looking along +z, near 1, far 4) and read back through
// blits: the depth as grey on the left (the nearer square darker), the depth-normals texture on
// the right (the facing normal's 0.5 in red and green, the depth's high byte in blue). The
// transparent square is in neither: it has no opaque queue and no opaque "RenderType".
TEST_P(ForwardRenderLoopImageTest, ACamerasDepthAndDepthNormalsTexturesOfASmallSceneReadBack)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const RenderTextureScreenHooks* savedScreenSize = &GetRenderTextureScreenHooks();
    static const RenderTextureScreenHooks kTestScreen2 = {&ScreenOf64};
    SetRenderTextureScreenHooks(&kTestScreen2);
    const bool ownPool = GetTempRenderTexturePool() == nullptr;
    if (ownPool)
        CreateTempRenderTexturePool();
    GameManager* savedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
    GraphicsSettings* settings = Object::Produce<GraphicsSettings>();
    SetManagerInTable(ManagerContext::kGraphicsSettings, settings);
    BuiltinShaderSettings& depthNormals = settings->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals);

    const SerializedShader caster =
        ShaderOf("Test/DepthCaster", {ProgramPass("Base", "FORWARDBASE", kBlendNone, kVertexColorProgram),
                                      ProgramPass("Caster", "SHADOWCASTER", kBlendNone, kVertexColorProgram)});
    SharedMaterialData* opaque = MaterialOf(WithRenderType(caster, "Opaque"), 2000);
    SharedMaterialData* transparent = MaterialOf(WithRenderType(caster, "Transparent"), 3000);
    depthNormals.m_Mode = 1;
    depthNormals.m_Shader =
        PPtr<Shader>(MakeShader(WithRenderType(ShaderOf("Test/DepthNormals", {DepthNormalsPass()}), "Opaque"), 2000));
    Material* showDepth = MakeMaterial(DepthViewShader("Test/ShowDepth", kShowDepthProgram), 2000);
    Material* showDepthNormals = MakeMaterial(DepthViewShader("Test/ShowDepthNormals", kShowDepthNormalsProgram), 2000);
    BuildScene({
        {0xFF2020E0u, -0.3f, -0.2f, 2.0f, 0.8f, opaque},
        {0xFF20C020u, 0.25f, 0.2f, 3.0f, 0.8f, opaque},
        {0xFFE08020u, 0.0f, -0.6f, 1.5f, 0.5f, transparent},
    });

    GameObject* go = CreateGameObject("DepthCamera", {"Transform", "Camera"});
    Camera& camera = *go->QueryComponent<Camera>();
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(1.0f);
    camera.SetNearClipPlane(1.0f);
    camera.SetFarClipPlane(4.0f);
    camera.ResetAspect();
    camera.SetDepthTextureMode(Camera::kDepthTextureDepth | Camera::kDepthTextureDepthNormals);

    ShaderPassState& passState = *GetGlobalShaderPassState();
    GfxDevice& device = BeginSceneFrame();
    GetCameraRenderManager()->SetCurrentCamera(&camera);
    CullResults results;
    camera.RenderDepthTextures(results, *m_Shared, passState, 0);
    GetCameraRenderManager()->SetCurrentCamera(nullptr);
    RenderTexture* depth = camera.GetDepthTexture();
    RenderTexture* normals = camera.GetDepthNormalsTexture();
    EXPECT_NE(nullptr, depth);
    EXPECT_NE(nullptr, normals);
    if (depth != nullptr && normals != nullptr)
    {
        RenderTexture::SetActive(nullptr);
        device.SetViewport(RectInt{0, 0, 32, 64});
        BlitMaterial(passState, depth, nullptr, 0, *showDepth, 0, kBlitKeepViewport, -1, Vector2f(1.0f, 1.0f),
                     Vector2f(0.0f, 0.0f));
        device.SetViewport(RectInt{32, 0, 32, 64});
        BlitMaterial(passState, normals, nullptr, 0, *showDepthNormals, 0, kBlitKeepViewport, -1, Vector2f(1.0f, 1.0f),
                     Vector2f(0.0f, 0.0f));
    }
    uint32_t draws = 0;
    const TestImage image = EndSceneFrame(device, &draws);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/camera-depth-textures.png"));
    // Two squares into each texture, two blits.
    EXPECT_EQ(6u, draws);

    DestroyObjectImmediate(go);
    SetManagerInTable(ManagerContext::kGraphicsSettings, savedSettings);
    DestroyObjectImmediate(settings);
    if (ownPool)
    {
        GetTempRenderTexturePool()->DestroyAll();
        DestroyTempRenderTexturePool();
    }
    SetRenderTextureScreenHooks(savedScreenSize);
}

// A skybox camera's sequence: its clear leaves the colour to the sky, the forward loop draws an
// opaque square in front of the camera, and the sequence's skybox step draws the sky behind it.
TEST_P(ForwardRenderLoopImageTest, ASkyboxCamerasSequenceDrawsItsSkyBehindTheOpaqueObjects)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    SharedMaterialData* opaque = MaterialOf(VertexColorShader("Test/ForwardOpaque", "FORWARDBASE", false), 2000);
    Shader* skyShader = Object::Produce<Shader>(0);
    m_Made.push_back(skyShader->GetInstanceID());
    skyShader->SetName("Test/Sky");
    SerializedPass skyPass = ProgramPass("Sky", "ALWAYS", kBlendNone, kSkySphereTestProgram);
    AddSkyTestMetalVariants(skyPass, kSkySphereTestProgram, "vec3 direction", true, true);
    skyShader->GetStoredFields().m_ParsedForm = ShaderOf("Test/Sky", {skyPass});
    skyShader->AwakeFromLoadThreaded();
    skyShader->AwakeFromLoad(kDidLoadFromDisk);
    Material* sky = Material::NewForShader(skyShader);
    m_Made.push_back(sky->GetInstanceID());
    GameObject* go = CreateGameObject("Sky camera", {"Transform", "Camera", "Skybox"});
    go->QueryComponent<Skybox>()->SetMaterial(sky);
    Camera& camera = *go->QueryComponent<Camera>();
    camera.SetClearFlags(Camera::kClearSkybox);
    camera.SetFieldOfView(60.0f);
    camera.SetAspect(1.0f);
    BuildScene({{0xFF20C020u, 0.4f, -0.2f, 3.0f, 1.2f, opaque}});

    GfxDevice& device = BeginSceneFrame();
    camera.SetupRender(*GetGlobalShaderPassState(), 0);
    CullResults results;
    results.sharedData = m_Shared;
    camera.BeginRenderLoop(results);
    camera.RenderVisibleObjects(kRenderingPathForward, results);
    camera.EndRenderLoop();
    results.sharedData = nullptr;
    uint32_t draws = 0;
    const TestImage image = EndSceneFrame(device, &draws);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/forward-skybox-behind-a-square.png"));
    EXPECT_EQ(2u, draws) << "the square and the sky";
    DestroyObjectImmediate(go);
}

// A pass of the light mode with a variant for no keyword and one for LIGHTMAP_ON.
SerializedPass LightmappedPass()
{
    const std::string plain = std::string("#version 300 es\n") + kLightmappedBody;
    const std::string lightmapped = std::string("#version 300 es\n#define LIGHTMAP_ON\n") + kLightmappedBody;
    SerializedPass pass = ProgramPass("Base", "FORWARDBASE", kBlendNone, plain.c_str());
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        SerializedSubProgram variant = pass.m_Programs[slot].m_SubPrograms[0];
        variant.m_Code.assign(lightmapped.begin(), lightmapped.end());
        variant.m_KeywordSet.Enable(GetShaderKeywordIndex("LIGHTMAP_ON"));
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
    for (bool lightmapOn : {false, true})
        metal_test::AddBodyVariants(
            pass, plain,
            {metal_test::ObjectMatrices({{"virel_LightmapST", 128, 4}}),
             144,
             kPositionColorInputs,
             0x5u,
             {"vec4 color", "vec2 lightmapUV"},
             metal_test::FragmentTexture("virel_Lightmap", 0, "texture2D", "sampler", "sampler2D"),
             {},
             0,
             {{"virel_Lightmap", 0, 2}},
             lightmapOn ? "#define LIGHTMAP_ON\n" : "",
             lightmapOn ? std::vector<const char*>{"LIGHTMAP_ON"} : std::vector<const char*>()});
    return pass;
}

// Three white squares of one material: the left one lightmapped with the whole 2 x 2 lightmap
// (red, green below; blue, yellow above), the middle one with its upper right texel only, the
// right one without a lightmap in its plain colour. The forward loop points "virel_Lightmap" at
// the node's lightmap and switches LIGHTMAP_ON per node.
TEST_P(ForwardRenderLoopImageTest, ALightmappedQuadShowsItsRectangleOfTheLightmap)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    Texture2D* lightmap = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    m_Made.push_back(lightmap->GetInstanceID());
    ASSERT_TRUE(lightmap->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
    static const uint8_t kTexels[16] = {230, 40, 40, 255, 40, 200, 60, 255, 50, 80, 230, 255, 230, 220, 40, 255};
    std::memcpy(lightmap->GetRawImageDataForWrite(), kTexels, sizeof(kTexels));
    lightmap->GetSettings().m_FilterMode = kTexFilterNearest;
    lightmap->Apply(false, false);

    SharedMaterialData* material = MaterialOf(ShaderOf("Test/Lightmapped", {LightmappedPass()}), 2000);
    BuildScene({
        {0xFFFFFFFFu, -0.6f, 0.0f, -0.5f, 0.5f, material},
        {0xFFFFFFFFu, 0.0f, 0.0f, -0.5f, 0.5f, material},
        {0xFFC0C0C0u, 0.6f, 0.0f, -0.5f, 0.5f, material},
    });
    LightmapSharedData* lightmaps = VIREL_NEW(LightmapSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
    lightmaps->bakedSets.push_back(LightmapTextureSet{lightmap->GetTextureID(), TextureHandle(), TextureHandle()});
    m_Shared->lightmapSharedData = lightmaps;
    RenderNodeSettings& whole = m_Shared->visibleNodes.GetNode(0).settings;
    whole.lightmapIndex = 0;
    whole.lightmapScaleOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    RenderNodeSettings& corner = m_Shared->visibleNodes.GetNode(1).settings;
    corner.lightmapIndex = 0;
    corner.lightmapScaleOffset = Vector4f(0.5f, 0.5f, 0.5f, 0.5f);
    GfxDevice& device = BeginDepthFrame();
    RenderLoopContext* context = MakeContext();
    BuildRenderObjectLists(*context, nullptr, 0);
    EXPECT_EQ(3u, context->opaqueObjects.size());
    CullResults results;
    ForwardRenderObjects(*context, context->opaqueObjects, results, true, false, false, 0);
    context->Release();
    uint32_t draws = 0;
    const TestImage image = EndSceneFrame(device, &draws);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/forward-lightmapped-quad.png"));
    EXPECT_EQ(3u, draws);
}
} // namespace
