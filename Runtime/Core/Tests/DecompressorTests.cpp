/*
 * Compresses generated text with the LZ4 and LZMA encoders and runs the results, whole, cut or
 * damaged, through decompressors made by a factory. Sizes are passed by pointer: on entry they
 * hold what is available, on return what was consumed or written, so they are set again before
 * another call. Destinations with guard bytes behind them reveal overruns, and captured console
 * text shows whether a failure was logged. Streaming calls also need a state, which is created
 * first, may be reset for a new stream, and is destroyed through the same decompressor. The inputs
 * come from fixed seeds, so a failing case repeats.
 */
#include "Runtime/Core/Compression/IDecompressor.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/Lz4Compressor.h"
#include "Runtime/Core/Compression/LzmaDecompressor.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma/LzmaEnc.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Differs from the 0 that fills the usable part of a guarded buffer.
const uint8_t kCanary = 0xCD;
// How far past the capacity an overrun is noticed; the check does not look beyond these bytes.
const size_t kCanaryBytes = 64;

// Text-like input: runs of repeated words with some noise, so every codec finds matches.
std::vector<uint8_t> MakeInput(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"pin ", "lane ", "strike ", "spare ", "gutter ", "frame "};
    std::vector<uint8_t> data;
    data.reserve(size);
    // The generator state wraps modulo 2^32, which is well defined for unsigned values, so a seed
    // gives the same bytes on every platform.
    uint32_t state = seed;
    while (data.size() < size)
    {
        state = state * 1664525u + 1013904223u;
        // Uses the upper bits because the low bits of such a generator repeat after a few steps.
        const char* word = kWords[(state >> 16) % 6];
        // The size test inside the loop may cut the last word, so the result has exactly the
        // requested length.
        for (const char* p = word; *p != 0 && data.size() < size; ++p)
            data.push_back(static_cast<uint8_t>(*p));
        // The low four bits are zero for one word in 16; that word is followed by a noise byte
        // taken from the top of the state.
        if ((state & 0xF) == 0 && data.size() < size)
            data.push_back(static_cast<uint8_t>(state >> 24));
    }
    return data;
}

std::vector<uint8_t> CompressLz4(const std::vector<uint8_t>& input, bool highCompression)
{
    // The worst-case size, so compression does not fail for lack of room. The LZ4 functions take
    // int sizes, which limits the input to what fits in an int.
    std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
    const char* src = reinterpret_cast<const char*>(input.data());
    char* dst = reinterpret_cast<char*>(out.data());
    const int size = highCompression
                         ? LZ4_compress_HC(src, dst, static_cast<int>(input.size()), static_cast<int>(out.size()), 9)
                         : LZ4_compress_default(src, dst, static_cast<int>(input.size()), static_cast<int>(out.size()));
    // LZ4 returns 0 on failure. The caller then gets an empty vector, which the round-trip test
    // asserts against.
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return out;
}

// Allocation callback for the LZMA encoder. Its first argument is the allocator object, which is
// not needed here.
void* TestLzmaAlloc(void*, size_t size)
{
    return std::malloc(size);
}
void TestLzmaFree(void*, void* address)
{
    std::free(address);
}

// The engine's LZMA framing: the 5-byte properties, then the raw stream.
std::vector<uint8_t> CompressLzma(const std::vector<uint8_t>& input, bool endMark)
{
    ISzAlloc alloc = {&TestLzmaAlloc, &TestLzmaFree};
    CLzmaEncProps props;
    // Fills in the defaults, so it has to come before the fields that are set by hand.
    LzmaEncProps_Init(&props);
    props.dictSize = 1u << 16;
    props.numThreads = 1;
    // Leaves half the input size and 1 KB spare, since input that does not compress makes the
    // stream longer than the data.
    std::vector<uint8_t> out(input.size() + input.size() / 2 + 1024);
    // On entry the room behind the 5 property bytes, on return the length of the stream.
    SizeT streamSize = out.size() - LZMA_PROPS_SIZE;
    SizeT propsSize = LZMA_PROPS_SIZE;
    // Writes the stream behind the space for the properties and the properties to the front, in
    // one call. With an end mark the stream itself says where it ends; without one the decoder has
    // to know the size.
    const SRes result = LzmaEncode(out.data() + LZMA_PROPS_SIZE, &streamSize, input.data(), input.size(), &props,
                                   out.data(), &propsSize, endMark ? 1 : 0, nullptr, &alloc, &alloc);
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(SZ_OK, result);
    EXPECT_EQ(static_cast<SizeT>(LZMA_PROPS_SIZE), propsSize);
    out.resize(result == SZ_OK ? streamSize + LZMA_PROPS_SIZE : 0);
    return out;
}

