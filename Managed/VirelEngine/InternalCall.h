#pragma once
// How the engine's script classes reach native code: every internal call a class makes is one
// process-wide InternalCall, a constant-initialised static holding the call's full signature
// text and a function slot that starts empty.
//
// Signature text: "Namespace.Class::Member(Param.Type,Other.Type&)": the class with its
// namespace (a nested type as "Outer/Inner"), the member, and the full names of the parameter
// types separated by commas without blanks, "&" after a by-reference one, "()" for none.
//
// Calling: the first call passes the signature to the runtime's internal-call lookup (the full
// text first, then the text before "(", the name the engine registers its calls under) and
// stores the function found; every later call is one load of the slot and one indirect call,
// made through the crossing type both sides share (Kits/ozmirt/OzmirtInternalCall.h).
// When nothing is registered the call raises System.MissingMethodException whose message is
// the signature itself, and the slot stays empty, so the next call looks again. A slot once
// filled is never cleared.
//
// The wrapper checks nothing else: a null receiver, a dead engine object or a bad argument is
// the native binding's to judge, and its exceptions pass through unchanged.
//
// Call forms, as the native binding sees them:
//   plain member:          the receiver (instance members), then the arguments; the result
//                          comes back directly.
//   INTERNAL_get_<P>(T&):  the receiver, then the address of a zero-filled T the native side
//                          fills; the getter returns it (CallForValue).
//   INTERNAL_set_<P>(T&):  the receiver, then the address of a local copy of the new value.
//   INTERNAL_CALL_<M>, <M>_Injected: the receiver as explicit first parameter (none for static
//                          methods), each value-type argument by the address of a local copy,
//                          and a value-type result through a zero-filled local passed last
//                          (CallForValue).
// Value-type arguments are copied into locals on the caller's stack, never boxed.
//
// Threads: wrappers run on their caller's thread. The slot is an atomic, so threads that
// resolve one call at once each store the same function and a reader sees either an empty
// slot or the function. Calls must be made from managed code (under a managed-call boundary),
// where raising the exception unwinds; outside one the miss is logged and the call returns a
// zero result without calling anything.

#include "Kits/ozmirt/OzmirtInternalCall.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace VirelEngine
{
// Looks the signature up; stores and returns the function, or raises MissingMethodException
// (message: the signature) and returns null.
const void* ResolveInternalCall(const char* signature, std::atomic<const void*>& slot);

template <typename Signature> class InternalCall;

template <typename R, typename... A> class InternalCall<R(A...)>
{
public:
    constexpr explicit InternalCall(const char* signature) : m_Signature(signature), m_Function(nullptr) {}
    InternalCall(const InternalCall&) = delete;
    InternalCall& operator=(const InternalCall&) = delete;

    R operator()(A... args) const
    {
        const void* function = m_Function.load(std::memory_order_acquire);
        if (__builtin_expect(function == nullptr, 0))
        {
            function = ResolveInternalCall(m_Signature, m_Function);
            if (function == nullptr)
                return MissResult();
        }
        return ozmirt::CallInternalEntry<R, A...>(function, args...);
    }

    const char* GetSignature() const { return m_Signature; }
    bool IsResolved() const { return m_Function.load(std::memory_order_acquire) != nullptr; }

private:
    static R MissResult()
    {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }

    const char* m_Signature;
    mutable std::atomic<const void*> m_Function;
};

// The by-reference result forms: calls with the arguments and then the address of an all-zero T,
// and returns that T as the native side left it (all zero when it wrote nothing).
template <typename T, typename Call, typename... A> T CallForValue(const Call& call, A... args)
{
    static_assert(std::is_trivially_copyable_v<T>, "a value passed by reference is a plain value type");
    T result;
    std::memset(static_cast<void*>(&result), 0, sizeof(T));
    call(args..., &result);
    return result;
}
} // namespace VirelEngine
