#pragma once
// Declaring managed classes in C++. Managed code here is C++ compiled ahead of time: a managed
// reference class is a standard-layout struct whose first member is `OzmirtObject header`, a
// value type is a plain struct; either may carry `static OzmirtClass* s_Class`, set by its
// declaration, so that method signatures naming it are typed without help. The functions
// below add classes, fields, methods, nesting, interfaces and attributes to an image; classes
// are then found by name exactly as compiled assemblies would be. Declarations are made on an
// attached thread after ozmirt_init. A class may be declared while other threads look classes
// up by name (the lookups take the metadata lock); its members, attributes and interfaces are
// declared before other threads use the class. A bad declaration (null class, duplicate name,
// more than kMaxMethodParameters parameters) is logged and yields null. Methods are C++ functions:
// a static method's parameters are the managed parameters; an instance method takes the
// receiver first (the object, or the address of the value for a value type). Value parameters
// are passed by value, reference and out parameters as pointers. Managed exceptions are thrown
// with ozmirt_raise_exception (or RaiseManaged) and unwind through managed frames as C++
// exceptions that never leave ozmirt_runtime_invoke.

#include "Kits/ozmirt/ozmirt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace ozmirt
{
// The most parameters a method has; a longer list is refused (logged, null), never cut.
constexpr size_t kMaxMethodParameters = 255;

OzmirtClass* DeclareClass(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* parent,
                          int32_t instanceSize, uint32_t flags = kOzmirtTypeAttrPublic,
                          OzmirtClass* declaringClass = nullptr);
// A value type's instance size is the header plus the value's size; extraFlags join its public
// and sealed flags (the serializable flag of a record stored inline in its owner).
OzmirtClass* DeclareValueType(OzmirtImage* image, const char* nameSpace, const char* name, int32_t valueSize,
                              OzmirtClass* declaringClass = nullptr, uint32_t extraFlags = 0);
// An enum gets the instance field "value__" of the underlying primitive class.
OzmirtClass* DeclareEnum(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* underlying,
                         OzmirtClass* declaringClass = nullptr);
OzmirtClass* DeclareInterface(OzmirtImage* image, const char* nameSpace, const char* name);
// A generic type definition; InflateGeneric makes one instance of it (same name and layout).
OzmirtClass* DeclareGenericDefinition(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* parent,
                                      int32_t instanceSize);
OzmirtClass* InflateGeneric(OzmirtClass* definition);

void AddInterface(OzmirtClass* klass, OzmirtClass* interfaceClass);
void AddAttribute(OzmirtClass* klass, OzmirtClass* attributeClass);
void AddAttribute(OzmirtField* field, OzmirtClass* attributeClass);
void AddAttribute(OzmirtMethod* method, OzmirtClass* attributeClass);

// Instance fields give their byte offset counting the object header; static fields get storage
// in the class's static data at the given offset.
OzmirtField* AddField(OzmirtClass* klass, const char* name, OzmirtType* type, int32_t offset,
                      uint32_t flags = kOzmirtFieldAttrPublic);
OzmirtMethod* AddMethod(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                        std::initializer_list<OzmirtType*> parameters, uint32_t flags, OzmirtInvoker invoker);
void SetStaticDataSize(OzmirtClass* klass, int32_t size);

OzmirtType* TypeOf(OzmirtClass* klass);
OzmirtType* ByRefTypeOf(OzmirtClass* klass);
OzmirtClass* CorlibClass(const char* nameSpace, const char* name);

// Throws a managed exception of the core library ("System", name) with the message.
void RaiseManaged(const char* nameSpace, const char* name, const char* message);
// Calls a managed method from managed code: the callee's frame is recorded and its exceptions
// propagate to the caller's frame.
OzmirtObject* CallManaged(OzmirtMethod* method, void* instance, void** args);
// A protected block of managed code, what a script's try and catch compile to: runs body(context)
// and gives the managed exception raised inside it (null when none), which then goes no further.
// The caller catches what it expects and raises anything else again with ozmirt_raise_exception.
// A C++ exception that is not a managed one passes through unchanged.
OzmirtObject* CatchManaged(void (*body)(void* context), void* context);
template <typename Body> OzmirtObject* CatchManaged(Body&& body)
{
    return CatchManaged([](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); },
                        static_cast<void*>(&body));
}

