#pragma once
// Reads one archive file: its tables (ReadHeader) and byte ranges of its decompressed data
// stream (Read). Compressed blocks are decoded on demand into a block cache shared by every
// thread that reads through the reader; a block is decoded once while cached, and a streamed
// LZMA block is decoded window by window (64 KiB) by the one reader that owns its cache entry.
// A read that covers a whole LZ4 block no entry holds decodes it straight into the caller's
// bytes; the block enters the cache only when another reader asked for it during the decode.
// The file mutex serialises positioned reads on the shared accessor and the open count, the
// cache mutex guards the cache list; neither is held during a decode.
//
// The reader is reference-counted: its creator holds the first reference and every
// ArchiveReadFile one more; the last Release destroys it under the label it was created with.
// ReadHeader runs once, before the reader is shared. Failures are logged and answered with a
// false (or non-zero) result; nothing is thrown.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Files/ArchiveFormat.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <atomic>
#include <cstdint>

class IDecompressor;

class ArchiveStorageReader
{
public:
    explicit ArchiveStorageReader(MemoryLabel label);
    ArchiveStorageReader(const ArchiveStorageReader&) = delete;
    ArchiveStorageReader& operator=(const ArchiveStorageReader&) = delete;

    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // 0 success, 1 too short or a table does not decode, -1 not an archive, unsupported or
    // unreadable (ArchiveReadResult).
    int ReadHeader(const FileSystemEntry& archive, uint64_t start, bool closeWhenIdle);
    bool OpenArchiveFile();
    void CloseIfIdle();

    // Copies bytes of the data stream from position. False when the position is at or past the
    // end of the stream or a block cannot be read or decoded.
    bool Read(uint64_t position, uint64_t size, void* destination, uint64_t* bytesRead);

    const ArchiveHeader& GetHeader() const { return m_Tables.header; }
    const dynamic_array<ArchiveBlock>& GetBlocks() const { return m_Tables.blocks; }
    const dynamic_array<ArchiveNode>& GetNodes() const { return m_Tables.nodes; }
    bool IsDirectoryLoaded() const { return m_Tables.directoryLoaded; }
    // File offset of block 0.
    uint64_t GetDataStart() const { return m_Tables.dataStart; }
    uint64_t GetStreamSize() const { return m_UncompressedOffsets.empty() ? 0 : m_UncompressedOffsets.back(); }
    const char* GetArchivePath() const { return m_ArchiveEntry.GetPath(); }

    void SetNamePrefix(const char* prefix) { m_NamePrefix = prefix != nullptr ? prefix : ""; }
    const core::string& GetNamePrefix() const { return m_NamePrefix; }
    void SetMountDirectory(const core::string& directory) { m_MountDirectory = directory; }
    const core::string& GetMountDirectory() const { return m_MountDirectory; }

    // Observers for tests and diagnostics.
    bool IsArchiveFileOpen();
    size_t GetCacheEntryCount();
    uint32_t GetBlockDecodeCount() const { return m_BlockDecodes.load(std::memory_order_acquire); }

private:
    struct CacheEntry;

    ~ArchiveStorageReader();

    int BlockRead(uint32_t blockIndex, uint64_t offset, uint64_t size, uint8_t* destination, uint64_t* copied);
    bool StoredRead(uint64_t position, uint64_t size, void* destination);
    bool IsStreamedBlock(const ArchiveBlock& block) const;
    IDecompressor* GetDecoder(uint32_t type);
    CacheEntry* FindCacheEntry(uint32_t blockIndex, uint64_t offset);
    // Picks the least recently used idle entry (or a new one), resets it to blockIndex and
    // holds it busy with one user; null when an entry already holds that whole block.
    CacheEntry* ClaimCacheEntry(uint32_t blockIndex);
    // Claims and decodes; null with taken set when another reader holds the block, null alone
    // when the decode failed.
    CacheEntry* AcquireCacheEntry(uint32_t blockIndex, bool* taken);
    bool DecodesStraight(const ArchiveBlock& block) const;
    int DecodeIntoDestination(uint32_t blockIndex, uint8_t* destination);
    void ReleaseCacheEntry(CacheEntry* entry);
    void ResetCacheEntry(CacheEntry& entry, uint32_t blockIndex);
    // Decodes the entry's block into output (the block's uncompressed size).
    int DecodeWholeBlock(CacheEntry& entry, uint8_t* output);
    int DecodeNextWindow(CacheEntry& entry);
    void DestroyCache();
    void OfferStreamedDirectory(uint64_t position, const void* bytes, uint64_t size);

    std::atomic<int> m_References{1};
    MemoryLabel m_MemoryLabel;
    ArchiveTables m_Tables;
    dynamic_array<uint64_t> m_UncompressedOffsets;
    dynamic_array<uint64_t> m_CompressedOffsets;
    // The start of a legacy stream kept until its directory can be parsed.
    dynamic_array<uint8_t> m_StreamedDirectoryCopy;
    FileSystemEntry m_ArchiveEntry;
    FileAccessor m_Accessor;
    bool m_CloseWhenIdle;
    bool m_AccessorOpen;
    uint32_t m_OpenCount;
    Mutex m_FileMutex;
    core::string m_NamePrefix;
    core::string m_MountDirectory;
    dynamic_array<CacheEntry*> m_Cache;
    Mutex m_CacheMutex;
    uint32_t m_StampCounter;
    Mutex m_DecoderMutex;
    IDecompressor* m_Decoders[5];
    std::atomic<uint32_t> m_BlockDecodes{0};
};
