// The least camera, audio and UI script classes the game uses, on the bowling scene: the
// camera's conversions from screen pixels, a silent source playing for its clip's length, and
// what the UI components keep.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using bowlingtest::BowlingSession;
using VirelEngine::AudioClip;
using VirelEngine::AudioSource;
using VirelEngine::Camera;

// Each test gets a fresh session, so changes to the camera, the ball or the banner do not carry
// over. TearDown ends the session before the fixture itself is destroyed.
class ScriptClassTest : public testing::Test
{
protected:
    void SetUp() override { m_Session.reset(new BowlingSession()); }
    void TearDown() override { m_Session.reset(); }

    std::unique_ptr<BowlingSession> m_Session;
};

// Runs the body as script code and fails the test if it raises an exception. Nothing but the
// exception comes back, so bodies hand their results out through captured variables.
void AsScript(const std::function<void()>& body)
{
    EXPECT_EQ(nullptr, BowlingSession::AsScript(body));
}

// Static because the listener has no target object to keep a count in.
int s_Clicks = 0;
void CountClick()
{
    ++s_Clicks;
}
// A listener delegate over a static method that counts the clicks.
OzmirtObject* ClickCounter()
{
    static OzmirtMethod* s_Method = nullptr;
    // The class and method are made once and reused, while each call creates a new delegate over
    // them.
    if (s_Method == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("ButtonTestScripts.dll");
        // The class has no fields, so an instance is no larger than the object header.
        OzmirtClass* klass = ozmirt::DeclareClass(image, "ButtonTests", "Clicks",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Method = ozmirt::AddStaticMethod<&CountClick>(klass, "Count");
    }
    return ozmirt::CreateDelegate(VirelEngine::Events::EventCallTarget::s_ListenerDelegateClass, nullptr, s_Method);
}

// Compares the camera with values worked out by hand for the centre and the corners of the screen,
// in both projections.
TEST_F(ScriptClassTest, TheCameraTurnsScreenPixelsIntoWorldRaysAndPoints)
{
    GameObject& object = *m_Session->Scene().camera;
    // The three coordinates differ, so mixed-up axes would show. With the identity rotation set
    // next, a world position is simply the local offset added to (1, 2, 3).
    object.QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    object.QueryComponent<Transform>()->SetRotation(Quaternionf(0, 0, 0, 1));
    ::Camera* native = object.QueryComponent<::Camera>();
    ASSERT_NE(nullptr, native);
    // The managed object is fetched from the native camera. GetMain must later hand back this same
    // object and not a second one for the same camera.
    Camera* camera = reinterpret_cast<Camera*>(ManagedRuntime::GetOrCreateManagedObject(native));
    ASSERT_NE(nullptr, camera);
    float fieldOfView = 0.0f;
    Camera* main = nullptr;
    AsScript(
        [&]
        {
            fieldOfView = Camera::GetFieldOfView(camera);
            main = Camera::GetMain();
        });
    EXPECT_FLOAT_EQ(60.0f, fieldOfView);
    EXPECT_EQ(camera, main) << "the game camera is the main camera";
    const float aspect = float(bowlingtest::kScreenWidth) / float(bowlingtest::kScreenHeight);
    // Half of the 60 degree field of view is 30 degrees. Its tangent, about 0.577, is half the
    // visible height at depth 1, and multiplied by the aspect it is half the width.
    const float tangent = std::tan(30.0f * 3.14159265f / 180.0f);
    struct Case
    {
        bool orthographic;
        float x, y;
        float localX, localY; // at depth 1 (perspective) or at any depth (orthographic)
    };
    const float w = float(bowlingtest::kScreenWidth);
    const float h = float(bowlingtest::kScreenHeight);
    // Pixel (0, 0) is the lower left corner, so both of its offsets are negative, and (w, h) is
    // the upper right. The orthographic rows expect a half height of 5, so the upper left corner
    // lies at (-5 * aspect, 5).
    const Case cases[] = {{false, w / 2, h / 2, 0, 0},
                          {false, 0, 0, -tangent * aspect, -tangent},
                          {false, w, h, tangent * aspect, tangent},
                          {true, w / 2, h / 2, 0, 0},
                          {true, 0, h, -5 * aspect, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.orthographic ? "orthographic " : "perspective ") << c.x << ", " << c.y);
        native->SetOrthographic(c.orthographic);
        VirelEngine::Vector3 point;
        VirelEngine::Ray ray;
        AsScript(
            [&]
            {
                // The third value is the distance in front of the camera and not a pixel, so the
                // points lie at depth 10.
                point = Camera::ScreenToWorldPoint(camera, VirelEngine::Vector3(c.x, c.y, 10));
                ray = Camera::ScreenPointToRay(camera, VirelEngine::Vector3(c.x, c.y, 0));
            });
        // Perspective offsets grow with depth, orthographic ones do not. At the bottom edge
        // perspective gives y = 2 - 0.577 * 10, about -3.77; at the top edge orthographic gives y
        // = 2 + 5 = 7.
        const float scale = c.orthographic ? 1.0f : 10.0f;
        EXPECT_NEAR(1 + c.localX * scale, point.x, 1e-4f);
        EXPECT_NEAR(2 + c.localY * scale, point.y, 1e-4f);
        EXPECT_NEAR(3 + 10, point.z, 1e-4f);
        // The ray starts on the near plane and runs through the point.
        EXPECT_NEAR(3 + 0.3f, ray.m_Origin.z, 1e-4f);
        const VirelEngine::Vector3 towards(point.x - ray.m_Origin.x, point.y - ray.m_Origin.y,
                                           point.z - ray.m_Origin.z);
        // The expected direction is the unit vector from the ray's start to the point at depth 10.
        // This holds for both projections; in the orthographic one x and y cancel out and (0, 0,
        // 1) remains.
        const VirelEngine::Vector3 unit = VirelEngine::Vector3::Normalize(towards);
        EXPECT_NEAR(unit.x, ray.m_Direction.x, 1e-4f);
        EXPECT_NEAR(unit.y, ray.m_Direction.y, 1e-4f);
        EXPECT_NEAR(unit.z, ray.m_Direction.z, 1e-4f);
    }
}

