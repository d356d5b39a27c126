/*
 * Renders cameras through Camera::Render on each device mode and checks the pixels, messages,
 * shader values and device state that result. RenderCamera culls into fresh results and then
 * renders with the fixture's TestPerform, whose draw function each test sets to clear, to nest a
 * render or to take a copy of device values. Frame wraps that in a device frame that starts dark
 * red and ends with the back buffer read back, so untouched pixels can be told from cleared ones.
 * Screen hooks, colour space, graphics caps, callbacks and the current camera are shared across
 * tests, so whatever a test changes has to be put back.
 */
#include "Runtime/Camera/Camera.h"

#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/Tests/WillRenderProbe.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
bool RenderScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// Draws a camera's culled scene as the test says (a clear, a nested render, nothing).
class TestPerform : public CameraPerformRenderFunction
{
public:
    std::function<void(Camera&)> draw;
    int calls = 0;
    void Perform(Camera* camera, CullResults* results) override
    {
        // Counted before the checks, so the total is the number of times a render got as far as
        // Perform, even when no draw function is set.
        ++calls;
        if (camera != nullptr && results != nullptr && draw)
            draw(*camera);
    }
};

// Cameras rendered through Camera::Render on each device, directly and through the render
// thread, into a 64x64 back buffer.
class CameraRenderImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&RenderScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        // Saved because the clear test switches the active colour space for the whole process.
        m_SavedColorSpace = GetActiveColorSpace();
        Create();
    }
    void TearDown() override
    {
        // Objects are kept by instance ID, not by pointer: one that is already gone looks up as
        // null and is skipped instead of being destroyed twice.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectImmediate(object);
        SetActiveColorSpace(m_SavedColorSpace);
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        GfxDeviceModesTest::TearDown();
    }

    Camera& MakeCamera(const char* name)
    {
        GameObject* go = CreateGameObject(name, {"Transform", "Camera", "WillRenderProbe"});
        m_Made.push_back(go->GetInstanceID());
        // The built-in values test expects exactly this position back in the camera position and
        // the billboard parameters, so the two have to change together.
        go->QueryComponent<Transform>()->SetPosition(Vector3f(1.0f, 2.0f, -5.0f));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.ResetAspect();
        return camera;
    }
    static WillRenderProbe& Probe(Camera& camera) { return *camera.GetGameObject().QueryComponent<WillRenderProbe>(); }

    // Culls the camera and renders it with the test's perform function and flags.
    void RenderCamera(Camera& camera, uint32_t flags = kRenderFlagSetupTarget)
    {
        // Each render has its own results, which live until Render returns. A draw function may
        // call RenderCamera again without disturbing the outer camera's results.
        CullResults results;
        camera.CullWithFlags(results, 0);
        camera.Render(results, m_PassState, flags, m_Perform, nullptr);
    }

    // A frame whose back buffer starts dark red, then what the function renders.
    TestImage Frame(const std::function<void()>& render)
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        // Red 0.5 is stored as 128 of 255, the value the tests expect where a camera leaves the
        // screen alone.
        const float before[4] = {0.5f, 0.0f, 0.0f, 1.0f};
        // The back buffer has to be bound before the viewport and clear, or they would apply to
        // whatever texture was active.
        RenderTexture::SetActive(nullptr);
        device.SetViewport(RectInt{0, 0, 64, 64});
        device.Clear(kGfxClearAll, before, 1.0f, 0);
        render();
        // What the screen shows, whatever the render left bound.
        RenderTexture::SetActive(nullptr);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    int m_SavedColorSpace = kUninitializedColorSpace;
    std::vector<int32_t> m_Made;
    ShaderPassState m_PassState{kMemTempAlloc};
    TestPerform m_Perform;
};

VIREL_GFX_DEVICE_MODES(CameraRenderImageTest);

