#pragma once

// What the fuzz targets share: the engine's start with the console silenced (the readers log
// every fault they find, which would drown the fuzzer's own output), a check whose failure the
// fuzzer reports as a crash, and the folder and files of targets that read their input from disk.

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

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

// StartFuzzedEngine for targets that make objects: then the classes of each registration, in
// order, and their runtime types.
inline void StartFuzzedEngineWithClasses(int* argc, char*** argv,
                                         std::initializer_list<void (*)(TypeRegistry&)> registrations)
{
    StartFuzzedEngine(argc, argv);
    TypeRegistry* registry = GetTypeRegistry();
    FuzzCheck(registry != nullptr);
    for (void (*registration)(TypeRegistry&) : registrations)
        registration(*registry);
    registry->InitializeRuntimeTypes();
}

// A new folder "/tmp/virel-fuzz-<name>-XXXXXX" for the run's files.
inline std::string MakeFuzzFolder(const char* name)
{
    std::string pattern = std::string("/tmp/virel-fuzz-") + name + "-XXXXXX";
    FuzzCheck(mkdtemp(&pattern[0]) != nullptr);
    return pattern;
}

// Replaces the file with the bytes.
inline void WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    FuzzCheck(file != nullptr);
    FuzzCheck(size == 0 || std::fwrite(data, 1, size, file) == size);
    FuzzCheck(std::fclose(file) == 0);
}
