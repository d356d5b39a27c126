/*
 * Builds archive images in byte vectors, integers big-endian and strings zero-terminated. The
 * multi-block writers join the files into one stream, cut it into blocks, pack each through
 * CompressArchiveBlock and put the tables that describe stream and blocks ahead of or behind the
 * data; the legacy writer puts its directory into the stream and stores that as one piece. Sizes
 * and offsets held in a header are worked out before it is written or patched in afterwards, so a
 * change to a field's width must be carried into those sums.
 */
#include "Runtime/Files/Testing/ArchiveTestWriter.h"

#include <lz4.h>
#include <lz4hc.h>
#include <lzma/LzmaEnc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// Most significant byte first, as in the two writers below: 0x0102 becomes 01 02. The tests that
// patch finished archives rely on this order.
void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutI64(std::vector<uint8_t>& out, int64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> shift));
}

void PutCString(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void* EncoderAlloc(void*, size_t size)
{
    return std::malloc(size);
}
void EncoderFree(void*, void* address)
{
    std::free(address);
}

// Lays out 5 property bytes, then 8 size bytes if asked for, then the raw stream, which so begins
// at 5 or 13. The encoder is told to write no end mark, so a decoder has to know the length from
// elsewhere. An encoder error gives an empty vector, which the block writers take as a block to
// store unpacked.
std::vector<uint8_t> CompressLzmaWithProperties(const std::vector<uint8_t>& input, bool withSizeField)
{
    ISzAlloc alloc = {&EncoderAlloc, &EncoderFree};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = 1u << 16;
    props.numThreads = 1;
    const size_t header = LZMA_PROPS_SIZE + (withSizeField ? 8 : 0);
    std::vector<uint8_t> out(input.size() + input.size() / 2 + 1024 + header);
    SizeT streamSize = out.size() - header;
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (LzmaEncode(out.data() + header, &streamSize, input.data(), input.size(), &props, out.data(), &propsSize, 0,
                   nullptr, &alloc, &alloc) != SZ_OK)
        return {};
    if (withSizeField)
    {
        // Least significant byte first, unlike the Put functions: a length of 300 is written as 2C
        // 01 and six zeros.
        for (size_t i = 0; i < 8; ++i)
            out[LZMA_PROPS_SIZE + i] = static_cast<uint8_t>(static_cast<uint64_t>(input.size()) >> (8 * i));
    }
    out.resize(streamSize + header);
    return out;
}

// Appends each file's start within the joined stream to offsets; files of 3, 0 and 5 bytes start
// at 0, 3 and 3.
std::vector<uint8_t> Concatenate(const std::vector<ArchiveTestFile>& files, std::vector<int64_t>& offsets)
{
    std::vector<uint8_t> stream;
    for (const ArchiveTestFile& file : files)
    {
        offsets.push_back(static_cast<int64_t>(stream.size()));
        stream.insert(stream.end(), file.data.begin(), file.data.end());
    }
    return stream;
}
} // namespace

std::vector<uint8_t> MakeArchiveTestPattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    uint32_t state = seed * 2654435761u + 1;
    // Bytes 0 to 255 are noise, 256 to 511 hold 0, 512 to 767 are noise again and 768 to 1023 hold
    // 1. The noise is the generator's top byte, because the low bits of such a generator repeat
    // after a few steps.
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 1103515245u + 12345u;
        // Every other 256-byte stretch is a run of one value, so the data compresses.
        data[i] = ((i >> 8) & 1) ? static_cast<uint8_t>(i >> 9) : static_cast<uint8_t>(state >> 24);
    }
    return data;
}

// Type 1 goes to LZMA without a size field, 2 to fast LZ4, 3 to LZ4HC at level 9, and another
// number hands the input back. The block writers compare sizes to see whether packing helped, so
// an unknown type ends as a stored block that still carries its number.
std::vector<uint8_t> CompressArchiveBlock(uint32_t compressionType, const std::vector<uint8_t>& input)
{
    if (compressionType == 1)
        return CompressLzmaWithProperties(input, false);
    if (compressionType == 2 || compressionType == 3)
    {
        std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(input.size()))) + 1);
        const char* source = reinterpret_cast<const char*>(input.data());
        char* destination = reinterpret_cast<char*>(out.data());
        const int size =
            compressionType == 3
                ? LZ4_compress_HC(source, destination, static_cast<int>(input.size()), static_cast<int>(out.size()), 9)
                : LZ4_compress_default(source, destination, static_cast<int>(input.size()),
                                       static_cast<int>(out.size()));
        out.resize(size > 0 ? static_cast<size_t>(size) : 0);
        return out;
    }
    return input;
}

