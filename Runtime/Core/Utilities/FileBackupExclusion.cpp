/*
 * Marks a file by writing an extended attribute through its path and unmarks it by removing that
 * attribute, so the file system holds the only state.
 */
#include "Runtime/Core/Utilities/FileBackupExclusion.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

const char kFileBackupAttribute[] = "user.com.apple.MobileBackup";

bool SetFileBackupExclusion(const char* path, bool exclude)
{
    if (path == nullptr || path[0] == '\0')
    {
        ErrorString("Backup exclusion: no path");
        return false;
    }
    if (exclude)
    {
        const char value = 1;
        // With flags 0 the call creates the attribute or replaces an existing one, so marking
        // twice succeeds.
        if (setxattr(path, kFileBackupAttribute, &value, 1, 0) == 0)
            return true;
    }
    else if (removexattr(path, kFileBackupAttribute) == 0 || errno == ENODATA)
        return true;
    ErrorStringMsg("Backup exclusion: cannot %s the attribute of %s (%s)", exclude ? "set" : "remove", path,
                   std::strerror(errno));
    return false;
}
