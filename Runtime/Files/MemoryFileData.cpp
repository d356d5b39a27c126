/*
 * Implements two kinds of storage for memory files and the counted release that destroys them. The
 * multi-block kind spreads the bytes over a table of equal blocks in which a null entry stands for
 * zeros; the single-block kind keeps one run of bytes, borrowed or owned, and moves it to a new
 * owned block through Reserve. Both make sure that lengthening shows zeros instead of old data:
 * one clears blocks on allocation and on cutting, the other clears the gap while growing.
 * LockContiguous returns with the mutex held, so each call needs its UnlockContiguous.
 */
#include "Runtime/Files/MemoryFileData.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <cstring>

void MemoryFileData::Release()
{
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference. The
    // acquire-release order makes what other threads did before their own Release visible here
    // before the destruction.
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Copied out first, because the label is a member and the free still needs it after the
        // destructor has run. That destructor is virtual, so the derived class frees its bytes
        // too.
        const MemoryLabel label = m_MemoryLabel;
        this->~MemoryFileData();
        FreeWithLabel(this, label);
    }
}

// A block size of 0 falls back to the default, because later calls divide by it.
MultiBlocksMemoryFileData::MultiBlocksMemoryFileData(MemoryLabel label, uint64_t blockSize)
    : MemoryFileData(label), m_BlockLabel(label), m_BlockSize(blockSize == 0 ? kDefaultBlockSize : blockSize),
      m_Blocks(label), m_Length(0)
{
    m_Blocks.reserve(64);
}

MultiBlocksMemoryFileData::~MultiBlocksMemoryFileData()
{
    for (size_t i = 0; i < m_Blocks.size(); ++i)
        FreeBlock(m_Blocks[i]);
}

uint8_t* MultiBlocksMemoryFileData::AllocateBlock()
{
    // Cleared, so the untouched part of a block reads as zeros like a block never written.
    void* block = AllocateWithLabel(static_cast<size_t>(m_BlockSize), 16, m_BlockLabel, 0, __FILE__, __LINE__);
    std::memset(block, 0, static_cast<size_t>(m_BlockSize));
    return static_cast<uint8_t*>(block);
}

void MultiBlocksMemoryFileData::FreeBlock(uint8_t* block)
{
    if (block != nullptr)
        FreeWithLabel(block, m_BlockLabel);
}

// Clamps the request to the length, then copies piece by piece. With 8192-byte blocks, 500 bytes
// from position 8000 come as 192 from block 0 at offset 8000 and 308 from block 1 at offset 0.
uint64_t MultiBlocksMemoryFileData::ReadBytes(uint64_t position, uint64_t size, void* destination)
{
    ScopedMutexLock lock(m_Mutex);
    if (position >= m_Length)
        return 0;
    // The subtraction cannot wrap, since position is below the length here.
    if (size > m_Length - position)
        size = m_Length - position;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < size)
    {
        const uint64_t at = position + done;
        const size_t index = static_cast<size_t>(at / m_BlockSize);
        const uint64_t offset = at % m_BlockSize;
        uint64_t piece = m_BlockSize - offset;
        if (piece > size - done)
            piece = size - done;
        const uint8_t* block = index < m_Blocks.size() ? m_Blocks[index] : nullptr;
        if (block != nullptr)
            std::memcpy(out + done, block + offset, static_cast<size_t>(piece));
        else
            std::memset(out + done, 0, static_cast<size_t>(piece));
        done += piece;
    }
    return size;
}

