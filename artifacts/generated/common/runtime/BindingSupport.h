#pragma once
// What every internal-call binding uses at its edges: the receiver and argument checks with
// their managed exceptions, native-record wrappers, the value types that travel by reference,
// strings in and out, and the table through which an area registers its calls.
//
// Threads: the bindings run on the thread that calls them (the main thread for everything of
// the object model); these helpers take no lock. Ownership: a converted string is an engine
// string the binding owns on its stack; results handed out are new managed objects.
// Failure: a check that fails raises the managed exception named below, which unwinds through
// the binding as a C++ exception up to the managed caller, so everything the binding holds is
// released by its destructors; a binding never catches. Called outside managed code (no caller
// to unwind into) the raise is logged and returns: then the check answers null and the binding
// returns at once without touching anything.

#include "Kits/ozmirt/OzmirtInternalCall.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Keyframe.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Bindings
{
// The cached native pointer of a managed engine object: the first field after the header. The
// bindings read it directly, without asking the runtime about the object's class, because their
// engine-object parameters are typed: managed code can only pass instances of the engine's Object
// classes there, and every one of them has the field (ManagedRuntime::GetCachedPtr checks the
// class for callers that get arbitrary objects).
inline Object* CachedPtrOf(ScriptingObjectPtr managed)
{
    return managed != nullptr
               ? *reinterpret_cast<Object* const*>(reinterpret_cast<const char*>(managed) + kManagedObjectHeaderSize)
               : nullptr;
}

// An engine object passed as an ordinary argument: null or destroyed (or of another class)
// is no object; nothing is raised.
template <typename T> T* GetNativeOrNull(ScriptingObjectPtr managed)
{
    Object* object = CachedPtrOf(managed);
    if (object == nullptr || (!std::is_same<T, Object>::value && !object->Is<T>()))
        return nullptr;
    return static_cast<T*>(object);
}

// The receiver (or an argument that must be a live object) as its native object of class T.
// A null reference, a wrapper whose native object is gone and a native object of another class
// raise NullReferenceException with an empty message.
template <typename T> T* GetNative(ScriptingObjectPtr managed)
{
    T* object = GetNativeOrNull<T>(managed);
    if (object == nullptr)
        ManagedRuntime::RaiseNullReferenceExceptionForObject();
    return object;
}

// The same check for the bindings that name the receiver: ArgumentNullException for the
// parameter "_virel_self".
template <typename T> T* GetNativeSelfOrArgumentNull(ScriptingObjectPtr managed)
{
    T* object = GetNativeOrNull<T>(managed);
    if (object == nullptr)
        ManagedRuntime::RaiseArgumentNullException("_virel_self");
    return object;
}

// A reference argument the binding cannot do without: null raises NullReferenceException
// "(null)".
inline ScriptingObjectPtr CheckNotNull(ScriptingObjectPtr managed)
{
    if (managed == nullptr)
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", "(null)");
    return managed;
}

// Native-record wrappers keep the record's address in the first field after the header.
inline void** RecordSlot(ScriptingObjectPtr wrapper)
{
    return reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + kManagedObjectHeaderSize);
}
// The record for a destroying binding: null for a null wrapper or one without a record (then
// the binding does nothing).
template <typename R> R* PeekRecord(ScriptingObjectPtr wrapper)
{
    return wrapper != nullptr ? static_cast<R*>(*RecordSlot(wrapper)) : nullptr;
}
// The record for a getter or setter: a null wrapper or record raises NullReferenceException
// "GetRef".
template <typename R> R* GetRecord(ScriptingObjectPtr wrapper)
{
    R* record = PeekRecord<R>(wrapper);
    if (record == nullptr)
        ManagedRuntime::RaiseException(kManagedExceptionNullReference, "%s", "GetRef");
    return record;
}
inline void SetRecord(ScriptingObjectPtr wrapper, void* record)
{
    if (wrapper != nullptr)
        *RecordSlot(wrapper) = record;
}

// Strings. A null managed string arrives as the empty string.
inline core::string StringIn(ScriptingStringPtr string)
{
    return ManagedRuntime::StringToEngineString(string);
}
inline ScriptingStringPtr StringOut(const char* text)
{
    return ManagedRuntime::NewString(text);
}
inline ScriptingStringPtr StringOut(const core::string& text)
{
    return ManagedRuntime::NewStringWithLength(text.c_str(), int(text.size()));
}

// A native object as its managed object; null gives null.
inline ScriptingObjectPtr ObjectOut(Object* object)
{
    return ManagedRuntime::GetOrCreateManagedObject(object);
}

