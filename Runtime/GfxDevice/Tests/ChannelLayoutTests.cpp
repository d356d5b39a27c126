/*
 * Checks how vertex channels are packed into one stream, how finished layouts are compared and
 * copied, and which layouts count as batchable. The packing test pre-fills its output with a
 * sentinel, so entries the builder skips can be told from those it writes. The comparison test
 * starts from a layout made by the same builder and changes single fields to see which byte
 * decides. The batching test runs hand-made channel arrays through one predicate.
 */
#include "Runtime/GfxDevice/ChannelLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
bool Same(const ChannelInfo& a, const ChannelInfo& b)
{
    return a.stream == b.stream && a.offset == b.offset && a.format == b.format && a.dimension == b.dimension;
}

// The tests build channels in stream 0, so an entry that still equals this one was not written.
const ChannelInfo kUntouched = {9, 9, 9, 9};

void FillUntouched(ChannelInfo out[kShaderChannelCount])
{
    for (int c = 0; c < kShaderChannelCount; ++c)
        out[c] = kUntouched;
}

TEST(ChannelLayout, MasksPackIntoOneStreamInChannelOrder)
{
    ChannelInfo out[kShaderChannelCount];
    FillUntouched(out);
    // Position, colour, tangent: 12 + 4 + 16 bytes.
    EXPECT_EQ(32u, BuildChannelLayoutFromMask(0x85, kDefaultChannelFormats, out));
    EXPECT_TRUE(Same(out[kShaderChannelVertex], {0, 0, kChannelFormatFloat, 3}));
    EXPECT_TRUE(Same(out[kShaderChannelColor], {0, 12, kChannelFormatColor, 4}));
    EXPECT_TRUE(Same(out[kShaderChannelTangent], {0, 16, kChannelFormatFloat, 4}));
    EXPECT_TRUE(Same(out[kShaderChannelNormal], kUntouched)) << "entries outside the mask are left alone";

    // The offsets must agree with the builder's for the same mask; with a null array the call
    // still returns the stride.
    uint8_t offsets[kShaderChannelCount] = {};
    EXPECT_EQ(32u, ComputeChannelOffsets(0x85, kDefaultChannelFormats, offsets));
    EXPECT_EQ(12, offsets[kShaderChannelColor]);
    EXPECT_EQ(16, offsets[kShaderChannelTangent]);
    EXPECT_EQ(32u, ComputeChannelOffsets(0x85, kDefaultChannelFormats, nullptr));

    // Nothing for an empty mask, or one that is negative as a signed number.
    for (uint32_t mask : {0u, 0x80000001u})
    {
        // Refilled for each mask. 0x80000001 has the position bit set, and position must stay
        // untouched all the same.
        FillUntouched(out);
        EXPECT_EQ(0u, BuildChannelLayoutFromMask(mask, kDefaultChannelFormats, out)) << mask;
        EXPECT_TRUE(Same(out[kShaderChannelVertex], kUntouched)) << mask;
    }

    // Two masks: each channel's format from the first table when the first mask has it.
    ChannelFormat halves[kShaderChannelCount];
    for (ChannelFormat& format : halves)
        format = {kChannelFormatFloat16, 2};
    FillUntouched(out);
    // Both masks have channel 0, which takes three floats from the first table. Channel 3 is in
    // the second mask alone and takes two halves, 2 * 2 = 4 bytes.
    EXPECT_EQ(12u + 4u, BuildChannelLayoutFromTwoMasks(0x01, kDefaultChannelFormats, 0x09, halves, out));
    EXPECT_TRUE(Same(out[kShaderChannelVertex], {0, 0, kChannelFormatFloat, 3}));
    EXPECT_TRUE(Same(out[kShaderChannelTexCoord0], {0, 12, kChannelFormatFloat16, 2}));
}

TEST(ChannelLayout, LayoutsOrderByTheirBytes)
{
    VertexChannelLayout a;
    // Layouts are compared by their raw bytes, so entries outside the mask need a known value too.
    std::memset(&a, 0, sizeof(a));
    BuildChannelLayoutFromMask(0x09, kDefaultChannelFormats, a.channels);
    VertexChannelLayout b = a;
    EXPECT_FALSE(ChannelLayoutLess(a, b));
    EXPECT_FALSE(ChannelLayoutLess(b, a));
    // The first differing byte decides: a later channel's larger byte loses to an earlier one's.
    b.channels[kShaderChannelVertex].dimension = 4;
    a.channels[kShaderChannelTangent].stream = 3;
    EXPECT_TRUE(ChannelLayoutLess(a, b));
    EXPECT_FALSE(ChannelLayoutLess(b, a));
    VertexChannelLayout copy;
    CopyChannelLayout(b.channels, copy.channels);
    EXPECT_EQ(0, std::memcmp(&copy, &b, sizeof(copy)));
    // The tangent entry got stream 3 above but its dimension is still 0, so the mask stays at
    // channels 0 and 3.
    EXPECT_EQ(0x09u, GetChannelLayoutMask(a)) << "a stream without a dimension is no channel";
}

TEST(ChannelLayout, BatchableLayoutsHaveFloatGeometryAndWordSizedTextureCoordinates)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, ChannelFormat>> channels;
        // Texture coordinates are judged by their total size: one half is 2 bytes and fails, while
        // two halves in separate channels make 4 and pass.
        bool batchable;
    } cases[] = {
        {"empty", {}, true},
        {"default formats", {{0, {0, 3}}, {1, {0, 3}}, {2, {2, 4}}, {3, {0, 2}}, {7, {0, 4}}}, true},
        {"half positions", {{0, {kChannelFormatFloat16, 3}}}, false},
        {"byte normals", {{1, {kChannelFormatSNorm8, 4}}}, false},
        {"byte colours do not count", {{0, {0, 3}}, {2, {kChannelFormatUNorm8, 3}}}, true},
        {"one half texture coordinate", {{3, {kChannelFormatFloat16, 1}}}, false},
        {"two half texture coordinates", {{3, {kChannelFormatFloat16, 1}}, {4, {kChannelFormatFloat16, 1}}}, true},
    };
    for (const Case& c : cases)
    {
        // Zeroed entries have dimension 0 and count as absent, so the empty case is an array of
        // absent channels.
        ChannelInfo channels[kShaderChannelCount] = {};
        for (const auto& channel : c.channels)
            channels[channel.first] = {0, 0, channel.second.format, channel.second.dimension};
        EXPECT_EQ(c.batchable, IsVertexLayoutBatchable(channels)) << c.what;
    }
}
} // namespace
