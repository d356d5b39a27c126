#pragma once
// One native-to-managed invocation. The record lives on the caller's stack, allocates nothing
// and is used by one attached thread; argument pointers point into the record, so it must not
// move while a call runs (copies rebuild their pointers). An exception that escapes the called
// method is logged with its stack trace and the log-context instance id, handed to the domain's
// unhandled-exception event, and ends the process on the engine's trap (TrapProgram): callers
// rely on never seeing one. A call holds at most kMaxArguments arguments: adding one more is
// logged and makes the call refuse to run (logged, null) until its arguments are cleared, and a
// method with more parameters than that is never invoked through it. A call given fewer arguments than the method has
// parameters is refused the same way (logged, null). InvokeInt and InvokeBool take a value result without boxing it (no
// allocation); they answer what unboxing Invoke's boxed result answers.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>
#include <cstring>

enum ManagedArgumentKind : int32_t
{
    kManagedArgBool = 0,
    kManagedArgInt = 1,
    kManagedArgFloat = 2,
    kManagedArgValue = 3,
    kManagedArgString = 4,
    kManagedArgObject = 5,
    kManagedArgStruct = 6,
    kManagedArgArray = 7,
    kManagedArgEnum = 8,
    kManagedArgValue9 = 9,
    kManagedArgNativeAddress = 10,
    kManagedArgValue11 = 11,
    kManagedArgOut = 12,
};

class ManagedCall
{
public:
    enum
    {
        kMaxArguments = 12
    };

    explicit ManagedCall(ScriptingMethodPtr method)
    {
        Reset();
        m_Method = method;
    }
    ManagedCall(ScriptingObjectPtr object, ScriptingMethodPtr method)
    {
        Reset();
        m_Method = method;
        m_Target = object;
    }
    ManagedCall(const ManagedCall& other);
    ManagedCall& operator=(const ManagedCall& other);

    static ManagedCall ManagedCallByName(ScriptingObjectPtr object, const char* methodName);
    static ManagedCall ManagedCallByPath(const char* assembly, const char* nameSpace, const char* className,
                                         const char* methodName);

    void AddBool(bool value)
    {
        const uint8_t byte = value ? 1 : 0;
        AddValue(kManagedArgBool, &byte, 1);
    }
    void AddInt(int32_t value) { AddValue(kManagedArgInt, &value, sizeof(value)); }
    void AddFloat(float value) { AddValue(kManagedArgFloat, &value, sizeof(value)); }
    void AddEnum(int32_t value) { AddValue(kManagedArgEnum, &value, sizeof(value)); }
    void AddString(const char* utf8);
    void AddObject(ScriptingObjectPtr object) { AddPointer(kManagedArgObject, object); }
    void AddStruct(void* value) { AddPointer(kManagedArgStruct, value); }
    void AddArray(ScriptingArrayPtr array) { AddPointer(kManagedArgArray, array); }
    void AddOutArgument(void* variable) { AddPointer(kManagedArgOut, variable); }
    void ClearArguments();
    void CopyArguments(const ManagedCall& other);

    ScriptingObjectPtr Invoke(ScriptingObjectPtr* exception = nullptr, int flags = 0);
    bool InvokeBool(ScriptingObjectPtr* exception = nullptr);
    int32_t InvokeInt(ScriptingObjectPtr* exception = nullptr);
    ScriptingStringPtr InvokeString(ScriptingObjectPtr* exception = nullptr);
    ScriptingObjectPtr InvokeIfArgumentCountMatches(ScriptingObjectPtr* exception = nullptr);
    int TrimArgumentsToMethod();

    void SetValueTarget(void* value) { m_ValueTarget = value; }
    void SetLogContext(int instanceId) { m_LogContext = instanceId; }
    void SetLogExceptions(bool log) { m_LogExceptions = log; }
    ScriptingMethodPtr GetMethod() const { return m_Method; }
    int GetArgumentCount() const { return m_Count; }
    int32_t GetArgumentKind(int index) const { return m_Kinds[index]; }
    void* const* GetArgumentPointers() const { return m_Arguments; }

private:
    // Inline with the constructors, so that a caller's adders see an empty list.
    void Reset()
    {
        // Slots need no clearing: an adder writes the slot it uses, and only the slots of added
        // arguments are read or copied. The pointers are cleared in two halves: one 96-byte clear
        // compiles to a string store whose start-up costs more than the rest of a call.
        memset(m_Kinds, 0, sizeof(m_Kinds));
        memset(static_cast<void*>(m_Arguments), 0, sizeof(m_Arguments) / 2);
        memset(static_cast<void*>(m_Arguments + kMaxArguments / 2), 0, sizeof(m_Arguments) / 2);
        m_Count = 0;
        m_Method = nullptr;
        m_Target = nullptr;
        m_ValueTarget = nullptr;
        m_LogContext = 0;
        m_LogExceptions = true;
        m_ArgumentsRefused = false;
    }
    void* GetInstance() const { return m_Target != nullptr ? static_cast<void*>(m_Target) : m_ValueTarget; }
    // False, logged, when the call must not be made.
    bool CanInvoke() const;
    [[gnu::cold]] void ReportRefusedArguments() const;
    [[gnu::cold]] void ReportParameterCount(int parameterCount) const;
    [[noreturn, gnu::cold]] void EndWithEscapedException(ScriptingObjectPtr exception) const;
    // Invoke that stores a value result of at most 8 bytes in value instead of boxing it.
    ScriptingObjectPtr InvokeUnboxed(ScriptingObjectPtr* exception, uint64_t& value);
    // False, logged, when the call is full; the call then refuses to run.
    bool HasRoomForArgument()
    {
        if (m_Count < kMaxArguments)
            return true;
        RefuseFurtherArguments();
        return false;
    }
    [[gnu::cold]] void RefuseFurtherArguments();
    // The adders are small enough to inline: most calls pass a few arguments of these kinds.
    void AddValue(int32_t kind, const void* value, size_t size)
    {
        if (!HasRoomForArgument())
            return;
        m_Slots[m_Count] = 0;
        memcpy(&m_Slots[m_Count], value, size);
        m_Arguments[m_Count] = &m_Slots[m_Count];
        m_Kinds[m_Count] = kind;
        ++m_Count;
    }
    void AddPointer(int32_t kind, void* pointer)
    {
        if (!HasRoomForArgument())
            return;
        m_Slots[m_Count] = 0;
        m_Arguments[m_Count] = pointer;
        m_Kinds[m_Count] = kind;
        ++m_Count;
    }

    uint64_t m_Slots[kMaxArguments];
    void* m_Arguments[kMaxArguments];
    int32_t m_Kinds[kMaxArguments];
    int32_t m_Count;
    ScriptingMethodPtr m_Method;
    ScriptingObjectPtr m_Target;
    void* m_ValueTarget;
    int32_t m_LogContext;
    bool m_LogExceptions;
    bool m_ArgumentsRefused;
};
