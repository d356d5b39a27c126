// The bowling game's shaders and materials on each device (Mesa's OpenGL ES and lavapipe's
// Metal, headless), directly and through the threaded client, read back from the data folder the game's build writes:
// every shader is supported and every variant of every pass links; every material of the game
// scene builds on its supported game shader with the values of GameMaterials.h; the lane, a pin
// and the skinned ball, on simple meshes made here, drawn through their game materials'
// SetPass with a light, the ambient and fog in the device's built-in parameters, match their
// reference images; the 2D shaders blend, clip and mask; and the game's generated meshes, read
// back from the folder, draw from their device buffers as their reference images, faceted by
// their positions alone and lit through their game materials from their stored normals; and the
// game scene, loaded, drawn through its renderers' nodes from the game camera's place, is the
// game's first picture; and cached text meshes of a score line and of a wrapped paragraph with a
// bold and a coloured span, drawn with the text shader over their font's dynamic atlas, and the
// atlas itself once it grew, match their reference images.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/BallControllerNames.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Shaders/Testing/ShaderPassImageTestSupport.h"
#include "Runtime/Text/CachedTextMesh.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Tools/DataBuilder/BowlingProject.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/GameShaders.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"
#include "Tools/GameScenes/BallSelectionStage.h"
#include "Tools/GameScenes/BowlingScene.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Tools/GameScenes/GameMeshes.h"
#include "Tools/GameScenes/LaneLayout.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
// Position, normal, texture coordinate and colour: what the game's shaders read.
struct GameShaderVertex
{
    float x, y, z;
    float nx, ny, nz;
    float u, v;
    uint8_t r, g, b, a;
};

struct GameShaderPoint
{
    float x, y, z;
};

