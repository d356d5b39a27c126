/*
 * Builds a managed image with two script classes whose methods are native functions. A start-up
 * record hands Declare to the managed runtime, and Declare creates the image and binds the
 * functions, which needs the MonoBehaviour class to be declared already. From then on control
 * comes from the runtime: one class turns the messages it receives into log lines through Log,
 * while the other counts its updates, requests a scene load once and is called back through two
 * static listeners. Those listeners are static pointers filled by Declare, and a callback whose
 * pointer is still null is left out.
 */
#include "Tools/DemoScripts/DemoScripts.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/SceneManagement.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/iOS/TouchInput.h"

#include <cstdio>

namespace DemoScripts
{
namespace
{
// Both classes: a behaviour with an update counter that is not a declared (stored) field.
struct DemoBehaviour
{
    // Has to stay the first member: the managed object is used through this struct, so the base's
    // layout must begin at the same address.
    VirelEngine::MonoBehaviour base;
    // Lies behind the base's data; Declare passes the size of the whole struct so that instances
    // have room for it. Counting relies on the memory of a new instance being zeroed.
    int32_t m_Updates;
};

using VirelEngine::SceneManagement::Scene;
using VirelEngine::SceneManagement::SceneManager;

// SceneSwitch's static listeners of loaded scenes and of the end of its load.
OzmirtMethod* s_SceneLoadedListener = nullptr;
OzmirtMethod* s_LoadCompletedListener = nullptr;
// Delegate class of the operation's completionHandler field, read from the field's own type in
// Declare.
OzmirtClass* s_CompletionClass = nullptr;

// The script side of the touch queries.
const VirelEngine::InternalCall<int32_t()> s_TouchCount("VirelEngine.Input::get_touchCount()");
// The signature takes the touch by reference, so the native side passes the address of a record
// for the call to fill.
const VirelEngine::InternalCall<void(int32_t, PublicTouchRecord*)>
    s_GetTouch("VirelEngine.Input::INTERNAL_CALL_GetTouch(System.Int32,VirelEngine.Touch&)");

// Indexed by the touch phase, 0 to 4; LogTouches checks the range before it looks here.
const char* const kPhaseNames[] = {"Began", "Moved", "Stationary", "Ended", "Canceled"};

// Formats one line and sends it to the script log. The owner's name falls back to one of two fixed
// texts, depending on whether the game object or only its name is absent. Lines longer than 255
// characters are cut.
void Log(DemoBehaviour* self, const char* className, const char* message)
{
    VirelEngine::GameObject* owner = VirelEngine::Component::GetGameObject(&self->base);
    const char* ownerName = "(no game object)";
    char* name = nullptr;
    if (owner != nullptr)
    {
        ownerName = "(no name)";
        if (OzmirtString* text = VirelEngine::Object::GetName(owner))
            ownerName = name = ozmirt_string_to_utf8(text);
    }
    char line[256];
    std::snprintf(line, sizeof(line), "%s.%s on %s", className, message, ownerName);
    // ownerName may point into this buffer, so it can be freed only after the line has been
    // formatted.
    ozmirt_free(name);
    VirelEngine::ScriptLog::Message(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(line)));
}

// Methods are bound as template arguments and receive no message name when called, so each message
// needs a function of its own. The template makes one for each name.
template <const char* const* Message> void LogLifecycle(DemoBehaviour* self)
{
    Log(self, kLifecycleLogClass, *Message);
}

// Named variables because their addresses serve as template arguments, which string literals
// cannot do.
const char* const kAwake = "Awake";
const char* const kOnEnable = "OnEnable";
const char* const kStart = "Start";
const char* const kOnApplicationQuit = "OnApplicationQuit";
const char* const kOnDisable = "OnDisable";
const char* const kOnDestroy = "OnDestroy";
const char* const kOnApplicationFocus = "OnApplicationFocus";
const char* const kOnApplicationPause = "OnApplicationPause";

// The frame's touches, when there are any: finger, phase and screen position of each.
void LogTouches(DemoBehaviour* self)
{
    const int32_t count = s_TouchCount();
    if (count <= 0)
        return;
    char message[200];
    int used = std::snprintf(message, sizeof(message), "Touches(%d)", int(count));
    // snprintf returns the length the full text would have had, so used can pass the end of the
    // buffer. With 190 characters used, a 19 character entry gives 209: the text is cut at 199 and
    // the size test ends the loop before anything is written beyond the array.
    for (int32_t i = 0; i < count && used > 0 && size_t(used) < sizeof(message); ++i)
    {
        PublicTouchRecord touch = {};
        s_GetTouch(i, &touch);
        const char* phase = touch.phase >= 0 && touch.phase <= 4 ? kPhaseNames[touch.phase] : "?";
        used += std::snprintf(message + used, sizeof(message) - size_t(used), " %d %s (%.0f, %.0f)",
                              int(touch.fingerId), phase, double(touch.position[0]), double(touch.position[1]));
    }
    Log(self, kLifecycleLogClass, message);
}

void LifecycleUpdate(DemoBehaviour* self)
{
    // The counter is compared before it is raised, so only the first call finds 0.
    if (self->m_Updates++ == 0)
        Log(self, kLifecycleLogClass, "Update (first)");
    LogTouches(self);
}

template <const char* const* Message> void LogApplicationState(DemoBehaviour* self, bool state)
{
    char message[64];
    std::snprintf(message, sizeof(message), "%s(%s)", *Message, state ? "True" : "False");
    Log(self, kLifecycleLogClass, message);
}

void LifecycleLevelWasLoaded(DemoBehaviour* self, int32_t level)
{
    char message[64];
    std::snprintf(message, sizeof(message), "OnLevelWasLoaded(%d)", int(level));
    Log(self, kLifecycleLogClass, message);
}

// The parameters must match the managed types given in Declare: the scene by value and the load
// mode as a 32-bit integer.
void SceneSwitchSceneLoaded(Scene scene, int32_t mode)
{
    char message[96];
    std::snprintf(message, sizeof(message), "SceneSwitch.sceneLoaded: scene %d, mode %d", int(scene.m_Handle),
                  int(mode));
    VirelEngine::ScriptLog::Message(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(message)));
}

