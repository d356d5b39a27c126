// The lane's mirror in the game scene read back from the data folder, on each device (Mesa's
// OpenGL ES and lavapipe's Metal, headless), directly and through the threaded client: the cameras render a frame as
// the player does, the mirror's hook renders the reflection through the scripts' camera, texture and material calls,
// and the lane shows it. One reflection camera per viewing camera, one texture made again only for a new size, no
// mirror inside the reflection, everything torn down on disable (and a reflection camera destroyed elsewhere made
// again), the pixel light count and the culling put back; and the reflected pins stand below the line where the pins
// meet the lane.

#include "Managed/Game/PlanarMirror.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/DataBuilder/Tests/GameSceneFrameTest.h"
#include "Tools/GameScenes/LaneLayout.h"

#include <string>
#include <vector>

namespace
{
// The native object behind a managed engine object; null for none.
template <typename T> T* NativeOf(const VirelEngine::Object* object)
{
    if (object == nullptr || object->m_NativeObject == nullptr)
        return nullptr;
    return dynamic_cast<T*>(Object::IDToPointer(VirelEngine::Object::GetInstanceID(object)));
}

class LaneMirrorTest : public GameSceneFrameTest
{
protected:
    void SetUp() override
    {
        GameSceneFrameTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        GameObject* lane = m_Load->Root("Lane");
        ASSERT_NE(nullptr, lane);
        m_LaneRenderer = lane->QueryComponent<Renderer>();
        ASSERT_NE(nullptr, m_LaneRenderer);
        m_MirrorBehaviour = lane->QueryComponent<MonoBehaviour>();
        ASSERT_NE(nullptr, m_MirrorBehaviour);
        m_Mirror = reinterpret_cast<Bowling::PlanarMirror*>(m_MirrorBehaviour->GetInstance());
        ASSERT_NE(nullptr, m_Mirror);
    }

    RenderTexture* MirrorTexture() const { return NativeOf<RenderTexture>(m_Mirror->reflectionTexture); }
    // The reflection camera made for the viewing camera; null when there is none.
    Camera* ReflectionCameraOf(const Camera& viewer) const
    {
        for (int32_t i = 0; i < m_Mirror->reflectionCameraCount; ++i)
        {
            auto* pair = static_cast<VirelEngine::Camera**>(
                ozmirt_array_addr(m_Mirror->reflectionCameras, sizeof(void*), uint32_t(2 * i)));
            if (NativeOf<Camera>(pair[0]) == &viewer)
                return NativeOf<Camera>(pair[1]);
        }
        return nullptr;
    }
    Texture* LaneReflection() const
    {
        Material* material = m_LaneRenderer->GetMaterial(0);
        return material != nullptr
                   ? material->GetTextureProperty(FastPropertyName::FromName(Bowling::kReflectionTextureProperty))
                   : nullptr;
    }
    // A second camera on the lane, made for a test and gone with it.
    Camera& MakeSecondViewer()
    {
        GameObject* go = CreateGameObject("SecondViewer", {"Transform", "Camera"});
        m_Made.push_back(go->GetInstanceID());
        Transform& place = *go->QueryComponent<Transform>();
        place.SetPosition(Vector3f(2.0f, 3.0f, 60.0f));
        place.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 20.0f * 3.14159265f / 180.0f));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetDepth(m_Camera->GetDepth() + 1.0f);
        camera.SetClearFlags(Camera::kClearDepthOnly);
        return camera;
    }

    Renderer* m_LaneRenderer = nullptr;
    MonoBehaviour* m_MirrorBehaviour = nullptr;
    Bowling::PlanarMirror* m_Mirror = nullptr;
};

VIREL_GFX_DEVICE_MODES(LaneMirrorTest);

// The first frame makes the mirror's texture and one reflection camera for the game camera, and
// puts the texture into the lane's material. Afterwards the pixel light count and the culling
// are as before.
TEST_P(LaneMirrorTest, TheFirstFrameMakesOneReflectionCameraAndTheTextureTheLaneShows)
{
    ConsoleCapture console;
    QualitySettings* quality = GetQualitySettings();
    ASSERT_NE(nullptr, quality);
    quality->SetPixelLightCount(3);
    EXPECT_EQ(nullptr, m_Mirror->reflectionTexture) << "nothing is made before the first render";

    RenderFrame();
    RenderTexture* texture = MirrorTexture();
    ASSERT_NE(nullptr, texture);
    // The scene asks for a texture as wide as the phone's screen (750 pixels), not the mirror's
    // default of 256, which stretched the reflection into steps.
    EXPECT_EQ(1024, texture->GetWidth());
    EXPECT_EQ(1024, texture->GetHeight());
    EXPECT_EQ(texture, LaneReflection());
    EXPECT_EQ(1, m_Mirror->reflectionCameraCount);
    Camera* reflection = ReflectionCameraOf(*m_Camera);
    ASSERT_NE(nullptr, reflection);
    EXPECT_FALSE(reflection->GetEnabled()) << "it renders only when the mirror asks";
    EXPECT_EQ(texture, reflection->GetTargetTexture());
    EXPECT_EQ(~(1 << Bowling::kMirrorHiddenLayer), reflection->GetCullingMask());
    EXPECT_EQ(m_Camera->GetFieldOfView(), reflection->GetFieldOfView());
    EXPECT_EQ(m_Camera->GetFar(), reflection->GetFar());
    // Put back after the reflection render.
    EXPECT_EQ(3, quality->GetCurrent().pixelLightCount);
    EXPECT_FALSE(Gfx().GetUserBackfaceMode());
    EXPECT_FALSE(Bowling::PlanarMirror::Shared()->insideRendering);
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}

