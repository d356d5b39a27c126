/*
 * Turns reads at any position of the decompressed data stream into reads of the blocks beneath it.
 * ReadHeader comes first: it fills m_Tables and the two running offset tables, from which Read
 * finds the first block and walks on through BlockRead. Stored blocks come straight from the file;
 * the others are decoded by shared decoders into cache entries, or directly into the caller's
 * buffer. m_FileMutex guards the accessor, m_CacheMutex the entry list and its claims,
 * m_DecoderMutex the decoder table. Where they nest, they are taken in that order.
 */
#include "Runtime/Files/ArchiveStorageReader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Thread.h"

#include <algorithm>
#include <cstring>

namespace
{
// Block index of a cache entry that holds nothing.
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
// A claim refused because another reader holds the whole block already.
constexpr int kBlockTakenMeanwhile = -100;
// Decoded bytes of a streamed block are produced and kept in windows of at most this size.
constexpr uint32_t kStreamWindowSize = 64 * 1024;
// Upper limit of the compressed bytes fetched at once for a streamed block.
constexpr uint32_t kStreamInputChunkSize = 64 * 1024;
// Bytes at the start of a "VirelWeb" stream that are read as they lie: the LZMA properties.
constexpr uint64_t kLzmaPropertiesSize = 5;
constexpr uint64_t kLzmaSizeFieldSize = 8;
} // namespace

// One decoded block, or one window of a streamed block together with its decoder state. A whole
// block is busy only while it is being decoded, and then several readers share it. A streamed
// entry stays busy for the entire use, because reading on replaces its window. ClaimCacheEntry may
// give an entry to another block only when both users and busy are zero.
struct ArchiveStorageReader::CacheEntry
{
    CacheEntry() : decoded(kMemFile), input(kMemFile) {}

    uint32_t block = kNoBlock;
    // Offset inside the block of the first byte in decoded; 0 for a block decoded whole.
    uint32_t windowStart = 0;
    dynamic_array<uint8_t> decoded;
    // Readers that hold the entry or wait for its decode. It is raised under m_CacheMutex, so a
    // claim made under the same mutex cannot miss a new reader.
    std::atomic<int32_t> users{0};
    std::atomic<int32_t> busy{0};
    // Value of m_StampCounter at the last hit or reset; the idle entry with the smallest stamp is
    // reused first.
    uint32_t stamp = 0;
    // Owned by the entry, and to be destroyed by the decoder of streamType, which made it.
    void* streamState = nullptr;
    uint32_t streamType = 0;
    // Compressed bytes: the complete block for a whole decode, the current chunk for a streamed
    // one.
    dynamic_array<uint8_t> input;
    uint32_t inputConsumed = 0;
    // Compressed bytes of the block fetched so far, which is also where the next chunk starts.
    uint32_t storedRead = 0;
};

ArchiveStorageReader::ArchiveStorageReader(MemoryLabel label)
    : m_MemoryLabel(label), m_UncompressedOffsets(kMemDynamicArray), m_CompressedOffsets(kMemDynamicArray),
      m_StreamedDirectoryCopy(kMemFile), m_CloseWhenIdle(false), m_AccessorOpen(false), m_OpenCount(0),
      m_Cache(kMemFile), m_StampCounter(0)
{
    m_Tables.header.signature = kArchiveSignatureFS;
    m_Tables.header.formatVersion = kArchiveMaxFormatVersion;
    m_Tables.header.playerVersion = "5.x.x";
    // With no directory awaited, Read does not hand its bytes to OfferStreamedDirectory.
    m_Tables.directoryLoaded = true;
    for (IDecompressor*& decoder : m_Decoders)
        decoder = nullptr;
}

ArchiveStorageReader::~ArchiveStorageReader()
{
    // The cache goes first, since the stream states in it are destroyed through the decoders
    // deleted below.
    DestroyCache();
    if (m_AccessorOpen)
        m_Accessor.Close();
    for (IDecompressor*& decoder : m_Decoders)
    {
        if (decoder != nullptr)
            VIREL_DELETE(decoder, kMemFile);
        decoder = nullptr;
    }
}

