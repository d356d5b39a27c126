// Realtime GI on each device, directly and through the render thread: a floor system lit by a
// point light through the kit's solver, drawn by the forward loop with its realtime lightmap;
// the same after the light moved and the next solve; and the debug view of the floor's
// irradiance texture, which the camera draws over its frame. The pictures are compared with reference images under
// Tests/fixtures.

#include "Runtime/RealtimeGI/Tests/RealtimeGITestSupport.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/RealtimeGI/GIDebugView.h"
#include "Runtime/RealtimeGI/GISystemTextures.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The floor: its realtime lightmap at its second UV set placed by "virel_DynamicLightmapST",
// decoded as the atlas's format asks (_Decode.x 0 for RGB9e5, the RGBM range otherwise).
constexpr char kFloorProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesMultiTexCoord2;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 virel_DynamicLightmapST;
out highp vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord2.xy * virel_DynamicLightmapST.xy + virel_DynamicLightmapST.zw;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform sampler2D virel_DynamicLightmap;
uniform vec4 _Decode;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    vec4 c = texture(virel_DynamicLightmap, uv);
    vec3 rgb = _Decode.x > 0.0 ? c.rgb * c.a * _Decode.x : c.rgb;
    fragColor = vec4(min(rgb, vec3(1.0)), 1.0);
}
#endif
)";

// The debug view's texture: the unit quad's texture coordinates, decoded by "_Decode_HDR" (x
// below 0: as stored).
constexpr char kTextureViewProgram[] = R"(#version 300 es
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
uniform sampler2D _MainTex;
uniform vec4 _Decode_HDR;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    vec4 c = texture(_MainTex, uv);
    vec3 rgb = _Decode_HDR.x > 0.0 ? c.rgb * c.a * _Decode_HDR.x : c.rgb;
    fragColor = vec4(min(rgb, vec3(1.0)), 1.0);
}
#endif
)";

// The fragment stage of the frame's and the UV layout's programs: one colour.
constexpr char kColorFragment[] = R"(#ifdef FRAGMENT
precision highp float;
uniform vec4 _Color;
out vec4 fragColor;
void main()
{
    fragColor = _Color;
}
#endif
)";

// The debug view's frame.
constexpr char kFrameVertex[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
}
#endif
)";

// The UV layout: each triangle placed by its lightmap coordinates (the baked set's when
// "_StaticUV1" is 1, else the realtime set's) over the texture view's rectangle, whose top row
// shows the texture's last; blended in the layout colour.
constexpr char kUVLayoutVertex[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesMultiTexCoord1;
in vec4 _glesMultiTexCoord2;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 virel_LightmapST;
uniform vec4 virel_DynamicLightmapST;
uniform float _StaticUV1;
void main()
{
    vec2 uv = _StaticUV1 > 0.5 ? _glesMultiTexCoord1.xy * virel_LightmapST.xy + virel_LightmapST.zw
                               : _glesMultiTexCoord2.xy * virel_DynamicLightmapST.xy + virel_DynamicLightmapST.zw;
    gl_Position = virel_MatrixVP * vec4(uv.x, 1.0 - uv.y, 0.0, 1.0);
}
#endif
)";

SerializedPass TexturedPass(const char* name, const char* lightMode, const char* program, const char* inputs,
                            uint32_t channels, std::initializer_list<metal_test::Constant> vertexExtra, int vertexBlock,
                            const char* texture, const char* decode)
{
    SerializedPass pass = forward_gles_test::ProgramPass(name, lightMode, forward_gles_test::kBlendNone, program);
    const std::vector<metal_test::Constant> fragment = {{decode, 0, 4}};
    metal_test::AddBodyVariants(pass, program,
                                {metal_test::ObjectMatrices(vertexExtra),
                                 vertexBlock,
                                 inputs,
                                 channels,
                                 {"vec2 uv"},
                                 metal_test::ConstantBlock(false, fragment) +
                                     metal_test::FragmentTexture(texture, 0, "texture2D", "sampler", "sampler2D"),
                                 fragment,
                                 16,
                                 {{texture, 0, kTexDim2D}},
                                 "",
                                 {}});
    return pass;
}

