// The bindings of the managed Object class.
#include "artifacts/generated/common/runtime/ObjectBindings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/Transform/CloneObject.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstring>

namespace Bindings
{
// Gives scripts cloning, destruction, names, hide flags and descriptions of engine objects, and
// tests the offset at which managed code reads instance ids. Cloning and the name and flag calls
// look up the native object, and return null or do nothing without one. The destroy calls and
// ToString pass the id or cached pointer on as it is, leaving a missing object to the functions
// they call.
bool CheckInstanceIdOffset(int32_t offset)
{
    // A distinctive id on a real object, read back from its memory the way the managed side does.
    const int32_t kProbeId = 0x5a3c1e72;
    Object probe(kMemTempAlloc);
    probe.SetInstanceID(kProbeId);
    int32_t read = 0;
    // The sign is tested first: as a size_t, -1 plus 4 wraps round to 3 and would pass the size
    // test. An offset out of range leaves read at 0, so it ends in the same error as a wrong one.
    if (offset >= 0 && size_t(offset) + sizeof(read) <= sizeof(Object))
        std::memcpy(&read, reinterpret_cast<const char*>(&probe) + offset, sizeof(read));
    if (read == kProbeId)
        return true;
    ErrorStringMsg("Native objects do not keep their instance id at byte %d: scripts would read wrong instance ids.",
                   int(offset));
    return false;
}
} // namespace Bindings

namespace
{
ScriptingObjectPtr InternalCloneSingle(ScriptingObjectPtr data)
{
    Object* source = Bindings::GetNative<Object>(data);
    return source != nullptr ? Bindings::ObjectOut(CloneObject(source)) : nullptr;
}

int32_t GetOffsetOfInstanceIDInCPlusPlusObject()
{
    return Bindings::kInstanceIdOffset;
}

// Hands over the instance id, not a native pointer, so no pointer has to stay valid through the
// delay.
void Destroy(ScriptingObjectPtr object, float delay)
{
    DestroyObjectDelayed(ManagedRuntime::GetInstanceId(object), delay);
}

void DestroyImmediate(ScriptingObjectPtr object, bool allowDestroyingAssets)
{
    DestroyObjectFromScript(ManagedRuntime::GetCachedPtr(object), allowDestroyingAssets);
}

ScriptingStringPtr GetName(ScriptingObjectPtr self)
{
    Object* object = Bindings::GetNative<Object>(self);
    return object != nullptr ? Bindings::StringOut(object->GetName()) : nullptr;
}

void SetName(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    // The converted string is a temporary that lives until this statement ends, so its c_str
    // pointer is good only during the SetName call.
    if (Object* object = Bindings::GetNative<Object>(self))
        object->SetName(Bindings::StringIn(name).c_str());
}

void SetHideFlags(ScriptingObjectPtr self, int32_t flags)
{
    // The cast keeps the bit pattern: -1 becomes 0xFFFFFFFF, with every flag set.
    if (Object* object = Bindings::GetNative<Object>(self))
        object->SetHideFlags(uint32_t(flags));
}

// Never raises: a destroyed object describes itself as "null".
ScriptingStringPtr ToString(ScriptingObjectPtr self)
{
    return Bindings::StringOut(GetObjectDescription(ManagedRuntime::GetCachedPtr(self)));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Object::Internal_CloneSingle", InternalCloneSingle),
    VIREL_BINDING("VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject", GetOffsetOfInstanceIDInCPlusPlusObject),
    VIREL_STATIC_BINDING("VirelEngine.Object::Destroy", Destroy),
    VIREL_STATIC_BINDING("VirelEngine.Object::DestroyImmediate", DestroyImmediate),
    VIREL_BINDING("VirelEngine.Object::get_name", GetName),
    VIREL_BINDING("VirelEngine.Object::set_name", SetName),
    VIREL_BINDING("VirelEngine.Object::set_hideFlags", SetHideFlags),
    VIREL_BINDING("VirelEngine.Object::ToString", ToString),
};
} // namespace

void RegisterObjectBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
