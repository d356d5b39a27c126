// BallController's screens: the screen table, the covered transition, the back key, pausing,
// the message screen's requests and the buttons that only open addresses or quit.

#include "Managed/Game/BallController.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/LinksMenu.h"
#include "Managed/Game/ScaleFade.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cmath>
#include <limits>
#include <string>

namespace Bowling
{
namespace
{
using VirelEngine::Mathf;

// Moves between screens under a cover: a request raises the cover, the screens are swapped when it
// is full, and it then opens again. GoToScreen, GoBack and SetPendingCall only note what is
// wanted; StepTransition, called repeatedly, moves the cover and carries the request out. Screens
// are known by text keys, which ScreenIndex turns into the index shared by the screen array and
// the back-key table, so SetUpScreens has to run first. The message screen keeps its actions as
// method names, which are run through Invoke.
constexpr float kSmoothTime = 0.15f;
// Stands for a screen without a back action. It must stay outside the BackKeyCase values, which
// start at 0.
constexpr int32_t kNoBackKey = -1;

// The back-key cases, in the order the screens take them: main, player count, first extra,
// high scores, name entry, settings, in game, pause, game over, message, how to play, second extra.
enum BackKeyCase : int32_t
{
    // Each value is a position in kBackKeyScreens, so the two lists must be changed together.
    kAskQuit,
    kPlayerCountBack,
    kFirstExtraBack,
    kHighScoresBack,
    kNameEntryBack,
    kSettingsBack,
    kPauseGame,
    kResumeGame,
    kLeaveGameOver,
    kMessageBack,
    kHowToPlayBack,
    kSecondExtraBack,
};
// Holds screen indexes: entry 3 is 5, so screen 5 takes kHighScoresBack, whose value is 3. Screen
// 4 is not listed and keeps kNoBackKey.
constexpr int32_t kBackKeyScreens[] = {0, 1, 3, 5, 2, 11, 6, 7, 8, 9, 10, 12};

// The four questions: texts and second actions; the captions are shared.
constexpr const char kQuitQuestion[] = "Do you really want to quit the game?";
constexpr const char kConfirmQuestion1[] = "Leave this game and return to the menu?";
// A method name that is run through Invoke, so renaming the method means changing this text too.
constexpr const char kConfirmAction1[] = "QuitToMenu";
constexpr const char kConfirmQuestion2[] = "Start this game again from the first frame?";
constexpr const char kConfirmAction2[] = "StartGame";
constexpr const char kConfirmQuestion3[] = "Reset all statistics? This cannot be undone.";
constexpr const char kConfirmAction3[] = "ResetStatistics";
constexpr const char kQuestionNo[] = "No";
constexpr const char kQuestionYes[] = "Yes";

// OpenLink1 to OpenLink4 pick their address by position, so the order matters.
constexpr const char* const kLinks[4] = {"https://lanegames.example/", "https://lanegames.example/support",
                                         "https://lanegames.example/privacy", "https://lanegames.example/credits"};

// Compares the text, not the pointers, because keys are often made anew with ScriptText::New. A
// null string equals nothing.
bool Is(OzmirtString* a, const char* b)
{
    return a != nullptr && ScriptText::Utf8(a) == b;
}

bool Empty(OzmirtString* text)
{
    return text == nullptr || ozmirt_string_length(text) == 0;
}

// Gives the address of an element, or null for a missing array or an index out of range, so the -1
// of ScreenIndex can be passed straight in. T must be the array's element type, because its size
// is used as the step between elements.
template <typename T> T* ArrayAt(OzmirtArray* array, int32_t index)
{
    if (array == nullptr || index < 0 || uint32_t(index) >= ozmirt_array_length(array))
        return nullptr;
    return static_cast<T*>(ozmirt_array_addr(array, int32_t(sizeof(T)), uint32_t(index)));
}

GameObject* ScreenObject(BallController* self, OzmirtString* key)
{
    GameObject** slot = ArrayAt<GameObject*>(self->screens, BallController::ScreenIndex(self, key));
    return slot != nullptr ? *slot : nullptr;
}

// Infinity means no speed limit. The velocity is carried from one call to the next, so each damped
// value needs a variable of its own.
float Damp(float current, float target, float* velocity, float deltaTime)
{
    return Mathf::DampTowards(current, target, velocity, kSmoothTime, std::numeric_limits<float>::infinity(),
                              deltaTime);
}

// A request while fully covered starts the cover again from 0.
void BeginCover(BallController* self)
{
    BallControllerShared* shared = BallController::Shared();
    // StepTransition does nothing while the cover equals its target. A cover already at 1 with a
    // target of 1 would leave the new request waiting, so it has to start again from below. The
    // exact comparison works because arrival sets the value to the target itself.
    if (shared->menuTransition == 1.0f)
        shared->menuTransition = 0.0f;
    self->transitionTarget = 1.0f;
}

void GoTo(BallController* self, const char* key)
{
    BallController::GoToScreen(self, ScriptText::New(key));
}

void GoToMainLowered(BallController* self)
{
    GoTo(self, screens::kMain);
    self->panelTarget = 0.0f;
}

// An empty or null name means there is nothing to run, so callers can pass an action on without
// checking it.
void InvokeNamed(BallController* self, OzmirtString* method)
{
    if (!Empty(method))
        MonoBehaviour::Invoke(&self->base, ScriptText::New(ScriptText::Utf8(method)), 0.0f);
}

// "No" comes first and has an empty action, so it only leads back; "Yes" runs the given method.
void AskQuestion(BallController* self, const char* text, const char* secondAction)
{
    BallController::ShowChoice(self, ScriptText::New(text), ScriptText::New(""), ScriptText::New(secondAction),
                               ScriptText::New(kQuestionNo), ScriptText::New(kQuestionYes));
}

void CollapseSettingsPanels()
{
    for (const char* name : {names::kSettingsPanelA, names::kSettingsPanelB})
        if (GameObject* found = GameObject::Find(ScriptText::New(name)))
            if (ScaleFade* panel = VirelEngine::GetComponent<ScaleFade>(found))
                ScaleFade::Hide(panel);
}

// Built on first use and then kept in the shared state. It is stored there only after it has been
// filled, so a failed allocation is tried again at the next call.
OzmirtArray* BackKeyTable()
{
    BallControllerShared* shared = BallController::Shared();
    if (shared->backKeyTable == nullptr)
    {
        OzmirtArray* table = ozmirt_array_new(ozmirt::CorlibClass("System", "Int32"), screens::kCount);
        if (table == nullptr)
            return nullptr;
        for (int32_t i = 0; i < screens::kCount; ++i)
            *ArrayAt<int32_t>(table, i) = kNoBackKey;
        int32_t backCase = 0;
        // The running number is the BackKeyCase value: the fourth entry, screen 5, gets 3.
        for (int32_t screen : kBackKeyScreens)
            *ArrayAt<int32_t>(table, screen) = backCase++;
        shared->backKeyTable = table;
    }
    return shared->backKeyTable;
}
} // namespace

// Compares the keys as text and gives the first match, or -1 for a null key, an unknown key or
// missing screenKeys.
int32_t BallController::ScreenIndex(BallController* self, OzmirtString* key)
{
    if (key == nullptr)
        return -1;
    const std::string text = ScriptText::Utf8(key);
    for (int32_t i = 0; i < screens::kCount; ++i)
    {
        OzmirtString** entry = ArrayAt<OzmirtString*>(self->screenKeys, i);
        if (entry != nullptr && ScriptText::Utf8(*entry) == text)
            return i;
    }
    return -1;
}

// Needs screenKeys to hold at least screens::kCount keys, as each one is read without a check.
void BallController::SetUpScreens(BallController* self)
{
    BallControllerShared* shared = Shared();
    if (self->screenKeys == nullptr)
        return;
    // Previous and current both begin at the first screen, so GoBack has a valid target even
    // before the first move.
    shared->currentScreen = self->previousScreen = *ArrayAt<OzmirtString*>(self->screenKeys, 0);
    self->screens = ozmirt_array_new(GameObject::s_Class, screens::kCount);
    if (self->screens == nullptr)
        return;
    for (int32_t i = 0; i < screens::kCount; ++i)
    {
        const std::string name =
            std::string(screens::kPrefix) + ScriptText::Utf8(*ArrayAt<OzmirtString*>(self->screenKeys, i));
        GameObject* screen = GameObject::Find(ScriptText::New(name));
        // A missing object is reported and leaves a null entry, so the later screens keep the same
        // index as their keys.
        if (screen == nullptr)
            ScriptLog::Warning(
                reinterpret_cast<OzmirtObject*>(ScriptText::New("The screen object '" + name + "' is missing.")),
                nullptr);
        *ArrayAt<GameObject*>(self->screens, i) = screen;
        if (i != 0)
            GameObject::SetActive(screen, false);
    }
}

void BallController::StepTransition(BallController* self)
{
    BallControllerShared* shared = Shared();
    // Measured in real time, because Pause sets the time scale to 0 and the menus must still move.
    shared->currentRealtime = Time::GetRealtimeSinceStartup();
    shared->unscaledDelta = shared->currentRealtime - shared->previousRealtime;
    shared->previousRealtime = shared->currentRealtime;
    // The level's first half second stays covered.
    if (Time::GetTimeSinceLevelLoad() <= 0.5f)
        return;
    // The panel's value stands still during play.
    if (!Is(shared->currentScreen, screens::kInGame))
        shared->panelTransition =
            Damp(shared->panelTransition, self->panelTarget, &self->panelVelocity, shared->unscaledDelta);
    // Damping slows down near its target, so arrival is declared early. Covering ends at about
    // 0.95, while opening goes on to about 0.003, where the last jump is smaller.
    self->transitionTolerance = self->transitionTarget == 1.0f ? 0.05f : 0.003f;
    if (std::fabs(shared->menuTransition - self->transitionTarget) >= self->transitionTolerance)
    {
        shared->transitionActive = true;
        shared->menuTransition =
            Damp(shared->menuTransition, self->transitionTarget, &self->transitionVelocity, shared->unscaledDelta);
        return;
    }
    // At rest on the target there is nothing to carry out, so a finished request does not run
    // again.
    if (shared->menuTransition == self->transitionTarget)
        return;
    // Arrival: at full cover the pending call runs and the screens swap.
    shared->transitionActive = false;
    // Set exactly to the target, which the equality test above and the one in BeginCover depend
    // on.
    shared->menuTransition = self->transitionTarget;
    InvokeNamed(self, self->pendingCall);
    // A call without a screen leaves the target at 1, so the cover stays closed until a screen is
    // requested.
    if (!Is(self->pendingScreen, screens::kNone))
    {
        GameObject::SetActive(ScreenObject(self, shared->currentScreen), false);
        self->transitionTarget = 0.0f;
        shared->currentScreen = self->pendingScreen;
        GameObject::SetActive(ScreenObject(self, shared->currentScreen), true);
    }
    // Both are cleared so that the arrival at 0, once the cover has opened, does not repeat them.
    self->pendingCall = ScriptText::New("");
    self->pendingScreen = ScriptText::New(screens::kNone);
}

// An unknown key is refused before the cover starts. A second request made before full cover
// replaces the first one.
void BallController::GoToScreen(BallController* self, OzmirtString* key)
{
    if (ScreenIndex(self, key) < 0)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ScriptText::New(
                               "No screen has the key '" + ScriptText::Utf8(key) + "'; the request is ignored.")),
                           nullptr);
        return;
    }
    BeginCover(self);
    // The screen being left is kept for GoBack.
    self->previousScreen = Shared()->currentScreen;
    self->pendingScreen = key;
}

