#include "Managed/VirelEngine.UI/TweenPlayer.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Tests/ScriptLogRecorder.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace virelenginetest;
using VirelEngine::Color;
using VirelEngineUI::ColorTween;
using VirelEngineUI::ColorTweenPlayer;
using VirelEngineUI::FloatTween;
using VirelEngineUI::FloatTweenPlayer;

namespace
{
// The engine the players meet, stood in: a frame clock with a time scale, whether the host's
// game object is active, and a coroutine scheduler that runs a routine's first step when it is
// started (as the engine does) and one step per frame after.
struct EngineState
{
    // A quarter is exact in binary, so the sums 0.25, 0.5, 0.75 and 1.0 can be compared for
    // equality. A tween of one second reaches its end in four steps.
    float unscaledDelta = 0.25f;
    float timeScale = 1.0f;
    bool active = true;
    // Handles of the routines that have not ended; each handle is freed when its routine leaves
    // the list.
    std::vector<uint32_t> running;
    // Counts each start, including routines that end in their first step and never see a frame.
    int started = 0;
    // Filled whenever a stop is requested, even for a routine that is not running, so a test can
    // tell whether the player asked at all.
    std::vector<OzmirtObject*> stopped;
};
EngineState s_Engine;
std::vector<float> s_Floats;
std::vector<Color> s_Colors;

// Advances the routine once and answers whether it wants another step. MoveNext is found through
// IEnumerator on the routine's own class, as a scheduler that knows nothing of tweens would do,
// and an exception becomes a test failure.
bool StepRoutine(OzmirtObject* routine)
{
    OzmirtMethod* moveNext = ozmirt_object_get_virtual_method(
        routine, FindMethod(ozmirt::CorlibClass("System.Collections", "IEnumerator"), "MoveNext", 0));
    CallResult result = Call(moveNext, routine);
    EXPECT_EQ(nullptr, result.exception);
    return result.AsBool();
}

// Drops the routine from the running list and frees its handle; a routine that is not in the list
// is ignored. It returns right after the erase because the later positions have shifted.
void Forget(OzmirtObject* routine)
{
    auto& running = s_Engine.running;
    for (size_t i = 0; i < running.size(); ++i)
        if (ozmirt_gchandle_get_target(running[i]) == routine)
        {
            ozmirt_gchandle_free(running[i]);
            running.erase(running.begin() + std::ptrdiff_t(i));
            return;
        }
}

VirelEngine::Coroutine* StartCoroutine(VirelEngine::MonoBehaviour*, OzmirtObject* routine)
{
    ++s_Engine.started;
    // Added before the first step, so that Forget finds the routine if that step turns out to be
    // its last.
    s_Engine.running.push_back(ozmirt_gchandle_new(routine, 0));
    if (!StepRoutine(routine))
        Forget(routine);
    // No Coroutine object is needed, because the stop call is given the routine itself.
    return nullptr;
}
void StopCoroutine(VirelEngine::MonoBehaviour*, OzmirtObject* routine)
{
    s_Engine.stopped.push_back(routine);
    Forget(routine);
}
VirelEngine::GameObject* s_GameObject = nullptr;
VirelEngine::GameObject* GetGameObject(VirelEngine::Component*)
{
    return s_GameObject;
}
bool GetActiveInHierarchy(VirelEngine::GameObject*)
{
    return s_Engine.active;
}
// With a time scale of 0 this is 0 while the unscaled time keeps moving, which is the difference
// the paused test relies on.
float GetDeltaTime()
{
    return s_Engine.unscaledDelta * s_Engine.timeScale;
}
float GetUnscaledDeltaTime()
{
    return s_Engine.unscaledDelta;
}
void OnFloat(float value)
{
    s_Floats.push_back(value);
}
void OnColor(Color value)
{
    s_Colors.push_back(value);
}

// Used for its address: a non-null native pointer makes a managed object count as alive, and null
// makes it count as destroyed.
int s_NativeStandIn = 0;

class TweenPlayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        AddStandIns({
            {"VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal(System.Collections.IEnumerator)",
             StandInFunction<&StartCoroutine>()},
            {"VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto(System.Collections.IEnumerator)",
             StandInFunction<&StopCoroutine>()},
            {"VirelEngine.Component::get_gameObject()", StandInFunction<&GetGameObject>()},
            {"VirelEngine.GameObject::get_activeInHierarchy()", StandInFunction<&GetActiveInHierarchy>()},
            {"VirelEngine.Time::get_deltaTime()", StandInFunction<&GetDeltaTime>()},
            {"VirelEngine.Time::get_unscaledDeltaTime()", StandInFunction<&GetUnscaledDeltaTime>()},
        });
        if (s_Listeners == nullptr)
        {
            s_Listeners = ozmirt::DeclareClass(ozmirt_image_create("TweenPlayerTests.dll"), "UITests", "Listeners",
                                               ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
            s_OnFloat = ozmirt::AddStaticMethod<&OnFloat>(s_Listeners, "OnFloat");
            s_OnColor = ozmirt::AddStaticMethod<&OnColor>(s_Listeners, "OnColor");
        }
        // Starts again from an active host, normal time and no routines, because tests change
        // these values freely.
        s_Engine = EngineState();
        uitest::StartLogRecording();
        s_Floats.clear();
        s_Colors.clear();
        // The object is allocated without its constructor, so the native pointer has to be set by
        // hand. Without it the host would count as destroyed and Play would merely warn.
        host = Keep(ozmirt_object_new(VirelEngine::MonoBehaviour::s_Class));
        reinterpret_cast<VirelEngine::Object*>(host)->m_NativeObject = &s_NativeStandIn;
        s_GameObject =
            reinterpret_cast<VirelEngine::GameObject*>(Keep(ozmirt_object_new(VirelEngine::GameObject::s_Class)));
        s_GameObject->m_NativeObject = &s_NativeStandIn;
    }
    void TearDown() override
    {
        // A test may end with tweens still running; their handles are separate from those in
        // m_Handles and are freed here.
        for (uint32_t handle : s_Engine.running)
            ozmirt_gchandle_free(handle);
        s_Engine.running.clear();
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
        s_GameObject = nullptr;
    }
    OzmirtObject* Keep(OzmirtObject* object)
    {
        m_Handles.push_back(ozmirt_gchandle_new(object, 0));
        return object;
    }
    // Makes a delegate for a listener whose one parameter has the given class, so one helper
    // serves both the float and the colour callbacks.
    OzmirtObject* Listener(OzmirtClass* valueClass, OzmirtMethod* method)
    {
        OzmirtObject* d = nullptr;
        EXPECT_EQ(nullptr, RunAsManaged(
                               [&] {
                                   d = ozmirt::CreateDelegate(VirelEngine::Events::ListenerDelegateOver(&valueClass, 1),
                                                              nullptr, method);
                               }));
        return Keep(d);
    }
    // Builds a tween from 0 to 1, so an applied value equals the fraction reached. Without a
    // target the callback stays null, the case in which a tween has nothing to report to.
    FloatTween FloatRecord(float duration, bool ignoreTimeScale, bool withTarget = true)
    {
        FloatTween tween = {};
        tween.m_StartValue = 0.0f;
        tween.m_TargetValue = 1.0f;
        tween.m_Duration = duration;
        tween.m_IgnoreTimeScale = ignoreTimeScale;
        if (withTarget)
        {
            EXPECT_EQ(nullptr, RunAsManaged(
                                   [&] {
                                       FloatTween::AddChangedCallback(
                                           &tween, Listener(ozmirt::CorlibClass("System", "Single"), s_OnFloat));
                                   }));
        }
        // The record is a plain C++ value, so its callback object gets a handle of its own to stay
        // alive while the test uses it.
        if (tween.m_Target != nullptr)
            Keep(&tween.m_Target->base.header);
        return tween;
    }
    FloatTweenPlayer* NewFloatPlayer(bool withHost = true)
    {
        FloatTweenPlayer* player = FloatTweenPlayer::New();
        Keep(&player->header);
        EXPECT_EQ(nullptr, Call(FloatTweenPlayer::s_Class, ".ctor", player).exception);
        // Leaving out Bind gives the player no host, which the warning test needs.
        if (withHost)
        {
            EXPECT_EQ(nullptr, Call(FloatTweenPlayer::s_Class, "Bind", player, {host}).exception);
        }
        return player;
    }
    // The record is taken by value and its address handed over, since a managed call receives a
    // struct argument as a pointer to its data.
    template <typename Player, typename Record> void Play(Player* player, Record record)
    {
        ASSERT_EQ(nullptr, Call(Player::s_Class, "Play", player, {&record}).exception);
    }
    // Runs frames until no routine is left (at most the limit); the frames run.
    int RunFrames(int limit = 100)
    {
        int frames = 0;
        // The limit matters for a tween on stopped time, which would otherwise keep this loop
        // going for ever.
        while (!s_Engine.running.empty() && frames < limit)
        {
            ++frames;
            // Steps a copy of the list because Forget erases from the original. A routine started
            // during a frame is not in the copy and waits for the next one.
            std::vector<uint32_t> handles = s_Engine.running;
            for (uint32_t handle : handles)
            {
                OzmirtObject* routine = ozmirt_gchandle_get_target(handle);
                if (!StepRoutine(routine))
                    Forget(routine);
            }
        }
        return frames;
    }

