/*
 * Starts the managed runtime on demand; the running check turns a second call into a no-op.
 */
#include "Managed/VirelEngine/Tests/VirelEngineTestSupport.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Scripting/ManagedRuntime.h"

namespace virelenginetest
{
void StartRuntime()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
}
} // namespace virelenginetest
