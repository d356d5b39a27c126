#pragma once
// One open file: owns a copy of the entry and forwards open, read, write, seek and close to the
// entry's accessor handler. Not open until the first Open and open ever after (even when that
// Open failed); each Close is forwarded to the handler and destruction closes an open file.
// Every call answers false or 0 when the entry has no accessor handler; the reason for a
// handler's failure is in GetEntry().GetLastError(). One thread at a time.

#include "Runtime/Files/FileSystemEntry.h"

#include <cstdint>

class FileAccessor
{
public:
    FileAccessor();
    virtual ~FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    bool Open(const FileSystemEntry& entry, FileOpenMode mode, int flags = 0);
    bool Open(const char* path, FileOpenMode mode, int flags = 0);
    bool Close();

    bool Read(uint64_t size, void* destination, uint64_t* bytesRead = nullptr);
    bool ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead = nullptr);
    bool Write(uint64_t size, const void* source, uint64_t* bytesWritten = nullptr);
    bool WriteAt(uint64_t position, uint64_t size, const void* source, uint64_t* bytesWritten = nullptr);
    bool Seek(uint64_t offset, FileSeekOrigin origin);
    bool SetLength(uint64_t length);
    uint64_t Position();
    uint64_t Size();

    bool IsOpen() const { return m_IsOpen; }
    FileSystemEntry& GetEntry() { return m_Entry; }
    const FileSystemEntry& GetEntry() const { return m_Entry; }

private:
    FileSystemEntry m_Entry;
    bool m_IsOpen;
};