void SceneSwitchLoadCompleted(VirelEngine::AsyncOperation*)
{
    char message[64];
    std::snprintf(message, sizeof(message), "SceneSwitch: the load of %s completed", kNextScene);
    VirelEngine::ScriptLog::Message(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(message)));
}

void SceneSwitchUpdate(DemoBehaviour* self)
{
    // Raised before the comparison, so with a switch frame of 10 the first nine updates return
    // here, the tenth goes on, and later ones return again. Each instance therefore asks for the
    // load once.
    if (++self->m_Updates != kSwitchFrame)
        return;
    // The listener goes in before the load is requested, so that it is there when the scene
    // arrives. It is set only when the field is empty: an existing listener is not overwritten,
    // and a second instance does not add this one again.
    OzmirtObject** listeners = SceneManager::SceneLoadedField();
    if (*listeners == nullptr && s_SceneLoadedListener != nullptr)
        *listeners = ozmirt::CreateDelegate(SceneManager::s_SceneLoadedClass, nullptr, s_SceneLoadedListener);
    // The scene is identified by its name; the index is passed as -1.
    VirelEngine::AsyncOperation* load =
        SceneManager::LoadSceneAsyncNameIndexInternal(ozmirt_string_new(kNextScene), -1, false, true);
    // The handler can be attached only now, since the operation exists only once the request has
    // returned. Without an operation or a resolved delegate class the load goes on with no
    // completion message.
    if (load != nullptr && s_LoadCompletedListener != nullptr && s_CompletionClass != nullptr)
        load->completionHandler = ozmirt::CreateDelegate(s_CompletionClass, nullptr, s_LoadCompletedListener);
    OzmirtObject* operation = reinterpret_cast<OzmirtObject*>(load);
    char message[96];
    std::snprintf(message, sizeof(message), "Update %d: asked to load %s (%s)", kSwitchFrame, kNextScene,
                  operation != nullptr ? "an operation came back" : "no operation came back");
    Log(self, kSceneSwitchClass, message);
}
} // namespace