// A destination followed by canary bytes, to catch writes past the given capacity.
struct GuardedBuffer
{
    // The capacity excludes the guard bytes, so data() and size can be handed to a decoder as an
    // ordinary destination.
    explicit GuardedBuffer(size_t capacity) : bytes(capacity + kCanaryBytes, 0), size(capacity)
    {
        std::memset(bytes.data() + capacity, kCanary, kCanaryBytes);
    }
    bool CanaryIntact() const
    {
        for (size_t i = 0; i < kCanaryBytes; ++i)
            if (bytes[size + i] != kCanary)
                return false;
        return true;
    }
    uint8_t* data() { return bytes.data(); }

    std::vector<uint8_t> bytes;
    size_t size;
};

// Frees under kMemFile, the label that Create below allocates with. An object made under another
// label must be deleted by hand with that label.
struct DecompressorDeleter
{
    void operator()(IDecompressor* decompressor) const { VIREL_DELETE(decompressor, kMemFile); }
};
typedef std::unique_ptr<IDecompressor, DecompressorDeleter> DecompressorPtr;

// For a type without a decoder the pointer is null, and unique_ptr does not run the deleter then.
DecompressorPtr Create(uint32_t type)
{
    return DecompressorPtr(CreateDecompressor(type, kMemFile));
}
} // namespace

TEST(Decompressor, FactoryMapsTypesToDecoders)
{
    struct Row
    {
        uint32_t type;
        // Both LZ4 types report 2: the high-compression encoder searches harder but writes the
        // same block format, so one decoder reads both.
        int decodedAs; // -1: no decoder
        // No compression yields null silently, while an unknown type also yields null but logs an
        // error.
        bool logs;
    };
    const Row rows[] = {
        {kCompressionNone, -1, false},
        {kCompressionLzma, 1, false},
        {kCompressionLz4, 2, false},
        {kCompressionLz4HC, 2, false},
        {4, -1, true},
        {0xFFFFFFFFu, -1, true},
    };
    for (const Row& row : rows)
    {
        // A new capture per row, so that text logged for an earlier row is not counted for this
        // one.
        ConsoleCapture capture;
        DecompressorPtr decompressor = Create(row.type);
        if (row.decodedAs < 0)
            EXPECT_EQ(nullptr, decompressor.get()) << row.type;
        else
        {
            ASSERT_NE(nullptr, decompressor.get()) << row.type;
            EXPECT_EQ(row.decodedAs, decompressor->GetCompressionType());
        }
        EXPECT_EQ(row.logs, !capture.Text().empty()) << row.type << ": " << capture.Text();
    }
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, CreateDecompressor(4, kMemFile));
    EXPECT_TRUE(capture.Contains("Decompressing this format (4) is not supported on this platform.")) << capture.Text();
}

TEST(Decompressor, FactoryAllocatesUnderTheGivenLabel)
{
    ScopedCountingLabel counting;
    IDecompressor* decompressor = CreateDecompressor(kCompressionLzma, counting.label);
    ASSERT_NE(nullptr, decompressor);
    // The object is the one block taken; working memory for decoding does not show up at this
    // point.
    EXPECT_EQ(1, counting.allocator.LiveBlocks());
    EXPECT_GE(counting.allocator.lastAlignment, 16u);
    // The label must match the one given to the factory, or the counting allocator would not see
    // the block come back.
    VIREL_DELETE(decompressor, counting.label);
    EXPECT_EQ(0, counting.allocator.LiveBlocks());
}