uint64_t MultiBlocksMemoryFileData::WriteBytes(uint64_t position, uint64_t size, const void* source)
{
    ScopedMutexLock lock(m_Mutex);
    if (size == 0)
        return 0;
    // One entry more than the quotient: with 8192-byte blocks a write ending at 100 needs 1 entry,
    // and one ending at exactly 8192 gets 2.
    const size_t needed = static_cast<size_t>((position + size) / m_BlockSize + 1);
    if (m_Blocks.size() < needed)
    {
        const size_t oldSize = m_Blocks.size();
        // Growing to at least twice the capacity keeps a run of small appends from moving the
        // table each time.
        if (m_Blocks.capacity() < needed)
            m_Blocks.reserve(needed > m_Blocks.capacity() * 2 ? needed : m_Blocks.capacity() * 2);
        m_Blocks.resize_uninitialized(needed);
        // The resize leaves new entries undefined, while the code elsewhere takes a non-null entry
        // for a real block to read or free.
        for (size_t i = oldSize; i < needed; ++i)
            m_Blocks[i] = nullptr;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t done = 0;
    while (done < size)
    {
        const uint64_t at = position + done;
        const size_t index = static_cast<size_t>(at / m_BlockSize);
        const uint64_t offset = at % m_BlockSize;
        uint64_t piece = m_BlockSize - offset;
        if (piece > size - done)
            piece = size - done;
        // Only touched blocks get memory; a write far past the end leaves null entries in between.
        if (m_Blocks[index] == nullptr)
            m_Blocks[index] = AllocateBlock();
        std::memcpy(m_Blocks[index] + offset, in + done, static_cast<size_t>(piece));
        done += piece;
    }
    if (position + done > m_Length)
        m_Length = position + done;
    return done;
}

void MultiBlocksMemoryFileData::SetDataLength(uint64_t length)
{
    ScopedMutexLock lock(m_Mutex);
    // With 8192-byte blocks, cutting 20000 bytes to 10000 keeps 2 entries and frees block 2.
    // Lengthening adds null entries and allocates no blocks.
    const size_t count = static_cast<size_t>(length / m_BlockSize + 1);
    if (m_Blocks.size() > count)
    {
        for (size_t i = count; i < m_Blocks.size(); ++i)
            FreeBlock(m_Blocks[i]);
        m_Blocks.resize_uninitialized(count);
    }
    else
    {
        const size_t oldSize = m_Blocks.size();
        m_Blocks.resize_uninitialized(count);
        for (size_t i = oldSize; i < count; ++i)
            m_Blocks[i] = nullptr;
    }
    // Bytes cut off must not come back if the file is lengthened again.
    if (length < m_Length)
    {
        // For length 10000 this is block 1, cleared from offset 1808; for length 8192 it is also
        // block 1, cleared from offset 0.
        uint8_t* last = m_Blocks[count - 1];
        const uint64_t offset = length % m_BlockSize;
        if (last != nullptr)
            std::memset(last + offset, 0, static_cast<size_t>(m_BlockSize - offset));
    }
    m_Length = length;
}

uint64_t MultiBlocksMemoryFileData::GetDataLength()
{
    ScopedMutexLock lock(m_Mutex);
    return m_Length;
}

// Contents that fit one block are handed out as block 0 itself, so changes reach the storage.
// Longer contents are joined into a temporary buffer, and changes to that are not written back.
bool MultiBlocksMemoryFileData::LockContiguous(void** contents)
{
    m_Mutex.Lock();
    if (m_Length == 0)
    {
        *contents = nullptr;
        return true;
    }
    if (m_Length <= m_BlockSize)
    {
        if (m_Blocks.empty())
        {
            m_Blocks.resize_uninitialized(1);
            m_Blocks[0] = nullptr;
        }
        if (m_Blocks[0] == nullptr)
            m_Blocks[0] = AllocateBlock();
        *contents = m_Blocks[0];
        return true;
    }
    void* buffer = AllocateWithLabel(static_cast<size_t>(m_Length), 16, m_BlockLabel, 0, __FILE__, __LINE__);
    ReadBytes(0, m_Length, buffer); // the mutex is recursive
    *contents = buffer;
    return true;
}

void MultiBlocksMemoryFileData::UnlockContiguous(void* contents)
{
    // A joined buffer is told from block 0 by its address, and only the buffer is freed. The
    // pointer must be the one LockContiguous gave out.
    if (contents != nullptr && (m_Blocks.empty() || contents != m_Blocks[0]))
        FreeWithLabel(contents, m_BlockLabel);
    m_Mutex.Unlock();
}

MemoryFileData* MultiBlocksMemoryFileData::Clone()
{
    ScopedMutexLock lock(m_Mutex);
    // No other thread can see the copy yet, so its mutex is not taken. Null entries stay null, so
    // the copy allocates no more blocks than the original holds.
    MultiBlocksMemoryFileData* copy = VIREL_NEW(MultiBlocksMemoryFileData, kMemFile)(kMemFile, m_BlockSize);
    copy->m_Blocks.resize_uninitialized(m_Blocks.size());
    for (size_t i = 0; i < m_Blocks.size(); ++i)
    {
        copy->m_Blocks[i] = nullptr;
        if (m_Blocks[i] != nullptr)
        {
            copy->m_Blocks[i] = copy->AllocateBlock();
            std::memcpy(copy->m_Blocks[i], m_Blocks[i], static_cast<size_t>(m_BlockSize));
        }
    }
    copy->m_Length = m_Length;
    return copy;
}

size_t MultiBlocksMemoryFileData::GetAllocatedBlockCount()
{
    ScopedMutexLock lock(m_Mutex);
    size_t count = 0;
    for (size_t i = 0; i < m_Blocks.size(); ++i)
        count += m_Blocks[i] != nullptr ? 1 : 0;
    return count;
}

SingleBlockMemoryFileData::SingleBlockMemoryFileData(MemoryLabel label, void* data, uint64_t size, bool takeOwnership)
    : MemoryFileData(label), m_Bytes(nullptr), m_Length(0), m_Capacity(0), m_Owned(true)
{
    if (data != nullptr && size != 0)
    {
        m_Bytes = static_cast<uint8_t*>(data);
        m_Length = size;
        m_Capacity = size;
        m_Owned = takeOwnership;
    }
    else if (size != 0)
    {
        // This only makes room; the length stays 0 until a write or SetDataLength.
        Reserve(size);
    }
}

SingleBlockMemoryFileData::~SingleBlockMemoryFileData()
{
    if (m_Owned && m_Bytes != nullptr)
        FreeWithLabel(m_Bytes, GetMemoryLabel());
}

// Makes the bytes owned, with room for at least capacity. Borrowed bytes are copied out even when
// they are large enough, and never into less than their old size, so the contents fit. If the
// allocation fails, nothing has changed yet.
bool SingleBlockMemoryFileData::Reserve(uint64_t capacity)
{
    if (m_Owned && capacity <= m_Capacity)
        return true;
    if (!m_Owned && capacity < m_Capacity)
        capacity = m_Capacity;
    void* block = AllocateWithLabel(static_cast<size_t>(capacity), 16, GetMemoryLabel(), 0, __FILE__, __LINE__);
    if (block == nullptr)
        return false;
    if (m_Length != 0)
        std::memcpy(block, m_Bytes, static_cast<size_t>(m_Length));
    if (m_Owned && m_Bytes != nullptr)
        FreeWithLabel(m_Bytes, GetMemoryLabel());
    m_Bytes = static_cast<uint8_t*>(block);
    m_Capacity = capacity;
    m_Owned = true;
    return true;
}

uint64_t SingleBlockMemoryFileData::ReadBytes(uint64_t position, uint64_t size, void* destination)
{
    ScopedMutexLock lock(m_Mutex);
    if (position >= m_Length)
        return 0;
    if (size > m_Length - position)
        size = m_Length - position;
    std::memcpy(destination, m_Bytes + position, static_cast<size_t>(size));
    return size;
}

uint64_t SingleBlockMemoryFileData::WriteBytes(uint64_t position, uint64_t size, const void* source)
{
    ScopedMutexLock lock(m_Mutex);
    if (size == 0)
        return 0;
    // Borrowed bytes cannot grow: with capacity 100, 20 bytes at position 90 are cut to 10, and a
    // write at 100 returns 0.
    if (!m_Owned)
    {
        if (position >= m_Capacity)
            return 0;
        if (size > m_Capacity - position)
            size = m_Capacity - position;
    }
    else if (position + size > m_Capacity)
    {
        // From capacity 100, a write ending at 130 grows to 200 and one ending at 500 grows to
        // 500.
        const uint64_t doubled = m_Capacity * 2;
        if (!Reserve(position + size > doubled ? position + size : doubled))
            return 0;
    }
    // Bytes between the old length and position may be unset or left from an earlier cut, so the
    // gap is cleared.
    if (position > m_Length)
        std::memset(m_Bytes + m_Length, 0, static_cast<size_t>(position - m_Length));
    std::memcpy(m_Bytes + position, source, static_cast<size_t>(size));
    if (position + size > m_Length)
        m_Length = position + size;
    return size;
}

void SingleBlockMemoryFileData::SetDataLength(uint64_t length)
{
    ScopedMutexLock lock(m_Mutex);
    // Even a cut moves borrowed bytes into an owned block first, after which writes no longer
    // reach the creator's bytes. If Reserve fails, the old length stays.
    if ((!m_Owned || length > m_Capacity) && !Reserve(length))
        return;
    if (length > m_Length)
        std::memset(m_Bytes + m_Length, 0, static_cast<size_t>(length - m_Length));
    m_Length = length;
}

uint64_t SingleBlockMemoryFileData::GetDataLength()
{
    ScopedMutexLock lock(m_Mutex);
    return m_Length;
}

bool SingleBlockMemoryFileData::LockContiguous(void** contents)
{
    // Hands out the storage's own bytes, not a copy, so UnlockContiguous has nothing to free.
    m_Mutex.Lock();
    *contents = m_Length != 0 ? m_Bytes : nullptr;
    return true;
}

void SingleBlockMemoryFileData::UnlockContiguous(void*)
{
    m_Mutex.Unlock();
}

MemoryFileData* SingleBlockMemoryFileData::Clone()
{
    ScopedMutexLock lock(m_Mutex);
    // Null data with a size makes the constructor reserve owned room, whatever the last argument
    // says. Reserving leaves the length at 0, so it is set by hand after the copy.
    SingleBlockMemoryFileData* copy =
        VIREL_NEW(SingleBlockMemoryFileData, kMemFile)(kMemFile, nullptr, m_Length, false);
    if (m_Length != 0)
    {
        std::memcpy(copy->m_Bytes, m_Bytes, static_cast<size_t>(m_Length));
        copy->m_Length = m_Length;
    }
    return copy;
}
