/*
 * Serves file entries from the disk through stdio streams, and answers path, status and folder
 * questions with POSIX calls. Open stores a FILE* in the entry, the stream operations fetch it
 * back through StreamOf, and Close clears it; a null handle means the entry is not open. The
 * entry's handler-data word carries the last transfer direction between calls, so each operation
 * that repositions the stream must reset it. Status queries work from the entry's path and need no
 * open stream. Directory walks build on Enumerate, and listed children are bound through BindChild
 * so that another handler may own them.
 */
#include "Runtime/Files/LocalFileSystemHandler.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Core/Utilities/UserFolders.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Stored with release and loaded with acquire, so a thread that sees the new provider also sees
// what was written before it was set.
std::atomic<CurrentDirectoryProvider> g_CurrentDirectoryProvider{nullptr};

// Upper bound of the buffer in Copy; a smaller file gets a buffer of exactly its own size.
constexpr uint64_t kCopyChunkSize = 65536;

// The handler-data word remembers the last stream operation, because a stdio stream needs a
// seek between a read and a following write (and back).
enum StreamDirection : uint64_t
{
    kStreamIdle = 0,
    kStreamReading = 1,
    kStreamWriting = 2,
};

FILE* StreamOf(FileSystemEntry& entry)
{
    return static_cast<FILE*>(entry.GetOpenHandle());
}

void PrepareStream(FileSystemEntry& entry, FILE* stream, StreamDirection direction)
{
    // Only a change of direction costs a seek: two reads in a row skip it, a read followed by a
    // write does not. The seek moves by zero bytes, so the position stays where the last operation
    // left it.
    const uint64_t previous = entry.GetHandlerData();
    if (previous != kStreamIdle && previous != direction)
        fseeko(stream, 0, SEEK_CUR);
    entry.SetHandlerData(direction);
    // Drops an error or end-of-file mark left by an earlier call, so that a ferror test after the
    // transfer speaks of this transfer alone.
    clearerr(stream);
}

bool StatusOf(const char* path, struct stat& status)
{
    // Follows symbolic links, so the answer describes the target; a link whose target is missing
    // counts as a failure.
    return path != nullptr && stat(path, &status) == 0;
}

bool LinkStatusOf(const char* path, struct stat& status)
{
    // Describes the link itself rather than its target, which is what makes a link recognisable at
    // all.
    return path != nullptr && lstat(path, &status) == 0;
}

bool IsExistingDirectory(const char* path)
{
    struct stat status;
    return StatusOf(path, status) && S_ISDIR(status.st_mode);
}
} // namespace

void SetCurrentDirectoryProvider(CurrentDirectoryProvider provider)
{
    g_CurrentDirectoryProvider.store(provider, std::memory_order_release);
}

core::string GetCurrentDirectoryForFiles()
{
    CurrentDirectoryProvider provider = g_CurrentDirectoryProvider.load(std::memory_order_acquire);
    if (provider != nullptr)
        return provider();
    // Without a provider the process's own directory is used. A path that does not fit the buffer
    // makes getcwd fail, and the caller gets an empty string.
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
        return core::string();
    return core::string(buffer);
}

FileError FileErrorFromErrno(int error)
{
    switch (error)
    {
    case 0:
        return FileErrorNone;
    case EPERM:
    case EACCES:
        return FileErrorAccessDenied;
    case ENOENT:
        return FileErrorNotFound;
    // Reported by rename when source and destination lie on different file systems; Move passes it
    // on so that a caller can tell this case from other failures.
    case EXDEV:
        return FileErrorCrossDevice;
    case ENAMETOOLONG:
        return FileErrorPathTooLong;
    default:
        return FileErrorUnknown;
    }
}

core::string GetSharedFolder()
{
    return core::string("Shared", kMemString);
}

LocalFileSystemPosix::LocalFileSystemPosix(MemoryLabel label)
    : LocalFileSystemHandler(label), m_HomeDirectory(kMemString)
{
}

