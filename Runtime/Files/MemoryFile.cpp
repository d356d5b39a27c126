/*
 * Gives a cursor over counted byte storage: Read and Write pass the cursor to ReadAt and WriteAt,
 * which move it to the end of the bytes they handled, so positioned calls shift later sequential
 * ones too. The bytes, their length and their locking live in the storage object; the cursor, the
 * mode and one reference live here. After Close the storage pointer is null, which makes reads,
 * writes and SetLength answer false and Length answer 0.
 */
#include "Runtime/Files/MemoryFile.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/IFileAdapter.h"
#include "Runtime/Files/MemoryFileData.h"

MemoryFile::MemoryFile(MemoryLabel label, MemoryFileData* data, FileOpenMode mode)
    : m_Data(data), m_Mode(mode), m_MemoryLabel(label), m_Position(0)
{
    // New storage already counts 1 for its creator, and that becomes this file's reference, so
    // only storage passed in is retained.
    if (m_Data != nullptr)
        m_Data->Retain();
    else
        m_Data = VIREL_NEW(MultiBlocksMemoryFileData, label)(label, MultiBlocksMemoryFileData::kDefaultBlockSize);
}

MemoryFile::~MemoryFile()
{
    Close();
}

bool MemoryFile::Close()
{
    if (m_Data != nullptr)
    {
        m_Data->Release();
        m_Data = nullptr;
    }
    return true;
}

bool MemoryFile::ReadAt(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (m_Data == nullptr || (m_Mode != FileRead && m_Mode != FileReadWrite))
        return false;
    // Reading at or past the end succeeds with 0 bytes and leaves the cursor where it was.
    if (position >= m_Data->GetDataLength())
        return true;
    const uint64_t count = m_Data->ReadBytes(position, size, destination);
    m_Position = position + count;
    if (bytesRead != nullptr)
        *bytesRead = count;
    return true;
}

bool MemoryFile::Read(uint64_t size, void* destination, uint64_t* bytesRead)
{
    return ReadAt(m_Position, size, destination, bytesRead);
}

bool MemoryFile::WriteAt(uint64_t position, uint64_t size, const void* source, uint64_t* bytesWritten)
{
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    if (m_Data == nullptr || m_Mode == FileRead)
        return false;
    const uint64_t count = m_Data->WriteBytes(position, size, source);
    m_Position = position + count;
    if (bytesWritten != nullptr)
        *bytesWritten = count;
    return true;
}

bool MemoryFile::Write(uint64_t size, const void* source, uint64_t* bytesWritten)
{
    return WriteAt(m_Position, size, source, bytesWritten);
}

bool MemoryFile::Seek(uint64_t offset, FileSeekOrigin origin)
{
    const uint64_t length = Length();
    uint64_t target = offset;
    if (origin == kFileSeekCurrent)
        target = m_Position + offset;
    else if (origin == kFileSeekEnd)
    {
        if (offset > length)
            return false;
        target = length - offset;
    }
    if (target > length)
        return false;
    m_Position = target;
    return true;
}

bool MemoryFile::SetLength(uint64_t length)
{
    if (m_Data == nullptr || m_Mode == FileRead)
        return false;
    // The cursor is not adjusted, so after a cut it may lie past the end, where Read gives 0
    // bytes.
    m_Data->SetDataLength(length);
    return true;
}

uint64_t MemoryFile::Length() const
{
    return m_Data != nullptr ? m_Data->GetDataLength() : 0;
}

FileSystemEntry MakeMemoryFileEntry(MemoryLabel label, FileOpenMode mode, void* data, uint64_t size, bool takeOwnership)
{
    // The count is 1 at creation, 2 once the file retains it and 1 after the Release; releasing
    // before the file exists would destroy the storage.
    SingleBlockMemoryFileData* storage = VIREL_NEW(SingleBlockMemoryFileData, label)(label, data, size, takeOwnership);
    MemoryFile* file = VIREL_NEW(MemoryFile, label)(label, storage, mode);
    storage->Release(); // the file holds the only reference
    return MakeEntryForIFile(label, file, true);
}
