/*
 * Exercises vertex data through its whole life: computing a layout of streams and channels,
 * resizing and converting between component formats, storing and reading back, swapping byte
 * order, clearing, copying and viewing. Most tests size a vertex data with Resize, write known
 * bytes through GetChannelPointer, apply one operation and compare offsets, bytes or floats with
 * numbers worked out by hand. For the stored form, Holder wraps the data as a record field,
 * ReadHolder reads it directly, and WriteStored builds older or damaged forms byte by byte.
 * Expected refusals are recognised by their console message. A last test reads a first version
 * sub-mesh into the current one.
 */
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Meshes/VertexData.h"

#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Meshes/Tests/VertexChannelTestSupport.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// One bit per channel, at the channel's own number, which is how the channel masks passed to
// Resize and returned by GetChannelMask are built. The tests also rely on the numbers themselves:
// the second texture set is written as 0x10.
const uint32_t kPosition = 1u << kShaderChannelVertex;
const uint32_t kNormal = 1u << kShaderChannelNormal;
const uint32_t kColor = 1u << kShaderChannelColor;
const uint32_t kUV0 = 1u << kShaderChannelTexCoord0;
const uint32_t kTangent = 1u << kShaderChannelTangent;

// Writes and reads the vertex data as the field of a record, the way its owners store it.
struct Holder
{
    VertexData data;
    static const char* GetTypeString() { return "Holder"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The field name is part of the contract: the round trip test looks up this child in the
        // type tree by the same name.
        transfer.Transfer(data, "m_VertexData");
    }
};

// Reads without a type tree, so the bytes must be in exactly the order and byte order that the
// transfer expects. The whole input is offered as a single block as large as the data. The error
// state is taken before the cursor is closed, and holder keeps whatever the read left in it even
// when the result is false.
bool ReadHolder(const std::vector<uint8_t>& bytes, Holder& holder)
{
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    holder.Transfer(transfer);
    const bool ok = !transfer.HasError();
    transfer.GetCursor().Close();
    return ok;
}

// A stored vertex data of an older build: any channel list, mask and bytes.
struct StoredVertexData
{
    // Written as it stands, even where it disagrees with the channel entries; the six entry case
    // stores 0 here and still expects three channels.
    int32_t currentChannels = 0;
    uint32_t vertexCount = 0;
    // Within an entry the second byte is the offset, the third the format and the fourth the
    // number of components: 0, 12, 2, 1 is one component of format 2 at byte 12.
    std::vector<uint8_t> channels; // four bytes per entry
    std::vector<uint8_t> bytes;
};

// Spells out the stored form field by field instead of using the vertex data's own writing, so
// that channel lists and sizes it would not produce itself can be tested. The order must stay that
// of the real form: mask, vertex count, entry count, entry bytes, alignment, byte count, bytes.
std::vector<uint8_t> WriteStored(const StoredVertexData& stored)
{
    return SettingsTransfer::WriteWith(
        [&](BinaryWriteTransfer& transfer)
        {
            // The source is const, so the transfer is handed local copies.
            int32_t mask = stored.currentChannels;
            uint32_t count = stored.vertexCount;
            transfer.Transfer(mask, "m_CurrentChannels");
            transfer.Transfer(count, "m_VertexCount");
            // Counts entries, not bytes: 24 channel bytes are stored as 6.
            int32_t entries = static_cast<int32_t>(stored.channels.size() / 4);
            transfer.Transfer(entries, "size");
            for (uint8_t byte : stored.channels)
            {
                uint8_t value = byte;
                transfer.Transfer(value, "data");
            }
            // Brings the byte count that follows to an aligned position; whole entries of four
            // bytes need no padding.
            transfer.Align();
            transfer.TransferTypelessData(static_cast<uint32_t>(stored.bytes.size()));
            transfer.TransferTypelessDataPayload(static_cast<uint32_t>(stored.bytes.size()), stored.bytes.data());
        });
}

TEST(VertexDataTest, StreamsStartOnSixteenByteBoundaries)
{
    // Position and normal (24 bytes) in stream 0, colour and one texture set (12 bytes) in 1.
    const uint32_t streams[kMaxVertexStreams] = {kPosition | kNormal, kColor | kUV0, 0, 0};
    VertexData data;
    data.Resize(3, kPosition | kNormal | kColor | kUV0, 0, streams, kDefaultChannelFormats);
    EXPECT_EQ(0u, data.GetStream(0).offset);
    EXPECT_EQ(24u, data.GetStream(0).stride);
    EXPECT_EQ(80u, data.GetStream(1).offset); // 72 rounded up to 16
    EXPECT_EQ(12u, data.GetStream(1).stride);
    // The last stream is not padded: 80 + 3 * 12 = 116.
    EXPECT_EQ(116u, data.GetDataSize());
    EXPECT_EQ(36u, data.GetTotalStride());
    // Channel offsets count from the start of the vertex within its own stream, not from the start
    // of the buffer: the normal follows 12 bytes of position, the texture set 4 bytes of colour.
    EXPECT_EQ(12u, data.GetChannel(kShaderChannelNormal).offset);
    EXPECT_EQ(4u, data.GetChannel(kShaderChannelTexCoord0).offset);
    EXPECT_EQ(1u, data.GetChannel(kShaderChannelTexCoord0).stream);
    // A channel in no stream is dropped.
    EXPECT_FALSE(data.HasChannel(kShaderChannelTangent));
    VertexData other;
    other.Resize(3, kPosition | kTangent, 0, streams, kDefaultChannelFormats);
    // A channel must be both asked for and named by a stream. The tangent is in no stream, and the
    // normal, colour and texture set of the streams were not asked for, which leaves the position.
    EXPECT_EQ(kPosition, other.GetChannelMask());
}