GameShaderPoint Minus(const GameShaderPoint& a, const GameShaderPoint& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// A triangle list whose triangles face the way their normals point: seen from that side they
// run clockwise, the device's front faces.
class GameShaderMesh
{
public:
    void Triangle(const GameShaderVertex& a, const GameShaderVertex& b, const GameShaderVertex& c)
    {
        const GameShaderPoint ab = Minus({b.x, b.y, b.z}, {a.x, a.y, a.z});
        const GameShaderPoint ac = Minus({c.x, c.y, c.z}, {a.x, a.y, a.z});
        const GameShaderPoint cross = {ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
        const float facing =
            cross.x * (a.nx + b.nx + c.nx) + cross.y * (a.ny + b.ny + c.ny) + cross.z * (a.nz + b.nz + c.nz);
        if (std::fabs(cross.x) + std::fabs(cross.y) + std::fabs(cross.z) < 1e-9f)
            return; // a pole's degenerate triangle
        vertices.push_back(a);
        if (facing >= 0.0f)
        {
            vertices.push_back(b);
            vertices.push_back(c);
        }
        else
        {
            vertices.push_back(c);
            vertices.push_back(b);
        }
    }
    void Quad(const GameShaderVertex& a, const GameShaderVertex& b, const GameShaderVertex& c,
              const GameShaderVertex& d)
    {
        Triangle(a, b, c);
        Triangle(a, c, d);
    }

    std::vector<GameShaderVertex> vertices;
};

GameShaderVertex At(float x, float y, float z, float nx, float ny, float nz, float u, float v)
{
    return {x, y, z, nx, ny, nz, u, v, 255, 255, 255, 255};
}

// The unit square of the y = 0 plane (x from -0.5 to 0.5, z from 0 to 1), facing up.
GameShaderMesh LaneQuad()
{
    GameShaderMesh mesh;
    mesh.Quad(At(-0.5f, 0, 0, 0, 1, 0, 0, 0), At(-0.5f, 0, 1, 0, 1, 0, 0, 1), At(0.5f, 0, 1, 0, 1, 0, 1, 1),
              At(0.5f, 0, 0, 0, 1, 0, 1, 0));
    return mesh;
}

// A closed cylinder of the radius standing on y = 0, its side wrapped once by u.
GameShaderMesh Cylinder(float radius, float height, int sides)
{
    GameShaderMesh mesh;
    const float step = 2.0f * 3.14159265f / float(sides);
    for (int i = 0; i < sides; ++i)
    {
        const float a0 = step * float(i);
        const float a1 = step * float(i + 1);
        const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
        const float u0 = float(i) / float(sides), u1 = float(i + 1) / float(sides);
        mesh.Quad(
            At(radius * c0, 0, radius * s0, c0, 0, s0, u0, 0), At(radius * c0, height, radius * s0, c0, 0, s0, u0, 1),
            At(radius * c1, height, radius * s1, c1, 0, s1, u1, 1), At(radius * c1, 0, radius * s1, c1, 0, s1, u1, 0));
        mesh.Triangle(At(0, height, 0, 0, 1, 0, 0.5f, 0.5f), At(radius * c0, height, radius * s0, 0, 1, 0, u0, 1),
                      At(radius * c1, height, radius * s1, 0, 1, 0, u1, 1));
    }
    return mesh;
}

// A sphere of the radius round the origin: u runs round it, v from the bottom pole (0) to the
// top (1), so that a band across the middle of a texture wraps its equator.
GameShaderMesh UVSphere(float radius, int segments, int rings)
{
    GameShaderMesh mesh;
    auto point = [&](int segment, int ring)
    {
        const float longitude = 2.0f * 3.14159265f * float(segment) / float(segments);
        const float latitude = 3.14159265f * (float(ring) / float(rings) - 0.5f);
        const float nx = std::cos(latitude) * std::cos(longitude);
        const float ny = std::sin(latitude);
        const float nz = std::cos(latitude) * std::sin(longitude);
        return At(radius * nx, radius * ny, radius * nz, nx, ny, nz, float(segment) / float(segments),
                  float(ring) / float(rings));
    };
    for (int ring = 0; ring < rings; ++ring)
        for (int segment = 0; segment < segments; ++segment)
            mesh.Quad(point(segment, ring), point(segment, ring + 1), point(segment + 1, ring + 1),
                      point(segment + 1, ring));
    return mesh;
}

// A camera at the place, looking along +z pitched down by the angle, with a 50 degree view.
struct GameShaderCamera
{
    GameShaderPoint position;
    float pitchDegrees;

    Matrix4x4f View() const
    {
        const float pitch = pitchDegrees * 3.14159265f / 180.0f;
        const Vector3f right(1, 0, 0);
        const Vector3f up(0, std::cos(pitch), std::sin(pitch));
        const Vector3f back(0, std::sin(pitch), -std::cos(pitch));
        Matrix4x4f view;
        view.MakeRowsFromAxes(right, up, back);
        const Vector3f place(position.x, position.y, position.z);
        view.SetPosition(view.MultiplyVector3(place) * -1.0f);
        return view;
    }
    static Matrix4x4f Projection()
    {
        Matrix4x4f projection;
        projection.MakePerspective(50.0f, 1.0f, 0.1f, 50.0f);
        return projection;
    }
};

int32_t GameShaderName(const char* name)
{
    return FastPropertyName::FromName(name);
}

Quaternionf AroundAxis(float x, float y, float z, float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    return Quaternionf(x * std::sin(half), y * std::sin(half), z * std::sin(half), std::cos(half));
}
} // namespace

class GameShaderImages : public BuiltDataGLESTest<ShaderPassImageTest>
{
protected:
    // The game scene's shared assets, its materials among them.
    static constexpr const char* kSceneAssets = "sharedassets1.assets";

    void SetUp() override
    {
        OpenBuiltFolder();
        ASSERT_FALSE(HasFatalFailure());
        m_ObjectsBefore = Object::GetRegisteredObjectCount();
        Create();
    }
    void TearDown() override
    {
        // The shaders' programs go while the device that made them is still there.
        DeleteLoadedObjects();
        DestroyWhiteTexture();
        ShaderPassImageTest::TearDown();
        EXPECT_EQ(m_ObjectsBefore, Object::GetRegisteredObjectCount());
        CloseBuiltFolder();
    }
    void DeleteLoadedObjects()
    {
        if (GetPersistentManagerPtr() == nullptr)
            return;
        // Materials before the shaders they name.
        if (SerializedFile* file = GetPersistentManager().GetSerializedFile(kSceneAssets))
            for (const ObjectInfo& info : file->GetObjects())
                if (Object* object = Object::IDToPointer(IdOf(kSceneAssets, info.localIdentifierInFile)))
                    Object::Delete(object);
        bowlingdata::DeleteShaders();
    }
    int32_t IdOf(const char* file, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(file, localId);
    }

    // The game shader of the name read from the data folder, supported, with its active
    // sub-shader; null (with the failure recorded) otherwise.
    RuntimeSubShader* LoadActive(const char* name)
    {
        size_t count = 0;
        const GameShader* shaders = GetGameShaders(count);
        for (size_t i = 0; i < count; ++i)
        {
            if (std::strcmp(shaders[i].name, name) != 0)
                continue;
            Shader* shader = PPtr<Shader>(IdOf(kGameShaderFile, shaders[i].localId));
            EXPECT_NE(nullptr, shader) << name;
            if (shader == nullptr)
                return nullptr;
            EXPECT_STREQ(name, shader->GetName());
            EXPECT_TRUE(shader->IsSupported()) << name;
            RuntimeShader* runtime = shader->GetRuntimeShader();
            if (runtime == nullptr || runtime->m_ActiveSubShader < 0 ||
                size_t(runtime->m_ActiveSubShader) >= runtime->m_SubShaders.size())
            {
                ADD_FAILURE() << name << " has no active sub-shader";
                return nullptr;
            }
            m_Runtime = runtime;
            return runtime->m_SubShaders[runtime->m_ActiveSubShader];
        }
        ADD_FAILURE() << name << " is not a game shader";
        return nullptr;
    }

    // The game scene's materials, loaded from its shared assets.
    std::vector<Material*> LoadGameMaterials()
    {
        std::vector<Material*> materials;
        SerializedFile* file = GetPersistentManager().GetSerializedFile(kSceneAssets);
        EXPECT_NE(nullptr, file);
        if (file == nullptr)
            return materials;
        for (const ObjectInfo& info : file->GetObjects())
            if (file->GetTypes()[info.typeIndex].m_ClassID == Material::kPersistentTypeID)
                if (Material* material = PPtr<Material>(IdOf(kSceneAssets, info.localIdentifierInFile)))
                    materials.push_back(material);
        return materials;
    }
    Material* LoadGameMaterial(const char* name)
    {
        for (Material* material : LoadGameMaterials())
            if (std::strcmp(material->GetName(), name) == 0)
                return material;
        ADD_FAILURE() << "the game scene has no material " << name;
        return nullptr;
    }

    // A texture of RGBA8 texels, bilinear and clamped.
    TextureHandle Texture(int width, int height, const std::vector<uint8_t>& texels)
    {
        const TextureHandle texture = Gfx().CreateTextureID();
        m_Textures.push_back(texture);
        Gfx().UploadTexture2D(texture, kTexDim2D, texels.data(), texels.size(), width, height, kGfxFormatRGBA8_UNorm, 1,
                              0, 0);
        GfxTextureParams params;
        params.filter = kTexFilterBilinear;
        params.wrapU = params.wrapV = params.wrapW = kTexWrapClamp;
        Gfx().SetTextureParams(texture, params);
        return texture;
    }
    TextureHandle White() { return Texture(1, 1, {255, 255, 255, 255}); }
    // A ball skin: a red band across the middle of a lighter body.
    TextureHandle BandSkin()
    {
        const int size = 16;
        std::vector<uint8_t> skin;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const bool band = std::abs(2 * y + 1 - size) < size / 3;
                skin.insert(skin.end(), {255, uint8_t(band ? 0 : 128), uint8_t(band ? 0 : 128), 255});
            }
        return Texture(size, size, skin);
    }
    // The lane mirror's reflection: red on the left, blue on the right.
    TextureHandle Reflection()
    {
        return Texture(2, 2, {200, 50, 40, 255, 40, 60, 200, 255, 200, 50, 40, 255, 40, 60, 200, 255});
    }
    void SetTexture(const char* property, TextureHandle texture)
    {
        m_Sheet->SetTextureFromID(GameShaderName(property), texture, kTexDim2D, 0);
    }
    // A texture of the draws' global properties: the test's textures are the device's own, with
    // no texture object a material could hold, and a material's property without a texture
    // reads the global one of its name.
    void SetGlobalTexture(const char* property, TextureHandle texture)
    {
        m_PassState.GetProperties().SetTextureFromID(GameShaderName(property), texture, kTexDim2D, 0);
    }

    // A built-in vector by its parameter name.
    void SetBuiltin(const char* name, float x, float y, float z, float w)
    {
        const uint32_t id = static_cast<uint32_t>(GameShaderName(name));
        ASSERT_EQ(0x40000000u, id & 0xC0000000u) << name << " is a built-in vector";
        BuiltinShaderParams& builtins = Gfx().GetBuiltinParams();
        builtins.vectors[id & 0x3FFFFFFFu] = Vector4f(x, y, z, w);
        builtins.dirty = true;
    }
    // The scene's light: the sun from above, the left and behind the camera, warm white, over a
    // cool ambient; no fog unless a test sets it.
    void SetSceneLighting(const GameShaderCamera& camera)
    {
        const float length = std::sqrt(0.45f * 0.45f + 0.8f * 0.8f + 0.4f * 0.4f);
        SetBuiltin("_WorldSpaceLightPos0", -0.45f / length, 0.8f / length, -0.4f / length, 0.0f);
        SetBuiltin("_LightColor0", 1.0f, 0.95f, 0.85f, 1.0f);
        SetBuiltin("glstate_lightmodel_ambient", 0.5f * 0.35f, 0.5f * 0.38f, 0.5f * 0.45f, 0.5f);
        SetBuiltin("_WorldSpaceCameraPos", camera.position.x, camera.position.y, camera.position.z, 1.0f);
        SetBuiltin("virel_FogColor", 0.1f, 0.1f, 0.2f, 1.0f);
        SetBuiltin("virel_FogParams", 0.0f, 0.0f, 0.0f, 0.0f);
    }

    void BeginGameFrame(const GameShaderCamera& camera)
    {
        BeginGameFrame(camera, camera.View(), GameShaderCamera::Projection());
    }
    // The frame seen through the view and projection, lit for a camera at the place.
    void BeginGameFrame(const GameShaderCamera& place, const Matrix4x4f& view, const Matrix4x4f& projection)
    {
        BeginImageFrame();
        Gfx().SetViewMatrix(view);
        Gfx().SetProjectionMatrix(projection);
        Gfx().UpdateViewProjectionMatrix();
        SetSceneLighting(place);
    }

    VertexDeclaration* GameDeclaration()
    {
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        layout.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
        layout.channels[kShaderChannelColor] = {0, 32, kChannelFormatColor, 4};
        layout.channels[kShaderChannelTexCoord0] = {0, 24, kChannelFormatFloat, 2};
        return Gfx().GetVertexDeclaration(layout);
    }
    // Applies the pass with the fixture's sheet and draws the mesh at the world matrix. The
    // pass's render state is made for the sheet under a key of its own, as a material's would
    // be: state read from properties (the UI's stencil and colour mask) takes the sheet's values.
    void DrawMesh(ShaderPass& pass, const GameShaderMesh& mesh, const Matrix4x4f& world)
    {
        Gfx().SetWorldMatrix(world);
        const int32_t key = ++m_StateKey;
        pass.m_State.PrepareStateCache(key, m_Sheet, &m_PassState.GetProperties());
        const int32_t channels = pass.Apply(key, m_Sheet, m_PassState, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(0x1, channels & 0x1) << "the program reads positions";
        DrawChannels(mesh, channels);
    }
    void DrawChannels(const GameShaderMesh& mesh, int32_t channels)
    {
        GfxBufferDesc desc = {};
        desc.size = mesh.vertices.size() * sizeof(GameShaderVertex);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(GameShaderVertex);
        GfxBuffer* buffer = Gfx().CreateBuffer(desc, mesh.vertices.data(), 0);
        m_Buffers.push_back(buffer);
        const GfxVertexStream stream = {buffer, sizeof(GameShaderVertex)};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = static_cast<uint32_t>(mesh.vertices.size());
        Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, GameDeclaration(), static_cast<uint32_t>(channels));
    }
    // Sets the material's first pass of its active sub-shader and draws the mesh at the world
    // matrix.
    void DrawWithMaterial(Material& material, const GameShaderMesh& mesh, const Matrix4x4f& world)
    {
        Gfx().SetWorldMatrix(world);
        Shader* shader = material.GetShader();
        ASSERT_NE(nullptr, shader);
        ASSERT_NE(nullptr, shader->GetRuntimeShader());
        const int32_t channels = material.SetPass(0, m_PassState, shader->GetRuntimeShader()->m_ActiveSubShader);
        ASSERT_EQ(0x1, channels & 0x1) << "the program reads positions";
        DrawChannels(mesh, channels);
    }
    void EndAndCompareGame(const char* name)
    {
        EndAndCompare(std::string("Runtime/Shaders/Tests/fixtures/") + name + ".png");
    }

    // The game scene's meshes by name, loaded from its shared assets.
    std::map<std::string, Mesh*> LoadGameMeshes()
    {
        std::map<std::string, Mesh*> loaded;
        SerializedFile* file = GetPersistentManager().GetSerializedFile(kSceneAssets);
        EXPECT_NE(nullptr, file);
        if (file == nullptr)
            return loaded;
        for (const ObjectInfo& info : file->GetObjects())
            if (file->GetTypes()[info.typeIndex].m_ClassID == Mesh::kPersistentTypeID)
                if (Mesh* mesh = PPtr<Mesh>(IdOf(kSceneAssets, info.localIdentifierInFile)))
                    loaded[mesh->GetName()] = mesh;
        return loaded;
    }

    size_t m_ObjectsBefore = 0;
    RuntimeShader* m_Runtime = nullptr;
    int32_t m_StateKey = 0;
};
VIREL_GFX_DEVICE_MODES(GameShaderImages);