// The script source is the native source's face: its clip and volume are the native source's,
// and without an audio system nothing plays; a one-shot without a clip raises nothing.
TEST_F(ScriptClassTest, TheScriptSourceSetsAndReadsTheNativeSource)
{
    GameObject& ball = *m_Session->Scene().ball;
    ::AudioSource* native = ball.QueryComponent<::AudioSource>();
    ASSERT_NE(nullptr, native);
    AudioSource* source = reinterpret_cast<AudioSource*>(bowlingtest::ManagedOf(native));
    ASSERT_NE(nullptr, source);
    // The managed object of the native component must be of the script class itself, which is what
    // makes the cast above valid.
    EXPECT_EQ(AudioSource::s_Class, ozmirt_object_get_class(&source->header));
    ::AudioClip* knock = Object::Produce<::AudioClip>();
    // The test makes this clip itself and has to delete it at the end.
    AudioClip* clip = reinterpret_cast<AudioClip*>(bowlingtest::ManagedOf(knock));
    // Starts as true, so the false expected below must have come from GetIsPlaying.
    bool playing = true;
    AudioClip* back = nullptr;
    EXPECT_EQ(nullptr, BowlingSession::AsScript(
                           [&]
                           {
                               AudioSource::SetClip(source, clip);
                               AudioSource::SetVolume(source, 1.5f);
                               AudioSource::Play(source);
                               playing = AudioSource::GetIsPlaying(source);
                               back = AudioSource::GetClip(source);
                               AudioSource::PlayOneShot(source, nullptr);
                               AudioSource::Stop(source);
                           }));
    // The clip is checked from both sides: the native source holds the native clip, and the script
    // getter returns the same managed object that was set.
    EXPECT_EQ(knock, native->GetClip());
    EXPECT_EQ(clip, back);
    EXPECT_FLOAT_EQ(1.0f, native->GetVolume()) << "held to 0..1";
    EXPECT_FALSE(playing) << "no audio system in the session";
    // Clearing the clip must reach the native source too. It also lets go of the clip before it is
    // deleted, so the source is not left pointing at a dead object.
    EXPECT_EQ(nullptr, BowlingSession::AsScript([&] { AudioSource::SetClip(source, nullptr); }));
    EXPECT_EQ(nullptr, native->GetClip());
    Object::Delete(knock);
}

