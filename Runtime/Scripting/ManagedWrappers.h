#pragma once
// The managed wrappers of native engine objects. A wrapper is one managed object of the
// engine class that matches the native object's type; its first field after the object header
// holds the native Object pointer (its cached pointer), and the native object holds the wrapper
// through a strong GC handle in its cached-scripting-object record. When both links are set
// they point at each other; a native object has at most one live wrapper.
//
// Threads: wrappers may be created and looked up on any attached thread. Binding is serialised
// by the object-creation lock (LockObjectCreation), so two threads racing for the wrapper of
// one native object both get the first one bound; reading the links takes no lock.
//
// Ownership: the native object owns the strong handle; when it is destroyed the object model
// releases the handle and clears the wrapper's cached pointer through the functions this
// bridge installs (InstallManagedWrapperHooks, run by the start-up registry), after which the
// collector may reclaim the wrapper once scripts drop it. Script components are never given a
// wrapper here: their managed object is the script instance, made by the script component.
//
// Failure: null results, silently for a native type without a managed class and for a failed
// allocation. A managed object too small to hold the cached pointer is refused with a logged
// error and never written.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class Object;
struct ManagedHandle;

namespace ManagedRuntime
{
// The wrapper of the native object, created on first request; null for null, for a script
// component without an instance and for a native type without a managed class.
ScriptingObjectPtr GetOrCreateManagedObject(Object* object);
// Ties the managed object to the native object and returns it; when the native object already
// has a live wrapper, that one is returned and the given object is left unbound. A managed
// object that still represents another native object is not rebound (logged; null).
ScriptingObjectPtr BindManagedObject(ScriptingObjectPtr managed, Object* object);
// A new object of the class, no constructor run, bound to the native object (or the native
// object's existing wrapper); null when allocation failed.
ScriptingObjectPtr NewManagedWrapper(ScriptingClassPtr klass, Object* object);
// Allocates, binds, then runs the class's parameterless constructor on the new object; a
// constructor exception goes to *exception (may be null). For a native object without a
// wrapper yet: one that has a wrapper gets that one back and no constructor runs.
ScriptingObjectPtr NewManagedWrapperWithConstructor(ScriptingClassPtr klass, Object* object,
                                                    ScriptingObjectPtr* exception);

// The wrapper's native pointer; null for a null or unbound object.
Object* GetCachedPtr(ScriptingObjectPtr managed);
// Stores the native pointer (null cuts the link).
void SetCachedPtr(ScriptingObjectPtr managed, Object* object);
// The object of the instance id (loaded when needed) and its wrapper; null for 0.
ScriptingObjectPtr InstanceIdToManagedObject(int32_t instanceId);

// The managed object of a native item that is not an engine Object but is handed to scripts
// by reference: the item keeps the handle record, the object's cached pointer is the record's
// address. Created (no constructor) when the record holds none or its target is gone.
ScriptingObjectPtr GetOrCreateTrackedReference(ManagedHandle* record, ScriptingClassPtr klass);

// Installs the object model's handle functions and the runtime's instance-id hook; the
// uninstall clears both. Run by the start-up registry; idempotent.
void InstallManagedWrapperHooks();
void UninstallManagedWrapperHooks();
} // namespace ManagedRuntime