    static inline OzmirtClass* s_Listeners = nullptr;
    static inline OzmirtMethod* s_OnFloat = nullptr;
    static inline OzmirtMethod* s_OnColor = nullptr;
    OzmirtObject* host = nullptr;
    std::vector<uint32_t> m_Handles;
};

// Start and target differ in red, green and alpha, so each mode shows which channels it mixes and
// which it leaves at the start value.
TEST_F(TweenPlayerTest, AColourRecordMixesByItsMode)
{
    ColorTween tween = {};
    tween.m_StartColor = Color(1.0f, 0.0f, 0.0f, 1.0f);
    tween.m_TargetColor = Color(0.0f, 1.0f, 0.0f, 0.0f);
    struct Case
    {
        int32_t mode;
        float fraction;
        Color expected;
    };
    // Halfway, the RGB mode keeps the start's alpha of 1.0 and the alpha mode keeps its red.
    // Fractions outside 0 to 1 are clamped: -1 gives the start colour and 2 gives the target.
    const Case cases[] = {
        {VirelEngineUI::kColorTweenAll, 0.5f, Color(0.5f, 0.5f, 0.0f, 0.5f)},
        {VirelEngineUI::kColorTweenRGB, 0.5f, Color(0.5f, 0.5f, 0.0f, 1.0f)},
        {VirelEngineUI::kColorTweenAlpha, 0.5f, Color(1.0f, 0.0f, 0.0f, 0.5f)},
        {VirelEngineUI::kColorTweenAll, -1.0f, Color(1.0f, 0.0f, 0.0f, 1.0f)},
        {VirelEngineUI::kColorTweenAll, 2.0f, Color(0.0f, 1.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        tween.m_TweenMode = c.mode;
        const Color got = ColorTween::ValueAt(tween, c.fraction);
        EXPECT_TRUE(got.EqualsValue(c.expected)) << "mode " << c.mode << " at " << c.fraction << ": " << got.r << ", "
                                                 << got.g << ", " << got.b << ", " << got.a;
    }
    // Applying raises the callback with the value; without a callback nothing happens.
    float half = 0.5f;
    tween.m_TweenMode = VirelEngineUI::kColorTweenAlpha;
    // Called before a callback exists, so it has to return without an exception and without
    // reaching the listener.
    ASSERT_EQ(nullptr, Call(ColorTween::s_Class, "ApplyFraction", &tween, {&half}).exception);
    EXPECT_TRUE(s_Colors.empty());
    EXPECT_FALSE(Call(ColorTween::s_Class, "HasTarget", &tween).AsBool());
    ASSERT_EQ(nullptr,
              Call(ColorTween::s_Class, "AddChangedCallback", &tween, {Listener(Color::s_Class, s_OnColor)}).exception);
    Keep(&tween.m_Target->base.header);
    EXPECT_TRUE(Call(ColorTween::s_Class, "HasTarget", &tween).AsBool());
    ASSERT_EQ(nullptr, Call(ColorTween::s_Class, "ApplyFraction", &tween, {&half}).exception);
    ASSERT_EQ(1u, s_Colors.size());
    // In alpha mode, half of the way from 1.0 to 0.0 changes alpha to 0.5 and leaves the start's
    // red untouched.
    EXPECT_TRUE(s_Colors[0].EqualsValue(Color(1.0f, 0.0f, 0.0f, 0.5f)));
}

TEST_F(TweenPlayerTest, ATweenStepsEachFrameAndAppliesItsEndTwice)
{
    FloatTweenPlayer* player = NewFloatPlayer();
    Play(player, FloatRecord(1.0f, false));
    // The first step runs inside PlayTween.
    EXPECT_EQ((std::vector<float>{0.25f}), s_Floats);
    // One step has already run in Play. Three frames bring 0.5, 0.75 and 1.0, and a fourth applies
    // 1.0 once more and ends the routine.
    EXPECT_EQ(4, RunFrames());
    EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f}), s_Floats);
    EXPECT_EQ(1, s_Engine.started);
}

