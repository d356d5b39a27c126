/*
 * Builds the bowling game's scene in a test process and drives it frame by frame, without a device
 * or a real clock. The scene's own routines build it through a maker that creates live objects and
 * notes their ids, by which the session finds them and later destroys them. A session sets up
 * preferences, runtime, game-service kit, screen, touch source and managers in that order, then
 * builds the scene and runs one frame; its destructor takes all but the runtime and the script
 * manager down again. Tests act by pressing buttons, sending touches and keys or calling managed
 * methods by name, then running frames on a clock that moves one fixed step per frame. The runtime
 * outlives a session, so class-wide state is reset at the start of the next one.
 */
#include "Tools/GameScenes/Tests/BowlingScene.h"

#include "Kits/Foundation/MainQueue.h"
#include "Kits/Foundation/Testing/LocalHttpServer.h"
#include "Kits/Foundation/UserDefaults.h"
#include "Kits/GameKit/GameKit.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/FrameRateCounter.h"
#include "Managed/Game/LinksMenu.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/ScaleFade.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Managed/VirelEngine/SavedListeners.h"
#include "Managed/VirelEngine/SocialPlatforms.h"
#include "Runtime/iOS/GameCenter.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/TouchTable.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace bowlingtest
{
namespace
{
// The object starts with its transform alone and is placed before the other components join, so
// they are added at the final position rather than at the origin. Its id goes into the scene's
// list, from which the session's destructor destroys it.
GameObject& Make(BowlingScene& scene, const char* name, std::initializer_list<const char*> components,
                 const Vector3f& position)
{
    GameObject* go = CreateGameObject(name, {"Transform"});
    scene.objects.push_back(go->GetInstanceID());
    go->QueryComponent<Transform>()->SetPosition(position);
    AddComponentsByName(*go, components);
    return *go;
}

// The time manager's clock. The context is the session's m_Clock, so game time stands still
// between calls of Frame, however long the test itself takes.
double ReadClock(void* context)
{
    return *static_cast<double*>(context);
}

// Made by the first session and kept for the later ones. It is not among m_Managers, so the
// destructor leaves it alone.
MonoManager* s_Scripts = nullptr;

// Makes the folders above the file, outermost first, and not the last part of the path: "/a/b/c"
// makes "/a" and then "/a/b". The search starts at 1 to step over the root's slash. The result of
// mkdir is ignored, since a folder that already exists is the usual case.
void MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

// A file that is missing or cannot be opened reads as empty text, so a caller cannot tell it from
// an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

GameObject& MakeObject(BowlingScene& scene, const char* name, std::initializer_list<const char*> components)
{
    return Make(scene, name, components, Vector3f(0, -20, 0));
}

// The component belongs to its object and is not noted in the scene's list of ids.
MonoBehaviour& AddScript(GameObject& go, OzmirtClass* klass)
{
    // Bound first and added after, as a loaded scene's script is.
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    behaviour->SetClass(klass);
    go.AddComponentInternal(behaviour);
    return *behaviour;
}

// One record a line, its fields parted by tabs and the kind of record first. It is an array and
// not a pointer because the session takes its length with sizeof.
const char kGameKitDefinitions[] = "local\tP1\tAnna\t0\n"
                                   "leaderboard\tlanegames.bowling.bestgame\tBest game\n"
                                   "leaderboard\tlanegames.bowling.strikes\tStrikes\n"
                                   "achievement\tlanegames.bowling.firststrike\t10\t0\tStrike\tStruck\tStrike\n"
                                   "achievement\tlanegames.bowling.firstspare\t10\t0\tSpare\tSpared\tSpare\n"
                                   "achievement\tlanegames.bowling.gutterball\t5\t0\tGutter\tGuttered\tGutter\n"
                                   "achievement\tlanegames.bowling.double\t10\t0\tDouble\tDoubled\tDouble\n"
                                   "achievement\tlanegames.bowling.turkey\t20\t0\tTurkey\tTurkey\tTurkey\n"
                                   "achievement\tlanegames.bowling.perfectgame\t50\t0\tPerfect\tPerfect\tPerfect\n"
                                   "achievement\tlanegames.bowling.spares\t20\t0\tSpares\tSpares\tSpares\n"
                                   "achievement\tlanegames.bowling.strikes\t20\t0\tStrikes\tStrikes\tStrikes\n";

// The kind of transform is chosen as the object is created, and the father is set before the
// components are added, so they join an object that already has its place in the tree.
// SceneBuilder sets the local position afterwards, relative to that father.
GameObject* LiveSceneMaker::MakeObject(const char* name, bool rect, std::initializer_list<const char*> components,
                                       GameObject* father)
{
    GameObject* go = CreateGameObject(name, {rect ? "RectTransform" : "Transform"});
    m_Objects.push_back(go->GetInstanceID());
    if (father != nullptr)
        go->QueryComponent<Transform>()->SetParent(father->QueryComponent<Transform>());
    AddComponentsByName(*go, components);
    return go;
}

// Success is judged by the count: an owner of 2 components given 1 name must end with 3. Any other
// total answers false, on which SceneBuilder::Group marks the build as failed.
bool LiveSceneMaker::AddComponents(GameObject& owner, std::initializer_list<const char*> components)
{
    const size_t before = owner.GetComponentCount();
    AddComponentsByName(owner, components);
    return owner.GetComponentCount() == before + components.size();
}

MonoBehaviour* LiveSceneMaker::AddScript(GameObject& owner, OzmirtClass* klass)
{
    return &bowlingtest::AddScript(owner, klass);
}

// Null when no object of the type can be produced. The id is noted at once, so the asset is
// destroyed with the scene even if its maker gives up on it later. The callers in SceneBuilder
// fill in their values after this returns, so after the asset has awoken with its defaults.
Object* LiveSceneMaker::AddAsset(int32_t persistentTypeId, const char* name)
{
    Object* asset = Object::Produce(persistentTypeId);
    if (asset == nullptr)
        return nullptr;
    m_Objects.push_back(asset->GetInstanceID());
    asset->Reset();
    asset->SetName(name);
    asset->AwakeFromLoad(kDefaultAwakeFromLoad);
    return asset;
}

BowlingScene BuildBowlingScene()
{
    BowlingScene scene;
    LiveSceneMaker maker(scene.objects);
    // An expectation and not an assertion, because gtest's fatal assertions need a function
    // returning void. A scene that failed in part is therefore still returned, with the test
    // marked as failed.
    EXPECT_TRUE(Bowling::BuildGameScene(maker, scene));
    return scene;
}

// The session that Named(name) and Press look in. It is set once the scene is built and cleared
// first in the destructor, so neither finds a half-built or half-destroyed scene.
BowlingSession* BowlingSession::s_Current = nullptr;

// Goes from id to object at each call, so an object destroyed since the scene was built is passed
// over instead of being reached through a stale pointer. Materials and meshes share the list and
// drop out at the cast. Of several objects with one name, the earliest in the list wins.
GameObject* Named(const BowlingScene& scene, const std::string& name)
{
    for (int32_t id : scene.objects)
        if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(id)))
            if (name == go->GetName())
                return go;
    return nullptr;
}