// Leaves pendingScreen alone, so a call and a screen change can share one cover; the call then
// runs when the cover is full.
void BallController::SetPendingCall(BallController* self, OzmirtString* method)
{
    BeginCover(self);
    self->pendingCall = method;
}

// Does not change previousScreen, unlike GoToScreen.
void BallController::GoBack(BallController* self)
{
    BeginCover(self);
    self->pendingScreen = self->previousScreen;
}

void BallController::OnBackKey(BallController* self)
{
    // An open links menu takes the key for itself, and the screen beneath does not react.
    if (LinksMenu::s_Class != nullptr && LinksMenu::Shared()->isOpen)
    {
        if (GameObject* found = GameObject::Find(ScriptText::New(names::kLinksMenu)))
            if (LinksMenu* links = VirelEngine::GetComponent<LinksMenu>(found))
                LinksMenu::Close(links);
        return;
    }
    BallControllerShared* shared = Shared();
    if (shared->currentScreen == nullptr)
        return;
    // An unknown screen gives index -1, then a null entry, and so ends in the default case.
    const int32_t* entry = ArrayAt<int32_t>(BackKeyTable(), ScreenIndex(self, shared->currentScreen));
    switch (entry != nullptr ? *entry : kNoBackKey)
    {
    case kAskQuit:
        AskQuit(self);
        break;
    case kPlayerCountBack:
        GoToMainLowered(self);
        break;
    case kFirstExtraBack:
    case kSecondExtraBack:
        GoTo(self, screens::kMain);
        break;
    case kHighScoresBack:
        // The high scores can be left towards two screens, and gameOver decides which.
        if (self->gameOver)
            GoTo(self, screens::kGameOver);
        else
            GoToMainLowered(self);
        break;
    case kNameEntryBack:
        // The player-count screen is the way back only in mode 0 with more than one player;
        // otherwise it is the main screen.
        GoTo(self, self->gameMode == 0 && shared->playerCount > 1 ? screens::kPlayerCount : screens::kMain);
        self->panelTarget = 0.0f;
        break;
    case kSettingsBack:
        // The setters change memory only, so the settings are stored on leaving.
        SaveSettings(self);
        if (self->paused)
            GoTo(self, screens::kPause);
        else
            GoToMainLowered(self);
        CollapseSettingsPanels();
        break;
    case kPauseGame:
        Pause(self);
        break;
    case kResumeGame:
        GoTo(self, screens::kInGame);
        // The game stays paused until the cover is full, so play does not go on behind the closing
        // menu.
        SetPendingCall(self, ScriptText::New("Resume"));
        break;
    case kLeaveGameOver:
        QuitToMenu(self);
        break;
    case kMessageBack:
        // The back key counts as the first choice, which is "No" in the questions asked here.
        OnMessageFirstChoice(self);
        break;
    case kHowToPlayBack:
        self->firstGame = false;
        GoTo(self, screens::kInGame);
        break;
    default:
        // The ball-selection screen has no back key.
        break;
    }
}