SerializedPass FloorPass()
{
    return TexturedPass("Floor", "ForwardBase", kFloorProgram,
                        "layout(location = 0) in vec4 _glesVertex;\n"
                        "layout(location = 5) in vec4 _glesMultiTexCoord2;\n",
                        0x21u, {{"virel_DynamicLightmapST", 128, 4}}, 144, "virel_DynamicLightmap", "_Decode");
}

SerializedPass TextureViewPass()
{
    SerializedPass pass = TexturedPass("TextureUV", "ALWAYS", kTextureViewProgram,
                                       "layout(location = 0) in vec4 _glesVertex;\n"
                                       "layout(location = 3) in vec4 _glesMultiTexCoord0;\n",
                                       0x9u, {}, 128, "_MainTex", "_Decode_HDR");
    pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
    return pass;
}

// A pass of the vertex stage and the colour fragment, drawn over everything; the vertex stage
// reads the inputs and the constants after the object's matrices.
SerializedPass ColorPass(const char* name, forward_gles_test::PassBlend blend, const char* vertexStage,
                         const char* inputs, uint32_t channels, std::initializer_list<metal_test::Constant> vertexExtra,
                         int vertexBlock)
{
    const std::string program = std::string(vertexStage) + kColorFragment;
    SerializedPass pass = forward_gles_test::ProgramPass(name, "ALWAYS", blend, program.c_str());
    pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
    const std::vector<metal_test::Constant> fragment = {{"_Color", 0, 4}};
    metal_test::AddBodyVariants(pass, program,
                                {metal_test::ObjectMatrices(vertexExtra),
                                 vertexBlock,
                                 inputs,
                                 channels,
                                 {},
                                 metal_test::ConstantBlock(false, fragment),
                                 fragment,
                                 16,
                                 {},
                                 "",
                                 {}});
    return pass;
}

SerializedPass FramePass()
{
    return ColorPass("Color", forward_gles_test::kBlendNone, kFrameVertex,
                     "layout(location = 0) in vec4 _glesVertex;\n", 0x1u, {}, 128);
}

SerializedPass UVLayoutPass()
{
    return ColorPass("UV1sAsPositions", forward_gles_test::kBlendAlpha, kUVLayoutVertex,
                     "layout(location = 4) in vec4 _glesMultiTexCoord1;\n"
                     "layout(location = 5) in vec4 _glesMultiTexCoord2;\n",
                     0x30u, {{"virel_LightmapST", 128, 4}, {"virel_DynamicLightmapST", 144, 4}, {"_StaticUV1", 160, 1}},
                     176);
}

bool SceneScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

constexpr int kFloorTexels = 16;