GameObject* Named(const char* name)
{
    return BowlingSession::s_Current != nullptr ? Named(BowlingSession::s_Current->m_Scene, name) : nullptr;
}

// Takes the lowest and highest of the four corners instead of trusting their order, so a turned or
// mirrored part still gives a width and height of zero or more. Corners from (10, 20) to (110, 60)
// give x 10, y 20, width 100, height 40. A part without a rect transform gives an empty rect at
// the origin.
Rectf ScreenRect(GameObject& part)
{
    UI::RectTransform* rect = part.QueryComponent<UI::RectTransform>();
    if (rect == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f corners[4];
    rect->GetWorldCorners(corners);
    Vector2f low(corners[0].x, corners[0].y);
    Vector2f high = low;
    for (const Vector3f& corner : corners)
    {
        low = Vector2f(std::min(low.x, corner.x), std::min(low.y, corner.y));
        high = Vector2f(std::max(high.x, corner.x), std::max(high.y, corner.y));
    }
    return Rectf(low.x, low.y, high.x - low.x, high.y - low.y);
}

// Calls the button's own press inside a managed call, so an exception thrown by a listener comes
// back and fails the test. No touch is sent, so this says nothing of whether a finger could reach
// the button. A missing button ends this function, not the test that called it.
void Press(const char* name)
{
    GameObject* go = Named(name);
    OzmirtObject* button = go != nullptr ? ScriptOf(*go, VirelEngineUI::Button::s_Class) : nullptr;
    ASSERT_NE(nullptr, button) << name;
    EXPECT_EQ(nullptr,
              BowlingSession::AsScript(
                  [button]() { VirelEngineUI::Button::Press(reinterpret_cast<VirelEngineUI::Button*>(button)); }))
        << name;
}

OzmirtObject* ManagedOf(Object* object)
{
    return reinterpret_cast<OzmirtObject*>(ManagedRuntime::GetOrCreateManagedObject(object));
}

BowlingSession::BowlingSession(const SessionOptions& options)
    : m_Options(options), m_View(CGRect{{0, 0}, {double(options.screenWidth), double(options.screenHeight)}})
{
    // Opened before anything below asks for a path: the kit's definitions and its store are kept
    // in this folder.
    EXPECT_TRUE(m_Home.Open("bowling-preferences"));
    if (!options.storedPreferences.empty())
    {
        const std::string path = GetStandardUserDefaultsPath().c_str();
        MakeFolders(path);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the scene is built.
        std::ofstream(path, std::ios::binary) << options.storedPreferences;
    }
    // The runtime is started once in the process; later sessions find it running and share its
    // classes and their static fields.
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    RegisterAllInternalCalls();
    ManagedRuntime::InstallManagedWrapperHooks();
    if (s_Scripts == nullptr)
    {
        s_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly, kPhysicsModuleAssembly, kAudioModuleAssembly,
                                 kWebRequestModuleAssembly, kUIModuleAssembly})
            names.push_back(core::string(name));
        s_Scripts->SetAssemblyNames(names);
        s_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    InstallScriptManagerHooks();

    // The game-service kit as the game finds it at start, its store in the session's folder.
    DrainMainQueue();
    GKResetKit();
    ResetGameCenterBridgeForTests();
    AsScript([]() { VirelEngine::social::ResetSocialPlatformForTests(); });
    // The length leaves out the string's closing null. The definitions are loaded after the resets
    // above, which would otherwise come after them, and before the store is opened.
    GKLoadDefinitions(kGameKitDefinitions, sizeof(kGameKitDefinitions) - 1, kGKDefinitionsFileName,
                      m_Home.Path().c_str());
    GKSetMode(GKMode(options.gameKitMode));
    GKOpenStore(m_Home.PathOf(kGKStoreFileName).c_str());

    CreateScreenManager();
    SetIOSScreenSizeFromSurface(options.screenWidth, options.screenHeight);
    InstallTouchTableAsTouchSource();
    ResetTouchInput();

    TimeManager* time = Object::Produce<TimeManager>();
    time->Reset();
    // Set before the manager awakes and its time is reset, so that both start from the session's
    // clock and not from the machine's.
    time->SetPlatformClock(&ReadClock, &m_Clock);
    SetManagerInTable(ManagerContext::kTimeManager, time);
    time->AwakeFromLoad(kDefaultAwakeFromLoad);
    time->ResetTime(true);
    InputManager* input = Object::Produce<InputManager>();
    input->Reset();
    SetManagerInTable(ManagerContext::kInputManager, input);
    TagManager* tags = Object::Produce<TagManager>();
    tags->Reset();
    SetManagerInTable(ManagerContext::kTagManager, tags);
    PhysicsManager* physics = Object::Produce<PhysicsManager>();
    physics->Reset();
    SetManagerInTable(ManagerContext::kPhysicsManager, physics);
    physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    DelayedCallManager* calls = Object::Produce<DelayedCallManager>();
    SetManagerInTable(ManagerContext::kDelayedCallManager, calls);
    // The order is relied on: the destructor takes entry 4 for the delayed calls and deletes the
    // managers from last to first.
    m_Managers = {time, input, tags, physics, calls};
    SetPlayModeActive(true);

    // The class-wide fields live as long as the runtime: each session starts them as a run does.
    Bowling::BallControllerShared* shared = Bowling::BallController::Shared();
    // Screens start in the middle of a transition, with both fades at 1; SettleScreens runs frames
    // until the menu's has come down to 0.
    shared->currentScreen = nullptr;
    shared->previousRealtime = shared->currentRealtime = shared->unscaledDelta = 0.0f;
    shared->transitionActive = true;
    shared->menuTransition = shared->panelTransition = 1.0f;
    shared->verticalInset = 0;
    Bowling::LinksMenu::Shared()->isOpen = false;
    Bowling::TurnScreen::Shared()->twoChoices = 0;
    // The rate popup downloads its store link as the scene starts: here from a closed port on
    // this machine, refused at once, rather than from a name the resolver may take seconds to
    // give up on while the session goes on without it.
    const std::string refused = "http://127.0.0.1:" + std::to_string(LocalHttpServer::FindClosedPort());
    shared->storeLinks[4] = VirelEngine::ScriptText::New(refused + "/links/store.txt");
    shared->storeLinks[5] = VirelEngine::ScriptText::New(refused + "/links/store-alt.txt");

    // The same numbers every run.
    SeedRandom(GetGlobalRandom(), 20261217u);
    // Built after the managers, the shared fields and the seed are in place, as the scene's
    // scripts may use them from the moment they are added.
    m_Scene = BuildBowlingScene();
    s_Current = this;
    Frame();
}