std::vector<uint8_t> WriteTestArchive(const std::vector<ArchiveTestFile>& files, const ArchiveTestOptions& options)
{
    std::vector<int64_t> offsets;
    const std::vector<uint8_t> stream = Concatenate(files, offsets);

    std::vector<uint8_t> data;
    std::vector<uint8_t> records;
    uint32_t blockCount = 0;
    // options.blockSize must be above zero or the position never advances. A stream of 275005
    // bytes in blocks of 49152 gives five full blocks and a last one of 29245.
    for (size_t at = 0; at < stream.size(); at += options.blockSize)
    {
        const size_t end = std::min(stream.size(), at + options.blockSize);
        const std::vector<uint8_t> raw(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                       stream.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<uint8_t> packed = CompressArchiveBlock(options.blockCompression, raw);
        // The record keeps the chosen codec number even for a block stored raw; equal sizes are
        // what tell the reader to copy it.
        if (packed.empty() || packed.size() >= raw.size())
            packed = raw;
        uint32_t recordedSize = static_cast<uint32_t>(raw.size());
        if (blockCount == 0)
            recordedSize = static_cast<uint32_t>(static_cast<int64_t>(recordedSize) + options.firstBlockSizeDelta);
        PutU32(records, recordedSize);
        PutU32(records, static_cast<uint32_t>(packed.size()));
        PutU16(records, static_cast<uint16_t>(options.blockCompression | (options.streamedBlocks ? 0x40 : 0)));
        data.insert(data.end(), packed.begin(), packed.end());
        ++blockCount;
    }

    std::vector<uint8_t> info(16, 0xAB);
    PutU32(info, blockCount);
    info.insert(info.end(), records.begin(), records.end());
    PutU32(info, static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < files.size(); ++i)
    {
        const ArchiveTestFile& file = files[i];
        PutI64(info, file.offsetOverride >= 0 ? file.offsetOverride : offsets[i]);
        PutI64(info, file.sizeOverride >= 0 ? file.sizeOverride : static_cast<int64_t>(file.data.size()));
        PutU32(info, file.flags);
        PutCString(info, file.path);
    }
    std::vector<uint8_t> storedInfo = CompressArchiveBlock(options.blocksInfoCompression, info);
    const uint32_t uncompressedInfo =
        static_cast<uint32_t>(static_cast<int64_t>(info.size()) + options.blocksInfoSizeDelta);

    const std::string playerVersion = "5.x.x";
    const std::string engineVersion = "1.0.0f1";
    uint32_t flags = options.blocksInfoCompression | 0x40;
    if (options.blocksInfoAtEnd)
        flags |= 0x80;
    if (options.oldWebPluginCompatibility)
        flags |= 0x100;
    // The 27 counts three string terminators, the 4-byte version, the 8-byte total and three
    // 4-byte fields: with the default signature 7 + 5 + 7 + 27 = 46. The wide form is 36 + 5 + 7 =
    // 48 whatever the signature, and the resize below fills the difference with zeros, so there
    // the signature may have at most nine characters.
    const size_t headerLength = options.oldWebPluginCompatibility
                                    ? 36 + playerVersion.size() + engineVersion.size()
                                    : options.signature.size() + playerVersion.size() + engineVersion.size() + 27;
    const int64_t totalSize = static_cast<int64_t>(headerLength + storedInfo.size() + data.size());

    std::vector<uint8_t> out;
    PutCString(out, options.signature);
    PutU32(out, options.formatVersion);
    PutCString(out, playerVersion);
    PutCString(out, engineVersion);
    PutI64(out, totalSize);
    PutU32(out, static_cast<uint32_t>(storedInfo.size()));
    PutU32(out, uncompressedInfo);
    PutU32(out, flags);
    out.resize(headerLength, 0);
    if (!options.blocksInfoAtEnd)
        out.insert(out.end(), storedInfo.begin(), storedInfo.end());
    out.insert(out.end(), data.begin(), data.end());
    if (options.blocksInfoAtEnd)
        out.insert(out.end(), storedInfo.begin(), storedInfo.end());
    return out;
}

std::vector<uint8_t> LegacyArchiveStream(const std::vector<ArchiveTestFile>& files)
{
    // The directory's size decides where the files start, so it is written twice.
    size_t directorySize = 4;
    // Each record is the path, its terminator, a 4-byte offset and a 4-byte size. A lone level0
    // makes 4 + 6 + 1 + 8 = 19, so its data is recorded at 19, counted from the start of the
    // stream.
    for (const ArchiveTestFile& file : files)
        directorySize += file.path.size() + 1 + 8;
    std::vector<uint8_t> stream;
    PutU32(stream, static_cast<uint32_t>(files.size()));
    uint32_t offset = static_cast<uint32_t>(directorySize);
    for (const ArchiveTestFile& file : files)
    {
        PutCString(stream, file.path);
        PutU32(stream, offset);
        PutU32(stream, static_cast<uint32_t>(file.data.size()));
        offset += static_cast<uint32_t>(file.data.size());
    }
    for (const ArchiveTestFile& file : files)
        stream.insert(stream.end(), file.data.begin(), file.data.end());
    return stream;
}

std::vector<uint8_t> WriteTestLegacyArchive(const std::vector<ArchiveTestFile>& files, bool web)
{
    const std::vector<uint8_t> stream = LegacyArchiveStream(files);
    const std::vector<uint8_t> stored = web ? CompressLzmaWithProperties(stream, true) : stream;

    std::vector<uint8_t> header;
    PutCString(header, web ? "VirelWeb" : "VirelRaw");
    PutU32(header, 3); // format version: complete size and the reserved word, no hash
    PutCString(header, "5.x.x");
    PutCString(header, "1.0.0f1");
    PutU32(header, 0); // reserved
    const size_t dataStartAt = header.size();
    PutU32(header, 0); // data start, patched below
    PutU32(header, 1); // levels needed
    PutU32(header, 1); // level count
    PutU32(header, static_cast<uint32_t>(stored.size()));
    PutU32(header, static_cast<uint32_t>(stream.size()));
    const size_t completeSizeAt = header.size();
    PutU32(header, 0);
    PutU32(header, 0); // reserved
    // Both signatures have eight characters, so the header is 59 bytes in either form. Its length
    // is known only here, and the zeros left at 31 and 51 are overwritten in place without moving
    // anything.
    const uint32_t dataStart = static_cast<uint32_t>(header.size());
    for (int i = 0; i < 4; ++i)
        header[dataStartAt + i] = static_cast<uint8_t>(dataStart >> (24 - 8 * i));
    const uint32_t complete = static_cast<uint32_t>(header.size() + stored.size());
    for (int i = 0; i < 4; ++i)
        header[completeSizeAt + i] = static_cast<uint8_t>(complete >> (24 - 8 * i));
    header.insert(header.end(), stored.begin(), stored.end());
    return header;
}

std::vector<uint8_t> WriteTestVirelArchive(const std::vector<ArchiveTestFile>& files, uint16_t blockCompression,
                                           uint32_t blockSize, uint32_t formatVersion)
{
    std::vector<int64_t> offsets;
    const std::vector<uint8_t> stream = Concatenate(files, offsets);
    std::vector<uint8_t> data;
    // Both lists begin with 0 so that block i runs from entry i to entry i + 1; they hold one more
    // entry than there are blocks.
    std::vector<int64_t> uncompressedEnds(1, 0);
    std::vector<int64_t> storedEnds(1, 0);
    for (size_t at = 0; at < stream.size(); at += blockSize)
    {
        const size_t end = std::min(stream.size(), at + blockSize);
        const std::vector<uint8_t> raw(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                       stream.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<uint8_t> packed = CompressArchiveBlock(blockCompression, raw);
        if (packed.empty() || packed.size() >= raw.size())
            packed = raw;
        data.insert(data.end(), packed.begin(), packed.end());
        uncompressedEnds.push_back(static_cast<int64_t>(end));
        storedEnds.push_back(static_cast<int64_t>(data.size()));
    }

    std::vector<uint8_t> out;
    PutCString(out, "VirelArchive");
    const int64_t headerOffset = static_cast<int64_t>(out.size() + 8);
    PutI64(out, headerOffset);
    std::vector<uint8_t> header;
    PutU32(header, formatVersion);
    PutCString(header, "5.x.x");
    PutCString(header, "1.0.0f1");
    header.insert(header.end(), 16, 0xCD);
    PutU32(header, 0);
    PutU32(header, 0);
    // Counts the header bytes including this field, 4 + 6 + 8 + 16 + 4 + 4 + 4 = 46, without the
    // 21 bytes already in out.
    const uint32_t directoryOffset = static_cast<uint32_t>(header.size() + 4);
    PutU32(header, directoryOffset);

    std::vector<uint8_t> tables;
    PutU32(tables, static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < files.size(); ++i)
    {
        PutI64(tables, offsets[i]);
        PutI64(tables, static_cast<int64_t>(files[i].data.size()));
        PutU32(tables, files[i].flags);
        PutCString(tables, files[i].path);
    }
    const uint32_t blockCount = static_cast<uint32_t>(uncompressedEnds.size() - 1);
    PutU32(tables, blockCount);
    // With no blocks the count ends the tables and the leading zeros are left out. One block
    // writes two 8-byte ends, then two 16-byte entries.
    if (blockCount > 0)
    {
        for (int64_t end : uncompressedEnds)
            PutI64(tables, end);
        for (int64_t end : storedEnds)
        {
            PutI64(tables, end);
            PutU32(tables, blockCompression);
            PutU32(tables, 0);
        }
    }
    // Unlike the directory offset, this is a position in the whole file: 21 + 46 + 4 plus the
    // tables.
    const uint32_t dataStart = static_cast<uint32_t>(out.size() + header.size() + 4 + tables.size());
    out.insert(out.end(), header.begin(), header.end());
    PutU32(out, dataStart);
    out.insert(out.end(), tables.begin(), tables.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
