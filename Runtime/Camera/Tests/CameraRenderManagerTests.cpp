#include "Runtime/Camera/CameraRenderManager.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Tests/WillRenderProbe.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// What the walk did, as "cull <name>" on each camera's "OnPreCull" and "render <name>" on its
// "OnPreRender", and "overlay <A|B> <name>" when an overlay reached a camera's render; a test
// may run code of its own inside either message of one camera, as a script's OnPreCull or
// OnPreRender would.
std::vector<std::string> s_Walk;
std::function<void(Camera&)> s_DuringCull;
std::function<void(Camera&)> s_DuringRender;

std::string NameOf(Camera& camera)
{
    return camera.GetGameObject().GetName();
}

std::vector<std::string> SortedCopy(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The screen the on-screen cameras draw on.
bool FixtureScreenSize(int& width, int& height)
{
    width = 200;
    height = 100;
    return true;
}
const RenderTextureScreenHooks kFixtureScreen = {&FixtureScreenSize};

// The cameras render for real on the fixture's recording device, with a temporary pool and the
// global pass state the renders need; each camera carries a will-render probe that notes its
// messages in the walk.
class CameraRenderManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Manager = GetCameraRenderManager();
        ASSERT_NE(nullptr, m_Manager) << "the cameras' library makes the manager at start-up";
        ASSERT_TRUE(m_Manager->GetOnScreenCameras().empty());
        ASSERT_TRUE(m_Manager->GetOffScreenCameras().empty());
        s_Walk.clear();
        s_DuringCull = nullptr;
        s_DuringRender = nullptr;
        m_SavedScreen = &GetRenderTextureScreenHooks();
        SetRenderTextureScreenHooks(&kFixtureScreen);
        m_Device.SetAnswer(149, true); // a valid device state, for the renders to go ahead
        SetGfxDevice(&m_Device);
        m_OwnPool = GetTempRenderTexturePool() == nullptr;
        if (m_OwnPool)
            CreateTempRenderTexturePool();
        m_OwnPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnPassState)
            CreateGlobalShaderPassState();
    }
    void TearDown() override
    {
        s_DuringCull = nullptr;
        s_DuringRender = nullptr;
        // Tests destroy some of their objects themselves.
        for (const int32_t id : m_Made)
            if (Object* go = Object::IDToPointer(id))
                DestroyObjectImmediate(go);
        for (RenderTexture* texture : m_Textures)
            DestroyObjectImmediate(texture);
        m_Manager->SetCurrentCamera(nullptr);
        ReleaseGrabTextures();
        if (m_OwnPassState)
            DestroyGlobalShaderPassState();
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        SetGfxDevice(nullptr);
        SetRenderTextureScreenHooks(m_SavedScreen);
    }

    // An active camera game object with a probe; it joins the manager as it becomes active.
    Camera& Make(const char* name, float depth = 0.0f, RenderTexture* target = nullptr, bool active = true)
    {
        GameObject* go = CreateGameObjectWithHideFlags(name, false, 0, {"Transform", "Camera", "WillRenderProbe"});
        m_Made.push_back(go->GetInstanceID());
        WillRenderProbe& probe = *go->QueryComponent<WillRenderProbe>();
        probe.onPreCull = [](Camera& camera)
        {
            s_Walk.push_back("cull " + NameOf(camera));
            if (const std::function<void(Camera&)> during = s_DuringCull)
                during(camera);
        };
        probe.onPreRender = [](Camera& camera)
        {
            EXPECT_EQ(&camera, GetCameraRenderManager()->GetCurrentCamera());
            s_Walk.push_back("render " + NameOf(camera));
            if (const std::function<void(Camera&)> during = s_DuringRender)
                during(camera);
        };
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetDepth(depth);
        if (target != nullptr)
            camera.SetTargetTexture(target);
        if (active)
            go->Activate();
        return camera;
    }

    RenderTexture* MakeTexture()
    {
        RenderTexture* texture = Object::Produce<RenderTexture>();
        m_Textures.push_back(texture);
        return texture;
    }

    std::vector<std::string> Names(const CameraRenderManager::CameraList& list) const
    {
        std::vector<std::string> names;
        for (const int32_t id : list)
        {
            Object* object = Object::IDToPointer(id);
            names.push_back(object != nullptr ? NameOf(*static_cast<Camera*>(object)) : "gone");
        }
        return names;
    }

    // The viewports the device was given, in order, each once where it was set again at once.
    std::vector<RectInt> Viewports()
    {
        std::vector<RectInt> rects;
        for (const GfxCallRecord* call : m_Device.GetLog().Calls(49))
        {
            RectInt rect;
            std::memcpy(&rect, call->arguments[0].bytes.data(), sizeof(rect));
            if (rects.empty() || !(rects.back() == rect))
                rects.push_back(rect);
        }
        return rects;
    }

    static void SetEnabled(Camera& camera, bool enabled) { camera.SetEnabled(enabled); }

    CameraRenderManager* m_Manager = nullptr;
    std::vector<int32_t> m_Made;
    std::vector<RenderTexture*> m_Textures;
    RenderTextureTestCaps m_Caps;
    RenderTextureTestDevice m_Device;
    const RenderTextureScreenHooks* m_SavedScreen = nullptr;
    bool m_OwnPool = false;
    bool m_OwnPassState = false;
};
} // namespace

