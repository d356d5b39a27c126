/*
 * Turns the start of an archive file into ArchiveTables: the header, the block list, the directory
 * nodes and the position of the stored data. ReadArchiveTables picks a layout reader by the
 * signature text, and that reader locates and parses the tables. The blocks decode one after
 * another into a single stream and a node is a range of that stream, so node ranges can be checked
 * only once the stream size is known. Failures come back as result codes and may leave the tables
 * half filled, so they are usable only after kArchiveReadOk.
 */
#include "Runtime/Files/ArchiveFormat.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/FileAccessor.h"

#include <algorithm>
#include <cstring>

const char* const kArchiveSignatureFS = "VirelFS";
const char* const kArchiveSignatureArchive = "VirelArchive";
const char* const kArchiveSignatureWeb = "VirelWeb";
const char* const kArchiveSignatureRaw = "VirelRaw";

namespace
{
// The signature and the header fit in this much of the file unless its version texts are
// absurdly long, which is treated as corruption.
constexpr uint64_t kHeadReadSize = 64 * 1024;
// Smallest directory node: offset, size, flags and an empty path.
constexpr size_t kMinNodeSize = 8 + 8 + 4 + 1;
constexpr size_t kMinLegacyNodeSize = 1 + 4 + 4;
constexpr size_t kBlockRecordSize = 4 + 4 + 2;

// Fills out with exactly size bytes or fails: a short read counts as a failure, so callers can
// parse the buffer without asking how much arrived. An empty range succeeds without touching the
// file.
bool ReadFileRange(FileAccessor& file, uint64_t position, uint64_t size, dynamic_array<uint8_t>& out)
{
    if (!out.resize_uninitialized(static_cast<size_t>(size)))
        return false;
    uint64_t got = 0;
    if (size == 0)
        return true;
    return file.ReadAt(position, size, out.data(), &got) && got == size;
}

// Legacy nodes carry no flags, so the last path component decides: "level0", "a.assets" and a name
// ending in a dot count as serialized, "a.png" does not. Searching after the last slash keeps the
// dot of a folder out of it, as in "v1.2/level0".
bool IsLegacySerializedExtension(const core::string& path)
{
    const char* text = path.c_str();
    const char* component = std::strrchr(text, '/');
    component = component != nullptr ? component + 1 : text;
    const char* dot = std::strrchr(component, '.');
    if (dot == nullptr)
        return true;
    const char* extension = dot + 1;
    return *extension == '\0' || std::strcmp(extension, "assets") == 0 || std::strcmp(extension, "sharedAssets") == 0;
}

// Adds up the stored block sizes in 64 bits and checks that they fit between dataStart and the end
// of the file. The 8 bytes that ReadLegacyLayout takes off a web block are counted again here,
// since the file holds them all the same.
int CheckBlocksFitFile(const ArchiveTables& tables, uint64_t fileSize, const char* archivePath)
{
    uint64_t stored = 0;
    for (const ArchiveBlock& block : tables.blocks)
        stored += block.compressedSize;
    if (tables.lzmaSizeSkip)
        stored += 8;
    // Comparing with the bytes left avoids a sum that could wrap: a file of 1000 bytes with its
    // data at 200 has room for 800.
    if (tables.dataStart > fileSize || stored > fileSize - tables.dataStart)
    {
        ErrorStringMsg("Archive %s: the block table needs %llu stored bytes from offset %llu, but the file holds %llu "
                       "bytes.",
                       archivePath, static_cast<unsigned long long>(stored),
                       static_cast<unsigned long long>(tables.dataStart), static_cast<unsigned long long>(fileSize));
        return kArchiveReadTruncated;
    }
    return kArchiveReadOk;
}

// Reads the layout whose block table and directory lie in one blocks info, which may be
// compressed. Each step needs the one before it: header fields, position of the table, bounds
// against the file, decoding, parsing, and last the check that the blocks fit. head must stand
// just after the signature.
int ReadVirelFS(FileAccessor& file, uint64_t start, uint64_t fileSize, ByteReader& head, const char* archivePath,
                ArchiveTables& tables)
{
    int failure = kArchiveReadTruncated;
    if (!ParseArchiveHeaderFields(head, tables.header, &failure))
    {
        if (failure == kArchiveReadTruncated)
            ErrorStringMsg("Archive %s: the header is truncated.", archivePath);
        return failure;
    }
    const ArchiveHeader& header = tables.header;
    // Both sizes come from the file and determine the buffers below, so they are capped before
    // anything is allocated.
    if (header.compressedBlocksInfoSize > kArchiveMaxTableSize ||
        header.uncompressedBlocksInfoSize > kArchiveMaxTableSize)
    {
        ErrorStringMsg("Archive %s: a blocks-info size of %u bytes is beyond the limit of %u.", archivePath,
                       std::max(header.compressedBlocksInfoSize, header.uncompressedBlocksInfoSize),
                       kArchiveMaxTableSize);
        return kArchiveReadTruncated;
    }

    const uint64_t headerLength = ArchiveHeaderLength(header);
    uint64_t blocksInfoPosition = start + headerLength;
    // With this flag the table ends where the archive ends: for a size of 1000 and a table of 40
    // bytes it begins 960 bytes after start. The size check keeps the subtraction from reaching
    // back before start.
    if (header.flags & kArchiveBlocksInfoAtTheEnd)
    {
        if (header.size <= 0 || static_cast<uint64_t>(header.size) < header.compressedBlocksInfoSize)
        {
            ErrorStringMsg("Archive %s: the blocks info cannot lie at the end of an archive of %lld bytes.",
                           archivePath, static_cast<long long>(header.size));
            return kArchiveReadTruncated;
        }
        blocksInfoPosition = start + static_cast<uint64_t>(header.size) - header.compressedBlocksInfoSize;
    }
    if (blocksInfoPosition > fileSize || header.compressedBlocksInfoSize > fileSize - blocksInfoPosition)
    {
        ErrorStringMsg("Archive %s: the blocks info at offset %llu reaches beyond the end of the file.", archivePath,
                       static_cast<unsigned long long>(blocksInfoPosition));
        return kArchiveReadTruncated;
    }

    dynamic_array<uint8_t> stored(kMemTempAlloc);
    if (!ReadFileRange(file, blocksInfoPosition, header.compressedBlocksInfoSize, stored))
    {
        ErrorStringMsg("Archive %s: the blocks info cannot be read.", archivePath);
        return kArchiveReadTruncated;
    }

    dynamic_array<uint8_t> decoded(kMemTempAlloc);
    const uint8_t* info = stored.data();
    size_t infoSize = stored.size();
    const uint16_t compression = ArchiveCompressionType(header.flags);
    // Refused before the output buffer is allocated: 10 compressed bytes may claim at most 10 *
    // 255 + 64 = 2614.
    if ((compression == kCompressionLz4 || compression == kCompressionLz4HC) &&
        header.uncompressedBlocksInfoSize > static_cast<uint64_t>(header.compressedBlocksInfoSize) * 255 + 64)
    {
        ErrorStringMsg("Archive %s: %u LZ4 bytes of blocks info cannot decode to %u.", archivePath,
                       header.compressedBlocksInfoSize, header.uncompressedBlocksInfoSize);
        return kArchiveReadTruncated;
    }
    if (compression != kCompressionNone)
    {
        IDecompressor* decoder = CreateDecompressor(compression, kMemTempAlloc);
        if (decoder == nullptr)
            return kArchiveReadNotArchive;
        size_t sourceSize = stored.size();
        size_t produced = header.uncompressedBlocksInfoSize;
        // If the buffer cannot be had, the decoder is not run; it is deleted either way before the
        // result is judged. A decode that yields fewer bytes than the header claims is an error
        // too.
        bool ok = decoded.resize_uninitialized(header.uncompressedBlocksInfoSize) &&
                  decoder->Decompress(stored.data(), &sourceSize, decoded.data(), &produced);
        VIREL_DELETE(decoder, kMemTempAlloc);
        if (!ok || produced != header.uncompressedBlocksInfoSize)
        {
            ErrorStringMsg("Archive %s: the compressed blocks info does not decode to its %u bytes.", archivePath,
                           header.uncompressedBlocksInfoSize);
            return kArchiveReadTruncated;
        }
        info = decoded.data();
        infoSize = decoded.size();
    }

    ByteReader infoReader(info, infoSize, kArchiveByteOrder);
    const int parsed =
        ParseArchiveBlocksInfo(infoReader, (header.flags & kArchiveBlocksInfoAndDirectoryCombined) != 0, tables);
    if (parsed != kArchiveReadOk)
    {
        ErrorStringMsg("Archive %s: the block table or the directory is corrupt.", archivePath);
        return parsed;
    }
    tables.directoryLoaded = true;
    // The data follows the header, and also the table unless that lies at the end. A header of 49
    // bytes and a table of 40 put the data at start + 89, or at start + 49 with the end flag.
    tables.dataStart = start + headerLength;
    if (!(header.flags & kArchiveBlocksInfoAtTheEnd))
        tables.dataStart += header.compressedBlocksInfoSize;
    return CheckBlocksFitFile(tables, fileSize, archivePath);
}

int ReadVirelArchive(FileAccessor& file, uint64_t start, uint64_t fileSize, ByteReader& head, const char* archivePath,
                     ArchiveTables& tables)
{
    const int64_t headerOffset = head.ReadI64();
    if (head.Failed() || headerOffset < 0 || static_cast<uint64_t>(headerOffset) >= fileSize - start)
    {
        ErrorStringMsg("Archive %s: the header offset lies outside the file.", archivePath);
        return kArchiveReadTruncated;
    }
    const uint64_t headerPosition = start + static_cast<uint64_t>(headerOffset);
    dynamic_array<uint8_t> tableBytes(kMemTempAlloc);
    // No length for the tables is known at this point, so as much as the limit allows is read, and
    // a table that runs past it makes the ByteReader fail.
    if (!ReadFileRange(file, headerPosition, std::min<uint64_t>(fileSize - headerPosition, kArchiveMaxTableSize),
                       tableBytes))
    {
        ErrorStringMsg("Archive %s: the header cannot be read.", archivePath);
        return kArchiveReadTruncated;
    }
    ByteReader reader(tableBytes.data(), tableBytes.size(), kArchiveByteOrder);
    ArchiveHeader& header = tables.header;
    header.formatVersion = reader.ReadU32();
    if (reader.Failed())
        return kArchiveReadTruncated;
    if (header.formatVersion != kArchiveVirelArchiveFormatVersion)
    {
        ErrorStringMsg("Archive %s: format version %u of this layout is not supported.", archivePath,
                       header.formatVersion);
        return kArchiveReadNotArchive;
    }
    reader.ReadCString(header.playerVersion, CStringEnd::kRequireNul);
    reader.ReadCString(header.engineVersion, CStringEnd::kRequireNul);
    reader.Skip(16 + 8);
    const uint32_t directoryOffset = reader.ReadU32();
    if (reader.Failed())
        return kArchiveReadTruncated;
    header.flags = kArchiveBlocksInfoAndDirectoryCombined;

    // A second reader over the same bytes, because directoryOffset counts from the first byte of
    // the header, where this buffer begins.
    ByteReader directory(tableBytes.data(), tableBytes.size(), kArchiveByteOrder);
    directory.Seek(directoryOffset);
    const uint32_t dataStart = directory.ReadU32();
    if (directory.Failed())
        return kArchiveReadTruncated;

    // The directory comes before the block table that bounds its nodes: parse it against no
    // bound first and check the nodes once the stream size is known.
    dynamic_array<ArchiveNode> nodes(kMemFile);
    if (ParseArchiveDirectory(directory, UINT64_MAX, nodes) != kArchiveReadOk)
        return kArchiveReadTruncated;

    const uint32_t blockCount = directory.ReadU32();
    if (directory.Failed())
        return kArchiveReadTruncated;
    tables.blocks.clear();
    if (blockCount > 0)
    {
        // An uncompressed offset and a compressed record per block and one more after the last.
        const uint64_t records = static_cast<uint64_t>(blockCount) + 1;
        // A record takes 8 bytes for its uncompressed offset and 16 for its stored offset and two
        // words, so 2 blocks need 3 * 24 = 72 bytes. The check comes before the array below is
        // sized by the count.
        if (!directory.CheckCount(records, 8 + 16))
            return kArchiveReadTruncated;
        dynamic_array<int64_t> uncompressed(kMemTempAlloc);
        uncompressed.resize_uninitialized(static_cast<size_t>(records));
        for (int64_t& offset : uncompressed)
            offset = directory.ReadI64();
        int64_t previous = 0;
        // Record i closes block i - 1 and opens block i, and sizes are the differences of
        // neighbouring offsets. Uncompressed offsets 0, 100, 250 with stored offsets 0, 60, 140
        // give a block of 100 bytes stored in 60 and one of 150 stored in 80. The last record only
        // closes, so no block is pushed for it.
        for (uint64_t i = 0; i < records; ++i)
        {
            const int64_t offset = directory.ReadI64();
            const uint32_t type = directory.ReadU32();
            const uint32_t streamed = directory.ReadU32();
            if (i > 0)
            {
                const int64_t size = uncompressed[i] - uncompressed[i - 1];
                const int64_t storedSize = offset - previous;
                // Offsets must not run backwards, and a difference has to fit the 32-bit size
                // fields of ArchiveBlock.
                if (size < 0 || size > UINT32_MAX || storedSize < 0 || storedSize > UINT32_MAX)
                    return kArchiveReadTruncated;
                ArchiveBlock& block = tables.blocks.back();
                block.uncompressedSize = static_cast<uint32_t>(size);
                block.compressedSize = static_cast<uint32_t>(storedSize);
            }
            if (i + 1 < records)
                tables.blocks.push_back(ArchiveBlock{
                    0, 0, static_cast<uint16_t>((type & 0x3F) | ((streamed & 1) ? kArchiveBlockStreamed : 0))});
            previous = offset;
        }
    }
    // ParseDirectory has already refused negative offsets and sizes, so the casts below keep their
    // values. Without blocks the stream is empty, and only nodes with offset 0 and size 0 pass.
    const uint64_t streamSize = ArchiveStreamSize(tables.blocks);
    for (const ArchiveNode& node : nodes)
    {
        if (static_cast<uint64_t>(node.offset) > streamSize ||
            static_cast<uint64_t>(node.size) > streamSize - node.offset)
        {
            ErrorStringMsg("Archive %s: the node %s lies beyond the end of the data.", archivePath, node.path.c_str());
            return kArchiveReadTruncated;
        }
    }
    tables.nodes = nodes;
    tables.directoryLoaded = true;
    // Unlike directoryOffset, dataStart counts from the start of the archive.
    tables.dataStart = start + dataStart;
    return CheckBlocksFitFile(tables, fileSize, archivePath);
}

// Reads the old layout, whose stream is a single block. For web archives the directory lies inside
// the compressed block, so only the block list is filled; for raw ones the directory is read from
// the file as well.
int ReadLegacyLayout(FileAccessor& file, uint64_t start, uint64_t fileSize, ByteReader& head, bool web,
                     const char* archivePath, ArchiveTables& tables)
{
    ArchiveHeader& header = tables.header;
    header.formatVersion = head.ReadU32();
    head.ReadCString(header.playerVersion, CStringEnd::kRequireNul);
    head.ReadCString(header.engineVersion, CStringEnd::kRequireNul);
    if (header.formatVersion >= kArchiveLegacyFormatVersionHash)
        head.Skip(16 + 4);
    head.Skip(4);
    const uint32_t dataStart = head.ReadU32();
    const uint32_t levelsNeeded = head.ReadU32();
    const uint32_t levelCount = head.ReadU32();
    if (head.Failed())
    {
        ErrorStringMsg("Archive %s: the header is truncated.", archivePath);
        return kArchiveReadTruncated;
    }
    // A count of 0 would make levelCount - 1 wrap below, and the records of 8 bytes must lie
    // within the head that was already read.
    if (levelCount == 0 || levelsNeeded > levelCount || static_cast<uint64_t>(levelCount) * 8 > head.Remaining())
    {
        ErrorStringMsg("Archive %s: the level table (%u of %u levels) is corrupt.", archivePath, levelsNeeded,
                       levelCount);
        return kArchiveReadTruncated;
    }
    // Only the last level record counts: it ends the single block.
    head.Skip(static_cast<size_t>(levelCount - 1) * 8);
    // With 3 levels, 16 bytes are skipped and the third record is read. Its two ends count from
    // the beginning of the stream, so they serve directly as the sizes of the one block.
    const uint32_t compressedEnd = head.ReadU32();
    const uint32_t uncompressedEnd = head.ReadU32();
    const uint32_t completeSize = header.formatVersion >= kArchiveLegacyFormatVersionCompleteSize ? head.ReadU32() : 0;
    if (head.Failed())
        return kArchiveReadTruncated;
    header.size = completeSize;
    header.flags = 0;

    tables.blocks.clear();
    tables.blocks.push_back(ArchiveBlock{uncompressedEnd, compressedEnd, static_cast<uint16_t>(web ? 0x41 : 0x40)});
    tables.dataStart = start + dataStart;
    // The block's stored size leaves out 8 bytes that the file holds, and lzmaSizeSkip records
    // this: an end of 1000 becomes 992, and CheckBlocksFitFile counts 1000 again. An end of 8 or
    // less is left alone, so the subtraction cannot wrap.
    if (web && compressedEnd > 8)
    {
        tables.lzmaSizeSkip = true;
        tables.blocks[0].compressedSize -= 8;
    }
    const int fits = CheckBlocksFitFile(tables, fileSize, archivePath);
    if (fits != kArchiveReadOk)
        return fits;
    if (web)
    {
        // The nodes can be had only from the decoded stream; this flag tells the caller that the
        // directory still has to be parsed from there.
        tables.directoryLoaded = false;
        return kArchiveReadOk;
    }
    if (uncompressedEnd != compressedEnd)
    {
        ErrorStringMsg("Archive %s: an uncompressed stream of %u bytes is stored in %u.", archivePath, uncompressedEnd,
                       compressedEnd);
        return kArchiveReadTruncated;
    }
    // The directory length is not stored: read more of the stream until it parses.
    uint64_t window = std::min<uint64_t>(compressedEnd, kHeadReadSize);
    // The window grows from 64 KiB to 256 KiB to 1 MiB and so on, up to the smaller of the stream
    // and the table limit. A corrupt directory and one cut off by the window fail alike, so the
    // error is logged only when the window cannot grow further.
    for (;;)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        if (!ReadFileRange(file, tables.dataStart, window, bytes))
            return kArchiveReadTruncated;
        ByteReader reader(bytes.data(), bytes.size(), kArchiveByteOrder);
        tables.nodes.clear();
        // The nodes are bounded by the whole stream and not by the window, since their data may
        // lie far beyond the part read so far.
        if (ParseLegacyArchiveDirectory(reader, uncompressedEnd, tables.nodes) == kArchiveReadOk)
            break;
        if (window >= std::min<uint64_t>(compressedEnd, kArchiveMaxTableSize))
        {
            ErrorStringMsg("Archive %s: the directory is corrupt.", archivePath);
            return kArchiveReadTruncated;
        }
        window = std::min<uint64_t>(std::min<uint64_t>(compressedEnd, kArchiveMaxTableSize), window * 4);
    }
    tables.directoryLoaded = true;
    return kArchiveReadOk;
}
// Both directory layouts: nodes of offset, size, flags and path, or (legacy) of path, 32-bit
// offset and size, with the flags derived from the path. Only the current layout names a node
// outside the stream in the log; a legacy directory is parsed over and over while its stream
// arrives, and its callers report the directory that never parses.
int ParseDirectory(ByteReader& reader, uint64_t streamSize, bool legacy, dynamic_array<ArchiveNode>& nodes)
{
    // Failure is checked before the reserve, so that a count the reader refuses does not size an
    // allocation.
    const uint32_t count = reader.ReadCount(legacy ? kMinLegacyNodeSize : kMinNodeSize);
    if (reader.Failed())
        return kArchiveReadTruncated;
    nodes.clear();
    nodes.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        ArchiveNode node;
        if (legacy)
        {
            reader.ReadCString(node.path, CStringEnd::kRequireNul);
            node.offset = reader.ReadU32();
            node.size = reader.ReadU32();
            node.flags =
                IsLegacySerializedExtension(node.path) ? static_cast<uint32_t>(kArchiveNodeSerializedFile) : 0u;
        }
        else
        {
            node.offset = reader.ReadI64();
            node.size = reader.ReadI64();
            node.flags = reader.ReadU32();
            reader.ReadCString(node.path, CStringEnd::kRequireNul);
        }
        if (reader.Failed())
            return kArchiveReadTruncated;
        // The size is compared with what is left after the offset, so a huge pair cannot wrap: in
        // a stream of 100 bytes, offset 90 passes with size 10 and fails with 11. Nodes parsed
        // before a bad one stay in the array, so callers must discard it on failure.
        if (node.offset < 0 || node.size < 0 || static_cast<uint64_t>(node.offset) > streamSize ||
            static_cast<uint64_t>(node.size) > streamSize - static_cast<uint64_t>(node.offset))
        {
            if (!legacy)
                ErrorStringMsg("Archive node %s (offset %lld, size %lld) lies beyond the %llu bytes of data.",
                               node.path.c_str(), static_cast<long long>(node.offset),
                               static_cast<long long>(node.size), static_cast<unsigned long long>(streamSize));
            return kArchiveReadTruncated;
        }
        nodes.push_back(node);
    }
    return kArchiveReadOk;
}
} // namespace

