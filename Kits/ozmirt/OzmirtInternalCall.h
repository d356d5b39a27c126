#pragma once
// The one function type an internal call is made through. Managed code and the native side name
// the same object in different types (a managed engine class, OzmirtObject, a managed value type
// and its native twin), so neither side may call the other's function through its own pointer
// type. Instead every object pointer crosses as void* and every enumeration as its underlying
// integer; other values (integers, floats, bool) cross as they are:
//   InternalCallEntry<&F>() is what native code registers for F: a function of that crossing
//     type which converts its arguments back and calls F directly (F is usually inlined into it,
//     so a call costs what a call of F through a pointer costs).
//   CallInternalEntry<R, A...>(entry, args...) is how managed code calls a registered entry,
//     declared by the managed side as R(A...); InternalCallFunction<R(A...)> holds an entry
//     resolved once and calls it so.
// Both sides must agree on every parameter that is not an object pointer (a bool is not an
// int32_t); pointer types may differ freely. The entries are plain functions: any thread may
// call them, and a managed exception raised inside unwinds through them unchanged.

#include <type_traits>

namespace ozmirt
{
namespace InternalCallDetail
{
template <typename T, typename Enable = void> struct Crossing
{
    static_assert(std::is_void_v<T> || std::is_arithmetic_v<T>,
                  "an internal call takes and answers object pointers, enumerations and plain numbers only");
    typedef T Type;
};
template <typename T> struct Crossing<T*, std::enable_if_t<std::is_object_v<T> || std::is_void_v<T>>>
{
    typedef void* Type;
};
template <typename T> struct Crossing<T, std::enable_if_t<std::is_enum_v<T>>>
{
    typedef std::underlying_type_t<T> Type;
};
template <typename T> using CrossingType = typename Crossing<T>::Type;

template <typename T> CrossingType<T> Out(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return const_cast<void*>(static_cast<const volatile void*>(value));
    else
        return static_cast<CrossingType<T>>(value);
}
template <typename T> T In(CrossingType<T> value)
{
    return static_cast<T>(value);
}

template <auto F, typename Function = decltype(F)> struct Entry;
template <auto F, typename R, typename... A> struct Entry<F, R (*)(A...)>
{
    static CrossingType<R> Call(CrossingType<A>... args)
    {
        if constexpr (std::is_void_v<R>)
            F(In<A>(args)...);
        else
            return Out<R>(F(In<A>(args)...));
    }
};
template <auto F, typename R, typename... A> struct Entry<F, R (*)(A...) noexcept> : Entry<F, R (*)(A...)>
{
};
} // namespace InternalCallDetail

template <auto F> const void* InternalCallEntry()
{
    return reinterpret_cast<const void*>(&InternalCallDetail::Entry<F>::Call);
}

template <typename R, typename... A> R CallInternalEntry(const void* entry, A... args)
{
    using InternalCallDetail::CrossingType;
    typedef CrossingType<R> (*Function)(CrossingType<A>...);
    const Function function = reinterpret_cast<Function>(const_cast<void*>(entry));
    if constexpr (std::is_void_v<R>)
        function(InternalCallDetail::Out<A>(args)...);
    else
        return InternalCallDetail::In<R>(function(InternalCallDetail::Out<A>(args)...));
}
// Null until given an entry; calling a null one is the caller's fault, as with any pointer.
template <typename Signature> class InternalCallFunction;
template <typename R, typename... A> class InternalCallFunction<R(A...)>
{
public:
    InternalCallFunction() = default;
    explicit InternalCallFunction(const void* entry) : m_Entry(entry) {}

    R operator()(A... args) const { return CallInternalEntry<R, A...>(m_Entry, args...); }
    explicit operator bool() const { return m_Entry != nullptr; }

private:
    const void* m_Entry = nullptr;
};
} // namespace ozmirt