TEST_F(CameraRenderManagerTest, CamerasAreOrderedByTheirDepthWhenTheyAreAdded)
{
    Camera& first = Make("first");
    Camera& second = Make("second");
    Camera& early = Make("early", -1.0f);
    Camera& late = Make("late", 2.0f);
    // Each draws into its own quarter of the screen, to be told apart in the device's calls.
    first.SetNormalizedViewportRect(Rectf(0.25f, 0.0f, 0.25f, 1.0f));
    second.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.25f, 1.0f));
    early.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.25f, 1.0f));
    late.SetNormalizedViewportRect(Rectf(0.75f, 0.0f, 0.25f, 1.0f));
    // Equal depths keep the order of adding; a lower depth goes before all of them.
    EXPECT_EQ((std::vector<std::string>{"early", "first", "second", "late"}), Names(m_Manager->GetOnScreenCameras()));
    m_Device.GetLog().Clear();
    m_Manager->RenderCameras(0);
    EXPECT_EQ((std::vector<std::string>{"cull early", "render early", "cull first", "render first", "cull second",
                                        "render second", "cull late", "render late"}),
              s_Walk);
    // Every camera's render binds its target and sets its own viewport on the device.
    EXPECT_EQ((std::vector<RectInt>{{0, 0, 50, 100}, {50, 0, 50, 100}, {100, 0, 50, 100}, {150, 0, 50, 100}}),
              Viewports());

    // A new depth counts only once the camera is added again.
    first.SetDepth(5.0f);
    EXPECT_EQ((std::vector<std::string>{"early", "first", "second", "late"}), Names(m_Manager->GetOnScreenCameras()));
    SetEnabled(first, false);
    SetEnabled(first, true);
    EXPECT_EQ((std::vector<std::string>{"early", "second", "late", "first"}), Names(m_Manager->GetOnScreenCameras()));
}

TEST_F(CameraRenderManagerTest, TheTargetTextureAtAddingChoosesTheList)
{
    Make("screen");
    Camera& mirror = Make("mirror", 0.0f, MakeTexture());
    Camera& later = Make("later");
    EXPECT_EQ((std::vector<std::string>{"screen", "later"}), Names(m_Manager->GetOnScreenCameras()));
    EXPECT_EQ((std::vector<std::string>{"mirror"}), Names(m_Manager->GetOffScreenCameras()));

    m_Manager->RenderTextureCameras();
    EXPECT_EQ((std::vector<std::string>{"cull mirror", "render mirror"}), s_Walk);

    // Giving a listed camera a target moves it to the off-screen list at once, and taking it
    // away moves it back; the same target again changes nothing.
    RenderTexture* target = MakeTexture();
    later.SetTargetTexture(target);
    EXPECT_EQ((std::vector<std::string>{"screen"}), Names(m_Manager->GetOnScreenCameras()));
    EXPECT_EQ((std::vector<std::string>{"mirror", "later"}), Names(m_Manager->GetOffScreenCameras()));
    later.SetTargetTexture(target);
    EXPECT_EQ((std::vector<std::string>{"mirror", "later"}), Names(m_Manager->GetOffScreenCameras()));
    mirror.SetTargetTexture(nullptr);
    EXPECT_EQ((std::vector<std::string>{"screen", "mirror"}), Names(m_Manager->GetOnScreenCameras()));
    EXPECT_EQ((std::vector<std::string>{"later"}), Names(m_Manager->GetOffScreenCameras()));
    SetEnabled(later, false);
    EXPECT_TRUE(Names(m_Manager->GetOffScreenCameras()).empty());
}

void OverlayA(Camera& camera)
{
    s_Walk.push_back("overlay A " + NameOf(camera));
}
void OverlayB(Camera& camera)
{
    s_Walk.push_back("overlay B " + NameOf(camera));
}

TEST_F(CameraRenderManagerTest, TheInstalledOverlayReachesOnScreenCamerasOnly)
{
    Make("screen");
    Make("mirror", 0.0f, MakeTexture());
    const CameraRenderCallback saved = GetOnScreenCameraOverlay();
    SetOnScreenCameraOverlay(&OverlayA);
    m_Manager->RenderTextureCameras();
    m_Manager->RenderCameras(0);
    m_Manager->RenderCameras(0, &OverlayB);
    SetOnScreenCameraOverlay(nullptr);
    m_Manager->RenderCameras(0);
    SetOnScreenCameraOverlay(saved);
    // Texture cameras get none, the screen camera the overlay unless a callback is given.
    EXPECT_EQ(
        (std::vector<std::string>{"cull mirror", "render mirror", "cull screen", "render screen", "overlay A screen",
                                  "cull screen", "render screen", "overlay B screen", "cull screen", "render screen"}),
        s_Walk);
}

