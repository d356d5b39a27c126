/*
 * Mounts archives into one sorted map from relative path to archive node and serves lookups,
 * listings and opens from it. MountArchive reads the tables through an ArchiveStorageReader and
 * stores borrowed pointers to its nodes, so the map depends on the reference the handler holds on
 * that reader. A lookup strips the mount point or an archive's folder from the path before it
 * searches the map. Open wraps the node in an ArchiveReadFile, which turns node positions into
 * positions in the archive's data stream.
 */
#include "Runtime/Files/ArchiveFileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/ArchiveStorageReader.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <cstring>

namespace
{
// An empty prefix matches nothing, so a handler without a mount point does not claim every path as
// its own.
bool BeginsWith(const char* path, const core::string& prefix)
{
    return !prefix.empty() && std::strncmp(path, prefix.c_str(), prefix.size()) == 0;
}
} // namespace

ArchiveReadFile::ArchiveReadFile(ArchiveStorageReader& reader, const ArchiveNode& node)
    : m_Reader(&reader), m_Node(&node), m_Position(0)
{
    reader.Retain();
}

ArchiveReadFile::~ArchiveReadFile()
{
    Close();
}

bool ArchiveReadFile::Close()
{
    if (m_Reader == nullptr)
        return true;
    // m_Reader is cleared first, which makes a second Close, such as the one in the destructor, do
    // nothing. CloseIfIdle has to come before Release, since Release may drop the last reference
    // and end the reader.
    ArchiveStorageReader* reader = m_Reader;
    m_Reader = nullptr;
    reader->CloseIfIdle();
    reader->Release();
    return true;
}

bool ArchiveReadFile::ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    const uint64_t nodeSize = static_cast<uint64_t>(m_Node->size);
    if (m_Reader == nullptr || position > nodeSize)
        return false;
    // Clips the read at the node's end: in a node of 100 bytes, a read of 20 at position 90 asks
    // for 10. The check above keeps the subtraction from wrapping.
    const uint64_t wanted = std::min(size, nodeSize - position);
    m_Position = position;
    // Nothing to copy (at the end of the node, or a read of 0 bytes) is a complete read, even
    // where the node ends at the end of the data stream.
    if (wanted == 0)
        return true;
    uint64_t count = 0;
    if (!m_Reader->Read(static_cast<uint64_t>(m_Node->offset) + position, wanted, destination, &count))
        return false;
    m_Position = position + count;
    if (bytesRead != nullptr)
        *bytesRead = count;
    return true;
}

bool ArchiveReadFile::Read(uint64_t size, void* destination, uint64_t* bytesRead)
{
    return ReadAt(m_Position, size, destination, bytesRead);
}

bool ArchiveReadFile::Seek(uint64_t offset, FileSeekOrigin origin)
{
    const uint64_t nodeSize = static_cast<uint64_t>(m_Node->size);
    uint64_t target;
    switch (origin)
    {
    case kFileSeekBegin:
        target = offset;
        break;
    case kFileSeekCurrent:
        target = m_Position + offset;
        break;
    case kFileSeekEnd:
        // Here the offset counts back from the end: in a node of 100 bytes, 10 leads to 90, while
        // 0 gives 100, which the check below refuses.
        if (offset > nodeSize)
            return false;
        target = nodeSize - offset;
        break;
    default:
        return false;
    }
    if (target >= nodeSize)
        return false;
    m_Position = target;
    return true;
}

ArchiveFileSystem::ArchiveFileSystem(MemoryLabel label, const char* mountPoint)
    : IFileStreamSlots(label), m_MountPoint(mountPoint != nullptr ? mountPoint : ""), m_Readers(kMemDynamicArray)
{
    if (!m_MountPoint.empty() && m_MountPoint[m_MountPoint.size() - 1] == '/')
        m_MountPoint.resize(m_MountPoint.size() - 1);
}

ArchiveFileSystem::~ArchiveFileSystem()
{
    // The path map stands for the one reference per archive that the handler owns; m_Readers and
    // m_Nodes only borrow.
    for (auto& mounted : m_ReadersByPath)
        mounted.second->Release();
    m_ReadersByPath.clear();
    m_Nodes.clear();
    m_Readers.clear();
}