TEST(VertexDataTest, ResizeKeepsDataAndFillsNewComponents)
{
    VertexData data;
    data.Resize(2, kPosition | kNormal, 0, kSingleStreamLayout, kDefaultChannelFormats);
    WriteFloats(data, kShaderChannelVertex, 1, {1.0f, 2.0f, 3.0f});
    WriteFloats(data, kShaderChannelNormal, 1, {0.0f, 1.0f, 0.0f});

    // More vertices, same layout: the block grows and the tail is zero.
    data.Resize(4, 0, 0, kSingleStreamLayout, kDefaultChannelFormats);
    // The channel mask of 0 in the call above adds nothing and removes nothing: the second
    // argument names channels to add, the third channels to remove.
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}), ReadFloats(data, kShaderChannelVertex, 1, 3));
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.0f}), ReadFloats(data, kShaderChannelVertex, 3, 3));

    // Four components: a position gets w = 1, a normal w = 0.
    const ChannelFormat wide[kShaderChannelCount] = {{kChannelFormatFloat, 4}, {kChannelFormatFloat, 4}};
    // The same channels in another format force a conversion of each vertex, from a stride of 24
    // to one of 32 bytes.
    data.Resize(4, kPosition | kNormal, 0, kSingleStreamLayout, wide);
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f, 1.0f}), ReadFloats(data, kShaderChannelVertex, 1, 4));
    EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}), ReadFloats(data, kShaderChannelNormal, 1, 4));

    // Half floats round to nearest.
    const ChannelFormat half[kShaderChannelCount] = {{kChannelFormatFloat16, 4}, {kChannelFormatFloat, 4}};
    // 1.00048828125 is 1 + 1/2048, exactly halfway between the halves 0x3C00 and 0x3C01, so it
    // shows that ties go away from zero. 70000 is past the largest finite half, 65504, and becomes
    // infinity, 0x7C00.
    WriteFloats(data, kShaderChannelVertex, 0, {1.00048828125f, 70000.0f, -0.5f, 1.0f});
    data.Resize(4, kPosition, 0, kSingleStreamLayout, half);
    uint32_t stride = 0;
    const uint8_t* at = data.GetChannelPointer(kShaderChannelVertex, 0, stride);
    uint16_t halves[4];
    std::memcpy(halves, at, sizeof(halves));
    EXPECT_EQ(0x3C01u, halves[0]);
    EXPECT_EQ(0x7C00u, halves[1]);
    EXPECT_EQ(0xB800u, halves[2]);

    // Removing every channel leaves no layout; no vertices free the buffer.
    data.Resize(0, 0, 0xFF, kSingleStreamLayout, kDefaultChannelFormats);
    EXPECT_EQ(nullptr, data.GetDataPtr());
    uint32_t none = 0;
    EXPECT_EQ(nullptr, data.GetChannelPointer(kShaderChannelVertex, 0, none));
    // For a missing channel the stride is still written, as 1, replacing the 0 it held.
    EXPECT_EQ(1u, none);
}

