/*
 * Turns requests made with a plain path into operations on a short-lived entry: the path is made
 * absolute, an entry on the stack binds it to its handler, the question is asked, and the binding
 * ends with the function. Whole-file and range reads go through File instead, and listings through
 * the file system, whose results are renamed here before they enter the caller's set. The
 * clipboard string is the one piece of state kept here; it is created by the first set and freed
 * by the cleanup callback, which has to be registered for that to happen.
 */
#include "Runtime/Files/FileUtilities.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FilesLibrary.h"

#include <cstring>

namespace
{
core::string* s_CopyBuffer = nullptr;

void CleanupCopyBuffer(void*)
{
    // The string exists only if some text was set. Nulling the pointer lets a later get answer
    // empty and a later set allocate again.
    if (s_CopyBuffer != nullptr)
    {
        VIREL_DELETE(s_CopyBuffer, kMemString);
        s_CopyBuffer = nullptr;
    }
}

// The parent of a path: everything before its last '/', or empty when it has none.
core::string ParentOf(const core::string& path)
{
    // "/data/a" gives "/data", while "/data" has its slash at index 0 and gives an empty string,
    // which ends the climb in CreateDirectoryRecursive.
    const size_t slash = path.rfind('/');
    if (slash == core::string::npos)
        return core::string(kMemString);
    return core::string(path.c_str(), slash, kMemString);
}

// Cuts base off the front of path, comparing case-sensitively. With base "/data", "/data//x/y"
// becomes "x/y". A base that already ends in '/' also matches: for "/data/" and "/data/x" the rest
// begins at "x" and is accepted because of the base's last character.
core::string RelativeTo(const char* path, const core::string& base)
{
    // An empty base means no renaming; leaving early also keeps base[length - 1] below within the
    // string.
    const size_t length = base.size();
    if (length == 0 || std::strncmp(path, base.c_str(), length) != 0)
        return core::string(path, std::strlen(path), kMemString);
    // The base must end at a separator, or "/data2/x" would count as below "/data".
    const char* rest = path + length;
    if (*rest != '/' && *rest != '\0' && base[length - 1] != '/')
        return core::string(path, std::strlen(path), kMemString);
    while (*rest == '/')
        ++rest;
    // The base itself would become an empty name; it stays whole.
    if (*rest == '\0')
        return core::string(path, std::strlen(path), kMemString);
    return core::string(rest, std::strlen(rest), kMemString);
}
} // namespace

core::string ResolveAbsolutePath(const char* path)
{
    // A null path becomes an empty string, so callers can take c_str() of the result without a
    // check of their own.
    if (path == nullptr)
        return core::string(kMemString);
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr)
        return core::string(path, std::strlen(path), kMemString);
    return fileSystem->ResolveAbsolutePath(path);
}

bool IsAbsolutePath(const char* path)
{
    FileSystem* fileSystem = GetFileSystem();
    return path != nullptr && fileSystem != nullptr && fileSystem->IsAbsolutePath(path);
}

bool IsPathServedByMountedHandler(const char* path)
{
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr)
        return false;
    FileSystemHandler* handler = fileSystem->FindHandler(path);
    FileSystemHandler* root = fileSystem->GetRootHandler();
    // Both lookups hand over a reference that must be released here. The pointers are compared
    // while those references are still held, so neither handler can have been destroyed and its
    // address reused.
    const bool mounted = handler != root;
    handler->Release();
    root->Release();
    return mounted;
}

bool DirectoryExists(const char* path)
{
    FileSystemEntry entry(ResolveAbsolutePath(path).c_str());
    return entry.Exists() && entry.IsDirectory();
}

bool FileExists(const char* path)
{
    FileSystemEntry entry(ResolveAbsolutePath(path).c_str());
    return entry.Exists() && !entry.IsDirectory();
}

bool CreateDirectory(const char* path)
{
    const core::string absolute = ResolveAbsolutePath(path);
    FileSystemEntry entry(absolute.c_str());
    // An existing directory counts as success, so repeated calls are harmless; an existing file
    // makes the call fail without a console line.
    if (entry.Exists())
        return entry.IsDirectory();
    if (entry.CreateDirectory())
        return true;
    FileSystem* fileSystem = GetFileSystem();
    const core::string error = fileSystem != nullptr ? fileSystem->GetLastErrorText() : core::string();
    const core::string current = fileSystem != nullptr ? fileSystem->GetCurrentDirectory() : core::string();
    PrintConsole("CreateDirectory '%s' failed: %s (current dir: %s)\n", absolute.c_str(), error.c_str(),
                 current.c_str());
    return false;
}

