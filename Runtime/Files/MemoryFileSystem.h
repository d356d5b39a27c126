#pragma once
// A complete file system handler over a tree of memory files and directories under a mount
// point ("mem:/" by default). It owns only paths that begin with the mount point; a path that
// merely contains it elsewhere belongs to another handler. Names are case-insensitive (ASCII);
// a listing shows the form that created an item. Any thread may call it: one mutex guards the
// map and every entry's fields, and the file contents lock themselves. Readers and one writer
// may hold a file at once; a second writer and new readers are refused while a writer is open.
// Failures answer false or 0; Open's failure to produce a file stores FileErrorUnknown.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Files/FileSystemHandler.h"

class MemoryFileData;

class MemoryFileSystem : public FileSystemHandler
{
public:
    explicit MemoryFileSystem(MemoryLabel label, const char* mountPoint = "mem:/");

    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    bool ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                uint64_t* bytesRead) override;
    bool Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                 uint64_t* bytesWritten) override;
    bool Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten) override;
    bool Close(FileSystemEntry& entry) override;
    bool Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin) override;
    uint64_t Position(FileSystemEntry& entry) override;
    bool SetLength(FileSystemEntry& entry, uint64_t length) override;
    uint64_t Size(FileSystemEntry& entry) override;

    bool CanHandle(const char* path) const override;
    core::string ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) const override;
    const char* GetName() const override { return "Memory"; }
    bool GetParentDirectory(const char* path, core::string& parent) override;
    const char* GetLastPathComponent(const char* path) const override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool HasAttribute4(FileSystemEntry& entry) override;
    bool IsSymbolicLink(FileSystemEntry& entry) override;
    DateTime GetLastModified(FileSystemEntry& entry) override;
    bool IsLocked(FileSystemEntry& entry) override;
    bool SetAttributes(FileSystemEntry& entry, int mask, int value) override;
    bool CreateFile(FileSystemEntry& entry) override;
    bool CreateDirectory(FileSystemEntry& entry) override;
    bool Delete(FileSystemEntry& entry, bool recursive) override;
    bool GetRealPath(const char* path, FileSystemEntry& out) override;
    bool Lock(FileSystemEntry& entry, FileLockOperation operation) override;
    bool Copy(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool Move(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool ExistsUnlessFlag(FileSystemEntry& entry, bool flag) override;
    bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                   int filterFlags) override;
    bool Touch(FileSystemEntry& entry) override;
    bool Exists(FileSystemEntry& entry) override;

    // The map key of a path: the mount point (only at the start) and the slashes after it
    // dropped, one trailing '/' removed, ASCII lower case. display receives the text before
    // lower-casing.
    core::string KeyOf(const char* path, core::string* display = nullptr) const;
    const core::string& GetMountPoint() const { return m_MountPoint; }

protected:
    ~MemoryFileSystem() override;

private:
    enum EntryState : uint32_t
    {
        kStateReading = 1,
        kStateWriting = 2,
        kStateClosed = 8,
    };
    struct MemoryEntry
    {
        MemoryFileData* data; // null for a directory
        DateTime modified;
        uint32_t state;
        uint32_t attributes;
        bool shared;
        core::string displayPath;
    };
    typedef core::map<core::string, MemoryEntry*> EntryMap;

    MemoryEntry* Find(const char* path);
    MemoryEntry* FindOrCreate(const char* path, bool directory);
    void EraseEntry(EntryMap::iterator it);

    EntryMap m_Entries;
    Mutex m_Mutex;
    core::string m_MountPoint;
};
