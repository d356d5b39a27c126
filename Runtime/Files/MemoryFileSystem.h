#pragma once
// A file system handler over a tree of memory files and directories under a mount
// point ("mem:/" by default). It owns only paths that begin with the mount point; a path that
// merely contains it elsewhere belongs to another handler. Names are case-insensitive (ASCII);
// a listing shows the form that created an item. Any thread may call it: one mutex guards the
// map and every entry's fields, and the file contents lock themselves. Readers and one writer
// may hold a file at once; a second writer and new readers are refused while a writer is open.
// Failures answer false or 0; Open's failure to produce a file stores FileErrorUnknown. It
// keeps no links, real paths, read-only flags, advisory locks or touch times: those slots keep
// the base defaults.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Files/IFileStreamSlots.h"

class MemoryFileData;

// Reads, writes and seeks go to the open MemoryFile (IFileStreamSlots).
class MemoryFileSystem : public IFileStreamSlots<FileSystemHandler>
{
public:
    explicit MemoryFileSystem(MemoryLabel label, const char* mountPoint = "mem:/");

    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    // True also for an entry that is not open.
    bool Close(FileSystemEntry& entry) override;
    // The open file's length, else the stored file's; 0 for a directory or a missing path.
    uint64_t Size(FileSystemEntry& entry) override;

    bool CanHandle(const char* path) const override;
    core::string ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) const override;
    const char* GetName() const override { return "Memory"; }
    bool GetParentDirectory(const char* path, core::string& parent) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool Exists(FileSystemEntry& entry) override;
    DateTime GetLastModified(FileSystemEntry& entry) override;
    // A file open for writing.
    bool IsLocked(FileSystemEntry& entry) override;
    bool SetAttributes(FileSystemEntry& entry, int mask, int value) override;
    bool CreateFile(FileSystemEntry& entry) override;
    bool CreateDirectory(FileSystemEntry& entry) override;
    bool Delete(FileSystemEntry& entry, bool recursive) override;
    // The destination shares the source's data until either is opened for writing.
    bool Copy(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool Move(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                   int filterFlags) override;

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