// With the mirror's plane pushed below the lane's top, the reflection camera sees the lane, and
// the engine asks the mirror again while the reflection renders: it refuses, so no camera is made
// for the reflection camera and the reflection holds no mirror.
TEST_P(LaneMirrorTest, WhileTheReflectionRendersTheMirrorDoesNotRenderAgain)
{
    m_Mirror->clipPlaneOffset = 0.2f;
    RenderFrame();
    EXPECT_EQ(1, m_Mirror->reflectionCameraCount);
    Camera* reflection = ReflectionCameraOf(*m_Camera);
    ASSERT_NE(nullptr, reflection);
    EXPECT_EQ(nullptr, ReflectionCameraOf(*reflection)) << "the mirror rendered inside its own reflection";
    EXPECT_FALSE(Bowling::PlanarMirror::Shared()->insideRendering);
    RenderFrame();
    EXPECT_EQ(1, m_Mirror->reflectionCameraCount);
}

// A reflection camera destroyed by something else is made again for its viewer on the next
// frame, in its table entry.
TEST_P(LaneMirrorTest, ADestroyedReflectionCameraIsMadeAgain)
{
    RenderFrame();
    Camera* reflection = ReflectionCameraOf(*m_Camera);
    ASSERT_NE(nullptr, reflection);
    const int32_t destroyed = reflection->GetGameObject().GetInstanceID();
    DestroyObjectImmediate(&reflection->GetGameObject());
    RenderFrame();
    EXPECT_EQ(1, m_Mirror->reflectionCameraCount);
    Camera* again = ReflectionCameraOf(*m_Camera);
    ASSERT_NE(nullptr, again);
    EXPECT_NE(destroyed, again->GetGameObject().GetInstanceID());
    EXPECT_EQ(MirrorTexture(), again->GetTargetTexture());
}

// Frames at one size keep the texture; a new size makes a new one on the next frame and
// destroys the old. The layers the mirror reflects lose layer 4 also when they name it.
TEST_P(LaneMirrorTest, TheTextureIsMadeAgainOnlyWhenItsSizeChanges)
{
    RenderFrame();
    RenderTexture* first = MirrorTexture();
    ASSERT_NE(nullptr, first);
    const int32_t firstId = first->GetInstanceID();
    RenderFrame();
    EXPECT_EQ(first, MirrorTexture());
    EXPECT_EQ(1, m_Mirror->reflectionCameraCount);

    m_Mirror->textureSize = 128;
    m_Mirror->reflectLayers = (1 << Bowling::kMirrorHiddenLayer) | (1 << 0);
    RenderFrame();
    RenderTexture* second = MirrorTexture();
    ASSERT_NE(nullptr, second);
    EXPECT_NE(firstId, second->GetInstanceID());
    EXPECT_EQ(nullptr, Object::IDToPointer(firstId)) << "the old texture is destroyed";
    EXPECT_EQ(128, second->GetWidth());
    EXPECT_EQ(second, LaneReflection());
    Camera* reflection = ReflectionCameraOf(*m_Camera);
    ASSERT_NE(nullptr, reflection);
    EXPECT_EQ(second, reflection->GetTargetTexture());
    EXPECT_EQ(1, reflection->GetCullingMask());
}

// Two cameras that see the lane get a reflection camera each, both drawing into the one texture.
// Disabling the mirror destroys the texture and the reflection cameras' objects; the next frame
// after it is enabled again makes them anew.
TEST_P(LaneMirrorTest, EachViewerHasItsReflectionCameraUntilTheMirrorIsDisabled)
{
    Camera& second = MakeSecondViewer();
    RenderFrame();
    EXPECT_EQ(2, m_Mirror->reflectionCameraCount);
    Camera* forGame = ReflectionCameraOf(*m_Camera);
    Camera* forSecond = ReflectionCameraOf(second);
    ASSERT_NE(nullptr, forGame);
    ASSERT_NE(nullptr, forSecond);
    EXPECT_NE(forGame, forSecond);
    EXPECT_EQ(MirrorTexture(), forGame->GetTargetTexture());
    EXPECT_EQ(MirrorTexture(), forSecond->GetTargetTexture());
    const int32_t textureId = MirrorTexture()->GetInstanceID();
    const int32_t objects[] = {forGame->GetGameObject().GetInstanceID(), forSecond->GetGameObject().GetInstanceID()};

    m_MirrorBehaviour->SetEnabled(false);
    EXPECT_EQ(nullptr, m_Mirror->reflectionTexture);
    EXPECT_EQ(0, m_Mirror->reflectionCameraCount);
    EXPECT_EQ(nullptr, Object::IDToPointer(textureId));
    for (int32_t id : objects)
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
    RenderFrame();
    EXPECT_EQ(nullptr, m_Mirror->reflectionTexture) << "a disabled mirror renders nothing";

    m_MirrorBehaviour->SetEnabled(true);
    RenderFrame();
    ASSERT_NE(nullptr, MirrorTexture());
    EXPECT_EQ(2, m_Mirror->reflectionCameraCount);
    EXPECT_NE(nullptr, ReflectionCameraOf(*m_Camera));
    DestroyMade();
}

