/*
 * Decides which listing items a filter drops and writes paths into listing records.
 */
#include "Runtime/Files/FileTypes.h"

#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

bool IsRejectedByListingFilter(const FileEntryInfo& info, const char* name, int filterFlags)
{
    if (filterFlags == 0)
        return false;
    // Hidden and visible items have separate bits: with filter 2 a hidden file is dropped, but a
    // hidden directory and a visible file stay.
    if (info.isHidden)
    {
        if ((filterFlags & kFileListSkipHiddenFiles) && !info.isDirectory)
            return true;
        if ((filterFlags & kFileListSkipHiddenDirectories) && info.isDirectory)
            return true;
    }
    else
    {
        if ((filterFlags & kFileListSkipVisibleFiles) && !info.isDirectory)
            return true;
        if ((filterFlags & kFileListSkipVisibleDirectories) && info.isDirectory)
            return true;
    }
    // Applies to files and directories alike, hidden or not.
    if (filterFlags & kFileListSkipDotCvsAndBackups)
    {
        if (name[0] == '.' || CompareNoCase(name, "cvs") == 0 || EndsWith(name, "~"))
            return true;
    }
    if ((filterFlags & kFileListSkipTemporaryFiles) && !info.isDirectory && EndsWithNoCase(name, ".tmp"))
        return true;
    return false;
}

bool SetFileEntryInfoPath(FileEntryInfo& info, const char* path, size_t length)
{
    // A length of 1039 still fits, with the NUL at index 1039, the buffer's last; path itself need
    // not be terminated.
    if (length > kMaxFilePathLength)
        return false;
    std::memcpy(info.path, path, length);
    info.path[length] = 0;
    return true;
}
