#pragma once
// A read-only file system handler over mounted archives. MountArchive reads an archive's
// tables and publishes its directory nodes under the mount point and under the folder that
// holds the archive file; Open gives an ArchiveReadFile over one node. Every open file holds a
// reference on its archive reader, so a file stays readable after the handler that opened it
// is released. The archive file itself is open only while some file of it is.
//
// Any thread may call the handler: its mutex guards the node map, the path map and the reader
// list, and the readers lock themselves. The archive cannot be changed: every changing slot keeps
// the base default (FileErrorNotSupported, false). Failures answer false or 0; mounting logs why
// an archive was refused.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Files/ArchiveFormat.h"
#include "Runtime/Files/IFile.h"
#include "Runtime/Files/IFileStreamSlots.h"

class ArchiveStorageReader;

// One directory node of an archive, read through its reader. One thread at a time.
class ArchiveReadFile : public IFile
{
public:
    // Takes a reference on reader; node must belong to it.
    ArchiveReadFile(ArchiveStorageReader& reader, const ArchiveNode& node);
    ~ArchiveReadFile() override;

    bool IsOpen() const override { return m_Reader != nullptr; }
    bool Close() override;
    // A read at the node size, or of 0 bytes anywhere inside the node, answers true with
    // count 0; a position beyond the node size answers false.
    bool ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool Read(uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool WriteAt(uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(uint64_t, const void*, uint64_t*) override { return false; }
    // A target at or beyond the node size is refused.
    bool Seek(uint64_t offset, FileSeekOrigin origin) override;
    uint64_t Position() const override { return m_Position; }
    bool SetLength(uint64_t) override { return false; }
    uint64_t Length() const override { return static_cast<uint64_t>(m_Node->size); }
    bool IsSeekable() const override { return true; }

private:
    ArchiveStorageReader* m_Reader;
    const ArchiveNode* m_Node;
    uint64_t m_Position;
};

// Reads and seeks go to the open ArchiveReadFile (IFileStreamSlots); it refuses writes.
class ArchiveFileSystem : public IFileStreamSlots<FileSystemHandler>
{
public:
    // A trailing '/' of the mount point is dropped.
    ArchiveFileSystem(MemoryLabel label, const char* mountPoint);

    // Reads the archive at path (through the installed file handler resolver) and publishes its
    // nodes with prefix (null: none) in front of their paths. False, with the file system
    // unchanged, when the archive cannot be read or the path is already mounted.
    bool MountArchive(const char* archivePath, const char* prefix);
    // The same for an archive entry bound to its handler by the caller.
    bool MountArchive(const FileSystemEntry& archive, const char* prefix);

    // FileRead only.
    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    // False for an entry that is not open.
    bool Close(FileSystemEntry& entry) override;
    // The open file's length, else the node's size; 0 when there is no node.
    uint64_t Size(FileSystemEntry& entry) override;

    bool CanHandle(const char* path) const override;
    core::string ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) const override;
    const char* GetName() const override { return "Archive"; }
    bool GetParentDirectory(const char* path, core::string& parent) override;
    // The path unchanged.
    const char* GetLastPathComponent(const char* path) const override { return path; }
    bool IsDirectory(FileSystemEntry& entry) override;
    bool Exists(FileSystemEntry& entry) override;
    bool Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                   int filterFlags) override;

    const core::string& GetMountPoint() const { return m_MountPoint; }
    // The reader of a mounted archive path, or null; no reference is taken.
    ArchiveStorageReader* FindReader(const char* archivePath);

protected:
    ~ArchiveFileSystem() override;

private:
    struct NodeRef
    {
        ArchiveStorageReader* reader;
        const ArchiveNode* node;
    };
    typedef core::map<core::string, NodeRef> NodeMap;

    // The node-map key of path: the mount point or a reader's mount directory dropped, then one
    // leading '/'. Call with the mutex held.
    core::string RelativeKey(const char* path) const;
    const NodeRef* FindNode(const char* path) const;

    core::string m_MountPoint;
    dynamic_array<ArchiveStorageReader*> m_Readers;
    core::map<core::string, ArchiveStorageReader*> m_ReadersByPath;
    mutable Mutex m_Mutex;
    NodeMap m_Nodes;
};