TEST_P(CameraRenderImageTest, CamerasClearByTheirClearFlagsInTheProjectsColourSpace)
{
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char* name;
        uint32_t clearFlags;
        // In gamma space the grey 0.5 is written as it is, 128. In linear space it is converted
        // first: 0.5 becomes about 0.214, and 0.214 times 255 is about 55.
        int colorSpace;
        int red;
        // Expected green and blue. Red alone cannot settle the gamma cases, as the starting colour
        // and the grey both have 128 there; green is 128 after a colour clear and 0 without one.
        int grey;
    };
    // The background is mid grey; the frame starts dark red (128, 0, 0). A skybox camera
    // without a skybox material clears to its background.
    const Case cases[] = {
        {"skybox", Camera::kClearSkybox, kGammaColorSpace, 128, 128},
        {"solid colour", Camera::kClearSolidColor, kGammaColorSpace, 128, 128},
        {"solid colour, linear", Camera::kClearSolidColor, kLinearColorSpace, 55, 55},
        {"depth only", Camera::kClearDepthOnly, kGammaColorSpace, 128, 0},
        {"nothing", Camera::kClearNothing, kLinearColorSpace, 128, 0},
    };
    Camera& camera = MakeCamera("Clearing");
    camera.SetBackgroundColor(ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f));
    m_Perform.draw = [](Camera& c) { c.Clear(false); };
    for (const Case& c : cases)
    {
        SetActiveColorSpace(c.colorSpace);
        camera.SetClearFlags(c.clearFlags);
        Frame([&] { RenderCamera(camera); });
        const std::vector<int> pixel = PixelAt(32, 32);
        // The tolerance of 2 allows for rounding when a colour such as 127.5 is stored in eight
        // bits.
        EXPECT_NEAR(c.red, pixel[0], 2) << c.name;
        EXPECT_NEAR(c.grey, pixel[1], 2) << c.name;
        EXPECT_NEAR(c.grey, pixel[2], 2) << c.name;
    }
}

TEST_P(CameraRenderImageTest, TwoCamerasWithDifferentViewportsClearTheirOwnRectangles)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& back = MakeCamera("Back");
    back.SetBackgroundColor(ColorRGBA(0.1f, 0.2f, 0.6f, 1.0f));
    back.SetClearFlags(Camera::kClearSolidColor);
    Camera& inset = MakeCamera("Inset");
    inset.SetBackgroundColor(ColorRGBA(0.9f, 0.8f, 0.1f, 1.0f));
    inset.SetClearFlags(Camera::kClearSolidColor);
    // Half the 64 pixel screen in each direction: the inset covers 32 to 64 on both axes, so pixel
    // (50, 50) is inside it and (10, 10) is outside.
    inset.SetNormalizedViewportRect(Rectf(0.5f, 0.5f, 0.5f, 0.5f));
    m_Perform.draw = [](Camera& c) { c.Clear(false); };
    // The inset's clear keeps to its scissor rectangle with the device's clear; the quad clear
    // needs the built-in clear shader, which these tests do not load.
    GraphicsCaps& caps = GetGraphicsCaps();
    // The caps are shared by the process, so the old value is kept and put back right after the
    // frame, before any check.
    const bool honoursViewport = caps.deviceClearHonoursViewport;
    caps.deviceClearHonoursViewport = true;
    const TestImage image = Frame(
        [&]
        {
            // The full-screen camera goes first; in the other order its clear would cover the
            // inset.
            RenderCamera(back);
            RenderCamera(inset);
        });
    caps.deviceClearHonoursViewport = honoursViewport;
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Camera/Tests/fixtures/camera-two-viewports.png"));
    const std::vector<int> lowerLeft = PixelAt(10, 10);
    const std::vector<int> upperRight = PixelAt(50, 50);
    // Blue 0.6 of the back camera is 153 of 255, and red 0.9 of the inset is 229.5, stored as 230.
    EXPECT_NEAR(153, lowerLeft[2], 2);
    EXPECT_NEAR(230, upperRight[0], 2);
}

