/*
 * Implements the script base class Object, a managed object holding a pointer to its engine
 * counterpart. Creation by cloning, destruction, names and flags pass straight to the engine's
 * internal calls, while liveness, address, hashing and the type test in Equals are worked out here
 * from the managed object. Methods here that read the object themselves raise a null reference
 * error for a null receiver and then return a neutral value. DeclareObjectClasses registers
 * everything with the runtime and sets Object::s_Class, which Equals and the declarations of
 * derived classes depend on.
 */
#include "Managed/VirelEngine/Object.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
const InternalCall<Object*(Object*)> s_CloneSingle("VirelEngine.Object::Internal_CloneSingle(VirelEngine.Object)");
const InternalCall<int32_t()> s_OffsetOfInstanceId("VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject()");
const InternalCall<void(Object*, float)> s_Destroy("VirelEngine.Object::Destroy(VirelEngine.Object,System.Single)");
const InternalCall<void(Object*, bool)>
    s_DestroyImmediate("VirelEngine.Object::DestroyImmediate(VirelEngine.Object,System.Boolean)");
const InternalCall<OzmirtString*(Object*)> s_GetName("VirelEngine.Object::get_name()");
const InternalCall<void(Object*, OzmirtString*)> s_SetName("VirelEngine.Object::set_name(System.String)");
const InternalCall<void(Object*, int32_t)> s_SetHideFlags("VirelEngine.Object::set_hideFlags(VirelEngine.HideFlags)");
const InternalCall<OzmirtString*(Object*)> s_ToString("VirelEngine.Object::ToString()");

// The managed forms of the overloads and operators.
void DestroyNow(Object* object, float delay)
{
    Object::Destroy(object, delay);
}
// Each overload gets a function with its own name, because the address of an overloaded member
// does not by itself say which overload a registration means.
void DestroyWithoutDelay(Object* object)
{
    Object::Destroy(object);
}
void DestroyImmediateWith(Object* object, bool allowDestroyingAssets)
{
    Object::DestroyImmediate(object, allowDestroyingAssets);
}
void DestroyImmediateWithoutAssets(Object* object)
{
    Object::DestroyImmediate(object);
}
bool CompareObjectsMethod(Object* lhs, Object* rhs)
{
    return Object::CompareObjects(lhs, rhs);
}
bool EqualityOperator(Object* lhs, Object* rhs)
{
    return Object::Equal(lhs, rhs);
}
bool InequalityOperator(Object* lhs, Object* rhs)
{
    return Object::NotEqual(lhs, rhs);
}
bool ImplicitBool(Object* object)
{
    return Object::IsTrue(object);
}
bool IsNativeAliveMethod(Object* object)
{
    return Object::IsNativeAlive(object);
}
void* GetNativeAddressMethod(Object* self)
{
    return Object::GetNativeAddress(self);
}
int32_t GetInstanceIDMethod(Object* self)
{
    return Object::GetInstanceID(self);
}
bool EqualsMethod(Object* self, OzmirtObject* other)
{
    return Object::Equals(self, other);
}
int32_t GetHashCodeMethod(Object* self)
{
    return Object::GetHashCode(self);
}
void RequireArgumentMethod(OzmirtObject* argument, OzmirtString* message)
{
    Object::RequireArgument(argument, message);
}
// Runs only the system object's constructor, which does nothing.
void Construct(Object*) {}
} // namespace

OzmirtClass* Object::s_Class = nullptr;
// -1 means the offset is not known yet; ResolveInstanceIdOffset replaces it once the engine has
// answered.
std::atomic<int32_t> Object::s_InstanceIdOffset(-1);

// True while the managed object still points at an engine object. A null reference is an error
// here and not simply "not alive".
bool Object::IsNativeAlive(const Object* object)
{
    if (object == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    return object->m_NativeObject != nullptr;
}

void* Object::GetNativeAddress(const Object* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    return self->m_NativeObject;
}

// Raises the error and yields 0, so an int-returning caller can do both in one return expression.
int32_t Object::RaiseNullReceiver()
{
    RaiseNullReference();
    return 0;
}

// Asks the engine where the instance ID lies in its native object and caches the answer. Threads
// that arrive together may each ask and store.
int32_t Object::ResolveInstanceIdOffset()
{
    // The call comes first and IsResolved is read after it, to tell a real offset from the value a
    // failed lookup hands back.
    const int32_t offset = s_OffsetOfInstanceId();
    // A miss raised MissingMethodException; nothing is stored, so the next call asks again.
    if (!s_OffsetOfInstanceId.IsResolved())
        return -1;
    // Relaxed order is enough, as the offset is a lone integer and no other data is published
    // along with it.
    s_InstanceIdOffset.store(offset, std::memory_order_relaxed);
    return offset;
}

bool Object::Equals(const Object* self, const OzmirtObject* other)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return false;
    }
    // A null argument stays null and still goes to CompareObjects, which decides the result. An
    // argument that is not an Object gives false at once; without that test the cast below would
    // read a foreign object as an Object.
    const Object* rhs = nullptr;
    if (other != nullptr)
    {
        if (!ozmirt_class_is_subclass_of(ozmirt_object_get_class(const_cast<OzmirtObject*>(other)), s_Class, 0))
            return false;
        rhs = reinterpret_cast<const Object*>(other);
    }
    return CompareObjects(self, rhs);
}

int32_t Object::GetHashCode(const Object* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return 0;
    }
    // The collector never moves objects, so the address identifies the object for its life.
    const uint64_t address = reinterpret_cast<uintptr_t>(self);
    // Drops the low three bits, which alignment leaves zero on 64-bit platforms, and folds the
    // upper part in so that distant addresses differ. For 0x1000000040 the first term is 8 and the
    // second 2, giving 10.
    return int32_t(uint32_t(address >> 3) ^ uint32_t(address >> 35));
}

