#pragma once
// Lets an IFile stand behind a FileSystemEntry, so tables held in memory are parsed with the
// same accessor code that reads the disk. MakeEntryForIFile answers an entry with an empty path,
// no file system handler and a new adapter as its accessor handler. The entry supports exactly
// one open-close cycle: opening it (any mode) serves the IFile through the accessor calls, and
// the adapter's Close destroys the adapter (and the file when it owns it) and clears the
// entry's accessor handler, so later calls through that accessor answer false.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/FileSystemHandler.h"

class IFile;

class IFileAdapter : public FileAccessorHandler
{
public:
    IFileAdapter(IFile* file, MemoryLabel label, bool ownsFile);

    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    bool ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                uint64_t* bytesRead) override;
    bool Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead) override;
    bool WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                 uint64_t* bytesWritten) override;
    bool Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten) override;
    bool Close(FileSystemEntry& entry) override;
    bool Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin) override;
    uint64_t Position(FileSystemEntry& entry) override;
    bool SetLength(FileSystemEntry& entry, uint64_t length) override;
    uint64_t Size(FileSystemEntry& entry) override;

private:
    IFile* m_File;
    MemoryLabel m_MemoryLabel;
    bool m_OwnsFile;
};

// The adapter is allocated under label (alignment 16); file, when owned, must have been
// allocated under the same label.
FileSystemEntry MakeEntryForIFile(MemoryLabel label, IFile* file, bool ownsFile);
