#pragma once
// Lets an IFile stand behind a FileSystemEntry, so tables held in memory are parsed with the
// same accessor code that reads the disk. MakeEntryForIFile answers an entry with an empty path,
// no file system handler and a new adapter as its accessor handler. The entry supports exactly
// one open-close cycle: opening it (any mode) serves the IFile through the accessor calls, and
// the adapter's Close destroys the adapter (and the file when it owns it) and clears the
// entry's accessor handler, so later calls through that accessor answer false.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/IFileStreamSlots.h"

class IFile;

// Reads, writes and seeks go to the IFile (IFileStreamSlots).
class IFileAdapter : public IFileStreamSlots<FileAccessorHandler>
{
public:
    IFileAdapter(IFile* file, MemoryLabel label, bool ownsFile);

    // Any mode: serves the file; always succeeds.
    bool Open(FileSystemEntry& entry, FileOpenMode mode, int flags) override;
    // Closes and destroys the file when owned, then destroys the adapter itself.
    bool Close(FileSystemEntry& entry) override;
    // The file's length; 0 while the entry is not open.
    uint64_t Size(FileSystemEntry& entry) override;

private:
    IFile* m_File;
    MemoryLabel m_MemoryLabel;
    bool m_OwnsFile;
};

// The adapter is allocated under label (alignment 16); file, when owned, must have been
// allocated under the same label.
FileSystemEntry MakeEntryForIFile(MemoryLabel label, IFile* file, bool ownsFile);
