// The binding of the managed PropertyName: a name's id is the core's property-name id of the
// script string's UTF-16 text (Runtime/Core/Utilities/PathNameUtility.h), 0 for null. Any thread.
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
void PropertyNameFromStringInjected(ScriptingStringPtr name, int32_t* id)
{
    if (id == nullptr)
        return;
    *id = name != nullptr ? PropertyNameFromString(ManagedRuntime::GetStringChars(name),
                                                   ManagedRuntime::GetStringLength(name), false)
                          : PropertyNameFromString(nullptr, 0, true);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.PropertyNameUtils::PropertyNameFromString_Injected", PropertyNameFromStringInjected),
};
} // namespace

void RegisterPropertyNameBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
