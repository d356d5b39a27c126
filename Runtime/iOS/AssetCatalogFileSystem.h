#pragma once
// The file system handler mounted at "res:": the application's data assets, read-only, by name.
// "res:" followed by a name (with or without one '/' after the colon) is the file of that name
// in the folder "res" of the data folder. Exactly "res:" and at most one '/' are taken off; the
// rest is the asset's name, which must be a single file name: an empty name, "." and "..", a
// name with a '/' (an absolute path or a folder) and a NUL byte are refused, so no "res:" path
// reaches a file outside that folder. A refused or missing asset does not exist, does not open
// and has size 0.
//
// Only reading is offered: opening for anything but reading, writing, length changes and the
// file and folder operations fail (FileErrorNotSupported where the operation takes an entry).
// Each open file keeps its descriptor and the length taken when it opened; reads and seeks stay
// within that length. The handler has no mutable state of its own, so any thread may use it;
// an open entry belongs to one thread at a time.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Files/FileSystemHandler.h"

#include <cstddef>

extern const char kAssetCatalogMountName[];

// The asset name of a path of length bytes; false when the path is not under "res:" or its name
// is refused.
bool GetAssetNameFromPath(const char* path, size_t length, core::string& name);

class AssetCatalogFileSystemHandler : public FileSystemHandler
{
public:
    // folder: where the assets are ("<data folder>/res").
    AssetCatalogFileSystemHandler(MemoryLabel label, const core::string& folder);

    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    // False when the entry is not open.
    bool Close(FileSystemEntry& entry) override;
    // The open file's length; else the asset's length, 0 when it is missing.
    uint64_t Size(FileSystemEntry& entry) override;
    // Copies min(size, length - position) bytes (none past the end) and moves the position
    // after them; true also when nothing is left. False when the entry is not open.
    bool ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                uint64_t* bytesRead) override;
    bool Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                 uint64_t* bytesWritten) override;
    bool Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten) override;
    // From the start, from the position, or back from the end; a target past the end fails and
    // leaves the position. An unknown origin sets the position to 0 and answers true.
    bool Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin) override;
    uint64_t Position(FileSystemEntry& entry) override;

    // Paths that begin with "res:".
    bool CanHandle(const char* path) const override;
    bool IsAbsolutePath(const char* path) const override;
    // A "res:" path as it is; any other joined to "res:".
    core::string ToAbsolutePath(const char* path) override;
    const char* GetName() const override { return "AssetCatalog"; }
    const char* GetLastPathComponent(const char* path) const override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool Exists(FileSystemEntry& entry) override;
    bool Lock(FileSystemEntry& entry, FileLockOperation operation) override;

    const core::string& GetFolder() const { return m_Folder; }
    // The file an asset path names; false when refused.
    bool GetFilePath(const char* path, core::string& filePath) const;

protected:
    ~AssetCatalogFileSystemHandler() override = default;

private:
    core::string m_Folder;
};

// Creates the handler for "<dataFolder>/res" and mounts it in the process's file system; a
// second call keeps the first. False (logged) without a file system.
bool MountAssetCatalog(const char* dataFolder);
// Unmounts and releases it; entries still open keep it alive until they close.
void UnmountAssetCatalog();