// Starts from zeros because the layouts do not fill the same fields: the hash, for example, is
// read by ParseArchiveBlocksInfo but by neither ReadVirelArchive nor ReadLegacyLayout.
ArchiveTables::ArchiveTables()
    : blocks(kMemFile), nodes(kMemFile), directoryLoaded(false), dataStart(0), lzmaSizeSkip(false)
{
    header.formatVersion = 0;
    header.size = 0;
    header.compressedBlocksInfoSize = 0;
    header.uncompressedBlocksInfoSize = 0;
    header.flags = 0;
    std::memset(hash, 0, sizeof(hash));
}

uint16_t ArchiveCompressionType(uint32_t flags)
{
    return static_cast<uint16_t>(flags & kArchiveCompressionTypeMask);
}

// Recomputes how many bytes the header took. The 27 are three string terminators (3), the format
// version (4), the size (8) and three 32-bit fields (12); "VirelFS" with version texts of 5 and 10
// characters gives 7 + 15 + 27 = 49. With the old web plugin flag the signature's length does not
// enter the sum.
uint64_t ArchiveHeaderLength(const ArchiveHeader& header)
{
    const uint64_t versions = header.playerVersion.size() + header.engineVersion.size();
    if (header.flags & kArchiveOldWebPluginCompatibility)
        return 36 + versions;
    return header.signature.size() + versions + 27;
}

