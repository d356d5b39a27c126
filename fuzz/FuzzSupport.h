#pragma once

// What the fuzz targets share: the engine's start with the console silenced (the readers log
// every fault they find, which would drown the fuzzer's own output), and a check whose failure
// the fuzzer reports as a crash.

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

#include <cstdarg>

inline bool SilenceFuzzedConsole(int, const char*, va_list)
{
    return false;
}

// For LLVMFuzzerInitialize: registers the linked libraries, starts the core runtime, silences
// the console.
inline void StartFuzzedEngine(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(*argc, const_cast<const char**>(*argv));
    SetConsoleHook(&SilenceFuzzedConsole);
}

inline void FuzzCheck(bool condition)
{
    if (!condition)
        __builtin_trap();
}
