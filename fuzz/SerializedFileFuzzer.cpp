// Feeds arbitrary bytes to the serialized-file reader as a whole file held in memory. An open
// that succeeds must answer consistent tables: every object inside the file, of a listed type,
// found again by its local id.

#include "Runtime/Serialize/SerializedFile.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace
{
bool SilenceConsole(int, const char*, va_list)
{
    return false;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(*argc, const_cast<const char**>(*argv));
    SetConsoleHook(&SilenceConsole);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* block = data;
    SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    CacheReaderBase* reader = VIREL_NEW(MemoryCacherReadBlocks, kMemSerialization)(&block, size, size == 0 ? 1 : size);
    if (file->InitWithReader(reader, ResourceImageGroup(), 0) == kSerializedFileLoadSuccess)
    {
        for (const ObjectInfo& object : file->GetObjects())
        {
            Check(uint64_t(object.byteStart) + object.byteSize <= size);
            Check(object.typeIndex < file->GetTypes().size());
            Check(file->FindObject(object.localIdentifierInFile) == &object);
        }
        for (const SerializedType& type : file->GetTypes())
            Check(type.m_ScriptTypeIndex < 0 || size_t(type.m_ScriptTypeIndex) < file->GetScriptTypes().size());
    }
    file->Release();
    return 0;
}