// Drops one reference; the last one destroys the object and frees its memory, so the caller must
// not touch the object afterwards.
void ArchiveStorageReader::Release()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The label is a member, so it is copied out before the destructor ends its life.
    const MemoryLabel label = m_MemoryLabel;
    this->~ArchiveStorageReader();
    FreeWithLabel(this, label);
}

// Opens the file, reads the tables and builds the offset tables that Read depends on. On failure
// the block list is left empty, which makes later reads return false.
int ArchiveStorageReader::ReadHeader(const FileSystemEntry& archive, uint64_t start, bool closeWhenIdle)
{
    m_ArchiveEntry = archive;
    m_CloseWhenIdle = closeWhenIdle;
    if (!OpenArchiveFile())
        return kArchiveReadNotArchive;

    int result;
    {
        // The lock ends with this scope, because CloseIfIdle below takes m_FileMutex itself.
        ScopedMutexLock lock(m_FileMutex);
        result = ReadArchiveTables(m_Accessor, start, m_ArchiveEntry.GetPath(), m_Tables);
    }
    if (result != kArchiveReadOk)
    {
        if (result == kArchiveReadNotArchive)
            ErrorStringMsg("Unable to read header from archive file: %s", m_ArchiveEntry.GetPath());
        m_Tables.blocks.clear();
        m_Tables.nodes.clear();
        CloseIfIdle();
        return result;
    }

    const size_t count = m_Tables.blocks.size();
    // One element more than there are blocks, so that entry i + 1 is the end of block i and the
    // last entry the total. Blocks of 100 and 50 bytes give 0, 100, 150.
    m_UncompressedOffsets.resize_uninitialized(count + 1);
    m_CompressedOffsets.resize_uninitialized(count + 1);
    m_UncompressedOffsets[0] = 0;
    m_CompressedOffsets[0] = 0;
    for (size_t i = 0; i < count; ++i)
    {
        m_UncompressedOffsets[i + 1] = m_UncompressedOffsets[i] + m_Tables.blocks[i].uncompressedSize;
        m_CompressedOffsets[i + 1] = m_CompressedOffsets[i] + m_Tables.blocks[i].compressedSize;
    }
    return kArchiveReadOk;
}

bool ArchiveStorageReader::OpenArchiveFile()
{
    ScopedMutexLock lock(m_FileMutex);
    // Only the first user opens the accessor; later ones are counted and told whether it is open.
    if (m_OpenCount++ == 0)
    {
        m_AccessorOpen = m_Accessor.Open(m_ArchiveEntry, FileRead);
        if (!m_AccessorOpen)
        {
            ErrorStringMsg("Unable to open archive file: %s", m_ArchiveEntry.GetPath());
            return false;
        }
    }
    return m_AccessorOpen;
}

void ArchiveStorageReader::CloseIfIdle()
{
    // Without this setting the accessor stays open until the destructor closes it.
    if (!m_CloseWhenIdle)
        return;
    ScopedMutexLock lock(m_FileMutex);
    // Testing for zero first keeps an unmatched call from taking the count below zero.
    if (m_OpenCount == 0 || --m_OpenCount != 0)
        return;
    if (m_AccessorOpen)
        m_Accessor.Close();
    m_AccessorOpen = false;
    // This takes m_CacheMutex while m_FileMutex is held, so code that holds m_CacheMutex must not
    // go on to take m_FileMutex.
    DestroyCache();
}

bool ArchiveStorageReader::IsArchiveFileOpen()
{
    ScopedMutexLock lock(m_FileMutex);
    return m_AccessorOpen;
}

size_t ArchiveStorageReader::GetCacheEntryCount()
{
    ScopedMutexLock lock(m_CacheMutex);
    return m_Cache.size();
}