void LocalFileSystemPosix::BindChild(FileSystemEntry& child, const char* path)
{
    // The first SetPath lets the resolver choose an owner. Only when it accepts the path but finds
    // none is the path set again with this handler named outright.
    if (child.SetPath(path) && child.GetFileSystemHandler() == nullptr)
        child.SetPath(path, *this);
}

bool LocalFileSystemPosix::Open(FileSystemEntry& entry, FileOpenMode mode, int)
{
    // A second open of the same entry must not leak the first stream.
    if (FILE* previous = StreamOf(entry))
        fclose(previous);

    const char* path = entry.GetPath();
    FILE* stream = nullptr;
    int error = 0;
    switch (mode)
    {
    case FileRead:
        stream = fopen(path, "rb");
        break;
    case FileWrite:
        stream = fopen(path, "wb");
        break;
    // The first attempt keeps the existing content and fails when the file is missing; the second
    // then creates it. Trying them the other way round would empty an existing file.
    case FileReadWrite:
        stream = fopen(path, "r+b");
        if (stream == nullptr)
            stream = fopen(path, "w+b");
        break;
    // Writes on an append stream go to the end of the file whatever the position. The seek makes
    // Position report the end straight after opening, before anything has been written.
    case FileAppend:
        stream = fopen(path, "ab");
        if (stream != nullptr)
            fseeko(stream, 0, SEEK_END);
        break;
    default:
        errno = EINVAL;
        break;
    }
    // Read before any other call can overwrite errno. For an unknown mode it holds the EINVAL set
    // above, which is stored as FileErrorUnknown.
    if (stream == nullptr)
        error = errno;

    // Runs on failure too: the handle then becomes null, which also replaces the pointer to a
    // previous stream that was closed above.
    entry.SetOpenHandle(stream);
    entry.SetHandlerData(kStreamIdle);
    entry.SetHandlers(this, this);
    entry.SetLastError(FileErrorFromErrno(error));
    return error == 0;
}

bool LocalFileSystemPosix::ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                                  uint64_t* bytesRead)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    // This seek already separates a read from an earlier write, so the direction is reset to idle
    // and PrepareStream does not seek a second time.
    fseeko(stream, static_cast<off_t>(position), SEEK_SET);
    entry.SetHandlerData(kStreamIdle);
    PrepareStream(entry, stream, kStreamReading);
    const size_t count = fread(destination, 1, static_cast<size_t>(size), stream);
    if (bytesRead != nullptr)
        *bytesRead = count;
    // Reaching the end of the file is not an error here: a read at or past the end succeeds with a
    // count of 0, unlike Read, which answers false for it.
    entry.SetLastError(ferror(stream) ? FileErrorFromErrno(errno) : FileErrorNone);
    return entry.GetLastError() == FileErrorNone;
}

bool LocalFileSystemPosix::Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    PrepareStream(entry, stream, kStreamReading);
    const size_t count = fread(destination, 1, static_cast<size_t>(size), stream);
    if (bytesRead != nullptr)
        *bytesRead = count;
    // A short read succeeds, and a read of nothing answers false without an error code. For a
    // 10-byte file read 8 bytes at a time, the calls give 8 and true, 2 and true, then 0 and false
    // with FileErrorNone. A caller tells the end from a failure by the entry's last error.
    if (!ferror(stream))
    {
        entry.SetLastError(FileErrorNone);
        return count != 0;
    }
    entry.SetLastError(FileErrorFromErrno(errno));
    return false;
}

bool LocalFileSystemPosix::WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                                   uint64_t* bytesWritten)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    // As in ReadAt, the explicit seek makes the direction change legal, so Write starts from idle.
    // Write also sets the last error and the count.
    fseeko(stream, static_cast<off_t>(position), SEEK_SET);
    entry.SetHandlerData(kStreamIdle);
    return Write(entry, size, source, bytesWritten);
}

