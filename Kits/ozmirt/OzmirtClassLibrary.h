#pragma once
// The core library's services for managed code (C++ written against the runtime): class
// initialisers and the rest of what the engine's script classes use of the class library.
// Every function here is called from managed code, that is under a managed-call boundary
// (ozmirt_runtime_invoke); failures raise managed exceptions of the core library, with the
// class library's own message texts, and the function then returns null, false or zero.

#include "Kits/ozmirt/ozmirt.h"

namespace ozmirt
{
// Runs the class's initialiser (its static ".cctor" without parameters) unless it has run.
// Calling any method of the class through the runtime (ozmirt_runtime_invoke, CallManaged) does
// this first; managed code calls it itself before it touches the class's static fields. An initialiser that
// raised makes this raise System.TypeInitializationException ("The type initializer for
// 'Namespace.Class' threw an exception.", the initialiser's exception inside) now and on every
// later call; the initialiser never runs again.
void EnsureClassInitialized(OzmirtClass* klass);

// Reflection. GetMethod is ozmirt_class_get_method_by_signature raising
// System.Reflection.AmbiguousMatchException ("Ambiguous match found.") where no method fits
// best, and ArgumentNullException for a null class or name. GetType looks a type name up as
// ozmirt_class_from_type_name does; a miss gives null, or with throwOnError raises
// System.TypeLoadException; a null name raises ArgumentNullException.
OzmirtMethod* GetMethod(OzmirtClass* klass, const char* name, uint32_t bindingFlags, OzmirtType* const* parameterTypes,
                        int32_t parameterCount);
OzmirtClass* GetType(OzmirtString* typeName, bool throwOnError, OzmirtImage* callingImage);
} // namespace ozmirt
