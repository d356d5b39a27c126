// A script's OnRenderImage filtering its camera's frame while enabled.
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"
#include "Runtime/Player/BatchDelete.h"

using namespace camera_scene_test;

namespace
{
// A script class whose OnRenderImage blits its source into its destination through the
// inverting material, as a script's Graphics.Blit with a material does, and counts its calls.
Material* s_InvertingMaterial = nullptr;
int s_OnRenderImageCalls = 0;

void InvertingOnRenderImage(OzmirtObject*, OzmirtObject* source, OzmirtObject* destination)
{
    ++s_OnRenderImageCalls;
    Object* from = ManagedRuntime::GetCachedPtr(source);
    Object* to = ManagedRuntime::GetCachedPtr(destination);
    if (s_InvertingMaterial == nullptr || from == nullptr || !from->Is<RenderTexture>())
        return;
    RenderTexture* target = to != nullptr && to->Is<RenderTexture>() ? static_cast<RenderTexture*>(to) : nullptr;
    BlitMaterial(*GetGlobalShaderPassState(), static_cast<RenderTexture*>(from), target, 0, *s_InvertingMaterial, -1,
                 kBlitSetRenderTarget, -1, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
}

// A script class whose OnRenderImage destroys the object of s_DestroyedByEffect when it is set,
// else its own game object, camera and all, as a script may.
int32_t s_DestroyedByEffect = 0;

void DestroyingOnRenderImage(OzmirtObject* self, OzmirtObject* source, OzmirtObject* destination)
{
    ++s_OnRenderImageCalls;
    Object* behaviour = ManagedRuntime::GetCachedPtr(self);
    if (Object* other = Object::IDToPointer(s_DestroyedByEffect))
    {
        // The frame goes on unchanged, as a script's Graphics.Blit passes it.
        DestroyObjectImmediate(other);
        Object* from = ManagedRuntime::GetCachedPtr(source);
        Object* to = ManagedRuntime::GetCachedPtr(destination);
        if (from != nullptr && from->Is<RenderTexture>())
            Blit(*GetGlobalShaderPassState(), static_cast<RenderTexture*>(from),
                 to != nullptr && to->Is<RenderTexture>() ? static_cast<RenderTexture*>(to) : nullptr, 0,
                 Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
    }
    else if (behaviour != nullptr && behaviour->Is<MonoBehaviour>())
        DestroyObjectImmediate(static_cast<MonoBehaviour*>(behaviour)->GetGameObjectPtr());
}

struct ScriptImageEffectClasses
{
    OzmirtClass* renderTexture = nullptr;
    OzmirtClass* inverting = nullptr;
    OzmirtClass* destroying = nullptr;
};

// The engine classes the script cache and the wrappers look for, and the script, declared once
// per process.
const ScriptImageEffectClasses& DeclareScriptImageEffectClasses()
{
    static ScriptImageEffectClasses s_Classes;
    if (s_Classes.inverting != nullptr)
        return s_Classes;
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtImage* core = ozmirt_image_loaded(kCoreModuleAssembly);
    if (core == nullptr)
        core = ozmirt_image_create(kCoreModuleAssembly);
    const int32_t size = int32_t(kManagedObjectHeaderSize + sizeof(void*));
    auto engineClass = [&](const char* name, OzmirtClass* parent)
    {
        OzmirtClass* existing = ozmirt_class_from_name(core, "VirelEngine", name);
        return existing != nullptr ? existing : ozmirt::DeclareClass(core, "VirelEngine", name, parent, size);
    };
    OzmirtClass* object = engineClass("Object", ozmirt::CorlibClass("System", "Object"));
    OzmirtClass* behaviour = engineClass("Behaviour", engineClass("Component", object));
    OzmirtClass* monoBehaviour = engineClass("MonoBehaviour", behaviour);
    s_Classes.renderTexture = engineClass("RenderTexture", engineClass("Texture", object));
    OzmirtImage* game = ozmirt_image_create("ImageEffectScripts.dll");
    s_Classes.inverting = ozmirt::DeclareClass(game, "Game", "InvertingEffect", monoBehaviour, size);
    ozmirt::AddInstanceMethodTyped<&InvertingOnRenderImage>(
        s_Classes.inverting, "OnRenderImage", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
        {ozmirt::TypeOf(s_Classes.renderTexture), ozmirt::TypeOf(s_Classes.renderTexture)});
    s_Classes.destroying = ozmirt::DeclareClass(game, "Game", "DestroyingEffect", monoBehaviour, size);
    ozmirt::AddInstanceMethodTyped<&DestroyingOnRenderImage>(
        s_Classes.destroying, "OnRenderImage", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
        {ozmirt::TypeOf(s_Classes.renderTexture), ozmirt::TypeOf(s_Classes.renderTexture)});
    return s_Classes;
}

ScriptingClassPtr ManagedClassOfRenderTextures(const TypeRecord* type)
{
    return type != nullptr && type->IsDerivedFrom(RenderTexture::GetTypeStatic())
               ? DeclareScriptImageEffectClasses().renderTexture
               : nullptr;
}

// Scripts on the cameras of the scene: a script manager in its slot, the core module's class
// cache over the declared classes and render textures wrapped for the scripts.
class ScriptImageEffectImageTest : public CameraSceneTest
{
protected:
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        m_Classes = &DeclareScriptImageEffectClasses();
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_Scripts = Object::Produce<MonoManager>();
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        m_PreviousHooks = &GetScriptingManagerHooks();
        static const ScriptingManagerHooks kClasses = {
            &ManagedClassOfRenderTextures, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        SetScriptingManagerHooks(&kClasses);
        {
            // The rest of the cache's classes are not declared here.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        s_InvertingMaterial = MakeMaterial(
            blit_gles_test::BlitTestShaderForm("Test/InvertingEffect", {{blit_gles_test::kInvertProgram, false}}));
        s_OnRenderImageCalls = 0;
    }
    void TearDown() override
    {
        s_InvertingMaterial = nullptr;
        CameraSceneTest::TearDown();
        ReleaseCoreModuleClassCache();
        SetScriptingManagerHooks(m_PreviousHooks);
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        Object::Delete(m_Scripts);
    }

    // The plane and cubes of the first scene test.
    void MakePlaneAndCubes()
    {
        Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
        MakeRenderer("Floor", MakeFloor(6.0f, ColorRGBA32(110, 110, 120, 255)), colours, Vector3f(0, 0, 0));
        MakeRenderer("Warm", MakeCube(1.0f, kWarmFaces), colours, Vector3f(-0.9f, 0.5f, 0.5f));
        MakeRenderer("Cool", MakeCube(1.0f, kCoolFaces), colours, Vector3f(0.9f, 0.5f, -0.4f));
    }

    const ScriptImageEffectClasses* m_Classes = nullptr;
    GameManager* m_PreviousScripts = nullptr;
    MonoManager* m_Scripts = nullptr;
    const ScriptingManagerHooks* m_PreviousHooks = nullptr;
};
VIREL_GFX_DEVICE_MODES(ScriptImageEffectImageTest);

// A script with OnRenderImage on the camera's game object filters the frame while it is enabled,
// whether the camera was there first or came after the script; disabled, the camera draws as if
// it had none.
TEST_P(ScriptImageEffectImageTest, AScriptsOnRenderImageFiltersItsCamerasFrameWhileEnabled)
{
    ASSERT_FALSE(HasFatalFailure());
    MakePlaneAndCubes();
    const struct
    {
        const char* name;
        bool cameraFirst;
    } cases[] = {{"the script added to the camera", true}, {"the camera added after the script", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* go = nullptr;
        MonoBehaviour* script = nullptr;
        if (c.cameraFirst)
        {
            go = MakeCamera("Viewer", {Vector3f(0.0f, 3.0f, -5.0f), 30.0f}, ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f))
                     .GetGameObjectPtr();
            script =
                static_cast<MonoBehaviour*>(AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->inverting));
        }
        else
        {
            go = KeepObject(CreateGameObject("Viewer", {"Transform"}));
            script =
                static_cast<MonoBehaviour*>(AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->inverting));
            // Placed and set up as MakeCamera does.
            Transform& transform = *go->QueryComponent<Transform>();
            transform.SetPosition(Vector3f(0.0f, 3.0f, -5.0f));
            transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 30.0f * 3.14159265f / 180.0f));
            Camera& camera = *static_cast<Camera*>(AddComponent(*go, Camera::GetTypeStatic()));
            camera.SetClearFlags(Camera::kClearSolidColor);
            camera.SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
            camera.SetNearClipPlane(0.3f);
            camera.SetFarClipPlane(30.0f);
            camera.SetFieldOfView(50.0f);
            camera.SetRenderingPath(1);
            camera.ResetAspect();
        }
        ASSERT_NE(nullptr, script);
        ASSERT_NE(nullptr, script->GetMethod(kScriptMethodOnRenderImage));
        const int callsBefore = s_OnRenderImageCalls;

