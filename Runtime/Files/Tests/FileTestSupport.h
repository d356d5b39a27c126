#pragma once
// Test stand-in for the file system root: a resolver that hands memory paths to a memory
// handler and everything else to a local handler, installed for the life of the object.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/LocalFileSystemHandler.h"
#include "Runtime/Files/MemoryFileSystem.h"

class TestFileHandlers
{
public:
    TestFileHandlers()
    {
        m_Local = VIREL_NEW(LocalFileSystemPosix, kMemFile)(kMemFile);
        m_Memory = VIREL_NEW(MemoryFileSystem, kMemFile)(kMemFile);
        s_Current = this;
        SetFileHandlerResolver(&Resolve);
    }
    ~TestFileHandlers()
    {
        SetFileHandlerResolver(nullptr);
        s_Current = nullptr;
        m_Local->Release();
        m_Memory->Release();
    }
    TestFileHandlers(const TestFileHandlers&) = delete;
    TestFileHandlers& operator=(const TestFileHandlers&) = delete;

    LocalFileSystemPosix& Local() { return *m_Local; }
    MemoryFileSystem& Memory() { return *m_Memory; }

private:
    static FileSystemHandler* Resolve(const char* path)
    {
        if (s_Current == nullptr)
            return nullptr;
        FileSystemHandler* handler = s_Current->m_Memory->CanHandle(path)
                                         ? static_cast<FileSystemHandler*>(s_Current->m_Memory)
                                         : static_cast<FileSystemHandler*>(s_Current->m_Local);
        handler->Retain();
        return handler;
    }

    LocalFileSystemPosix* m_Local;
    MemoryFileSystem* m_Memory;
    static inline TestFileHandlers* s_Current = nullptr;
};