bool CreateDirectoryRecursive(const char* path)
{
    // An empty path has no parents to create, so it skips the climb.
    if (path == nullptr || path[0] == '\0')
        return CreateDirectory("");
    const core::string absolute = ResolveAbsolutePath(path);
    FileSystemEntry entry(absolute.c_str());
    if (entry.Exists())
        return entry.IsDirectory();

    // Climbs until an ancestor exists or no parent is left, then creates on the way back. If only
    // "/a" exists, a request for "/a/b/c" recurses once for "/a/b", creates it, and then creates
    // "/a/b/c". A parent that cannot be made stops the call before the child is tried.
    const core::string parent = ParentOf(absolute);
    if (!parent.empty())
    {
        FileSystemEntry parentEntry(parent.c_str());
        if (!parentEntry.Exists() && !CreateDirectoryRecursive(parent.c_str()))
            return false;
    }
    return CreateDirectory(absolute.c_str());
}

bool DeletePath(const char* path)
{
    FileSystemEntry entry(ResolveAbsolutePath(path).c_str());
    return entry.Exists() && entry.Delete(true);
}

uint64_t GetFileLength(const char* path)
{
    FileSystemEntry entry(ResolveAbsolutePath(path).c_str());
    return entry.Size();
}

bool ReadTextFile(const char* path, core::string& contents)
{
    File file;
    if (!file.Open(path, FileRead))
    {
        // Assigning a fresh string drops the old contents while passing on the caller's own memory
        // label.
        contents = core::string(contents.get_memory_label());
        return false;
    }
    const uint64_t size = file.GetFileLength();
    contents.resize(static_cast<size_t>(size));
    // An empty file skips the read, since there is no first character to point at, and still
    // succeeds with an empty string.
    const uint64_t bytesRead = size > 0 ? file.Read(static_cast<uint64_t>(0), &contents[0], size) : 0;
    // A short read counts as failure: if the length was 10 and 7 bytes arrive, the partial text is
    // thrown away so the caller never sees it.
    if (bytesRead != size)
    {
        contents = core::string(contents.get_memory_label());
        return false;
    }
    return true;
}

uint64_t ReadFileRange(const char* path, void* buffer, uint64_t position, uint64_t size)
{
    File file;
    if (!file.Open(path, FileRead))
        return 0;
    return file.Read(position, buffer, size);
}

bool SetFileFlags(const char* path, int mask, int values)
{
    FileSystemEntry entry(ResolveAbsolutePath(path).c_str());
    return entry.SetAttributes(mask, values);
}

bool IsPathInUse(const char* path)
{
    FileSystemEntry entry(ResolveAbsolutePath(path).c_str());
    return entry.IsLocked();
}

bool EnumerateDirectory(const char* path, bool recursive, SortedPathSet& paths, EnumerateNaming naming,
                        const char* base)
{
    FileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr || path == nullptr)
        return true;
    FileEntryInfoList listing(kMemTempAlloc);
    fileSystem->Enumerate(ResolveAbsolutePath(path).c_str(), listing, recursive, kFileListKeepAll);

    // The prefix stays empty when base is null or names are kept as listed; RelativeTo then
    // returns paths whole.
    core::string prefix(kMemString);
    if (naming == kEnumerateRelativeToCurrentDirectory)
        prefix = fileSystem->GetCurrentDirectory();
    else if (naming == kEnumerateRelativeToBase && base != nullptr)
        prefix = core::string(base, std::strlen(base), kMemString);

    // Names are added to what the set already holds, so several directories can be gathered in one
    // set. Names that become equal after the prefix is cut collapse into one.
    for (size_t i = 0; i < listing.size(); ++i)
    {
        if (naming == kEnumerateAsListed)
            paths.insert(core::string(listing[i].path, std::strlen(listing[i].path), kMemString));
        else
            paths.insert(RelativeTo(listing[i].path, prefix));
    }
    return true;
}

bool EnumerateDirectoryFlat(const char* path, SortedPathSet& paths, EnumerateNaming naming, const char* base)
{
    return EnumerateDirectory(path, false, paths, naming, base);
}

void SetCurrentDirectory(const char* path)
{
    if (FileSystem* fileSystem = GetFileSystem())
        fileSystem->SetCurrentDirectory(path != nullptr ? path : "");
}

void ResetCurrentDirectory()
{
    SetCurrentDirectory("");
}

core::string GetSystemCopyBuffer()
{
    // Returns a copy, so a later set or the cleanup does not touch the caller's string.
    return s_CopyBuffer != nullptr ? *s_CopyBuffer : core::string(kMemString);
}

void SetSystemCopyBuffer(const char* text)
{
    // Allocated under the same label that CleanupCopyBuffer deletes with; the two must stay in
    // step.
    if (s_CopyBuffer == nullptr)
        s_CopyBuffer = VIREL_NEW(core::string, kMemString)(kMemString);
    // Null clears the text but keeps the string object for the next set.
    if (text == nullptr)
        *s_CopyBuffer = core::string(kMemString);
    else
        s_CopyBuffer->assign(text, std::strlen(text));
}

void RegisterFileCopyBufferRecords()
{
    // No start-up callback is needed because the string is created on first use.
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, CleanupCopyBuffer, 0);
}
