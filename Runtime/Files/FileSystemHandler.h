#pragma once
// The two handler interfaces every file goes through. A FileAccessorHandler opens, reads,
// writes and closes the file of a FileSystemEntry; a FileSystemHandler also owns paths and
// answers metadata and directory operations. Every operation takes the entry it acts on and
// answers a bool (or a size/position); the reason for a failure is stored in the entry's last
// error as a FileError and nothing is thrown.
//
// Only what every handler must answer is pure: opening, closing and sizing a file, which paths
// it owns and their absolute form, its name, and whether a path exists or is a directory. Every
// other slot has a base default, so a handler's header lists what it really does. By default
// an operation stores FileErrorNotSupported and answers false (a count of 0); a query whose
// plain "no" is true of a handler without the feature (symbolic links, locks, modification
// times, resolving relative paths, parent directories) answers that without an error.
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
    virtual bool Close(FileSystemEntry& entry) = 0;
    virtual uint64_t Size(FileSystemEntry& entry) = 0;

    virtual bool ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                        uint64_t* bytesRead);
    // At the current position.
    virtual bool Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead);
    virtual bool WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                         uint64_t* bytesWritten);
    virtual bool Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten);
    virtual bool Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin);
    // 0 by default.
    virtual uint64_t Position(FileSystemEntry& entry);
    virtual bool SetLength(FileSystemEntry& entry, uint64_t length);

protected:
    // Stores FileErrorNotSupported in the entry and answers false.
    static bool Unsupported(FileSystemEntry& entry);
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
    // A constant name: "Chain", "Local", "Archive", "Memory".
    virtual const char* GetName() const = 0;
    virtual bool IsDirectory(FileSystemEntry& entry) = 0;
    virtual bool Exists(FileSystemEntry& entry) = 0;

    // Binds both handler fields of the entry to this handler.
    virtual void InitEntry(FileSystemEntry& entry);
    // Frees whatever the handler hung on the entry's handler-data word; nothing by default.
    virtual void ReleaseEntry(FileSystemEntry& entry);
    // ToAbsolutePath turns relative paths into absolute ones; false by default.
    virtual bool ResolvesRelativePaths() const;

    // False by default (no error is stored: there is no entry).
    virtual bool GetParentDirectory(const char* path, core::string& parent);
    // The text after the last '/', else after the last '\', else the whole path.
    virtual const char* GetLastPathComponent(const char* path) const;
    // False by default.
    virtual bool IsSymbolicLink(FileSystemEntry& entry);
    virtual bool IsReadOnly(FileSystemEntry& entry);
    // 0 (no time known) by default.
    virtual DateTime GetLastModified(FileSystemEntry& entry);
    // The file (or any file below a directory) is held by another open or lock; false by default.
    virtual bool IsLocked(FileSystemEntry& entry);
    // The attribute bits selected by mask take the bits of value.
    virtual bool SetAttributes(FileSystemEntry& entry, int mask, int value);
    // An empty file was created; false when one already exists.
    virtual bool CreateFile(FileSystemEntry& entry);
    virtual bool CreateDirectory(FileSystemEntry& entry);
    virtual bool Delete(FileSystemEntry& entry, bool recursive);
    // Re-binds out to the canonical form of path; the default stores its error in out.
    virtual bool GetRealPath(const char* path, FileSystemEntry& out);
    virtual bool Lock(FileSystemEntry& entry, FileLockOperation operation);
    virtual bool SetReadOnly(FileSystemEntry& entry, bool readOnly);
    // The defaults store their error in the source entry.
    virtual bool Copy(FileSystemEntry& source, FileSystemEntry& destination);
    virtual bool Move(FileSystemEntry& source, FileSystemEntry& destination);
    // Appends the directory's items to listing; context is passed to nested calls unchanged.
    virtual bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                           int filterFlags);
    // Sets the modification time to now.
    virtual bool Touch(FileSystemEntry& entry);

protected:
    // Handlers are destroyed only by the last Release.
    ~FileSystemHandler() override = default;

private:
    std::atomic<int> m_References{1};
    MemoryLabel m_MemoryLabel;
};