// The game camera close before the head pin: the pin stands on the lane, and its reflection shows
// in the lane below the line where it meets the lane, upside down, where the lane without it
// shows the dark hall. The frame matches its reference image.
TEST_P(LaneMirrorTest, TheReflectedPinsStandBelowTheLineWhereThePinsMeetTheLane)
{
    Transform& place = *m_Camera->GetGameObject().QueryComponent<Transform>();
    place.SetPosition(Vector3f(0.0f, 1.5f, Bowling::lane::kHeadPinZ - 4.0f));
    const TestImage frame = RenderFrame();
    // The edges of the lane's stepped shading bands, this far down the lane, fall a pixel apart on
    // the two devices.
    ImageTolerance tolerance;
    tolerance.channelTolerance = 16;
    EXPECT_TRUE(MatchesReferenceImage(frame, "Tools/DataBuilder/Tests/fixtures/lane-mirror-pins.png", tolerance));

    // The head pin stands on the lane's middle line, 1.5 high; the mirror's plane lies just above
    // the lane.
    auto pixelOf = [&](const Vector3f& world)
    {
        const Vector3f screen = m_Camera->WorldToScreenPoint(world);
        return PixelAt(int(screen.x), int(screen.y));
    };
    // The lane's top is at height 0, and the mirror's plane that little above it.
    const float plane = Bowling::kMirrorClipPlaneOffset;
    const float head = Bowling::lane::kHeadPinZ;
    const Vector3f pinBody(0.0f, 0.75f, head);
    const Vector3f mirroredBody(0.0f, 2.0f * plane - 0.75f, head);
    // The same depth below the lane beside the pins, where no pin is mirrored.
    const Vector3f besideMirrored(4.0f, 2.0f * plane - 0.75f, head);
    const std::vector<int> pin = pixelOf(pinBody);
    const std::vector<int> reflected = pixelOf(mirroredBody);
    const std::vector<int> beside = pixelOf(besideMirrored);
    EXPECT_GT(pin[2], 180) << "the pin's white body";
    EXPECT_GT(reflected[2], beside[2] + 25) << "the pin's reflection brightens the lane below its foot";
    EXPECT_GT(reflected[1], beside[1] + 15);
}
// The pins scattered as a roll throws them, some high above the lane and tipped over, seen from
// 24 units before them: the key light's map that the reflection camera draws ends short of the
// highest of them, and their reflections are still lit as the pins are, so the mirror's texture
// matches its reference image on both devices alike.
TEST_P(LaneMirrorTest, ScatteredPinsAreReflectedLitAsThePinsAre)
{
    Transform& place = *m_Camera->GetGameObject().QueryComponent<Transform>();
    place.SetPosition(Vector3f(0.0f, 4.0f, Bowling::lane::kHeadPinZ - 30.0f));
    for (int i = 0; i < Bowling::kPins; ++i)
    {
        GameObject* pin = m_Load->Root((std::string(Bowling::names::kPinPrefix) + std::to_string(i)).c_str());
        ASSERT_NE(nullptr, pin);
        Transform& pinPlace = *pin->QueryComponent<Transform>();
        const Vector3f spot = pinPlace.GetWorldPosition();
        pinPlace.SetPosition(Vector3f(spot.x, 0.75f + 2.4f * float(i % 3), spot.z - 6.0f));
        pinPlace.SetRotation(
            AxisAngleToQuaternion(Normalize(Vector3f(1.0f, 0.0f, float(i % 2))), float(36 * i) * 3.14159265f / 180.0f));
    }
    // The texture read back is kept small: the lighting shows at the mirror's default size.
    m_Mirror->textureSize = 256;
    RenderFrame();
    RenderTexture* texture = MirrorTexture();
    ASSERT_NE(nullptr, texture);
    const int size = texture->GetWidth();
    RenderTexture::SetActive(texture);
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4);
    ImageRef image(size, size, size * 4, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(Gfx().ReadbackImage(image, 0, 0, size, size, 0, 0));
    RenderTexture::SetActive(nullptr);
    // The pins are small in the texture: a few dozen pixels of a darker pin are the fault.
    ImageTolerance tolerance;
    tolerance.channelTolerance = 8;
    tolerance.differingShare = 0.0005;
    EXPECT_TRUE(MatchesReferenceImage(TestImage::FromBottomUp(pixels.data(), size, size),
                                      "Tools/DataBuilder/Tests/fixtures/lane-mirror-scattered-pins.png", tolerance));
}
} // namespace
