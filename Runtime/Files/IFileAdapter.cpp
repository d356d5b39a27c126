#include "Runtime/Files/IFileAdapter.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/IFile.h"

#include <new>

namespace
{
IFile* OpenFile(FileSystemEntry& entry)
{
    return static_cast<IFile*>(entry.GetOpenHandle());
}
} // namespace

IFileAdapter::IFileAdapter(IFile* file, MemoryLabel label, bool ownsFile)
    : m_File(file), m_MemoryLabel(label), m_OwnsFile(ownsFile)
{
}

bool IFileAdapter::Open(FileSystemEntry& entry, FileOpenMode, int)
{
    entry.SetOpenHandle(m_File);
    return true;
}

bool IFileAdapter::ReadAt(FileSystemEntry& entry, uint64_t position, uint64_t size, void* destination,
                          uint64_t* bytesRead)
{
    IFile* file = OpenFile(entry);
    return file != nullptr && file->ReadAt(position, size, destination, bytesRead);
}

bool IFileAdapter::Read(FileSystemEntry& entry, uint64_t size, void* destination, uint64_t* bytesRead)
{
    IFile* file = OpenFile(entry);
    return file != nullptr && file->Read(size, destination, bytesRead);
}

bool IFileAdapter::WriteAt(FileSystemEntry& entry, uint64_t position, uint64_t size, const void* source,
                           uint64_t* bytesWritten)
{
    IFile* file = OpenFile(entry);
    return file != nullptr && file->WriteAt(position, size, source, bytesWritten);
}

bool IFileAdapter::Write(FileSystemEntry& entry, uint64_t size, const void* source, uint64_t* bytesWritten)
{
    IFile* file = OpenFile(entry);
    return file != nullptr && file->Write(size, source, bytesWritten);
}

bool IFileAdapter::Close(FileSystemEntry& entry)
{
    bool result = true;
    const MemoryLabel label = m_MemoryLabel;
    if (m_OwnsFile && m_File != nullptr)
    {
        result = m_File->Close();
        VIREL_DELETE(m_File, label);
    }
    this->~IFileAdapter();
    FreeWithLabel(this, label);
    entry.SetOpenHandle(nullptr);
    entry.SetAccessorHandler(nullptr);
    return result;
}

bool IFileAdapter::Seek(FileSystemEntry& entry, uint64_t offset, FileSeekOrigin origin)
{
    IFile* file = OpenFile(entry);
    return file != nullptr && file->Seek(offset, origin);
}

uint64_t IFileAdapter::Position(FileSystemEntry& entry)
{
    IFile* file = OpenFile(entry);
    return file != nullptr ? file->Position() : 0;
}

bool IFileAdapter::SetLength(FileSystemEntry& entry, uint64_t length)
{
    IFile* file = OpenFile(entry);
    return file != nullptr && file->SetLength(length);
}

uint64_t IFileAdapter::Size(FileSystemEntry& entry)
{
    IFile* file = OpenFile(entry);
    return file != nullptr ? file->Length() : 0;
}

FileSystemEntry MakeEntryForIFile(MemoryLabel label, IFile* file, bool ownsFile)
{
    void* memory = AllocateWithLabel(sizeof(IFileAdapter), 16, label, 0, __FILE__, __LINE__);
    IFileAdapter* adapter = new (memory) IFileAdapter(file, label, ownsFile);
    FileSystemEntry entry;
    entry.SetHandlers(nullptr, adapter);
    return entry;
}
