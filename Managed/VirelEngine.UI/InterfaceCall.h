#pragma once
// Calls of the UI library's own interfaces (rebuild targets, layout contracts) on the objects
// that implement them, through the runtime's virtual dispatch. A null object raises
// NullReferenceException and one that does not implement the interface InvalidCastException, as
// a cast to the interface would; the callee's exceptions pass through. Main thread, under a
// managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngineUI
{
// The object's implementation of the interface method; null after raising.
OzmirtMethod* InterfaceImplementation(OzmirtObject* target, OzmirtMethod* interfaceMethod);
// Calls it without arguments and answers its result of at most 8 bytes, unboxed (0 after raising).
uint64_t CallInterfaceForValue(OzmirtObject* target, OzmirtMethod* interfaceMethod);
} // namespace VirelEngineUI