TEST(Decompressor, RoundTripsEveryCodecThroughOneInterface)
{
    const std::vector<uint8_t> input = MakeInput(100000, 7);
    struct Row
    {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> compressed;
        // Room beyond the data: a stream with an end mark is read to its end only when the
        // destination is not full first.
        size_t slack;
    };
    // A stream without an end mark gets no slack: decoding stops because the destination is full.
    // Given spare room, the decoder would go on asking for input that does not exist.
    const Row rows[] = {
        {"LZ4", kCompressionLz4, CompressLz4(input, false), 100},
        {"LZ4HC", kCompressionLz4HC, CompressLz4(input, true), 100},
        {"LZMA with end mark", kCompressionLzma, CompressLzma(input, true), 100},
        {"LZMA without end mark", kCompressionLzma, CompressLzma(input, false), 0},
    };
    for (const Row& row : rows)
    {
        ASSERT_FALSE(row.compressed.empty()) << row.what;
        // Smaller than the input means that matches were found, so the decoders have to copy from
        // earlier output as well as literals.
        ASSERT_LT(row.compressed.size(), input.size()) << row.what;
        DecompressorPtr decompressor = Create(row.type);
        ASSERT_NE(nullptr, decompressor.get());
        GuardedBuffer out(input.size() + row.slack);
        size_t sourceSize = row.compressed.size();
        size_t destinationSize = out.size;
        ASSERT_TRUE(decompressor->Decompress(row.compressed.data(), &sourceSize, out.data(), &destinationSize))
            << row.what;
        EXPECT_EQ(input.size(), destinationSize) << row.what;
        EXPECT_EQ(0, std::memcmp(input.data(), out.data(), input.size())) << row.what;
        // The whole source must be reported as consumed, including the end mark where there is
        // one.
        EXPECT_EQ(row.compressed.size(), sourceSize) << row.what;
        EXPECT_TRUE(out.CanaryIntact()) << row.what;
    }
}

TEST(Decompressor, Lz4CompressorRoundTripsAndRefusesWhatDoesNotFit)
{
    Lz4Compressor compressor;
    EXPECT_EQ(kCompressionLz4, compressor.GetCompressionType());
    const std::vector<uint8_t> input = MakeInput(20000, 3);
    EXPECT_EQ(static_cast<size_t>(LZ4_compressBound(20000)), compressor.GetCompressBound(input.size()));
    // One byte above the largest input LZ4 accepts, 0x7E000000, for which the bound is 0.
    EXPECT_EQ(0u, compressor.GetCompressBound(0x7E000001u));

    std::vector<uint8_t> compressed(compressor.GetCompressBound(input.size()));
    // The capacity on entry and the compressed length on return, which is why the decoder below is
    // given this value and not the vector's size.
    size_t compressedSize = compressed.size();
    ASSERT_TRUE(compressor.Compress(input.data(), input.size(), compressed.data(), &compressedSize));
    ASSERT_LT(compressedSize, input.size());

    DecompressorPtr decompressor = Create(kCompressionLz4);
    std::vector<uint8_t> out(input.size());
    size_t sourceSize = compressedSize;
    size_t outSize = out.size();
    ASSERT_TRUE(decompressor->Decompress(compressed.data(), &sourceSize, out.data(), &outSize));
    EXPECT_EQ(input, out);

    ConsoleCapture capture;
    size_t tooSmall = 16;
    EXPECT_FALSE(compressor.Compress(input.data(), input.size(), compressed.data(), &tooSmall));
    // Refused for the stated capacity alone: the same input and buffer compressed successfully
    // above.
    size_t tooLarge = 0x7FFFFFFF;
    EXPECT_FALSE(compressor.Compress(input.data(), input.size(), compressed.data(), &tooLarge));
    EXPECT_TRUE(capture.Contains("LZ4 compression")) << capture.Text();

    // This compressor has no streaming mode, so there is no state to create. The stream call fails
    // and sets the size to 0, so a caller cannot take the 10 for bytes written.
    EXPECT_EQ(nullptr, compressor.CreateStreamState());
    size_t streamed = 10;
    EXPECT_FALSE(compressor.CompressStream(nullptr, input.data(), input.size(), compressed.data(), &streamed));
    EXPECT_EQ(0u, streamed);
}

