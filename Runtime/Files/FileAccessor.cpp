/*
 * Wraps one entry as an open file and passes file operations to the accessor handler that entry is
 * bound to. Open copies the caller's entry into m_Entry, and later calls hand that same copy to
 * the handler. The handler is fetched from the entry for each operation rather than cached,
 * because opening through a handler chain can bind the entry to a different handler.
 */
#include "Runtime/Files/FileAccessor.h"

#include "Runtime/Files/FileSystemHandler.h"

FileAccessor::FileAccessor() : m_IsOpen(false) {}

FileAccessor::~FileAccessor()
{
    if (m_IsOpen && m_Entry.GetAccessorHandler() != nullptr)
        Close();
}

bool FileAccessor::Open(const FileSystemEntry& entry, FileOpenMode mode, int flags)
{
    // Reopening an accessor must not lose the file it still has open.
    if (m_IsOpen && m_Entry.GetOpenHandle() != nullptr && m_Entry.GetAccessorHandler() != nullptr)
        Close();
    m_Entry = entry;
    // Assigning an entry to itself copies nothing, so Open(GetEntry(), ...) would still carry the
    // old handle at this point; clearing it gives the handler an entry without an open file.
    m_Entry.SetOpenHandle(nullptr);
    m_IsOpen = true;
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->Open(m_Entry, mode, flags);
}

bool FileAccessor::Open(const char* path, FileOpenMode mode, int flags)
{
    FileSystemEntry entry;
    if (!entry.SetPath(path))
    {
        // The refused path leaves this accessor's own entry with the reason.
        m_Entry = entry;
        // Set after the assignment, because copying an entry resets its last error to
        // FileErrorNone.
        m_Entry.SetLastError(FileErrorPathTooLong);
        m_IsOpen = true;
        return false;
    }
    return Open(entry, mode, flags);
}

bool FileAccessor::Close()
{
    // Before the first Open there is nothing to close, so the answer is true without asking a
    // handler. Afterwards the flag stays set, and each further Close reaches the handler again,
    // the destructor's included.
    if (!m_IsOpen)
        return true;
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->Close(m_Entry);
}

bool FileAccessor::Read(uint64_t size, void* destination, uint64_t* bytesRead)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->Read(m_Entry, size, destination, bytesRead);
}

bool FileAccessor::ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->ReadAt(m_Entry, position, size, destination, bytesRead);
}

bool FileAccessor::Write(uint64_t size, const void* source, uint64_t* bytesWritten)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->Write(m_Entry, size, source, bytesWritten);
}

bool FileAccessor::WriteAt(uint64_t position, uint64_t size, const void* source, uint64_t* bytesWritten)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->WriteAt(m_Entry, position, size, source, bytesWritten);
}

bool FileAccessor::Seek(uint64_t offset, FileSeekOrigin origin)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->Seek(m_Entry, offset, origin);
}

bool FileAccessor::SetLength(uint64_t length)
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr && handler->SetLength(m_Entry, length);
}

uint64_t FileAccessor::Position()
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr ? handler->Position(m_Entry) : 0;
}

uint64_t FileAccessor::Size()
{
    FileAccessorHandler* handler = m_Entry.GetAccessorHandler();
    return handler != nullptr ? handler->Size(m_Entry) : 0;
}