// Deletes the entries without looking at users or busy, so no read may be under way when this is
// called.
void ArchiveStorageReader::DestroyCache()
{
    ScopedMutexLock lock(m_CacheMutex);
    for (CacheEntry* entry : m_Cache)
    {
        if (entry->streamState != nullptr)
        {
            if (IDecompressor* decoder = GetDecoder(entry->streamType))
                decoder->DestroyStreamState(entry->streamState);
        }
        VIREL_DELETE(entry, kMemFile);
    }
    m_Cache.clear();
}

// Copies up to size bytes from position on and returns true even if fewer were available, with the
// count in bytesRead. A position at or past the end of the stream fails. When a block fails after
// others were copied, the result is false and bytesRead stays 0, although destination has been
// partly written.
bool ArchiveStorageReader::Read(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    const size_t count = m_Tables.blocks.size();
    if (count == 0 || position >= GetStreamSize())
        return false;

    // The block whose range holds position: uncompressed[lo] <= position < uncompressed[hi].
    size_t lo = 0, hi = count;
    // Of several equal offsets the search settles on the last, which steps over empty blocks. With
    // offsets 0, 100, 100, 250 and position 100, mid is 1 and then 2, and lo ends at block 2,
    // which holds bytes 100 to 249.
    while (hi - lo > 1)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_UncompressedOffsets[mid] <= position)
            lo = mid;
        else
            hi = mid;
    }

    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t copied = 0;
    uint64_t offset = position - m_UncompressedOffsets[lo];
    // Only the first block is entered in its middle; the step expression sets offset to 0 for
    // those after it.
    for (size_t block = lo; copied < size && block < count; ++block, offset = 0)
    {
        const uint64_t want = std::min<uint64_t>(size - copied, m_Tables.blocks[block].uncompressedSize - offset);
        if (want == 0)
            continue;
        uint64_t got = 0;
        if (BlockRead(static_cast<uint32_t>(block), offset, want, out + copied, &got) < 0)
            return false;
        copied += got;
        // A short block ends the read, since bytes of the next block would land at the wrong place
        // in destination.
        if (got < want)
            break;
    }

    if (copied > 0 && !m_Tables.directoryLoaded)
        OfferStreamedDirectory(position, destination, copied);
    if (bytesRead != nullptr)
        *bytesRead = copied;
    return true;
}

// Equal sizes mean the block is stored as it is, whatever its flags say; BlockRead applies the
// same rule.
bool ArchiveStorageReader::IsStreamedBlock(const ArchiveBlock& block) const
{
    // Only LZMA decodes progressively; an LZ4 block marked as streamed is decoded whole.
    return (block.flags & kArchiveBlockStreamed) != 0 &&
           (block.flags & kArchiveBlockCompressionTypeMask) == kCompressionLzma &&
           block.compressedSize != block.uncompressedSize;
}

IDecompressor* ArchiveStorageReader::GetDecoder(uint32_t type)
{
    if (type == kCompressionNone)
        return nullptr;
    if (type >= sizeof(m_Decoders) / sizeof(m_Decoders[0]))
        return CreateDecompressor(type, kMemFile); // logs the unsupported type; null
    // The lock covers finding and creating the decoder, not its use: one decoder serves several
    // threads that decode at the same time.
    ScopedMutexLock lock(m_DecoderMutex);
    if (m_Decoders[type] == nullptr)
        m_Decoders[type] = CreateDecompressor(type, kMemFile);
    return m_Decoders[type];
}

// Reads size bytes at position of the compressed stream, counted from block 0. Anything less than
// the full size is a failure.
bool ArchiveStorageReader::StoredRead(uint64_t position, uint64_t size, void* destination)
{
    ScopedMutexLock lock(m_FileMutex);
    if (!m_AccessorOpen)
        return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    uint64_t skip = 0;
    // The stream is laid over a gap in the file. Reading 100 bytes at position 0 takes 5 from
    // dataStart and the other 95 from dataStart + 13; a read at position 20 starts at dataStart +
    // 28.
    if (m_Tables.lzmaSizeSkip)
    {
        if (position < kLzmaPropertiesSize)
        {
            const uint64_t head = std::min(size, kLzmaPropertiesSize - position);
            uint64_t got = 0;
            if (!m_Accessor.ReadAt(m_Tables.dataStart + position, head, out, &got) || got != head)
                return false;
            done = head;
        }
        skip = kLzmaSizeFieldSize;
    }
    if (done == size)
        return true;
    uint64_t got = 0;
    const uint64_t rest = size - done;
    return m_Accessor.ReadAt(m_Tables.dataStart + position + done + skip, rest, out + done, &got) && got == rest;
}