bool ArchiveFileSystem::MountArchive(const char* archivePath, const char* prefix)
{
    FileSystemEntry archive(archivePath);
    return MountArchive(archive, prefix);
}

bool ArchiveFileSystem::MountArchive(const FileSystemEntry& archive, const char* prefix)
{
    ArchiveStorageReader* reader = VIREL_NEW(ArchiveStorageReader, kMemFile)(kMemFile);
    if (reader->ReadHeader(archive, 0, true) != kArchiveReadOk)
    {
        reader->Release();
        return false;
    }
    reader->SetNamePrefix(prefix);

    const core::string path = archive.GetPath();
    {
        ScopedMutexLock lock(m_Mutex);
        // The insert doubles as the test for a path already mounted, and it comes before the other
        // containers are touched, so a refusal leaves them unchanged.
        if (!m_ReadersByPath.insert(std::make_pair(path, reader)).second)
        {
            reader->Release();
            return false;
        }
        reader->SetMountDirectory(ParentPath(path));
        m_Readers.push_back(reader);
        // A later mount wins: a key already in the map is redirected to the new archive's node.
        // With the prefix "dlc/" the node "a.bin" is stored as "dlc/a.bin".
        for (const ArchiveNode& node : reader->GetNodes())
            m_Nodes[reader->GetNamePrefix() + node.path] = NodeRef{reader, &node};
    }
    reader->CloseIfIdle();
    return true;
}

ArchiveStorageReader* ArchiveFileSystem::FindReader(const char* archivePath)
{
    ScopedMutexLock lock(m_Mutex);
    auto found = m_ReadersByPath.find(core::string(archivePath));
    return found != m_ReadersByPath.end() ? found->second : nullptr;
}

// The mount point is tried first, then the readers in mount order, and the first match wins. With
// the mount point "/mnt", "/mnt/a/b" gives "a/b"; a path that matches nothing is taken as relative
// already.
core::string ArchiveFileSystem::RelativeKey(const char* path) const
{
    const char* rest = path;
    if (BeginsWith(path, m_MountPoint))
    {
        rest = path + m_MountPoint.size();
    }
    else
    {
        for (ArchiveStorageReader* reader : m_Readers)
        {
            if (BeginsWith(path, reader->GetMountDirectory()))
            {
                rest = path + reader->GetMountDirectory().size();
                break;
            }
        }
    }
    if (*rest == '/')
        ++rest;
    return core::string(rest);
}

// The result points into the map, so callers keep the mutex locked for as long as they use it.
const ArchiveFileSystem::NodeRef* ArchiveFileSystem::FindNode(const char* path) const
{
    auto found = m_Nodes.find(RelativeKey(path));
    return found != m_Nodes.end() ? &found->second : nullptr;
}

bool ArchiveFileSystem::Open(FileSystemEntry& entry, FileOpenMode mode, int)
{
    if (mode != FileRead)
        return false;
    // An entry that is still open gives up its old file first; overwriting the handle would leak
    // that file and its reader reference.
    if (OpenIFileOf(entry) != nullptr)
        Close(entry);
    ArchiveReadFile* file = nullptr;
    {
        ScopedMutexLock lock(m_Mutex);
        const NodeRef* found = FindNode(entry.GetPath());
        if (found == nullptr)
            return false;
        file = VIREL_NEW(ArchiveReadFile, kMemFile)(*found->reader, *found->node);
        // A failure to reopen the archive is logged there; the reads then fail.
        found->reader->OpenArchiveFile();
    }
    entry.SetOpenHandle(static_cast<IFile*>(file));
    entry.SetHandlers(this, this);
    return true;
}

bool ArchiveFileSystem::Close(FileSystemEntry& entry)
{
    ArchiveReadFile* file = static_cast<ArchiveReadFile*>(OpenIFileOf(entry));
    if (file == nullptr)
        return false;
    VIREL_DELETE(file, kMemFile);
    entry.SetLastError(FileErrorNone);
    entry.SetOpenHandle(nullptr);
    return true;
}