// Gives the bytes in the machine's own order. The table below writes other floats out by hand with
// the low byte first, 1.0 as 0, 0, 0x80, 0x3F, so both agree on a little-endian machine.
std::vector<uint8_t> FloatBytes(float value)
{
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// Each row stores source bytes in one format, resizes the same single vertex to another format,
// and compares both the resulting bytes and whether the conversion was reported as unsupported.
TEST(VertexDataTest, ConversionsFollowTheFormatTable)
{
    struct Case
    {
        ChannelFormat from;
        std::vector<uint8_t> source;
        ChannelFormat to;
        // Its size also decides how many bytes are read back; an empty list means that nothing is
        // read from the converted channel.
        std::vector<uint8_t> expected;
        // A refused conversion is expected to leave zeros in the target and to print the message.
        bool refused;
        // Matters for the filled in components: the fourth becomes 1 for a position and 0 for a
        // colour or normal.
        int channel = kShaderChannelColor;
    } cases[] = {
        // Float colour (1, 0.5, 2) to bytes: clamped, rounded; missing alpha 0.
        {{kChannelFormatFloat, 3},
         {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x40},
         {kChannelFormatColor, 4},
         {255, 128, 255, 0},
         false},
        // A signed byte of -128 is not clamped on its way to a float: -1.007874.
        {{kChannelFormatSNorm8, 1}, {0x80}, {kChannelFormatFloat, 1}, FloatBytes(-128.0f * (1.0f / 127.0f)), false},
        // Integers widen with their sign.
        {{kChannelFormatSInt8, 1}, {0xFE}, {kChannelFormatSInt16, 1}, {0xFE, 0xFF}, false},
        {{kChannelFormatUInt8, 1}, {0xFE}, {kChannelFormatUInt16, 1}, {0xFE, 0x00}, false},
        // Two byte formats of different codes do not convert.
        {{kChannelFormatColor, 4}, {1, 2, 3, 4}, {kChannelFormatUNorm8, 4}, {0, 0, 0, 0}, true},
        {{kChannelFormatUInt8, 1}, {1}, {kChannelFormatFloat, 1}, {0, 0, 0, 0}, true},
        // Integers narrow to their low bits, and widen by the source's sign.
        {{kChannelFormatUInt16, 1}, {0x34, 0x12}, {kChannelFormatSInt8, 1}, {0x34}, false},
        {{kChannelFormatSInt16, 1}, {0xFE, 0xFF}, {kChannelFormatUInt32, 1}, {0xFE, 0xFF, 0xFF, 0xFF}, false},
        // Missing integer components are zero bytes, also for a position.
        {{kChannelFormatUInt8, 2},
         {7, 8},
         {kChannelFormatUInt16, 4},
         {7, 0, 8, 0, 0, 0, 0, 0},
         false,
         kShaderChannelVertex},
        // Normalised 16-bit formats only copy.
        {{kChannelFormatUNorm16, 1}, {0xFF, 0xFF}, {kChannelFormatFloat, 1}, {0, 0, 0, 0}, true},
        // A source format past the table is refused even into the same code.
        {{13, 1}, {1}, {13, 2}, {}, true},
        // Floats to signed bytes round halves away from zero (-63.5 to -64); a not-a-number is 0.
        {{kChannelFormatFloat, 3},
         {0, 0, 0x80, 0xBF, 0, 0, 0, 0xBF, 0, 0, 0xC0, 0x7F},
         {kChannelFormatSNorm8, 3},
         {0x81, 0xC0, 0},
         false},
        {{kChannelFormatFloat, 1}, {0, 0, 0xC0, 0x7F}, {kChannelFormatUNorm8, 1}, {0}, false},
        // Halves: ties away from zero, from 65520 up infinity, denormals kept, a not-a-number
        // stays one with mantissa bit 8 set.
        {{kChannelFormatFloat, 4},
         {0, 0x10, 0x80, 0x3F, 0, 0xF0, 0x7F, 0x47, 0x80, 0xEF, 0x7F, 0x47, 0, 0, 0xC0, 0x7F},
         {kChannelFormatFloat16, 4},
         {0x01, 0x3C, 0x00, 0x7C, 0xFF, 0x7B, 0x00, 0x7F},
         false},
        {{kChannelFormatFloat, 1}, {0, 0, 0, 0x33}, {kChannelFormatFloat16, 1}, {0x01, 0x00}, false},
        // Halves to floats exactly, to bytes through the float.
        {{kChannelFormatFloat16, 2},
         {0x01, 0x00, 0x00, 0xB8},
         {kChannelFormatFloat, 2},
         []
         {
             // The half 0x0001 is the smallest denormal, 2 to the power of -24, which a float
             // holds exactly.
             std::vector<uint8_t> bytes = FloatBytes(std::ldexp(1.0f, -24));
             const std::vector<uint8_t> half = FloatBytes(-0.5f);
             bytes.insert(bytes.end(), half.begin(), half.end());
             return bytes;
         }(),
         false},
        {{kChannelFormatFloat16, 2}, {0x00, 0x38, 0x00, 0x3C}, {kChannelFormatColor, 4}, {128, 255, 0, 0}, false},
        // Bytes to halves by the nearest half, not through a rounded float.
        {{kChannelFormatSNorm8, 1}, {0x80}, {kChannelFormatFloat16, 1}, {0x08, 0xBC}, false},
        {{kChannelFormatUNorm8, 2}, {255, 1}, {kChannelFormatFloat16, 2}, {0x00, 0x3C, 0x04, 0x1C}, false},
        // A position gains w = 1 from any format, a normal 0.
        {{kChannelFormatFloat16, 2},
         {0x00, 0x3C, 0x00, 0x3C},
         {kChannelFormatFloat, 4},
         []
         {
             std::vector<uint8_t> bytes;
             // Two stored components of 1, then the filled in z = 0 and w = 1.
             for (float f : {1.0f, 1.0f, 0.0f, 1.0f})
             {
                 const std::vector<uint8_t> one = FloatBytes(f);
                 bytes.insert(bytes.end(), one.begin(), one.end());
             }
             return bytes;
         }(),
         false,
         kShaderChannelVertex},
        {{kChannelFormatFloat, 1},
         FloatBytes(0.5f),
         {kChannelFormatFloat16, 4},
         {0, 0x38, 0, 0, 0, 0, 0, 0},
         false,
         kShaderChannelNormal},
    };
    for (const Case& c : cases)
    {
        ChannelFormat fromFormats[kShaderChannelCount] = {};
        ChannelFormat toFormats[kShaderChannelCount] = {};
        // Only the tested channel gets a format; the others stay zero and are not in the mask.
        fromFormats[c.channel] = c.from;
        toFormats[c.channel] = c.to;
        const uint32_t bit = 1u << c.channel;
        VertexData data;
        data.Resize(1, bit, 0, kSingleStreamLayout, fromFormats);
        uint32_t stride = 0;
        uint8_t* at = data.GetChannelPointer(c.channel, 0, stride);
        // Without a source channel there is nothing to fill, but the conversion below still runs
        // and its message is still checked.
        if (at != nullptr)
            std::memcpy(at, c.source.data(), c.source.size());
        // Made after the source is set up, so that the message looked for belongs to the
        // conversion.
        ConsoleCapture capture;
        data.Resize(1, bit, 0, kSingleStreamLayout, toFormats);
        std::vector<uint8_t> result(c.expected.size());
        // The row with no expected bytes must not copy from a channel pointer that may be null.
        if (!result.empty())
            std::memcpy(result.data(), data.GetChannelPointer(c.channel, 0, stride), result.size());
        EXPECT_EQ(c.expected, result) << "format " << int(c.from.format) << " to " << int(c.to.format);
        // Compares both ways: a refusal without a message fails, and so does a message for a
        // conversion that should work.
        EXPECT_EQ(c.refused, capture.Text().find("Unsupported conversion of vertex data") != std::string::npos);
    }
}

TEST(VertexDataTest, StoredFormRoundTrips)
{
    Holder written;
    const uint32_t streams[kMaxVertexStreams] = {kPosition, kUV0, 0, 0};
    written.data.Resize(3, kPosition | kUV0, 0, streams, kDefaultChannelFormats);
    WriteFloats(written.data, kShaderChannelVertex, 2, {4.0f, 5.0f, 6.0f});
    WriteFloats(written.data, kShaderChannelTexCoord0, 2, {0.25f, 0.75f});
    const std::vector<uint8_t> bytes =
        SettingsTransfer::WriteWith([&](BinaryWriteTransfer& t) { written.Transfer(t); });
    // Mask, count, 8 entries of 4 bytes, the byte count and the data (36, padding to 48, 24).
    EXPECT_EQ(4u + 4u + 4u + 32u + 4u + 72u, bytes.size());

    Holder read;
    ASSERT_TRUE(ReadHolder(bytes, read));
    EXPECT_EQ(kPosition | kUV0, read.data.GetChannelMask());
    EXPECT_EQ(3u, read.data.GetVertexCount());
    EXPECT_EQ(written.data.GetDataSize(), read.data.GetDataSize());
    // Covers the whole buffer, including the 12 bytes of padding between the end of the positions
    // at 36 and the second stream at 48.
    EXPECT_EQ(0, std::memcmp(written.data.GetDataPtr(), read.data.GetDataPtr(), written.data.GetDataSize()));
    EXPECT_EQ((std::vector<float>{0.25f, 0.75f}), ReadFloats(read.data, kShaderChannelTexCoord0, 2, 2));

    // The checked read of the same bytes through the tree the transfer describes.
    TypeTree tree;
    // Builds the tree from the same Transfer method that wrote the bytes, so the description
    // follows the stored order by itself.
    TypeTreeTransfer describe(tree, 0);
    describe.TransferRoot(written, "Holder");
    const TypeTreeIterator field = SettingsTransfer::Child(tree.Root(), "m_VertexData");
    std::vector<std::string> names;
    // Walks the direct children only, as name and type, so a renamed, retyped or reordered field
    // of the stored form fails here.
    for (TypeTreeIterator it = field.Children(); !it.IsNull(); it = it.Next())
        names.push_back(std::string(it.Name()) + ":" + it.Type());
    EXPECT_EQ((std::vector<std::string>{"m_CurrentChannels:int", "m_VertexCount:unsigned int", "m_Channels:vector",
                                        "m_DataSize:TypelessData"}),
              names);
    // A fresh holder, so that the values checked can only have come from the checked read.
    Holder checked;
    EXPECT_TRUE(SettingsTransfer::CheckedReadStoredRecord(bytes, tree, checked));
    EXPECT_EQ((std::vector<float>{4.0f, 5.0f, 6.0f}), ReadFloats(checked.data, kShaderChannelVertex, 2, 3));
}

// A file of the other byte order: the checked read swaps the counts as it reads them, and the
// vertex data swaps its float components afterwards; colour bytes stay as stored.
TEST(VertexDataTest, AStoredFormOfTheOtherByteOrderReadsBack)
{
    Holder written;
    written.data.Resize(2, kPosition | kColor, 0, kSingleStreamLayout, kDefaultChannelFormats);
    WriteFloats(written.data, kShaderChannelVertex, 1, {1.5f, -2.0f, 3.25f});
    uint32_t stride = 0;
    uint8_t* color = written.data.GetChannelPointer(kShaderChannelColor, 1, stride);
    const uint8_t rgba[4] = {10, 20, 30, 40};
    std::memcpy(color, rgba, 4);
    std::vector<uint8_t> bytes = SettingsTransfer::WriteWith([&](BinaryWriteTransfer& t) { written.Transfer(t); });
    // The offsets swapped below hold only for this exact size, so the test stops here if the form
    // has changed.
    ASSERT_EQ(4u + 4u + 4u + 32u + 4u + 32u, bytes.size());
    auto swapWord = [&](size_t at) { std::reverse(bytes.begin() + at, bytes.begin() + at + 4); };
    // The four words of the header: mask at 0, vertex count at 4, entry count at 8, and the byte
    // count at 44, after 32 channel bytes. Those channel bytes are single bytes and have no order
    // to swap.
    for (size_t at : {0u, 4u, 8u, 44u})
        swapWord(at);
    // The vertices start at byte 48 and are 16 bytes apart, three position floats and then the
    // colour. Vertex 1, component 2 is at 48 + 16 + 8 = 72; the colours at 60 and 76 are left
    // alone.
    for (size_t vertex = 0; vertex < 2; ++vertex)
        for (size_t component = 0; component < 3; ++component)
            swapWord(48 + vertex * 16 + component * 4);

    TypeTree tree;
    TypeTreeTransfer describe(tree, 0);
    describe.TransferRoot(written, "Holder");
    Holder read;
    // The tree describes the fields as usual; the flag alone tells the read that the bytes are in
    // the other order.
    EXPECT_TRUE(SettingsTransfer::CheckedReadStoredRecord(bytes, tree, read, kTransferOtherByteOrder));
    EXPECT_EQ(kPosition | kColor, read.data.GetChannelMask());
    EXPECT_EQ(2u, read.data.GetVertexCount());
    EXPECT_EQ((std::vector<float>{1.5f, -2.0f, 3.25f}), ReadFloats(read.data, kShaderChannelVertex, 1, 3));
    const uint8_t* readColor = read.data.GetChannelPointer(kShaderChannelColor, 1, stride);
    ASSERT_NE(nullptr, readColor);
    EXPECT_EQ(0, std::memcmp(rgba, readColor, 4));
}

TEST(VertexDataTest, OlderChannelListsAndBadDataAreRead)
{
    struct Case
    {
        const char* what;
        StoredVertexData stored;
        // The mask expected after reading, which can differ from the stored one.
        uint32_t channels;
        uint32_t vertexCount;
        // Part of the message expected on the console; null marks a form that must read
        // successfully, and such a row must contain a colour, since the loop checks it.
        const char* error;
    } cases[] = {
        // Six entries: the sixth is the tangent, a one-component colour becomes four bytes.
        {"six entries",
         {0, 1, {0, 0, 0, 3, 0, 0, 0, 0, 0, 12, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 4}, std::vector<uint8_t>(32)},
         kPosition | kColor | kTangent,
         1,
         nullptr},
        // No entries: the stored mask, its bit 5 moved to the tangent, default formats.
        {"mask alone", {0x3F, 1, {}, std::vector<uint8_t>(80)}, 0x1F | kTangent, 1, nullptr},
        {"unknown count", {0x1, 1, {0, 0, 0, 3, 0, 12, 0, 3}, {}}, 0, 1, "Unknown shader channel count"},
        // Channels too large for the layout's byte offsets are dropped.
        {"oversized channel",
         {0,
          1,
          {0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          std::vector<uint8_t>(800)},
         0,
         1,
         "200 components; the channel is dropped"},
        // More vertices than the stored bytes hold: dropped, never read past the buffer.
        {"short data",
         {0,
          1000,
          {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          std::vector<uint8_t>(12)},
         0,
         0,
         "needs 12000 bytes but 12 are stored"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture capture;
        Holder read;
        // The result is not used: each case is judged by the channels, the vertex count and the
        // message.
        ReadHolder(WriteStored(c.stored), read);
        EXPECT_EQ(c.channels, read.data.GetChannelMask()) << c.what;
        EXPECT_EQ(c.vertexCount, read.data.GetVertexCount()) << c.what;
        // Both readable cases end with a colour of four components, though the first one stores it
        // with a component count of 1.
        if (c.error != nullptr)
            EXPECT_NE(std::string::npos, capture.Text().find(c.error)) << c.what;
        else
            EXPECT_EQ(4u, read.data.GetChannel(kShaderChannelColor).dimension) << c.what;
        if (c.error == nullptr && c.stored.channels.empty())
        {
            // The mask alone: default formats, one stream, packed in channel order.
            const ChannelInfo& tangent = read.data.GetChannel(kShaderChannelTangent);
            // The channels before the tangent take 12 + 12 + 4 + 8 + 8 = 44 bytes.
            EXPECT_EQ(44u, tangent.offset) << c.what;
            EXPECT_EQ(kChannelFormatFloat, tangent.format) << c.what;
            EXPECT_EQ(4u, tangent.dimension) << c.what;
            // The five low bits and the tangent's bit 7: 0x1F + 0x80. The stored bit 5 is gone.
            EXPECT_EQ(0x9Fu, read.data.GetStream(0).channelMask) << c.what;
        }
    }
}

TEST(VertexDataTest, LayoutsOfTwoStreamsAndOfNoVertices)
{
    // Strides 12 and 20 for 3 vertices: stream 1 starts at 36 rounded up to 48.
    const uint32_t streams[kMaxVertexStreams] = {kPosition, kNormal | kUV0, 0, 0};
    VertexData data;
    data.ComputeLayout(3, kPosition | kNormal | kUV0, 0, streams, kDefaultChannelFormats);
    EXPECT_EQ(12u, data.GetStream(0).stride);
    EXPECT_EQ(20u, data.GetStream(1).stride);
    EXPECT_EQ(48u, data.GetStream(1).offset);
    // 48 + 3 * 20, again with no padding after the last stream.
    EXPECT_EQ(108u, data.GetDataSize());
    EXPECT_EQ(nullptr, data.GetDataPtr()) << "a layout alone allocates nothing";

    // No vertices: the layout is there, the data is not.
    VertexData none;
    none.Resize(0, kPosition, 0, kSingleStreamLayout, kDefaultChannelFormats);
    EXPECT_TRUE(none.HasChannel(kShaderChannelVertex));
    // A channel can therefore be present while there is no buffer, so HasChannel alone does not
    // promise data to read.
    EXPECT_EQ(0u, none.GetDataSize());
    EXPECT_EQ(nullptr, none.GetDataPtr());
}

TEST(VertexDataTest, ResizingTwoStreamsMovesTheSecondAndKeepsItsData)
{
    const uint32_t streams[kMaxVertexStreams] = {kPosition, kUV0, 0, 0};
    VertexData data;
    data.Resize(3, kPosition | kUV0, 0, streams, kDefaultChannelFormats);
    WriteFloats(data, kShaderChannelVertex, 2, {1.0f, 2.0f, 3.0f});
    WriteFloats(data, kShaderChannelTexCoord0, 2, {0.5f, 0.25f});
    EXPECT_EQ(48u, data.GetStream(1).offset);
    data.Resize(5, 0, 0, streams, kDefaultChannelFormats);
    // Five positions take 60 bytes, rounded up to 64. The new positions of vertices 3 and 4 cover
    // bytes 36 to 59, over the old start of the second stream at 48, so its contents must move
    // without being overwritten first.
    EXPECT_EQ(64u, data.GetStream(1).offset);
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}), ReadFloats(data, kShaderChannelVertex, 2, 3));
    EXPECT_EQ((std::vector<float>{0.5f, 0.25f}), ReadFloats(data, kShaderChannelTexCoord0, 2, 2));
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f}), ReadFloats(data, kShaderChannelTexCoord0, 4, 2));
    // Fewer vertices keep the first ones.
    data.Resize(1, 0, 0, streams, kDefaultChannelFormats);
    // One position is 12 bytes, so the second stream moves back to 16.
    EXPECT_EQ(16u, data.GetStream(1).offset);
    EXPECT_EQ(1u, data.GetVertexCount());
}

