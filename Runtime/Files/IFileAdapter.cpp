/*
 * Puts an IFile behind an entry's accessor calls: MakeEntryForIFile builds the adapter in labelled
 * memory, Open publishes the file as the open handle that the inherited stream slots read, and
 * Close tears it all down.
 */
#include "Runtime/Files/IFileAdapter.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/IFile.h"

#include <new>

IFileAdapter::IFileAdapter(IFile* file, MemoryLabel label, bool ownsFile)
    : m_File(file), m_MemoryLabel(label), m_OwnsFile(ownsFile)
{
}

bool IFileAdapter::Open(FileSystemEntry& entry, FileOpenMode, int)
{
    entry.SetOpenHandle(m_File);
    return true;
}

bool IFileAdapter::Close(FileSystemEntry& entry)
{
    bool result = true;
    // Copied to the stack because the memory is freed with this label after the destructor has
    // already ended the object that held it.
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

uint64_t IFileAdapter::Size(FileSystemEntry& entry)
{
    IFile* file = OpenIFileOf(entry);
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
