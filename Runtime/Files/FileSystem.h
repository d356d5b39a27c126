#pragma once
// The root of the virtual file system: it answers which handler owns a path. Paths that no
// mounted handler claims go to the root handler, which is the local disk until the packed player
// data is installed and from then on a HandlerChain that asks the archive first and the disk
// second. Mounted handlers are asked newest first.
//
// Any thread may resolve paths (FindHandler, ResolveAbsolutePath, IsAbsolutePath); a
// reader-writer lock is held only while the mount list is walked, and mounting, unmounting and
// installing the archive take it exclusively. Handlers are reference counted: the file system
// holds one reference on each mounted handler and on the handlers it created, FindHandler hands
// the caller one more, and every entry bound to a handler holds its own. Unmount therefore only
// drops the list's reference; the handler is destroyed once the last entry using it lets go.
//
// One FileSystem exists per process between CreateFileSystem and DestroyFileSystem (start-up
// and shutdown, main thread); creation installs it as the entries' resolver and as the local
// handler's current-directory source. Failures answer false or an empty string and are logged
// where the caller cannot see the reason; nothing throws.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/ReadWriteLock.h"
#include "Runtime/Files/FileSystemHandler.h"

class ArchiveFileSystem;
class LocalFileSystemHandler;
class MemoryFileSystem;

// Asks a list of handlers, the last pushed first, as one handler. Queries are answered by the
// first handler that says yes; Open re-binds the entry to the handler that opened the file, so
// reads and writes go straight to it. The chain holds a reference on every pushed handler.
class HandlerChain : public FileSystemHandler
{
public:
    explicit HandlerChain(MemoryLabel label);

    // Appends the handler (null is ignored); it is asked before every handler pushed earlier.
    void Push(FileSystemHandler* handler);
    size_t GetHandlerCount() const { return m_Handlers.size(); }

    // Re-binds the entry to the first handler that opens it; the chain itself reads and writes
    // nothing, and closing an entry it still holds answers true.
    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    bool Close(FileSystemEntry& entry) override;

    bool CanHandle(const char* path) const override;
    // The first answer that differs from the path; else the path.
    core::string ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) const override;
    const char* GetName() const override { return "Chain"; }
    bool GetParentDirectory(const char* path, core::string& parent) override;
    // The first non-null answer.
    const char* GetLastPathComponent(const char* path) const override;

    // Answered by the first handler whose Exists accepts the entry; 0 or false when none does.
    uint64_t Size(FileSystemEntry& entry) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool IsSymbolicLink(FileSystemEntry& entry) override;
    DateTime GetLastModified(FileSystemEntry& entry) override;

    // True as soon as one handler answers true.
    bool Exists(FileSystemEntry& entry) override;
    bool IsLocked(FileSystemEntry& entry) override;
    bool SetAttributes(FileSystemEntry& entry, int mask, int value) override;
    bool CreateFile(FileSystemEntry& entry) override;
    bool CreateDirectory(FileSystemEntry& entry) override;
    bool Delete(FileSystemEntry& entry, bool recursive) override;
    bool GetRealPath(const char* path, FileSystemEntry& out) override;
    // Re-binds the entry to the handler that took the lock, as Open does.
    bool Lock(FileSystemEntry& entry, FileLockOperation operation) override;
    bool Copy(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool Move(FileSystemEntry& source, FileSystemEntry& destination) override;
    // Every handler appends what it has; true when at least one could list the directory.
    bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                   int filterFlags) override;

protected:
    ~HandlerChain() override;

private:
    // The handler among the chain's that has the entry's file, or null.
    FileSystemHandler* FindExisting(FileSystemEntry& entry);
    template <typename Ask> bool AnyAnswersTrue(FileSystemEntry& entry, Ask ask);
    template <typename Ask> bool BindToFirstThatAnswersTrue(FileSystemEntry& entry, Ask ask);

    dynamic_array<FileSystemHandler*> m_Handlers;
};

class FileSystem
{
public:
    explicit FileSystem(MemoryLabel label);
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // The newest mounted handler that can handle the path, else the root handler; never null.
    // The caller receives one reference and releases it when done.
    FileSystemHandler* FindHandler(const char* path);

    // False for null and for a handler already mounted. The list holds a reference on it.
    bool Mount(FileSystemHandler* handler);
    // Removes the handler from the list and drops the list's reference; entries still bound to
    // it keep it alive. False when it was not mounted.
    bool Unmount(FileSystemHandler* handler);
    bool IsMounted(FileSystemHandler* handler);

    // Walks the mounted handlers newest first: one that takes the path as absolute answers it
    // unchanged, one that resolves relative paths answers its absolute form; otherwise the local
    // handler's absolute form.
    core::string ResolveAbsolutePath(const char* path);
    bool IsAbsolutePath(const char* path);

    // The path is handed to its owner as given (not made absolute).
    bool Enumerate(const char* path, FileEntryInfoList& listing, bool recursive, int filterFlags);
    bool Delete(const char* path, bool recursive);

    core::string GetCurrentDirectory();
    // Answers the previous current directory. A path longer than kMaxFilePathLength is refused
    // with a logged error (the current directory stays), because a shortened directory would
    // make relative paths land in another folder.
    core::string SetCurrentDirectory(const char* path);
    core::string GetLastErrorText();

    // Installs the packed player data in front of the local disk: an archive file system for
    // the mount point, with the archive at archivePath mounted into it (no name prefix). False,
    // with a console line, when the archive file is missing (nothing changes) or cannot be
    // mounted (the chain stays, with an archive handler that serves nothing). A second call
    // keeps the first archive handler and mounts the new file into it.
    bool InstallPlayerDataArchive(const char* mountPoint, const char* archivePath);

    LocalFileSystemHandler& GetLocalHandler() { return *m_LocalHandler; }
    MemoryFileSystem& GetMemoryHandler() { return *m_MemoryHandler; }
    // Null until an archive is installed.
    FileSystemHandler* GetArchiveHandler();
    // With one reference for the caller.
    FileSystemHandler* GetRootHandler();

private:
    // With localAsRoot, a path no mounted handler claims goes to the local handler.
    FileSystemHandler* FindHandler(const char* path, bool localAsRoot);

    MemoryLabel m_Label;
    FileSystemHandler* m_RootHandler;
    LocalFileSystemHandler* m_LocalHandler;
    ArchiveFileSystem* m_ArchiveHandler;
    HandlerChain* m_Chain;
    MemoryFileSystem* m_MemoryHandler;
    dynamic_array<FileSystemHandler*> m_Mounted;
    ReadWriteLock m_Lock;

    Mutex m_CurrentDirectoryMutex;
    core::string m_CurrentDirectory;
};

// The process instance; null before CreateFileSystem and after DestroyFileSystem.
FileSystem* GetFileSystem();
// Makes the process instance (a second call keeps the first) and installs it as the resolver of
// entries and the current-directory source of the local handler.
void CreateFileSystem();
void DestroyFileSystem();