class GIRealtimeImages : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&SceneScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        Create();
        ASSERT_FALSE(HasFatalFailure());
        m_Parts.Create();
        // The engine's debug view lives as long as the process; what a test chooses on it goes
        // back when the test ends, as the next test finds it in a fresh process.
        if (const GIDebugView* view = GetGIDebugView())
        {
            m_SavedView.renderer = view->m_Renderer;
            m_SavedView.systemId = view->m_SystemId;
            m_SavedView.kind = view->m_Kind;
            m_SavedView.filterMode = view->m_FilterMode;
            m_SavedView.manager = view->m_Manager;
        }
        ASSERT_TRUE(m_Directory.Create("gi-images"));
        m_SavedFormat = RealtimeGIOutputFormats[0];
        UpdateRealtimeGIOutputFormat();
        m_SavedSlots[0] = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        m_SavedSlots[1] = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
        m_Settings = Keep(Object::Produce<LightmapSettings>());
        m_Settings->Reset();
        m_Settings->SetLightmapsMode(0);
        SetManagerInTable(ManagerContext::kLightmapSettings, m_Settings);
        RenderSettings* render = Keep(Object::Produce<RenderSettings>());
        render->Reset();
        render->SetAmbientMode(RenderSettings::kAmbientFlat);
        const ColorRGBA black(0, 0, 0, 1);
        render->SetAmbientColors(black, black, black);
        SetManagerInTable(ManagerContext::kRenderSettings, render);
        // The environment stays out: only the light lights the floor.
        m_Settings->GetGISettings().m_EnvironmentLightingMode = 1;
        ForgetGIDebugMaterials();
        Keep(forward_gles_test::BuildShader(
            forward_gles_test::ShaderOf("Hidden/GIDebug/TextureUV", {TextureViewPass()}), 4000));
        Keep(forward_gles_test::BuildShader(forward_gles_test::ShaderOf("Unlit/Color", {FramePass()}), 4000));
    }
    void TearDown() override
    {
        if (GIDebugView* view = GetGIDebugView())
        {
            view->SelectRenderer(m_SavedView.renderer, m_SavedView.systemId, m_SavedView.kind);
            view->m_FilterMode = m_SavedView.filterMode;
            view->DropTexture();
            view->SetManager(m_SavedView.manager);
        }
        SetPlayModeActive(m_WasPlaying);
        m_Runtime.reset();
        ForgetGIDebugMaterials();
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedSlots[0]);
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedSlots[1]);
        RealtimeGIOutputFormats[0] = m_SavedFormat;
        m_Parts.ReleaseBeforeDevice();
        GfxDeviceModesTest::TearDown();
        m_Parts.ReleaseAfterDevice();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }

    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }

    // The floor over -5..5 in x and z, its realtime lightmap UVs over the unit square, in one
    // system of 16 x rows texels at the corner of a 16 x 16 atlas.
    MeshRenderer* BuildFloor(int rows = kFloorTexels)
    {
        const Hash128 dataHash(0xF100Du, 0x5EEDu);
        GISampleSystem system;
        system.outputWidth = kFloorTexels;
        system.outputHeight = rows;
        system.hasSurface = true;
        EXPECT_TRUE(WriteGISampleSystem(core::string(m_Directory.Path().c_str()), dataHash, system));

        Mesh* mesh = Keep(CreateMeshFromScript());
        const Vector3f positions[4] = {Vector3f(-5, 0, -5), Vector3f(-5, 0, 5), Vector3f(5, 0, 5), Vector3f(5, 0, -5)};
        const float uvs[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        EXPECT_TRUE(mesh->SetVertices(positions, 4));
        mesh->SetUv(1, uvs, 2, 4);
        mesh->SetUv(2, uvs, 2, 4);
        const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
        EXPECT_TRUE(mesh->SetIndices(0, quad, 6, kPrimitiveTriangles));
        mesh->RecalculateBounds();
        Material* material = Keep(Material::NewForShader(Keep(
            forward_gles_test::BuildShader(forward_gles_test::ShaderOf("Test/RealtimeFloor", {FloorPass()}), 2000))));
        material->SetVector(FastPropertyName::FromName("_Decode"),
                            Vector4f(RealtimeGIOutputFormats[0] == 22 ? 0.0f : 5.0f, 0, 0, 0));
        GameObject* go = Keep(CreateGameObject("Floor", {"Transform", "MeshFilter", "MeshRenderer"}));
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material->GetInstanceID(), 0);
        renderer->SetLightmapIndexWord(0xFFFFu | (0u << 16));
        renderer->SetLightmapTilingOffsetDynamic(Vector4f(1, 1, 0, 0));

        EnlightenSceneMapping& mapping = m_Settings->GetEnlightenSceneMapping();
        EnlightenRendererInformation entry;
        entry.renderer = PPtr<Object>(renderer->GetInstanceID());
        entry.dynamicLightmapSTInSystem = Vector4f(1, 1, 0, 0);
        mapping.GetRenderers().push_back(entry);
        EnlightenSystemInformation info;
        info.rendererSize = 1;
        info.inputSystemHash = GISampleSystemId(dataHash);
        info.radiositySystemHash = dataHash;
        mapping.GetSystems().push_back(info);
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = kFloorTexels;
        atlas.atlasHash = Hash128(0xA7, 0);
        mapping.GetSystemAtlases().push_back(atlas);
        mapping.RebuildRendererLookup();
        m_DataHash = dataHash;
        return renderer;
    }
    Transform& MakePointLight(const Vector3f& position)
    {
        GameObject* go = Keep(CreateGameObject("GI Light", {"Transform", "Light"}));
        go->QueryComponent<Transform>()->SetPosition(position);
        SharedLightData& data = go->QueryComponent<Light>()->GetWritableLightData();
        data.m_Type = kLightPoint;
        data.m_Color = ColorRGBA(1.0f, 0.8f, 0.5f, 1.0f);
        data.m_Intensity = 1.0f;
        data.m_Range = 7.0f;
        data.m_Lightmapping = kLightmappingRealtime;
        return *go->QueryComponent<Transform>();
    }
    void MakeCamera(float height = 10.0f)
    {
        GameObject* go = Keep(CreateGameObject("Viewer", {"Transform", "Camera"}));
        Transform& transform = *go->QueryComponent<Transform>();
        // Straight down, the floor filling the view (no edge for the devices to cover apart).
        transform.SetPosition(Vector3f(0.0f, height, 0.0f));
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 90.0f * 3.14159265f / 180.0f));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(40.0f);
        camera.SetFieldOfView(50.0f);
        camera.SetRenderingPath(kRenderingPathForward);
        camera.ResetAspect();
    }
    EnlightenRuntimeManager& Runtime()
    {
        if (m_Runtime == nullptr)
            m_Runtime.reset(new EnlightenRuntimeManager());
        return *m_Runtime;
    }
    // Frames of the runtime until what the last solve wrote is uploaded.
    void Solve()
    {
        for (int i = 0; i < 2; ++i)
        {
            Runtime().Update();
            Runtime().GetUpdateManager()->FlushCommands();
        }
    }
    void WhiteAlbedo()
    {
        RadiosityData* data = Runtime().GetDataStore().FindSystem(m_DataHash);
        ASSERT_NE(data, nullptr);
        Enlighten::AlbedoBuffer* buffer = data->GetAlbedoBuffer();
        ASSERT_NE(buffer, nullptr);
        memset(buffer + 1, 0xFF, size_t(buffer->m_ClusterCount) * 4);
        EXPECT_TRUE(Runtime().ApplyAlbedo(GISampleSystemId(m_DataHash)));
    }
    // The on-screen cameras as the player draws them, with whatever the debug view draws over
    // them.
    TestImage RenderScreen()
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        GetCameraRenderManager()->RenderCameras(0);
        Sync();
        device.EndFrame();
        return ReadBack();
    }
    // The floor lit and solved, ready to be drawn.
    MeshRenderer* BuildLitFloor(int rows = kFloorTexels)
    {
        MeshRenderer* floor = BuildFloor(rows);
        m_Light = &MakePointLight(Vector3f(-2.5f, 1.0f, -1.5f));
        Runtime().UpdateSceneSystems(0, false, core::string(m_Directory.Path().c_str()), false);
        EXPECT_NE(Runtime().GetUpdateManager(), nullptr);
        if (Runtime().GetUpdateManager() == nullptr)
            return floor;
        Runtime().Update(); // the albedo request, the light, the first solve
        Runtime().GetUpdateManager()->FlushCommands();
        WhiteAlbedo();
        Solve();
        EXPECT_TRUE(Runtime().AreGIOutputsReady());
        return floor;
    }
    // The engine's debug view showing the floor's irradiance from the test's runtime, drawn by
    // the camera over its frame while the world plays.
    GIDebugView* ShowInDebugView(MeshRenderer& floor)
    {
        GIDebugView* view = GetGIDebugView();
        EXPECT_NE(view, nullptr) << "the runtime's start-up makes the view";
        if (view == nullptr)
            return nullptr;
        view->SetManager(&Runtime());
        view->SelectRenderer(floor.GetInstanceID(), GISampleSystemId(m_DataHash), kGITextureIrradiance);
        SetPlayModeActive(true);
        return view;
    }
    testing::AssertionResult Matches(const TestImage& image, const char* name)
    {
        return MatchesReferenceImage(image, std::string("Runtime/RealtimeGI/Tests/fixtures/") + name + ".png");
    }
    // A picture that differs by device kind, each kind keeping its own reference.
    testing::AssertionResult MatchesOwnReference(const TestImage& image, const char* name)
    {
        ScopedReferenceAcceptance own(ReferenceAcceptance::kAccept);
        return MatchesReferenceImage(image, std::string("Runtime/RealtimeGI/Tests/fixtures/") + name +
                                                (IsMetal() ? "-metal.png" : ".png"));
    }

    std::vector<int32_t> m_Made;
    SceneDrawingParts m_Parts;
    ScopedTempDirectory m_Directory;
    LightmapSettings* m_Settings = nullptr;
    GameManager* m_SavedSlots[2] = {nullptr, nullptr};
    std::unique_ptr<EnlightenRuntimeManager> m_Runtime;
    Hash128 m_DataHash;
    Transform* m_Light = nullptr;
    int32_t m_SavedFormat = 22;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    bool m_WasPlaying = IsPlayModeActive();
    struct SavedView
    {
        int32_t renderer = 0;
        Hash128 systemId;
        int32_t kind = 3;
        int32_t filterMode = 0;
        EnlightenRuntimeManager* manager = nullptr;
    } m_SavedView;
};
VIREL_GFX_DEVICE_MODES(GIRealtimeImages);

