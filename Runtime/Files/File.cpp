/*
 * Keeps a file system entry, its accessor and a current position together as one open file. Open
 * creates both objects and Release frees both, so their presence is what counts as being open.
 * Each transfer passes an explicit offset to the accessor and then updates the position, which
 * reads and writes share: a write after a positioned read continues where that read ended.
 */
#include "Runtime/Files/File.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/FileUtilities.h"

File::File() : m_Entry(nullptr), m_Accessor(nullptr), m_Position(0), m_Path(kMemString), m_Mode(FileRead) {}

File::~File()
{
    Close();
}

void File::Release()
{
    if (m_Accessor != nullptr)
        VIREL_DELETE(m_Accessor, kMemResource);
    if (m_Entry != nullptr)
        VIREL_DELETE(m_Entry, kMemResource);
    m_Accessor = nullptr;
    m_Entry = nullptr;
    m_Position = 0;
}

bool File::Open(const char* path, FileOpenMode mode, int flags)
{
    if (IsOpen())
        Close();
    else
        Release();

    m_Path = ResolveAbsolutePath(path);
    m_Mode = mode;
    m_Entry = VIREL_NEW(FileSystemEntry, kMemResource)(m_Path.c_str());
    m_Accessor = VIREL_NEW(FileAccessor, kMemResource)();

    // With the retry flag this makes five attempts with four pauses, so a failing open sleeps for
    // about 0.8 seconds in total.
    const int attempts = (flags & kRetryOnOpenFail) != 0 ? 1 + kOpenRetries : 1;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (attempt > 0)
            Thread::Sleep(kOpenRetryDelaySeconds);
        if (m_Accessor->Open(*m_Entry, mode, flags))
        {
            // Appending starts at the current end: in a file of 300 bytes the first write goes to
            // offset 300.
            m_Position = mode == FileAppend ? m_Accessor->Size() : 0;
            return true;
        }
    }
    // Nothing was opened, so there is nothing to close and nothing to report.
    Release();
    return false;
}

bool File::Close()
{
    bool closed = true;
    if (m_Accessor != nullptr && m_Accessor->IsOpen() && !m_Accessor->Close())
    {
        core::string message("Closing file ");
        message += m_Path;
        ErrorString(message.c_str());
        closed = false;
    }
    // Runs even after a failed close, so the object can be opened again.
    Release();
    return closed;
}

uint64_t File::Read(uint64_t position, void* buffer, uint64_t size)
{
    if (!IsOpen() || buffer == nullptr || size == 0)
        return 0;
    uint64_t bytesRead = 0;
    // A failed read that still delivered bytes counts as a short read. Asking for 100 bytes at 60
    // and getting 40 returns 40 and moves the position to 100.
    if (!m_Accessor->ReadAt(position, size, buffer, &bytesRead) && bytesRead == 0)
        return 0;
    m_Position = position + bytesRead;
    return bytesRead;
}

uint64_t File::Read(void* buffer, uint64_t size)
{
    return Read(m_Position, buffer, size);
}

bool File::Write(const void* buffer, uint64_t size)
{
    if (!IsOpen() || (buffer == nullptr && size > 0))
        return false;
    if (size == 0)
        return true;
    uint64_t bytesWritten = 0;
    m_Accessor->WriteAt(m_Position, size, buffer, &bytesWritten);
    // A partial write still advances: 30 of 50 bytes moves the position by 30 and returns false.
    m_Position += bytesWritten;
    return bytesWritten == size;
}

uint64_t File::GetFileLength() const
{
    return IsOpen() ? m_Entry->Size() : 0;
}
