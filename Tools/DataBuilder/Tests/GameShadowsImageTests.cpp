// The key light's shadows on the lane at the quality levels that allow hard shadows only and
// soft ones, on each device directly and through the threaded client: a pin held up above the
// lane is the occluder and the lane the receiver. Where the pin's shadow falls the lane is dark,
// beside it the lane is lit as brightly as at the game's own level, and the frame matches its
// reference image.

#include "Managed/Game/BallControllerNames.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/DataBuilder/Tests/GameSceneFrameTest.h"
#include "Tools/GameScenes/BowlingScene.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr int kMediumLevel = 2;

class GameShadowImages : public GameSceneFrameTest
{
protected:
    void SetUp() override
    {
        GameSceneFrameTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The mirror would show the raised pin in the lane too.
        GameObject* lane = m_Load->Root("Lane");
        ASSERT_NE(nullptr, lane);
        MonoBehaviour* mirror = lane->QueryComponent<MonoBehaviour>();
        ASSERT_NE(nullptr, mirror);
        mirror->SetEnabled(false);
        GameObject* keyLight = m_Load->Root(Bowling::names::kKeyLight);
        ASSERT_NE(nullptr, keyLight);
        ASSERT_NE(nullptr, keyLight->QueryComponent<Light>());
        // The way the light shines: its transform's forward axis, down the lane and downwards.
        m_LightTravel = Normalize(
            keyLight->QueryComponent<Transform>()->GetLocalToWorldMatrix().MultiplyVector3(Vector3f(0, 0, 1)));
        ASSERT_LT(m_LightTravel.y, -0.3f);
        m_Quality = GetQualitySettings();
        ASSERT_NE(nullptr, m_Quality);
        m_GameLevel = m_Quality->GetCurrentIndex();
    }
    void TearDown() override
    {
        if (m_Quality != nullptr)
            SetLevel(m_GameLevel);
        GameSceneFrameTest::TearDown();
    }

    void SetLevel(int level)
    {
        dynamic_array<QualitySetting> levels(m_Quality->GetLevels());
        m_Quality->SetLevels(levels, level);
    }

    // The first pin, five times its size (wide enough for the coarsest of the levels' maps),
    // floating with its foot at the point: its body's middle and where the light carries that
    // onto the lane's top (height 0).
    Vector3f RaisePin(const Vector3f& foot, Vector3f& shadow)
    {
        GameObject* pin = m_Load->Root((std::string(Bowling::names::kPinPrefix) + "0").c_str());
        EXPECT_NE(nullptr, pin);
        if (pin == nullptr)
            return foot;
        // A pin is placed by the middle of its body.
        const Vector3f middle = foot + Vector3f(0.0f, 3.75f, 0.0f);
        Transform& place = *pin->QueryComponent<Transform>();
        place.SetPosition(middle);
        place.SetLocalScale(Vector3f(5.0f, 5.0f, 5.0f));
        shadow = middle + m_LightTravel * (-middle.y / m_LightTravel.y);
        return middle;
    }

    // The mean brightness of the 3 x 3 pixels around where the camera sees the point.
    float BrightnessAt(const Vector3f& world)
    {
        const Vector3f screen = m_Camera->WorldToScreenPoint(world);
        EXPECT_GT(screen.z, 0.0f);
        float sum = 0.0f;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const std::vector<int> pixel = PixelAt(int(screen.x) + dx, int(screen.y) + dy);
                sum += float(pixel[0] + pixel[1] + pixel[2]) / 3.0f;
            }
        return sum / 9.0f;
    }

    struct LaneLight
    {
        float shadowed;
        float lit;
    };
    LaneLight RenderLane(const Vector3f& shadow, const Vector3f& beside, TestImage* frame = nullptr)
    {
        const TestImage image = RenderFrame();
        if (frame != nullptr)
            *frame = image;
        return {BrightnessAt(shadow), BrightnessAt(beside)};
    }

    QualitySettings* m_Quality = nullptr;
    int m_GameLevel = 0;
    Vector3f m_LightTravel;
};
VIREL_GFX_DEVICE_MODES(GameShadowImages);

TEST_P(GameShadowImages, HardShadowsDarkenOnlyWhereTheOccluderHidesTheLight)
{
    // The game camera high above the lane, looking straight down on the pin and its shadow.
    Transform& view = *m_Camera->GetGameObject().QueryComponent<Transform>();
    view.SetPosition(Vector3f(0.0f, 12.0f, 58.0f));
    view.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 90.0f * 3.14159265f / 180.0f));
    Vector3f shadow;
    RaisePin(Vector3f(-2.0f, 1.0f, 56.0f), shadow);
    // Across the lane from the shadow, where nothing stands between the lane and the light.
    const Vector3f beside = shadow + Vector3f(4.5f, 0.0f, 0.0f);

    TestImage gameFrame;
    const LaneLight game = RenderLane(shadow, beside, &gameFrame);
    EXPECT_TRUE(MatchesReferenceImage(gameFrame, "Tools/DataBuilder/Tests/fixtures/game-soft-shadow.png"));
    ASSERT_GT(game.lit, game.shadowed + 20.0f) << "the pin shadows the lane at the game's own level";

    SetLevel(kMediumLevel);
    ASSERT_EQ(1, m_Quality->GetCurrent().shadows) << "the level allows hard shadows only";
    TestImage frame;
    const LaneLight hard = RenderLane(shadow, beside, &frame);
    EXPECT_NEAR(hard.lit, game.lit, 6.0f) << "the lane beside the shadow is lit";
    EXPECT_GT(hard.lit, hard.shadowed + 20.0f) << "the pin's shadow is dark";
    EXPECT_TRUE(MatchesReferenceImage(frame, "Tools/DataBuilder/Tests/fixtures/game-hard-shadow.png"));
}
} // namespace
