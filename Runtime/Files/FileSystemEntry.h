#pragma once
// A path bound to the handlers that serve it. The entry holds one reference on its file system
// handler for as long as it is bound, so the handler outlives every entry that uses it. Paths
// are at most kMaxFilePathLength characters; a longer path is refused (the entry is left empty
// with FileErrorPathTooLong and an error is logged), never shortened. Every '\' becomes '/'
// when the path is stored; the owning handler is chosen from the path as it was given.
//
// The handler for a path comes from the resolver the file system installs at start-up
// (SetFileHandlerResolver); without one, entries made from a path alone have no handler and
// every forwarded operation answers false or 0. An entry belongs to one thread at a time.

#include "Runtime/Files/FileTypes.h"

#include <cstdint>

class FileSystemHandler;
class FileAccessorHandler;
class FileAccessor;

// Answers the handler that owns path with one reference taken for the caller, or null.
typedef FileSystemHandler* (*FileHandlerResolver)(const char* path);
void SetFileHandlerResolver(FileHandlerResolver resolver);
FileHandlerResolver GetFileHandlerResolver();

class FileSystemEntry
{
public:
    FileSystemEntry();
    explicit FileSystemEntry(const char* path);
    // Binds the path to the given handler without asking the resolver.
    FileSystemEntry(const char* path, FileSystemHandler& handler);
    FileSystemEntry(const FileSystemEntry& other);
    FileSystemEntry& operator=(const FileSystemEntry& other);
    ~FileSystemEntry();

    // Resets the entry, stores the path and binds it to the resolver's handler. False, with
    // FileErrorPathTooLong and an empty entry, when the path is too long; a null path counts as
    // empty.
    bool SetPath(const char* path);
    // The same with an explicit owner.
    bool SetPath(const char* path, FileSystemHandler& handler);
    // Every field zero: empty path, no handlers.
    void Clear();

    const char* GetPath() const { return m_Path; }
    FileSystemHandler* GetFileSystemHandler() const { return m_FileSystemHandler; }
    FileAccessorHandler* GetAccessorHandler() const { return m_AccessorHandler; }
    // Replaces both handler fields; the file system handler's reference moves with it.
    void SetHandlers(FileSystemHandler* fileSystemHandler, FileAccessorHandler* accessorHandler);
    void SetAccessorHandler(FileAccessorHandler* accessorHandler) { m_AccessorHandler = accessorHandler; }

    uint64_t GetHandlerData() const { return m_HandlerData; }
    void SetHandlerData(uint64_t data) { m_HandlerData = data; }
    void* GetOpenHandle() const { return m_OpenHandle; }
    void SetOpenHandle(void* handle) { m_OpenHandle = handle; }
    FileError GetLastError() const { return m_LastError; }
    void SetLastError(FileError error) { m_LastError = error; }

    // Forwarders to the owning handler; false or 0 without one.
    bool Exists();
    bool IsDirectory();
    bool DirectoryExists();
    bool SetAttributes(int mask, int value);
    bool IsLocked();
    bool CreateDirectory();
    bool Delete(bool recursive);
    // Asks the accessor handler; 0 without one.
    uint64_t Size();
    // On success with an accessor, the accessor's entry becomes a copy of this one and takes
    // over its open handle, so the locked file is read and written through the accessor.
    bool Lock(FileLockOperation operation, FileAccessor* accessor = nullptr);

private:
    void Unbind();
    bool StorePath(const char* path);
    void CopyBindingFrom(const FileSystemEntry& other);

    char m_Path[kFilePathBufferSize];
    FileSystemHandler* m_FileSystemHandler;
    FileAccessorHandler* m_AccessorHandler;
    uint64_t m_HandlerData;
    void* m_OpenHandle;
    FileError m_LastError;
};
