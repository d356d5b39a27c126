/*
 * Serves read-only files under "res:" by reducing a path to one file name, joining it to a fixed
 * folder and reading the result through a POSIX descriptor. Open checks the file and hangs a small
 * heap record on the entry; reads, seeks and position queries work on that record until Close
 * frees it. Size and Exists also answer for entries that are not open, by resolving the path
 * again. MountAssetCatalog and UnmountAssetCatalog manage the one handler the process mounts.
 */
#include "Runtime/iOS/AssetCatalogFileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char kAssetCatalogMountName[] = "res:";

namespace
{
// The array's size counts its terminating NUL, so one is taken off: "res:" gives 4.
const size_t kMountNameLength = sizeof(kAssetCatalogMountName) - 1;

// The state of one open entry, created by Open and freed by Close. An entry whose handle is null
// counts as not open.
struct AssetCatalogOpenFile
{
    int descriptor;
    uint64_t length;
    uint64_t position;
};

AssetCatalogOpenFile* OpenFileOf(FileSystemEntry& entry)
{
    return static_cast<AssetCatalogOpenFile*>(entry.GetOpenHandle());
}

bool StartsWithMountName(const char* path)
{
    // The comparison stops at the first NUL, so a path shorter than the mount name, such as "re",
    // fails without being read past its end.
    return path != nullptr && std::strncmp(path, kAssetCatalogMountName, kMountNameLength) == 0;
}

// A regular file's length; false when it is missing or something else.
bool RegularFileLength(const core::string& path, uint64_t& length)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    length = static_cast<uint64_t>(status.st_size);
    return true;
}

// Doubles as the "already mounted" flag. It has no lock, so mounting and unmounting must not
// overlap.
AssetCatalogFileSystemHandler* s_Mounted = nullptr;
} // namespace

bool GetAssetNameFromPath(const char* path, size_t length, core::string& name)
{
    // The given length is tested as well as the text: with length 3, last would lie before first
    // and the sizes computed below would wrap.
    if (path == nullptr || length < kMountNameLength || !StartsWithMountName(path))
        return false;
    const char* first = path + kMountNameLength;
    const char* last = path + length;
    if (first < last && *first == '/')
        ++first;
    // An embedded NUL is refused because the path later goes to stat and open as a C string, which
    // would end there and name another file.
    if (first == last || std::memchr(first, '/', static_cast<size_t>(last - first)) != nullptr ||
        std::memchr(first, 0, static_cast<size_t>(last - first)) != nullptr)
        return false;
    const size_t nameLength = static_cast<size_t>(last - first);
    // These two would name the folder itself and its parent. Longer names that begin with dots,
    // such as "..a", are ordinary file names and pass.
    if ((nameLength == 1 && first[0] == '.') || (nameLength == 2 && first[0] == '.' && first[1] == '.'))
        return false;
    name.assign(first, nameLength);
    return true;
}

AssetCatalogFileSystemHandler::AssetCatalogFileSystemHandler(MemoryLabel label, const core::string& folder)
    : FileSystemHandler(label), m_Folder(folder, label)
{
}

bool AssetCatalogFileSystemHandler::GetFilePath(const char* path, core::string& filePath) const
{
    core::string name(kMemString);
    if (path == nullptr || !GetAssetNameFromPath(path, std::strlen(path), name))
        return false;
    filePath = JoinPath(m_Folder, name);
    return true;
}

bool AssetCatalogFileSystemHandler::Open(FileSystemEntry& entry, FileOpenMode mode, int)
{
    // An entry that is still open is closed first; otherwise its descriptor and record would be
    // lost when the handle is replaced below. This precedes the mode test, so a refused open also
    // leaves the entry closed.
    if (OpenFileOf(entry) != nullptr)
        Close(entry);
    if (mode != FileRead)
        return Unsupported(entry);
    core::string filePath(kMemString);
    uint64_t length = 0;
    // The file is examined before it is opened because open would accept a folder for reading. A
    // refused name, a missing file and a folder all give the same error.
    if (!GetFilePath(entry.GetPath(), filePath) || !RegularFileLength(filePath, length))
    {
        entry.SetLastError(FileErrorNotFound);
        return false;
    }
    const int descriptor = open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        // errno is read right after the failed open, before another call can change it.
        entry.SetLastError(errno == EACCES ? FileErrorAccessDenied : FileErrorNotFound);
        return false;
    }
    AssetCatalogOpenFile* file = VIREL_NEW(AssetCatalogOpenFile, kMemFile)();
    file->descriptor = descriptor;
    file->length = length;
    file->position = 0;
    // The handle is set once nothing can fail any more, so a record found on an entry has an open
    // descriptor.
    entry.SetOpenHandle(file);
    entry.SetHandlers(this, this);
    return true;
}

bool AssetCatalogFileSystemHandler::Close(FileSystemEntry& entry)
{
    AssetCatalogOpenFile* file = OpenFileOf(entry);
    if (file == nullptr)
        return false;
    close(file->descriptor);
    VIREL_DELETE(file, kMemFile);
    entry.SetOpenHandle(nullptr);
    entry.SetLastError(FileErrorNone);
    return true;
}

