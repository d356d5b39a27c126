#pragma once
// Counts the error entries logged while it lives, and keeps the last one's text, so a test can
// check that bad input was refused with a logged error. Main thread only.

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <string>

class ErrorLogCounter
{
public:
    ErrorLogCounter()
    {
        s_Current = this;
        GetGlobalCallbackTable().logMessage.Register(&Record);
    }
    ~ErrorLogCounter()
    {
        GetGlobalCallbackTable().logMessage.Unregister(&Record);
        s_Current = nullptr;
    }
    ErrorLogCounter(const ErrorLogCounter&) = delete;
    ErrorLogCounter& operator=(const ErrorLogCounter&) = delete;

    int Count() const { return m_Count; }
    const std::string& Last() const { return m_Last; }

private:
    static void Record(const LogEntry* entry, LogType type, bool)
    {
        if (s_Current == nullptr || (type != kLogTypeError && type != kLogTypeAssert))
            return;
        ++s_Current->m_Count;
        s_Current->m_Last = entry->message != nullptr ? entry->message : "";
    }

    static inline ErrorLogCounter* s_Current = nullptr;
    int m_Count = 0;
    std::string m_Last;
};