TEST_F(ScriptClassTest, TheUIComponentsKeepWhatTheGameSets)
{
    using namespace VirelEngineUI;
    ::GameObject& banner = *m_Session->Scene().resultBanner;
    Image* image = reinterpret_cast<Image*>(bowlingtest::ScriptOf(banner, Image::s_Class));
    ASSERT_NE(nullptr, image);
    // The fill starts at its upper end, full.
    EXPECT_FLOAT_EQ(1.0f, image->m_FillFraction);
    OzmirtString* text = nullptr;
    ::GameObject* object = CreateGameObject("NameField", {"RectTransform"});
    // The script component is built by hand: the behaviour gets its class first and is attached
    // afterwards, and ScriptOf then finds the script on the object by that class.
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(TextEntryField::s_Class);
    object->AddComponentInternal(behaviour);
    TextEntryField* field = reinterpret_cast<TextEntryField*>(bowlingtest::ScriptOf(*object, TextEntryField::s_Class));
    ASSERT_NE(nullptr, field);
    AsScript(
        [&]
        {
            // Values outside the range are held to its nearer end: 1.7 becomes 1 and -0.2 becomes
            // 0.
            Image::SetFillFraction(image, 1.7f);
            EXPECT_FLOAT_EQ(1.0f, image->m_FillFraction);
            Image::SetFillFraction(image, -0.2f);
            EXPECT_FLOAT_EQ(0.0f, image->m_FillFraction);
            // Both the line feed and the carriage return are removed and nothing is put in their
            // place, so the two words run together.
            TextEntryField::SetText(field, VirelEngine::ScriptText::New("two\nlines\r"));
            text = TextEntryField::GetText(field);
        });
    EXPECT_EQ("twolines", VirelEngine::ScriptText::Utf8(text)) << "a one-line field drops line breaks";
    // The object was created by this test and is not part of the bowling scene, so the test
    // removes it.
    DestroyObjectImmediate(object);
}
TEST_F(ScriptClassTest, AButtonRaisesItsClickOnlyWhileActiveEnabledAndInteractable)
{
    using namespace VirelEngineUI;
    ::GameObject* object = CreateGameObject("PlayButton", {"Transform"});
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(Button::s_Class);
    object->AddComponentInternal(behaviour);
    Button* button = reinterpret_cast<Button*>(bowlingtest::ScriptOf(*object, Button::s_Class));
    ASSERT_NE(nullptr, button);
    // The event has to exist without anyone setting it, because the listener below is added to
    // whatever GetClickEvent returns.
    ASSERT_NE(nullptr, button->m_OnClick) << "a new button has its event";
    EXPECT_EQ(ButtonClickEvent::s_Class, ozmirt_object_get_class(&button->m_OnClick->base.header));
    EXPECT_TRUE(button->m_Interactable);
    AsScript([&]
             { VirelEngine::Events::PlainEvent::AddRuntimeListener(Button::GetClickEvent(button), ClickCounter()); });
    // The counter is static and outlives a test, so it is set to 0 for the total checked at the
    // end.
    s_Clicks = 0;
    struct Case
    {
        const char* name;
        bool active, enabled, interactable;
        int clicks;
    };
    // After the ready row, each row turns off exactly one of the three conditions, so each must
    // stop the click by itself.
    const Case cases[] = {{"ready", true, true, true, 1},
                          {"not interactable", true, true, false, 0},
                          {"disabled", true, false, true, 0},
                          {"inactive", false, true, true, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All three conditions are set again for each row, so nothing is left over from the row
        // before.
        object->SetActive(c.active);
        behaviour->SetEnabled(c.enabled);
        const int before = s_Clicks;
        AsScript(
            [&]
            {
                Selectable::SetInteractable(button, c.interactable);
                Button::Press(button);
            });
        EXPECT_EQ(before + c.clicks, s_Clicks);
    }
    // A replaced event is the one raised.
    object->SetActive(true);
    // The last row left the object inactive. With all three conditions met again, a missing click
    // can only be due to the replaced event.
    behaviour->SetEnabled(true);
    AsScript(
        [&]
        {
            Selectable::SetInteractable(button, true);
            Button::SetClickEvent(button, ButtonClickEvent::New());
            Button::Press(button);
        });
    // The 1 is the click of the ready row. Had the old event still been raised, its listener would
    // have made it 2.
    EXPECT_EQ(1, s_Clicks) << "the new event has no listener";
    DestroyObjectImmediate(object);
}
} // namespace
