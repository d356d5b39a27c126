/*
 * Holds the answers a handler falls back on for slots it does not override, and the code that ends
 * a handler's life. Refusals go through two small helpers, one for plain operations and one for
 * transfers, which also clears the byte count. Queries with a truthful plain answer return it and
 * leave the entry's last error as it was. Release pairs with Retain and with the reference a new
 * handler starts with.
 */
#include "Runtime/Files/FileSystemHandler.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <cstring>

namespace
{
bool UnsupportedTransfer(FileSystemEntry& entry, uint64_t* count)
{
    // The count is optional; when given it is zeroed, so a caller that looks at it after a refusal
    // does not use a stale number.
    if (count != nullptr)
        *count = 0;
    entry.SetLastError(FileErrorNotSupported);
    return false;
}
} // namespace

bool FileAccessorHandler::Unsupported(FileSystemEntry& entry)
{
    entry.SetLastError(FileErrorNotSupported);
    return false;
}

bool FileAccessorHandler::ReadAt(FileSystemEntry& entry, uint64_t, uint64_t, void*, uint64_t* bytesRead)
{
    return UnsupportedTransfer(entry, bytesRead);
}

bool FileAccessorHandler::Read(FileSystemEntry& entry, uint64_t, void*, uint64_t* bytesRead)
{
    return UnsupportedTransfer(entry, bytesRead);
}

bool FileAccessorHandler::WriteAt(FileSystemEntry& entry, uint64_t, uint64_t, const void*, uint64_t* bytesWritten)
{
    return UnsupportedTransfer(entry, bytesWritten);
}

bool FileAccessorHandler::Write(FileSystemEntry& entry, uint64_t, const void*, uint64_t* bytesWritten)
{
    return UnsupportedTransfer(entry, bytesWritten);
}

bool FileAccessorHandler::Seek(FileSystemEntry& entry, uint64_t, FileSeekOrigin)
{
    return Unsupported(entry);
}

uint64_t FileAccessorHandler::Position(FileSystemEntry&)
{
    return 0;
}

bool FileAccessorHandler::SetLength(FileSystemEntry& entry, uint64_t)
{
    return Unsupported(entry);
}

void FileSystemHandler::Release()
{
    // fetch_sub answers the count from before the decrement: of two holders the first reads 2 and
    // leaves, the second reads 1 and destroys. The acquire-release order makes what other holders
    // wrote before letting go visible to the destructor.
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Copied first because the member dies with the object, while the block must still be
        // freed under that label. The destructor is virtual, so the derived handler's part runs
        // too.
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

bool FileSystemHandler::ResolvesRelativePaths() const
{
    return false;
}

bool FileSystemHandler::GetParentDirectory(const char*, core::string&)
{
    return false;
}

const char* FileSystemHandler::GetLastPathComponent(const char* path) const
{
    // The answer points into path and lives only as long as it does. A '/' wins even over a later
    // '\': "a/b\c" gives "b\c", and "a/b/" gives an empty name.
    if (const char* slash = std::strrchr(path, '/'))
        return slash + 1;
    if (const char* backslash = std::strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

bool FileSystemHandler::IsSymbolicLink(FileSystemEntry&)
{
    return false;
}

bool FileSystemHandler::IsReadOnly(FileSystemEntry& entry)
{
    return Unsupported(entry);
}

DateTime FileSystemHandler::GetLastModified(FileSystemEntry&)
{
    return 0;
}

bool FileSystemHandler::IsLocked(FileSystemEntry&)
{
    return false;
}

bool FileSystemHandler::SetAttributes(FileSystemEntry& entry, int, int)
{
    return Unsupported(entry);
}

bool FileSystemHandler::CreateFile(FileSystemEntry& entry)
{
    return Unsupported(entry);
}

bool FileSystemHandler::CreateDirectory(FileSystemEntry& entry)
{
    return Unsupported(entry);
}

bool FileSystemHandler::Delete(FileSystemEntry& entry, bool)
{
    return Unsupported(entry);
}

bool FileSystemHandler::GetRealPath(const char*, FileSystemEntry& out)
{
    // With no source entry to hold the error, it goes to the output entry, whose binding is left
    // unchanged.
    return Unsupported(out);
}

bool FileSystemHandler::Lock(FileSystemEntry& entry, FileLockOperation)
{
    return Unsupported(entry);
}

bool FileSystemHandler::SetReadOnly(FileSystemEntry& entry, bool)
{
    return Unsupported(entry);
}

bool FileSystemHandler::Copy(FileSystemEntry& source, FileSystemEntry&)
{
    return Unsupported(source);
}

bool FileSystemHandler::Move(FileSystemEntry& source, FileSystemEntry&)
{
    return Unsupported(source);
}

bool FileSystemHandler::Enumerate(FileSystemEntry& entry, FileEntryInfoList&, bool, void*, int)
{
    return Unsupported(entry);
}

bool FileSystemHandler::Touch(FileSystemEntry& entry)
{
    return Unsupported(entry);
}
