#pragma once
// One native-to-managed invocation. The record lives on the caller's stack, allocates nothing
// and is used by one attached thread; argument pointers point into the record, so it must not
// move while a call runs (copies rebuild their pointers). An exception that escapes the called
// method is logged with its stack trace and the log-context instance id, handed to the domain's
// unhandled-exception event, and ends the process: callers rely on never seeing one. A call
// holds at most kMaxArguments arguments: adding one more is logged and makes the call refuse to
// run (logged, null) until its arguments are cleared, and a method with more parameters than
// that is never invoked through it.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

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

    explicit ManagedCall(ScriptingMethodPtr method);
    ManagedCall(ScriptingObjectPtr object, ScriptingMethodPtr method);
    ManagedCall(const ManagedCall& other);
    ManagedCall& operator=(const ManagedCall& other);

    static ManagedCall ManagedCallByName(ScriptingObjectPtr object, const char* methodName);
    static ManagedCall ManagedCallByPath(const char* assembly, const char* nameSpace, const char* className,
                                         const char* methodName);

    void AddBool(bool value);
    void AddInt(int32_t value);
    void AddFloat(float value);
    void AddEnum(int32_t value);
    void AddString(const char* utf8);
    void AddObject(ScriptingObjectPtr object);
    void AddStruct(void* value);
    void AddArray(ScriptingArrayPtr array);
    void AddOutArgument(void* variable);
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
    void Reset();
    // False, logged, when the call is full; the call then refuses to run.
    bool HasRoomForArgument();
    void AddValue(int32_t kind, const void* value, size_t size);
    void AddPointer(int32_t kind, void* pointer);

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