TEST_F(CameraRenderManagerTest, CamerasEnabledDuringRenderingJoinAfterTheEntryPoint)
{
    Camera& mirror = Make("mirror", 0.0f, MakeTexture());
    Camera& main = Make("main");
    Camera& extra = Make("extra", -1.0f, nullptr, false);
    Camera& overlay = Make("overlay", 1.0f, nullptr, false);

    // Enabled from inside the texture cameras' pass: an on-screen camera that still renders in
    // the same frame's screen pass.
    s_DuringCull = [&](Camera& camera)
    {
        if (&camera != &mirror)
            return;
        extra.GetGameObject().Activate();
        EXPECT_TRUE(m_Manager->IsRendering());
        EXPECT_EQ((std::vector<std::string>{"main"}), Names(m_Manager->GetOnScreenCameras()));
        EXPECT_EQ((std::vector<std::string>{"extra"}), Names(m_Manager->GetPendingAdditions()));
    };
    m_Manager->RenderTextureCameras();
    EXPECT_FALSE(m_Manager->IsRendering());
    EXPECT_TRUE(m_Manager->GetPendingAdditions().empty());

    // Enabled from inside the screen pass: it renders from the next entry point on.
    s_Walk.clear();
    s_DuringCull = nullptr;
    s_DuringRender = [&](Camera& camera)
    {
        if (&camera == &main)
            overlay.GetGameObject().Activate();
    };
    m_Manager->RenderCameras(0);
    EXPECT_EQ((std::vector<std::string>{"cull extra", "render extra", "cull main", "render main"}), s_Walk);
    s_Walk.clear();
    s_DuringRender = nullptr;
    m_Manager->RenderCameras(0);
    EXPECT_EQ((std::vector<std::string>{"cull extra", "render extra", "cull main", "render main", "cull overlay",
                                        "render overlay"}),
              s_Walk);
}