// Copies a range of one block. A negative result is an error with *copied at 0; a result of 0 can
// still come with fewer bytes than asked for when a streamed block ends early. Offset and size
// must lie inside the block, as Read ensures.
int ArchiveStorageReader::BlockRead(uint32_t blockIndex, uint64_t offset, uint64_t size, uint8_t* destination,
                                    uint64_t* copied)
{
    *copied = 0;
    const ArchiveBlock& block = m_Tables.blocks[blockIndex];
    const uint32_t type = block.flags & kArchiveBlockCompressionTypeMask;
    // Stored blocks need no cache entry, as any range of them can be read directly from the file.
    if (type == kCompressionNone || block.compressedSize == block.uncompressedSize)
    {
        if (!StoredRead(m_CompressedOffsets[blockIndex] + offset, size, destination))
        {
            ErrorStringMsg("Archive %s: block %u cannot be read.", m_ArchiveEntry.GetPath(), blockIndex);
            return -2;
        }
        *copied = size;
        return 0;
    }

    const bool streamed = IsStreamedBlock(block);
    CacheEntry* entry = nullptr;
    for (;;)
    {
        // Another reader can take up the block between the look and the claim; the claim then
        // refuses and the look is repeated, so the block is decoded once and shared.
        entry = FindCacheEntry(blockIndex, offset);
        if (entry != nullptr)
            break;
        if (offset == 0 && size == block.uncompressedSize && DecodesStraight(block))
        {
            const int status = DecodeIntoDestination(blockIndex, destination);
            if (status == kBlockTakenMeanwhile)
                continue;
            if (status == 0)
                *copied = size;
            return status;
        }
        bool taken = false;
        entry = AcquireCacheEntry(blockIndex, &taken);
        if (entry != nullptr)
            break;
        // The entry was claimed but its decode failed, so looking again would not help.
        if (!taken)
            return -1;
    }

    int status = 0;
    uint64_t done = 0;
    // Copies what the current window holds, then moves a streamed entry to the next one. For
    // offset 150000 in a fresh entry, AcquireCacheEntry has decoded bytes 0 to 65535, and two more
    // rounds reach the window starting at 131072.
    while (done < size)
    {
        const uint64_t at = offset + done;
        const uint64_t windowEnd = static_cast<uint64_t>(entry->windowStart) + entry->decoded.size();
        if (at >= entry->windowStart && at < windowEnd)
        {
            const uint64_t count = std::min(size - done, windowEnd - at);
            std::memcpy(destination + done, entry->decoded.data() + (at - entry->windowStart), count);
            done += count;
            continue;
        }
        // A block decoded whole has no further window, and a stream cannot go back, so the copy
        // ends here with what it has.
        if (!streamed || at < entry->windowStart || windowEnd >= block.uncompressedSize)
            break;
        status = DecodeNextWindow(*entry);
        if (status < 0 || entry->decoded.empty())
            break;
    }

    if (status < 0)
    {
        // The stream state is no longer usable: the entry goes back to holding nothing.
        ScopedMutexLock lock(m_CacheMutex);
        ResetCacheEntry(*entry, kNoBlock);
    }
    ReleaseCacheEntry(entry);
    if (status < 0)
        return status;
    *copied = done;
    return 0;
}

