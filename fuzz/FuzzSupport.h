#pragma once

// What the fuzz targets share: the engine's start with the console silenced (the readers log
// every fault they find, which would drown the fuzzer's own output), a check whose failure the
// fuzzer reports as a crash, and the folder and files of targets that read their input from disk.

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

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

// A new folder "virel-fuzz-<name>-XXXXXX" for the run's files, in memory (/dev/shm) where the
// system has it: the readers and writers under test sync what they store, and on a disk each
// input's sync waits for the device (the cache info, vendor identifier and preference targets
// spent most of their time there). /tmp otherwise. The folder and what is in it are removed as
// the run ends normally.
inline std::string MakeFuzzFolder(const char* name)
{
    struct stat status;
    const bool inMemory = stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && access("/dev/shm", W_OK) == 0;
    std::string pattern = std::string(inMemory ? "/dev/shm" : "/tmp") + "/virel-fuzz-" + name + "-XXXXXX";
    FuzzCheck(mkdtemp(&pattern[0]) != nullptr);
    static std::vector<std::string>* s_Folders = nullptr;
    if (s_Folders == nullptr)
    {
        s_Folders = new std::vector<std::string>();
        std::atexit(
            []
            {
                for (const std::string& folder : *s_Folders)
                    nftw(
                        folder.c_str(),
                        [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 16,
                        FTW_DEPTH | FTW_PHYS);
            });
    }
    s_Folders->push_back(pattern);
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