TEST_P(GIRealtimeImages, AFloorLitByAPointLightFollowsItAndShowsInTheDebugView)
{
    ASSERT_FALSE(HasFatalFailure());
    MeshRenderer* floor = BuildLitFloor();
    MakeCamera();
    ASSERT_FALSE(HasFailure());

    ConsoleCapture console;
    EXPECT_TRUE(Matches(RenderScreen(), "gi-realtime-floor-lit"));
    m_Light->SetPosition(Vector3f(2.5f, 1.0f, 2.0f));
    Solve();
    EXPECT_TRUE(Matches(RenderScreen(), "gi-realtime-floor-moved"));

    // The camera draws the view over its frame once the world plays and a renderer is chosen.
    GIDebugView* view = ShowInDebugView(*floor);
    ASSERT_NE(view, nullptr);
    view->m_FilterMode = kTexFilterBilinear;
    EXPECT_TRUE(Matches(RenderScreen(), "gi-realtime-debug-irradiance"));
    ASSERT_NE(view->GetDebugTexture(), nullptr);
    EXPECT_EQ(view->GetDebugTexture()->GetDataWidth(), kFloorTexels);
    EXPECT_EQ("", console.Text());
}

// With the layout's shader present the view lays the floor's realtime UVs over its texture,
// drawn with point sampling, in wireframe where the device draws it (the OpenGL ES device has
// no wireframe and fills the triangles, so each kind keeps its own reference); the floor's
// bounds show as a box round it where the half-height texture leaves the scene in sight, the
// camera high enough to see the box's edges.
TEST_P(GIRealtimeImages, TheDebugViewLaysTheUVLayoutOverTheTextureAndBoxesTheBounds)
{
    ASSERT_FALSE(HasFatalFailure());
    Keep(forward_gles_test::BuildShader(forward_gles_test::ShaderOf("Hidden/GIDebug/UV1sAsPositions", {UVLayoutPass()}),
                                        4000));
    MeshRenderer* floor = BuildLitFloor(kFloorTexels / 2);
    MakeCamera(14.0f);
    ASSERT_FALSE(HasFailure());
    GIDebugView* view = ShowInDebugView(*floor);
    ASSERT_NE(view, nullptr);
    ConsoleCapture console;
    EXPECT_TRUE(MatchesOwnReference(RenderScreen(), "gi-realtime-debug-layout-bounds"));
    ASSERT_NE(view->GetDebugTexture(), nullptr);
    EXPECT_EQ(view->GetDebugTexture()->GetDataHeight(), kFloorTexels / 2);
    EXPECT_EQ(view->GetDebugTexture()->GetFilterMode(), kTexFilterBilinear) << "its own filter mode is put back";
    EXPECT_EQ("", console.Text());
}
} // namespace
