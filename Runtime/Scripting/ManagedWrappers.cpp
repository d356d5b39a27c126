/*
 * Ties each native object to one managed wrapper through two links: a raw native pointer in the
 * wrapper's first field, and a managed handle on the native side. Creation runs from lookup of an
 * existing wrapper, through class selection and allocation, to BindManagedObject, which sets both
 * links under the object creation lock. Tracked references use the same field but store a handle
 * record there instead of an Object. The hooks installed at start-up let the handle code and the
 * instance id query reach managed memory, so they must be in place before wrappers are bound.
 */
#include "Runtime/Scripting/ManagedWrappers.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Scripting/ScriptingLibrary.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"

namespace
{
// The native pointer must be the first field of the wrapper class, directly after the object
// header, because it is found by offset and not by name.
constexpr int32_t kCachedPtrOffset = kManagedObjectHeaderSize;

// Arbitrary managed objects reach these functions from scripts; one that is not an ordinary
// class instance with room for the pointer (a string, an array, a boxed value, a bare object)
// has something else at that offset, or nothing, and must never be read or written there.
bool HasCachedPtrField(ScriptingObjectPtr managed)
{
    ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(managed);
    // Value types are rejected before the kind test because a generic struct also has the generic
    // instance kind and would pass it.
    if (klass == nullptr || ManagedRuntime::IsValueType(klass))
        return false;
    const int kind = ManagedRuntime::GetTypeKind(ManagedRuntime::GetClassType(klass));
    if (kind != kManagedTypeClass && kind != kManagedTypeGenericInst && kind != kManagedTypeObject)
        return false;
    // The instance size counts the header: with 8-byte pointers a class needs at least 16 + 8 = 24
    // bytes, so a bare object of 16 fails.
    return ManagedRuntime::GetClassInstanceSize(klass) >= kCachedPtrOffset + int32_t(sizeof(Object*));
}

void LogNoNativeObjectField(ScriptingClassPtr klass)
{
    ErrorStringMsg("The managed object of class '%s' has no native object field; it cannot be bound.",
                   ManagedRuntime::GetClassName(klass));
}

// Does no checking; callers must have passed the object through HasCachedPtrField first.
Object** CachedPtrSlot(ScriptingObjectPtr managed)
{
    return reinterpret_cast<Object**>(reinterpret_cast<char*>(managed) + kCachedPtrOffset);
}

int32_t NewHandle(void* managed, bool weak)
{
    ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(managed);
    return weak ? ManagedRuntime::NewWeakGCHandle(object) : ManagedRuntime::NewStrongGCHandle(object);
}

void* HandleTarget(int32_t handle)
{
    return ManagedRuntime::GetGCHandleTarget(handle);
}

// Goes through SetCachedPtr, so the null and layout checks apply here too.
void ClearWrapperNativePointer(void* managed)
{
    ManagedRuntime::SetCachedPtr(static_cast<ScriptingObjectPtr>(managed), nullptr);
}

// Answers 0 for null, for an object without the field and for a wrapper whose native pointer is
// cleared.
int InstanceIdOfWrapper(ScriptingObjectPtr managed)
{
    Object* object = ManagedRuntime::GetCachedPtr(managed);
    return object != nullptr ? object->GetInstanceID() : 0;
}

const ManagedHandleFunctions kManagedHandleFunctions = {NewHandle, ManagedRuntime::FreeGCHandle, HandleTarget,
                                                        ClearWrapperNativePointer};

void InstallHooksAtStartup(void*)
{
    ManagedRuntime::InstallManagedWrapperHooks();
}

void UninstallHooksAtCleanup(void*)
{
    ManagedRuntime::UninstallManagedWrapperHooks();
}

} // namespace