TEST_F(CameraRenderManagerTest, PendingChangesApplyRemovalsFirstAndLeaveEachCameraOnce)
{
    struct Case
    {
        const char* name;
        bool listedBefore;
        std::vector<bool> enableSteps;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"added then removed in one pass", false, {true, false}, {"main"}},
        {"removed then added again in one pass", true, {false, true}, {"main", "toggled"}},
        {"removed, added and removed", true, {false, true, false}, {"main"}},
        {"added twice", false, {true, false, true}, {"main", "toggled"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Camera& main = Make("main");
        Camera& toggled = Make("toggled", 1.0f, nullptr, c.listedBefore);
        s_DuringCull = [&](Camera& camera)
        {
            if (&camera != &main)
                return;
            for (const bool enable : c.enableSteps)
            {
                if (enable)
                {
                    SetEnabled(toggled, true);
                    toggled.GetGameObject().Activate();
                }
                else
                    SetEnabled(toggled, false);
            }
        };
        m_Manager->RenderCameras(0);
        EXPECT_EQ(c.after, Names(m_Manager->GetOnScreenCameras()));
        EXPECT_TRUE(m_Manager->GetPendingAdditions().empty());
        EXPECT_TRUE(m_Manager->GetPendingRemovals().empty());
        s_DuringCull = nullptr;
        DestroyObjectImmediate(&main.GetGameObject());
        DestroyObjectImmediate(&toggled.GetGameObject());
    }
}

TEST_F(CameraRenderManagerTest, ACameraDisabledOrDestroyedWhileCulledIsNotRendered)
{
    Camera& shy = Make("shy");
    Make("after", 1.0f);
    s_DuringCull = [&](Camera& camera)
    {
        if (&camera == &shy)
            SetEnabled(shy, false);
    };
    m_Manager->RenderCameras(0);
    EXPECT_EQ((std::vector<std::string>{"cull shy", "cull after", "render after"}), s_Walk);

    // A camera destroyed by a script during its culling or its render: the walk goes on, nothing
    // reads the camera afterwards, and its id does not stay behind in the list. The objects are
    // deleted at once rather than on the deleting thread, so that a read of the destroyed camera
    // is caught every time.
    SetEnabled(shy, true);
    Make("doomed", 0.5f);
    StopBatchDeleteThread();
    const auto destroyIfNamed = [](const char* name)
    {
        return [name](Camera& camera)
        {
            if (NameOf(camera) == name)
                DestroyObjectImmediate(&camera.GetGameObject());
        };
    };
    s_Walk.clear();
    s_DuringCull = destroyIfNamed("shy");
    s_DuringRender = destroyIfNamed("doomed");
    m_Manager->RenderCameras(0);
    StartBatchDeleteThread();
    EXPECT_EQ((std::vector<std::string>{"cull shy", "cull doomed", "render doomed", "cull after", "render after"}),
              s_Walk);
    EXPECT_EQ((std::vector<std::string>{"after"}), Names(m_Manager->GetOnScreenCameras()));
}

TEST_F(CameraRenderManagerTest, OnlyCamerasOfAnActiveDisplayAreDrawnOnIt)
{
    Make("main");
    Camera& second = Make("second display");
    second.SetTargetDisplay(1);
    SetEnabled(second, false);
    SetEnabled(second, true);
    // Without a platform only display 0 is active.
    for (int32_t display = 0; display < kPlayerMaxDisplayCount; ++display)
        m_Manager->RenderCameras(display);
    EXPECT_EQ((std::vector<std::string>{"cull main", "render main"}), s_Walk);
}

TEST_F(CameraRenderManagerTest, TheCurrentCameraIsTheOneRenderingOrTheFirstOnScreenCamera)
{
    EXPECT_EQ(nullptr, m_Manager->GetCurrentCamera());
    Camera& first = Make("first");
    Camera& second = Make("second", 1.0f);
    m_Manager->RenderCameras(0);
    // The last rendered camera stays current after the entry point.
    EXPECT_EQ(&second, m_Manager->GetCurrentCamera());

    SetEnabled(second, false);
    EXPECT_EQ(&first, m_Manager->GetCurrentCamera());
    SetEnabled(first, false);
    EXPECT_EQ(nullptr, m_Manager->GetCurrentCamera());

    // Removing a camera that is not current changes nothing.
    SetEnabled(first, true);
    m_Manager->SetCurrentCamera(&first);
    SetEnabled(second, true);
    SetEnabled(second, false);
    EXPECT_EQ(&first, m_Manager->GetCurrentCamera());
}

TEST_F(CameraRenderManagerTest, MotionVectorsAreWantedByAnEnabledCameraOfEitherList)
{
    Camera& main = Make("main");
    Camera& mirror = Make("mirror", 0.0f, MakeTexture());
    EXPECT_FALSE(m_Manager->AnyCameraNeedsMotionVectors());
    mirror.SetDepthTextureMode(4);
    EXPECT_TRUE(m_Manager->AnyCameraNeedsMotionVectors());
    mirror.SetDepthTextureMode(1 | 2);
    EXPECT_FALSE(m_Manager->AnyCameraNeedsMotionVectors());
    main.SetDepthTextureMode(4 | 1);
    EXPECT_TRUE(m_Manager->AnyCameraNeedsMotionVectors());
}

namespace
{
using scriptstest::ManagedObject;

// The game objects whose script's OnRenderObject ran, in call order; a test may run code of its
// own inside each call, as the script would.
std::vector<std::string> s_RenderObjectCalls;
std::function<void(MonoBehaviour&)> s_DuringRenderObject;

void DrawnOnRenderObject(ManagedObject* self)
{
    MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(self->m_CachedPtr);
    s_RenderObjectCalls.push_back(behaviour.GetGameObject().GetName());
    if (const std::function<void(MonoBehaviour&)> during = s_DuringRenderObject)
        during(behaviour);
}

struct RenderObjectClasses
{
    OzmirtClass* drawn; // Cameras.Drawn : MonoBehaviour, with OnRenderObject
};

void DeclareRenderObjectClasses(RenderObjectClasses& c)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("CameraRenderManagerTests.dll");
    c.drawn = ozmirt::DeclareClass(image, "Cameras", "Drawn", core.monoBehaviour, int32_t(sizeof(ManagedObject)));
    ozmirt::AddInstanceMethod<&DrawnOnRenderObject>(c.drawn, "OnRenderObject");
}
} // namespace

TEST_F(CameraRenderManagerTest, OnRenderObjectCallsEachLinkedBehaviourOncePerPass)
{
    const RenderObjectClasses& classes = scriptstest::DeclareOnce(&DeclareRenderObjectClasses);
    scriptstest::GetManager();
    s_RenderObjectCalls.clear();
    s_DuringRenderObject = nullptr;
    m_Manager->InvokeOnRenderObjectCallbacks();
    EXPECT_TRUE(s_RenderObjectCalls.empty());

    // Each script joins the list as its game object becomes active, through the hooks the cameras'
    // library installed.
    const auto script = [&](const char* name, bool active) -> MonoBehaviour&
    {
        GameObject* go = scriptstest::MakeGameObjectWithTransform(name, nullptr, false);
        m_Made.push_back(go->GetInstanceID());
        MonoBehaviour* behaviour = scriptstest::AddScriptComponent(*go, classes.drawn);
        if (active)
            go->Activate();
        return *behaviour;
    };
    MonoBehaviour& a = script("a", true);
    MonoBehaviour& b = script("b", true);
    MonoBehaviour& c = script("c", true);
    MonoBehaviour& late = script("late", false);
    // b disables itself in its call; a's call activates another script, which waits.
    s_DuringRenderObject = [&](MonoBehaviour& behaviour)
    {
        if (&behaviour == &a)
            late.GetGameObject().Activate();
        if (&behaviour == &b)
            b.SetEnabled(false);
    };
    m_Manager->InvokeOnRenderObjectCallbacks();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), s_RenderObjectCalls);

    s_RenderObjectCalls.clear();
    s_DuringRenderObject = nullptr;
    m_Manager->InvokeOnRenderObjectCallbacks();
    EXPECT_EQ((std::vector<std::string>{"a", "late", "c"}), s_RenderObjectCalls);

    // One disabled by an earlier call of the same pass is not called.
    s_RenderObjectCalls.clear();
    s_DuringRenderObject = [&](MonoBehaviour& behaviour)
    {
        if (&behaviour == &a)
            c.SetEnabled(false);
    };
    m_Manager->InvokeOnRenderObjectCallbacks();
    s_DuringRenderObject = nullptr;
    EXPECT_EQ((std::vector<std::string>{"a", "late"}), s_RenderObjectCalls);

    // A camera's render calls the pass after its scene.
    Make("main");
    s_RenderObjectCalls.clear();
    m_Manager->RenderCameras(0);
    EXPECT_EQ((std::vector<std::string>{"a", "late"}), s_RenderObjectCalls);
}

