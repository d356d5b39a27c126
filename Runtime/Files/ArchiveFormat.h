#pragma once
// The byte layout of archives: one logical data stream cut into independently compressed
// blocks, a block table and a directory of the files inside the stream. ReadArchiveTables
// recognises the current layout ("VirelFS") and the older ones ("VirelArchive", "VirelWeb",
// "VirelRaw") from an open FileAccessor and fills ArchiveTables. Every size, count and offset
// read from the file is checked against the file size and the data stream before it is used,
// so corrupt or truncated input gives a logged error and a failed result, never a read out of
// bounds or an allocation sized by garbage. Pure functions over the caller's objects; any
// thread may call them on objects it owns.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Utilities/ByteReader.h"

#include <cstddef>
#include <cstdint>

class FileAccessor;

enum ArchiveHeaderFlags : uint32_t
{
    kArchiveCompressionTypeMask = 0x3F,
    kArchiveBlocksInfoAndDirectoryCombined = 0x40,
    kArchiveBlocksInfoAtTheEnd = 0x80,
    kArchiveOldWebPluginCompatibility = 0x100,
};

enum ArchiveBlockFlags : uint16_t
{
    kArchiveBlockCompressionTypeMask = 0x3F,
    kArchiveBlockStreamed = 0x40,
};

enum ArchiveNodeFlags : uint32_t
{
    kArchiveNodeDirectory = 0x1,
    kArchiveNodeSerializedFile = 0x4,
};

// Results of ReadArchiveTables and ArchiveStorageReader::ReadHeader.
enum ArchiveReadResult : int
{
    kArchiveReadOk = 0,
    kArchiveReadTruncated = 1,   // too short, a table does not decode, or a bound does not hold
    kArchiveReadNotArchive = -1, // unknown signature, unsupported version or codec, unreadable file
};

// Every integer of every layout is big-endian.
constexpr ByteOrder kArchiveByteOrder = ByteOrder::kBigEndian;

constexpr uint32_t kArchiveMaxFormatVersion = 6;
// "VirelArchive" files exist in this one format version only.
constexpr uint32_t kArchiveVirelArchiveFormatVersion = 5;
// A "VirelWeb" file of this format version holds the "VirelFS" layout under the older signature.
constexpr uint32_t kArchiveWebFormatVersionWithFSLayout = 6;
// The legacy "VirelWeb"/"VirelRaw" header stores the complete file size from version 2 and a
// hash and checksum from version 4.
constexpr uint32_t kArchiveLegacyFormatVersionCompleteSize = 2;
constexpr uint32_t kArchiveLegacyFormatVersionHash = 4;
// Decoded tables and single blocks are held in memory whole: anything larger is refused as
// corrupt rather than allocated.
constexpr uint32_t kArchiveMaxTableSize = 64u * 1024u * 1024u;
constexpr uint32_t kArchiveMaxBlockSize = 256u * 1024u * 1024u;

extern const char* const kArchiveSignatureFS;
extern const char* const kArchiveSignatureArchive;
extern const char* const kArchiveSignatureWeb;
extern const char* const kArchiveSignatureRaw;

struct ArchiveHeader
{
    core::string signature;
    uint32_t formatVersion;
    core::string playerVersion;
    core::string engineVersion;
    int64_t size;
    uint32_t compressedBlocksInfoSize;
    uint32_t uncompressedBlocksInfoSize;
    uint32_t flags;
};

struct ArchiveBlock
{
    uint32_t uncompressedSize;
    uint32_t compressedSize;
    uint16_t flags;
};

struct ArchiveNode
{
    int64_t offset;
    int64_t size;
    uint32_t flags;
    core::string path;
};

struct ArchiveTables
{
    ArchiveTables();

    ArchiveHeader header;
    uint8_t hash[16];
    dynamic_array<ArchiveBlock> blocks;
    dynamic_array<ArchiveNode> nodes;
    // False only for a "VirelWeb" stream, whose directory lies inside its compressed data.
    bool directoryLoaded;
    // Absolute file offset of block 0.
    uint64_t dataStart;
    // "VirelWeb": the 8 size bytes after the LZMA properties are not part of the stream.
    bool lzmaSizeSkip;
};

uint16_t ArchiveCompressionType(uint32_t flags);

// Length of a "VirelFS" header as counted by the data-start rule.
uint64_t ArchiveHeaderLength(const ArchiveHeader& header);

// The parsers below read a ByteReader of kArchiveByteOrder from its position on.

// The "VirelFS" header after its signature. Fails on a short buffer, a version above 6 or an
// uncompressed blocks-info size below the compressed one (result in *failure).
bool ParseArchiveHeaderFields(ByteReader& reader, ArchiveHeader& header, int* failure);

// The decoded blocks info (hash, block table and, when withDirectory, the directory).
int ParseArchiveBlocksInfo(ByteReader& reader, bool withDirectory, ArchiveTables& tables);

// A directory of "VirelFS" layout; every node must lie inside a stream of streamSize bytes.
int ParseArchiveDirectory(ByteReader& reader, uint64_t streamSize, dynamic_array<ArchiveNode>& nodes);

// The directory at the start of a legacy data stream.
int ParseLegacyArchiveDirectory(ByteReader& reader, uint64_t streamSize, dynamic_array<ArchiveNode>& nodes);

// Sum of the blocks' uncompressed sizes.
uint64_t ArchiveStreamSize(const dynamic_array<ArchiveBlock>& blocks);

// Reads and checks every table of the archive that starts at start in file. archivePath is
// used in the messages only.
int ReadArchiveTables(FileAccessor& file, uint64_t start, const char* archivePath, ArchiveTables& tables);