// Every byte goes to the half nearest to byte / 255 (or signed byte / 127).
TEST(VertexDataTest, BytesBecomeTheNearestHalf)
{
    for (uint8_t format : {kChannelFormatUNorm8, kChannelFormatSNorm8})
    {
        ChannelFormat from[kShaderChannelCount] = {};
        ChannelFormat to[kShaderChannelCount] = {};
        from[kShaderChannelTexCoord0] = {format, 1};
        to[kShaderChannelTexCoord0] = {kChannelFormatFloat16, 1};
        VertexData data;
        // One vertex for each possible byte value, so that a single conversion covers them all.
        data.Resize(256, kUV0, 0, kSingleStreamLayout, from);
        uint32_t stride = 0;
        uint8_t* bytes = data.GetChannelPointer(kShaderChannelTexCoord0, 0, stride);
        for (int b = 0; b < 256; ++b)
            bytes[b * stride] = static_cast<uint8_t>(b);
        data.Resize(256, kUV0, 0, kSingleStreamLayout, to);
        // Pointer and stride are fetched again, because the conversion changes the layout and may
        // replace the buffer.
        const uint8_t* halves = data.GetChannelPointer(kShaderChannelTexCoord0, 0, stride);
        for (int b = 0; b < 256; ++b)
        {
            // The signed case is not clamped: byte 128 is -128, so the exact value is -128 / 127,
            // about -1.00787, and the nearest half is 0xBC08, -1.0078125.
            const double exact = format == kChannelFormatUNorm8 ? b / 255.0 : static_cast<int8_t>(b) / 127.0;
            uint16_t half;
            std::memcpy(&half, halves + b * stride, 2);
            const double error = std::fabs(HalfToFloat(half) - exact);
            // The halves on either side are no closer.
            for (int step : {-1, 1})
            {
                // Adding or subtracting one in the bits of a half gives the next value of the same
                // sign, across exponents as well.
                const uint16_t neighbour = static_cast<uint16_t>(half + step);
                // Zero has no lower neighbour of its sign: 0x0000 - 1 wraps to 0xFFFF, a
                // not-a-number that would fail the comparison.
                if ((neighbour & 0x7FFF) == 0x7FFF || ((neighbour ^ half) & 0x8000) != 0)
                    continue;
                // Less or equal, so that an exact tie passes whichever way it was rounded.
                EXPECT_LE(error, std::fabs(HalfToFloat(neighbour) - exact))
                    << "format " << int(format) << " byte " << b;
            }
        }
    }
}

