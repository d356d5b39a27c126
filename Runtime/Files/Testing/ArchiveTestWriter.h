#pragma once
// Test support: writes small archives in memory, so the archive tests, the fuzz seeds and the
// read benchmark build their own input. The data stream is the files' bytes one after the
// other, cut into blocks of a fixed size and compressed with liblz4 or the LZMA SDK's encoder.
// A block that does not shrink is stored as it is (equal sizes). Options let a test write
// well-formed variants and a few deliberate corruptions. Plain functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveTestFile
{
    std::string path;
    std::vector<uint8_t> data;
    uint32_t flags = 0;
    // When not negative, written in the directory instead of the real offset and size.
    int64_t offsetOverride = -1;
    int64_t sizeOverride = -1;
};

struct ArchiveTestOptions
{
    std::string signature = "VirelFS";
    uint32_t formatVersion = 6;
    uint32_t blockSize = 64 * 1024;
    uint16_t blockCompression = 2; // LZ4
    bool streamedBlocks = false;
    uint32_t blocksInfoCompression = 0;
    bool blocksInfoAtEnd = false;
    bool oldWebPluginCompatibility = false;
    // Added to the recorded uncompressed size of block 0 and of the blocks info.
    int32_t firstBlockSizeDelta = 0;
    int32_t blocksInfoSizeDelta = 0;
};

// Deterministic bytes that compress somewhat (runs mixed with noise).
std::vector<uint8_t> MakeArchiveTestPattern(size_t size, uint32_t seed);

// The block framing of the engine: LZ4 or LZ4HC block, or LZMA as 5 property bytes and the raw
// stream. Type 0 returns the input.
std::vector<uint8_t> CompressArchiveBlock(uint32_t compressionType, const std::vector<uint8_t>& input);

std::vector<uint8_t> WriteTestArchive(const std::vector<ArchiveTestFile>& files,
                                      const ArchiveTestOptions& options = ArchiveTestOptions());

// The older multi-block layout "VirelArchive" (its directory before its block table).
std::vector<uint8_t> WriteTestVirelArchive(const std::vector<ArchiveTestFile>& files, uint16_t blockCompression,
                                           uint32_t blockSize, uint32_t formatVersion = 5);

// Legacy single-block layouts: "VirelRaw" (uncompressed) and "VirelWeb" (one LZMA stream with
// the 8-byte size field after its properties). The legacy directory is written at the start of
// the data stream.
std::vector<uint8_t> WriteTestLegacyArchive(const std::vector<ArchiveTestFile>& files, bool web);

// The data stream of a legacy archive written by WriteTestLegacyArchive, directory included.
std::vector<uint8_t> LegacyArchiveStream(const std::vector<ArchiveTestFile>& files);