TEST_F(TweenPlayerTest, ATweenThatIgnoresTimeScaleAdvancesWhileTheGameIsPaused)
{
    s_Engine.timeScale = 0.0f;
    // Half a second per frame takes the tween to 0.5 in Play and to 1.0 in the first frame; the
    // next frame applies the end again.
    s_Engine.unscaledDelta = 0.5f;
    Play(NewFloatPlayer(), FloatRecord(1.0f, true));
    RunFrames();
    EXPECT_EQ((std::vector<float>{0.5f, 1.0f, 1.0f}), s_Floats);

    // On scaled time the same tween stands still.
    s_Floats.clear();
    Play(NewFloatPlayer(), FloatRecord(1.0f, false));
    // This tween never ends, so the limit stops the loop after ten frames and the routine is left
    // for TearDown.
    EXPECT_EQ(10, RunFrames(10));
    // Eleven zeros: one from the first step inside Play and one from each of the ten frames.
    EXPECT_EQ(std::vector<float>(11, 0.0f), s_Floats);
}

TEST_F(TweenPlayerTest, EdgeRecordsEndInTheirFirstStep)
{
    struct Case
    {
        const char* name;
        float duration;
        bool withTarget;
        std::vector<float> applied;
    };
    // A duration of zero or less goes straight to the end value, applied once and not twice.
    // Without a callback the routine ends before its full second because nobody would receive the
    // values.
    const Case cases[] = {
        {"duration 0", 0.0f, true, {1.0f}},
        {"negative duration", -1.0f, true, {1.0f}},
        {"no callback", 1.0f, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Floats.clear();
        Play(NewFloatPlayer(), FloatRecord(c.duration, false, c.withTarget));
        // The routine has left the list without a frame being run, so it ended inside Play.
        EXPECT_TRUE(s_Engine.running.empty());
        EXPECT_EQ(c.applied, s_Floats);
    }
}

TEST_F(TweenPlayerTest, AnInactiveHostGetsTheEndValueAtOnceAndNoCoroutine)
{
    // Set before Play, which is when the player looks at the host's state.
    s_Engine.active = false;
    ColorTweenPlayer* player = ColorTweenPlayer::New();
    Keep(&player->header);
    ASSERT_EQ(nullptr, Call(ColorTweenPlayer::s_Class, "Bind", player, {host}).exception);
    ColorTween tween = {};
    tween.m_StartColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    tween.m_TargetColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    // A positive duration, so the immediate end value can come from the inactive host and not from
    // an empty duration.
    tween.m_Duration = 0.2f;
    ASSERT_EQ(nullptr,
              RunAsManaged([&] { ColorTween::AddChangedCallback(&tween, Listener(Color::s_Class, s_OnColor)); }));
    Keep(&tween.m_Target->base.header);
    Play(player, tween);
    EXPECT_EQ(0, s_Engine.started);
    ASSERT_EQ(1u, s_Colors.size());
    EXPECT_TRUE(s_Colors[0].EqualsValue(tween.m_TargetColor));
}

TEST_F(TweenPlayerTest, PlayingAgainCancelsTheRunningTweenWhichNeverReachesItsEnd)
{
    FloatTweenPlayer* player = NewFloatPlayer();
    Play(player, FloatRecord(1.0f, false));
    OzmirtObject* first = &player->routine->header;
    // The next Play replaces player->routine. The handle keeps the first routine alive, so its
    // address cannot be reused before the comparison below.
    Keep(first);
    FloatTween second = FloatRecord(1.0f, false);
    // Moving the second tween to the range 10 to 11 makes its values easy to tell from those of
    // the first.
    second.m_StartValue = 10.0f;
    second.m_TargetValue = 11.0f;
    Play(player, second);
    ASSERT_EQ(1u, s_Engine.stopped.size());
    EXPECT_EQ(first, s_Engine.stopped[0]);
    RunFrames();
    // The first tween leaves its opening 0.25 and nothing more, neither a further step nor its end
    // value. The rest is the second tween, again with its end applied twice.
    EXPECT_EQ((std::vector<float>{0.25f, 10.25f, 10.5f, 10.75f, 11.0f, 11.0f}), s_Floats);

    // Cancelled mid-way, a tween keeps its last value.
    s_Floats.clear();
    Play(player, FloatRecord(1.0f, false));
    ASSERT_EQ(nullptr, Call(FloatTweenPlayer::s_Class, "Stop", player).exception);
    EXPECT_EQ(nullptr, player->routine);
    // The stop removed the routine from the scheduler, so there is no frame to run and the value
    // stays at 0.25 instead of jumping to 1.0.
    EXPECT_EQ(0, RunFrames());
    EXPECT_EQ((std::vector<float>{0.25f}), s_Floats);
}

TEST_F(TweenPlayerTest, APlayerWithoutAHostWarnsAndDoesNothingElse)
{
    FloatTweenPlayer* player = NewFloatPlayer(false);
    // A duration of 0 would normally apply the end value at once, so the empty list shows that
    // even this is skipped without a host.
    Play(player, FloatRecord(0.0f, false));
    EXPECT_EQ((std::vector<int32_t>{2}), uitest::LoggedTypes());
    EXPECT_TRUE(s_Floats.empty());
    EXPECT_EQ(0, s_Engine.started);

    // A destroyed host counts as none.
    reinterpret_cast<VirelEngine::Object*>(host)->m_NativeObject = nullptr;
    // Binding accepts the destroyed host without an exception or a log entry; the second warning
    // comes from the Play that follows.
    ASSERT_EQ(nullptr, Call(FloatTweenPlayer::s_Class, "Bind", player, {host}).exception);
    Play(player, FloatRecord(0.0f, false));
    EXPECT_EQ((std::vector<int32_t>{2, 2}), uitest::LoggedTypes());
    EXPECT_TRUE(s_Floats.empty());
}

TEST_F(TweenPlayerTest, ARoutineEndsWhenDisposedAndRefusesReset)
{
    FloatTweenPlayer* player = NewFloatPlayer();
    Play(player, FloatRecord(1.0f, false));
    OzmirtObject* routine = &player->routine->header;
    // The routine yields null at each step, which a Unity-style scheduler takes as waiting for the
    // next frame.
    EXPECT_EQ(nullptr, Call(VirelEngineUI::TweenRoutine<FloatTween>::s_Class, "get_Current", routine).reference);
    EXPECT_EQ("System.NotSupportedException",
              ClassNameOf(Call(VirelEngineUI::TweenRoutine<FloatTween>::s_Class, "Reset", routine).exception));
    // Dispose does not tell the scheduler, so the routine is still listed and gets one more step.
    // That step answers false without applying a value, which is why one frame runs and s_Floats
    // keeps its single entry.
    ASSERT_EQ(nullptr, Call(VirelEngineUI::TweenRoutine<FloatTween>::s_Class, "Dispose", routine).exception);
    EXPECT_EQ(1, RunFrames());
    EXPECT_EQ((std::vector<float>{0.25f}), s_Floats);
}
} // namespace

