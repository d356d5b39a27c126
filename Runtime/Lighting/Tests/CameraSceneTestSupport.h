/*
 * Runs small scenes against a fixed 64x64 screen and cleans up after them. A test builds a
 * material and a mesh, hands both to MakeRenderer, places a camera with MakeCamera and calls
 * RenderScreen for the image. The mesh builders turn their shapes into vertex, colour and index
 * arrays, then into a mesh whose bounds are recalculated for culling. Each builder records the
 * instance ID of what it makes in m_Made, and TearDown walks that list backwards before the device
 * goes. Objects a test creates by itself have to pass through Keep or KeepObject to get the same
 * treatment.
 */
#pragma once
// What the camera scene image tests share: the fixture CameraSceneTest, which renders small
// scenes of mesh renderers the whole way (culling, Camera::Render, the forward loop, the
// camera's frame finish) on each device, directly and through the render thread, and the
// programs and cube colours those scenes draw with.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareLayer.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/ReflectionProbeBlending.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Camera/Testing/BlitGLESTestShaders.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/Testing/LightProbeTestMesh.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbeProxyVolumeManager.h"
#include "Runtime/Lighting/PerObjectLightSetup.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Lighting/Tests/ShadowSceneTestSupport.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace camera_scene_test
{
using forward_gles_test::BuildShader;
using forward_gles_test::kBlendAdd;
using forward_gles_test::kBlendMultiply;
using forward_gles_test::kBlendNone;
using forward_gles_test::kCullBack;
using forward_gles_test::kVertexColorProgram;
using forward_gles_test::ProgramPass;
using forward_gles_test::ShaderOf;

// Vertex colours doubled: above 1 where the colour is above half.
constexpr char kBrightProgram[] = VIREL_COLOR_VERTEX_ES3 R"(#ifdef FRAGMENT
precision mediump float;
in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = vec4(color.rgb * 2.0, 1.0);
}
#endif
)";

// A floor showing "_MainTex" at its own screen position (a mirror texture drawn from the
// reflected view), over a dark tint.
constexpr char kMirrorFloorProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec4 clip;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    clip = gl_Position;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
in highp vec4 clip;
out vec4 fragColor;
void main()
{
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    fragColor = vec4(texture(_MainTex, uv).rgb * 0.75 + vec3(0.1, 0.1, 0.15), 1.0);
}
#endif
)";

// The Metal forms of the bright and the mirror floor programs: their own interfaces over their
// GLSL ES bodies.
inline void AddMetalForm(SerializedPass& pass, const char* program)
{
    // The comparison is by contents, so a copy of the mirror text is recognised too; any other
    // program falls through to the vertex colour interface below.
    if (std::strcmp(program, kMirrorFloorProgram) == 0)
    {
        // The mask has one bit per vertex input location: 0x1 is location 0 alone, and 0x5 in the
        // other branch is locations 0 and 2. Keep mask and declarations in step. The varying must
        // carry the name the GLSL ES body writes and reads, here clip.
        metal_test::AddOneVaryingVariants(
            pass, program,
            {"layout(location = 0) in vec4 _glesVertex;\n",
             0x1u,
             "vec4 clip",
             metal_test::FragmentTexture("_MainTex", 0, "texture2D", "sampler", "sampler2D"),
             {},
             0,
             {{"_MainTex", 0, 2}}});
        return;
    }
    metal_test::AddOneVaryingVariants(
        pass, program,
        {"layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n",
         0x5u,
         "vec4 color",
         "",
         {},
         0,
         {}});
}

inline bool SceneScreenSize(int& width, int& height)
{
    // A constant size keeps the images independent of the machine's window or display. At 64x64
    // the aspect ratio is 1.
    width = 64;
    height = 64;
    return true;
}

// A camera at its position turned down by the pitch (degrees) about x, looking along +z.
struct CameraPlacement
{
    Vector3f position;
    // A positive angle tips the view towards -y: 30 turns the forward direction from (0, 0, 1) to
    // about (0, -0.5, 0.87).
    float pitch;
};