// The game's text shader with its Metal programs draws on every device.
class GameTextImages : public GameShaderImages
{
};
VIREL_GFX_DEVICE_MODES(GameTextImages);

TEST_P(GameShaderImages, EveryGameShaderIsSupportedAndEveryVariantOfItsPassesLinks)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const GameShaderCamera camera = {{0, 0, -3}, 0};
    BeginGameFrame(camera);
    m_Sheet->SetTextureFromID(GameShaderName("_MainTex"), White(), kTexDim2D, 0);
    const GameShaderMesh mesh = LaneQuad();
    Matrix4x4f world;
    world.MakeTRS(Vector3f(0, 0, 0), AroundAxis(1, 0, 0, -90), Vector3f(1, 1, 1));
    size_t count = 0;
    const GameShader* shaders = GetGameShaders(count);
    ASSERT_EQ(9u, count);
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(shaders[i].name);
        RuntimeSubShader* active = LoadActive(shaders[i].name);
        ASSERT_NE(nullptr, active);
        const ShaderDescription description = shaders[i].describe();
        ASSERT_EQ(description.subShaders[0].passes.size(), active->m_Passes.size());
        for (size_t p = 0; p < active->m_Passes.size(); ++p)
        {
            // Each variant chosen in turn by its keywords, its program made and drawn with.
            for (const ShaderVariantDescription& variant : description.subShaders[0].passes[p].programs[0].variants)
            {
                SCOPED_TRACE(variant.keywords.c_str());
                m_PassState.GetKeywords().Reset();
                ParseShaderKeywordSet(variant.keywords.c_str(), m_PassState.GetKeywords());
                DrawMesh(*active->m_Passes[p], mesh, world);
            }
        }
    }
    m_PassState.GetKeywords().Reset();
    Gfx().EndFrame();
    Sync();
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// The lane from the bowler's place, in linear fog: the wood lit from above, the mirror's
// reflection (here a texture red on the left and blue on the right) across the screen.
TEST_P(GameShaderImages, TheLaneMatchesItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Material* lane = LoadGameMaterial(Bowling::kLaneRenderMaterial);
    ASSERT_NE(nullptr, lane);
    SetGlobalTexture("_MainTex", White());
    SetGlobalTexture(Bowling::kReflectionTextureProperty, Reflection());
    const GameShaderCamera camera = {{0, 0.9f, -1.6f}, 20};
    BeginGameFrame(camera);
    // Linear fog from 3 to 10 along the view.
    SetBuiltin("virel_FogParams", 0.0f, 0.0f, -1.0f / 7.0f, 10.0f / 7.0f);
    m_PassState.GetKeywords().Enable(GetShaderKeywordIndex("FOG_LINEAR"));
    Matrix4x4f world;
    world.MakeTRS(Vector3f(0, 0, -1), Quaternionf(0, 0, 0, 1), Vector3f(1.1f, 1, 12));
    DrawWithMaterial(*lane, LaneQuad(), world);
    EndAndCompareGame("game-lane");
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// A pin standing before the camera, lit from the upper left with its highlight.
TEST_P(GameShaderImages, APinMatchesItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Material* pin = LoadGameMaterial(Bowling::kPinRenderMaterial);
    ASSERT_NE(nullptr, pin);
    SetGlobalTexture("_MainTex", White());
    const GameShaderCamera camera = {{0, 0.75f, -2.2f}, 0};
    BeginGameFrame(camera);
    Matrix4x4f world;
    world.MakeTRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    DrawWithMaterial(*pin, Cylinder(0.22f, 1.5f, 24), world);
    EndAndCompareGame("game-pin");
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// The pin drawn by the depth-normals shader the data folder writes for the cameras: the view
// normal's encoding in red and green (0.5 where the pin faces the camera, redder to its right,
// greener above), its depth over the far distance in blue and alpha as two bytes (alpha shown as
// written: the second byte).
TEST_P(GameShaderImages, APinInTheDepthNormalsTextureMatchesItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Shader* shader = PPtr<Shader>(IdOf(kGameShaderFile, kDepthNormalsShaderLocalId));
    ASSERT_NE(nullptr, shader);
    EXPECT_STREQ(kDepthNormalsShaderName, shader->GetName());
    EXPECT_TRUE(shader->IsSupported());
    RuntimeShader* runtime = shader->GetRuntimeShader();
    ASSERT_NE(nullptr, runtime);
    ASSERT_EQ(1u, runtime->m_SubShaders.size());
    // The replacement pass finds it by the "RenderType" the game's opaque shaders carry.
    const ShaderTagID renderType = GetShaderTagID("RenderType", 10);
    EXPECT_EQ(0, shader->FindSubShaderWithTag(renderType, GetShaderTagID("Opaque", 6)));
    m_Runtime = runtime;
    const GameShaderCamera camera = {{0, 0.75f, -2.2f}, 0};
    BeginGameFrame(camera);
    const float farClip = 50.0f;
    BuiltinShaderParams& builtins = Gfx().GetBuiltinParams();
    builtins.vectors[kShaderVecProjectionParams].Set(1.0f, 0.1f, farClip, 1.0f / farClip);
    builtins.dirty = true;
    Matrix4x4f world;
    world.MakeTRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    DrawMesh(*runtime->m_SubShaders[0]->m_Passes[0], Cylinder(0.22f, 1.5f, 24), world);
    EndAndCompareGame("game-pin-depth-normals");
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// The ball with the first skin (a red band round a lighter body), tilted so that the band
// curves, lit from the upper left.
TEST_P(GameShaderImages, TheSkinnedBallMatchesItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    Material* ball = LoadGameMaterial(Bowling::kBallSkinMaterial);
    ASSERT_NE(nullptr, ball);
    SetGlobalTexture("_MainTex", BandSkin());
    const GameShaderCamera camera = {{0, 0.6f, -2.0f}, 0};
    BeginGameFrame(camera);
    Matrix4x4f world;
    world.MakeTRS(Vector3f(0, 0.6f, 0), AroundAxis(0, 0, 1, 25) * AroundAxis(1, 0, 0, -20), Vector3f(0.6f, 0.6f, 0.6f));
    DrawWithMaterial(*ball, UVSphere(1.0f, 24, 16), world);
    EndAndCompareGame("game-ball");
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// Every material of the game scene, read from the data folder, is one of the game's and builds
// on its game shader, supported (not the error shader), holding the table's values.
TEST_P(GameShaderImages, EveryGameSceneMaterialBuildsOnItsSupportedShader)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const std::vector<Material*> materials = LoadGameMaterials();
    size_t expected = 0;
    Bowling::GetGameMaterials(expected);
    EXPECT_EQ(expected, materials.size());
    for (Material* material : materials)
    {
        SCOPED_TRACE(material->GetName());
        const Bowling::GameMaterial* look = Bowling::FindGameMaterial(material->GetName());
        ASSERT_NE(nullptr, look) << "a material the game's table does not hold";
        Shader* shader = material->GetShader();
        ASSERT_NE(nullptr, shader);
        EXPECT_NE(GetErrorShader(), shader);
        EXPECT_STREQ(look->shader, shader->GetShaderName().c_str());
        EXPECT_TRUE(shader->IsSupported());
        EXPECT_GT(material->GetPassCount(), 0);
        for (size_t i = 0; i < look->valueCount; ++i)
        {
            const Bowling::MaterialValue& value = look->values[i];
            const int32_t name = GameShaderName(value.property);
            ASSERT_TRUE(material->HasProperty(name)) << value.property;
            if (value.kind == Bowling::MaterialValueKind::kFloat)
            {
                EXPECT_FLOAT_EQ(value.value[0], material->GetFloat(name)) << value.property;
            }
            else
            {
                const ColorRGBA colour = material->GetColor(name);
                EXPECT_FLOAT_EQ(value.value[0], colour.r) << value.property;
                EXPECT_FLOAT_EQ(value.value[1], colour.g) << value.property;
                EXPECT_FLOAT_EQ(value.value[2], colour.b) << value.property;
                EXPECT_FLOAT_EQ(value.value[3], colour.a) << value.property;
            }
        }
        // The ball controller shows skins through the main texture, the mirror through its
        // reflection texture.
        EXPECT_TRUE(material->HasProperty(GameShaderName(kMainTextureProperty)));
        if (std::strcmp(look->name, Bowling::kLaneRenderMaterial) == 0)
        {
            EXPECT_TRUE(material->HasProperty(GameShaderName(Bowling::kReflectionTextureProperty)));
        }
    }
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

namespace
{
// A rectangle of the z = 0 plane in one colour, facing the camera, texture coordinates 0 to 1.
GameShaderMesh FlatRect(float x0, float y0, float x1, float y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    auto at = [&](float x, float y, float u, float v)
    {
        GameShaderVertex vertex = At(x, y, 0, 0, 0, -1, u, v);
        vertex.r = r;
        vertex.g = g;
        vertex.b = b;
        vertex.a = a;
        return vertex;
    };
    GameShaderMesh mesh;
    mesh.Quad(at(x0, y0, 0, 0), at(x0, y1, 0, 1), at(x1, y1, 1, 1), at(x1, y0, 1, 0));
    return mesh;
}
} // namespace

// The 2D shaders in clip space (identity matrices) over the dark blue frame: a sprite mixes
// its vertex colour over what is drawn by its alpha; the UI's clip-rectangle variant keeps only
// what lies inside _ClipRect; the stencil writer leaves the colour alone and marks the stencil,
// and the UI's stencil properties then draw only where it marked.
TEST_P(GameShaderImages, TheSpriteBlendsTheUIClipsAndTheStencilWriterMasks)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const Matrix4x4f identity = Matrix4x4f::identity;
    BeginImageFrame();
    m_PassState.SetApplyStencil(true);

    RuntimeSubShader* sprite = LoadActive(Bowling::shaders::kSpriteDefault);
    ASSERT_NE(nullptr, sprite);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", White());
    DrawMesh(*sprite->m_Passes[0], FlatRect(-1, 0, 0, 1, 255, 0, 0, 128), identity); // top left

    RuntimeSubShader* ui = LoadActive(Bowling::shaders::kUIDefault);
    ASSERT_NE(nullptr, ui);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", White());
    const float clip[4] = {0.0f, 0.5f, 1.0f, 1.0f};
    m_Sheet->SetVector(GameShaderName("_ClipRect"), clip, 0);
    m_PassState.GetKeywords().Enable(GetShaderKeywordIndex("VIREL_UI_CLIP_RECT"));
    DrawMesh(*ui->m_Passes[0], FlatRect(0, 0, 1, 1, 0, 255, 0, 255), identity); // top right, its top half kept
    m_PassState.GetKeywords().Reset();

    RuntimeSubShader* stencil = LoadActive(Bowling::shaders::kStencilWrite);
    ASSERT_NE(nullptr, stencil);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    DrawMesh(*stencil->m_Passes[0], FlatRect(-1, -1, -0.5f, 0, 255, 255, 255, 255), identity); // bottom left quarter

    ui = LoadActive(Bowling::shaders::kUIDefault);
    ASSERT_NE(nullptr, ui);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", White());
    m_Sheet->SetFloat(GameShaderName("_Stencil"), 0, 1.0f);
    m_Sheet->SetFloat(GameShaderName("_StencilComp"), 0, 3.0f);                     // equal
    DrawMesh(*ui->m_Passes[0], FlatRect(-1, -1, 0, 0, 255, 255, 0, 255), identity); // bottom left, where marked
    m_PassState.SetApplyStencil(false);
    Gfx().EndFrame();
    Sync();

    ExpectPixel(16, 48, {141, 13, 26}); // half red over dark blue
    ExpectPixel(48, 56, {0, 255, 0});   // inside the clip rectangle
    ExpectPixel(48, 40, {26, 26, 51});  // outside it
    ExpectPixel(8, 16, {255, 255, 0});  // marked by the stencil writer
    ExpectPixel(24, 16, {26, 26, 51});  // not marked
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

namespace
{
// A material of the game shader of the name, read from the data folder; null (with the failure
// recorded) when the shader is missing.
Material* NewMaterialOnGameShader(const char* name)
{
    size_t count = 0;
    const GameShader* shaders = GetGameShaders(count);
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(shaders[i].name, name) == 0)
        {
            Shader* shader =
                PPtr<Shader>(GetPersistentManager().InstanceIdFromPathAndLocalId(kGameShaderFile, shaders[i].localId));
            EXPECT_NE(nullptr, shader) << name;
            return shader != nullptr ? Material::NewForShader(shader) : nullptr;
        }
    ADD_FAILURE() << name << " is not a game shader";
    return nullptr;
}

// MaskMaterialCache.Acquire through the managed runtime, on the material's script object; the
// native material of the result (null after a failure).
Material* AcquireStencilCopy(Material* base, int32_t id, int32_t operation, int32_t comparison, int32_t colorMask,
                             int32_t readMask, int32_t writeMask)
{
    OzmirtMethod* acquire = nullptr;
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(VirelEngineUI::MaskMaterialCache::s_Class, &iterator))
        if (std::strcmp(ozmirt_method_get_name(method), "Acquire") == 0 && ozmirt_method_get_param_count(method) == 7)
            acquire = method;
    EXPECT_NE(nullptr, acquire);
    if (acquire == nullptr)
        return nullptr;
    // The script object of the base, as a script holding the material has it.
    void* arguments[] = {ManagedRuntime::NewManagedWrapper(VirelEngine::Material::s_Class, base),
                         &id,
                         &operation,
                         &comparison,
                         &colorMask,
                         &readMask,
                         &writeMask};
    OzmirtObject* exception = nullptr;
    EXPECT_NE(nullptr, arguments[0]);
    OzmirtObject* copy = ozmirt_runtime_invoke(acquire, nullptr, arguments, &exception);
    EXPECT_EQ(nullptr, exception);
    return copy != nullptr ? static_cast<Material*>(reinterpret_cast<VirelEngine::Object*>(copy)->m_NativeObject)
                           : nullptr;
}
} // namespace

// Both UI shaders carry the stencil properties, the colour mask and the alpha clip under the
// names the stencil material cache sets, with defaults that draw everything and test nothing.
TEST_P(GameShaderImages, TheUIShadersTakeTheStencilPropertiesTheMaskCacheSets)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const std::pair<const char*, float> defaults[] = {
        {VirelEngineUI::kStencilIdProperty, 0.0f},          {VirelEngineUI::kStencilOperationProperty, 0.0f},
        {VirelEngineUI::kStencilComparisonProperty, 8.0f},  {VirelEngineUI::kStencilReadMaskProperty, 255.0f},
        {VirelEngineUI::kStencilWriteMaskProperty, 255.0f}, {VirelEngineUI::kColorMaskProperty, 15.0f},
        {VirelEngineUI::kAlphaClipProperty, 0.0f},
    };
    for (const char* name : {Bowling::shaders::kUIDefault, Bowling::shaders::kUIDefaultETC1})
    {
        SCOPED_TRACE(name);
        Material* material = NewMaterialOnGameShader(name);
        ASSERT_NE(nullptr, material);
        for (const auto& property : defaults)
        {
            const int32_t id = GameShaderName(property.first);
            ASSERT_TRUE(material->HasProperty(id)) << property.first;
            EXPECT_FLOAT_EQ(property.second, material->GetFloat(id)) << property.first;
        }
        Object::Delete(material);
    }
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// The cache's copies of a UI material draw masks as the stencil settings say: the mask's copy
// (replace, always, no colour) marks the stencil where it is opaque and, clipping by alpha, not
// where it is transparent; the graphic's copy (keep, equal to the mask's depth, read mask 1,
// write mask 0) draws only where the stencil was marked.
TEST_P(GameShaderImages, StencilCopiesFromTheMaskCacheDrawOnlyWhereTheMaskMarked)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(nullptr, VirelEngineUI::MaskMaterialCache::s_Class) << "the UI script classes are not declared";
    ConsoleCapture console;
    const Matrix4x4f identity = Matrix4x4f::identity;
    Material* base = NewMaterialOnGameShader(Bowling::shaders::kUIDefault);
    ASSERT_NE(nullptr, base);
    Material* mask = AcquireStencilCopy(base, 1, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareAlways,
                                        VirelEngineUI::kColorWriteNone, 255, 255);
    Material* graphic = AcquireStencilCopy(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual,
                                           VirelEngineUI::kColorWriteAll, 1, 0);
    ASSERT_NE(nullptr, mask);
    ASSERT_NE(nullptr, graphic);
    ASSERT_NE(base, mask);
    EXPECT_EQ(61u, mask->GetHideFlags());
    EXPECT_EQ(base->GetShader(), mask->GetShader());
    EXPECT_TRUE(mask->IsKeywordEnabled(VirelEngineUI::kAlphaClipKeyword));
    EXPECT_FALSE(graphic->IsKeywordEnabled(VirelEngineUI::kAlphaClipKeyword));

    BeginImageFrame();
    SetGlobalTexture("_MainTex", White());
    m_PassState.SetApplyStencil(true);
    DrawWithMaterial(*mask, FlatRect(-1, -1, 0, 1, 255, 0, 0, 255), identity);    // left half, opaque
    DrawWithMaterial(*mask, FlatRect(0, 0, 1, 1, 255, 0, 0, 0), identity);        // top right, transparent
    DrawWithMaterial(*graphic, FlatRect(-1, -1, 1, 0, 0, 255, 0, 255), identity); // bottom half
    DrawWithMaterial(*graphic, FlatRect(0, 0, 1, 1, 0, 255, 0, 255), identity);   // top right
    m_PassState.SetApplyStencil(false);
    Gfx().EndFrame();
    Sync();

    ExpectPixel(16, 16, {0, 255, 0});  // marked: the graphic shows
    ExpectPixel(16, 48, {26, 26, 51}); // marked, but the mask wrote no colour
    ExpectPixel(48, 48, {26, 26, 51}); // the transparent mask was clipped: not marked
    ExpectPixel(48, 16, {26, 26, 51}); // never marked
    EXPECT_TRUE(console.Text().empty()) << console.Text();

    // The cache's copies go with the base; the cache then holds only dead entries.
    Object::Delete(mask);
    Object::Delete(graphic);
    Object::Delete(base);
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(ozmirt_class_get_method_by_signature(VirelEngineUI::MaskMaterialCache::s_Class, "ReleaseAll",
                                                               kOzmirtBindingStatic | kOzmirtBindingPublic, nullptr, -1,
                                                               nullptr),
                          nullptr, nullptr, &exception);
    EXPECT_EQ(nullptr, exception);
}

// The UI shaders compare depth as the canvas system asks through virel_GUIZTestMode: less or
// equal hides what lies behind the camera's nearer drawing (camera and world canvases), always
// draws over it (the overlay pass); the ETC1 form takes its alpha from the red of _AlphaTex.
TEST_P(GameShaderImages, TheUIShadersCompareDepthAsTheCanvasesAskAndTheETC1FormTakesItsAlpha)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const Matrix4x4f identity = Matrix4x4f::identity;
    Matrix4x4f behind;
    behind.MakeTranslation(Vector3f(0.0f, 0.0f, 0.5f));
    const int32_t depthComparison = GameShaderName("virel_GUIZTestMode");
    BeginImageFrame();

    RuntimeSubShader* unlit = LoadActive(Bowling::shaders::kUnlit);
    ASSERT_NE(nullptr, unlit);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", White());
    DrawMesh(*unlit->m_Passes[0], FlatRect(-1, -1, 1, 0, 255, 255, 255, 255), identity); // bottom half, nearer

    RuntimeSubShader* ui = LoadActive(Bowling::shaders::kUIDefault);
    ASSERT_NE(nullptr, ui);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", White());
    m_PassState.GetProperties().SetFloat(depthComparison, 0, 4.0f);             // less or equal
    DrawMesh(*ui->m_Passes[0], FlatRect(-1, -1, 0, 1, 0, 255, 0, 255), behind); // left half
    m_PassState.GetProperties().SetFloat(depthComparison, 0, 8.0f);             // always
    DrawMesh(*ui->m_Passes[0], FlatRect(0, -1, 1, 0, 0, 255, 0, 255), behind);  // bottom right

    RuntimeSubShader* etc1 = LoadActive(Bowling::shaders::kUIDefaultETC1);
    ASSERT_NE(nullptr, etc1);
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", White());
    SetTexture("_AlphaTex", Texture(1, 1, {128, 0, 0, 255}));
    DrawMesh(*etc1->m_Passes[0], FlatRect(0, 0, 1, 1, 0, 255, 0, 255), identity); // top right
    Gfx().EndFrame();
    Sync();

    ExpectPixel(16, 48, {0, 255, 0});     // nothing nearer there
    ExpectPixel(16, 16, {255, 255, 255}); // behind the nearer square: hidden
    ExpectPixel(48, 16, {0, 255, 0});     // drawn over it
    ExpectPixel(48, 48, {13, 141, 25});   // half green over dark blue
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

namespace
{
// A plain lit program for the game's meshes: the light of the scene's sun on each face, its
// normal taken from the drawn positions themselves (the change of position across the screen),
// so that the picture shows the geometry the mesh holds, its faces and their winding (back faces
// are culled), whatever other channels it stores.
inline constexpr char kFacetedProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 worldPosition;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    gl_Position = virel_MatrixVP * world;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec3 worldPosition;
out vec4 fragColor;
void main()
{
    vec3 normal = normalize(cross(dFdy(worldPosition), dFdx(worldPosition)));
    vec3 light = normalize(vec3(-0.45, 0.8, -0.4));
    float lit = 0.3 + 0.7 * max(dot(normal, light), 0.0);
    fragColor = vec4(lit * vec3(1.0, 0.95, 0.85), 1.0);
}
#endif
)";

// The faceted program in the Metal kit's form: the GLSL ES stages' bodies over the object's
// matrices. The kit's framebuffer rows run from the top, so its screen's y change is the GLSL
// ES one turned round; the cross product takes it the other way about to keep the faces' normals.
std::string FacetedVertexMetal()
{
    return metal_test::ConstantBlock(true, metal_test::ObjectMatrices()) +
           "#pragma virel_function vertex vertexMain\n"
           "layout(location = 0) in vec4 _glesVertex;\n"
           "layout(location = 0) out vec3 worldPosition;\n" +
           metal_test::StageBody(kFacetedProgramES3, "VERTEX", "void main()");
}
std::string FacetedFragmentMetal()
{
    return "#pragma virel_function fragment fragmentMain\n"
           "layout(location = 0) in vec3 worldPosition;\n"
           "layout(location = 0) out vec4 fragColor;\n"
           "#define dFdy(value) (-dFdy(value))\n" +
           metal_test::StageBody(kFacetedProgramES3, "FRAGMENT", "void main()");
}

struct GameMeshView
{
    const char* mesh;
    GameShaderCamera camera;
    const char* image;
    // The game scene's material that shows the mesh, and its reference image drawn with it.
    const char* material;
    const char* litImage;
};

// Each mesh from where its shape shows: down the lane and a gutter from a little before their near
// ends, the pin and the ball from the front, the block from above its near face.
constexpr float kLaneNearEnd = -Bowling::lane::kLaneLength * 0.5f;
const GameMeshView kGameMeshViews[] = {
    {Bowling::kLaneMesh,
     {{0, 3, kLaneNearEnd - 5}, 15},
     "game-mesh-lane",
     Bowling::kLaneRenderMaterial,
     "game-mesh-lane-lit"},
    {Bowling::kGutterMesh,
     {{0, 1.5f, kLaneNearEnd - 2}, 25},
     "game-mesh-gutter",
     Bowling::kGutterRenderMaterial,
     "game-mesh-gutter-lit"},
    {Bowling::kPinMesh, {{0, 0.5f, -2.2f}, 12}, "game-mesh-pin", Bowling::kPinRenderMaterial, "game-mesh-pin-lit"},
    {Bowling::kBallMesh, {{0, 0.6f, -1.5f}, 20}, "game-mesh-ball", Bowling::kBallSkinMaterial, "game-mesh-ball-lit"},
    {Bowling::kBlockMesh,
     {{0.4f, 1.4f, -2.4f}, 30},
     "game-mesh-block",
     Bowling::kSideBoardRenderMaterial,
     "game-mesh-block-lit"},
};
} // namespace