// The reverse of the constructor: first the scene, then what scripts left behind, the managers,
// the touch source and screen, and last the kit.
BowlingSession::~BowlingSession()
{
    s_Current = nullptr;
    // Counts down with an unsigned index: the test comes before the decrement, so the body sees
    // size - 1 down to 0 and an empty list is skipped. Objects that are already gone, such as
    // children destroyed with their father, no longer resolve from their id.
    for (size_t i = m_Scene.objects.size(); i-- > 0;)
        if (Object* object = Object::IDToPointer(m_Scene.objects[i]))
            DestroyObjectImmediate(object);
    static_cast<DelayedCallManager*>(m_Managers[4])->ClearAll();
    // The coroutine records that script objects hold go when their finalizers run.
    for (int i = 0; i < 3; ++i)
    {
        // A collection lets finalizers queue releases, which the next call runs on this thread.
        // What those releases let go of can be collected in the following round, hence more than
        // one.
        ozmirt_gc_collect();
        RunPendingMainThreadReleases();
    }
    // The table is emptied before the managers are deleted, so a lookup during the deletions finds
    // null and not a deleted manager.
    for (int slot : {ManagerContext::kDelayedCallManager, ManagerContext::kPhysicsManager, ManagerContext::kTagManager,
                     ManagerContext::kInputManager, ManagerContext::kTimeManager})
        SetManagerInTable(slot, nullptr);
    for (size_t i = m_Managers.size(); i-- > 0;)
        Object::Delete(m_Managers[i]);
    ClearTouchTable();
    RemoveTouchTableAsTouchSource();
    DestroyScreenManager();
    // Lets late answers land in this session and not in the next one: the kit's thread finishes
    // first, waiting up to 5 seconds, then the main queue is drained, then the queued Game Center
    // callbacks run. The resets below follow once nothing is left to call back.
    GKWaitForKitThread(5.0);
    DrainMainQueue();
    while (GetQueuedGameCenterCallbackCount() != 0)
        RunQueuedGameCenterCallback();
    AsScript([]() { VirelEngine::social::ResetSocialPlatformForTests(); });
    GKResetKit();
    ResetGameCenterBridgeForTests();
}