void BallController::Pause(BallController* self)
{
    // Pausing is refused while a ball is being chosen, which includes the transition to that
    // screen, and after the game has ended.
    if (self->selectingBall || self->gameOver)
        return;
    GoTo(self, screens::kPause);
    self->paused = true;
    // Stops scaled time. The change to the pause screen still goes on, since StepTransition uses
    // real time.
    Time::SetTimeScale(0.0f);
    if (self->rollingSource != nullptr)
        VirelEngine::AudioSource::SetVolume(self->rollingSource, 0.0f);
    GameObject::SetActive(self->hud, false);
    GameObject::SetActive(self->menuBackdrop, true);
    GameObject::SetActive(self->menuOverlay, true);
}

// Undoes the time scale, HUD and menu layers set by Pause. It is usually the pending call of a
// screen change, and so runs under the cover; ChangeBall calls it directly.
void BallController::Resume(BallController* self)
{
    self->paused = false;
    Time::SetTimeScale(1.0f);
    GameObject::SetActive(self->hud, true);
    GameObject::SetActive(self->menuBackdrop, false);
    GameObject::SetActive(self->menuOverlay, false);
}

void BallController::ShowHowToPlay(BallController* self)
{
    GoTo(self, screens::kHowToPlay);
    SetPendingCall(self, ScriptText::New("Resume"));
}