// Every game mesh read back from the data folder's game scene holds what the builder generated
// (its vertices, indices and bounds); not readable, it keeps only its device buffers, and drawn
// from them through its sub-mesh's draw range it matches its reference image.
TEST_P(GameShaderImages, EachGameMeshFromTheDataFolderMatchesItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const std::map<std::string, Mesh*> loaded = LoadGameMeshes();
    size_t count = 0;
    Bowling::GetGameMeshes(count);
    EXPECT_EQ(count, loaded.size());
    ASSERT_EQ(count, std::size(kGameMeshViews));

    GfxTestProgram faceted;
    if (!IsMetal())
        faceted.stages[0] = StageProgram(kGpuProgramGLES3, kFacetedProgramES3, 0);
    else
    {
        faceted.stages[1] =
            StageProgram(kGpuProgramMetalVS, MetalTestProgramBlob("vertexMain", FacetedVertexMetal().c_str()), 1,
                         &DescribeMetalColorMatrices);
        faceted.stages[2] =
            StageProgram(kGpuProgramMetalFS, MetalTestProgramBlob("fragmentMain", FacetedFragmentMetal().c_str()), 2,
                         [](GpuProgramParamLayout&) {});
    }
    ASSERT_FALSE(HasFailure());
    const CachedDepthState* depth = Gfx().CreateDepthState({1, 4}); // written, less or equal
    RasterStateDesc cullBack = {};
    cullBack.cullMode = 2;
    cullBack.depthClip = 1;
    const CachedRasterState* raster = Gfx().CreateRasterState(cullBack);
    for (const GameMeshView& view : kGameMeshViews)
    {
        SCOPED_TRACE(view.mesh);
        auto found = loaded.find(view.mesh);
        ASSERT_NE(loaded.end(), found);
        Mesh& mesh = *found->second;
        MeshPtr generated(Object::Produce<Mesh>());
        generated->Reset();
        ASSERT_TRUE(Bowling::FindGameMesh(view.mesh)->fill(*generated));
        EXPECT_EQ(generated->GetVertexCount(), mesh.GetVertexCount());
        ASSERT_EQ(1u, mesh.GetSubMeshCount());
        EXPECT_EQ(generated->GetSubMesh(0).indexCount, mesh.GetSubMesh(0).indexCount);
        EXPECT_EQ(generated->GetBounds().GetCenter(), mesh.GetBounds().GetCenter());
        EXPECT_EQ(generated->GetBounds().GetExtent(), mesh.GetBounds().GetExtent());
        EXPECT_FALSE(mesh.IsReadable());
        EXPECT_FALSE(mesh.HasVertexData()) << "the CPU copy went after the upload";
        EXPECT_EQ(0u, mesh.GetIndexCount());

        BeginGameFrame(view.camera);
        Gfx().SetWorldMatrix(Matrix4x4f::identity);
        Bind(faceted);
        Gfx().SetDepthState(depth);
        Gfx().SetRasterState(raster);
        MeshBufferSet set;
        const uint32_t channels = 1u << kShaderChannelVertex;
        ASSERT_TRUE(mesh.GetMeshBuffers(set, channels));
        const GfxDrawRange range = mesh.GetSubMeshDrawRange(0, false);
        Gfx().DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, channels);
        EndAndCompare(std::string("Tools/DataBuilder/Tests/fixtures/") + view.image + ".png");
    }
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// Every game mesh read back from the data folder, drawn from its device buffers through its
// sub-mesh's draw range with the game scene's material that shows it, lit by the scene's sun
// through the device's built-in parameters: the light follows the stored normals (the ball's
// shading is smooth, the lane's top flat), the textures the stored coordinates (the skin's band
// round the ball's equator, the lane's reflection across its width).
TEST_P(GameShaderImages, EachGameMeshDrawnWithItsLitMaterialMatchesItsReferenceImage)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    const std::map<std::string, Mesh*> loaded = LoadGameMeshes();
    ASSERT_EQ(std::size(kGameMeshViews), loaded.size());
    SetGlobalTexture(Bowling::kReflectionTextureProperty, Reflection());
    const TextureHandle white = White();
    const TextureHandle skin = BandSkin();
    for (const GameMeshView& view : kGameMeshViews)
    {
        SCOPED_TRACE(view.mesh);
        auto found = loaded.find(view.mesh);
        ASSERT_NE(loaded.end(), found);
        Mesh& mesh = *found->second;
        Material* material = LoadGameMaterial(view.material);
        ASSERT_NE(nullptr, material);
        Shader* shader = material->GetShader();
        ASSERT_NE(nullptr, shader);
        ASSERT_NE(nullptr, shader->GetRuntimeShader());
        SetGlobalTexture("_MainTex", std::strcmp(view.mesh, Bowling::kBallMesh) == 0 ? skin : white);

        BeginGameFrame(view.camera);
        Gfx().SetWorldMatrix(Matrix4x4f::identity);
        const int32_t channels = material->SetPass(0, m_PassState, shader->GetRuntimeShader()->m_ActiveSubShader);
        EXPECT_NE(0, channels & (1 << kShaderChannelNormal)) << "the lit pass reads normals";
        MeshBufferSet set;
        ASSERT_TRUE(mesh.GetMeshBuffers(set, static_cast<uint32_t>(channels)));
        const GfxDrawRange range = mesh.GetSubMeshDrawRange(0, false);
        Gfx().DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration,
                          static_cast<uint32_t>(channels));
        EndAndCompare(std::string("Tools/DataBuilder/Tests/fixtures/") + view.litImage + ".png");
    }
    EXPECT_TRUE(console.Text().empty()) << console.Text();
}