// A script List<T> of value records (T a value type of elementSize bytes) given count records:
// the backing array is kept when it holds at least count elements and replaced by a new array of
// exactly count elements of elementClass otherwise (the old contents dropped; without a class the
// backing array's own element class); the records are copied to elements 0..count-1, the count
// set and the version raised by one. The caller has checked the list for null. An object that is
// not a list, or a list of other records, is logged and left as it is: the records are never
// written into storage of another size.
void FillValueList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, const void* records, int32_t count,
                   int32_t elementSize);
// The same for a caller that writes the records itself: the list sized and its version raised as
// above, records set to element 0 (null for no records); false, with nothing changed, for a list
// that cannot take them (logged as above). The caller then writes all count records.
bool PrepareValueList(ScriptingObjectPtr list, ScriptingClassPtr elementClass, int32_t count, int32_t elementSize,
                      void*& records);
// A script List<T> of value records read in place: the first element of its backing array and
// the list's count (no records for an empty list). False, with no records, for null, for an
// object that is not a list and for a list whose elements are not elementSize bytes.
struct ValueListView
{
    const void* records = nullptr;
    int32_t count = 0;
};
bool ReadValueList(ScriptingObjectPtr list, int32_t elementSize, ValueListView& view);

// The managed value types exchanged by reference, field by field in their managed order.
struct ManagedVector2
{
    float x, y;
};
struct ManagedVector3
{
    float x, y, z;
};
struct ManagedVector4
{
    float x, y, z, w;
};
struct ManagedQuaternion
{
    float x, y, z, w;
};
struct ManagedColor
{
    float r, g, b, a;
};
struct ManagedRect
{
    float x, y, width, height;
};
struct ManagedBounds
{
    ManagedVector3 center, extents;
};
struct ManagedRay
{
    ManagedVector3 origin, direction;
};
// Column-major: element (row r, column c) at index c * 4 + r.
struct ManagedMatrix4x4
{
    float m[16];
};
struct ManagedKeyframe
{
    float time, value, inTangent, outTangent;
};
struct ManagedPlayableHandle
{
    void* node;
    uint32_t version;
};
struct ManagedPropertyName
{
    int32_t id;
};

inline Vector2f FromManaged(const ManagedVector2& v)
{
    return Vector2f(v.x, v.y);
}
inline ManagedVector2 ToManaged(const Vector2f& v)
{
    return ManagedVector2{v.x, v.y};
}
inline Vector3f FromManaged(const ManagedVector3& v)
{
    return Vector3f(v.x, v.y, v.z);
}
inline ManagedVector3 ToManaged(const Vector3f& v)
{
    return ManagedVector3{v.x, v.y, v.z};
}
inline Vector4f FromManaged(const ManagedVector4& v)
{
    return Vector4f(v.x, v.y, v.z, v.w);
}
inline ManagedVector4 ToManaged(const Vector4f& v)
{
    return ManagedVector4{v.x, v.y, v.z, v.w};
}
inline Quaternionf FromManaged(const ManagedQuaternion& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}
inline ManagedQuaternion ToManaged(const Quaternionf& q)
{
    return ManagedQuaternion{q.x, q.y, q.z, q.w};
}
inline ColorRGBA FromManaged(const ManagedColor& c)
{
    return ColorRGBA(c.r, c.g, c.b, c.a);
}
inline ManagedColor ToManaged(const ColorRGBA& c)
{
    return ManagedColor{c.r, c.g, c.b, c.a};
}
inline Rectf FromManaged(const ManagedRect& r)
{
    return Rectf(r.x, r.y, r.width, r.height);
}
inline ManagedRect ToManaged(const Rectf& r)
{
    return ManagedRect{r.x, r.y, r.width, r.height};
}
inline AABB FromManaged(const ManagedBounds& b)
{
    return AABB(FromManaged(b.center), FromManaged(b.extents));
}
inline ManagedBounds ToManaged(const AABB& b)
{
    return ManagedBounds{ToManaged(b.GetCenter()), ToManaged(b.GetExtent())};
}
inline Matrix4x4f FromManaged(const ManagedMatrix4x4& m)
{
    Matrix4x4f result;
    for (int i = 0; i < 16; ++i)
        result.m_Data[i] = m.m[i];
    return result;
}
inline ManagedMatrix4x4 ToManaged(const Matrix4x4f& m)
{
    ManagedMatrix4x4 result;
    for (int i = 0; i < 16; ++i)
        result.m[i] = m.m_Data[i];
    return result;
}
inline Keyframe FromManaged(const ManagedKeyframe& k)
{
    return Keyframe(k.time, k.value, k.inTangent, k.outTangent);
}
inline ManagedKeyframe ToManaged(const Keyframe& k)
{
    return ManagedKeyframe{k.time, k.value, k.inSlope, k.outSlope};
}