TEST_P(CameraRenderImageTest, PreRenderScriptsSeeTheRenderingHideFlagAndPostRenderFollowsTheDraw)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& camera = MakeCamera("Scripted");
    camera.SetHideFlags(0x1);
    uint32_t flagsDuring = 0;
    bool renderingDuring = false;
    // The values are taken inside the callback because the render puts both back before it
    // returns.
    Probe(camera).onPreRender = [&](Camera& c)
    {
        flagsDuring = c.GetHideFlags();
        renderingDuring = c.IsRendering();
    };
    Frame([&] { RenderCamera(camera); });
    // The camera's own 0x1 with 0x40 added for the length of the render; afterwards 0x1 alone is
    // left.
    EXPECT_EQ(0x41u, flagsDuring);
    EXPECT_TRUE(renderingDuring);
    EXPECT_EQ(0x1u, camera.GetHideFlags());
    EXPECT_FALSE(camera.IsRendering());
    EXPECT_EQ(1, Probe(camera).preRenderMessages);
    EXPECT_EQ(1, Probe(camera).postRenderMessages);
    EXPECT_EQ(1, m_Perform.calls);

    // A flag that was already there stays.
    camera.SetHideFlags(0x40);
    Frame([&] { RenderCamera(camera); });
    // Shows that the render returns the bit to its earlier state and does not simply clear it at
    // the end.
    EXPECT_EQ(0x40u, camera.GetHideFlags());

    // A replacement render sends neither message but still draws.
    Frame([&] { RenderCamera(camera, kRenderFlagSetupTarget | kRenderFlagReplacement); });
    // The counters run on from the two ordinary renders above: the messages stay at 2 while the
    // draws rise to 3.
    EXPECT_EQ(2, Probe(camera).preRenderMessages);
    EXPECT_EQ(2, Probe(camera).postRenderMessages);
    EXPECT_EQ(3, m_Perform.calls);
}

TEST_P(CameraRenderImageTest, ARenderOfARenderingCameraOrOneMadeInvalidIsWarnedAboutAndDrawsNothing)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& camera = MakeCamera("Reentrant");
    int nested = 0;
    m_Perform.draw = [&](Camera& c)
    {
        // Nests one level deep at most, so the test would still end if a nested render were let
        // through.
        if (nested++ == 0)
            RenderCamera(c);
    };
    ConsoleCapture console;
    Frame([&] { RenderCamera(camera); });
    // The outer render's call; the nested one was turned away before it reached Perform.
    EXPECT_EQ(1, m_Perform.calls);
    EXPECT_NE(
        std::string::npos,
        console.Text().find("Attempting to render from a camera that is currently rendering. Create a copy of the "
                            "camera (Camera.CopyFrom) if you wish to do this."));

    // A zero-width viewport set in OnPreRender stops the render; put back, the camera renders
    // again without the re-entry warning.
    const Rectf full = camera.GetNormalizedViewportRect();
    // The viewport is still valid during the cull and becomes empty in the middle of the render,
    // so it is the check after the callback that has to catch it.
    Probe(camera).onPreRender = [](Camera& c) { c.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.0f, 1.0f)); };
    ConsoleCapture invalid;
    Frame([&] { RenderCamera(camera); });
    EXPECT_EQ(1, m_Perform.calls);
    EXPECT_NE(std::string::npos,
              invalid.Text().find("After executing OnPreRender callback Camera is no longer valid to render."));
    // The early exit also has to end the rendering state, or the next render would be refused as
    // re-entry.
    EXPECT_FALSE(camera.IsRendering());
    // Removed before the viewport is put back, since it would empty the rectangle again in the
    // next render.
    Probe(camera).onPreRender = nullptr;
    camera.SetNormalizedViewportRect(full);
    // A capture of its own, so that the empty text checked below speaks for this last render
    // alone.
    ConsoleCapture again;
    Frame([&] { RenderCamera(camera); });
    EXPECT_EQ(2, m_Perform.calls);
    EXPECT_EQ("", again.Text());
}

