#include "Runtime/Files/FileSystemHandler.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/FileSystemEntry.h"

void FileSystemHandler::Release()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        const MemoryLabel label = m_MemoryLabel;
        this->~FileSystemHandler();
        FreeWithLabel(this, label);
    }
}

void FileSystemHandler::InitEntry(FileSystemEntry& entry)
{
    entry.SetHandlers(this, this);
}

void FileSystemHandler::ReleaseEntry(FileSystemEntry&) {}

bool FileSystemHandler::Unsupported(FileSystemEntry& entry)
{
    entry.SetLastError(FileErrorNotSupported);
    return false;
}

bool FileSystemHandler::IsReadOnly(FileSystemEntry& entry)
{
    return Unsupported(entry);
}

bool FileSystemHandler::QueryFlag26(FileSystemEntry&, int)
{
    return false;
}

bool FileSystemHandler::DeleteRecursive(FileSystemEntry& entry)
{
    Delete(entry, true);
    return true;
}

bool FileSystemHandler::SetReadOnly(FileSystemEntry& entry, bool)
{
    return Unsupported(entry);
}

bool FileSystemHandler::Move(FileSystemEntry& source, FileSystemEntry&)
{
    return Unsupported(source);
}

FileSystemHandler::Pair FileSystemHandler::QueryPair37(FileSystemEntry&)
{
    return Pair{0, 0};
}

bool FileSystemHandler::Unsupported42(FileSystemEntry& entry)
{
    return Unsupported(entry);
}

bool FileSystemHandler::ResolvesRelativePaths() const
{
    return false;
}