void Declare()
{
    if (ozmirt_image_loaded(kAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the demo scripts are not declared.", kAssembly);
        return;
    }
    // Read when the declaration runs, not at static initialisation, because the class exists only
    // after the core module has been declared.
    OzmirtClass* behaviour = VirelEngine::MonoBehaviour::s_Class;
    if (behaviour == nullptr)
    {
        ErrorStringMsg("The demo scripts need VirelEngine.MonoBehaviour, which is not declared.");
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kAssembly);
    if (image == nullptr)
        return;
    if (OzmirtClass* log =
            ozmirt::DeclareClass(image, kNamespace, kLifecycleLogClass, behaviour, sizeof(DemoBehaviour)))
    {
        // The string is the method's name in the managed class, while the template argument is the
        // text that gets logged. The two have to agree for the log to be true.
        ozmirt::AddInstanceMethod<&LogLifecycle<&kAwake>>(log, "Awake");
        ozmirt::AddInstanceMethod<&LogLifecycle<&kOnEnable>>(log, "OnEnable");
        ozmirt::AddInstanceMethod<&LogLifecycle<&kStart>>(log, "Start");
        ozmirt::AddInstanceMethod<&LifecycleUpdate>(log, "Update");
        ozmirt::AddInstanceMethod<&LifecycleLevelWasLoaded>(log, "OnLevelWasLoaded");
        ozmirt::AddInstanceMethod<&LogLifecycle<&kOnApplicationQuit>>(log, "OnApplicationQuit");
        ozmirt::AddInstanceMethod<&LogApplicationState<&kOnApplicationFocus>>(log, "OnApplicationFocus");
        ozmirt::AddInstanceMethod<&LogApplicationState<&kOnApplicationPause>>(log, "OnApplicationPause");
        ozmirt::AddInstanceMethod<&LogLifecycle<&kOnDisable>>(log, "OnDisable");
        ozmirt::AddInstanceMethod<&LogLifecycle<&kOnDestroy>>(log, "OnDestroy");
    }
    if (OzmirtClass* sceneSwitch =
            ozmirt::DeclareClass(image, kNamespace, kSceneSwitchClass, behaviour, sizeof(DemoBehaviour)))
    {
        ozmirt::AddInstanceMethod<&SceneSwitchUpdate>(sceneSwitch, "Update");
        // The parameter types are spelled out because int32_t alone does not say that the second
        // one is the load mode enum. If either class is absent the listener stays null and
        // SceneSwitchUpdate does not install it.
        if (Scene::s_Class != nullptr && SceneManager::s_LoadSceneModeClass != nullptr)
            s_SceneLoadedListener = ozmirt::AddStaticMethodTyped<&SceneSwitchSceneLoaded>(
                sceneSwitch, "OnSceneLoaded", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
                {ozmirt::TypeOf(Scene::s_Class), ozmirt::TypeOf(SceneManager::s_LoadSceneModeClass)},
                kOzmirtMethodAttrPrivate);
        // Goes from the operation class to its field, from there to the field's type and then to
        // the delegate class, so the delegate made later has the type the field expects. A missing
        // class or field leaves the completion listener null.
        OzmirtField* completion =
            VirelEngine::AsyncOperation::s_Class != nullptr
                ? ozmirt_class_get_field_from_name(VirelEngine::AsyncOperation::s_Class, "completionHandler")
                : nullptr;
        s_CompletionClass = completion != nullptr ? ozmirt_type_get_class(ozmirt_field_get_type(completion)) : nullptr;
        if (s_CompletionClass != nullptr)
            s_LoadCompletedListener = ozmirt::AddStaticMethod<&SceneSwitchLoadCompleted>(sceneSwitch, "OnLoadCompleted",
                                                                                         kOzmirtMethodAttrPrivate);
    }
}

namespace
{
// Only queues Declare; the image is created when the runtime runs its declarations. The unused
// parameter is there to fit the record's callback type.
void AddDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&Declare);
}

void RemoveDeclaration(void*)
{
    // Passes the same function pointer that was added, which is what identifies the declaration to
    // remove.
    ManagedRuntime::RemoveImageDeclaration(&Declare);
}
} // namespace

void RegisterDemoScriptsRecords()
{
    // After the core module's record (order 0): the runtime makes the declarations in the order
    // they were added.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 1);
}
} // namespace DemoScripts
