// The bindings of the managed Object class.
#include "artifacts/generated/common/runtime/ObjectBindings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstring>

namespace Bindings
{
bool CheckInstanceIdOffset(int32_t offset)
{
    // A distinctive id on a real object, read back from its memory the way the managed side does.
    const int32_t kProbeId = 0x5a3c1e72;
    Object probe(kMemTempAlloc);
    probe.SetInstanceID(kProbeId);
    int32_t read = 0;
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
int32_t GetOffsetOfInstanceIDInCPlusPlusObject()
{
    return Bindings::kInstanceIdOffset;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject", GetOffsetOfInstanceIDInCPlusPlusObject),
};
} // namespace

void RegisterObjectBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
