#pragma once
// ManagedAttributeManager: the three questions about a script class's attributes that the
// native component rules ask the managed side: which ancestor forbids a second component of its
// kind on one game object, which component types the class requires, and the class's default
// execution order. Each answer comes from the core module's AttributeHelperEngine, called as a
// static managed method with the class's reflection type object as its one argument.
//
// The object itself holds nothing; the engine creates it at initialisation and destroys it at
// cleanup (main thread, CreateManagedAttributeManager / DestroyManagedAttributeManager), and the
// queries are only asked while it exists. Queries run on the main thread. A missing helper
// method, a null class or a null answer gives null (or 0 for the execution order); an exception
// escaping the helper follows the invocation policy of ManagedCall (logged, then fatal).

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class ManagedAttributeManager
{
public:
    // The class nearest to MonoBehaviour in the class's ancestry that carries the
    // single-instance declaration, or null.
    ScriptingClassPtr GetParentTypeDisallowingMultipleInclusion(ScriptingClassPtr klass) const;
    // The managed array of reflection type objects the class requires, or null.
    ScriptingArrayPtr GetRequiredComponents(ScriptingClassPtr klass) const;
    int32_t GetDefaultExecutionOrderFor(ScriptingClassPtr klass) const;
};

// Created under its own memory label; a second create keeps the first manager.
void CreateManagedAttributeManager();
void DestroyManagedAttributeManager();
// Null outside the create/destroy window.
ManagedAttributeManager* GetManagedAttributeManager();