namespace
{
// The code a test runs inside the standalone-render hooks, the standalone-render callbacks and
// the on-screen overlay, as the scripts those reach would.
std::function<void()> s_DuringHook;
std::function<void()> s_DuringCallback;
std::function<void()> s_DuringOverlay;
void Run(const std::function<void()>& during)
{
    if (const std::function<void()> copy = during)
        copy();
}
void DuringFirstStandaloneHook(void*)
{
    Run(s_DuringHook);
}
void DuringSecondStandaloneHook() {}
void DuringStandaloneCallback(void*)
{
    Run(s_DuringCallback);
}
void DuringOverlay(Camera&)
{
    Run(s_DuringOverlay);
}
} // namespace

// A script may destroy the camera being rendered from any of the calls its render makes, in the
// camera loop or in a render of its own (a script's Camera.Render or Camera.RenderToCubemap): the
// camera is not read again, the loop goes on with the next camera, and a render of its own still
// puts back the current camera and the device's frame. The objects are deleted at once rather
// than on the deleting thread, so that a read of the destroyed camera is caught every time.
TEST_F(CameraRenderManagerTest, ACameraDestroyedByAScriptDuringItsRenderIsNotReadAgain)
{
    enum class How
    {
        kWalk,
        kStandalone,
        kCubemap,
    };
    enum class When
    {
        kPreCull,
        kPreRender,
        kPostRender,
        kRenderObject,
        kOverlay,
        kStandaloneHook,
        kStandaloneCallback,
    };
    struct Case
    {
        const char* what;
        How how;
        When when;
        // The camera current before the render is the one destroyed.
        bool destroysCurrent;
    };
    const Case cases[] = {
        {"OnPostRender in the loop", How::kWalk, When::kPostRender, false},
        {"OnRenderObject in the loop", How::kWalk, When::kRenderObject, false},
        {"the overlay in the loop", How::kWalk, When::kOverlay, false},
        {"OnPreCull on its own", How::kStandalone, When::kPreCull, false},
        {"OnPreRender on its own", How::kStandalone, When::kPreRender, false},
        {"OnPostRender on its own", How::kStandalone, When::kPostRender, false},
        {"OnRenderObject on its own", How::kStandalone, When::kRenderObject, false},
        {"the standalone-render hooks", How::kStandalone, When::kStandaloneHook, false},
        {"the standalone-render callbacks", How::kStandalone, When::kStandaloneCallback, false},
        {"OnPreCull into a cube map", How::kCubemap, When::kPreCull, false},
        {"OnPostRender into a cube map", How::kCubemap, When::kPostRender, false},
        {"OnPostRender on its own, the camera current before", How::kStandalone, When::kPostRender, true},
    };

    const RenderObjectClasses& classes = scriptstest::DeclareOnce(&DeclareRenderObjectClasses);
    scriptstest::GetManager();
    GameObject* drawn = scriptstest::MakeGameObjectWithTransform("drawn", nullptr, false);
    m_Made.push_back(drawn->GetInstanceID());
    scriptstest::AddScriptComponent(*drawn, classes.drawn);
    drawn->Activate();
    RenderTexture* cube = MakeTexture();
    ASSERT_TRUE(cube->SetDimension(kTexDimCube));
    ASSERT_TRUE(cube->SetWidth(16));
    ASSERT_TRUE(cube->SetHeight(16));
    static const StandaloneRenderHooks kHooks = {&DuringFirstStandaloneHook, nullptr, &DuringSecondStandaloneHook};
    const StandaloneRenderHooks* savedHooks = &GetStandaloneRenderHooks();
    SetStandaloneRenderHooks(&kHooks);
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.cameraStandaloneRender.Register(&DuringStandaloneCallback);
    Camera& other = Make("other", 1.0f);

    StopBatchDeleteThread();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Camera& rendered = Make("doomed");
        Camera& doomed = c.destroysCurrent ? other : rendered;
        const int32_t id = doomed.GetInstanceID();
        const std::function<void()> destroy = [id]()
        {
            if (Object* camera = Object::IDToPointer(id))
                DestroyObjectImmediate(&static_cast<Camera*>(camera)->GetGameObject());
        };
        const auto destroyFromCamera = [destroy](Camera&) { destroy(); };
        const auto destroyFromScript = [destroy](MonoBehaviour&) { destroy(); };
        s_DuringCull = c.when == When::kPreCull ? destroyFromCamera : std::function<void(Camera&)>();
        s_DuringRender = c.when == When::kPreRender ? destroyFromCamera : std::function<void(Camera&)>();
        if (c.when == When::kPostRender)
            rendered.GetGameObject().QueryComponent<WillRenderProbe>()->onPostRender = destroyFromCamera;
        s_DuringRenderObject =
            c.when == When::kRenderObject ? destroyFromScript : std::function<void(MonoBehaviour&)>();
        s_DuringHook = c.when == When::kStandaloneHook ? destroy : std::function<void()>();
        s_DuringCallback = c.when == When::kStandaloneCallback ? destroy : std::function<void()>();
        s_DuringOverlay = c.when == When::kOverlay ? destroy : std::function<void()>();
        if (m_Device.IsInsideFrame())
            m_Device.EndFrame();

        s_Walk.clear();
        switch (c.how)
        {
        case How::kWalk:
            m_Manager->RenderCameras(0, c.when == When::kOverlay ? &DuringOverlay : nullptr);
            EXPECT_EQ((std::vector<std::string>{"cull doomed", "render doomed", "cull other", "render other"}), s_Walk);
            EXPECT_EQ((std::vector<std::string>{"other"}), Names(m_Manager->GetOnScreenCameras()));
            break;
        case How::kStandalone:
            m_Manager->SetCurrentCamera(&other);
            rendered.StandaloneRender(0, nullptr, nullptr);
            EXPECT_EQ(c.destroysCurrent ? nullptr : &other, m_Manager->GetCurrentCamera());
            EXPECT_FALSE(m_Device.IsInsideFrame());
            break;
        case How::kCubemap:
            m_Manager->SetCurrentCamera(&other);
            EXPECT_FALSE(rendered.RenderToCubemap(cube, 0x3F, 1));
            EXPECT_EQ(&other, m_Manager->GetCurrentCamera());
            EXPECT_FALSE(m_Device.IsInsideFrame());
            break;
        }
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
    }
    StartBatchDeleteThread();

    s_DuringHook = nullptr;
    s_DuringCallback = nullptr;
    s_DuringOverlay = nullptr;
    s_DuringRenderObject = nullptr;
    callbacks.cameraStandaloneRender.Unregister(&DuringStandaloneCallback);
    SetStandaloneRenderHooks(savedHooks);
}