void BallController::LowerPanel(BallController* self)
{
    self->panelTarget = 0.0f;
}

void BallController::RaisePanel(BallController* self)
{
    self->panelTarget = 1.0f;
}

// The text and action are kept in TurnScreen's shared state, so a new message replaces the one
// before it.
void BallController::ShowMessage(BallController* self, OzmirtString* text, OzmirtString* action)
{
    TurnScreenShared* message = TurnScreen::Shared();
    message->message = text;
    message->firstAction = action;
    message->twoChoices = 0;
    GoTo(self, screens::kMessage);
}

// Caption 0 belongs to the first action and caption 1 to the second.
void BallController::ShowChoice(BallController* self, OzmirtString* text, OzmirtString* firstAction,
                                OzmirtString* secondAction, OzmirtString* firstCaption, OzmirtString* secondCaption)
{
    TurnScreenShared* message = TurnScreen::Shared();
    message->message = text;
    message->firstAction = firstAction;
    message->secondAction = secondAction;
    TurnScreen::SetCaption(0, firstCaption);
    TurnScreen::SetCaption(1, secondCaption);
    message->twoChoices = 1;
    GoTo(self, screens::kMessage);
}

void BallController::AskQuit(BallController* self)
{
    AskQuestion(self, kQuitQuestion, "QuitGame");
}
void BallController::AskConfirm1(BallController* self)
{
    AskQuestion(self, kConfirmQuestion1, kConfirmAction1);
}
void BallController::AskConfirm2(BallController* self)
{
    AskQuestion(self, kConfirmQuestion2, kConfirmAction2);
}
void BallController::AskConfirm3(BallController* self)
{
    AskQuestion(self, kConfirmQuestion3, kConfirmAction3);
}