TEST(Decompressor, Lz4RefusesOversizedBlocksWithoutDecoding)
{
    DecompressorPtr decompressor = Create(kCompressionLz4);
    const std::vector<uint8_t> compressed = CompressLz4(MakeInput(1000, 1), false);
    uint8_t out[16];
    struct Row
    {
        size_t sourceSize;
        size_t destinationSize;
    };
    // The sizes are refused before anything is read or written, so the small buffers are safe.
    const Row rows[] = {{compressed.size(), 0x7FFFFFFF}, {0x7FFFFFFF, sizeof(out)}, {compressed.size(), SIZE_MAX}};
    for (const Row& row : rows)
    {
        ConsoleCapture capture;
        size_t sourceSize = row.sourceSize;
        size_t destinationSize = row.destinationSize;
        EXPECT_FALSE(decompressor->Decompress(compressed.data(), &sourceSize, out, &destinationSize));
        // A refused call leaves the caller's size as it was.
        EXPECT_EQ(row.destinationSize, destinationSize);
        EXPECT_TRUE(capture.Contains("limit")) << capture.Text();
    }
}

TEST(Decompressor, TruncatedCorruptAndUndersizedInputFailsInBounds)
{
    const std::vector<uint8_t> input = MakeInput(20000, 11);
    struct Codec
    {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> compressed;
        const char* logText;
    };
    const Codec codecs[] = {
        {"LZ4", kCompressionLz4, CompressLz4(input, false), "LZ4 decompression"},
        {"LZMA", kCompressionLzma, CompressLzma(input, false), "LZMA decompression"},
    };
    for (const Codec& codec : codecs)
    {
        DecompressorPtr decompressor = Create(codec.type);
        const size_t full = codec.compressed.size();
        // Each case runs on its own heap copy of exactly the given length, so a read past
        // the source size is caught by the address checker.
        struct Case
        {
            const char* what;
            size_t sourceSize;
            size_t destinationSize;
        };
        // Five bytes are exactly the LZMA properties with no stream behind them; for LZ4 they are
        // simply a very short block. The last case has intact data but room for just half of the
        // output, 10000 of 20000 bytes.
        const Case cases[] = {
            {"empty", 0, input.size()},
            {"header only", 5, input.size()},
            {"cut to 10 bytes", 10, input.size()},
            {"cut in half", full / 2, input.size()},
            {"destination too small", full, input.size() / 2},
        };
        for (const Case& c : cases)
        {
            const std::string what = std::string(codec.what) + ": " + c.what;
            std::vector<uint8_t> source(codec.compressed.begin(), codec.compressed.begin() + c.sourceSize);
            source.shrink_to_fit();
            // Sized per case, so the guard bytes sit right behind the capacity that the decoder is
            // told about.
            GuardedBuffer out(c.destinationSize);
            size_t sourceSize = source.size();
            size_t destinationSize = out.size;
            ConsoleCapture capture;
            // An empty vector may return any pointer from data(), so the empty case passes null
            // explicitly and checks that null with size 0 fails cleanly.
            const bool ok = decompressor->Decompress(source.empty() ? nullptr : source.data(), &sourceSize, out.data(),
                                                     &destinationSize);
            EXPECT_TRUE(out.CanaryIntact()) << what;
            // LZMA's "any" finish mode may stop at a full destination: that is success, with
            // exactly what fitted.
            if (codec.type == kCompressionLzma && c.destinationSize < input.size() && c.sourceSize == full)
            {
                ASSERT_TRUE(ok) << what;
                EXPECT_EQ(c.destinationSize, destinationSize);
                EXPECT_EQ(0, std::memcmp(input.data(), out.data(), destinationSize)) << what;
                continue;
            }
            // An LZ4 block has no end marker: a cut that happens to end on a sequence boundary
            // is a valid, shorter block. It can never pass for the whole data.
            if (ok && codec.type == kCompressionLz4)
            {
                // Short output is the caller's sign that data is missing, since the return value
                // alone cannot tell.
                EXPECT_LT(destinationSize, input.size()) << what;
                continue;
            }
            EXPECT_FALSE(ok) << what;
            EXPECT_TRUE(capture.Contains(codec.logText)) << what << ": " << capture.Text();
        }
    }
}