TEST_P(CameraRenderImageTest, TheCamerasBuiltInValuesAreOnTheDeviceWhileItDraws)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& camera = MakeCamera("Values");
    camera.SetNearClipPlane(0.5f);
    camera.SetFarClipPlane(50.0f);
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.5f, 1.0f));
    BuiltinShaderParams seen;
    // Copies the whole set while the camera draws, so the checks after the frame see the values
    // the draw had.
    m_Perform.draw = [&](Camera&) { seen = Gfx().GetBuiltinParams(); };
    Frame([&] { RenderCamera(camera); });
    // Looks a vector up by name in the copy. An unknown name fails the test but returns zeros, so
    // no negative index is used; the fatal assertions cannot be used in a function that returns a
    // value.
    auto vector = [&](const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVectorParam(name, &index)) << name;
        return index >= 0 ? seen.vectors[index] : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    };
    const Vector4f position = vector("_WorldSpaceCameraPos");
    EXPECT_FLOAT_EQ(1.0f, position.x);
    EXPECT_FLOAT_EQ(2.0f, position.y);
    EXPECT_FLOAT_EQ(-5.0f, position.z);
    const Vector4f projection = vector("_ProjectionParams");
    // Near plane, far plane and one over the far plane; the x component is not checked.
    EXPECT_FLOAT_EQ(0.5f, projection.y);
    EXPECT_FLOAT_EQ(50.0f, projection.z);
    EXPECT_FLOAT_EQ(1.0f / 50.0f, projection.w);
    const Vector4f screen = vector("_ScreenParams");
    // The camera has the left half of a 64 by 64 screen, so its size is 32 by 64 and z is 1 + 1/32
    // = 1.03125.
    EXPECT_FLOAT_EQ(32.0f, screen.x);
    EXPECT_FLOAT_EQ(64.0f, screen.y);
    EXPECT_FLOAT_EQ(1.0f + 1.0f / 32.0f, screen.z);
    // The depth buffer's values turn back into linear depth whichever way the device stores
    // depth (the Metal device's is reversed): 1 / (x d + y) is near / far at the near plane and 1
    // at the far one.
    const bool reversed = GetGraphicsCaps().usesReversedDepth;
    EXPECT_EQ(IsMetal(), reversed);
    const Vector4f zBuffer = vector("_ZBufferParams");
    // Far over near is 50 / 0.5 = 100. Reversed depth gives x = 99 and y = 1, the usual direction
    // x = -99 and y = 100; w is y over the far plane, 0.02 or 2.
    EXPECT_FLOAT_EQ(reversed ? 100.0f - 1.0f : 1.0f - 100.0f, zBuffer.x);
    EXPECT_FLOAT_EQ(reversed ? 1.0f : 100.0f, zBuffer.y);
    EXPECT_NEAR(reversed ? 1.0f / 50.0f : 100.0f / 50.0f, zBuffer.w, 1e-6f);
    // The depth stored at the near plane; one minus it is the depth at the far plane.
    const float nearDepth = reversed ? 1.0f : 0.0f;
    // Near plane: reversed 1 / (99 * 1 + 1), otherwise 1 / (-99 * 0 + 100), both 0.01. Far plane:
    // 1 / (99 * 0 + 1) or 1 / (-99 * 1 + 100), both 1.
    EXPECT_FLOAT_EQ(0.5f / 50.0f, 1.0f / (zBuffer.x * nearDepth + zBuffer.y));
    EXPECT_FLOAT_EQ(1.0f, 1.0f / (zBuffer.x * (1.0f - nearDepth) + zBuffer.y));
    // Zero because this camera is a perspective one.
    EXPECT_FLOAT_EQ(0.0f, vector("virel_OrthoParams").w);
    // Camera space looks down +z: the camera's position maps to the origin, a point in front of
    // it to positive z.
    const Matrix4x4f& worldToCamera = seen.matrices[kShaderMatWorldToCamera];
    const Vector3f origin = worldToCamera.MultiplyPoint3(Vector3f(1.0f, 2.0f, -5.0f));
    EXPECT_NEAR(0.0f, origin.z, 1e-5f);
    // This point is 5 units in front of the unrotated camera, which stands at z = -5.
    EXPECT_GT(worldToCamera.MultiplyPoint3(Vector3f(1.0f, 2.0f, 0.0f)).z, 0.0f);
    EXPECT_TRUE(CompareApproximately(seen.matrices[kShaderMatCameraProjection], camera.GetProjectionMatrix(), 1e-6f));
    const Vector4f time = vector("_Time");
    // The y component is the time and z twice the time, so their ratio can be checked without
    // knowing the clock.
    EXPECT_FLOAT_EQ(time.y * 2.0f, time.z);
    // Billboards turn by the camera's place.
    const Vector4f billboard = vector("virel_BillboardCameraParams");
    EXPECT_FLOAT_EQ(1.0f, billboard.x);
    EXPECT_FLOAT_EQ(2.0f, billboard.y);
    EXPECT_FLOAT_EQ(-5.0f, billboard.z);
}