// The game scene loaded from the data folder: its renderers join the scene's registry, culling's
// node preparation makes their nodes, and each node, drawn through its callback with its
// renderer's game material under the view and field of view of the game camera's place, lit by
// the scene's sun, gives the game's first picture: the lane running away between its gutters to
// the pins standing on the deck, with the ball waiting on it.
TEST_P(GameShaderImages, TheGameSceneFromTheGameCameraIsTheGamesFirstPicture)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    bowlingdata::GameSceneLoad load;
    load.Load();
    ASSERT_FALSE(HasFatalFailure());
    RenderNodeQueue queue(kMemTempJobAlloc);
    GameObject* gameCamera = load.Root(Bowling::names::kCamera);
    ASSERT_NE(nullptr, gameCamera);
    const ::Camera* camera = gameCamera->QueryComponent<::Camera>();
    ASSERT_NE(nullptr, camera);
    // World to camera: the inverse of the camera's place, looking down -z as the device does.
    const Transform& place = *gameCamera->QueryComponent<Transform>();
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertAffineMatrix(place.GetLocalToWorldMatrix(), inverse));
    Matrix4x4f flip = Matrix4x4f::identity;
    flip.Get(2, 2) = -1.0f;
    const Matrix4x4f view = flip * inverse;
    Matrix4x4f projection;
    projection.MakePerspective(camera->GetFieldOfView(), camera->GetAspect(), camera->GetNear(), camera->GetFar());
    const Vector3f eye = place.GetWorldPosition();

    // The lane, the gutters, the pins and the ball model joined the registry as they woke.
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    int shown = 0;
    // The roots and, for the ball model under the ball, their children.
    std::vector<Transform*> parts;
    for (Transform* root = load.Scene()->GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
    {
        parts.push_back(root);
        for (size_t i = 0; i < root->GetChildCount(); ++i)
            parts.push_back(root->GetChild(i));
    }
    for (Transform* part : parts)
    {
        const std::string name = part->GetGameObject().GetName();
        if (name != "Lane" && name != Bowling::names::kGutter && name != Bowling::names::kBallModel &&
            name.rfind(Bowling::names::kPinPrefix, 0) != 0)
            continue;
        const Renderer* renderer = part->GetGameObject().QueryComponent<Renderer>();
        if (renderer == nullptr)
            continue;
        ++shown;
        ASSERT_TRUE(renderer->IsInScene()) << name;
        EXPECT_EQ(static_cast<const BaseRenderer*>(renderer), registry.GetNode(renderer->GetSceneHandle()).renderer);
    }
    EXPECT_EQ(1 + 2 + 10 + 1, shown);
    GetRendererTypeUpdater()->UpdateAll(registry);
    std::vector<int32_t> handles;
    for (size_t i = 0; i < registry.GetNodeCount(); ++i)
        handles.push_back(int32_t(i));
    IndexList lists[kRenderNodeSourceCount] = {IndexList{handles.data(), uint32_t(handles.size())}};
    RenderNodeSource sources[kRenderNodeSourceCount] = {RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
    ASSERT_TRUE(PrepareRenderNodesNow(queue, lists, sources, nullptr, 0));
    ASSERT_EQ(handles.size(), queue.GetNodeArraySize());

    SetGlobalTexture(Bowling::kReflectionTextureProperty, Reflection());
    SetGlobalTexture("_MainTex", White());
    BeginGameFrame(GameShaderCamera{{eye.x, eye.y, eye.z}, 0.0f}, view, projection);
    for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        const Renderer* renderer = dynamic_cast<const Renderer*>(node.baseRenderer);
        ASSERT_NE(nullptr, renderer);
        ASSERT_NE(nullptr, node.renderCallback);
        for (int m = 0; m < node.materialCount; ++m)
        {
            Material* material = renderer->GetMaterial(m);
            ASSERT_NE(nullptr, material) << renderer->GetGameObjectPtr()->GetName();
            Shader* shader = material->GetShader();
            ASSERT_NE(nullptr, shader);
            ASSERT_NE(nullptr, shader->GetRuntimeShader());
            const int32_t channels = material->SetPass(0, m_PassState, shader->GetRuntimeShader()->m_ActiveSubShader);
            Gfx().SetWorldMatrix(node.worldMatrix);
            node.renderCallback(node, uint32_t(renderer->GetSubMeshIndexForMaterial(m)), uint32_t(channels));
        }
    }
    EndAndCompare("Runtime/Renderers/Tests/fixtures/game-first-picture.png");
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}

