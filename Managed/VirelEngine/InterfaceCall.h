#pragma once
// Calls of script interfaces (the engine's and the UI library's: hit filters, rebuild targets,
// layout contracts) on the objects that implement them, through the runtime's virtual dispatch.
// A null object raises NullReferenceException and one that does not implement the interface
// InvalidCastException, as a cast to the interface would; the callee's exceptions pass through.
// Main thread, under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
// Whether the object's class (or one of its bases) declares the interface; false for null.
bool ImplementsInterface(OzmirtObject* target, OzmirtClass* interfaceClass);
// The object's implementation of the interface method; null after raising.
OzmirtMethod* InterfaceImplementation(OzmirtObject* target, OzmirtMethod* interfaceMethod);
// Calls it with the arguments (as the runtime's invoke takes them: a pointer to each value, each
// reference itself) and answers its result of at most 8 bytes, unboxed (0 after raising).
uint64_t CallInterfaceForValue(OzmirtObject* target, OzmirtMethod* interfaceMethod, void** args = nullptr);
} // namespace VirelEngine