TEST(VertexDataTest, ClearedChannelsAreWhiteColoursAndZeros)
{
    VertexData data;
    data.Resize(4, kPosition | kColor, 0, kSingleStreamLayout, kDefaultChannelFormats);
    for (uint32_t v = 0; v < 4; ++v)
        WriteFloats(data, kShaderChannelVertex, v, {7.0f, 7.0f, 7.0f});
    // The arguments are the first vertex and a count, so this clears vertices 1 and 2.
    data.ClearChannels(1, 2, kPosition | kColor);
    uint32_t stride = 0;
    const uint8_t* colors = data.GetChannelPointer(kShaderChannelColor, 0, stride);
    for (uint32_t v = 0; v < 4; ++v)
    {
        const bool cleared = v == 1 || v == 2;
        // Resize left the colours zero, so 0 marks an untouched vertex and 0xFF a cleared one. The
        // first byte of each colour stands for the rest.
        EXPECT_EQ(cleared ? 0xFF : 0, colors[v * stride]) << v;
        EXPECT_EQ(cleared ? 0.0f : 7.0f, ReadFloats(data, kShaderChannelVertex, v, 3)[2]) << v;
    }
    // Nothing for no vertices, nor past the last one.
    data.ClearChannels(0, 0, kPosition);
    // Only vertex 3 exists in this range. The count is cut at the end of the data, and the vertex
    // that does exist is still cleared, as the last check shows.
    data.ClearChannels(3, 100, kPosition);
    EXPECT_EQ(7.0f, ReadFloats(data, kShaderChannelVertex, 0, 3)[0]);
    EXPECT_EQ(0.0f, ReadFloats(data, kShaderChannelVertex, 3, 3)[0]);
}

