// The bindings of asynchronous scene loads and of the managed AsyncOperation class. A managed
// AsyncOperation made by a load holds the operation's creation reference in its record field,
// and the operation holds the managed object through a strong handle until it completes; the
// finalizer's InternalDestroy gives both back on the main thread.
#include "Runtime/Player/SceneLoadRequest.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
ScriptingObjectPtr LoadSceneAsyncNameIndexInternal(ScriptingStringPtr sceneName, int32_t buildIndex, bool additive,
                                                   bool mustCompleteNextFrame)
{
    AsyncOperation* operation =
        LoadSceneAsyncByNameOrIndex(Bindings::StringIn(sceneName), buildIndex, additive, mustCompleteNextFrame);
    if (operation == nullptr)
        return nullptr;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    ScriptingObjectPtr managed =
        classes != nullptr ? ManagedRuntime::NewObjectNoThrow(classes->m_AsyncOperation) : nullptr;
    if (managed == nullptr)
    {
        // The load goes on; only the script has no handle on it.
        operation->Release();
        return nullptr;
    }
    Bindings::SetRecord(managed, operation);
    operation->BindManagedObject(managed);
    return managed;
}

void ReleaseOperationOfManagedObject(void* record)
{
    AsyncOperation* operation = static_cast<AsyncOperation*>(record);
    operation->ReleaseManagedObject();
    operation->Release();
}

// Called by the wrapper's finalizer, on the collector's finalizer thread: the operation is
// shared with the main thread and the loading thread, so it is given back on the main thread.
void AsyncOperationInternalDestroy(ScriptingObjectPtr self)
{
    AsyncOperation* operation = Bindings::PeekRecord<AsyncOperation>(self);
    if (operation == nullptr)
        return;
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(&ReleaseOperationOfManagedObject, operation);
}

float AsyncOperationGetProgress(ScriptingObjectPtr self)
{
    AsyncOperation* operation = Bindings::GetRecord<AsyncOperation>(self);
    return operation != nullptr ? operation->GetProgress() : 0.0f;
}

void AsyncOperationSetAllowSceneActivation(ScriptingObjectPtr self, bool allow)
{
    if (AsyncOperation* operation = Bindings::GetRecord<AsyncOperation>(self))
        operation->SetAllowSceneActivation(allow);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.SceneManagement.SceneManager::LoadSceneAsyncNameIndexInternal",
                  LoadSceneAsyncNameIndexInternal),
    VIREL_BINDING("VirelEngine.AsyncOperation::InternalDestroy", AsyncOperationInternalDestroy),
    VIREL_BINDING("VirelEngine.AsyncOperation::get_progress", AsyncOperationGetProgress),
    VIREL_BINDING("VirelEngine.AsyncOperation::set_allowSceneActivation", AsyncOperationSetAllowSceneActivation),
};
} // namespace

void RegisterSceneLoadBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