TEST(Decompressor, GarbageNeverWritesPastTheDestination)
{
    const std::vector<uint8_t> input = MakeInput(4000, 5);
    const std::vector<uint8_t> lz4 = CompressLz4(input, false);
    const std::vector<uint8_t> lzma = CompressLzma(input, true);
    // Not reset between rounds or codecs, so each copy is damaged differently, yet in the same way
    // on every run.
    uint32_t state = 12345;
    for (int round = 0; round < 200; ++round)
    {
        for (int codec = 0; codec < 2; ++codec)
        {
            std::vector<uint8_t> corrupt = codec == 0 ? lz4 : lzma;
            // Flip a few bytes, keeping the LZMA properties intact so the stream itself is hit.
            for (int flips = 0; flips < 4; ++flips)
            {
                state = state * 1664525u + 1013904223u;
                // For LZMA the position is 5 plus a remainder of the size less 5, which keeps it
                // behind the properties and inside the buffer.
                const size_t at = (codec == 0 ? 0 : 5) + (state >> 8) % (corrupt.size() - (codec == 0 ? 0 : 5));
                // The mask is between 1 and 128 and so not 0: a single flip does change its byte,
                // though a second flip at the same position may undo it.
                corrupt[at] ^= static_cast<uint8_t>(1u + (state & 0x7F));
            }
            DecompressorPtr decompressor = Create(codec == 0 ? kCompressionLz4 : kCompressionLzma);
            GuardedBuffer out(input.size());
            size_t sourceSize = corrupt.size();
            size_t destinationSize = out.size;
            ConsoleCapture capture;
            const bool ok = decompressor->Decompress(corrupt.data(), &sourceSize, out.data(), &destinationSize);
            ASSERT_TRUE(out.CanaryIntact()) << "round " << round << " codec " << codec;
            // Success is possible, as neither format here carries a checksum: a changed literal
            // decodes to a different text. So the bytes are not compared, just the sizes.
            if (ok)
            {
                EXPECT_LE(destinationSize, input.size());
                EXPECT_LE(sourceSize, corrupt.size());
            }
            else
                EXPECT_FALSE(capture.Text().empty());
        }
    }
}

TEST(Decompressor, LzmaRefusesBadPropertiesBeforeAllocating)
{
    std::vector<uint8_t> data = CompressLzma(MakeInput(1000, 2), true);
    struct Row
    {
        const char* what;
        uint8_t header[5];
        const char* logText;
    };
    // The first byte packs (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224, so 225 is
    // the first invalid value. 0x5D is 93 = (2 * 5 + 0) * 9 + 3, which is valid. The other four
    // bytes are the dictionary size, low byte first: 0, 0, 1, 0 is 65536, an ordinary size, so the
    // first row fails on its first byte alone.
    const Row rows[] = {
        {"lc/lp/pb byte out of range", {225, 0, 0, 1, 0}, "properties header is invalid"},
        {"4 GB dictionary", {0x5D, 0xFF, 0xFF, 0xFF, 0xFF}, "dictionary"},
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> corrupt = data;
        std::memcpy(corrupt.data(), row.header, 5);
        ConsoleCapture capture;
        LzmaDecompressor decompressor;
        std::vector<uint8_t> out(1000);
        size_t sourceSize = corrupt.size();
        size_t destinationSize = out.size();
        EXPECT_FALSE(decompressor.Decompress(corrupt.data(), &sourceSize, out.data(), &destinationSize)) << row.what;
        EXPECT_TRUE(capture.Contains(row.logText)) << row.what << ": " << capture.Text();

        // The streaming route reads the same header and has to refuse it too. The null pointer
        // asks for a new state instead of a reset.
        void* state = nullptr;
        ASSERT_TRUE(decompressor.CreateOrResetStreamState(&state));
        // Both sizes may have been changed by the call above, so they are set again.
        sourceSize = corrupt.size();
        destinationSize = out.size();
        EXPECT_FALSE(decompressor.DecompressStream(state, corrupt.data(), &sourceSize, out.data(), &destinationSize,
                                                   kDecompressFinishAny))
            << row.what;
        // A failed stream still owns its state, which has to be released as after a success.
        decompressor.DestroyStreamState(state);
    }
}