        ConsoleCapture console;
        const TestImage inverted = RenderScreen();
        EXPECT_EQ(callsBefore + 1, s_OnRenderImageCalls);
        EXPECT_TRUE(MatchesReferenceImage(inverted, "Runtime/Lighting/Tests/fixtures/camera-script-image-effect.png"));
        // The background (0.1, 0.1, 0.25) inverted.
        const std::vector<int> sky = PixelAt(32, 62);
        EXPECT_NEAR(230, sky[0], 3);
        EXPECT_NEAR(191, sky[2], 3);

        script->SetEnabled(false);
        const TestImage plain = RenderScreen();
        EXPECT_EQ(callsBefore + 1, s_OnRenderImageCalls) << "a disabled script filters nothing";
        EXPECT_TRUE(MatchesReferenceImage(plain, "Runtime/Lighting/Tests/fixtures/camera-plane-and-cubes.png"));
        EXPECT_EQ("", console.Text());
        EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount()) << "the chain's temporaries are back in the pool";
        DestroyObjectImmediate(go);
    }
}

// A script's OnRenderImage that destroys its camera's game object, alone or before or after
// another filter: nothing reads the camera or its filters afterwards, a camera after it still
// draws, and the chain's temporaries go back to the pool. One that destroys the script of the
// filter after it leaves the frame as that filter received it. The objects are deleted at once
// rather than on the deleting thread, so that a read of a destroyed one is caught every time.
TEST_P(ScriptImageEffectImageTest, AnOnRenderImageThatDestroysItsCameraEndsTheCamerasFrame)
{
    ASSERT_FALSE(HasFatalFailure());
    MakePlaneAndCubes();
    const struct
    {
        const char* name;
        bool invertingFirst;
        bool invertingAfter;
        // The script destroyed is the inverting one after it, not the camera's game object.
        bool destroysNextScript;
    } cases[] = {{"alone", false, false, false},
                 {"after another filter", true, false, false},
                 {"before another", false, true, false},
                 {"destroying the next filter's script", false, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera& viewer = MakeCamera("Viewer", {Vector3f(0.0f, 3.0f, -5.0f), 30.0f}, ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
        GameObject* go = viewer.GetGameObjectPtr();
        const int32_t id = go->GetInstanceID();
        if (c.invertingFirst)
            AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->inverting);
        AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->destroying);
        Object* next =
            c.invertingAfter ? AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->inverting) : nullptr;
        s_DestroyedByEffect = c.destroysNextScript ? next->GetInstanceID() : 0;
        // A camera drawn after a destroyed one shows the plain scene.
        GameObject* after = c.destroysNextScript ? nullptr
                                                 : MakeCamera("After", {Vector3f(0.0f, 3.0f, -5.0f), 30.0f},
                                                              ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f))
                                                       .GetGameObjectPtr();
        if (after != nullptr)
            after->QueryComponent<Camera>()->SetDepth(1.0f);
        const int callsBefore = s_OnRenderImageCalls;

        StopBatchDeleteThread();
        const TestImage plain = RenderScreen();
        StartBatchDeleteThread();
        s_DestroyedByEffect = 0;
        EXPECT_EQ(c.destroysNextScript, Object::IDToPointer(id) != nullptr);
        EXPECT_EQ(callsBefore + (c.invertingFirst ? 2 : 1), s_OnRenderImageCalls);
        EXPECT_TRUE(MatchesReferenceImage(plain, "Runtime/Lighting/Tests/fixtures/camera-plane-and-cubes.png"));
        EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount()) << "the chain's temporaries are back in the pool";
        for (GameObject* left : {c.destroysNextScript ? go : nullptr, after})
            if (left != nullptr)
                DestroyObjectImmediate(left);
    }
}
} // namespace