namespace detail
{
OzmirtClass* PrimitiveClass(int kind);

template <typename T, typename = void> struct HasHeader : std::false_type
{
};
template <typename T>
struct HasHeader<T, std::void_t<decltype(std::declval<T>().header)>>
    : std::is_same<decltype(std::declval<T>().header), OzmirtObject>
{
};
template <typename T, typename = void> struct HasClass : std::false_type
{
};
template <typename T> struct HasClass<T, std::void_t<decltype(T::s_Class)>> : std::true_type
{
};

template <typename T> struct PrimitiveKind
{
    static constexpr int kValue = 0;
};
#define OZMIRT_PRIMITIVE_KIND(type, kind)                                                                              \
    template <> struct PrimitiveKind<type>                                                                             \
    {                                                                                                                  \
        static constexpr int kValue = kind;                                                                            \
    };
OZMIRT_PRIMITIVE_KIND(void, kOzmirtTypeVoid)
OZMIRT_PRIMITIVE_KIND(bool, kOzmirtTypeBoolean)
OZMIRT_PRIMITIVE_KIND(char16_t, kOzmirtTypeChar)
OZMIRT_PRIMITIVE_KIND(int8_t, kOzmirtTypeI1)
OZMIRT_PRIMITIVE_KIND(uint8_t, kOzmirtTypeU1)
OZMIRT_PRIMITIVE_KIND(int16_t, kOzmirtTypeI2)
OZMIRT_PRIMITIVE_KIND(uint16_t, kOzmirtTypeU2)
OZMIRT_PRIMITIVE_KIND(int32_t, kOzmirtTypeI4)
OZMIRT_PRIMITIVE_KIND(uint32_t, kOzmirtTypeU4)
OZMIRT_PRIMITIVE_KIND(int64_t, kOzmirtTypeI8)
OZMIRT_PRIMITIVE_KIND(uint64_t, kOzmirtTypeU8)
OZMIRT_PRIMITIVE_KIND(float, kOzmirtTypeR4)
OZMIRT_PRIMITIVE_KIND(double, kOzmirtTypeR8)
OZMIRT_PRIMITIVE_KIND(OzmirtString*, kOzmirtTypeString)
OZMIRT_PRIMITIVE_KIND(OzmirtObject*, kOzmirtTypeObject)
OZMIRT_PRIMITIVE_KIND(void*, kOzmirtTypeI)
#undef OZMIRT_PRIMITIVE_KIND

// The managed type a C++ parameter or result type stands for.
template <typename T> OzmirtType* ManagedTypeOf()
{
    if constexpr (PrimitiveKind<T>::kValue != 0)
        return TypeOf(PrimitiveClass(PrimitiveKind<T>::kValue));
    else if constexpr (std::is_same_v<T, OzmirtArray*>)
        return TypeOf(PrimitiveClass(kOzmirtTypeSzArray));
    else if constexpr (std::is_pointer_v<T>)
    {
        using U = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (HasHeader<U>::value)
        {
            static_assert(HasClass<U>::value, "a managed class struct needs static OzmirtClass* s_Class");
            return TypeOf(U::s_Class);
        }
        else if constexpr (HasClass<U>::value)
            return ByRefTypeOf(U::s_Class);
        else if constexpr (PrimitiveKind<U>::kValue != 0)
            return ByRefTypeOf(PrimitiveClass(PrimitiveKind<U>::kValue));
        else
            static_assert(HasClass<U>::value, "the parameter's managed type must be given explicitly");
    }
    else
    {
        static_assert(HasClass<T>::value, "a value type struct needs static OzmirtClass* s_Class");
        return TypeOf(T::s_Class);
    }
}

template <typename T> T ArgumentFrom(void* slot)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(slot);
    else
        return *static_cast<T*>(slot);
}

// Whether a C++ result type is a managed reference, handed back as it is rather than boxed.
template <typename R> constexpr bool IsReferenceResult()
{
    if constexpr (std::is_pointer_v<R>)
        return PrimitiveKind<R>::kValue == kOzmirtTypeString || PrimitiveKind<R>::kValue == kOzmirtTypeObject ||
               std::is_same_v<R, OzmirtArray*> || HasHeader<std::remove_pointer_t<R>>::value;
    else
        return false;
}

