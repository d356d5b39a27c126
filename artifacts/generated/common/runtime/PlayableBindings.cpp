// The validity and type queries of the managed PlayableHandle, over the playable graph's nodes
// (Runtime/Animation/Playables/PlayableGraph.h).
#include "Runtime/Animation/Playables/PlayableGraph.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
PlayableHandle FromManagedHandle(const Bindings::ManagedPlayableHandle& handle)
{
    return PlayableHandle{static_cast<PlayableNode*>(handle.node), handle.version};
}

bool PlayableHandleIsValid(const Bindings::ManagedPlayableHandle* handle)
{
    return IsPlayableHandleValid(FromManagedHandle(*handle));
}

// The reflection type of the playable's script class; raises for a handle that names no live
// playable.
ScriptingObjectPtr PlayableHandleGetPlayableTypeOf(const Bindings::ManagedPlayableHandle* handle)
{
    const PlayableHandle native = FromManagedHandle(*handle);
    if (!CheckPlayableArgument(native, false))
        return nullptr;
    ScriptingClassPtr klass = static_cast<Playable*>(native.m_Node->m_Target)->GetScriptClass();
    return klass != nullptr ? ManagedRuntime::GetTypeObject(klass) : nullptr;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal", PlayableHandleIsValid),
    VIREL_BINDING("VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf",
                  PlayableHandleGetPlayableTypeOf),
};
} // namespace

void RegisterPlayableBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