namespace
{
// The frame's pixels (64 x 64, y down from the top left) to clip space, moved to a point.
Matrix4x4f PixelsToClip(float x, float y)
{
    Matrix4x4f matrix;
    matrix.MakeTranslation(Vector3f(-1.0f + x / 32.0f, 1.0f - y / 32.0f, 0.0f));
    matrix.ApplyScale(Vector3f(1.0f / 32.0f, -1.0f / 32.0f, 1.0f));
    return matrix;
}

// The triangles of every sub-mesh of a cached text mesh as the fixture's vertices: positions,
// uv0 and vertex colours as the mesh stores them.
GameShaderMesh TextMeshTriangles(const Mesh& mesh)
{
    const size_t count = mesh.GetVertexCount();
    std::vector<Vector3f> positions(count);
    std::vector<uint32_t> colours(count);
    std::vector<Vector2f> uvs(count);
    GameShaderMesh triangles;
    if (count == 0 || !mesh.ExtractPositions(positions.data()) || !mesh.GetColors32(colours.data()) ||
        !mesh.CopyChannel(kShaderChannelTexCoord0, ChannelFormat{kChannelFormatFloat, 2}, uvs.data()))
        return triangles;
    auto vertex = [&](uint32_t i)
    {
        GameShaderVertex v = At(positions[i].x, positions[i].y, 0, 0, 0, -1, uvs[i].x, uvs[i].y);
        const ColorRGBA32 c(colours[i]);
        v.r = c.GetR();
        v.g = c.GetG();
        v.b = c.GetB();
        v.a = c.GetA();
        return v;
    };
    for (size_t sub = 0; sub < mesh.GetSubMeshCount(); ++sub)
    {
        dynamic_array<uint32_t> indices(kMemTempAlloc);
        mesh.GetSubMeshIndices(sub, indices);
        for (size_t i = 0; i + 2 < indices.size(); i += 3)
            triangles.Triangle(vertex(indices[i]), vertex(indices[i + 1]), vertex(indices[i + 2]));
    }
    return triangles;
}

CachedTextMesh& CachedText(const std::u16string& text, TextRendering::FontImpl& font, bool richText, float width)
{
    return GetCachedTextMesh(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), &font, 0, 0,
                             richText, true, ColorRGBA32(255, 255, 255, 255), 0, 0, width, 16.0f, 1.0f, 1.0f);
}
} // namespace