namespace
{
std::vector<std::string> s_PipelineCameras;
bool s_PipelineConfigured = false;
const CameraCustomPipelineHooks kRecordingPipeline = {
    []() { return s_PipelineConfigured; },
    [](Camera* const* cameras, size_t count)
    {
        EXPECT_FALSE(GetCameraRenderManager()->IsRendering());
        for (size_t i = 0; i < count; ++i)
            s_PipelineCameras.push_back(NameOf(*cameras[i]));
    },
};
} // namespace

TEST_F(CameraRenderManagerTest, ACustomPipelineGetsTheDisplaysCamerasEnabledOrNot)
{
    Make("main");
    Camera& off = Make("off", 1.0f);
    Camera& elsewhere = Make("elsewhere", 2.0f);
    elsewhere.SetTargetDisplay(1);
    // Disabled while listed: the manager would skip it, the pipeline still gets it.
    off.SetEnabled(false);
    m_Manager->AddCamera(&off);

    const CameraCustomPipelineHooks* installed = &GetCameraCustomPipelineHooks();
    SetCameraCustomPipelineHooks(&kRecordingPipeline);
    s_PipelineCameras.clear();
    for (const bool configured : {false, true})
    {
        SCOPED_TRACE(configured);
        s_PipelineConfigured = configured;
        s_Walk.clear();
        m_Manager->RenderCameras(0);
    }
    // The cameras' library's own pipeline hooks come back for later tests.
    SetCameraCustomPipelineHooks(installed);
    m_Manager->RemoveCamera(&off);
    EXPECT_EQ((std::vector<std::string>{"main", "off"}), s_PipelineCameras);
    EXPECT_TRUE(s_Walk.empty()) << "no camera is culled or rendered by the manager";
}

namespace
{
// A one-frame draw that says when it goes.
class LoggedIntermediateRenderer : public IntermediateRenderer
{
public:
    LoggedIntermediateRenderer(std::vector<std::string>& log, std::string name)
        : IntermediateRenderer(11), m_Log(log), m_Name(std::move(name))
    {
    }
    ~LoggedIntermediateRenderer() override { m_Log.push_back(m_Name); }

private:
    std::vector<std::string>& m_Log;
    std::string m_Name;
};
} // namespace