// Raises an argument error with the given message for null; does nothing otherwise.
void Object::RequireArgument(const OzmirtObject* argument, OzmirtString* message)
{
    if (argument == nullptr)
        RaiseArgument(message);
}

Object* Object::Internal_CloneSingle(Object* source)
{
    return s_CloneSingle(source);
}

// Asks the engine on each call; it neither reads nor fills s_InstanceIdOffset.
int32_t Object::GetOffsetOfInstanceIDInCPlusPlusObject()
{
    return s_OffsetOfInstanceId();
}

void Object::Destroy(Object* object, float delay)
{
    s_Destroy(object, delay);
}

// The form without a delay passes 0 seconds.
void Object::Destroy(Object* object)
{
    s_Destroy(object, 0.0f);
}

void Object::DestroyImmediate(Object* object, bool allowDestroyingAssets)
{
    s_DestroyImmediate(object, allowDestroyingAssets);
}

// The short form does not allow assets to be destroyed; a caller must ask for that through the
// two-parameter overload.
void Object::DestroyImmediate(Object* object)
{
    s_DestroyImmediate(object, false);
}

OzmirtString* Object::GetName(Object* self)
{
    return s_GetName(self);
}

void Object::SetName(Object* self, OzmirtString* name)
{
    s_SetName(self, name);
}

void Object::SetHideFlags(Object* self, int32_t flags)
{
    s_SetHideFlags(self, flags);
}

OzmirtString* Object::ToString(Object* self)
{
    return s_ToString(self);
}
} // namespace VirelEngine

// Must run before the declarations of classes derived from Object, such as Mesh, which give up
// while Object::s_Class is null.
void DeclareObjectClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Object;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtClass* hideFlags = DeclareEnum(image, "VirelEngine", "HideFlags", int32);
    OzmirtClass* klass = DeclareClass(image, "VirelEngine", "Object", CorlibClass("System", "Object"), sizeof(Object));
    // Stored before the null test, so a failed declaration leaves s_Class null for others to see.
    Object::s_Class = klass;
    if (klass == nullptr)
        return;
    // Taking the offset from the C++ struct makes the managed field and m_NativeObject the same
    // storage, even if the struct's layout changes.
    AddField(klass, "m_NativeObject", TypeOf(CorlibClass("System", "IntPtr")), offsetof(Object, m_NativeObject),
             kOzmirtFieldAttrPrivate);

    constexpr uint32_t kPublic = kOzmirtMethodAttrPublic;
    constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&VirelEngine::Construct>(klass, ".ctor");
    AddStaticMethod<&Object::Internal_CloneSingle>(klass, "Internal_CloneSingle", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&Object::GetOffsetOfInstanceIDInCPlusPlusObject>(klass, "GetOffsetOfInstanceIDInCPlusPlusObject",
                                                                     kOzmirtMethodAttrPrivate);
    // Overloads are registered under one managed name and differ by parameters: with and without
    // the delay here, with and without the asset flag below.
    AddStaticMethod<&VirelEngine::DestroyNow>(klass, "Destroy");
    AddStaticMethod<&VirelEngine::DestroyWithoutDelay>(klass, "Destroy");
    AddStaticMethod<&VirelEngine::DestroyImmediateWith>(klass, "DestroyImmediate");
    AddStaticMethod<&VirelEngine::DestroyImmediateWithoutAssets>(klass, "DestroyImmediate");
    AddInstanceMethod<&Object::GetName>(klass, "get_name");
    AddInstanceMethod<&Object::SetName>(klass, "set_name");
    // Typed by hand because the C++ parameter is a plain int32_t while the managed one is the
    // HideFlags enum.
    AddInstanceMethodTyped<&Object::SetHideFlags>(klass, "set_hideFlags", TypeOf(CorlibClass("System", "Void")),
                                                  {TypeOf(hideFlags)});
    // ToString, GetHashCode and Equals are registered as virtual, so they can take the place of
    // the System.Object methods.
    AddInstanceMethod<&Object::ToString>(klass, "ToString", kVirtual);
    AddInstanceMethod<&VirelEngine::GetInstanceIDMethod>(klass, "GetInstanceID");
    AddInstanceMethod<&VirelEngine::GetHashCodeMethod>(klass, "GetHashCode", kVirtual);
    AddInstanceMethod<&VirelEngine::EqualsMethod>(klass, "Equals", kVirtual);
    AddStaticMethod<&VirelEngine::CompareObjectsMethod>(klass, "CompareObjects", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&VirelEngine::IsNativeAliveMethod>(klass, "IsNativeAlive", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&VirelEngine::GetNativeAddressMethod>(klass, "GetNativeAddress", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&VirelEngine::RequireArgumentMethod>(klass, "RequireArgument", kOzmirtMethodAttrAssembly);
    // The op_ names are the ones .NET compilers look for when a script writes ==, != or uses an
    // object as a condition.
    AddStaticMethod<&VirelEngine::EqualityOperator>(klass, "op_Equality", kPublic);
    AddStaticMethod<&VirelEngine::InequalityOperator>(klass, "op_Inequality", kPublic);
    AddStaticMethod<&VirelEngine::ImplicitBool>(klass, "op_Implicit", kPublic);

    // What stands for a stored script object whose class cannot be found; it adds nothing to Object.
    DeclareClass(image, "VirelEngine", "FailedToLoadScriptObject", klass, sizeof(Object));
}