// A score line and a paragraph wrapped at 50 pixels into two lines, with a bold word and an
// orange one, laid out into cached text meshes of DejaVu Sans and drawn with the game's text
// shader over the font's atlas; then, after a request of large glyphs made the atlas grow, the
// atlas itself over the whole frame.
TEST_P(GameTextImages, CachedTextMeshesAndTheirGrownAtlasMatchTheirReferenceImages)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    ASSERT_FALSE(dejaVu.empty()) << "fonts-dejavu-core provides DejaVuSans.ttf";
    ConsoleCapture console;
    // The meshes go before the device, also when the test stops early.
    struct ReleaseMeshesAtEnd
    {
        ~ReleaseMeshesAtEnd() { ReleaseAllTextMeshes(); }
    } releaseMeshes;
    fonttest::TestFont font = fonttest::MakeDynamicFont(dejaVu, 11, "DejaVu Sans");
    Texture2D* atlas = font.font->GetTexture2D();
    ASSERT_NE(nullptr, atlas);
    RuntimeSubShader* text = LoadActive(Bowling::shaders::kText);
    ASSERT_NE(nullptr, text);
    auto draw = [&](CachedTextMesh& entry, float x, float y)
    {
        ASSERT_NE(nullptr, entry.mesh);
        m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
        SetTexture("_MainTex", atlas->GetTextureID());
        DrawMesh(*text->m_Passes[0], TextMeshTriangles(*entry.mesh), PixelsToClip(x, y));
    };

    CachedTextMesh& score = CachedText(u"Score 120", font.Impl(), false, 0.0f);
    CachedTextMesh& paragraph = CachedText(u"Hit <b>all</b> ten <color=#ffa000>pins</color>", font.Impl(), true, 50.0f);
    // "ten" (character 15) starts the second line and "pins" (34) follows it there.
    ASSERT_EQ(paragraph.cursorPositions.size(), 47u);
    EXPECT_EQ(paragraph.cursorPositions[15].x, 0.0f);
    EXPECT_GT(paragraph.cursorPositions[15].y, paragraph.cursorPositions[0].y);
    EXPECT_EQ(paragraph.cursorPositions[34].y, paragraph.cursorPositions[15].y);
    BeginImageFrame();
    draw(score, 4.0f, 6.0f);
    draw(paragraph, 4.0f, 30.0f);
    EndAndCompare("Runtime/Text/Tests/fixtures/cached-text-meshes.png");

    const int32_t areaBefore = font.Impl().GetAtlasWidth() * font.Impl().GetAtlasHeight();
    std::u16string large;
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        large += c;
    CachedTextMesh& grown =
        GetCachedTextMesh(reinterpret_cast<const uint16_t*>(large.data()), int32_t(large.size()), &font.Impl(), 0, 0,
                          false, true, ColorRGBA32(255, 255, 255, 255), 60, 0, 0.0f, 16.0f, 1.0f, 1.0f);
    ASSERT_NE(nullptr, grown.mesh);
    EXPECT_GT(font.Impl().GetAtlasWidth() * font.Impl().GetAtlasHeight(), areaBefore);
    EXPECT_EQ(1u, GetCachedTextMeshCount()); // the rebuild released the first two
    BeginImageFrame();
    m_Sheet->CopyFrom(*m_Runtime->m_DefaultProperties);
    SetTexture("_MainTex", atlas->GetTextureID());
    // The atlas's first row at the top of the frame.
    DrawMesh(*text->m_Passes[0], FlatRect(-1, 1, 1, -1, 255, 255, 255, 255), Matrix4x4f::identity);
    EndAndCompare("Runtime/Text/Tests/fixtures/grown-font-atlas.png");

    ReleaseAllTextMeshes();
    font = fonttest::TestFont();
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}