// The size of the value an unboxed invoker stores for a result of type R: 0 when it stores
// none (void, references, values over 8 bytes, which it boxes as the plain invoker does).
template <typename R> constexpr size_t UnboxedValueSize()
{
    if constexpr (std::is_void_v<R> || IsReferenceResult<R>())
        return 0;
    else
        return sizeof(R) <= sizeof(uint64_t) ? sizeof(R) : 0;
}

template <typename R> OzmirtObject* ResultOf(OzmirtMethod* method, R& result)
{
    if constexpr (IsReferenceResult<R>())
        return reinterpret_cast<OzmirtObject*>(result);
    else
        return ozmirt_value_box(ozmirt_type_get_class(ozmirt_method_get_return_type(method)), &result);
}

template <typename R> OzmirtObject* UnboxedResultOf(OzmirtMethod* method, R& result, uint64_t* valueResult)
{
    if constexpr (UnboxedValueSize<R>() != 0)
    {
        (void)method;
        memcpy(valueResult, &result, sizeof(R));
        return nullptr;
    }
    else
    {
        (void)valueResult;
        return ResultOf<R>(method, result);
    }
}

template <auto Fn, typename Signature = decltype(Fn)> struct StaticInvoker;
template <auto Fn, typename R, typename... A> struct StaticInvoker<Fn, R (*)(A...)>
{
    static OzmirtObject* Invoke(OzmirtMethod* method, void* instance, void** args)
    {
        (void)instance;
        return Call(method, args, std::index_sequence_for<A...>{});
    }
    template <size_t... I> static OzmirtObject* Call(OzmirtMethod* method, void** args, std::index_sequence<I...>)
    {
        (void)args;
        if constexpr (std::is_void_v<R>)
        {
            (void)method;
            Fn(ArgumentFrom<A>(args[I])...);
            return nullptr;
        }
        else
        {
            R result = Fn(ArgumentFrom<A>(args[I])...);
            return ResultOf<R>(method, result);
        }
    }
    static OzmirtObject* InvokeUnboxed(OzmirtMethod* method, void* instance, void** args, uint64_t* valueResult)
    {
        (void)instance;
        return CallUnboxed(method, args, valueResult, std::index_sequence_for<A...>{});
    }
    template <size_t... I>
    static OzmirtObject* CallUnboxed(OzmirtMethod* method, void** args, uint64_t* valueResult,
                                     std::index_sequence<I...>)
    {
        (void)args;
        if constexpr (std::is_void_v<R>)
        {
            (void)method;
            (void)valueResult;
            Fn(ArgumentFrom<A>(args[I])...);
            return nullptr;
        }
        else
        {
            R result = Fn(ArgumentFrom<A>(args[I])...);
            return UnboxedResultOf<R>(method, result, valueResult);
        }
    }
    static OzmirtType* ReturnType() { return ManagedTypeOf<R>(); }
    static constexpr size_t kParameterCount = sizeof...(A);
    static constexpr size_t kUnboxedValueSize = UnboxedValueSize<R>();
    static void FillParameters(OzmirtType** storage)
    {
        size_t i = 0;
        (void)storage;
        (void)i;
        ((storage[i++] = ManagedTypeOf<A>()), ...);
    }
};

template <auto Fn, typename Signature = decltype(Fn)> struct InstanceInvoker;
template <auto Fn, typename R, typename Self, typename... A> struct InstanceInvoker<Fn, R (*)(Self, A...)>
{
    static_assert(std::is_pointer_v<Self>, "the receiver of an instance method is a pointer");
    static OzmirtObject* Invoke(OzmirtMethod* method, void* instance, void** args)
    {
        return Call(method, static_cast<Self>(instance), args, std::index_sequence_for<A...>{});
    }
    template <size_t... I>
    static OzmirtObject* Call(OzmirtMethod* method, Self self, void** args, std::index_sequence<I...>)
    {
        (void)args;
        if constexpr (std::is_void_v<R>)
        {
            (void)method;
            Fn(self, ArgumentFrom<A>(args[I])...);
            return nullptr;
        }
        else
        {
            R result = Fn(self, ArgumentFrom<A>(args[I])...);
            return ResultOf<R>(method, result);
        }
    }
    static OzmirtObject* InvokeUnboxed(OzmirtMethod* method, void* instance, void** args, uint64_t* valueResult)
    {
        return CallUnboxed(method, static_cast<Self>(instance), args, valueResult, std::index_sequence_for<A...>{});
    }
    template <size_t... I>
    static OzmirtObject* CallUnboxed(OzmirtMethod* method, Self self, void** args, uint64_t* valueResult,
                                     std::index_sequence<I...>)
    {
        (void)args;
        if constexpr (std::is_void_v<R>)
        {
            (void)method;
            (void)valueResult;
            Fn(self, ArgumentFrom<A>(args[I])...);
            return nullptr;
        }
        else
        {
            R result = Fn(self, ArgumentFrom<A>(args[I])...);
            return UnboxedResultOf<R>(method, result, valueResult);
        }
    }
    static OzmirtType* ReturnType() { return ManagedTypeOf<R>(); }
    static constexpr size_t kParameterCount = sizeof...(A);
    static constexpr size_t kUnboxedValueSize = UnboxedValueSize<R>();
    static void FillParameters(OzmirtType** storage)
    {
        size_t i = 0;
        (void)storage;
        (void)i;
        ((storage[i++] = ManagedTypeOf<A>()), ...);
    }
};