// Returns an entry that can serve offset, with users raised and, for a streamed block, busy held;
// null if there is none. Each result must be given back through ReleaseCacheEntry.
ArchiveStorageReader::CacheEntry* ArchiveStorageReader::FindCacheEntry(uint32_t blockIndex, uint64_t offset)
{
    const bool streamed = IsStreamedBlock(m_Tables.blocks[blockIndex]);
    m_CacheMutex.Lock();
    for (size_t i = 0; i < m_Cache.size(); ++i)
    {
        CacheEntry* entry = m_Cache[i];
        if (entry->block != blockIndex)
            continue;
        if (!streamed)
        {
            // Counted before the mutex is released, so the entry cannot be claimed for another
            // block while this reader sleeps.
            entry->users.fetch_add(1, std::memory_order_acq_rel);
            m_CacheMutex.Unlock();
            while (entry->busy.load(std::memory_order_acquire) != 0)
                Thread::Sleep(0.01);
            m_CacheMutex.Lock();
            if (entry->block != blockIndex)
            {
                // Its decode failed meanwhile.
                entry->users.fetch_sub(1, std::memory_order_acq_rel);
                m_CacheMutex.Unlock();
                return nullptr;
            }
            entry->stamp = ++m_StampCounter;
            m_CacheMutex.Unlock();
            return entry;
        }
        int32_t expected = 0;
        // A streamed entry in use is passed over rather than waited for; the same block may lie in
        // several entries, each at its own window.
        if (entry->busy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        {
            // An offset exactly at the window's end also fits, because the next window starts
            // there; this lets sequential reads continue the stream. An offset before the window
            // does not fit, and the caller then starts an entry from the beginning of the block.
            if (offset >= entry->windowStart && offset <= entry->windowStart + entry->decoded.size())
            {
                entry->users.fetch_add(1, std::memory_order_acq_rel);
                entry->stamp = ++m_StampCounter;
                m_CacheMutex.Unlock();
                return entry;
            }
            entry->busy.store(0, std::memory_order_release);
        }
    }
    m_CacheMutex.Unlock();
    return nullptr;
}

bool ArchiveStorageReader::DecodesStraight(const ArchiveBlock& block) const
{
    // An LZ4 block decodes at about the speed the cache would copy it out: a whole-block read
    // gains nothing from keeping it cached and would pay one more copy of the block.
    const uint32_t type = block.flags & kArchiveBlockCompressionTypeMask;
    return (type == kCompressionLz4 || type == kCompressionLz4HC) && !IsStreamedBlock(block);
}

// Decodes a whole block into the caller's buffer, which must have room for its uncompressed size.
// The entry's own buffer stays empty unless others are waiting.
int ArchiveStorageReader::DecodeIntoDestination(uint32_t blockIndex, uint8_t* destination)
{
    // The claimed entry stands for the decode under way, so a reader that wants the same block
    // meanwhile waits on it instead of decoding the block a second time.
    CacheEntry* entry = ClaimCacheEntry(blockIndex);
    if (entry == nullptr)
        return kBlockTakenMeanwhile;
    const int status = DecodeWholeBlock(*entry, destination);
    ScopedMutexLock lock(m_CacheMutex);
    const uint32_t size = m_Tables.blocks[blockIndex].uncompressedSize;
    // This call accounts for one user, so a count above 1 means readers are waiting and need a
    // copy. If none wait, or the copy cannot be made, the entry is emptied, and a waiter that
    // finds it so decodes the block itself.
    if (status == 0 && entry->users.load(std::memory_order_acquire) > 1 && entry->decoded.resize_uninitialized(size))
        std::memcpy(entry->decoded.data(), destination, size);
    else
        ResetCacheEntry(*entry, kNoBlock);
    entry->users.fetch_sub(1, std::memory_order_acq_rel);
    entry->busy.store(0, std::memory_order_release);
    return status;
}

// Takes the idle entry used longest ago, or adds one when none is idle, and returns it reset for
// blockIndex with busy set and one user. Null means that a whole block already has an entry.
ArchiveStorageReader::CacheEntry* ArchiveStorageReader::ClaimCacheEntry(uint32_t blockIndex)
{
    CacheEntry* chosen = nullptr;
    ScopedMutexLock lock(m_CacheMutex);
    if (!IsStreamedBlock(m_Tables.blocks[blockIndex]))
    {
        // A whole block is held by one entry at most: whoever holds it decodes it for everyone.
        for (CacheEntry* entry : m_Cache)
        {
            if (entry->block == blockIndex)
                return nullptr;
        }
    }
    for (CacheEntry* entry : m_Cache)
    {
        if (entry->users.load(std::memory_order_acquire) != 0)
            continue;
        int32_t expected = 0;
        if (!entry->busy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            continue;
        // The best candidate so far is kept busy during the scan. With stamps 7, 3, 5 the first is
        // taken, then released in favour of the second, and the third is released at once.
        if (chosen == nullptr || entry->stamp < chosen->stamp)
        {
            if (chosen != nullptr)
                chosen->busy.store(0, std::memory_order_release);
            chosen = entry;
        }
        else
        {
            entry->busy.store(0, std::memory_order_release);
        }
    }
    if (chosen == nullptr)
    {
        chosen = VIREL_NEW(CacheEntry, kMemFile)();
        chosen->busy.store(1, std::memory_order_release);
        m_Cache.push_back(chosen);
    }
    ResetCacheEntry(*chosen, blockIndex);
    chosen->users.store(1, std::memory_order_release);
    return chosen;
}

// Claims an entry and decodes the whole block, or the first window of a streamed one. On null,
// taken tells a block held elsewhere (true) from a failed decode (false).
ArchiveStorageReader::CacheEntry* ArchiveStorageReader::AcquireCacheEntry(uint32_t blockIndex, bool* taken)
{
    const bool streamed = IsStreamedBlock(m_Tables.blocks[blockIndex]);
    CacheEntry* chosen = ClaimCacheEntry(blockIndex);
    *taken = chosen == nullptr;
    if (chosen == nullptr)
        return nullptr;
    int status = 0;
    if (streamed)
        status = DecodeNextWindow(*chosen);
    else if (!chosen->decoded.resize_uninitialized(m_Tables.blocks[blockIndex].uncompressedSize))
        status = -1;
    else
        status = DecodeWholeBlock(*chosen, chosen->decoded.data());
    // Status 1 is a stream that ended early; the bytes it did produce can still be read.
    if (status == 0 || (streamed && status == 1))
    {
        // The release store publishes the decoded bytes to readers polling busy in FindCacheEntry.
        // A streamed entry stays busy until ReleaseCacheEntry.
        if (!streamed)
            chosen->busy.store(0, std::memory_order_release);
        return chosen;
    }

    ScopedMutexLock lock(m_CacheMutex);
    // The block index is cleared before busy, so that waiting readers wake to an entry that no
    // longer names their block and give it up.
    ResetCacheEntry(*chosen, kNoBlock);
    chosen->users.fetch_sub(1, std::memory_order_acq_rel);
    chosen->busy.store(0, std::memory_order_release);
    return nullptr;
}

void ArchiveStorageReader::ReleaseCacheEntry(CacheEntry* entry)
{
    // Everything is read while this use still holds the entry: once the count drops, another
    // reader may claim the entry and reset it.
    const bool empty = entry->block == kNoBlock;
    const bool streamed = !empty && IsStreamedBlock(m_Tables.blocks[entry->block]);
    const bool wasStreamed = entry->streamState != nullptr || streamed;
    entry->users.fetch_sub(1, std::memory_order_acq_rel);
    // An entry of a shared whole block was already cleared of busy after its decode. An emptied
    // one is included here because a failed stream loses its block index while still busy.
    if (wasStreamed || empty)
        entry->busy.store(0, std::memory_order_release);
}

// Prepares an entry for blockIndex, or for nothing with kNoBlock. The caller must hold both the
// entry and m_CacheMutex, which also guards m_StampCounter.
void ArchiveStorageReader::ResetCacheEntry(CacheEntry& entry, uint32_t blockIndex)
{
    const ArchiveBlock* block = blockIndex != kNoBlock ? &m_Tables.blocks[blockIndex] : nullptr;
    const bool streamed = block != nullptr && IsStreamedBlock(*block);
    const uint32_t type = block != nullptr ? (block->flags & kArchiveBlockCompressionTypeMask) : 0;
    // A stream state is kept when the next block is streamed with the same codec, so that
    // CreateOrResetStreamState can reuse it.
    if (entry.streamState != nullptr && (!streamed || type != entry.streamType))
    {
        if (IDecompressor* decoder = GetDecoder(entry.streamType))
            decoder->DestroyStreamState(entry.streamState);
        entry.streamState = nullptr;
    }
    entry.block = blockIndex;
    entry.windowStart = 0;
    entry.decoded.clear();
    if (streamed)
    {
        IDecompressor* decoder = GetDecoder(type);
        // If this fails, the error surfaces in DecodeNextWindow, which refuses an entry without a
        // stream state.
        if (decoder != nullptr && decoder->CreateOrResetStreamState(&entry.streamState))
            entry.streamType = type;
    }
    entry.input.clear();
    entry.inputConsumed = 0;
    entry.storedRead = 0;
    entry.stamp = ++m_StampCounter;
}

// Fetches the compressed block and decodes it to output, which is the entry's own buffer or the
// caller's. Returns -2 for a failed read and -1 for other failures.
int ArchiveStorageReader::DecodeWholeBlock(CacheEntry& entry, uint8_t* output)
{
    const ArchiveBlock& block = m_Tables.blocks[entry.block];
    const uint32_t type = block.flags & kArchiveBlockCompressionTypeMask;
    m_BlockDecodes.fetch_add(1, std::memory_order_acq_rel);
    entry.windowStart = 0;
    IDecompressor* decoder = GetDecoder(type);
    if (decoder == nullptr)
        return -1;
    // The entry's input buffer keeps its room from block to block.
    dynamic_array<uint8_t>& input = entry.input;
    if (!input.resize_uninitialized(block.compressedSize))
        return -1;
    if (!StoredRead(m_CompressedOffsets[entry.block], block.compressedSize, input.data()))
    {
        ErrorStringMsg("Archive %s: block %u cannot be read.", m_ArchiveEntry.GetPath(), entry.block);
        return -2;
    }
    size_t sourceSize = input.size();
    size_t produced = block.uncompressedSize;
    // The decoder reports the size it produced; a block that comes out shorter than the table says
    // is an error, not a short read.
    if (!decoder->Decompress(input.data(), &sourceSize, output, &produced) || produced != block.uncompressedSize)
    {
        ErrorStringMsg("Archive %s: block %u does not decode to its %u bytes.", m_ArchiveEntry.GetPath(), entry.block,
                       block.uncompressedSize);
        return -1;
    }
    return 0;
}

// Replaces the window of a streamed entry with the one after it. Returns 0 for a full window, 1 if
// the data ended early and a negative value on failure. The entry must be held busy and must not
// have reached the end of the block.
int ArchiveStorageReader::DecodeNextWindow(CacheEntry& entry)
{
    const ArchiveBlock& block = m_Tables.blocks[entry.block];
    const uint32_t start = entry.windowStart + static_cast<uint32_t>(entry.decoded.size());
    // The last window is cut to the block: 150000 bytes give two windows of 65536 and one of
    // 18928.
    const uint32_t window = std::min(block.uncompressedSize - start, kStreamWindowSize);
    entry.windowStart = start;
    entry.decoded.clear();
    IDecompressor* decoder = GetDecoder(block.flags & kArchiveBlockCompressionTypeMask);
    if (decoder == nullptr || entry.streamState == nullptr || !entry.decoded.resize_uninitialized(window))
        return -1;
    // A streamed block counts as one decode, however many windows it takes.
    if (start == 0)
        m_BlockDecodes.fetch_add(1, std::memory_order_acq_rel);

    size_t produced = 0;
    int status = 0;
    while (produced < window)
    {
        // The next chunk replaces the input only when the old one is used up, because the decoder
        // may stop in the middle of a chunk once the window is full.
        if (entry.inputConsumed >= entry.input.size() && entry.storedRead < block.compressedSize)
        {
            const uint32_t chunk = std::min(block.compressedSize - entry.storedRead, kStreamInputChunkSize);
            if (!entry.input.resize_uninitialized(chunk) ||
                !StoredRead(m_CompressedOffsets[entry.block] + entry.storedRead, chunk, entry.input.data()))
            {
                ErrorStringMsg("Archive %s: block %u cannot be read.", m_ArchiveEntry.GetPath(), entry.block);
                entry.decoded.resize_uninitialized(produced);
                return -2;
            }
            entry.storedRead += chunk;
            entry.inputConsumed = 0;
        }
        const size_t available = entry.input.size() - entry.inputConsumed;
        if (available == 0)
        {
            status = 1;
            break;
        }
        // Both sizes go in as the room available and come back as the amounts used and made.
        size_t consumed = available;
        size_t made = window - produced;
        if (!decoder->DecompressStream(entry.streamState, entry.input.data() + entry.inputConsumed, &consumed,
                                       entry.decoded.data() + produced, &made, kDecompressFinishAny))
        {
            ErrorStringMsg("Archive %s: block %u does not decode.", m_ArchiveEntry.GetPath(), entry.block);
            entry.decoded.resize_uninitialized(produced);
            return -1;
        }
        entry.inputConsumed += static_cast<uint32_t>(consumed);
        produced += made;
        // A decoder that neither takes input nor gives output would keep this loop running
        // forever.
        if (consumed == 0 && made == 0)
        {
            status = 1;
            break;
        }
    }
    // Trimmed to the real bytes, since the size of decoded determines where the window ends and
    // the next one starts.
    entry.decoded.resize_uninitialized(produced);
    return status;
}

void ArchiveStorageReader::OfferStreamedDirectory(uint64_t position, const void* bytes, uint64_t size)
{
    // The directory of a legacy stream lies at its very beginning but its length is not
    // stored: the stream read so far is kept from position 0 on until the directory parses.
    ScopedMutexLock lock(m_CacheMutex);
    // Another reader may have completed the directory between the test in Read and this lock.
    if (m_Tables.directoryLoaded)
        return;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    const uint8_t* parseFrom = data;
    size_t parseSize = static_cast<size_t>(size);
    // A first read from position 0 skips this and is parsed directly from the caller's bytes,
    // without a copy.
    if (position != 0 || !m_StreamedDirectoryCopy.empty())
    {
        const uint64_t end = m_StreamedDirectoryCopy.size();
        // Bytes after a gap cannot be placed; bytes already held add nothing.
        if (position > end || position + size <= end)
            return;
        const uint64_t keep = std::min<uint64_t>(position + size, kArchiveMaxTableSize);
        if (keep <= end)
            return;
        // Only the part beyond the held bytes is added. With 1000 bytes held, a read of 500 at
        // position 800 appends its bytes 200 to 499, making 1300.
        m_StreamedDirectoryCopy.insert(m_StreamedDirectoryCopy.end(), data + (end - position),
                                       data + (keep - position));
        parseFrom = m_StreamedDirectoryCopy.data();
        parseSize = m_StreamedDirectoryCopy.size();
    }
    ByteReader reader(parseFrom, parseSize, kArchiveByteOrder);
    dynamic_array<ArchiveNode> nodes(kMemFile);
    if (ParseLegacyArchiveDirectory(reader, GetStreamSize(), nodes) == kArchiveReadOk)
    {
        m_Tables.nodes = nodes;
        m_Tables.directoryLoaded = true;
        m_StreamedDirectoryCopy = dynamic_array<uint8_t>(kMemFile);
    }
    else if (m_StreamedDirectoryCopy.empty())
    {
        const size_t keep = std::min<size_t>(parseSize, kArchiveMaxTableSize);
        m_StreamedDirectoryCopy.insert(m_StreamedDirectoryCopy.end(), data, data + keep);
    }
}