// GoBack makes the previous screen the pending one. If the action asks for a screen of its own
// before the cover is full, that request takes its place.
void BallController::OnMessageFirstChoice(BallController* self)
{
    InvokeNamed(self, TurnScreen::Shared()->firstAction);
    GoBack(self);
}

void BallController::OnMessageSecondChoice(BallController* self)
{
    InvokeNamed(self, TurnScreen::Shared()->secondAction);
    GoBack(self);
}

void BallController::OpenLink1(BallController*)
{
    Application::OpenURL(ScriptText::New(kLinks[0]));
}
void BallController::OpenLink2(BallController*)
{
    Application::OpenURL(ScriptText::New(kLinks[1]));
}
void BallController::OpenLink3(BallController*)
{
    Application::OpenURL(ScriptText::New(kLinks[2]));
}
void BallController::OpenLink4(BallController*)
{
    Application::OpenURL(ScriptText::New(kLinks[3]));
}

void BallController::OpenStorePage(BallController*)
{
    Application::OpenURL(ScriptText::New(ScriptText::Utf8(Shared()->storeLinks[1])));
}

void BallController::QuitGame(BallController*)
{
    Application::Quit();
}

// Makes the methods known by name. Texts such as "Resume" and "QuitGame" rely on these entries,
// and the compiler does not notice when the two differ.
void BallController::DeclareScreenMembers(OzmirtClass* k)
{
    using namespace ozmirt;
    AddInstanceMethod<&GoToScreen>(k, "GoToScreen");
    AddInstanceMethod<&SetPendingCall>(k, "SetPendingCall");
    AddInstanceMethod<&GoBack>(k, "GoBack");
    AddInstanceMethod<&OnBackKey>(k, "OnBackKey");
    AddInstanceMethod<&Pause>(k, "Pause");
    AddInstanceMethod<&Resume>(k, "Resume");
    AddInstanceMethod<&ShowHowToPlay>(k, "ShowHowToPlay");
    AddInstanceMethod<&LowerPanel>(k, "LowerPanel");
    AddInstanceMethod<&RaisePanel>(k, "RaisePanel");
    AddInstanceMethod<&ShowMessage>(k, "ShowMessage");
    AddInstanceMethod<&ShowChoice>(k, "ShowChoice");
    AddInstanceMethod<&AskQuit>(k, "AskQuit");
    AddInstanceMethod<&AskConfirm1>(k, "AskConfirm1");
    AddInstanceMethod<&AskConfirm2>(k, "AskConfirm2");
    AddInstanceMethod<&AskConfirm3>(k, "AskConfirm3");
    AddInstanceMethod<&OnMessageFirstChoice>(k, "OnMessageFirstChoice");
    AddInstanceMethod<&OnMessageSecondChoice>(k, "OnMessageSecondChoice");
    AddInstanceMethod<&OpenLink1>(k, "OpenLink1");
    AddInstanceMethod<&OpenLink2>(k, "OpenLink2");
    AddInstanceMethod<&OpenLink3>(k, "OpenLink3");
    AddInstanceMethod<&OpenLink4>(k, "OpenLink4");
    AddInstanceMethod<&OpenStorePage>(k, "OpenStorePage");
    AddInstanceMethod<&QuitGame>(k, "QuitGame");
}
} // namespace Bowling