// unboxedInvoker (optional) stores a value result of unboxedValueSize bytes unboxed (0: none,
// it returns references and boxes as invoker does); it is kept only when the declared return
// class is a value type of that size, so that the two invokers always agree.
OzmirtMethod* AddMethodFromList(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                                OzmirtType* const* parameters, size_t parameterCount, uint32_t flags,
                                OzmirtInvoker invoker, OzmirtUnboxedInvoker unboxedInvoker = nullptr,
                                size_t unboxedValueSize = 0);

template <typename Invoker>
OzmirtMethod* AddInvokerMethod(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                               OzmirtType* const* parameters, size_t parameterCount, uint32_t flags)
{
    return AddMethodFromList(klass, name, returnType, parameters, parameterCount, flags, &Invoker::Invoke,
                             &Invoker::InvokeUnboxed, Invoker::kUnboxedValueSize);
}
} // namespace detail

// Static method from a C++ function; parameter and return types follow its signature.
template <auto Fn>
OzmirtMethod* AddStaticMethod(OzmirtClass* klass, const char* name, uint32_t flags = kOzmirtMethodAttrPublic)
{
    using Invoker = detail::StaticInvoker<Fn>;
    static_assert(Invoker::kParameterCount <= kMaxMethodParameters, "a managed method takes at most 255 parameters");
    OzmirtType* parameters[Invoker::kParameterCount + 1] = {};
    Invoker::FillParameters(parameters);
    return detail::AddInvokerMethod<Invoker>(klass, name, Invoker::ReturnType(), parameters, Invoker::kParameterCount,
                                             flags | kOzmirtMethodAttrStatic);
}

// Instance method from a C++ function whose first parameter is the receiver.
template <auto Fn>
OzmirtMethod* AddInstanceMethod(OzmirtClass* klass, const char* name, uint32_t flags = kOzmirtMethodAttrPublic)
{
    using Invoker = detail::InstanceInvoker<Fn>;
    static_assert(Invoker::kParameterCount <= kMaxMethodParameters, "a managed method takes at most 255 parameters");
    OzmirtType* parameters[Invoker::kParameterCount + 1] = {};
    Invoker::FillParameters(parameters);
    return detail::AddInvokerMethod<Invoker>(klass, name, Invoker::ReturnType(), parameters, Invoker::kParameterCount,
                                             flags & ~uint32_t(kOzmirtMethodAttrStatic));
}

// The same with the managed types given (enums, typed arrays): the C++ signature must match them.
template <auto Fn>
OzmirtMethod* AddStaticMethodTyped(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                                   std::initializer_list<OzmirtType*> parameters,
                                   uint32_t flags = kOzmirtMethodAttrPublic)
{
    return detail::AddInvokerMethod<detail::StaticInvoker<Fn>>(klass, name, returnType, parameters.begin(),
                                                               parameters.size(), flags | kOzmirtMethodAttrStatic);
}
template <auto Fn>
OzmirtMethod* AddInstanceMethodTyped(OzmirtClass* klass, const char* name, OzmirtType* returnType,
                                     std::initializer_list<OzmirtType*> parameters,
                                     uint32_t flags = kOzmirtMethodAttrPublic)
{
    return detail::AddInvokerMethod<detail::InstanceInvoker<Fn>>(
        klass, name, returnType, parameters.begin(), parameters.size(), flags & ~uint32_t(kOzmirtMethodAttrStatic));
}
} // namespace ozmirt
