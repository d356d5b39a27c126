#pragma once
// File: one file opened through the virtual file system for reading and writing, with its own
// current position. It owns its FileSystemEntry and FileAccessor (both allocated with the
// Resource label) from a successful Open until Close or destruction. One thread at a time.
//
// Failure: Open, Read and Write answer false or 0 and leave the file closed (a failed Open) or
// as it was; only a failing Close is logged ("Closing file <path>"). Nothing throws.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Files/FileTypes.h"

#include <cstdint>

class FileSystemEntry;
class FileAccessor;

class File
{
public:
    // Flag of Open: a failed open is tried again up to four more times, 0.2 seconds apart.
    static constexpr int kRetryOnOpenFail = 1 << 1;
    static constexpr int kOpenRetries = 4;
    static constexpr double kOpenRetryDelaySeconds = 0.2;

    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Resolves the path and opens it in the mode; a file already open is closed first.
    bool Open(const char* path, FileOpenMode mode, int flags = 0);
    // Closes and releases the entry and accessor, and resets the position. False (logged)
    // when the handler could not close the file; a file not open closes quietly as true.
    bool Close();

    // Reads at an absolute position; the position becomes position + bytes read.
    uint64_t Read(uint64_t position, void* buffer, uint64_t size);
    // Reads at the current position and advances it.
    uint64_t Read(void* buffer, uint64_t size);
    // Writes at the current position and advances by the bytes written; true only when all were.
    bool Write(const void* buffer, uint64_t size);

    uint64_t GetFileLength() const;
    bool IsOpen() const { return m_Entry != nullptr && m_Accessor != nullptr; }
    uint64_t GetPosition() const { return m_Position; }
    // Moves the position that reads and writes without one start at.
    void SetPosition(uint64_t position) { m_Position = position; }
    const core::string& GetPath() const { return m_Path; }
    FileOpenMode GetOpenMode() const { return m_Mode; }

private:
    // Frees the entry and accessor without closing.
    void Release();

    FileSystemEntry* m_Entry;
    FileAccessor* m_Accessor;
    uint64_t m_Position;
    core::string m_Path;
    FileOpenMode m_Mode;
};
