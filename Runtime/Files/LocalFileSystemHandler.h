#pragma once
// The handlers of the device's own file system, over stdio streams and POSIX calls. An entry
// served here keeps its stdio stream as the open handle. Failures of Open, ReadAt, Read,
// Write/WriteAt, Close and Move (on the source entry) store the mapped system error in the
// entry; status queries answer false or 0 for a path they cannot read. The handler has no lock:
// its only shared state is the home directory, cached on first use (start-up asks for it before
// other threads use '~' paths). Cross-process exclusion is only what the advisory Lock gives.
//
// A path beginning with "~" is taken relative to the home directory only as "~" alone or
// "~/..."; "~name/..." is an ordinary relative path. Relative paths are joined to the current
// directory, which the file system supplies through SetCurrentDirectoryProvider (the process's
// working directory until it does).

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Files/FileSystemHandler.h"

#include <cstdint>

typedef core::string (*CurrentDirectoryProvider)();
void SetCurrentDirectoryProvider(CurrentDirectoryProvider provider);
core::string GetCurrentDirectoryForFiles();

// Maps a POSIX error number to the code stored in entries.
FileError FileErrorFromErrno(int error);

// The platform folders every local handler answers.
class LocalFileSystemHandler : public FileSystemHandler
{
public:
    explicit LocalFileSystemHandler(MemoryLabel label) : FileSystemHandler(label) {}

    virtual core::string GetBundleFolder() = 0;
    virtual core::string GetApplicationFolder() = 0;
    virtual core::string GetManagedFolder() = 0;
    virtual core::string GetDataFolder() = 0;
    virtual core::string GetContentsFolder() = 0;
    virtual core::string GetCachesFolder() = 0;
    virtual core::string GetLibraryFolder() = 0;
    virtual core::string GetUserConfigFolder() = 0;
    virtual core::string GetLastErrorText() = 0;
    virtual bool GetAvailableDiskSpace(const char* path, uint64_t& bytes) = 0;
};

class LocalFileSystemPosix : public LocalFileSystemHandler
{
public:
    explicit LocalFileSystemPosix(MemoryLabel label);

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
    const char* GetName() const override { return "Local"; }
    bool GetParentDirectory(const char* path, core::string& parent) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool IsSymbolicLink(FileSystemEntry& entry) override;
    bool IsReadOnly(FileSystemEntry& entry) override;
    DateTime GetLastModified(FileSystemEntry& entry) override;
    bool IsLocked(FileSystemEntry& entry) override;
    // The disk keeps no such attributes here: nothing changes, and the answer is true.
    bool SetAttributes(FileSystemEntry& entry, int mask, int value) override;
    bool CreateFile(FileSystemEntry& entry) override;
    bool CreateDirectory(FileSystemEntry& entry) override;
    bool Delete(FileSystemEntry& entry, bool recursive) override;
    bool GetRealPath(const char* path, FileSystemEntry& out) override;
    bool Lock(FileSystemEntry& entry, FileLockOperation operation) override;
    bool SetReadOnly(FileSystemEntry& entry, bool readOnly) override;
    bool Copy(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool Move(FileSystemEntry& source, FileSystemEntry& destination) override;
    bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                   int filterFlags) override;
    bool Touch(FileSystemEntry& entry) override;
    bool Exists(FileSystemEntry& entry) override;
    bool ResolvesRelativePaths() const override { return true; }

    core::string GetBundleFolder() override;
    core::string GetApplicationFolder() override;
    core::string GetManagedFolder() override;
    core::string GetDataFolder() override;
    core::string GetContentsFolder() override;
    core::string GetCachesFolder() override;
    core::string GetLibraryFolder() override;
    core::string GetUserConfigFolder() override;
    core::string GetLastErrorText() override;
    bool GetAvailableDiskSpace(const char* path, uint64_t& bytes) override;

    // HOME, else the user database's home of the current user; empty when neither is known
    // (and looked up again next time).
    const core::string& GetHomeDirectory();

private:
    // Binds child to path through the resolver, or to this handler when nothing owns it.
    void BindChild(FileSystemEntry& child, const char* path);

    core::string m_HomeDirectory;
};

// The relative folder "Shared"; nothing is created.
core::string GetSharedFolder();
