// The script animator's trigger calls over the native animator (Runtime/Animation/Animator): a
// trigger raised or cleared by name (a null name is the empty one; a name the animator cannot
// use is logged by it), and whether a playable graph is bound, which is never the case here.
#include "Runtime/Animation/Animator/Animator.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
void SetTriggerString(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    if (Animator* animator = Bindings::GetNative<Animator>(self))
        animator->SetTrigger(Bindings::StringIn(name).c_str());
}

void ResetTriggerString(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    if (Animator* animator = Bindings::GetNative<Animator>(self))
        animator->ResetTrigger(Bindings::StringIn(name).c_str());
}

bool GetHasBoundPlayables(ScriptingObjectPtr self)
{
    const Animator* animator = Bindings::GetNative<Animator>(self);
    return animator != nullptr && animator->HasBoundPlayables();
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Animator::SetTriggerString", SetTriggerString),
    VIREL_BINDING("VirelEngine.Animator::ResetTriggerString", ResetTriggerString),
    VIREL_BINDING("VirelEngine.Animator::get_hasBoundPlayables", GetHasBoundPlayables),
};
} // namespace

void RegisterAnimatorBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
