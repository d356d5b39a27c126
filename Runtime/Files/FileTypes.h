#pragma once
// Value types shared by every file handler: the failure codes stored in an entry, the open
// modes, seek origins and lock operations, file times, the directory-listing record and its
// filter. Plain data and pure functions; any thread may use them. Nothing here logs.

#include <cstddef>
#include <cstdint>

enum FileError : uint32_t
{
    FileErrorNone = 0,
    FileErrorNotFound = 1,
    FileErrorAccessDenied = 9,
    FileErrorCrossDevice = 10,
    FileErrorUnknown = 14,
    FileErrorNotSupported = 15,
    // The path does not fit an entry (kMaxFilePathLength); it is refused, never shortened.
    FileErrorPathTooLong = 16,
};

enum FileOpenMode : int32_t
{
    FileRead = 0,      // existing file, read only
    FileWrite = 1,     // create or truncate, write only
    FileReadWrite = 2, // existing file read and write; created when missing
    FileAppend = 3,    // create when missing, position at the end
};

enum FileSeekOrigin : int32_t
{
    kFileSeekBegin = 1,
    kFileSeekCurrent = 2,
    kFileSeekEnd = 3,
};

enum FileLockOperation : int32_t
{
    kFileLockShared = 1,
    kFileLockExclusive = 2,
    kFileUnlock = 8,
};

// Entry and listing paths: at most this many characters plus the terminating NUL.
constexpr size_t kMaxFilePathLength = 1039;
constexpr size_t kFilePathBufferSize = kMaxFilePathLength + 1;

// 100-nanosecond ticks since the start of year 1; 0 means no time is known.
typedef int64_t DateTime;
constexpr int64_t kDateTimeTicksPerSecond = 10000000;
constexpr int64_t kDateTimeTicksAtUnixEpoch = 621355968000000000LL;

inline DateTime DateTimeFromUnixSeconds(int64_t seconds)
{
    return seconds * kDateTimeTicksPerSecond + kDateTimeTicksAtUnixEpoch;
}

// One item of a directory listing.
struct FileEntryInfo
{
    char path[kFilePathBufferSize];
    DateTime modified;
    bool isDirectory;
    bool isSymbolicLink;
    bool isHidden;
};

// Filter bits of a listing; an item is dropped when any selected rule matches.
enum FileListingFilter : int32_t
{
    kFileListKeepAll = 0,
    kFileListSkipHiddenFiles = 2,
    kFileListSkipHiddenDirectories = 4,
    kFileListSkipVisibleFiles = 8,
    kFileListSkipVisibleDirectories = 16,
    kFileListSkipDotCvsAndBackups = 0x20, // names beginning with '.', "cvs", or ending with '~'
    kFileListSkipTemporaryFiles = 0x40,   // files (not directories) ending with ".tmp"
};

// True when the filter drops the record; name is the item's own name (last path component).
bool IsRejectedByListingFilter(const FileEntryInfo& info, const char* name, int filterFlags);

// Copies path into a listing record; false (record untouched) when it is longer than
// kMaxFilePathLength, so a listing never holds a shortened path that names another item.
bool SetFileEntryInfoPath(FileEntryInfo& info, const char* path, size_t length);
