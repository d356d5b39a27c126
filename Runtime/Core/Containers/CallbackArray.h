#pragma once
// A fixed list of up to kMaxCallback function callbacks for one event, called in registration
// order. A callback is either a plain function taking the event's arguments or a function
// taking a user-data pointer first. Registering and invoking never allocate, and a static
// array needs no constructor to run (it is constant-initialised empty), so arrays may be used
// before any allocator exists. Not synchronised: the owner of the event decides the thread.
// A full array refuses a registration with a logged error.
//
// Invoke walks by index and re-reads the count after every call: a callback registered during
// an invocation is called in the same pass, and a callback that unregisters itself (or an
// earlier entry) makes the following entry shift into the visited slot and be skipped once.

#include "Runtime/Core/Log/LogAssert.h"

#include <cstdint>

template <typename Signature> class CallbackArray;

template <typename... Args> class CallbackArray<void(Args...)>
{
public:
    typedef void (*FunctionType)(Args...);
    typedef void (*FunctionWithUserDataType)(void* userData, Args...);

    enum : uint32_t
    {
        kMaxCallback = 65
    };

    constexpr CallbackArray() : m_Entries(), m_Count(0) {}

    // Exactly one of the two functions must be given; the user data is stored in either case
    // and takes part in matching on Unregister.
    void Register(FunctionType function, FunctionWithUserDataType functionWithUserData, void* userData)
    {
        if ((function == nullptr) == (functionWithUserData == nullptr))
        {
            LogMessage("Callback registration failed: exactly one callback function must be given.", 0, __FILE__,
                       __LINE__, kLogModeErrorFile);
            return;
        }
        if (m_Count >= kMaxCallback)
        {
            LogMessage("Callback registration failed. Increase kMaxCallback.", 0, __FILE__, __LINE__,
                       kLogModeErrorFile);
            return;
        }
        Entry& entry = m_Entries[m_Count];
        if (function != nullptr)
        {
            entry.function = reinterpret_cast<GenericFunction>(function);
            entry.takesUserData = false;
        }
        else
        {
            entry.function = reinterpret_cast<GenericFunction>(functionWithUserData);
            entry.takesUserData = true;
        }
        entry.userData = userData;
        ++m_Count;
    }
    void Register(FunctionType function) { Register(function, nullptr, nullptr); }
    void Register(FunctionWithUserDataType function, void* userData) { Register(nullptr, function, userData); }

    // Removes the first entry with this function and user data; nothing when none matches.
    void Unregister(FunctionType function, void* userData = nullptr)
    {
        UnregisterGeneric(reinterpret_cast<GenericFunction>(function), userData);
    }
    void Unregister(FunctionWithUserDataType function, void* userData)
    {
        UnregisterGeneric(reinterpret_cast<GenericFunction>(function), userData);
    }

    bool IsRegistered(FunctionType function, void* userData = nullptr) const
    {
        return Find(reinterpret_cast<GenericFunction>(function), userData) >= 0;
    }
    bool IsRegistered(FunctionWithUserDataType function, void* userData) const
    {
        return Find(reinterpret_cast<GenericFunction>(function), userData) >= 0;
    }

    void Invoke(Args... args)
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            const Entry& entry = m_Entries[i];
            if (entry.takesUserData)
                reinterpret_cast<FunctionWithUserDataType>(entry.function)(entry.userData, args...);
            else
                reinterpret_cast<FunctionType>(entry.function)(args...);
        }
    }

    uint32_t GetNumRegistered() const { return m_Count; }
    bool IsEmpty() const { return m_Count == 0; }

    void Clear()
    {
        for (uint32_t i = 0; i < kMaxCallback; ++i)
            m_Entries[i] = Entry();
        m_Count = 0;
    }

private:
    typedef void (*GenericFunction)();

    struct Entry
    {
        GenericFunction function = nullptr;
        void* userData = nullptr;
        bool takesUserData = false;
    };

    int Find(GenericFunction function, void* userData) const
    {
        for (uint32_t i = 0; i < m_Count; ++i)
        {
            if (m_Entries[i].function == function && m_Entries[i].userData == userData)
                return static_cast<int>(i);
        }
        return -1;
    }

    void UnregisterGeneric(GenericFunction function, void* userData)
    {
        const int found = Find(function, userData);
        if (found < 0)
            return;
        --m_Count;
        for (uint32_t j = static_cast<uint32_t>(found); j < m_Count; ++j)
            m_Entries[j] = m_Entries[j + 1];
        m_Entries[m_Count] = Entry();
    }

    Entry m_Entries[kMaxCallback];
    uint32_t m_Count;
};

typedef CallbackArray<void()> CallbackArray0;
template <typename A1> using CallbackArray1 = CallbackArray<void(A1)>;
template <typename A1, typename A2> using CallbackArray2 = CallbackArray<void(A1, A2)>;
template <typename A1, typename A2, typename A3> using CallbackArray3 = CallbackArray<void(A1, A2, A3)>;
template <typename A1, typename A2, typename A3, typename A4>
using CallbackArray4 = CallbackArray<void(A1, A2, A3, A4)>;
template <typename A1, typename A2, typename A3, typename A4, typename A5>
using CallbackArray5 = CallbackArray<void(A1, A2, A3, A4, A5)>;
