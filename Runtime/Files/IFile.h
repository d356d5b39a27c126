#pragma once
// One open file whose bytes do not come from the disk (archive members, memory files). The
// owner of the pointer decides its life; destroying it closes it. Single-threaded per object
// unless the implementation says otherwise. Operations answer false (or 0) on failure; they
// log nothing.

#include "Runtime/Files/FileTypes.h"

#include <cstdint>

class IFile
{
public:
    IFile() = default;
    virtual ~IFile() = default;
    IFile(const IFile&) = delete;
    IFile& operator=(const IFile&) = delete;

    virtual bool IsOpen() const = 0;
    virtual bool Close() = 0;
    // The position becomes position + count.
    virtual bool ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead) = 0;
    virtual bool Read(uint64_t size, void* destination, uint64_t* bytesRead) = 0;
    virtual bool WriteAt(uint64_t position, uint64_t size, const void* source, uint64_t* bytesWritten) = 0;
    virtual bool Write(uint64_t size, const void* source, uint64_t* bytesWritten) = 0;
    virtual bool Seek(uint64_t offset, FileSeekOrigin origin) = 0;
    virtual uint64_t Position() const = 0;
    virtual bool SetLength(uint64_t length) = 0;
    virtual uint64_t Length() const = 0;
    virtual bool IsSeekable() const = 0;
};
