/*
 * Gives the script suites a player loop they can step by hand, plus the small objects that run in
 * it. TestFrameLoop installs its own clock and a fresh delayed-call manager, and RunFrame works on
 * both, so it belongs between Start and Stop. Log recording hooks a callback that appends to one
 * shared list, and that list stays readable after recording stops. The other helpers make classes,
 * game objects and script components, and the fixture deletes what a test handed to Keep.
 */
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/BehaviourManager.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/Transform.h"

#include <cstdarg>
#include <cstdio>

namespace scriptstest
{
namespace
{
std::vector<std::string>* s_RecordedLog = nullptr;

void RecordLogEntry(const LogEntry* entry, LogType, bool)
{
    // A std::string cannot be built from a null pointer, so an entry without text is skipped.
    if (entry != nullptr && entry->message != nullptr)
        RecordedLog().push_back(entry->message);
}

int32_t s_ExpectedContext = 0;

void PrintContext(const LogEntry* entry, LogType, bool)
{
    std::fprintf(stderr, "context %s\n", entry->instanceId == s_ExpectedContext ? "is the behaviour" : "is another");
}

bool ConsoleToStderr(int, const char* format, va_list args)
{
    std::vfprintf(stderr, format, args);
    return false;
}
} // namespace

OzmirtClass* EnsureCoreClass(const char* name, OzmirtClass* parent, int32_t size)
{
    OzmirtImage* core = Get().core.image;
    // A class that already exists is returned as it is, and then parent and size have no effect.
    if (OzmirtClass* existing = ozmirt_class_from_name(core, "VirelEngine", name))
        return existing;
    return ozmirt::DeclareClass(core, "VirelEngine", name, parent, size);
}

void TestFrameLoop::Start()
{
    SetTimeSource(&m_Clock);
    // Read before the slot is overwritten below, or Stop would have nothing to put back.
    m_Previous = GetDelayedCallManager();
    m_Calls = Object::Produce<DelayedCallManager>();
    SetManagerInTable(ManagerContext::kDelayedCallManager, m_Calls);
}

void TestFrameLoop::Stop()
{
    // Null before Start and after a Stop, in which case the table slot is left alone.
    if (m_Calls != nullptr)
    {
        Object::Delete(m_Calls);
        m_Calls = nullptr;
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Previous);
    }
    SetTimeSource(nullptr);
}

void TestFrameLoop::RunFrame()
{
    // The clock moves before any pass runs, so all of them see the new time: the third frame runs
    // at frame 3 and 0.06 s.
    ++m_Clock.frame;
    m_Clock.time += 0.02;
    m_Calls->Update(kStartCallsPass);
    RunFixedUpdateBehaviours(true);
    m_Calls->Update(kFixedDelayedCallsPass);
    RunUpdateBehaviours();
    // This pass runs here and again after LateUpdate. The coroutine suite sees a null yield resume
    // in this first one, ahead of LateUpdate.
    m_Calls->Update(kDynamicDelayedCallsPass);
    RunLateUpdateBehaviours();
    m_Calls->Update(kDynamicDelayedCallsPass);
    m_Calls->Update(kEndOfFrameCallsPass);
    RunPendingMainThreadReleases();
}

std::vector<std::string>& RecordedLog()
{
    if (s_RecordedLog == nullptr)
        s_RecordedLog = new std::vector<std::string>();
    return *s_RecordedLog;
}

void StartRecordingLog()
{
    RecordedLog().clear();
    GetGlobalCallbackTable().logMessage.Register(&RecordLogEntry);
}

void StopRecordingLog()
{
    GetGlobalCallbackTable().logMessage.Unregister(&RecordLogEntry);
}

void LogContextToStderr(int32_t expectedInstanceId)
{
    // Set before the callback is registered, because PrintContext compares against it.
    s_ExpectedContext = expectedInstanceId;
    SetConsoleHook(ConsoleToStderr);
    GetGlobalCallbackTable().logMessage.Register(&PrintContext);
}

TypeRegistry* PrepareTypeRegistryWithTransforms()
{
    return ObjectTestSupport::PrepareTypeRegistry(
        [](TypeRegistry& r)
        {
            // A registry that already knows Transform is left alone, so the classes are not
            // registered twice.
            if (r.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
                RegisterTransformClasses(r);
        });
}

GameObject* MakeGameObjectWithTransform(const char* name, GameObject* father, bool active)
{
    GameObject* go = Object::Produce<GameObject>();
    go->SetName(name);
    // The transform comes first because parenting needs it, and activation comes last so that the
    // object wakes with its parent set.
    go->AddComponentInternal(Object::Produce<Transform>());
    if (father != nullptr)
        go->QueryComponent<Transform>()->SetParent(father->QueryComponent<Transform>(), kSetParentKeepLocal);
    if (active)
        go->Activate();
    return go;
}

MonoBehaviour* AddScriptComponent(GameObject& go, OzmirtClass* klass)
{
    MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
    go.AddComponentInternal(behaviour);
    behaviour->SetClass(klass);
    return behaviour;
}

void ScriptAssetTest::SetUp()
{
    m_Manager = &GetManager();
    m_Classes = &Get();
}

void ScriptAssetTest::TearDown()
{
    // A test must not delete a kept object itself, or it would be deleted a second time here.
    for (Object* object : m_Made)
        Object::Delete(object);
    m_Made.clear();
}
} // namespace scriptstest
