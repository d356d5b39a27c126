#pragma once
// The bowling scene the game's tests play on: the game's own scene routine (Tools/GameScenes/
// BowlingScene.h), which the data builder writes as the game scene, made of live objects.
//
// BowlingSession brings up what the player has when the scene runs (time on a clock the test
// advances, input from the shell's touch table, physics, delayed calls, tags, the script
// manager, preferences in a folder of its own) and runs the player's frame loop at a fixed step. Touches go in where
// the shell's view delivers them. Main thread only; one session at a time.

#include "Kits/Foundation/Testing/ScopedPreferencesHome.h"
#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Math/Rect.h"
#include "Tools/GameScenes/BowlingScene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class GameObject;
class MonoBehaviour;
class Object;
struct OzmirtObject;
struct OzmirtClass;

namespace Bowling
{
struct BallController;
struct PinTrigger;
} // namespace Bowling

namespace bowlingtest
{
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 960;
constexpr float kFrameTime = 1.0f / 60.0f;

// The game scene the game's scene routine builds (Bowling::BuildGameScene), made of live objects.
struct BowlingScene : Bowling::GameSceneObjects
{
    std::vector<int32_t> objects;
};

// The scene's objects, created active; every id is listed in `objects` (destroyed in reverse).
BowlingScene BuildBowlingScene();
// Objects made live, as a loaded scene's are, each listed in the scene's `objects`.
class LiveSceneMaker : public Bowling::SceneMaker
{
public:
    explicit LiveSceneMaker(std::vector<int32_t>& objects) : m_Objects(objects) {}
    GameObject* MakeObject(const char* name, bool rect, std::initializer_list<const char*> components,
                           GameObject* father) override;
    bool AddComponents(GameObject& owner, std::initializer_list<const char*> components) override;
    MonoBehaviour* AddScript(GameObject& owner, OzmirtClass* klass) override;
    Object* AddAsset(int32_t persistentTypeId, const char* name) override;

private:
    std::vector<int32_t>& m_Objects;
};

// The scene object of that name (active or not), or null: of the scene, of the current session's.
GameObject* Named(const BowlingScene& scene, const std::string& name);
GameObject* Named(const char* name);
// Presses the interface button of that name in the current session (raises its click).
void Press(const char* name);
// The screen rectangle, in pixels from the bottom-left, that the part of the interface covers:
// its overlay canvas places its parts in screen pixels. Empty for an object without a rect.
Rectf ScreenRect(GameObject& part);
// An object of the scene (listed in `objects`) with the components, at the position, and a
// script component of the class added to an object as a loaded scene's is.
GameObject& MakeObject(BowlingScene& scene, const char* name, std::initializer_list<const char*> components = {});
MonoBehaviour& AddScript(GameObject& object, OzmirtClass* klass);

using Bowling::ScriptOf;
// The managed wrapper of a native object.
OzmirtObject* ManagedOf(Object* object);

// Game Center identifiers the game's definitions name, with the signed-in local player "P1".
extern const char kGameKitDefinitions[];

struct SessionOptions
{
    int screenWidth = kScreenWidth;
    int screenHeight = kScreenHeight;
    // The preferences file as a previous run left it (see StoredPreferences); empty: none.
    std::string storedPreferences;
    // The game-service kit's mode (a GKMode): unavailable unless asked.
    int gameKitMode = 0;
};

class BowlingSession
{
public:
    explicit BowlingSession(const SessionOptions& options = SessionOptions());
    ~BowlingSession();
    BowlingSession(const BowlingSession&) = delete;
    BowlingSession& operator=(const BowlingSession&) = delete;

    // One frame of the player's loop after the clock moved by kFrameTime.
    void Frame();
    void Frames(int count);
    // Frames until game time has moved by at least `seconds`.
    void Run(float seconds);
    double Time() const { return m_Clock; }
    // Frames until the screen transition has arrived uncovered with no screen pending (at most
    // ten seconds); false when it did not.
    bool SettleScreens();

    // A finger: down, moved, up, in screen pixels with the origin at the bottom-left.
    void TouchDown(float x, float y);
    void TouchMove(float x, float y);
    void TouchUp(float x, float y);
    // A key pressed and released before one frame.
    void PressKey(int32_t key);

    BowlingScene& Scene() { return m_Scene; }
    // The preferences file's text as the game would leave it at quitting (the store is flushed
    // and closed; the next read opens it again).
    std::string StoredPreferences();
    // The game-service kit's store: the scores and achievement progress reported so far.
    std::string GameKitStore() const;
    Bowling::BallController* Controller() const;
    // Calls a method of a managed object by name, as the engine calls scripts; the exception, or null.
    static OzmirtObject* Call(OzmirtObject* instance, const char* method, std::initializer_list<void*> args = {});
    // Runs the body as the engine runs a script method (inside a managed call); the exception, or null.
    static OzmirtObject* AsScript(const std::function<void()>& body);

private:
    void SendTouch(int phase, float x, float y);

    // The preferences the game stores go to a folder of the session's own.
    ScopedPreferencesHome m_Home;
    double m_Clock = 0.0;
    SessionOptions m_Options;
    BowlingScene m_Scene;
    UIView m_View;
    UITouch m_Touch;
    UITouchSet m_All;
    double m_TouchTime = 1.0;
    std::vector<Object*> m_Managers;
    static BowlingSession* s_Current;
    friend GameObject* Named(const char* name);
};

// A test with a session of its own and the ball's controller.
class SessionTest : public testing::Test
{
protected:
    void SetUp() override { Open(SessionOptions()); }
    void TearDown() override { m_Session.reset(); }
    // A new session, as a new run of the game: the old one ends first.
    void Open(const SessionOptions& options);
    // The controller as the managed object scripts call.
    OzmirtObject* Managed() { return reinterpret_cast<OzmirtObject*>(m_Controller); }
    // A game of the mode and player count, started past the how-to-play screen.
    void StartGame(int mode, int players);
    // The pin trigger reports `pins` of the standing pins (the lowest numbers first), each
    // `reports` times; then the ball meets the end of the lane and the roll runs to its end.
    void Roll(int pins, int reports = 1);
    // The same, then the scoreboard is closed as the person's tap would, unless the game is over.
    void RollAndClose(int pins, int reports = 1);

    std::unique_ptr<BowlingSession> m_Session;
    Bowling::BallController* m_Controller = nullptr;
};
} // namespace bowlingtest