// The clock moves first, so the player loop sees one step of kFrameTime. Touches sent since the
// last frame are taken in before the loop, so scripts meet them in this frame.
void BowlingSession::Frame()
{
    m_Clock += double(kFrameTime);
    UpdateTouchesForFrame();
    PlayerLoop();
    // The shell's run loop: the main queue, where the game-service kit answers.
    DrainMainQueue();
}

// The defaults are closed before the file is read, so that values still held in memory are in the
// text.
std::string BowlingSession::StoredPreferences()
{
    CloseStandardUserDefaults(true);
    return ReadFile(GetStandardUserDefaultsPath().c_str());
}

std::string BowlingSession::GameKitStore() const
{
    return GKStoreText().c_str();
}

void BowlingSession::Frames(int count)
{
    for (int i = 0; i < count; ++i)
        Frame();
}

// Runs whole frames until the time is reached, so it may overshoot by part of a frame: with frames
// of 0.02 s, 0.05 s would take three. Zero or less runs none.
void BowlingSession::Run(float seconds)
{
    const double end = m_Clock + double(seconds);
    while (m_Clock < end)
        Frame();
}

// Runs at least one frame and at most 600, and answers true at the first frame where all four
// signs of rest hold together: no pending screen, no active transition, the menu's fade at exactly
// 0 and a target of 0. False means the screens never settled, or that there is no controller.
bool BowlingSession::SettleScreens()
{
    Bowling::BallController* controller = Controller();
    if (controller == nullptr)
        return false;
    for (int i = 0; i < 600; ++i)
    {
        Frame();
        const Bowling::BallControllerShared* shared = Bowling::BallController::Shared();
        if (VirelEngine::ScriptText::Utf8(controller->pendingScreen) == Bowling::screens::kNone &&
            !shared->transitionActive && shared->menuTransition == 0.0f && controller->transitionTarget == 0.0f)
            return true;
    }
    return false;
}

