// The skybox shaders of the data folder on each device (Mesa's OpenGL ES and lavapipe's Metal,
// headless), directly and through the threaded client: each is read back from the managers' assets,
// found by name through the shader name map, supported with the passes the sky draws, and a
// camera's sky drawn with each (six coloured face textures, a cube map of six colours, the
// procedural sky under a sun) matches its reference image.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The rows are used in two orders: that of the six texture names in the drawing test (front, back,
// left, right, up, down) and the cube map's own face index. Row 0 is thus the front texture of one
// sky and face 0 of the other. No two rows are alike, so a swapped face changes the picture.
const uint8_t kFaceColours[6][4] = {{220, 60, 60, 255},  {60, 200, 200, 255}, {60, 200, 60, 255},
                                    {200, 60, 200, 255}, {60, 60, 230, 255},  {210, 200, 60, 255}};

// Stands in for a scene's sun with a fixed one; returning true reports that there is a sun. The
// direction has length about 1.10 before normalising and becomes roughly (0.27, 0.32, 0.91), some
// 18 degrees above the horizontal.
bool TestSun(ColorRGBA& colour, Vector3f& towardsSun)
{
    colour = ColorRGBA(1.0f, 0.85f, 0.4f, 1.0f);
    towardsSun = Normalize(Vector3f(0.3f, 0.35f, 1.0f));
    return true;
}

class SkyboxShadersTest : public BuiltDataGLESTest<GfxDeviceModesTest>
{
protected:
    void SetUp() override
    {
        OpenBuiltFolder();
        // A fatal failure inside a called function only leaves that function, so it has to be
        // tested here to stop the set-up as well.
        ASSERT_FALSE(HasFatalFailure());
        m_SavedHooks = &GetSkyboxSceneHooks();
        // Static because only its address is handed over, and the hooks are used later, when the
        // test body draws.
        static const SkyboxSceneHooks kScene = {nullptr, &TestSun};
        SetSkyboxSceneHooks(&kScene);
        Create();
    }
    void TearDown() override
    {
        ReleaseSkyboxBuffers();
        // Newest first, and by id rather than by pointer: an object that has gone in the meantime
        // gives null and is skipped instead of being deleted twice.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        // What was loaded goes while the device that holds its programs is there.
        if (GetPersistentManagerPtr() != nullptr)
        {
            // IdOf goes through the persistent manager, hence the check above. A sky whose id has
            // no object in memory gives null and is passed over.
            size_t count = 0;
            const BuiltinSkyboxShader* skies = GetBuiltinSkyboxShaders(count);
            for (size_t i = 0; i < count; ++i)
                if (Object* shader = Object::IDToPointer(IdOf(skies[i].localId)))
                    Object::Delete(shader);
            bowlingdata::DeleteLoaded();
            bowlingdata::DeleteShaders();
        }
        SetSkyboxSceneHooks(m_SavedHooks);
        GfxDeviceModesTest::TearDown();
        // The folder was opened first in the set-up and is closed last, after the base class has
        // finished with the device.
        CloseBuiltFolder();
    }
    // Turns a local id within the global managers' asset file into an instance id. Loading and
    // teardown both use it, so they name the same objects.
    static int32_t IdOf(int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(DataProject::kGlobalManagerAssets, localId);
    }
    // Notes the object for deletion in TearDown and returns it, so that a creating call can be
    // wrapped in place. The object must not be null.
    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    // The sky shader of the name as the data folder holds it.
    Shader* LoadSky(const char* name)
    {
        // The built-in table gives the local id for the name, and the PPtr conversion resolves
        // that id to the shader. The shader name map is not consulted, which lets the first test
        // compare its answer with this one. An unknown name gives null.
        size_t count = 0;
        const BuiltinSkyboxShader* skies = GetBuiltinSkyboxShaders(count);
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(skies[i].name, name) == 0)
                return PPtr<Shader>(IdOf(skies[i].localId));
        return nullptr;
    }
    // Four RGBA pixels of one colour, 16 bytes in all. As the texels are equal, filtering cannot
    // alter the colour of a face. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    Texture2D* SolidTexture(const uint8_t colour[4])
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int i = 0; i < 4; ++i)
            std::memcpy(pixels + i * 4, colour, 4);
        texture->Apply(false, false);
        return texture;
    }
    Cubemap* SolidFacesCube()
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(cube->InitTexture(2, 2, kTexFormatRGBA32, 0, 6));
        // The faces lie one after another, GetCompleteImageSize bytes apart, with 4 bytes to a
        // pixel: the third pixel of face 2 starts at twice that size plus 8.
        uint8_t* pixels = cube->GetRawImageDataForWrite();
        for (int face = 0; face < Cubemap::kFaceCount; ++face)
            for (int i = 0; i < 4; ++i)
                std::memcpy(pixels + cube->GetCompleteImageSize() * size_t(face) + i * 4, kFaceColours[face], 4);
        // Nearest sampling keeps the border between two face colours hard instead of blending
        // them.
        cube->GetSettings().m_FilterMode = kTexFilterNearest;
        cube->Apply(false, false);
        return cube;
    }
    // The sky of the material seen by a square 90 degree camera turned right and up, drawn into
    // the 64 x 64 back buffer.
    TestImage DrawSky(Material& material)
    {
        GameObject* go = CreateGameObject("Sky camera", {"Transform", "Camera"});
        m_Made.push_back(go->GetInstanceID());
        const float toRadians = 3.14159265f / 180.0f;
        // The right-hand rotation applies first: 20 degrees of pitch, then 35 degrees of turn
        // about the vertical axis, so the horizon does not roll. Neither angle is a multiple of
        // 90, so the 90 degree view takes in several faces at once.
        go->QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 35.0f * toRadians) *
                                                     AxisAngleToQuaternion(Vector3f(1, 0, 0), -20.0f * toRadians));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetFieldOfView(90.0f);
        camera.SetAspect(1.0f);
        GfxDevice& device = Gfx();
        device.BeginFrame();
        RenderTexture::SetActive(nullptr);
        device.SetViewport(RectInt{0, 0, kSize, kSize});
        // A dark red that is none of the face colours: pixels the sky fails to cover stay visible
        // in the comparison.
        const float before[4] = {0.5f, 0.0f, 0.0f, 1.0f};
        device.Clear(kGfxClearAll, before, 1.0f, 0);
        // The test runs no camera render loop, so it gives the device the camera's matrices itself
        // before the sky is drawn.
        device.SetProjectionMatrix(camera.GetProjectionMatrix());
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        RenderSkybox(&material, camera);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    const SkyboxSceneHooks* m_SavedHooks = nullptr;
    // Instance ids in order of creation; TearDown walks them backwards.
    std::vector<int32_t> m_Made;
};
VIREL_GFX_DEVICE_MODES(SkyboxShadersTest);