TEST(VertexDataTest, SwappingTheByteOrderReversesFloatAndHalfComponentsOnly)
{
    // Starts from the default formats, so that only the texture set differs, as two halves instead
    // of floats.
    ChannelFormat formats[kShaderChannelCount];
    std::memcpy(formats, kDefaultChannelFormats, sizeof(formats));
    formats[kShaderChannelTexCoord0] = {kChannelFormatFloat16, 2};
    const uint32_t streams[kMaxVertexStreams] = {kPosition, kColor | kUV0, 0, 0};
    VertexData data;
    data.Resize(2, kPosition | kColor | kUV0, 0, streams, formats);
    uint32_t stride = 0;
    uint8_t* position = data.GetChannelPointer(kShaderChannelVertex, 1, stride);
    const uint8_t positionBytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(position, positionBytes, 12);
    uint8_t* color = data.GetChannelPointer(kShaderChannelColor, 1, stride);
    // The second stream packs the colour and the two halves into 8 bytes, so one copy from the
    // colour's pointer fills both channels.
    const uint8_t colorAndUV[8] = {1, 2, 3, 4, 0xA1, 0xA2, 0xB1, 0xB2};
    std::memcpy(color, colorAndUV, 8);
    // Works in place: the pointers taken before the call are used again for the comparisons.
    data.SwapEndianness();
    const uint8_t swappedPosition[12] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9};
    const uint8_t swappedColorAndUV[8] = {1, 2, 3, 4, 0xA2, 0xA1, 0xB2, 0xB1};
    EXPECT_EQ(0, std::memcmp(position, swappedPosition, 12));
    EXPECT_EQ(0, std::memcmp(color, swappedColorAndUV, 8));
}

