/*
 * Replaces a file by writing a temporary sibling, syncing it and renaming it into place, so a
 * reader of the path finds either the old bytes or the new ones. Each step runs only if those
 * before it succeeded, and the first error number is kept as the answer. CreateFolders is separate
 * and has to be called beforehand when the folder may be missing.
 */
#include "Kits/Foundation/DurableFile.h"

#include "Runtime/Core/Utilities/PathNameUtility.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool WriteAll(int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t written = write(descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool IsFolder(const core::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
} // namespace

bool CreateFolders(const core::string& folder)
{
    if (folder.empty())
        return false;
    if (IsFolder(folder))
        return true;
    const core::string parent = ParentPath(folder);
    // The parent's result can be ignored: if it is still missing, mkdir below fails.
    if (!parent.empty() && parent != folder)
        CreateFolders(parent);
    // EEXIST also covers a folder made by someone else since the check above, or a plain file,
    // which IsFolder rejects.
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return IsFolder(folder);
    return false;
}

int ReplaceFileDurably(const core::string& path, const char* data, size_t size)
{
    core::string temporary = path;
    temporary.append(".tmp");
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return errno;
    int error = 0;
    // The data must be on disk before the rename, or a crash could leave the new name with
    // incomplete contents.
    if (!WriteAll(descriptor, data, size) || fsync(descriptor) != 0)
        error = errno;
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        unlink(temporary.c_str());
        return error;
    }
    // The rename lasts only once the folder's entry is on disk.
    const core::string folder = ParentPath(path);
    const int folderDescriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor >= 0)
    {
        fsync(folderDescriptor);
        close(folderDescriptor);
    }
    return 0;
}
