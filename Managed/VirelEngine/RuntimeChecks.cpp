#include "Managed/VirelEngine/RuntimeChecks.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Scripting/ManagedRuntime.h"

namespace VirelEngine
{
void RaiseNullReference()
{
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}

void RaiseArgument(OzmirtString* message)
{
    const core::string text = message != nullptr ? ManagedRuntime::StringToEngineString(message) : core::string();
    ozmirt::RaiseManaged("System", "ArgumentException", text.c_str());
}
} // namespace VirelEngine
