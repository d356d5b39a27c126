#include "Runtime/Core/Startup/CoreRuntime.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Utilities/CommandLine.h"

namespace
{
bool s_Initialized = false;
}

void InitializeCoreRuntime(int argc, const char** argv, void (*beforeRecords)())
{
    if (s_Initialized)
    {
        ErrorString("The core runtime is already initialized.");
        return;
    }
    CurrentThread::SetMainThread();
    // The command line comes first: the memory manager reads "debugallocator" from it.
    SetupCommandLine(argc, argv);
    GetMemoryManager().InitializeMainThread();
    // The core's own records are the runtime's precondition; the libraries above were
    // registered by the executable before this call.
    RegisterCoreLibrary();
    if (beforeRecords != nullptr)
        beforeRecords();
    RunRuntimeInitializeCallbacks();
    s_Initialized = true;
}

void ShutdownCoreRuntime(void (*afterRecords)())
{
    if (!s_Initialized)
        return;
    RunRuntimeCleanupCallbacks();
    if (afterRecords != nullptr)
        afterRecords();
    GetMemoryManager().FrameMaintenance(true);
    GetMemoryManager().ShutdownMainThread();
    s_Initialized = false;
}

bool IsCoreRuntimeInitialized()
{
    return s_Initialized;
}
