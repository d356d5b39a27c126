/*
 * Builds text in a list of chunks, so bytes already written never move when more arrive. Appending
 * asks for a write window in the last chunk, copies into it and commits the new end; a full chunk
 * leads to a fresh one. The total covers the chunks before the last, whose own count is added on
 * reading. Joining the chunks into one string is left to the end.
 */
#include "Runtime/Core/Strings/ChunkedStringBuilder.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

namespace
{
const size_t kChunkAlignment = 16;
} // namespace

ChunkedStringBuilder::ChunkedStringBuilder(uint64_t chunkSize, MemoryLabel label)
    : m_Total(0), m_ChunkSize(chunkSize), m_Chunks(label)
{
    if (m_ChunkSize == 0)
    {
        ErrorStringMsg("ChunkedStringBuilder: a chunk size of 0 cannot hold text; using %llu.",
                       static_cast<unsigned long long>(kDefaultChunkSize));
        m_ChunkSize = kDefaultChunkSize;
    }
}

ChunkedStringBuilder::~ChunkedStringBuilder()
{
    const MemoryLabel label = m_Chunks.get_memory_label();
    // A capacity of 0 marks a chunk whose memory the builder does not own, so it is not freed
    // here.
    for (const Chunk& chunk : m_Chunks)
        if (chunk.capacity != 0)
            FreeWithLabel(chunk.data, label);
}

void ChunkedStringBuilder::Commit(char* position)
{
    Chunk& last = m_Chunks.back();
    last.used = static_cast<uint64_t>(position - last.data);
}

// On entry a non-null position is the end of what the caller wrote, and is committed first; on
// return it holds the end of the window, and the result its start. Without wantsSpace the window
// may be empty. Null means no chunk could be added.
char* ChunkedStringBuilder::GetWriteWindow(char** position, bool wantsSpace)
{
    if (!m_Chunks.empty())
    {
        if (position != nullptr && *position != nullptr)
            Commit(*position);
        Chunk& last = m_Chunks.back();
        if (!wantsSpace || (last.capacity != 0 && last.used < last.capacity))
        {
            // For a chunk of capacity 0 the end equals the start, so nothing can be written into
            // it.
            if (position != nullptr)
                *position = last.data + (last.capacity != 0 ? last.capacity : last.used);
            return last.data + last.used;
        }
    }
    const MemoryLabel label = m_Chunks.get_memory_label();
    char* block = static_cast<char*>(
        AllocateWithLabel(static_cast<size_t>(m_ChunkSize), kChunkAlignment, label, 0, __FILE__, __LINE__));
    if (block == nullptr)
        return nullptr;
    const size_t before = m_Chunks.size();
    AddChunk(block, 0, m_ChunkSize);
    // An unchanged size means the list could not grow; the block would leak if not freed here.
    if (m_Chunks.size() == before)
    {
        FreeWithLabel(block, label);
        return nullptr;
    }
    if (position != nullptr)
        *position = block + m_ChunkSize;
    return block;
}

void ChunkedStringBuilder::AddChunk(char* data, uint64_t used, uint64_t capacity)
{
    // Read before the push, while the previous chunk is still the last and its count is final.
    const uint64_t previousUsed = m_Chunks.empty() ? 0 : m_Chunks.back().used;
    const size_t before = m_Chunks.size();
    m_Chunks.push_back(Chunk{data, used, capacity});
    if (m_Chunks.size() != before)
        m_Total += previousUsed;
}

// With a chunk size of 8, appending 20 bytes to an empty builder copies 8, 8 and 4: the total
// becomes 16, the last chunk holds 4, and the length is 20.
ChunkedStringBuilder& ChunkedStringBuilder::Append(const char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0)
        return *this;
    char* end = nullptr;
    char* write = GetWriteWindow(&end, true);
    while (write != nullptr)
    {
        const size_t room = static_cast<size_t>(end - write);
        const size_t count = room < length ? room : length;
        std::memcpy(write, bytes, count);
        write += count;
        bytes += count;
        length -= count;
        if (write == end)
        {
            // A full window is committed; a new one is asked for only while bytes are left,
            // so text ending exactly at a chunk's end leaves no empty chunk behind.
            char* position = write;
            write = GetWriteWindow(&position, length != 0);
            end = position;
        }
        if (length == 0)
            break;
    }
    // Null here means a new chunk failed midway; the full chunks before it are already committed,
    // so the text stays cut short there.
    if (write != nullptr)
        Commit(write);
    return *this;
}

ChunkedStringBuilder& ChunkedStringBuilder::AppendText(const char* text)
{
    if (text != nullptr)
        Append(text, std::strlen(text));
    return *this;
}

ChunkedStringBuilder& ChunkedStringBuilder::AppendInt(int value)
{
    const core::string text = IntToString(value);
    return Append(text.c_str(), text.size());
}

ChunkedStringBuilder& ChunkedStringBuilder::AppendUnsigned(unsigned int value)
{
    const core::string text = UnsignedToString(value);
    return Append(text.c_str(), text.size());
}

uint64_t ChunkedStringBuilder::GetLength() const
{
    return m_Total + (m_Chunks.empty() ? 0 : m_Chunks.back().used);
}

core::string ChunkedStringBuilder::ToString() const
{
    core::string result(m_Chunks.get_memory_label());
    const size_t length = static_cast<size_t>(GetLength());
    if (length == 0 || !result.reserve(length))
        return result;
    for (const Chunk& chunk : m_Chunks)
        result.append(chunk.data, static_cast<size_t>(chunk.used));
    return result;
}
