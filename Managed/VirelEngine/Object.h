#pragma once
// VirelEngine.Object: the script-side root of every engine object scripts can hold (game
// objects, components, assets). Its one instance field holds the address of the bound native
// Object; the native side writes it when it binds a script object and writes zero when the
// native object is destroyed, after which the script object is "dead": it stays a usable
// reference, but every engine comparison with null and every truth test treats it as null, and
// its instance id reads 0. Two distinct script objects are never equal, dead or not.
//
// The members below are the managed methods (declared by DeclareObjectClasses under the names
// in their comments); managed code in C++ calls them directly. They run on their caller's
// thread; scripts call them on the main thread. The null test and GetInstanceID never leave
// managed code once the instance-id offset is known: they read m_NativeObject and the native
// object's memory directly.

#include "Kits/ozmirt/ozmirt.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <cstring>

namespace VirelEngine
{
struct Object
{
    OzmirtObject header;
    // The native Object bound to this script object; null when none is.
    void* m_NativeObject;

    static OzmirtClass* s_Class;
    // Byte offset of the instance id inside a native Object, -1 until first needed. Threads that
    // find -1 each ask and store the same value.
    static std::atomic<int32_t> s_InstanceIdOffset;

    // CompareObjects: both null, or one null and the other dead, or the same script object.
    static bool CompareObjects(const Object* lhs, const Object* rhs)
    {
        if (lhs == rhs)
            return true;
        if (rhs == nullptr)
            return lhs->m_NativeObject == nullptr;
        if (lhs == nullptr)
            return rhs->m_NativeObject == nullptr;
        return false;
    }
    // op_Equality, op_Inequality.
    static bool Equal(const Object* lhs, const Object* rhs) { return CompareObjects(lhs, rhs); }
    static bool NotEqual(const Object* lhs, const Object* rhs) { return !CompareObjects(lhs, rhs); }
    // op_Implicit: the truth test, true exactly for a non-null reference whose native object lives.
    static bool IsTrue(const Object* object) { return object != nullptr && object->m_NativeObject != nullptr; }

    // IsNativeAlive: m_NativeObject is non-zero; a null reference raises NullReferenceException.
    static bool IsNativeAlive(const Object* object);
    // GetNativeAddress.
    static void* GetNativeAddress(const Object* self);
    // GetInstanceID: the bound native object's instance id, 0 when none is bound; asks the native
    // side for the id's offset once for the life of the program.
    static int32_t GetInstanceID(const Object* self)
    {
        if (self == nullptr)
            return RaiseNullReceiver();
        const char* native = static_cast<const char*>(self->m_NativeObject);
        if (native == nullptr)
            return 0;
        int32_t offset = s_InstanceIdOffset.load(std::memory_order_relaxed);
        if (__builtin_expect(offset == -1, 0))
        {
            offset = ResolveInstanceIdOffset();
            if (offset == -1)
                return 0;
        }
        int32_t id;
        std::memcpy(&id, native + std::ptrdiff_t(offset), sizeof(id));
        return id;
    }
    // Equals: false for a non-null object that is not an engine object, else CompareObjects.
    static bool Equals(const Object* self, const OzmirtObject* other);
    // GetHashCode: the script object's identity hash (not the instance id).
    static int32_t GetHashCode(const Object* self);
    // RequireArgument: ArgumentException with the message for a null reference (a plain
    // reference test: a dead object passes).
    static void RequireArgument(const OzmirtObject* argument, OzmirtString* message);

    // Internal calls.
    static Object* Internal_CloneSingle(Object* source);
    static int32_t GetOffsetOfInstanceIDInCPlusPlusObject();
    static void Destroy(Object* object, float delay);
    static void Destroy(Object* object);
    static void DestroyImmediate(Object* object, bool allowDestroyingAssets);
    static void DestroyImmediate(Object* object);
    static OzmirtString* GetName(Object* self);
    static void SetName(Object* self, OzmirtString* name);
    static void SetHideFlags(Object* self, int32_t flags);
    static OzmirtString* ToString(Object* self);

private:
    // Raises NullReferenceException; answers 0.
    static int32_t RaiseNullReceiver();
    // Asks the native side and stores the answer; -1 (nothing stored) when the call is missing.
    static int32_t ResolveInstanceIdOffset();
};
} // namespace VirelEngine