namespace ManagedRuntime
{
// Null can mean no object, no pointer field or an empty slot; a caller that must tell these apart
// has to call HasCachedPtrField itself.
Object* GetCachedPtr(ScriptingObjectPtr managed)
{
    if (managed == nullptr || !HasCachedPtrField(managed))
        return nullptr;
    return *CachedPtrSlot(managed);
}

// Writes only the wrapper's side of the link; the native object's handle is left as it was.
void SetCachedPtr(ScriptingObjectPtr managed, Object* object)
{
    if (managed == nullptr)
        return;
    if (!HasCachedPtrField(managed))
    {
        LogNoNativeObjectField(GetObjectClass(managed));
        return;
    }
    *CachedPtrSlot(managed) = object;
}

// Returns the wrapper that represents the object afterwards, which need not be the one passed in:
// an existing wrapper wins and managed stays unbound. A null managed only looks up the existing
// wrapper, and a refused binding gives null.
ScriptingObjectPtr BindManagedObject(ScriptingObjectPtr managed, Object* object)
{
    if (object == nullptr)
        return nullptr;
    // Resolving and binding happen under one lock, so two threads cannot both find no wrapper and
    // each bind their own.
    LockObjectCreation();
    ScriptingObjectPtr result = object->GetManagedHandle().Resolve();
    if (result == nullptr && managed != nullptr)
    {
        Object* bound = GetCachedPtr(managed);
        if (!HasCachedPtrField(managed))
            LogNoNativeObjectField(GetObjectClass(managed));
        else if (bound != nullptr && bound != object)
        {
            // Rebinding would leave the other native object's handle pointing at a wrapper that
            // no longer points back, and its destruction would cut this new link.
            ErrorStringMsg("The managed object of class '%s' already represents the object with instance id %d; it "
                           "cannot also represent the object with instance id %d.",
                           GetClassName(GetObjectClass(managed)), bound->GetInstanceID(), object->GetInstanceID());
        }
        else
        {
            SetCachedPtr(managed, object);
            object->SetCachedScriptingObject(managed);
            result = managed;
        }
    }
    // Every branch above falls through to here; an early return added between lock and unlock
    // would leave the lock held.
    UnlockObjectCreation();
    return result;
}

// Runs no constructor, so the wrapper's managed fields keep their zeroed values.
ScriptingObjectPtr NewManagedWrapper(ScriptingClassPtr klass, Object* object)
{
    if (klass == nullptr || object == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = NewObjectNoThrow(klass);
    if (managed == nullptr)
        return nullptr;
    return BindManagedObject(managed, object);
}

ScriptingObjectPtr NewManagedWrapperWithConstructor(ScriptingClassPtr klass, Object* object,
                                                    ScriptingObjectPtr* exception)
{
    if (exception != nullptr)
        *exception = nullptr;
    if (klass == nullptr || object == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = NewObjectNoThrow(klass);
    if (managed == nullptr)
        return nullptr;
    // Bound before the constructor runs, so that a constructor reaching engine calls through
    // `this` finds its native object.
    ScriptingObjectPtr bound = BindManagedObject(managed, object);
    // Either another wrapper already represents the object or binding was refused; the constructor
    // must not run on the unbound newcomer.
    if (bound != managed)
        return bound;
    ScriptingObjectPtr thrown = nullptr;
    // Passing a slot keeps RunDefaultConstructor from logging the exception. The wrapper stays
    // bound and is returned even when its constructor threw.
    RunDefaultConstructor(managed, &thrown);
    if (exception != nullptr)
        *exception = thrown;
    return managed;
}

// The first lookup takes no lock here; if another thread binds a wrapper meanwhile,
// BindManagedObject resolves again and returns that one.
ScriptingObjectPtr GetOrCreateManagedObject(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObjectPtr existing = object->GetManagedHandle().Resolve())
        return existing;
    // A script component without a wrapper gets null instead of one built from its native type.
    if (object->IsScriptComponent())
        return nullptr;
    const ScriptingManagerHooks* hooks = &GetScriptingManagerHooks();
    if (hooks->classForNativeType == nullptr)
        return nullptr;
    // The script manager's table already carries each type's nearest described class, so the
    // walk usually ends at the first record; Object itself is never asked.
    for (const TypeRecord* type = object->GetType(); type != nullptr && type != Object::GetTypeStatic();
         type = type->base)
    {
        // The first class found decides: if its wrapper cannot be made, base types are not tried.
        if (ScriptingClassPtr klass = hooks->classForNativeType(type))
            return NewManagedWrapper(klass, object);
    }
    return nullptr;
}

ScriptingObjectPtr InstanceIdToManagedObject(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    return GetOrCreateManagedObject(Object::ResolveWithThreadedLoad(instanceId, false));
}

// Gives a handle record its own managed object, reusing the live one. With a null klass it only
// looks up.
ScriptingObjectPtr GetOrCreateTrackedReference(ManagedHandle* record, ScriptingClassPtr klass)
{
    if (record == nullptr)
        return nullptr;
    if (record->HasHandle())
    {
        if (ScriptingObjectPtr existing = record->Resolve())
            return existing;
        // The handle's target is gone, so it is given up before the record takes a new one.
        record->Release();
    }
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = NewObjectNoThrow(klass);
    if (managed == nullptr)
        return nullptr;
    if (!HasCachedPtrField(managed))
    {
        LogNoNativeObjectField(klass);
        return nullptr;
    }
    // The strong handle keeps the managed object alive while the record holds it. The slot gets
    // the record's raw address, so the record must not move meanwhile.
    record->AcquireStrong(managed);
    *reinterpret_cast<void**>(CachedPtrSlot(managed)) = record;
    return managed;
}

void InstallManagedWrapperHooks()
{
    SetManagedHandleFunctions(&kManagedHandleFunctions);
    SetInstanceIdHook(InstanceIdOfWrapper);
}

void UninstallManagedWrapperHooks()
{
    // Removes the handle functions only if this table is still the installed one; a replacement
    // set by other code stays.
    if (&GetManagedHandleFunctions() == &kManagedHandleFunctions)
        SetManagedHandleFunctions(nullptr);
    SetInstanceIdHook(nullptr);
}
} // namespace ManagedRuntime

// Installs nothing itself; the hooks take effect when the registered start-up callbacks run.
void RegisterManagedWrapperRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InstallHooksAtStartup, UninstallHooksAtCleanup, 0);
}