bool LocalFileSystemPosix::Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    PrepareStream(entry, stream, kStreamWriting);
    const size_t count = fwrite(source, 1, static_cast<size_t>(size), stream);
    if (bytesWritten != nullptr)
        *bytesWritten = count;
    // Success means that stdio accepted the bytes. They may still sit in its buffer, so a full
    // disk can show up only at a later flush or in Close.
    entry.SetLastError(ferror(stream) ? FileErrorFromErrno(errno) : FileErrorNone);
    return entry.GetLastError() == FileErrorNone;
}

bool LocalFileSystemPosix::Close(FileSystemEntry& entry)
{
    FILE* stream = StreamOf(entry);
    // Closing an entry that is not open succeeds and leaves its last error as it was.
    if (stream == nullptr)
        return true;
    entry.SetLastError(FileErrorNone);
    // Cleared before fclose because the stream is gone afterwards even when fclose reports a
    // failure; keeping the pointer would let a later call use or close it again.
    entry.SetOpenHandle(nullptr);
    entry.SetHandlerData(kStreamIdle);
    if (fclose(stream) != 0)
    {
        entry.SetLastError(FileErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool LocalFileSystemPosix::Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    // SEEK_SET also serves any origin other than the two tested below.
    int whence = SEEK_SET;
    if (origin == kFileSeekCurrent)
        whence = SEEK_CUR;
    else if (origin == kFileSeekEnd)
        whence = SEEK_END;
    // A seek is what stdio asks for between reading and writing, so the next transfer may go
    // either way. The offset is cast to a signed type: a caller steps back 4 bytes by passing -4
    // converted to uint64_t with kFileSeekCurrent.
    entry.SetHandlerData(kStreamIdle);
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

uint64_t LocalFileSystemPosix::Position(FileSystemEntry& entry)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return 0;
    const off_t position = ftello(stream);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool LocalFileSystemPosix::SetLength(FileSystemEntry& entry, uint64_t length)
{
    // Buffered bytes would otherwise land after the truncation.
    if (FILE* stream = StreamOf(entry))
        fflush(stream);
    // Works on the path, so the entry need not be open. A greater length extends the file with
    // zero bytes, and the position of an open stream does not move.
    return truncate(entry.GetPath(), static_cast<off_t>(length)) == 0;
}

uint64_t LocalFileSystemPosix::Size(FileSystemEntry& entry)
{
    struct stat status;
    if (FILE* stream = StreamOf(entry))
    {
        // Brings bytes still held in the stdio buffer into the file, so that the size from fstat
        // includes what was just written.
        fflush(stream);
        // The open file itself: no walk of its path again.
        if (fstat(fileno(stream), &status) == 0)
            return static_cast<uint64_t>(status.st_size);
    }
    if (!StatusOf(entry.GetPath(), status))
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool LocalFileSystemPosix::CanHandle(const char*) const
{
    // Accepts every path, even null, so the answer cannot separate this handler's paths from those
    // of another.
    return true;
}

core::string LocalFileSystemPosix::ToAbsolutePath(const char* path)
{
    if (path == nullptr)
        return core::string();
    if (IsAbsolutePath(path))
        return core::string(path);
    // Only "~" and "~/..." name the home directory; "~name" is not this user's home.
    if (path[0] == '~' && (path[1] == 0 || path[1] == '/'))
    {
        // Skipping only the tilde keeps the slash: with the home directory /home/u, "~/a" becomes
        // "/home/u" plus "/a", and "~" alone becomes "/home/u".
        core::string result(GetHomeDirectory());
        result += path + 1;
        return result;
    }
    return JoinPath(GetCurrentDirectoryForFiles(), core::string(path));
}

bool LocalFileSystemPosix::IsAbsolutePath(const char* path) const
{
    return path != nullptr && path[0] == '/';
}

bool LocalFileSystemPosix::GetParentDirectory(const char* path, core::string& parent)
{
    if (path == nullptr)
        return false;
    // Works on a copy with backslashes turned into slashes and trailing slashes dropped: "/a/b/"
    // becomes "/a/b" and yields "/a". For "/a" the parent is the empty string with the answer
    // true; "a" and "/" hold no slash after trimming and answer false, leaving parent untouched.
    core::string copy(path);
    for (size_t i = 0; i < copy.size(); ++i)
        if (copy[i] == '\\')
            copy[i] = '/';
    size_t length = copy.size();
    while (length > 0 && copy[length - 1] == '/')
        --length;
    copy.resize(length);
    const size_t slash = copy.rfind('/');
    if (slash == core::string::npos)
        return false;
    parent.assign(copy.c_str(), slash);
    return true;
}

bool LocalFileSystemPosix::IsDirectory(FileSystemEntry& entry)
{
    return IsExistingDirectory(entry.GetPath());
}

bool LocalFileSystemPosix::IsSymbolicLink(FileSystemEntry& entry)
{
    struct stat status;
    return LinkStatusOf(entry.GetPath(), status) && S_ISLNK(status.st_mode);
}

bool LocalFileSystemPosix::IsReadOnly(FileSystemEntry& entry)
{
    struct stat status;
    // Looks only at the owner's write bit, not at whether the current user could really write.
    return LinkStatusOf(entry.GetPath(), status) && (status.st_mode & S_IWUSR) == 0;
}

DateTime LocalFileSystemPosix::GetLastModified(FileSystemEntry& entry)
{
    struct stat status;
    if (!StatusOf(entry.GetPath(), status))
        return 0;
    return DateTimeFromUnixSeconds(static_cast<int64_t>(status.st_mtime));
}

bool LocalFileSystemPosix::IsLocked(FileSystemEntry& entry)
{
    const char* path = entry.GetPath();
    struct stat status;
    if (!StatusOf(path, status))
        return false;
    // A directory counts as locked as soon as one child does; since each child is asked the same
    // question, the search goes down through subdirectories.
    if (S_ISDIR(status.st_mode))
    {
        FileEntryInfoList listing(kMemDynamicArray);
        Enumerate(entry, listing, false, nullptr, kFileListKeepAll);
        for (size_t i = 0; i < listing.size(); ++i)
        {
            FileSystemEntry child;
            BindChild(child, listing[i].path);
            if (child.IsLocked())
                return true;
        }
        return false;
    }

    // Probes through a separate entry, so a stream the caller holds open stays untouched. A file
    // that exists but cannot be opened for reading is reported as locked.
    FileSystemEntry probe(path, *this);
    if (!Open(probe, FileRead, 0))
    {
        Close(probe);
        return true;
    }
    const int descriptor = fileno(StreamOf(probe));
    // An exclusive request conflicts with shared and exclusive locks alike, so one attempt detects
    // both. LOCK_NB makes it answer at once instead of waiting for the holder.
    const bool lockFailed = flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    if (!lockFailed)
        flock(descriptor, LOCK_UN);
    Close(probe);
    return lockFailed;
}

bool LocalFileSystemPosix::SetAttributes(FileSystemEntry&, int, int)
{
    return true;
}

bool LocalFileSystemPosix::CreateFile(FileSystemEntry& entry)
{
    // Mode "w" empties a file that is already there, so an existing path is refused first.
    if (Exists(entry))
        return false;
    FILE* stream = fopen(entry.GetPath(), "w");
    if (stream == nullptr)
        return false;
    return fclose(stream) == 0;
}

bool LocalFileSystemPosix::CreateDirectory(FileSystemEntry& entry)
{
    // Creates one level only: it fails when the parent is missing or the path already exists. The
    // process's umask further limits the mode.
    return mkdir(entry.GetPath(), 0755) == 0;
}

bool LocalFileSystemPosix::Delete(FileSystemEntry& entry, bool recursive)
{
    const char* path = entry.GetPath();
    if (IsDirectory(entry))
    {
        // IsDirectory follows links, so a link to a directory arrives here too. Its content must
        // not be deleted; it skips both the walk and rmdir, and unlink below removes just the
        // link.
        const bool isLink = IsSymbolicLink(entry);
        if (recursive && !isLink)
        {
            FileEntryInfoList listing(kMemDynamicArray);
            Enumerate(entry, listing, false, nullptr, kFileListKeepAll);
            for (size_t i = 0; i < listing.size(); ++i)
            {
                FileSystemEntry child;
                BindChild(child, listing[i].path);
                // The result is not needed: a child that could not be deleted leaves the directory
                // non-empty, and rmdir then fails for the whole call.
                child.Delete(true);
            }
        }
        if (!isLink)
            return rmdir(path) == 0;
    }
    return unlink(path) == 0;
}

bool LocalFileSystemPosix::GetRealPath(const char* path, FileSystemEntry& out)
{
    if (path == nullptr)
        return false;
    // With a null buffer realpath allocates the result with malloc, so it has to go back through
    // free on both outcomes of the length test.
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr)
        return false;
    const bool fits = std::strlen(resolved) <= 1024;
    if (fits)
        BindChild(out, resolved);
    free(resolved);
    return fits && out.GetFileSystemHandler() != nullptr;
}

bool LocalFileSystemPosix::Lock(FileSystemEntry& entry, FileLockOperation operation)
{
    if (operation == kFileUnlock)
    {
        FILE* stream = StreamOf(entry);
        if (stream == nullptr)
            return false;
        if (flock(fileno(stream), LOCK_UN) != 0)
            return false;
        // Unlocking also closes the stream, so the entry must be opened again before further use.
        // When the unlock itself fails, the stream stays open.
        return Close(entry);
    }
    if (operation != kFileLockShared && operation != kFileLockExclusive)
    {
        ErrorStringMsg("File lock operation %d is not one of shared (1), exclusive (2) or unlock (8): %s",
                       static_cast<int>(operation), entry.GetPath());
        return false;
    }
    // An entry that is already open keeps its stream and mode. Otherwise it is opened for reading
    // and writing, which creates a missing file.
    if (StreamOf(entry) == nullptr && !Open(entry, FileReadWrite, 1))
        return false;
    const int kind = operation == kFileLockShared ? LOCK_SH : LOCK_EX;
    // The lock belongs to the open stream, which is why it must stay open for as long as the lock
    // is wanted. A lock held elsewhere makes this fail at once.
    if (flock(fileno(StreamOf(entry)), kind | LOCK_NB) == 0)
        return true;
    // Closes the entry even when the caller had opened it before asking for the lock.
    Close(entry);
    return false;
}

bool LocalFileSystemPosix::SetReadOnly(FileSystemEntry& entry, bool readOnly)
{
    struct stat status;
    if (!LinkStatusOf(entry.GetPath(), status))
        return false;
    // Keeps the permission and special bits and drops the file type. Setting removes write access
    // for everyone, clearing returns it to the owner only: 0666 becomes 0444 and then 0644.
    mode_t mode = status.st_mode & 07777;
    if (readOnly)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    return chmod(entry.GetPath(), mode) == 0;
}

bool LocalFileSystemPosix::Copy(FileSystemEntry& source, FileSystemEntry& destination)
{
    // Opening the destination for writing truncates it: when both name the same file, that
    // would destroy the source before a byte is read.
    struct stat sourceStatus;
    struct stat destinationStatus;
    if (StatusOf(source.GetPath(), sourceStatus) && StatusOf(destination.GetPath(), destinationStatus) &&
        sourceStatus.st_dev == destinationStatus.st_dev && sourceStatus.st_ino == destinationStatus.st_ino)
    {
        ErrorStringMsg("Cannot copy a file onto itself: %s", source.GetPath());
        return false;
    }

    FileAccessor reader;
    FileAccessor writer;
    if (!reader.Open(source, FileRead))
        return false;
    if (!writer.Open(destination, FileWrite))
        return false;
    // Measured once, so bytes appended to the source during the copy are left out. A file of
    // 150000 bytes goes over in chunks of 65536, 65536 and 18928.
    const uint64_t size = reader.Size();
    const uint64_t chunk = size < kCopyChunkSize ? size : kCopyChunkSize;
    // Opening the writer has already created or emptied the destination, so an empty source needs
    // no buffer and no loop.
    if (size == 0)
        return true;

    void* buffer = AllocateWithLabel(static_cast<size_t>(chunk), 16, kMemTempAlloc, 0, __FILE__, __LINE__);
    uint64_t written = 0;
    bool ok = true;
    while (written < size)
    {
        const uint64_t remaining = size - written;
        uint64_t count = 0;
        // If the source shrinks meanwhile, Read finds nothing more and answers false, which ends a
        // loop that could otherwise never reach size.
        if (!reader.Read(remaining < chunk ? remaining : chunk, buffer, &count))
        {
            ok = false;
            break;
        }
        uint64_t wrote = 0;
        if (!writer.Write(count, buffer, &wrote))
        {
            ok = false;
            break;
        }
        written += wrote;
    }
    // Reached after success and failure alike, so the buffer is released in both cases. After a
    // failure the destination keeps the part already written.
    FreeWithLabel(buffer, kMemTempAlloc);
    if (!ok)
        return false;
    // Closing flushes the last buffered bytes, so only its result tells whether the whole copy
    // reached the file.
    return writer.Close();
}

bool LocalFileSystemPosix::Move(FileSystemEntry& source, FileSystemEntry& destination)
{
    const core::string from = ToAbsolutePath(source.GetPath());
    const core::string to = ToAbsolutePath(destination.GetPath());
    // rename replaces an existing destination file and does not copy between file systems; that
    // case fails with FileErrorCrossDevice on the source entry.
    if (rename(from.c_str(), to.c_str()) != 0)
    {
        source.SetLastError(FileErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool LocalFileSystemPosix::Enumerate(FileSystemEntry& entry, FileEntryInfoList& listing, bool recursive, void* context,
                                     int filterFlags)
{
    const char* path = entry.GetPath();
    DIR* directory = opendir(path);
    if (directory == nullptr)
        return false;

    core::string prefix(path);
    if (prefix.empty() || prefix[prefix.size() - 1] != '/')
        prefix += "/";

    bool ok = true;
    while (dirent* item = readdir(directory))
    {
        const char* name = item->d_name;
        // Both names are in the directory itself; following them would list the directory again or
        // climb to its parent.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        core::string itemPath(prefix);
        itemPath += name;

        FileEntryInfo info;
        // The fields must start at zero because stat fails for a link with a missing target; such
        // an item is still listed, as no directory and with no modification time.
        std::memset(&info, 0, sizeof(info));
        if (!SetFileEntryInfoPath(info, itemPath.c_str(), itemPath.size()))
        {
            ErrorStringMsg("Skipping a directory item whose path is longer than %zu characters: %.80s...",
                           kMaxFilePathLength, itemPath.c_str());
            continue;
        }
        struct stat status;
        if (StatusOf(info.path, status))
        {
            info.isDirectory = S_ISDIR(status.st_mode);
            info.modified = DateTimeFromUnixSeconds(static_cast<int64_t>(status.st_mtime));
        }
        struct stat linkStatus;
        info.isSymbolicLink = LinkStatusOf(info.path, linkStatus) && S_ISLNK(linkStatus.st_mode);
        info.isHidden = name[0] == '.';
        // The test comes before the descent, so a directory rejected by the filter hides
        // everything below it as well.
        if (IsRejectedByListingFilter(info, name, filterFlags))
            continue;
        // Added before its content, so in a recursive listing a directory always precedes the
        // items inside it.
        listing.push_back(info);

        // A link to a directory is listed but not entered: a link back up the tree would
        // otherwise recurse without end.
        if (recursive && info.isDirectory && !info.isSymbolicLink)
        {
            FileSystemEntry child(info.path, *this);
            // A subdirectory that cannot be opened ends the whole walk with false, while the items
            // gathered so far stay in the listing.
            if (!Enumerate(child, listing, true, context, filterFlags))
            {
                ok = false;
                break;
            }
        }
    }
    closedir(directory);
    return ok;
}

bool LocalFileSystemPosix::Touch(FileSystemEntry& entry)
{
    // A null time pointer sets both access and modification time to now. A missing file is not
    // created; the call fails.
    return utimes(entry.GetPath(), nullptr) == 0;
}

bool LocalFileSystemPosix::Exists(FileSystemEntry& entry)
{
    // Follows links, so a link whose target is missing does not exist by this test, although
    // Enumerate lists it.
    return access(entry.GetPath(), F_OK) == 0;
}

core::string LocalFileSystemPosix::GetBundleFolder()
{
    // No application folder is known on this platform.
    return core::string(kMemString);
}

core::string LocalFileSystemPosix::GetApplicationFolder()
{
    return ParentPath(GetBundleFolder());
}

core::string LocalFileSystemPosix::GetManagedFolder()
{
    return JoinPath(GetDataFolder(), core::string("Managed"));
}

core::string LocalFileSystemPosix::GetDataFolder()
{
    return JoinPath(GetApplicationFolder(), core::string("Data"));
}

core::string LocalFileSystemPosix::GetContentsFolder()
{
    return GetBundleFolder();
}

core::string LocalFileSystemPosix::GetCachesFolder()
{
    const core::string library = GetLibraryFolder();
    const core::string caches = JoinPath(library, core::string("Caches"));
    // Without a library folder nothing is created. A failed mkdir is only logged, so callers may
    // receive a path that does not exist.
    if (!library.empty() && !IsExistingDirectory(caches.c_str()))
    {
        if (mkdir(caches.c_str(), 0755) != 0)
            PrintConsole("CreateDirectory '%s' failed: %s\n", caches.c_str(), std::strerror(errno));
    }
    return caches;
}

core::string LocalFileSystemPosix::GetLibraryFolder()
{
    return GetUserConfigFolder();
}

core::string LocalFileSystemPosix::GetUserConfigFolder()
{
    // The same folder the preferences store uses, created here on first use.
    core::string folder = ::GetUserConfigFolder();
    if (folder.empty())
        return folder;
    if (!IsExistingDirectory(folder.c_str()))
    {
        PrintConsole("Creating user config folder: %s\n", folder.c_str());
        // Only the owner gets access. Just the last level is created, and the path is returned
        // whether or not that worked.
        mkdir(folder.c_str(), 0700);
    }
    return folder;
}

core::string LocalFileSystemPosix::GetLastErrorText()
{
    // Always empty: this handler keeps its errors in the entries, not as text.
    return core::string(kMemString);
}

bool LocalFileSystemPosix::GetAvailableDiskSpace(const char* path, uint64_t& bytes)
{
    struct statvfs statistics;
    if (path == nullptr || statvfs(path, &statistics) != 0)
    {
        PrintConsole("statvfs failed with errno=%d; path was %s\n", errno, path != nullptr ? path : "");
        return false;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both are widened first so that the product is computed in 64 bits.
    bytes = static_cast<uint64_t>(statistics.f_bavail) * static_cast<uint64_t>(statistics.f_frsize);
    return true;
}

const core::string& LocalFileSystemPosix::GetHomeDirectory()
{
    if (!m_HomeDirectory.empty())
        return m_HomeDirectory;
    if (const char* home = getenv("HOME"))
    {
        m_HomeDirectory = home;
        return m_HomeDirectory;
    }
    passwd record;
    passwd* found = nullptr;
    char buffer[4096];
    // A missing user record is reported as success with a null result, hence the separate test of
    // found. The record's strings live in the local buffer, so the directory is taken into the
    // member before returning.
    if (getpwuid_r(getuid(), &record, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        m_HomeDirectory = found->pw_dir;
    return m_HomeDirectory;
}