TEST(VertexDataTest, CopiesAndViewsKeepTheirLayouts)
{
    const uint32_t streams[kMaxVertexStreams] = {kPosition | kNormal, kColor, 0, 0};
    VertexData source;
    source.Resize(2, kPosition | kNormal | kColor, 0, streams, kDefaultChannelFormats);
    WriteFloats(source, kShaderChannelVertex, 1, {1.0f, 2.0f, 3.0f});
    WriteFloats(source, kShaderChannelNormal, 1, {0.0f, 0.0f, 1.0f});

    // All channels: the same size, the bytes whole; the owner label is the copy's own.
    VertexData whole(source, 0xFF, 1);
    // The mask 0xFF asks for more channels than the source has; the copy gets just the source's
    // own.
    EXPECT_EQ(source.GetChannelMask(), whole.GetChannelMask());
    EXPECT_EQ(source.GetDataSize(), whole.GetDataSize());
    EXPECT_EQ(0, std::memcmp(source.GetDataPtr(), whole.GetDataPtr(), source.GetDataSize()));
    EXPECT_EQ(1, whole.GetOwnerLabel());
    // Without the normal: the streams close up and the channels are copied one by one; a
    // channel the source lacks is not made.
    VertexData part(source, kPosition | kColor | kTangent, 1);
    EXPECT_EQ(kPosition | kColor, part.GetChannelMask());
    // The first stream shrinks from 24 to 12 bytes per vertex, so the position of vertex 1 moves
    // from byte 24 to 12 and a plain copy of the block would misplace it.
    EXPECT_EQ(12u, part.GetStream(0).stride);
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}), ReadFloats(part, kShaderChannelVertex, 1, 3));

    // A view of one packed channel in memory it does not own.
    float uvs[6] = {0.0f, 0.5f, 1.0f, 0.5f, 0.25f, 0.75f};
    {
        // The inner scope destroys the view before the array is checked, so that the check covers
        // its destruction as well as the conversion.
        VertexData view;
        view.InitChannelView(reinterpret_cast<uint8_t*>(uvs), 3, kShaderChannelTexCoord1, {kChannelFormatFloat, 2});
        EXPECT_EQ(0x10u, view.GetChannelMask());
        EXPECT_EQ(8u, view.GetTotalStride());
        EXPECT_EQ(24u, view.GetDataSize());
        EXPECT_EQ((std::vector<float>{0.25f, 0.75f}), ReadFloats(view, kShaderChannelTexCoord1, 2, 2));
        // Converting it makes an owned buffer and leaves the memory alone.
        const ChannelFormat halves[kShaderChannelCount] = {{}, {}, {}, {}, {kChannelFormatFloat16, 2}};
        // The format sits at index 4 of the list, the number of the second texture set, matching
        // the mask 0x10.
        view.Resize(3, 0x10u, 0, kSingleStreamLayout, halves);
        EXPECT_NE(reinterpret_cast<uint8_t*>(uvs), view.GetDataPtr());
    }
    EXPECT_EQ(0.75f, uvs[5]);
}

