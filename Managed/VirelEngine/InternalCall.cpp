#include "Managed/VirelEngine/InternalCall.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstddef>

namespace
{
// The engine registers its internal calls under the name alone; the full signature is asked for
// first so that a call registered with its parameter list wins.
const void* LookUp(const char* signature)
{
    if (const void* function = ozmirt_lookup_internal_call(signature))
        return function;
    const char* open = std::strchr(signature, '(');
    if (open == nullptr)
        return nullptr;
    char name[512];
    const size_t length = size_t(open - signature);
    if (length >= sizeof(name))
        return nullptr;
    std::memcpy(name, signature, length);
    name[length] = '\0';
    return ozmirt_lookup_internal_call(name);
}
} // namespace

namespace VirelEngine
{
const void* ResolveInternalCall(const char* signature, std::atomic<const void*>& slot)
{
    const void* function = LookUp(signature);
    if (function == nullptr)
    {
        ozmirt::RaiseManaged("System", "MissingMethodException", signature);
        return nullptr;
    }
    slot.store(function, std::memory_order_release);
    return function;
}
} // namespace VirelEngine