// Reads the fields after the signature, which the caller has already taken. On false, failure
// holds the code to return: truncation has not been logged yet and is left to the caller, while
// the other failures are logged here.
bool ParseArchiveHeaderFields(ByteReader& reader, ArchiveHeader& header, int* failure)
{
    *failure = kArchiveReadTruncated;
    header.formatVersion = reader.ReadU32();
    if (reader.Failed())
        return false;
    // Checked before the remaining fields, because a newer version need not keep their order.
    if (header.formatVersion > kArchiveMaxFormatVersion)
    {
        ErrorStringMsg("Archive format version %u is newer than this reader (at most %u).", header.formatVersion,
                       kArchiveMaxFormatVersion);
        *failure = kArchiveReadNotArchive;
        return false;
    }
    reader.ReadCString(header.playerVersion, CStringEnd::kRequireNul);
    reader.ReadCString(header.engineVersion, CStringEnd::kRequireNul);
    header.size = reader.ReadI64();
    header.compressedBlocksInfoSize = reader.ReadU32();
    header.uncompressedBlocksInfoSize = reader.ReadU32();
    header.flags = reader.ReadU32();
    if (reader.Failed())
        return false;
    if (header.uncompressedBlocksInfoSize < header.compressedBlocksInfoSize)
    {
        ErrorStringMsg("Archive header: the blocks info decodes to %u bytes, fewer than the %u it is stored in.",
                       header.uncompressedBlocksInfoSize, header.compressedBlocksInfoSize);
        *failure = kArchiveReadNotArchive;
        return false;
    }
    return true;
}