TEST_F(CameraRenderManagerTest, OneFrameDrawsGoAfterTheirCameraRendersInBatchModeAndOnADeviceReset)
{
    Camera& main = Make("main");
    Camera& off = Make("off", 1.0f);
    Camera& mirror = Make("mirror", 0.0f, MakeTexture());
    SetEnabled(off, false);
    m_Manager->AddCamera(&off);
    PerCameraIntermediateRenderers& perCamera = *GetPerCameraIntermediateRenderers();
    std::vector<std::string> destroyed;
    const auto draw = [&](const char* name, Camera* camera)
    {
        IntermediateRenderers* list = camera != nullptr ? perCamera.GetOrCreate(camera->GetInstanceID())
                                                        : &GetSceneRendererRegistry().GetIntermediateRenderers();
        list->Add(new LoggedIntermediateRenderer(destroyed, name));
    };
    // Each rendered camera's own draws go after its render; the draws of a camera that was not
    // rendered stay, and so do those every camera culls.
    s_DuringRender = [&](Camera& camera)
    {
        const std::string own = NameOf(camera) + "'s";
        EXPECT_EQ(destroyed.end(), std::find(destroyed.begin(), destroyed.end(), own)) << "gone before the render";
    };
    draw("main's", &main);
    draw("mirror's", &mirror);
    draw("off's", &off);
    draw("everyone's", nullptr);
    m_Manager->RenderTextureCameras();
    m_Manager->RenderCameras(0);
    EXPECT_EQ((std::vector<std::string>{"mirror's", "main's"}), destroyed);

    destroyed.clear();
    draw("main's again", &main);
    m_Manager->ClearIntermediateRenderersInBatchMode();
    EXPECT_EQ((std::vector<std::string>{"main's again", "off's"}), SortedCopy(destroyed));

    destroyed.clear();
    draw("main's last", &main);
    GetGfxDeviceResetCallbacks().Invoke();
    EXPECT_EQ((std::vector<std::string>{"everyone's", "main's last"}), SortedCopy(destroyed));
    m_Manager->RemoveCamera(&off);
}

TEST_F(CameraRenderManagerTest, AScreenSizeChangeResetsTheImplicitAspectsOfOnScreenCameras)
{
    static int s_Width = 0;
    static int s_Height = 0;
    static const RenderTextureScreenHooks kScreen = {[](int& width, int& height)
                                                     {
                                                         width = s_Width;
                                                         height = s_Height;
                                                         return true;
                                                     }};
    const RenderTextureScreenHooks* saved = &GetRenderTextureScreenHooks();
    SetRenderTextureScreenHooks(&kScreen);
    s_Width = 200;
    s_Height = 100;
    Camera& follows = Make("follows");
    Camera& fixed = Make("fixed");
    fixed.SetAspect(3.0f);
    Camera& mirror = Make("mirror", 0.0f, MakeTexture());
    const float mirrorAspect = mirror.GetAspect();
    EXPECT_FLOAT_EQ(2.0f, follows.GetAspect());

    s_Width = 300;
    m_Manager->ResetAspectOfOnScreenCameras();
    SetRenderTextureScreenHooks(saved);
    EXPECT_FLOAT_EQ(3.0f, follows.GetAspect());
    EXPECT_TRUE(follows.IsAspectImplicit());
    EXPECT_FLOAT_EQ(3.0f, fixed.GetAspect());
    EXPECT_FALSE(fixed.IsAspectImplicit());
    EXPECT_FLOAT_EQ(mirrorAspect, mirror.GetAspect());
}

TEST_F(CameraRenderManagerTest, TheFrameMovesTheMotionVectorFrameOnOnlyWhileACameraAsksForIt)
{
    Camera& main = Make("main");
    const RendererTypeUpdater* updater = GetRendererTypeUpdater();
    ASSERT_NE(nullptr, updater);
    const int32_t before = updater->GetFrameCounter();
    PlayerLoop();
    EXPECT_EQ(before, updater->GetFrameCounter());
    main.SetDepthTextureMode(4);
    PlayerLoop();
    PlayerLoop();
    EXPECT_EQ(before + 2, updater->GetFrameCounter());
}

// The grab passes of a camera's loop learn its rectangle, target and colour format from the
// record the manager fills as it makes the camera current.
TEST_F(CameraRenderManagerTest, AGrabPassTakesTheRectangleAndColourFormatOfTheCameraItGrabsFor)
{
    RenderTexture* target = MakeTexture();
    ASSERT_TRUE(target->SetWidth(48));
    ASSERT_TRUE(target->SetHeight(24));
    Camera& mirror = Make("mirror", 0.0f, target);
    mirror.SetAllowHDR(true);
    mirror.SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 0.5f));
    Camera& onScreen = Make("on screen");
    onScreen.SetAllowHDR(false);
    onScreen.SetNormalizedViewportRect(Rectf(0.5f, 0.5f, 0.5f, 0.5f));

    struct Case
    {
        Camera* camera;
        RectInt record;
        int textureWidth;
        int textureHeight;
        int colorFormat;
    };
    const Case cases[] = {
        // Into its own target: from the target's corner (clipped to the texture of the viewport's
        // size), in the default HDR format.
        {&mirror, RectInt{0, 0, 24, 12}, 24, 12, 9},
        // On screen: its pixel rectangle, in the default format.
        {&onScreen, RectInt{100, 50, 100, 50}, 100, 50, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(NameOf(*c.camera));
        m_Manager->SetCurrentCamera(c.camera);
        GrabTextureRecordMap map(kMemShader);
        ASSERT_TRUE(GrabTexturesForLoop(map, -1));
        const GrabTextureRecord* record = map.Find(GetGrabTextureNameID());
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.record, (RectInt{record->rect[0], record->rect[1], record->rect[2], record->rect[3]}));
        bool reused = false;
        const RenderTexture* texture = GetGrabTexture(-1, true, false, reused);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.textureWidth, texture->GetDataWidth());
        EXPECT_EQ(c.textureHeight, texture->GetDataHeight());
        // The test device resolves both default formats alike, so the format is read from the
        // record the grab reads.
        const RenderingCameraRecord* camera = GetRenderingCameraRecord();
        ASSERT_NE(nullptr, camera);
        EXPECT_EQ(c.colorFormat, camera->colorFormat);
        EXPECT_EQ(0, camera->stereoMode);
        ReleaseGrabTextures();
        m_Manager->SetCurrentCamera(nullptr);
    }
}

