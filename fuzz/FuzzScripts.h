#pragma once

// The script side of the object-read fuzz target and its seed tool: the managed runtime (the
// engine's core module declared by its start-up record), an image "FuzzScripts.dll" and a
// script manager that loaded it beside the core module. The image holds
//   FuzzScripts.EventHolder, a script component whose constructor makes one engine event of
//     each kind it stores (no argument; int, float and string arguments), so that a stored
//     component brings its saved listeners with it;
//   FuzzScripts.Startup with the static parameterless Run, for initialize-on-load tables.
// Main thread; everything lives until the process ends.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <cstddef>

namespace fuzzscripts
{
constexpr char kAssembly[] = "FuzzScripts.dll";
constexpr char kNamespace[] = "FuzzScripts";
constexpr char kHolderClass[] = "EventHolder";

// EventHolder's layout: the engine's script component, then the four events.
struct EventHolder
{
    VirelEngine::MonoBehaviour base;
    VirelEngine::Events::PlainEvent* onPlain;
    VirelEngine::Events::VirelEventBase* onInt;
    VirelEngine::Events::VirelEventBase* onFloat;
    VirelEngine::Events::VirelEventBase* onText;
};

struct Scripts
{
    OzmirtClass* holder = nullptr;
    OzmirtClass* events[4] = {};
    MonoManager* manager = nullptr;
    // A script manager that loaded only the fuzz image.
    MonoManager* fuzzImageOnly = nullptr;
    int runs = 0;
};

inline Scripts& Get()
{
    static Scripts s_Scripts;
    return s_Scripts;
}

inline void Run()
{
    ++Get().runs;
}

inline VirelEngine::Events::VirelEventBase* NewEvent(OzmirtClass* klass)
{
    OzmirtObject* event = ozmirt_object_new(klass);
    if (event == nullptr)
        return nullptr;
    if (OzmirtMethod* constructor = ozmirt_class_get_constructor(
            klass, kOzmirtBindingInstance | kOzmirtBindingPublic | kOzmirtBindingNonPublic, nullptr, 0))
    {
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke(constructor, event, nullptr, &exception);
        if (exception != nullptr)
            return nullptr;
    }
    return reinterpret_cast<VirelEngine::Events::VirelEventBase*>(event);
}

inline void ConstructHolder(EventHolder* self)
{
    VirelEngine::Events::VirelEventBase** fields[] = {
        reinterpret_cast<VirelEngine::Events::VirelEventBase**>(&self->onPlain), &self->onInt, &self->onFloat,
        &self->onText};
    for (int i = 0; i < 4; ++i)
        *fields[i] = NewEvent(Get().events[i]);
}

// started: the whole start-up sequence; otherwise only the assemblies loaded.
inline MonoManager* MakeManager(std::initializer_list<const char*> assemblies, bool started)
{
    MonoManager* manager = Object::Produce<MonoManager>();
    if (manager == nullptr)
        return nullptr;
    dynamic_array<core::string> names(kMemTempAlloc);
    for (const char* assembly : assemblies)
        names.push_back(core::string(assembly));
    manager->SetAssemblyNames(names);
    if (started)
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    else
        manager->LoadAssemblies();
    return manager;
}

// After the classes are registered and numbered: starts the runtime, declares the image and
// makes the two script managers, the one with the core module in its slot.
inline bool StartScripts()
{
    Scripts& s = Get();
    if (s.manager != nullptr)
        return true;
    if (!ozmirt_is_running() && !ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr))
        return false;
    using namespace VirelEngine::Events;
    OzmirtClass* argumentEvent = GetTypedEventClasses().eventDefinitions[0];
    OzmirtClass* arguments[] = {ozmirt::CorlibClass("System", "Int32"), ozmirt::CorlibClass("System", "Single"),
                                ozmirt::CorlibClass("System", "String")};
    s.events[0] = PlainEvent::s_Class;
    for (int i = 0; i < 3; ++i)
        s.events[i + 1] =
            argumentEvent != nullptr ? ozmirt_class_make_generic(argumentEvent, &arguments[i], 1) : nullptr;
    for (OzmirtClass* event : s.events)
        if (event == nullptr)
            return false;

    OzmirtImage* image = ozmirt_image_create(kAssembly);
    s.holder = ozmirt::DeclareClass(image, kNamespace, kHolderClass, VirelEngine::MonoBehaviour::s_Class,
                                    int32_t(sizeof(EventHolder)));
    const char* const names[] = {"onPlain", "onInt", "onFloat", "onText"};
    const size_t offsets[] = {offsetof(EventHolder, onPlain), offsetof(EventHolder, onInt),
                              offsetof(EventHolder, onFloat), offsetof(EventHolder, onText)};
    for (int i = 0; i < 4; ++i)
        ozmirt::AddField(s.holder, names[i], ozmirt::TypeOf(s.events[i]), int32_t(offsets[i]));
    ozmirt::AddInstanceMethod<&ConstructHolder>(s.holder, ".ctor");
    OzmirtClass* startup = ozmirt::DeclareClass(image, kNamespace, "Startup", ozmirt::CorlibClass("System", "Object"),
                                                int32_t(sizeof(OzmirtObject)));
    ozmirt::AddStaticMethod<&Run>(startup, "Run");

    ManagedRuntime::InstallManagedWrapperHooks();
    s.fuzzImageOnly = MakeManager({kAssembly}, false);
    s.manager = MakeManager({kUmbrellaAssembly, kCoreModuleAssembly, kAssembly}, true);
    if (s.manager == nullptr || s.fuzzImageOnly == nullptr)
        return false;
    SetManagerInTable(ManagerContext::kMonoManager, s.manager);
    InstallScriptManagerHooks();
    return true;
}
// Deletes the two script managers (for a tool that shuts the engine down).
inline void StopScripts()
{
    Scripts& s = Get();
    for (MonoManager* manager : {s.manager, s.fuzzImageOnly})
        if (manager != nullptr)
            Object::Delete(manager);
    s.manager = nullptr;
    s.fuzzImageOnly = nullptr;
}
} // namespace fuzzscripts