// Parses the decoded blocks info: the hash, the block records and, if asked for, the directory
// behind them. The blocks come first because their total size is the bound for the nodes.
int ParseArchiveBlocksInfo(ByteReader& reader, bool withDirectory, ArchiveTables& tables)
{
    reader.ReadBytes(tables.hash, sizeof(tables.hash));
    const uint32_t count = reader.ReadCount(kBlockRecordSize);
    if (reader.Failed())
        return kArchiveReadTruncated;
    tables.blocks.clear();
    tables.blocks.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        ArchiveBlock block;
        block.uncompressedSize = reader.ReadU32();
        block.compressedSize = reader.ReadU32();
        block.flags = reader.ReadU16();
        const uint32_t type = block.flags & kArchiveBlockCompressionTypeMask;
        // Equal sizes count as stored even when the flags name a compression, so neither limit
        // below applies to such a block. Its flags are kept as read.
        const bool stored = type == kCompressionNone || block.compressedSize == block.uncompressedSize;
        if (type == kCompressionNone && block.compressedSize != block.uncompressedSize)
        {
            ErrorStringMsg("Archive block %u is stored uncompressed in %u bytes but claims %u.", i,
                           block.compressedSize, block.uncompressedSize);
            return kArchiveReadTruncated;
        }
        if (!stored && block.uncompressedSize > kArchiveMaxBlockSize)
        {
            ErrorStringMsg("Archive block %u: %u decoded bytes exceed the limit of %u.", i, block.uncompressedSize,
                           kArchiveMaxBlockSize);
            return kArchiveReadTruncated;
        }
        // LZ4 cannot expand a byte of input into more than 255 bytes of output.
        if (!stored && (type == kCompressionLz4 || type == kCompressionLz4HC) &&
            block.uncompressedSize > static_cast<uint64_t>(block.compressedSize) * 255 + 64)
        {
            ErrorStringMsg("Archive block %u: %u LZ4 bytes cannot decode to %u.", i, block.compressedSize,
                           block.uncompressedSize);
            return kArchiveReadTruncated;
        }
        tables.blocks.push_back(block);
    }
    // Cleared even when no directory follows, so that tables filled before do not keep their old
    // nodes.
    tables.nodes.clear();
    if (!withDirectory)
        return kArchiveReadOk;
    return ParseArchiveDirectory(reader, ArchiveStreamSize(tables.blocks), tables.nodes);
}

