/*
 * Holds application events as three flags and delivers them to scripts when the player loop calls
 * RunDeferredApplicationEvents. The queue functions set flags and run no script code, so the shell
 * can call them between frames. The start-up record connects the delivery function to the player
 * loop, and its cleanup disconnects it.
 */
#include "Runtime/iOS/DeferredApplicationEvents.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/iOS/IOSLibrary.h"

namespace
{
// Flags and not a list: repeats collapse into one delivery, and the order of queuing is not kept.
// A resume queued before a pause is still delivered after it.
bool s_DisplaysChangedPending = false;
bool s_PausePending = false;
bool s_ResumePending = false;

void FireDisplaysUpdated()
{
    // Without loaded script assemblies there is no Display class to tell.
    if (GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_DisplayFireDisplaysUpdated == nullptr)
        return;
    ScriptingObjectPtr exception = nullptr;
    ManagedRuntime::InvokeMethod(classes->m_DisplayFireDisplaysUpdated, nullptr, nullptr, &exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

void SendApplicationPause(bool paused)
{
    MessageData data;
    // The value is stored under the parameter type the message itself declares, so the two agree.
    data.SetBool(kOnApplicationPause.GetParameterType(), paused);
    SendMessageToAllGameObjects(kOnApplicationPause, data);
}

void InstallInPlayerLoop(void*)
{
    SetApplicationEventsHook(&RunDeferredApplicationEvents);
}

void RemoveFromPlayerLoop(void*)
{
    SetApplicationEventsHook(nullptr);
    // Events still waiting are dropped, so a later start does not deliver them.
    s_DisplaysChangedPending = s_PausePending = s_ResumePending = false;
}
} // namespace

void QueueDisplaysChanged()
{
    s_DisplaysChangedPending = true;
}

void QueueApplicationPause()
{
    s_PausePending = true;
}

void QueueApplicationResume()
{
    s_ResumePending = true;
}

bool IsApplicationPauseQueued()
{
    return s_PausePending;
}

bool IsApplicationResumeQueued()
{
    return s_ResumePending;
}

void RunDeferredApplicationEvents()
{
    // Each flag is cleared before its delivery, so an event a script queues while it runs
    // waits for the next frame.
    if (s_DisplaysChangedPending)
    {
        s_DisplaysChangedPending = false;
        FireDisplaysUpdated();
    }
    if (s_PausePending)
    {
        s_PausePending = false;
        SendApplicationPause(true);
    }
    // Tested after the pause was delivered, so a resume that a script queues during
    // OnApplicationPause(true) still goes out in this same call.
    if (s_ResumePending)
    {
        s_ResumePending = false;
        SendApplicationPause(false);
    }
}

void RegisterDeferredApplicationEventsRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallInPlayerLoop, &RemoveFromPlayerLoop, 0);
}
