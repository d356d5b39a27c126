#pragma once
// The stream slots of a handler whose open entries keep an IFile as their open handle (the
// memory and archive handlers, and the adapter of MakeEntryForIFile). Each slot forwards to the
// entry's file; an entry without one answers false or 0 and keeps its last error. The handler
// itself still answers Open, Close and Size: how the file is made, released and sized while
// closed is its own. Store the handle as an IFile* (SetOpenHandle(static_cast<IFile*>(file)))
// so that OpenIFileOf reads back the pointer that was stored.

#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/IFile.h"

template <typename HandlerBase> class IFileStreamSlots : public HandlerBase
{
public:
    using HandlerBase::HandlerBase;

    bool ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                uint64_t* bytesRead) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr && file->ReadAt(position, size, destination, bytesRead);
    }
    bool Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr && file->Read(size, destination, bytesRead);
    }
    bool WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                 uint64_t* bytesWritten) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr && file->WriteAt(position, size, source, bytesWritten);
    }
    bool Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr && file->Write(size, source, bytesWritten);
    }
    bool Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr && file->Seek(offset, origin);
    }
    uint64_t Position(FileSystemEntry& entry) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr ? file->Position() : 0;
    }
    bool SetLength(FileSystemEntry& entry, uint64_t length) override
    {
        IFile* file = OpenIFileOf(entry);
        return file != nullptr && file->SetLength(length);
    }

protected:
    ~IFileStreamSlots() override = default;

    static IFile* OpenIFileOf(const FileSystemEntry& entry) { return static_cast<IFile*>(entry.GetOpenHandle()); }
};