TEST_P(CameraRenderImageTest, DestroyingATargetTextureSendsItsCameraBackToTheScreen)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& camera = MakeCamera("Mirror");
    // Not added to m_Made, because destroying it is the step under test.
    RenderTexture* target = Object::Produce<RenderTexture>();
    target->SetWidth(16);
    target->SetHeight(16);
    camera.SetTargetTexture(target);
    CameraRenderManager& manager = *GetCameraRenderManager();
    // Having a target texture puts the camera among the off-screen ones; losing it has to take the
    // camera out again.
    ASSERT_EQ(1u, manager.GetOffScreenCameras().size());
    ConsoleCapture console;
    DestroyObjectImmediate(target);
    EXPECT_NE(std::string::npos, console.Text().find("Releasing render texture that is set as Camera.targetTexture!"));
    EXPECT_EQ(nullptr, camera.GetTargetTexture());
    EXPECT_EQ(0u, manager.GetOffScreenCameras().size());
    camera.SetBackgroundColor(ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f));
    camera.SetClearFlags(Camera::kClearSolidColor);
    m_Perform.draw = [](Camera& c) { c.Clear(false); };
    Frame([&] { RenderCamera(camera); });
    // The frame starts with no green, so full green on the screen shows the camera now draws
    // there.
    EXPECT_EQ(255, PixelAt(32, 32)[1]);
}