// The managed vectors and quaternions have the engine's layouts, field for field (checked here),
// so a setter hands the caller's slot to the native operation in place: a copy would cost more
// than the rest of a binding when the caller has just written one field of the slot.
#define VIREL_SAME_LAYOUT(Managed, Native, first, last)                                                                \
    static_assert(sizeof(Managed) == sizeof(Native) && offsetof(Managed, first) == offsetof(Native, first) &&          \
                      offsetof(Managed, last) == offsetof(Native, last),                                               \
                  #Managed " has the layout of " #Native);                                                             \
    inline const Native& InPlace(const Managed& value)                                                                 \
    {                                                                                                                  \
        return reinterpret_cast<const Native&>(value);                                                                 \
    }
VIREL_SAME_LAYOUT(ManagedVector2, Vector2f, x, y)
VIREL_SAME_LAYOUT(ManagedVector3, Vector3f, x, z)
VIREL_SAME_LAYOUT(ManagedVector4, Vector4f, x, w)
VIREL_SAME_LAYOUT(ManagedQuaternion, Quaternionf, x, w)
#undef VIREL_SAME_LAYOUT

// The bindings of a value property, for the "INTERNAL_get_" and "INTERNAL_set_" forms: the
// receiver through GetNative<T>, the value through its managed type's slot, the native getter or
// setter as a member function (Get answers the value, Set takes it by const reference, for the
// types InPlace serves).
template <typename T, auto Get, typename Managed> void GetValueProperty(ScriptingObjectPtr self, Managed* value)
{
    if (T* object = GetNative<T>(self))
        *value = ToManaged((object->*Get)());
}
template <typename T, auto Set, typename Managed> void SetValueProperty(ScriptingObjectPtr self, const Managed* value)
{
    if (T* object = GetNative<T>(self))
        (object->*Set)(InPlace(*value));
}

// Registration: one row per internal call, its registered name, its native function and the
// entry registered for it (the function in the crossing type managed code calls it through,
// Kits/ozmirt/OzmirtInternalCall.h), and for a call made on an object (its receiver, the first parameter: the object an
// instance member is called on, or the object an "INTERNAL_CALL_" form passes in its place) a caller that makes the
// call on a given receiver with every other argument empty: managed references null, by-reference
// and out slots the middle of a zeroed block (so a slot-end pointer may write before it too),
// plain values zero. The tests walk every binding's receiver checks with it; nothing else calls it.
typedef void (*ReceiverCall)(const void* function, ScriptingObjectPtr receiver);
struct InternalCallBinding
{
    const char* name;
    const void* function; // of its own type: only a caller that knows that type calls it
    const void* entry;
    ReceiverCall callOnReceiver; // null for a call without a receiver
};

namespace Detail
{
template <typename T> T EmptyArgument(unsigned char* slot)
{
    if constexpr (std::is_same_v<T, ScriptingObjectPtr> || std::is_same_v<T, ScriptingStringPtr> ||
                  std::is_same_v<T, ScriptingArrayPtr>)
        return nullptr;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(slot);
    else
        return T{};
}

template <typename F> struct ReceiverOf
{
    static constexpr ReceiverCall kCall = nullptr;
};
template <typename R, typename... A> struct ReceiverOf<R (*)(ScriptingObjectPtr, A...)>
{
    static void Call(const void* function, ScriptingObjectPtr receiver)
    {
        alignas(16) unsigned char scratch[512] = {};
        reinterpret_cast<R (*)(ScriptingObjectPtr, A...)>(const_cast<void*>(function))(
            receiver, EmptyArgument<A>(scratch + sizeof(scratch) / 2)...);
    }
    static constexpr ReceiverCall kCall = &Call;
};

template <auto F> InternalCallBinding MakeBinding(const char* name, bool staticCall)
{
    return InternalCallBinding{name, reinterpret_cast<const void*>(F), ozmirt::InternalCallEntry<F>(),
                               staticCall ? nullptr : ReceiverOf<decltype(F)>::kCall};
}
} // namespace Detail

// A call whose first parameter is an engine object or wrapper is taken to be made on it.
#define VIREL_BINDING(name, ...) ::Bindings::Detail::MakeBinding<&__VA_ARGS__>(name, false)
// A static call whose first parameter is an object argument like any other (an object to destroy
// by its instance id, a new managed object to bind, a callback, a type), not a receiver.
#define VIREL_STATIC_BINDING(name, ...) ::Bindings::Detail::MakeBinding<&__VA_ARGS__>(name, true)

// Adds every row to the managed runtime's table (ManagedRuntime::AddInternalCall).
void RegisterInternalCalls(const InternalCallBinding* calls, size_t count);
template <size_t N> void RegisterInternalCalls(const InternalCallBinding (&calls)[N])
{
    RegisterInternalCalls(calls, N);
}

// Tests watch the registrations: the recorder (null for none) sees every row as it is added.
typedef void (*InternalCallRecorder)(const InternalCallBinding& call);
void SetInternalCallRecorder(InternalCallRecorder recorder);
} // namespace Bindings