// streamSize bounds the node ranges. ReadVirelArchive passes UINT64_MAX to put that check off, and
// negative offsets and sizes are refused even then.
int ParseArchiveDirectory(ByteReader& reader, uint64_t streamSize, dynamic_array<ArchiveNode>& nodes)
{
    return ParseDirectory(reader, streamSize, false, nodes);
}

int ParseLegacyArchiveDirectory(ByteReader& reader, uint64_t streamSize, dynamic_array<ArchiveNode>& nodes)
{
    return ParseDirectory(reader, streamSize, true, nodes);
}

// The sum needs 64 bits although a block size has 32: three blocks of 2 GiB give a stream of 6
// GiB.
uint64_t ArchiveStreamSize(const dynamic_array<ArchiveBlock>& blocks)
{
    uint64_t total = 0;
    for (const ArchiveBlock& block : blocks)
        total += block.uncompressedSize;
    return total;
}

// The archive may begin at any offset inside the file, and positions are worked out from start. An
// unknown signature, or one without a terminator in the bytes read, gives kArchiveReadNotArchive
// without a log line, while the layout readers log most of their failures.
int ReadArchiveTables(FileAccessor& file, uint64_t start, const char* archivePath, ArchiveTables& tables)
{
    const uint64_t fileSize = file.Size();
    if (start >= fileSize)
        return kArchiveReadNotArchive;
    dynamic_array<uint8_t> head(kMemTempAlloc);
    if (!ReadFileRange(file, start, std::min(fileSize - start, kHeadReadSize), head))
        return kArchiveReadNotArchive;
    ByteReader reader(head.data(), head.size(), kArchiveByteOrder);
    if (!reader.ReadCString(tables.header.signature, CStringEnd::kRequireNul))
        return kArchiveReadNotArchive;

    const core::string& signature = tables.header.signature;
    // Reset for tables that were used before: CheckBlocksFitFile looks at it for each layout, but
    // only ReadLegacyLayout sets it.
    tables.lzmaSizeSkip = false;
    if (signature == kArchiveSignatureFS)
        return ReadVirelFS(file, start, fileSize, reader, archivePath, tables);
    if (signature == kArchiveSignatureArchive)
        return ReadVirelArchive(file, start, fileSize, reader, archivePath, tables);
    if (signature == kArchiveSignatureWeb)
    {
        // The version is read from a copy, so that reader still stands in front of it for the
        // layout chosen. A version that cannot be read goes to the legacy reader, which reports
        // the truncated header.
        ByteReader peek = reader;
        const uint32_t version = peek.ReadU32();
        if (!peek.Failed() && version == kArchiveWebFormatVersionWithFSLayout)
            return ReadVirelFS(file, start, fileSize, reader, archivePath, tables);
        return ReadLegacyLayout(file, start, fileSize, reader, true, archivePath, tables);
    }
    if (signature == kArchiveSignatureRaw)
        return ReadLegacyLayout(file, start, fileSize, reader, false, archivePath, tables);
    return kArchiveReadNotArchive;
}