uint64_t AssetCatalogFileSystemHandler::Size(FileSystemEntry& entry)
{
    if (const AssetCatalogOpenFile* file = OpenFileOf(entry))
        return file->length;
    core::string filePath(kMemString);
    uint64_t length = 0;
    return GetFilePath(entry.GetPath(), filePath) && RegularFileLength(filePath, length) ? length : 0;
}

bool AssetCatalogFileSystemHandler::ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                                           uint64_t* bytesRead)
{
    AssetCatalogOpenFile* file = OpenFileOf(entry);
    if (file == nullptr)
        return false;
    // A position past the end is tested first because the unsigned subtraction would wrap. With
    // length 100, position 90 and size 20, 10 bytes are wanted.
    const uint64_t wanted = position > file->length ? 0 : std::min(size, file->length - position);
    uint64_t done = 0;
    // pread may deliver less than asked, so the rest is requested again. It takes an explicit
    // offset and leaves the descriptor's own offset alone, which is why the position is kept in
    // the record.
    while (done < wanted)
    {
        const ssize_t got = pread(file->descriptor, static_cast<char*>(destination) + done,
                                  static_cast<size_t>(wanted - done), static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        // A file that shrank since it opened ends early.
        if (got <= 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    if (bytesRead != nullptr)
        *bytesRead = done;
    // The position follows the bytes really copied. A read cut short still answers true, so a
    // caller that needs the full size must compare bytesRead with it.
    file->position = position + done;
    return true;
}

bool AssetCatalogFileSystemHandler::Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead)
{
    const AssetCatalogOpenFile* file = OpenFileOf(entry);
    if (file == nullptr)
        return false;
    return ReadAt(entry, file->position, size, destination, bytesRead);
}

bool AssetCatalogFileSystemHandler::WriteAt(FileSystemEntry& entry, uint64_t, uint64_t, const void*, uint64_t*)
{
    return Unsupported(entry);
}

bool AssetCatalogFileSystemHandler::Write(FileSystemEntry& entry, uint64_t, const void*, uint64_t*)
{
    return Unsupported(entry);
}

bool AssetCatalogFileSystemHandler::Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin)
{
    AssetCatalogOpenFile* file = OpenFileOf(entry);
    if (file == nullptr)
        return false;
    uint64_t target = 0;
    switch (origin)
    {
    case kFileSeekBegin:
        target = offset;
        break;
    case kFileSeekCurrent:
        // Past the largest position counts as past the end.
        target = offset > UINT64_MAX - file->position ? UINT64_MAX : file->position + offset;
        break;
    case kFileSeekEnd:
        // Tested before the subtraction, which would wrap. With length 100, an offset of 30 gives
        // position 70.
        if (offset > file->length)
            return false;
        target = file->length - offset;
        break;
    default:
        file->position = 0;
        return true;
    }
    // A target equal to the length is allowed; a read from there copies nothing.
    if (target > file->length)
        return false;
    file->position = target;
    return true;
}

uint64_t AssetCatalogFileSystemHandler::Position(FileSystemEntry& entry)
{
    const AssetCatalogOpenFile* file = OpenFileOf(entry);
    return file != nullptr ? file->position : 0;
}

bool AssetCatalogFileSystemHandler::CanHandle(const char* path) const
{
    return StartsWithMountName(path);
}

bool AssetCatalogFileSystemHandler::IsAbsolutePath(const char* path) const
{
    return StartsWithMountName(path);
}

core::string AssetCatalogFileSystemHandler::ToAbsolutePath(const char* path)
{
    if (StartsWithMountName(path))
        return core::string(path, kMemString);
    return JoinPath(core::string(kAssetCatalogMountName, kMemString), core::string(path != nullptr ? path : ""));
}

const char* AssetCatalogFileSystemHandler::GetLastPathComponent(const char*) const
{
    return nullptr;
}

bool AssetCatalogFileSystemHandler::IsDirectory(FileSystemEntry&)
{
    return false;
}

bool AssetCatalogFileSystemHandler::Exists(FileSystemEntry& entry)
{
    core::string filePath(kMemString);
    uint64_t length = 0;
    return GetFilePath(entry.GetPath(), filePath) && RegularFileLength(filePath, length);
}

bool AssetCatalogFileSystemHandler::Lock(FileSystemEntry&, FileLockOperation)
{
    // Nothing is locked: the request is simply answered as granted.
    return true;
}

bool MountAssetCatalog(const char* dataFolder)
{
    // The first mount wins, even when the second call names another data folder.
    if (s_Mounted != nullptr)
        return true;
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr)
    {
        ErrorString("The asset catalog (\"res:\") was not mounted: there is no file system.");
        return false;
    }
    const core::string folder =
        JoinPath(core::string(dataFolder != nullptr ? dataFolder : "", kMemString), core::string("res", kMemString));
    s_Mounted = VIREL_NEW(AssetCatalogFileSystemHandler, kMemFile)(kMemFile, folder);
    fileSystem->Mount(s_Mounted);
    return true;
}

void UnmountAssetCatalog()
{
    if (s_Mounted == nullptr)
        return;
    // The handler is unmounted before its reference is released. When the file system is already
    // gone, the release still happens.
    if (FileSystem* fileSystem = GetFileSystem())
        fileSystem->Unmount(s_Mounted);
    s_Mounted->Release();
    s_Mounted = nullptr;
}
