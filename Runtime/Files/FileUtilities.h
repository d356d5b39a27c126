#pragma once
// Path-level file and directory helpers over the virtual file system: each resolves its path to
// the absolute form first and asks the handler that owns it. Any thread may call them; the file
// system's own locking applies, and a path is only as stable as the files on disk. Without a
// file system (before CreateFileSystem) paths stay as given and entries have no handler, so the
// queries answer false or 0.
//
// Failure: the helpers answer false or 0; only CreateDirectory prints a console line on
// failure. Nothing throws. The process clipboard text is kept here too (main thread).

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Files/FileTypes.h"

#include <cstdint>

core::string ResolveAbsolutePath(const char* path);
bool IsAbsolutePath(const char* path);
// Whether a mounted handler (an archive, the asset catalog) claims the path rather than the root
// handler; false without a file system.
bool IsPathServedByMountedHandler(const char* path);

// The entry exists and is a directory.
bool DirectoryExists(const char* path);
// The entry exists and is not a directory.
bool FileExists(const char* path);

// True when the path is a directory already or was created; false when something else is there
// or the handler fails ("CreateDirectory '%s' failed: %s (current dir: %s)" on the console).
bool CreateDirectory(const char* path);
// Creates the missing parents first, outermost first.
bool CreateDirectoryRecursive(const char* path);
// A file, or a directory with everything below it.
bool DeletePath(const char* path);

uint64_t GetFileLength(const char* path);
// The whole file as text; false (and the string emptied) when it cannot be opened or read whole.
bool ReadTextFile(const char* path, core::string& contents);
// Bytes read at the position; 0 when the file cannot be opened.
uint64_t ReadFileRange(const char* path, void* buffer, uint64_t position, uint64_t size);
// The handler's attribute bits selected by mask take the bits of values.
bool SetFileFlags(const char* path, int mask, int values);
// A directory is in use when any file below it is; a file when it cannot be opened or another
// holder has it locked.
bool IsPathInUse(const char* path);

enum EnumerateNaming
{
    kEnumerateRelativeToCurrentDirectory = 0,
    kEnumerateRelativeToBase = 1,
    kEnumerateAsListed = 2,
};

typedef core::set<core::string> SortedPathSet;

// Lists the directory's entries into the sorted set, named as the mode says: relative to the file
// system's current directory, relative to base (the base and the slashes after it cut off; paths
// not under base stay whole) or as the handler listed them.
bool EnumerateDirectory(const char* path, bool recursive, SortedPathSet& paths,
                        EnumerateNaming naming = kEnumerateAsListed, const char* base = nullptr);
bool EnumerateDirectoryFlat(const char* path, SortedPathSet& paths, EnumerateNaming naming = kEnumerateAsListed,
                            const char* base = nullptr);

// The file system's current directory; a path longer than the entries allow is refused (logged).
void SetCurrentDirectory(const char* path);
// Empties the current directory at shutdown.
void ResetCurrentDirectory();

// The process-local clipboard text (the platform's pasteboard is not involved).
core::string GetSystemCopyBuffer();
void SetSystemCopyBuffer(const char* text);
