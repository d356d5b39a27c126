#pragma once
// An IFile over MemoryFileData. The file holds one counted reference on its storage from
// construction until Close (or destruction). One thread at a time per file; the storage locks
// itself, so files on the same storage may live on different threads. Reads need FileRead or
// FileReadWrite, writes and SetLength anything but FileRead; a refused call answers false.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/IFile.h"

class MemoryFileData;

class MemoryFile : public IFile
{
public:
    // With data, takes a reference on it; without, creates multi-block storage under label.
    MemoryFile(MemoryLabel label, MemoryFileData* data, FileOpenMode mode);
    ~MemoryFile() override;

    bool IsOpen() const override { return m_Data != nullptr; }
    bool Close() override;
    bool ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool Read(uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool WriteAt(uint64_t position, uint64_t size, const void* source, uint64_t* bytesWritten) override;
    bool Write(uint64_t size, const void* source, uint64_t* bytesWritten) override;
    // Origin 3 counts back from the end (length - offset); a target past the end is refused.
    bool Seek(uint64_t offset, FileSeekOrigin origin) override;
    uint64_t Position() const override { return m_Position; }
    bool SetLength(uint64_t length) override;
    uint64_t Length() const override;
    bool IsSeekable() const override { return true; }

    MemoryFileData* GetData() const { return m_Data; }
    MemoryLabel GetMemoryLabel() const { return m_MemoryLabel; }

private:
    MemoryFileData* m_Data;
    FileOpenMode m_Mode;
    MemoryLabel m_MemoryLabel;
    uint64_t m_Position;
};

// An entry whose one open reads (and writes) the given bytes: single-block storage over them
// (borrowed unless takeOwnership) and a memory file that holds the only reference, owned by the
// adapter. Closing the entry destroys the file and the storage, never borrowed bytes.
FileSystemEntry MakeMemoryFileEntry(MemoryLabel label, FileOpenMode mode, void* data, uint64_t size,
                                    bool takeOwnership);
