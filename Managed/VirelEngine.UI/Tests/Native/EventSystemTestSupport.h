#pragma once
// The event system on the real engine: game objects with transforms, the UI components added as
// a loaded scene's script components are, the input manager and a touch table the test fills,
// and a time manager on a clock the test advances. Test components of their own image:
//   PressReceiver    the same for pointer down, up and click only;
//   DerivedSource    an input source of a derived class;
//   Receiver         a behaviour implementing all seventeen receiver interfaces; each call is
//                    written to the event log as "<object>:<operation>", and the operations named
//                    in Throwing() raise InvalidOperationException after logging;
//   FixedRaycaster   a raycaster whose hits (and priorities and camera) the test sets;
//   ScriptedModule   an input module whose support and wish to activate the test sets, logging
//                    its activation, deactivation and processing.
// Main thread only.

#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/TouchSource.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class Behaviour;
class Camera;
class ConsoleCapture;
class GameObject;
class MonoBehaviour;
class TimeManager;
class GameManager;

namespace uievents
{
std::vector<std::string>& EventLog();
std::set<std::string>& Throwing();
// The click count of each click a receiver got, in order.
std::vector<int32_t>& ClickCounts();
// Run by every Receiver's OnSelect after logging, when set.
std::function<void()>& OnSelect();

struct FixedRaycaster : VirelEngineUI::RaycasterBase
{
    static OzmirtClass* s_Class;
};

struct ScriptedModule : VirelEngineUI::InputModuleBase
{
    bool supported;
    bool wantsActivation;
    static OzmirtClass* s_Class;
};

struct Hit
{
    ::GameObject* object;
    float distance = 0.0f;
    int32_t depth = 0;
    int32_t sortingLayer = 0;
    int32_t sortingOrder = 0;
};
struct RaycasterSetup
{
    std::vector<Hit> hits;
    ::Camera* camera = nullptr; // the event camera, none by default
    int32_t sortOrderPriority = INT32_MIN;
    int32_t renderOrderPriority = INT32_MIN;
};
// What each FixedRaycaster answers, by its managed object.
std::map<OzmirtObject*, RaycasterSetup>& Raycasters();

class ScriptedTouches : public ITouchSource
{
public:
    int GetTouchCount() const override { return int(touches.size()); }
    int GetActiveTouchCount() const override;
    bool GetTouch(int index, TouchRecord& touch) const override;
    float GetScreenHeight() const override { return 960.0f; }

    std::vector<TouchRecord> touches;
};

class EventSystemTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    static OzmirtClass* ReceiverClass();
    // A behaviour receiving only pointer down, up and click, logged as Receiver's are.
    static OzmirtClass* PressReceiverClass();
    // A class derived from UIInputSource that adds nothing.
    static OzmirtClass* DerivedSourceClass();
    // The managed component of a script component of the class added to the object.
    OzmirtObject* AddScript(::GameObject* go, OzmirtClass* klass);
    OzmirtObject* AddReceiver(::GameObject* go) { return AddScript(go, ReceiverClass()); }
    static VirelEngine::GameObject* ManagedGo(::GameObject* go);
    // The native behaviour bound to a managed component.
    static ::Behaviour* NativeBehaviour(OzmirtObject* component);
    // A camera component at the depth on a new game object of the test.
    ::Camera* MakeCamera(const char* name, float depth);
    // Runs the body as scripts run; fails the test on an escaping exception.
    static void AsScript(const std::function<void()>& body);
    // One engine frame: axes, the clock (seconds), every hub's Update, the input frame's end.
    void Frame(float seconds = 1.0f / 60.0f);
    // The events logged since the last call, and the log cleared.
    static std::vector<std::string> TakeEvents();
    std::string Logged() const { return m_Console ? m_Console->Text() : std::string(); }

    std::optional<virelenginetest::ScopedInputManager> m_Input;
    ScriptedTouches m_Touches;
    TimeManager* m_Time = nullptr;
    GameManager* m_PreviousTime = nullptr;
    double m_Clock = 0.0;
    std::unique_ptr<::ConsoleCapture> m_Console;
    std::vector<int32_t> m_Hubs; // instance ids of the hubs added
    // The script manager's script assets before the test: those the engine makes for components
    // added during the test (an input module's input source) go with the test's objects.
    std::vector<int32_t> m_ScriptsBefore;
};
} // namespace uievents