Bowling::BallController* BowlingSession::Controller() const
{
    return reinterpret_cast<Bowling::BallController*>(ScriptOf(*m_Scene.ball, Bowling::BallController::s_Class));
}

// Finds the method by name and number of parameters, starting at the object's own class and going
// up, so an override is met before what it overrides. Two overloads with equally many parameters
// are not told apart. An integer is passed as the address of its value, a managed object as the
// object itself. The answer is the exception thrown, or null; the method's own result is dropped,
// and a method not found also gives null, after failing the test.
OzmirtObject* BowlingSession::Call(OzmirtObject* instance, const char* method, std::initializer_list<void*> args)
{
    OzmirtClass* klass = ozmirt_object_get_class(instance);
    OzmirtMethod* found = nullptr;
    for (OzmirtClass* k = klass; k != nullptr && found == nullptr; k = ozmirt_class_get_parent(k))
    {
        // The iterator belongs to one class's walk and must start at null again for the next class
        // up.
        void* iterator = nullptr;
        while (OzmirtMethod* m = ozmirt_class_get_methods(k, &iterator))
            if (std::string(ozmirt_method_get_name(m)) == method && ozmirt_method_get_param_count(m) == args.size())
            {
                found = m;
                break;
            }
    }
    EXPECT_NE(nullptr, found) << method;
    if (found == nullptr)
        return nullptr;
    // Copied because an initializer list's elements are const, while the runtime takes a plain
    // array of pointers.
    std::vector<void*> arguments(args);
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(found, instance, arguments.empty() ? nullptr : arguments.data(), &exception);
    return exception;
}

namespace
{
// Hands the body to the runner, a managed static method without parameters that could not receive
// it otherwise. Set just for the length of a call of AsScript.
const std::function<void()>* s_ScriptBody = nullptr;
void RunScriptBody()
{
    (*s_ScriptBody)();
}
} // namespace

// Runs the body beneath a managed method, so that an exception thrown in it stops at the runtime's
// invoke and is returned instead of passing up through the test.
OzmirtObject* BowlingSession::AsScript(const std::function<void()>& body)
{
    // Declared at the first call and reused, since the runtime and its classes last as long as the
    // process.
    static OzmirtMethod* s_Runner = nullptr;
    if (s_Runner == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("BowlingSceneScripts.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "BowlingTests", "ScriptBody",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Runner = ozmirt::AddStaticMethod<&RunScriptBody>(klass, "Run");
    }
    // Kept and put back so that calls can nest: when body A runs body B, the pointer is A's again
    // once B returns, and null after A. It must not outlast the call, as the body may be a
    // temporary.
    const std::function<void()>* outer = s_ScriptBody;
    s_ScriptBody = &body;
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(s_Runner, nullptr, nullptr, &exception);
    s_ScriptBody = outer;
    return exception;
}

void SessionTest::Open(const SessionOptions& options)
{
    // The old session must be gone before the new one is constructed. With the second reset alone
    // the new session would be built first, and the old one's destructor would then clear the
    // current session and the manager table under it.
    m_Session.reset();
    m_Session.reset(new BowlingSession(options));
    m_Controller = m_Session->Controller();
    ASSERT_NE(nullptr, m_Controller);
}

void SessionTest::StartGame(int mode, int players)
{
    // Copied to 32-bit locals because the call passes their addresses, and the managed methods
    // read a value of that width.
    int32_t m = mode;
    int32_t n = players;
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "SetGameMode", {&m}));
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "SetPlayerCount", {&n}));
    m_Controller->firstGame = false;
    EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), "StartGame"));
    m_Session->Frame();
}