// A pass inside a render saves the render state, draws under another and puts the saved one
// back whole, a texture bound with another texture's depth with that depth again.
TEST_P(CameraRenderImageTest, TheSavedRenderStateComesBackWholeAfterAPassSetsAnother)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& camera = MakeCamera("Current");
    // Notes the texture for TearDown before creating it, so it is destroyed even if Create fails.
    // A failure is recorded without leaving the lambda, which has to return a texture.
    auto makeTexture = [&](int size, int depthFormat)
    {
        RenderTexture* texture = Object::Produce<RenderTexture>();
        m_Made.push_back(texture->GetInstanceID());
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetDepthFormat(depthFormat);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        EXPECT_TRUE(texture->Create());
        return texture;
    };
    RenderTexture* colorOnly = makeTexture(16, 0);
    RenderTexture* depthOwner = makeTexture(16, 2);
    RenderTexture* other = makeTexture(8, 2);
    // Turns a failure recorded in makeTexture into a stop, before the surfaces are used.
    ASSERT_FALSE(HasFailure());
    GfxDevice& device = Gfx();
    CameraRenderManager& manager = *GetCameraRenderManager();
    device.BeginFrame();
    RenderSurfaceBase* color = colorOnly->GetColorSurface();
    RenderSurfaceBase* depth = depthOwner->GetDepthSurface();
    // Colour from one texture and depth from another of the same size. Rebinding colorOnly by
    // itself would not bring this depth surface back, which the depth check below relies on.
    RenderTexture::SetActiveSurfaces(1, &color, depth, colorOnly, 0, -1, -1, 0);
    // The viewport and scissor differ from each other and from the full 16 by 16 surface, so
    // neither a swap nor a reset to defaults could pass.
    const RectInt viewport = {2, 3, 10, 9};
    const RectInt scissor = {1, 1, 4, 4};
    device.SetViewport(viewport);
    device.SetScissorRect(scissor);
    // Devices without sRGB write control answer false whatever they are asked.
    device.SetSRGBWrite(true);
    const bool sRGBWrite = device.GetSRGBWrite();
    manager.SetCurrentCamera(&camera);
    // Three different matrices, so one restored into another's place would be noticed.
    Matrix4x4f world, view, projection;
    world.MakeTranslation(Vector3f(1, 2, 3));
    view.MakeTranslation(Vector3f(0, 0, -4));
    projection.MakeOrtho(-2, 2, -1, 1, 0.5f, 10);
    // The world matrix last: a new view starts the world over.
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(view);
    device.SetWorldMatrix(world);

    GraphicsStateSnapshot saved;
    SaveGraphicsState(saved);
    // From here the state is overwritten with other values, so the checks cannot pass merely
    // because nothing had changed.
    RenderTexture::SetActive(other);
    device.SetViewport(RectInt{0, 0, 8, 8});
    device.DisableScissor();
    device.SetSRGBWrite(false);
    manager.SetCurrentCamera(nullptr);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    RestoreGraphicsState(saved, m_PassState);

    EXPECT_EQ(color, device.GetActiveRenderColorSurface(0));
    EXPECT_EQ(depth, device.GetActiveRenderDepthSurface()) << "the depth it was bound with, not its own";
    EXPECT_EQ(viewport, device.GetViewport());
    EXPECT_TRUE(device.IsScissorEnabled());
    EXPECT_EQ(scissor, device.GetScissorRect());
    EXPECT_EQ(sRGBWrite, device.GetSRGBWrite());
    EXPECT_EQ(&camera, manager.GetCurrentCamera());
    // A tolerance of zero asks for the very same numbers. The world matrix also depends on the
    // order of the restore: setting the view after it would start the world over.
    EXPECT_TRUE(CompareApproximately(world, device.GetWorldMatrix(), 0.0f));
    EXPECT_TRUE(CompareApproximately(view, device.GetViewMatrix(), 0.0f));
    EXPECT_TRUE(CompareApproximately(projection, device.GetProjectionMatrix(), 0.0f));
    // The manager and the device let go of the camera and the textures before TearDown destroys
    // them.
    manager.SetCurrentCamera(nullptr);
    RenderTexture::SetActive(nullptr);
    Sync();
    device.EndFrame();
}

// A camera drawing into explicit surfaces binds them, not the screen; when their texture lets
// them go the camera is told, logs it once and draws to the screen again.
TEST_P(CameraRenderImageTest, ExplicitTargetSurfacesAreDrawnIntoUntilTheirTextureReleasesThem)
{
    ASSERT_FALSE(HasFatalFailure());
    Camera& camera = MakeCamera("Explicit");
    camera.SetBackgroundColor(ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f));
    camera.SetClearFlags(Camera::kClearSolidColor);
    RenderTexture* texture = Object::Produce<RenderTexture>();
    m_Made.push_back(texture->GetInstanceID());
    texture->SetWidth(16);
    texture->SetHeight(16);
    texture->SetDepthFormat(1);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ASSERT_TRUE(texture->Create());
    RenderSurfaceBase* color = texture->GetColorSurface();
    // One colour surface with its depth, along with the texture that owns them; the owner is what
    // lets the release find this camera.
    camera.SetTargetBuffers(1, &color, texture->GetDepthSurface(), &texture);
    EXPECT_TRUE(camera.HasExplicitTargetBuffers());
    RenderTexture* boundDuringDraw = nullptr;
    m_Perform.draw = [&](Camera& c)
    {
        // Null stands for the screen. The value is taken during the draw because Frame binds the
        // screen again afterwards.
        boundDuringDraw = RenderTexture::GetActive();
        c.Clear(false);
    };
    Frame([&] { RenderCamera(camera); });
    EXPECT_EQ(texture, boundDuringDraw);
    EXPECT_EQ(128, PixelAt(32, 32)[0]) << "the screen keeps its dark red";

    ConsoleCapture console;
    texture->Release();
    // A single message, although both a colour and a depth surface of the texture were bound.
    EXPECT_EQ(1u, console.Writes().size()) << console.Text();
    EXPECT_TRUE(console.Contains(
        "Releasing render texture whose render buffer is set as Camera's target buffer with Camera.SetTargetBuffers!"));
    EXPECT_EQ(nullptr, camera.GetTargetColorBuffer(0));
    EXPECT_EQ(nullptr, camera.GetTargetDepthBuffer());
    EXPECT_EQ(nullptr, camera.GetTargetBufferOwner());
    Frame([&] { RenderCamera(camera); });
    // The variable held the texture after the first frame, so null shows that the second draw ran
    // and had the screen bound.
    EXPECT_EQ(nullptr, boundDuringDraw);
    EXPECT_EQ(255, PixelAt(32, 32)[1]);
}

