// The coroutine bindings of the managed MonoBehaviour and Coroutine classes; the coroutines
// themselves are the script components' (Runtime/ScriptComponents/Coroutine.h).
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// The routine first, then the receiver, which must be a script component.
MonoBehaviour* CoroutineReceiver(ScriptingObjectPtr self, ScriptingObjectPtr routine, const char* refusal)
{
    if (Bindings::CheckNotNull(routine) == nullptr)
        return nullptr;
    Object* object = Bindings::GetNative<Object>(self);
    if (object == nullptr)
        return nullptr;
    if (object->GetInstanceID() == 0 || !object->Is<MonoBehaviour>())
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s", refusal);
        return nullptr;
    }
    return static_cast<MonoBehaviour*>(object);
}

ScriptingObjectPtr StartCoroutineAutoInternal(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    MonoBehaviour* behaviour = CoroutineReceiver(self, routine, "Coroutines can only be started from a MonoBehaviour");
    return behaviour != nullptr ? behaviour->StartCoroutineManaged(routine) : nullptr;
}

void StopCoroutineViaEnumeratorAuto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    if (MonoBehaviour* behaviour =
            CoroutineReceiver(self, routine, "Coroutines can only be stopped on a MonoBehaviour"))
        behaviour->StopCoroutineByEnumerator(routine);
}

void StopCoroutineAuto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    // A wrapper without its record counts as no coroutine.
    Coroutine* coroutine = Coroutine::FromWrapper(routine);
    if (MonoBehaviour* behaviour = CoroutineReceiver(self, coroutine != nullptr ? routine : nullptr,
                                                     "Coroutines can only be stopped on a MonoBehaviour"))
        behaviour->StopCoroutine(coroutine);
}

// Called by the wrapper's finalizer, on the collector's finalizer thread.
void ReleaseCoroutine(ScriptingObjectPtr self)
{
    Coroutine::ReleaseFromFinalizer(Coroutine::FromWrapper(self));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal", StartCoroutineAutoInternal),
    VIREL_BINDING("VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto", StopCoroutineViaEnumeratorAuto),
    VIREL_BINDING("VirelEngine.MonoBehaviour::StopCoroutine_Auto", StopCoroutineAuto),
    VIREL_BINDING("VirelEngine.Coroutine::ReleaseCoroutine", ReleaseCoroutine),
};
} // namespace

void RegisterCoroutineBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