namespace
{
// What the layers below could read of the camera at one moment of the walk.
struct RecordSeen
{
    std::string moment;
    const Camera* camera;
    bool rendering;
};
} // namespace

// Each camera of the walk is recorded for the layers below from its culling to its render's end,
// and the record goes between cameras and after the walk, while the manager's current camera
// stays the last one rendered.
TEST_F(CameraRenderManagerTest, EachWalkedCameraIsRecordedWhileItIsCulledAndRenderedAndNotAfter)
{
    Camera& first = Make("first", 0.0f);
    Camera& second = Make("second", 1.0f);
    std::vector<RecordSeen> seen;
    const auto look = [&seen](const char* moment)
    {
        const RenderingCameraRecord* record = GetRenderingCameraRecord();
        seen.push_back(
            RecordSeen{moment, record != nullptr ? record->camera : nullptr, record != nullptr && record->rendering});
    };
    s_DuringCull = [&](Camera&) { look("cull"); };
    s_DuringRender = [&](Camera&) { look("render"); };
    EXPECT_EQ(nullptr, GetRenderingCameraRecord());
    m_Manager->RenderCameras(0);
    look("after");
    ASSERT_EQ(5u, seen.size());
    const RecordSeen expected[] = {
        {"cull", &first, false},   {"render", &first, true},  {"cull", &second, false},
        {"render", &second, true}, {"after", nullptr, false},
    };
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ(expected[i].moment, seen[i].moment) << i;
        EXPECT_EQ(expected[i].camera, seen[i].camera) << i;
        EXPECT_EQ(expected[i].rendering, seen[i].rendering) << i;
    }
    EXPECT_EQ(&second, m_Manager->GetCurrentCamera());
}

// A camera rendered on its own, as a script's Camera.Render does, is recorded as rendering while
// it renders; afterwards what was recorded before comes back: nothing outside another camera's
// render, that camera inside it.
TEST_F(CameraRenderManagerTest, AStandaloneRenderRecordsItsCameraAndPutsBackWhatWasRecordedBefore)
{
    RenderTexture* target = MakeTexture();
    ASSERT_TRUE(target->SetWidth(48));
    ASSERT_TRUE(target->SetHeight(24));
    GameObject* go = CreateGameObjectWithHideFlags("standalone", false, 0, {"Transform", "Camera", "WillRenderProbe"});
    m_Made.push_back(go->GetInstanceID());
    go->Activate();
    Camera& camera = *go->QueryComponent<Camera>();
    camera.SetTargetTexture(target);
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));
    RenderingCameraRecord during;
    go->QueryComponent<WillRenderProbe>()->onPreRender = [&](Camera&)
    {
        const RenderingCameraRecord* record = GetRenderingCameraRecord();
        ASSERT_NE(nullptr, record);
        during = *record;
    };
    Camera& other = Make("other");

    struct Case
    {
        const char* what;
        Camera* currentBefore;
    };
    for (const Case& c : {Case{"outside a render", nullptr}, Case{"inside another camera's", &other}})
    {
        SCOPED_TRACE(c.what);
        m_Manager->SetCurrentCamera(c.currentBefore);
        during = RenderingCameraRecord();
        camera.StandaloneRender(0, nullptr, nullptr);
        EXPECT_EQ(&camera, during.camera);
        EXPECT_TRUE(during.rendering);
        EXPECT_EQ(Rectf(0.0f, 0.0f, 24.0f, 24.0f), during.pixelRect);
        EXPECT_TRUE(during.hasTargetTexture);
        EXPECT_EQ(48, during.targetTextureWidth);
        EXPECT_EQ(48, during.targetWidth);
        const RenderingCameraRecord* after = GetRenderingCameraRecord();
        EXPECT_EQ(c.currentBefore, after != nullptr ? after->camera : nullptr);
    }
    m_Manager->SetCurrentCamera(nullptr);
    camera.SetTargetTexture(nullptr);
}