TEST_P(SkyboxShadersTest, EachSkyShaderIsReadBackFoundByNameAndSupported)
{
    // The lookup by name below comes after this load. The drawing test finds its shaders by id and
    // does without it.
    bowlingdata::Load("globalgamemanagers");
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char* name;
        // Passes expected in the active subshader: six for the sky with six textures, one for the
        // others.
        size_t passes;
    };
    for (const Case& c : {Case{"Skybox/6 Sided", 6}, Case{"Skybox/Cubemap", 1}, Case{"Skybox/Procedural", 1}})
    {
        SCOPED_TRACE(c.name);
        Shader* shader = LoadSky(c.name);
        ASSERT_NE(nullptr, shader);
        EXPECT_STREQ(c.name, shader->GetName());
        // Compares pointers: the name must lead to the very object loaded by id, not to another
        // shader with the same name.
        EXPECT_EQ(shader, FindShaderByName(c.name));
        EXPECT_TRUE(shader->IsSupported());
        const RuntimeShader* runtime = shader->GetRuntimeShader();
        ASSERT_NE(nullptr, runtime);
        EXPECT_EQ(c.passes, runtime->m_SubShaders[runtime->m_ActiveSubShader]->m_Passes.size());
        Material* material = Keep(Material::NewForShader(shader));
        EXPECT_TRUE(CanDrawSkybox(*material));
    }
}

TEST_P(SkyboxShadersTest, EachSkyShaderDrawsItsSkyRoundTheCamera)
{
    struct Case
    {
        const char* shader;
        const char* image;
    };
    const Case cases[] = {
        {"Skybox/6 Sided", "Tools/DataBuilder/Tests/fixtures/skybox-shader-six-sided.png"},
        {"Skybox/Cubemap", "Tools/DataBuilder/Tests/fixtures/skybox-shader-cubemap.png"},
        {"Skybox/Procedural", "Tools/DataBuilder/Tests/fixtures/skybox-shader-procedural.png"},
    };
    // Set up before the loop so that messages from loading, material set-up and drawing of all
    // three skies are caught; the test ends by expecting none.
    ConsoleCapture console;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shader);
        Shader* shader = LoadSky(c.shader);
        ASSERT_NE(nullptr, shader);
        Material* material = Keep(Material::NewForShader(shader));
        if (std::strcmp(c.shader, "Skybox/6 Sided") == 0)
        {
            const char* const faces[6] = {"_FrontTex", "_BackTex", "_LeftTex", "_RightTex", "_UpTex", "_DownTex"};
            // Pairs each name with the colour row of the same index, so _FrontTex gets (220, 60,
            // 60) and _DownTex gets (210, 200, 60).
            for (int face = 0; face < 6; ++face)
                material->SetTexture(FastPropertyName::FromName(faces[face]), SolidTexture(kFaceColours[face]));
        }
        else if (std::strcmp(c.shader, "Skybox/Cubemap") == 0)
            material->SetTexture(FastPropertyName::FromName("_Tex"), SolidFacesCube());
        // The procedural sky arrives here with no texture set and gets its sun from TestSun. A
        // mismatch does not stop the loop, so the remaining skies are still compared.
        EXPECT_TRUE(MatchesReferenceImage(DrawSky(*material), c.image));
    }
    EXPECT_EQ("", console.Text());
}
} // namespace