TEST(VertexDataTest, BatchabilityFollowsTheLayoutAndItsSwaps)
{
    VertexData empty;
    // With no channels at all the answer is still yes.
    EXPECT_TRUE(empty.IsBatchable());
    ChannelFormat halves[kShaderChannelCount];
    std::memcpy(halves, kDefaultChannelFormats, sizeof(halves));
    // A position of halves is what makes this layout unfit for batching.
    halves[kShaderChannelVertex] = {kChannelFormatFloat16, 4};
    VertexData compact;
    compact.Resize(1, kPosition, 0, kSingleStreamLayout, halves);
    EXPECT_FALSE(compact.IsBatchable());
    // The answer must travel with the layout: after the swap the two objects give each other's
    // former results.
    compact.Swap(empty);
    EXPECT_TRUE(compact.IsBatchable());
    EXPECT_FALSE(empty.IsBatchable());
    EXPECT_TRUE(empty.HasChannel(kShaderChannelVertex));
}

TEST(SubMeshTest, FirstVersionStripFlagBecomesTheTopology)
{
    // Covers both values of the old flag: 1 must become a strip and 0 a plain triangle list.
    for (uint32_t strip : {1u, 0u})
    {
        SubMeshVersion1 old;
        old.isTriStrip = strip;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        // Stores the old structure under the current type's name, with a tree that describes the
        // old fields, which is what lets the read below recognise the first version.
        SettingsTransfer::StoredForm(old, "SubMesh", bytes, tree);
        SubMesh read;
        SettingsTransfer::CheckedReadStoredRecord(bytes, tree, read);
        EXPECT_EQ(strip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles, read.topology);
        // The test sets only the strip flag, so 6, 3 and 2 are the initial values of
        // SubMeshVersion1 carried through the read; changing them there means changing them here.
        EXPECT_EQ(6u, read.firstByte);
        EXPECT_EQ(3u, read.vertexCount);
        EXPECT_EQ(2.0f, read.localAABB.m_Center.y);
    }
}
} // namespace
