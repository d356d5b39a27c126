/*
 * Filters repeated log calls. LogMessageOnce inserts a key of text, mode and instance id into a
 * shared ordered set under a mutex, and forwards to LogMessage when the key is new or no set
 * exists. Clearing takes the same lock and lets the same keys log again.
 */
#include "Runtime/Core/Log/LogMessageOnce.h"

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cstring>

namespace
{
struct LoggedMessage
{
    core::string message;
    int mode;
    int instanceId;

    bool operator<(const LoggedMessage& other) const
    {
        // The integers decide first, so the text is compared only when instance id and mode both
        // tie.
        if (instanceId != other.instanceId)
            return instanceId < other.instanceId;
        if (mode != other.mode)
            return mode < other.mode;
        return message < other.message;
    }
};

typedef core::set<LoggedMessage, std::less<LoggedMessage>, kMemUtility> LoggedMessageSet;

StaticHeapHolder<LoggedMessageSet> s_LoggedMessages(kMemUtility, 16);

// The render and loading threads log through the set as well as the main thread.
Mutex& LoggedMessagesLock()
{
    static Mutex s_Lock;
    return s_Lock;
}

} // namespace

void LogMessageOnce(const char* message, int mode, int instanceId)
{
    if (message == nullptr)
        message = "";
    {
        ScopedMutexLock lock(LoggedMessagesLock());
        LoggedMessageSet* logged = s_LoggedMessages.Get();
        if (logged != nullptr)
        {
            LoggedMessage key{core::string(message, strlen(message), kMemUtility), mode, instanceId};
            // The key is stored before the message is logged, so a log callback that repeats the
            // same message returns here instead of recursing.
            if (!logged->insert(key).second)
                return;
        }
    }
    // Outside the lock: what the log's callbacks do may log once again.
    LogMessage(message, 0, "", 0, mode, instanceId);
}

StaticHeapHolderBase& GetLogMessageOnceSetHolder()
{
    return s_LoggedMessages;
}

void ClearLogMessageOnceSet()
{
    ScopedMutexLock lock(LoggedMessagesLock());
    if (LoggedMessageSet* logged = s_LoggedMessages.Get())
        logged->clear();
}

void RegisterLogMessageOnceRecords()
{
    StaticHeapHolderBase::Register(&s_LoggedMessages, "Log", "LogMessages", kStaticHeapLazy, 0);
}