namespace
{
TEST_F(TweenPlayerTest, AnEndedTweenIsNeverHandedBackToTheEngine)
{
    struct Case
    {
        const char* name;
        float duration;
        bool withTarget;
        bool runToEnd;
    };
    // Three ways for a tween to be over while the player still holds its routine: ending inside
    // Play with a value, ending inside Play without one, and ending in a later frame.
    const Case cases[] = {
        {"ended in its first step", 0.0f, true, false},
        {"ended without a callback", 1.0f, false, false},
        {"ended after its frames", 0.5f, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case ends by stopping a running tween, which records an entry that must not count
        // against the next case.
        s_Engine.stopped.clear();
        FloatTweenPlayer* player = NewFloatPlayer();
        Play(player, FloatRecord(c.duration, false, c.withTarget));
        if (c.runToEnd)
            RunFrames();
        ASSERT_TRUE(s_Engine.running.empty());
        // The player keeps a routine after it ends, so a non-null field does not mean the tween is
        // running; Stop and Play have to tell the two apart.
        ASSERT_NE(nullptr, player->routine);
        // Stopping the ended tween, directly or by playing the next, leaves the engine alone.
        ASSERT_EQ(nullptr, Call(FloatTweenPlayer::s_Class, "Stop", player).exception);
        EXPECT_EQ(nullptr, player->routine);
        Play(player, FloatRecord(c.duration, false, c.withTarget));
        if (c.runToEnd)
            RunFrames();
        // Replaces an ended tween with one of a full second, which is still running after its
        // first step and serves for the last check.
        Play(player, FloatRecord(1.0f, false));
        EXPECT_TRUE(s_Engine.stopped.empty());
        // The running one is still stopped on the engine.
        OzmirtObject* running = &player->routine->header;
        ASSERT_EQ(nullptr, Call(FloatTweenPlayer::s_Class, "Stop", player).exception);
        // Exactly one stop, for the running routine: the player must skip the engine for ended
        // tweens without losing the stop that is needed.
        EXPECT_EQ((std::vector<OzmirtObject*>{running}), s_Engine.stopped);
    }
}
} // namespace