TEST(Decompressor, LzmaStreamsInChunksAndResets)
{
    const std::vector<uint8_t> input = MakeInput(50000, 9);
    const std::vector<uint8_t> compressed = CompressLzma(input, true);
    DecompressorPtr decompressor = Create(kCompressionLzma);
    void* state = nullptr;
    ASSERT_TRUE(decompressor->CreateOrResetStreamState(&state));
    ASSERT_NE(nullptr, state);

    // Chunk sizes that do not line up with each other or with the header.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The spare bytes let the decoder be offered a full output chunk near the end of the data.
        std::vector<uint8_t> out(input.size() + 100);
        size_t inPos = 0;
        size_t outPos = 0;
        // The first chunk has to hold at least the 5 header bytes: the error test below shows that
        // 4 are refused.
        const size_t inChunk = pass == 0 ? 7 : 333;
        const size_t outChunk = pass == 0 ? 1000 : 97;
        // The counter ends the loop if the decoder stops making progress, so such a fault shows up
        // as a short outPos and not as a hang.
        for (int guard = 0; guard < 100000 && outPos < input.size(); ++guard)
        {
            size_t sourceSize = std::min(inChunk, compressed.size() - inPos);
            size_t destinationSize = std::min(outChunk, out.size() - outPos);
            ASSERT_TRUE(decompressor->DecompressStream(state, compressed.data() + inPos, &sourceSize,
                                                       out.data() + outPos, &destinationSize, kDecompressFinishAny));
            // Advances by what was consumed, not by what was offered: with a small output chunk
            // the decoder can leave input over, which must be offered again.
            inPos += sourceSize;
            outPos += destinationSize;
        }
        EXPECT_EQ(input.size(), outPos) << "pass " << pass;
        EXPECT_EQ(0, std::memcmp(input.data(), out.data(), input.size())) << "pass " << pass;
        // A reset state starts over with a new header.
        ASSERT_TRUE(decompressor->CreateOrResetStreamState(&state));
    }
    // The second pass also ended with a reset, so the state is released here while waiting for a
    // new header.
    decompressor->DestroyStreamState(state);
    // Destroying a null state is allowed and does nothing.
    decompressor->DestroyStreamState(nullptr);
}

TEST(Decompressor, LzmaStreamErrors)
{
    const std::vector<uint8_t> compressed = CompressLzma(MakeInput(5000, 4), false);
    LzmaDecompressor decompressor;
    std::vector<uint8_t> out(5000);
    {
        ConsoleCapture capture;
        size_t sourceSize = compressed.size();
        size_t destinationSize = out.size();
        EXPECT_FALSE(decompressor.DecompressStream(nullptr, compressed.data(), &sourceSize, out.data(),
                                                   &destinationSize, kDecompressFinishAny));
        EXPECT_TRUE(capture.Contains("no state")) << capture.Text();
    }
    void* state = nullptr;
    ASSERT_TRUE(decompressor.CreateOrResetStreamState(&state));
    {
        ConsoleCapture capture;
        // One byte short of the 5-byte properties. The call fails instead of keeping the part for
        // later, and the next block offers the whole header to the same state again.
        size_t sourceSize = 4;
        size_t destinationSize = out.size();
        EXPECT_FALSE(decompressor.DecompressStream(state, compressed.data(), &sourceSize, out.data(), &destinationSize,
                                                   kDecompressFinishAny));
        EXPECT_TRUE(capture.Contains("properties header")) << capture.Text();
    }
    {
        // Corrupt stream bytes after a good header: a data error, reported with what was done.
        std::vector<uint8_t> corrupt = compressed;
        // Starts behind the properties so that the header is accepted. The first stream byte,
        // which is 0 in a valid LZMA stream, becomes 0xFF - 5 = 0xFA; the cast lets the pattern
        // wrap every 256 bytes.
        for (size_t i = 5; i < corrupt.size(); ++i)
            corrupt[i] = static_cast<uint8_t>(0xFF - i);
        ConsoleCapture capture;
        size_t sourceSize = corrupt.size();
        size_t destinationSize = out.size();
        const bool ok = decompressor.DecompressStream(state, corrupt.data(), &sourceSize, out.data(), &destinationSize,
                                                      kDecompressFinishEnd);
        EXPECT_FALSE(ok);
        // Even on failure the sizes must stay within what was offered, since a caller may use them
        // to see how far decoding came.
        EXPECT_LE(sourceSize, corrupt.size());
        EXPECT_LE(destinationSize, out.size());
        EXPECT_TRUE(capture.Contains("LZMA stream")) << capture.Text();
    }
    decompressor.DestroyStreamState(state);
    // LZ4 offers no streaming state. The temporary decompressor lives until the end of this
    // statement, long enough for the call.
    EXPECT_FALSE(Create(kCompressionLz4)->CreateOrResetStreamState(&state));
}
