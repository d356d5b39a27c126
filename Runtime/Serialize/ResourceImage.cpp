/*
 * Loads a file with one read during construction and zeroes the tail the read left unfilled, so
 * the buffer's contents are defined even after a failure.
 */
#include "Runtime/Serialize/ResourceImage.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <cstring>

ResourceImage::ResourceImage(const char* path) : m_Data(nullptr), m_Size(0), m_Complete(false)
{
    FileSystemEntry entry(path);
    m_Size = entry.Size();
    m_Data = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(kMemResource, m_Size == 0 ? 1 : m_Size, 16));
    uint64_t bytesRead = 0;
    FileAccessor file;
    if (entry.Exists() && file.Open(entry, FileRead))
    {
        if (m_Size != 0)
            file.Read(m_Size, m_Data, &bytesRead);
        if (bytesRead > m_Size)
            bytesRead = m_Size;
        // An existing empty file counts as complete (0 == 0), while one that cannot be opened
        // stays incomplete.
        m_Complete = bytesRead == m_Size;
        file.Close();
    }
    if (!m_Complete)
    {
        ErrorString("Resource image couldn't be loaded completely");
        // With 100 bytes expected and 60 read, bytes 60 to 99 are cleared.
        std::memset(m_Data + bytesRead, 0, static_cast<size_t>(m_Size - bytesRead));
    }
}

ResourceImage::~ResourceImage()
{
    VIREL_FREE(kMemResource, m_Data);
}