// The lists around a render, in order: a standalone render runs the player's before-render
// hooks, then the standalone-render list; every render runs the pre-render list. A camera of
// type 4 skips the first two.
std::vector<std::string>* g_RenderCalls = nullptr;
// The recorders write through g_RenderCalls without checking it, so it has to point at a live
// vector for as long as any of them is registered.
void NoteFirstHook(void* context)
{
    g_RenderCalls->push_back(std::string("first hook ") + static_cast<const char*>(context));
}
void NoteSecondHook()
{
    g_RenderCalls->push_back("second hook");
}
void NoteStandalone(void* camera)
{
    g_RenderCalls->push_back("standalone " + std::string(static_cast<Camera*>(camera)->GetName()));
}
// The user data given at registration arrives first and serves as the label, giving entries such
// as "pre-render Alone".
void NotePreRender(void* userData, void* camera)
{
    g_RenderCalls->push_back(static_cast<const char*>(userData) + std::string(" ") +
                             static_cast<Camera*>(camera)->GetName());
}

TEST_P(CameraRenderImageTest, AStandaloneRenderRunsThePlayersHooksAndTheCallbackListsInOrder)
{
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> calls;
    g_RenderCalls = &calls;
    // Writable arrays because the context and user data are passed as plain void pointers; static
    // so that the static hook table can hold the address.
    static char kContext[] = "context";
    static char kPreRender[] = "pre-render";
    static const StandaloneRenderHooks kNoting = {&NoteFirstHook, kContext, &NoteSecondHook};
    const StandaloneRenderHooks* savedHooks = &GetStandaloneRenderHooks();
    SetStandaloneRenderHooks(&kNoting);
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.cameraStandaloneRender.Register(&NoteStandalone);
    callbacks.cameraPreRender.Register(&NotePreRender, kPreRender);

    // A standalone render draws with the frame's global shader state.
    const bool ownPassState = GetGlobalShaderPassState() == nullptr;
    // A state that already exists is used as it is and left alone at the end; the test destroys
    // just the one it made.
    if (ownPassState)
        CreateGlobalShaderPassState();
    Camera& camera = MakeCamera("Alone");
    Frame([&] { camera.StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr); });
    Camera& probeCamera = MakeCamera("Probe");
    probeCamera.SetCameraType(Camera::kCameraTypeNoStandaloneHooks);
    Frame([&] { probeCamera.StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr); });
    // Goes straight to Camera::Render, so it adds a pre-render entry with no hooks or standalone
    // entry before it.
    Frame([&] { RenderCamera(camera); });

    // Unregistered before the vector goes out of scope; the pre-render callback is taken out with
    // the same user data it was registered with.
    callbacks.cameraStandaloneRender.Unregister(&NoteStandalone);
    callbacks.cameraPreRender.Unregister(&NotePreRender, kPreRender);
    SetStandaloneRenderHooks(savedHooks);
    g_RenderCalls = nullptr;
    if (ownPassState)
        DestroyGlobalShaderPassState();
    // The first four entries come from the standalone render of Alone, the fifth from Probe, whose
    // type skips the hooks and the standalone list, and the last from the direct render.
    const std::vector<std::string> expected = {"first hook context", "second hook",      "standalone Alone",
                                               "pre-render Alone",   "pre-render Probe", "pre-render Alone"};
    EXPECT_EQ(expected, calls);
}
} // namespace
