// The bindings of script components (delayed invokes, the GUI layout switch) and of scriptable
// objects; the coroutine bindings have their own file.
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptInvokes.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Lets scripts schedule and cancel delayed method calls, switch a component's GUI layout and
// create scriptable objects. The component calls first look up the native MonoBehaviour behind the
// managed object and do nothing when there is none; the creation calls skip that lookup and pass
// the managed object or type straight on. Scripts reach these functions through the kCalls table,
// which takes effect once RegisterMonoBehaviourBindings has run.
void Invoke(ScriptingObjectPtr self, ScriptingStringPtr methodName, float delay)
{
    if (MonoBehaviour* behaviour = Bindings::GetNative<MonoBehaviour>(self))
        ScheduleScriptInvoke(*behaviour, methodName, delay, 0.0f);
}

// A rate that is neither 0 nor above 0.00001 raises the engine exception and schedules nothing.
void InvokeRepeating(ScriptingObjectPtr self, ScriptingStringPtr methodName, float delay, float rate)
{
    if (MonoBehaviour* behaviour = Bindings::GetNative<MonoBehaviour>(self))
        ScheduleScriptInvoke(*behaviour, methodName, delay, rate);
}

// No delay or rate is passed, so scheduled calls are picked by component and method name alone.
void CancelInvoke(ScriptingObjectPtr self, ScriptingStringPtr methodName)
{
    if (MonoBehaviour* behaviour = Bindings::GetNative<MonoBehaviour>(self))
        CancelScriptInvoke(*behaviour, methodName);
}

void SetUseGUILayout(ScriptingObjectPtr self, bool use)
{
    if (MonoBehaviour* behaviour = Bindings::GetNative<MonoBehaviour>(self))
        behaviour->SetUseGUILayout(use);
}

// The managed object already exists here, so nothing is returned; CreateInstanceFromType starts
// from a type alone and has to hand the new object back.
void InternalCreateScriptableObject(ScriptingObjectPtr self)
{
    CreateScriptableObjectForManagedObject(self);
}

ScriptingObjectPtr CreateInstanceFromType(ScriptingObjectPtr type)
{
    return CreateScriptableObjectFromType(type, true);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.MonoBehaviour::Invoke", Invoke),
    VIREL_BINDING("VirelEngine.MonoBehaviour::InvokeRepeating", InvokeRepeating),
    VIREL_BINDING("VirelEngine.MonoBehaviour::CancelInvoke", CancelInvoke),
    VIREL_BINDING("VirelEngine.MonoBehaviour::set_useGUILayout", SetUseGUILayout),
    VIREL_STATIC_BINDING("VirelEngine.ScriptableObject::Internal_CreateScriptableObject",
                         InternalCreateScriptableObject),
    VIREL_STATIC_BINDING("VirelEngine.ScriptableObject::CreateInstanceFromType", CreateInstanceFromType),
};
} // namespace

void RegisterMonoBehaviourBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
