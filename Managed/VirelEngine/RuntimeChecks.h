#pragma once
// The managed runtime's own checks as the engine's script classes raise them: what compiled
// script code gets from the runtime on a call through a null reference or a bad argument. Each
// raises the managed exception (the function returns only outside a managed call, after
// logging); the caller returns a zero result right after.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
// System.NullReferenceException with the class library's text.
void RaiseNullReference();
// System.ArgumentException with the message (the script's own text; empty for null).
void RaiseArgument(OzmirtString* message);
} // namespace VirelEngine