// The builders need the device and the parts SetUp creates, so call them from a test body or after
// this SetUp in a derived one. What they return stays alive until TearDown unless the test
// destroys it.
class CameraSceneTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        // The current hooks are remembered before being replaced, so that TearDown can put them
        // back. The replacement is static because its address stays installed after this function
        // has returned.
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&SceneScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        // The screen hooks are in place before the device is created, so a size asked for from
        // here on is the test's.
        Create();
        m_Parts.Create();
        // The resolve of an intermediate texture copies with the built-in copy.
        Keep(BuildShader(blit_gles_test::BlitTestShaderForm("Hidden/BlitCopy", {{blit_gles_test::kCopyProgram, false}}),
                         5000));
    }
    void TearDown() override
    {
        // Reverse order destroys users before what they use: a material was recorded after its
        // shader and goes first. Holding IDs instead of pointers lets an object the test has
        // already destroyed, or one recorded twice, look up as null and be skipped.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        ForgetBlitMaterials();
        // The parts are released in two steps around the base TearDown, which takes the device
        // down. Device-dependent pieces go first, the rest afterwards, and the screen hooks are
        // restored last, once nothing here can ask for a size.
        m_Parts.ReleaseBeforeDevice();
        GfxDeviceModesTest::TearDown();
        m_Parts.ReleaseAfterDevice();
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }

    // Takes a live object, since it reads the ID at once, and hands the same pointer back so that
    // calls can be nested as in MakeMaterial.
    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    GameObject* KeepObject(GameObject* go)
    {
        // Only the game object is recorded; its components get no entries of their own.
        m_Made.push_back(go->GetInstanceID());
        return go;
    }

    Material* MakeMaterial(const SerializedShader& form, int queue = 2000)
    {
        // The inner Keep runs first, which puts the shader ahead of its material in m_Made and
        // gives the teardown order described there.
        return Keep(Material::NewForShader(Keep(BuildShader(form, queue))));
    }
    // One forward base pass of the program, back faces culled.
    Material* ForwardMaterial(const char* name, const char* program, forward_gles_test::PassBlend blend = kBlendNone)
    {
        SerializedPass pass = ProgramPass(name, "FORWARDBASE", blend, program, kCullBack);
        if (program == kBrightProgram)
            AddMetalForm(pass, program);
        // Blended passes get queue 3000 against 2000 for unblended ones, so they sort behind the
        // opaque objects they mix with.
        return MakeMaterial(ShaderOf(name, {pass}), blend == kBlendNone ? 2000 : 3000);
    }

    // A cube of the edge centred on the origin, each face its colour (+x, -x, +y, -y, +z, -z),
    // wound counter-clockwise seen from outside.
    Mesh* MakeCube(float edge, const ColorRGBA32 (&faces)[6])
    {
        // The order must match that of the face colours, because the loop below uses one index for
        // both.
        const Vector3f normals[6] = {Vector3f(1, 0, 0),  Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                     Vector3f(0, -1, 0), Vector3f(0, 0, 1),  Vector3f(0, 0, -1)};
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> colors;
        std::vector<uint32_t> indices;
        for (int f = 0; f < 6; ++f)
        {
            const Vector3f n = normals[f];
            // u x v = n.
            const Vector3f u = std::fabs(n.y) > 0.5f ? Vector3f(0, 0, n.y) : Vector3f(-n.z, 0, n.x);
            // With n and u perpendicular and of unit length, n x u has unit length as well, and u
            // x v gives back n. For +x, u is (0, 0, 1) and v is (0, -1, 0). The y faces need their
            // own u because (-n.z, 0, n.x) would be zero for them.
            const Vector3f v = Cross(n, u);
            // Halving the edge centres the cube: an edge of 2 puts the +x face at x = 1 with y and
            // z from -1 to 1. Each face has four vertices of its own, 24 in all, because corners
            // cannot be shared between faces of different colours.
            AddQuad(n * (edge * 0.5f), u * (edge * 0.5f), v * (edge * 0.5f), faces[f], vertices, colors, indices);
        }
        return FinishMesh(vertices, colors, indices);
    }
    // A square of the size in the plane y = 0, facing up.
    Mesh* MakeFloor(float size, const ColorRGBA32& color)
    {
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> colors;
        std::vector<uint32_t> indices;
        // The order of the two half-extents sets the facing: z cross x is +y. Swapped, the floor
        // would face down and be culled from above by ForwardMaterial's passes.
        AddQuad(Vector3f(0, 0, 0), Vector3f(0, 0, size * 0.5f), Vector3f(size * 0.5f, 0, 0), color, vertices, colors,
                indices);
        return FinishMesh(vertices, colors, indices);
    }
    // A square of the size facing the camera (-z), in the plane z = 0.
    Mesh* MakeScreenQuad(float width, float height, const ColorRGBA32& color)
    {
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> colors;
        std::vector<uint32_t> indices;
        // Here y cross x is -z, towards a camera that looks along +z. The extents are halved, so a
        // width of 4 spans x from -2 to 2.
        AddQuad(Vector3f(0, 0, 0), Vector3f(0, height * 0.5f, 0), Vector3f(width * 0.5f, 0, 0), color, vertices, colors,
                indices);
        return FinishMesh(vertices, colors, indices);
    }

    // A sphere of the radius about the origin, wound counter-clockwise seen from outside.
    Mesh* MakeSphere(float radius)
    {
        // This gives 13 x 17 = 221 vertices. The last column repeats the first at azimuth 2 pi, so
        // the index arithmetic needs no wrap-around at the seam.
        constexpr int kRings = 12;
        constexpr int kSegments = 16;
        std::vector<Vector3f> vertices;
        std::vector<uint32_t> indices;
        for (int r = 0; r <= kRings; ++r)
        {
            const float polar = 3.14159265f * float(r) / float(kRings);
            for (int s = 0; s <= kSegments; ++s)
            {
                const float azimuth = 2.0f * 3.14159265f * float(s) / float(kSegments);
                vertices.push_back(Vector3f(std::sin(polar) * std::cos(azimuth), std::cos(polar),
                                            std::sin(polar) * std::sin(azimuth)) *
                                   radius);
            }
        }
        for (int r = 0; r < kRings; ++r)
            for (int s = 0; s < kSegments; ++s)
            {
                // a and b are the same segment on neighbouring rings. For r = 1 and s = 2, a is 19
                // and b is 36, giving triangles (19, 20, 36) and (20, 37, 36). At each pole one
                // triangle of the pair collapses to no area, which is harmless.
                const uint32_t a = uint32_t(r * (kSegments + 1) + s);
                const uint32_t b = a + kSegments + 1;
                for (uint32_t index : {a, a + 1, b, a + 1, b + 1, b})
                    indices.push_back(index);
            }
        // This mesh carries positions and indices but no vertex colours, unlike those from
        // FinishMesh.
        Mesh* mesh = Keep(CreateMeshFromScript());
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
        mesh->RecalculateBounds();
        return mesh;
    }

    GameObject* MakeRenderer(const char* name, Mesh* mesh, Material* material, const Vector3f& position, int layer = 0)
    {
        GameObject* go = KeepObject(CreateGameObject(name, {"Transform", "MeshFilter", "MeshRenderer"}));
        go->SetLayer(layer);
        go->QueryComponent<Transform>()->SetPosition(position);
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        Renderer* renderer = go->QueryComponent<Renderer>();
        // The slot has to exist before a material can be assigned to index 0.
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material->GetInstanceID(), 0);
        return go;
    }
    Camera& MakeCamera(const char* name, const CameraPlacement& placement, const ColorRGBA& background)
    {
        GameObject* go = KeepObject(CreateGameObject(name, {"Transform", "Camera"}));
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(placement.position);
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), placement.pitch * 3.14159265f / 180.0f));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(background);
        // Scenes must fit between 0.3 and 30 units from the camera; anything beyond is clipped. A
        // test needing other values changes them on the returned camera, as the cubemap tests do
        // with the near plane.
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(30.0f);
        camera.SetFieldOfView(50.0f);
        camera.SetRenderingPath(1);
        // Leaves the aspect implicit, taken from what the camera renders to instead of a stored
        // number.
        camera.ResetAspect();
        return camera;
    }

    // One frame of the on-screen cameras, as the player renders them, and what it showed.
    TestImage RenderScreen(const std::function<void()>& beforeCameras = nullptr)
    {
        // The whole sequence lies inside one device frame. The callback runs after BeginFrame and
        // before the cameras, so a texture it renders can be sampled by them; an empty callback is
        // skipped. The image is read after Sync and EndFrame, when the frame is complete.
        GfxDevice& device = Gfx();
        device.BeginFrame();
        if (beforeCameras)
            beforeCameras();
        GetCameraRenderManager()->RenderCameras(0);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    // Instance IDs in creation order; TearDown depends on that order.
    std::vector<int32_t> m_Made;
    SceneDrawingParts m_Parts;
    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;

private:
    // Appends a quad whose u and v are half-extents, so it spans twice each. Its triangles face
    // along u x v, which callers use to choose the visible side. One colour is pushed per vertex,
    // keeping both arrays the same length.
    static void AddQuad(const Vector3f& centre, const Vector3f& u, const Vector3f& v, const ColorRGBA32& color,
                        std::vector<Vector3f>& vertices, std::vector<ColorRGBA32>& colors,
                        std::vector<uint32_t>& indices)
    {
        // Indices are offset by the vertices already present: the second quad of a mesh starts at
        // 4 and adds 4, 5, 6, 4, 6, 7.
        const uint32_t first = uint32_t(vertices.size());
        vertices.push_back(centre - u - v);
        vertices.push_back(centre + u - v);
        vertices.push_back(centre + u + v);
        vertices.push_back(centre - u + v);
        for (int i = 0; i < 4; ++i)
            colors.push_back(color);
        for (uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(first + index);
    }
    Mesh* FinishMesh(const std::vector<Vector3f>& vertices, const std::vector<ColorRGBA32>& colors,
                     const std::vector<uint32_t>& indices)
    {
        // The checks are EXPECT because googletest's ASSERT cannot be used in a function that
        // returns a value; after a failure the mesh is still returned.
        Mesh* mesh = Keep(CreateMeshFromScript());
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        mesh->SetColors32(colors.data(), colors.size());
        EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
        // Culling works from the bounds, so they must be computed after the vertices are set.
        mesh->RecalculateBounds();
        return mesh;
    }
};

// Listed in MakeCube's face order, +x, -x, +y, -y, +z, -z. The six shades differ, so a turned or
// wrongly culled cube shows in the image.
const ColorRGBA32 kWarmFaces[6] = {ColorRGBA32(220, 60, 50, 255),  ColorRGBA32(120, 30, 25, 255),
                                   ColorRGBA32(240, 200, 60, 255), ColorRGBA32(60, 50, 20, 255),
                                   ColorRGBA32(170, 50, 40, 255),  ColorRGBA32(230, 90, 70, 255)};
const ColorRGBA32 kCoolFaces[6] = {ColorRGBA32(40, 120, 220, 255), ColorRGBA32(20, 60, 110, 255),
                                   ColorRGBA32(90, 210, 240, 255), ColorRGBA32(20, 40, 60, 255),
                                   ColorRGBA32(30, 90, 170, 255),  ColorRGBA32(60, 150, 230, 255)};
} // namespace camera_scene_test