// Plays a ball without physics: reports standing pins as having left the trigger, then the ball as
// having met the lane's end. Pins are taken from index 0 up, skipping those already down: on a
// full deck Roll(7) reports pins 0 to 6. If fewer stand than asked for, just those are reported.
// With reports above 1 the same pin is reported that many times but counts once towards pins.
void SessionTest::Roll(int pins, int reports)
{
    OzmirtObject* trigger = ScriptOf(*m_Session->Scene().pinTrigger, Bowling::PinTrigger::s_Class);
    ASSERT_NE(nullptr, trigger);
    int reported = 0;
    for (int i = 0; i < 10 && reported < pins; ++i)
    {
        if (m_Controller->pinsDown[i] != 0)
            continue;
        OzmirtObject* collider = ManagedOf(m_Session->Scene().pins[i]->QueryComponent<Collider>());
        for (int r = 0; r < reports; ++r)
            BowlingSession::Call(trigger, "OnTriggerExit", {collider});
        ++reported;
    }
    BowlingSession::Call(Managed(), "OnTriggerEnter",
                         {ManagedOf(m_Session->Scene().laneEnd->QueryComponent<Collider>())});
    // Seconds of the session's clock, not of real time, for what the game does after the ball has
    // reached the end.
    m_Session->Run(3.6f);
}

// After the roll that ends the game it returns at once and leaves the scoreboard as it is.
void SessionTest::RollAndClose(int pins, int reports)
{
    Roll(pins, reports);
    if (m_Controller->gameOver)
        return;
    BowlingSession::Call(Managed(), "CloseScoreboard");
    m_Session->Frame();
}

// One finger, whose single touch record is reused from phase to phase. Callers measure y from the
// bottom, so it is turned over here: on a screen 667 high, 100 becomes 567. Any phase other than
// began or ended is sent as a move.
void BowlingSession::SendTouch(int phase, float x, float y)
{
    // The view's coordinates have their origin at the top-left.
    const CGPoint point{double(x), double(m_Options.screenHeight) - double(y)};
    m_Touch.view = &m_View;
    // Must be read before the location is overwritten. A touch that begins has no earlier place,
    // so it takes its own point and shows no movement.
    m_Touch.previousLocation = phase == kUITouchPhaseBegan ? point : m_Touch.location;
    m_Touch.location = point;
    m_Touch.phase = UITouchPhase(phase);
    m_Touch.tapCount = 1;
    // Touch times have a counter of their own that grows with each event, so two events sent
    // between frames still differ in time.
    m_Touch.timestamp = (m_TouchTime += 0.01);
    if (phase == kUITouchPhaseBegan)
        m_All.Add(&m_Touch);
    UITouchSet changed;
    changed.Add(&m_Touch);
    UIEvent event;
    event.allTouches = m_All;
    if (phase == kUITouchPhaseBegan)
        TouchesBeganFromShell(changed, event);
    else if (phase == kUITouchPhaseEnded)
        TouchesEndedFromShell(changed, event);
    else
        TouchesMovedFromShell(changed, event);
    // Emptied after the event has gone out, so the ending touch is still listed in its own event.
    if (phase == kUITouchPhaseEnded)
        m_All = UITouchSet();
}

// This and the two below only hand the event over; scripts see it once a frame is run.
void BowlingSession::TouchDown(float x, float y)
{
    SendTouch(kUITouchPhaseBegan, x, y);
}
void BowlingSession::TouchMove(float x, float y)
{
    SendTouch(kUITouchPhaseMoved, x, y);
}
void BowlingSession::TouchUp(float x, float y)
{
    SendTouch(kUITouchPhaseEnded, x, y);
}

// Down and up both come before the frame, so the whole press falls within one frame and the key is
// not left held for the next.
void BowlingSession::PressKey(int32_t key)
{
    GetInputManager()->SetKeyState(key, true);
    GetInputManager()->SetKeyState(key, false);
    Frame();
}
} // namespace bowlingtest
