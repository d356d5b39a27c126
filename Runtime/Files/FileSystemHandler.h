#pragma once
// The two handler interfaces every file goes through. A FileAccessorHandler opens, reads,
// writes and closes the file of a FileSystemEntry; a FileSystemHandler also owns paths and
// answers metadata and directory operations. Every operation takes the entry it acts on and
// answers a bool (or a size/position); the reason for a failure is stored in the entry's last
// error as a FileError and nothing is thrown. Slots a handler does not implement store
// FileErrorNotSupported and answer false.
//
// A FileSystemHandler is shared: it carries an atomic reference count that starts at 1 for its
// creator, and every entry bound to it holds one more. The last Release destroys it with the
// memory label it was made with, so a handler taken out of the file system's mount list stays
// valid for as long as any entry still uses it. Handlers that are shared between threads lock
// internally; an entry belongs to one thread at a time.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Files/FileTypes.h"

#include <atomic>
#include <cstdint>

class FileSystemEntry;

typedef dynamic_array<FileEntryInfo> FileEntryInfoList;

class FileAccessorHandler
{
public:
    FileAccessorHandler() = default;
    virtual ~FileAccessorHandler() = default;
    FileAccessorHandler(const FileAccessorHandler&) = delete;
    FileAccessorHandler& operator=(const FileAccessorHandler&) = delete;

    // On success the entry's handler fields point at the opening handler and its open handle
    // is set. Flags are accepted and ignored by every handler.
    virtual bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) = 0;
    virtual bool ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                        uint64_t* bytesRead) = 0;
    virtual bool Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead) = 0;
    virtual bool WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                         uint64_t* bytesWritten) = 0;
    virtual bool Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten) = 0;
    virtual bool Close(FileSystemEntry& entry) = 0;
    virtual bool Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin) = 0;
    virtual uint64_t Position(FileSystemEntry& entry) = 0;
    virtual bool SetLength(FileSystemEntry& entry, uint64_t length) = 0;
    virtual uint64_t Size(FileSystemEntry& entry) = 0;
};

class FileSystemHandler : public FileAccessorHandler
{
public:
    // label: the label the handler was allocated with (VIREL_NEW); the last Release frees it
    // with that label.
    explicit FileSystemHandler(MemoryLabel label) : m_MemoryLabel(label) {}

    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetReferenceCount() const { return m_References.load(std::memory_order_acquire); }
    MemoryLabel GetMemoryLabel() const { return m_MemoryLabel; }

    virtual bool CanHandle(const char* path) const = 0;
    virtual core::string ToAbsolutePath(const char* path) = 0;
    virtual bool IsAbsolutePath(const char* path) const = 0;
    // Binds both handler fields of the entry to this handler.
    virtual void InitEntry(FileSystemEntry& entry);
    // Frees whatever the handler hung on the entry's handler-data word.
    virtual void ReleaseEntry(FileSystemEntry& entry);
    virtual const char* GetName() const = 0;
    virtual bool GetParentDirectory(const char* path, core::string& parent) = 0;
    virtual const char* GetLastPathComponent(const char* path) const = 0;
    virtual bool IsDirectory(FileSystemEntry& entry) = 0;
    virtual bool HasAttribute4(FileSystemEntry& entry) = 0;
    virtual bool IsSymbolicLink(FileSystemEntry& entry) = 0;
    virtual bool IsReadOnly(FileSystemEntry& entry);
    virtual DateTime GetLastModified(FileSystemEntry& entry) = 0;
    // The file (or any file below a directory) is held by another open or lock.
    virtual bool IsLocked(FileSystemEntry& entry) = 0;
    virtual bool QueryFlag26(FileSystemEntry& entry, int value);
    // The attribute bits selected by mask take the bits of value.
    virtual bool SetAttributes(FileSystemEntry& entry, int mask, int value) = 0;
    // An empty file was created; false when one already exists.
    virtual bool CreateFile(FileSystemEntry& entry) = 0;
    virtual bool CreateDirectory(FileSystemEntry& entry) = 0;
    virtual bool Delete(FileSystemEntry& entry, bool recursive) = 0;
    // Delete with recursion; answers true whatever that answered.
    virtual bool DeleteRecursive(FileSystemEntry& entry);
    // Re-binds out to the canonical form of path.
    virtual bool GetRealPath(const char* path, FileSystemEntry& out) = 0;
    virtual bool Lock(FileSystemEntry& entry, FileLockOperation operation) = 0;
    virtual bool SetReadOnly(FileSystemEntry& entry, bool readOnly);
    virtual bool Copy(FileSystemEntry& source, FileSystemEntry& destination) = 0;
    virtual bool Move(FileSystemEntry& source, FileSystemEntry& destination);
    struct Pair
    {
        uint64_t first;
        uint64_t second;
    };
    virtual Pair QueryPair37(FileSystemEntry& entry);
    virtual bool ExistsUnlessFlag(FileSystemEntry& entry, bool flag) = 0;
    // Appends the directory's items to listing; context is passed to nested calls unchanged.
    virtual bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                           int filterFlags) = 0;
    virtual bool Touch(FileSystemEntry& entry) = 0;
    virtual bool Exists(FileSystemEntry& entry) = 0;
    virtual bool Unsupported42(FileSystemEntry& entry);
    // ToAbsolutePath turns relative paths into absolute ones.
    virtual bool ResolvesRelativePaths() const;

protected:
    // Handlers are destroyed only by the last Release.
    ~FileSystemHandler() override = default;
    static bool Unsupported(FileSystemEntry& entry);

private:
    std::atomic<int> m_References{1};
    MemoryLabel m_MemoryLabel;
};
