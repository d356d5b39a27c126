/*
 * Looks up the native function for a signature and publishes it for later calls.
 */
#include "Managed/VirelEngine/InternalCall.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
const void* ResolveInternalCall(const char* signature, std::atomic<const void*>& slot)
{
    const void* function = ozmirt_resolve_internal_call(signature);
    if (function == nullptr)
    {
        ozmirt::RaiseManaged("System", "MissingMethodException", signature);
        return nullptr;
    }
    // Pairs with the acquire load in InternalCall; a miss has already returned without storing.
    slot.store(function, std::memory_order_release);
    return function;
}
} // namespace VirelEngine