uint64_t ArchiveFileSystem::Size(FileSystemEntry& entry)
{
    if (IFile* file = OpenIFileOf(entry))
        return file->Length();
    // Looked up under the mutex: a mount may be changing the node map meanwhile.
    ScopedMutexLock lock(m_Mutex);
    const NodeRef* found = FindNode(entry.GetPath());
    return found != nullptr ? static_cast<uint64_t>(found->node->size) : 0;
}

bool ArchiveFileSystem::CanHandle(const char* path) const
{
    return IsAbsolutePath(path);
}

core::string ArchiveFileSystem::ToAbsolutePath(const char* path)
{
    return JoinPath(m_MountPoint, core::string(path));
}

bool ArchiveFileSystem::IsAbsolutePath(const char* path) const
{
    if (path == nullptr)
        return false;
    if (BeginsWith(path, m_MountPoint))
        return true;
    ScopedMutexLock lock(m_Mutex);
    for (ArchiveStorageReader* reader : m_Readers)
    {
        if (BeginsWith(path, reader->GetMountDirectory()))
            return true;
    }
    return false;
}

bool ArchiveFileSystem::GetParentDirectory(const char* path, core::string& parent)
{
    parent = ParentPath(core::string(path));
    ScopedMutexLock lock(m_Mutex);
    return FindNode(parent.c_str()) != nullptr;
}

bool ArchiveFileSystem::IsDirectory(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    const NodeRef* found = FindNode(entry.GetPath());
    return found != nullptr && (found->node->flags & kArchiveNodeDirectory) != 0;
}

bool ArchiveFileSystem::Exists(FileSystemEntry& entry)
{
    ScopedMutexLock lock(m_Mutex);
    return FindNode(entry.GetPath()) != nullptr;
}

bool ArchiveFileSystem::Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void*,
                                  int filterFlags)
{
    // Asked before the lock is taken, because IsAbsolutePath locks the same mutex itself.
    const bool absolute = IsAbsolutePath(entry.GetPath());
    ScopedMutexLock lock(m_Mutex);
    core::string relative = RelativeKey(entry.GetPath());
    if (!relative.empty() && relative[relative.size() - 1] == '/')
        relative.resize(relative.size() - 1);

    // The keys are sorted, so what lies below a folder follows the folder's own key and the walk
    // can start there. A folder without a node of its own cannot be listed.
    NodeMap::const_iterator it = m_Nodes.begin();
    if (!relative.empty())
    {
        it = m_Nodes.find(relative);
        if (it == m_Nodes.end())
            return false;
        ++it;
    }
    const size_t childStart = relative.empty() ? 0 : relative.size() + 1;
    for (; it != m_Nodes.end(); ++it)
    {
        const core::string& key = it->first;
        // The first key that no longer begins with the folder's name ends the range. For an empty
        // relative path zero characters are compared, so the walk covers the whole map.
        if (std::strncmp(key.c_str(), relative.c_str(), relative.size()) != 0)
            break;
        // Siblings that share the name sort in between: for "data" the key "data-old" comes before
        // "data/a", so it is skipped rather than ending the walk.
        if (!relative.empty() && (key.size() <= relative.size() || key[relative.size()] != '/'))
            continue;
        // childStart lies just past the folder's slash, at 5 for "data": "data/a" is a direct
        // child, while "data/a/b" has a further slash and is left to recursive listings.
        if (!recursive && std::strchr(key.c_str() + childStart, '/') != nullptr)
            continue;

        // Absolute results are spelled with the folder of the archive that holds the node, even
        // when the query came through the mount point.
        core::string path = absolute ? it->second.reader->GetMountDirectory() + "/" + key : key;
        FileEntryInfo info;
        if (!SetFileEntryInfoPath(info, path.c_str(), path.size()))
            continue;
        info.isDirectory = (it->second.node->flags & kArchiveNodeDirectory) != 0;
        info.modified = 0;
        info.isSymbolicLink = false;
        info.isHidden = false;
        const char* slash = std::strrchr(info.path, '/');
        if (IsRejectedByListingFilter(info, slash != nullptr ? slash + 1 : info.path, filterFlags))
            continue;
        listing.push_back(info);
    }
    return true;
}
