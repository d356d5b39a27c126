#pragma once
// What the deferred image tests share: the fixture that stands a deferred camera up on each
// device (OpenGL ES and Metal, directly and through the render thread) with the test's G-buffer
// surface, deferred shading and stencil-write shaders and the built-in volumes at their resource
// ids, the scene of a plane and three spheres (and its pre-pass form), the fixture with shadows
// on, and the builders of the test shaders' passes with their Metal forms. The test's surfaces'
// programs live in DeferredShadingImageTests.cpp; the deferred shading, pre-pass lighting,
// stencil-write, reflections and motion-vector shaders draw the built-in programs of
// Runtime/Lighting/Programs, as the data builder writes them.

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/Testing/BlitGLESTestShaders.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DeferredVolumeMeshes.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightPrePassLoop.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Lighting/Tests/ShadowSceneTestSupport.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace deferred_shading_image
{
using forward_gles_test::BuildShader;

// A pass of the test's shaders: depth tested less-or-equal and written, or always passing
// without writes; the stencil compared always; a light mode tag when given.
SerializedPass BasePass(const char* name, const char* lightMode, bool depthWrite, float cull);
// The program's GLSL ES variant for the keywords, each defined after the version line.
void AddGLESVariant(SerializedPass& pass, const char* program, const std::vector<const char*>& keywords);
void AddGLESVariant(SerializedPass& pass, const char* program, const char* keyword = nullptr);
// The shader with GLSL ES 1.00 forms of its GLSL ES 3 variants added.
SerializedShader WithES100Forms(SerializedShader shader);

// The Metal form of a program: its own interface (vertex constants and inputs, varyings,
// fragment constants, textures and outputs) over the GLSL ES stages' bodies.
struct MetalInterface
{
    std::vector<metal_test::Constant> vertexConstants;
    int vertexBlockSize;
    const char* vertexInputs;
    uint32_t channels;
    std::vector<std::string> varyings;
    std::vector<metal_test::Constant> fragmentConstants;
    int fragmentBlockSize;
    std::vector<metal_test::Texture> textures;
    int outputs;
};

// The program's Metal variant for the keywords over the interface; define: a name defined in
// both stages besides the keywords'. A "_ShadowMapTexture" the program declares as a shadow
// sampler is compared in the sampler; otherwise it is read plainly.
void AddMetalVariant(SerializedPass& pass, const char* program, const MetalInterface& form,
                     const std::vector<const char*>& keywords, const char* define = nullptr);
void AddMetalVariant(SerializedPass& pass, const char* program, const MetalInterface& form,
                     const char* keyword = nullptr, const char* define = nullptr);
// The light's interface with a shadowed light's receiver values and its "_ShadowMapTexture".
MetalInterface ShadowedLightMetal();

// Where the pre-pass light takes the view depth from.
enum class PrePassDepth
{
    // The two bytes of blue and alpha of the normals target, the view depth over 32.
    kNormalsTarget,
    // The camera's depth texture.
    kDepthTexture,
};

SerializedShader OnePassShader(const char* name, SerializedPass pass);
SerializedPass ProgramPassOf(const char* name, const char* lightMode, bool depthWrite, float cull, const char* program,
                             const MetalInterface& metal);
// The G-buffer surface (albedo, depth packed in two bytes of target 1, normal, ambient).
SerializedShader SurfaceShader(bool highDynamicRange = false);
// The surface with a pass that casts shadows.
SerializedShader CastingSurfaceShader();
// The built-in deferred shading shader: pass 0 one light (every variant it ships with, high
// dynamic range among them), pass 1 the final pass.
SerializedShader DeferredShadingShader();
// The built-in program of its light pass after its version line, for shaders of the tests that
// read their shadows otherwise.
std::string DeferredLightProgram();
SerializedShader StencilWriteShader();
SerializedShader PrePassSurfaceShader();
SerializedShader PrePassLightingShader(PrePassDepth from = PrePassDepth::kNormalsTarget);

inline bool SceneScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

class DeferredShadingImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&SceneScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        Create();
        // What the engine's device set-up completes the device's caps with, which the fixture's
        // devices skip; the caps are otherwise the device's own, as the player creates it.
        GetGraphicsCaps().ResolveRenderingPathSupport();
        m_Parts.Create();
        m_SavedRenderSettings = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
        RenderSettings* settings = Keep(Object::Produce<RenderSettings>());
        settings->Reset();
        settings->SetAmbientMode(RenderSettings::kAmbientFlat);
        const ColorRGBA ambient(0.25f, 0.25f, 0.28f, 1.0f);
        settings->SetAmbientColors(ambient, ambient, ambient);
        SetManagerInTable(ManagerContext::kRenderSettings, settings);
        Keep(BuildShader(WithES100Forms(StencilWriteShader()), 2000));
        // A deferred camera draws through the stack's intermediate texture, copied out at its end.
        Keep(BuildShader(WithES100Forms(blit_gles_test::BlitTestShaderForm("Hidden/BlitCopy",
                                                                           {{blit_gles_test::kCopyProgram, false}})),
                         5000));
        // An OpenGL ES 2 context has no deferred shading, whose programs write several targets.
        if (GetParam().kind != GfxDeviceKind::kOpenGLES2)
        {
            EXPECT_TRUE(GetGraphicsCaps().supportsDeferredShading) << "the device as created draws deferred";
            m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderDeferred).m_Shader =
                PPtr<Shader>(Keep(BuildShader(DeferredShadingShader(), 2000)));
            m_Surface = Keep(Material::NewForShader(Keep(BuildShader(SurfaceShader(), 2000))));
        }
        // The built-in volumes at their resource ids.
        ForgetDeferredShadingMaterials();
        BuiltinResourceTable& table = *GetBuiltinResourceTable();
        if (table.FindInstanceId(Mesh::GetTypeStatic(), GetDeferredVolumeMeshName(0)) == 0)
        {
            table.DeleteLoadedObjects();
            RegisterBuiltinResources(table);
        }
        for (int kind = 0; kind < kDeferredMeshCount; ++kind)
        {
            const int32_t id = table.FindInstanceId(Mesh::GetTypeStatic(), GetDeferredVolumeMeshName(kind));
            ASSERT_NE(0, id);
            Mesh* mesh = Object::Produce<Mesh>(id);
            mesh->Reset();
            m_Volumes.push_back(id);
            EXPECT_TRUE(FillDeferredVolumeMesh(kind, *mesh));
        }
    }
    void TearDown() override
    {
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        for (int32_t id : m_Volumes)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        ForgetDeferredShadingMaterials();
        ForgetBlitMaterials();
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedRenderSettings);
        m_Parts.ReleaseBeforeDevice();
        GfxDeviceModesTest::TearDown();
        m_Parts.ReleaseAfterDevice();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        GetGraphicsCaps().ResolveRenderingPathSupport();
    }

    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }

    Mesh* MakeSphere(float radius, const ColorRGBA32& color)
    {
        DeferredVolumeGeometry g = BuildDeferredVolumeGeometry(kDeferredMeshIcosphere);
        for (Vector3f& p : g.positions)
            p = p * (radius / std::sqrt(Dot(p, p)));
        return FinishMesh(g.positions, g.indices, color);
    }
    Mesh* MakeFloor(float size, const ColorRGBA32& color)
    {
        const float h = size * 0.5f;
        const std::vector<Vector3f> positions = {Vector3f(-h, 0, -h), Vector3f(-h, 0, h), Vector3f(h, 0, h),
                                                 Vector3f(h, 0, -h)};
        return FinishMesh(positions, {0, 1, 2, 0, 2, 3}, color);
    }
    Mesh* FinishMesh(const std::vector<Vector3f>& positions, const std::vector<uint32_t>& indices,
                     const ColorRGBA32& color)
    {
        Mesh* mesh = Keep(CreateMeshFromScript());
        EXPECT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
        const std::vector<ColorRGBA32> colors(positions.size(), color);
        mesh->SetColors32(colors.data(), colors.size());
        EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
        mesh->RecalculateBounds();
        return mesh;
    }
    void MakeRenderer(const char* name, Mesh* mesh, const Vector3f& position)
    {
        GameObject* go = Keep(CreateGameObject(name, {"Transform", "MeshFilter", "MeshRenderer"}));
        go->QueryComponent<Transform>()->SetPosition(position);
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        Renderer* renderer = go->QueryComponent<Renderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(m_Surface->GetInstanceID(), 0);
    }
    Light& MakeLight(int32_t type, const Vector3f& position, float pitch, float yaw, const ColorRGBA& color,
                     float range)
    {
        GameObject* go = Keep(CreateGameObject("Light", {"Transform", "Light"}));
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(position);
        const float toRadians = 3.14159265f / 180.0f;
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), yaw * toRadians) *
                              AxisAngleToQuaternion(Vector3f(1, 0, 0), pitch * toRadians));
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = type;
        data.m_Color = color;
        data.m_Intensity = 1.0f;
        data.m_Range = range;
        data.m_SpotAngle = 60.0f;
        light.RefreshDerivedData();
        return light;
    }
    Camera& MakeCamera()
    {
        GameObject* go = Keep(CreateGameObject("Viewer", {"Transform", "Camera"}));
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(Vector3f(0.0f, 3.5f, -5.0f));
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 32.0f * 3.14159265f / 180.0f));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(30.0f);
        camera.SetFieldOfView(50.0f);
        camera.SetRenderingPath(kRenderingPathDeferred);
        camera.ResetAspect();
        return camera;
    }
    void BuildScene()
    {
        MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(200, 200, 200, 255)), Vector3f(0, 0, 0));
        MakeRenderer("Red", MakeSphere(0.6f, ColorRGBA32(230, 90, 70, 255)), Vector3f(-1.3f, 0.6f, 0.3f));
        MakeRenderer("Green", MakeSphere(0.5f, ColorRGBA32(90, 220, 110, 255)), Vector3f(0.2f, 0.5f, 1.0f));
        MakeRenderer("Blue", MakeSphere(0.55f, ColorRGBA32(90, 130, 240, 255)), Vector3f(1.4f, 0.55f, -0.2f));
        m_Camera = &MakeCamera();
    }

    // The scene through the light pre-pass.
    void BuildPrePassScene(PrePassDepth lightsReadDepthFrom = PrePassDepth::kNormalsTarget)
    {
        m_Surface = Keep(Material::NewForShader(Keep(BuildShader(WithES100Forms(PrePassSurfaceShader()), 2000))));
        m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderLegacyDeferred).m_Shader =
            PPtr<Shader>(Keep(BuildShader(WithES100Forms(PrePassLightingShader(lightsReadDepthFrom)), 2000)));
        BuildScene();
        m_Camera->SetRenderingPath(kRenderingPathLegacyDeferred);
        ASSERT_EQ(kRenderingPathLegacyDeferred, m_Camera->ResolveRenderingPath());
    }
    // A directional, two point and a spot light.
    void MakeSceneLights()
    {
        MakeLight(kLightDirectional, Vector3f(0, 5, 0), 50.0f, 30.0f, ColorRGBA(0.55f, 0.5f, 0.45f, 1), 10.0f);
        MakeLight(kLightPoint, Vector3f(-1.6f, 1.2f, -0.8f), 0.0f, 0.0f, ColorRGBA(1.0f, 0.5f, 0.2f, 1), 3.0f);
        MakeLight(kLightPoint, Vector3f(1.8f, 0.8f, 1.4f), 0.0f, 0.0f, ColorRGBA(0.3f, 0.6f, 1.0f, 1), 2.5f);
        MakeLight(kLightSpot, Vector3f(0.3f, 3.0f, 0.0f), 90.0f, 0.0f, ColorRGBA(1.0f, 1.0f, 0.6f, 1), 6.0f);
    }

    // A quarter of the mosaic per G-buffer target, copied just before the lights read them.
    static void CopyGBufferTargets(Camera&, void* userData)
    {
        DeferredShadingImageTest& test = *static_cast<DeferredShadingImageTest*>(userData);
        CameraStackState* stack = GetCameraRenderManager()->GetCurrentStackState();
        ShaderPassState* passState = GetGlobalShaderPassState();
        if (stack == nullptr || passState == nullptr || test.m_Mosaic == nullptr)
            return;
        const int half = test.m_Mosaic->GetWidth() / 2;
        for (int i = 0; i < 4; ++i)
        {
            RenderTexture* target = stack->GetBuiltin(kBuiltinTextureGBuffer0 + i);
            if (target == nullptr)
                continue;
            RenderTexture::SetActive(test.m_Mosaic);
            GetGfxDevice().SetViewport(RectInt{(i % 2) * half, (i / 2) * half, half, half});
            Blit(*passState, target, test.m_Mosaic, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), true);
            ++test.m_CopiedTargets;
        }
    }
    Cubemap* MakeFacesCube(int edge)
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(cube->InitTexture(edge, edge, kTexFormatRGBA32, 0, 6, 1));
        const uint8_t faces[6][4] = {{240, 60, 40, 255}, {40, 200, 60, 255},  {90, 160, 255, 255},
                                     {120, 80, 40, 255}, {250, 230, 60, 255}, {220, 60, 220, 255}};
        uint8_t* pixels = cube->GetRawImageDataForWrite();
        EXPECT_NE(nullptr, pixels);
        if (pixels == nullptr || cube->GetRawImageDataSize() < size_t(6 * edge * edge * 4))
            return cube;
        for (int face = 0; face < 6; ++face)
            for (int i = 0; i < edge * edge; ++i)
                std::memcpy(pixels + (size_t(face) * edge * edge + size_t(i)) * 4, faces[face], 4);
        cube->UploadTexture();
        return cube;
    }

    TestImage RenderScreen()
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        GetCameraRenderManager()->RenderCameras(0);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    // The light buffer copied into the mosaic by the mosaic's material just after the lights.
    static void CopyLightBuffer(Camera&, void* userData)
    {
        DeferredShadingImageTest& test = *static_cast<DeferredShadingImageTest*>(userData);
        CameraStackState* stack = GetCameraRenderManager()->GetCurrentStackState();
        ShaderPassState* passState = GetGlobalShaderPassState();
        RenderTexture* lightBuffer = stack != nullptr ? stack->GetBuiltin(kBuiltinTextureLightBuffer) : nullptr;
        if (lightBuffer == nullptr || passState == nullptr || test.m_Mosaic == nullptr || test.m_MosaicBlit == nullptr)
            return;
        test.m_LightBufferFormat = lightBuffer->GetColorFormat();
        BlitMaterial(*passState, lightBuffer, test.m_Mosaic, 0, *test.m_MosaicBlit, 0, kBlitSetRenderTarget, -1,
                     Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    }
    RenderTexture* MakeMosaic()
    {
        m_Mosaic = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
        m_Mosaic->SetWidth(64);
        m_Mosaic->SetHeight(64);
        m_Mosaic->SetDepthFormat(0);
        m_Mosaic->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return m_Mosaic;
    }
    // The mosaic's pixels, drawn into the back buffer.
    TestImage ReadBackMosaic()
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        RenderTexture::SetActive(nullptr);
        Blit(*GetGlobalShaderPassState(), m_Mosaic, nullptr, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    std::vector<int32_t> m_Made;
    std::vector<int32_t> m_Volumes;
    SceneDrawingParts m_Parts;
    Material* m_Surface = nullptr;
    Camera* m_Camera = nullptr;
    GameManager* m_SavedRenderSettings = nullptr;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    RenderTexture* m_Mosaic = nullptr;
    Material* m_MosaicBlit = nullptr;
    int m_CopiedTargets = 0;
    int m_LightBufferFormat = -1;
};
// The scene with shadows on: a build with shadows, a quality level casting hard shadows within
// 12 units, surfaces that cast, and a spot light behind the green sphere whose map is rendered
// just before the light is drawn, after the G-buffer and the depth copy.
class DeferredShadowImageTest : public DeferredShadingImageTest
{
protected:
    void SetUp() override
    {
        DeferredShadingImageTest::SetUp();
        m_Shadows.Install(1);
        Keep(m_Shadows.build);
        m_Quality = Keep(m_Shadows.quality);
        // A map is compared in the sampler only on a tier of cascaded maps (or for soft shadows);
        // the test's lights sample through a comparison sampler.
        m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps = true;
        m_Surface = Keep(Material::NewForShader(Keep(BuildShader(CastingSurfaceShader(), 2000))));
    }
    void TearDown() override
    {
        m_Shadows.Restore();
        DeferredShadingImageTest::TearDown();
    }

    shadow_scene_test::ShadowManagers m_Shadows;
    QualitySettings* m_Quality = nullptr;
};
} // namespace deferred_shading_image
