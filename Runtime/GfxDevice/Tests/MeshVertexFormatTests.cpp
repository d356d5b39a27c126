/*
 * Checks how a mesh's channel layout becomes a vertex declaration, and how channels the mesh lacks
 * are filled from default streams. BuildDeclarationLayout plans where each needed channel is read,
 * GetDeclarationForChannels caches the result per request, and AddDefaultVertexStreams appends the
 * matching buffers at draw time, so the plan and the streams have to agree on stream numbers. A
 * global manager owns one format per distinct layout, and static formats resolve through it. The
 * fixture installs its own device, opens all eight channels in the capabilities and cleans up the
 * manager after each test.
 */
#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Hands out a distinct declaration per request and keeps the layouts asked for.
class DeclarationTestDevice : public TestDevice
{
public:
    // The base call runs for its side effects and its result is dropped. The layout is stored
    // before the handle is made, so the first handle is 0x1010 and the second 0x1020. These are
    // invented addresses: they may be compared but never dereferenced.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout& layout) override
    {
        TestDevice::GetVertexDeclaration(layout);
        layouts.push_back(layout);
        return reinterpret_cast<VertexDeclaration*>(static_cast<uintptr_t>(0x1000 + 0x10 * layouts.size()));
    }
    // Its size tells how many requests got past a format's cache to the device.
    std::vector<VertexChannelLayout> layouts;
};

// Zeroing the whole struct first leaves unnamed channels with dimension 0, which the tests read as
// absent. If a channel is listed twice, the last entry wins.
VertexChannelLayout Layout(std::vector<std::pair<int, ChannelInfo>> channels)
{
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    for (const auto& channel : channels)
        layout.channels[channel.first] = channel.second;
    return layout;
}

bool Same(const ChannelInfo& a, const ChannelInfo& b)
{
    return a.stream == b.stream && a.offset == b.offset && a.format == b.format && a.dimension == b.dimension;
}

// Saves and restores the global channel capabilities, which several tests narrow while they run.
class MeshVertexFormats : public ::testing::Test
{
protected:
    MeshVertexFormats() : m_Supported(GetGraphicsCaps().supportedVertexChannels)
    {
        GetGraphicsCaps().supportedVertexChannels = 0xFF;
        // Declaration requests go to the current global device, so it must be this one for the
        // handles and the layout count to mean anything.
        SetGfxDevice(&m_Device);
    }
    ~MeshVertexFormats() override
    {
        // The destructor body runs before the members are destroyed, so the formats are cleaned up
        // while m_Device still exists. Skipping the cleanup would carry formats into later tests,
        // which expect numbering from 1 and empty caches.
        GetGraphicsCaps().supportedVertexChannels = m_Supported;
        CleanupMeshVertexFormats();
    }

    // Declared before the device so that it is constructed first and destroyed last.
    GfxDeviceTestScope m_Scope;
    DeclarationTestDevice m_Device;
    uint32_t m_Supported;
};

// Position and colour on stream 0, the first texture coordinates on stream 1.
const VertexChannelLayout kMesh = Layout({{kShaderChannelVertex, {0, 0, kChannelFormatFloat, 3}},
                                          {kShaderChannelColor, {0, 12, kChannelFormatColor, 4}},
                                          {kShaderChannelTexCoord0, {1, 0, kChannelFormatFloat, 2}}});

TEST_F(MeshVertexFormats, DeclarationsTakeCarriedChannelsReuseTexCoordsAndReadDefaultsForTheRest)
{
    MeshVertexFormat format(7, kMesh, false);
    // Position, colour and the first texture coordinates are bits 0, 2 and 3: 0x01 + 0x04 + 0x08 =
    // 0x0D.
    EXPECT_EQ(format.GetChannelMask(), 0x0Du);
    EXPECT_EQ(format.GetStreamCount(), 2);
    GetGraphicsCaps().supportedVertexChannels = 0xFF & ~(1u << kShaderChannelTexCoord3);

    // Everything: normal and tangent share the byte default stream (2), the second set reuses
    // the first; the fourth set is not supported but texture coordinates reuse anyway.
    const VertexChannelLayout all = format.BuildDeclarationLayout(0xFF, nullptr, false);
    EXPECT_TRUE(Same(all.channels[kShaderChannelVertex], kMesh.channels[kShaderChannelVertex]));
    // The format uses streams 0 and 1, so the first default stream is number 2. The normal takes
    // its first four bytes and the tangent starts at offset 4.
    EXPECT_TRUE(Same(all.channels[kShaderChannelNormal], {2, 0, kChannelFormatColor, 4}));
    EXPECT_TRUE(Same(all.channels[kShaderChannelTexCoord1], kMesh.channels[kShaderChannelTexCoord0]));
    EXPECT_TRUE(Same(all.channels[kShaderChannelTexCoord3], kMesh.channels[kShaderChannelTexCoord0]));
    EXPECT_TRUE(Same(all.channels[kShaderChannelTangent], {2, 4, kChannelFormatColor, 4}));

    // Float defaults: their own stream kind, floats, a 3-component normal, the tangent at 12.
    const VertexChannelLayout floats = format.BuildDeclarationLayout(0x82 | 0x01, nullptr, true);
    EXPECT_TRUE(Same(floats.channels[kShaderChannelNormal], {2, 0, kChannelFormatFloat, 3}));
    EXPECT_TRUE(Same(floats.channels[kShaderChannelTangent], {2, 12, kChannelFormatFloat, 4}));
    EXPECT_EQ(floats.channels[kShaderChannelColor].dimension, 0) << "not needed";

    // A missing colour reads the white stream; a channel the device lacks stays absent.
    MeshVertexFormat positions(8, Layout({{kShaderChannelVertex, {0, 0, kChannelFormatFloat, 3}}}), false);
    // The device now supports position and colour only, so of the requested 0x07 the normal is
    // dropped. The format has a single stream, which puts the white default on stream 1.
    GetGraphicsCaps().supportedVertexChannels = 0x05;
    const VertexChannelLayout white = positions.BuildDeclarationLayout(0x07, nullptr, false);
    EXPECT_TRUE(Same(white.channels[kShaderChannelColor], {1, 0, kChannelFormatColor, 4}));
    EXPECT_EQ(white.channels[kShaderChannelNormal].dimension, 0);

    // An extra stream format goes on the streams after the format's own.
    const MeshVertexFormat extra(9, Layout({{kShaderChannelNormal, {0, 0, kChannelFormatFloat, 3}}}), false);
    // The extra format's stream 0 becomes stream 2 here, after the two streams of the mesh, and
    // its normal is used instead of a default.
    const VertexChannelLayout withExtra = format.BuildDeclarationLayout(0x03, &extra, false);
    EXPECT_TRUE(Same(withExtra.channels[kShaderChannelNormal], {2, 0, kChannelFormatFloat, 3}));
}

TEST_F(MeshVertexFormats, DeclarationsAreCachedPerRequestAndForgottenWithTheDevice)
{
    MeshVertexFormat format(3, kMesh, false);
    const MeshVertexFormat extra(4, Layout({{kShaderChannelNormal, {0, 0, kChannelFormatFloat, 3}}}), false);
    VertexDeclaration* first = format.GetDeclarationForChannels(0x0D, nullptr, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(format.GetDeclarationForChannels(0x0D, nullptr, false), first);
    // Channels beyond what the format, the device or the texture coordinates give are dropped
    // before the lookup.
    GetGraphicsCaps().supportedVertexChannels = 0x0D;
    // 0x8D adds the tangent, which neither the mesh carries nor the device supports. The request
    // shrinks to 0x0D and finds the entry made above, so the device is not asked again.
    EXPECT_EQ(format.GetDeclarationForChannels(0x8D, nullptr, false), first);
    EXPECT_EQ(m_Device.layouts.size(), 1u);
    // The float flag and the extra format are part of the cache key, even though the mesh itself
    // carries every channel in 0x0D. Each therefore makes an entry of its own, three in all.
    EXPECT_NE(format.GetDeclarationForChannels(0x0D, nullptr, true), first);
    EXPECT_NE(format.GetDeclarationForChannels(0x0D, &extra, false), first);
    EXPECT_EQ(m_Device.layouts.size(), 3u);
    EXPECT_EQ(format.GetCachedDeclarationCount(), 3u);

    MeshVertexFormat* managed = GetMeshVertexFormatManager().FindOrCreateFormat(kMesh);
    managed->GetDeclarationForChannels(0x0D, nullptr, false);
    EXPECT_EQ(managed->GetCachedDeclarationCount(), 1u);
    // Releasing the device's resources empties the cache but keeps the format, whose pointer is
    // used again below.
    m_Device.ReleaseDeviceResources();
    EXPECT_EQ(managed->GetCachedDeclarationCount(), 0u);

    // With no device there is no declaration, and nothing is cached.
    SetGfxDevice(nullptr);
    EXPECT_EQ(managed->GetDeclarationForChannels(0x0D, nullptr, false), nullptr);
    EXPECT_EQ(managed->GetCachedDeclarationCount(), 0u);
}

TEST_F(MeshVertexFormats, TheManagerKeepsOneNumberedFormatPerLayout)
{
    MeshVertexFormatManager& manager = GetMeshVertexFormatManager();
    const VertexChannelLayout other = Layout({{kShaderChannelVertex, {0, 0, kChannelFormatFloat, 2}}});
    MeshVertexFormat* mesh = manager.FindOrCreateFormat(kMesh);
    MeshVertexFormat* second = manager.FindOrCreateFormat(other);
    // Numbers are given in order of creation starting at 1, which relies on the manager being
    // empty when the test begins.
    EXPECT_EQ(mesh->GetID(), 1u);
    EXPECT_EQ(second->GetID(), 2u);
    EXPECT_EQ(manager.FindOrCreateFormat(kMesh), mesh);
    EXPECT_EQ(manager.FindOrCreateFormat(other), second);
    EXPECT_EQ(manager.GetFormatCount(), 2u);
    // Comparing the two results with != demands that exactly one is true: different layouts must
    // be ordered one way and not both, or a sorted lookup could mix them up.
    EXPECT_TRUE(ChannelLayoutLess(other, kMesh) != ChannelLayoutLess(kMesh, other));
    // One offset apart is another layout, and another format.
    VertexChannelLayout moved = kMesh;
    // Moves the colour from offset 12 to 16 and leaves everything else alike, so the lookup must
    // compare offsets too.
    moved.channels[kShaderChannelColor].offset = 16;
    MeshVertexFormat* third = manager.FindOrCreateFormat(moved);
    EXPECT_NE(third, mesh);
    EXPECT_EQ(third->GetID(), 3u);
}

// The bytes a default channel of the declaration reads from the stream the draw appended for it.
std::vector<uint8_t> DefaultBytes(const GfxVertexStream& stream, const ChannelInfo& channel)
{
    // Reads the values of the first vertex only. A byte tangent at offset 4 covers bytes 4 to 7. A
    // missing or short buffer gives an empty vector, which fails the caller's comparison instead
    // of reading out of bounds.
    const TestBuffer* buffer = static_cast<const TestBuffer*>(stream.buffer);
    const size_t size = static_cast<size_t>(GetVertexFormatSize(channel.format)) * channel.dimension;
    if (buffer == nullptr || channel.offset + size > buffer->contents.size())
        return {};
    return std::vector<uint8_t>(buffer->contents.begin() + channel.offset,
                                buffer->contents.begin() + channel.offset + size);
}

// Gives the raw memory of the floats, so that expected values can be compared byte for byte with
// buffer contents.
std::vector<uint8_t> Bytes(std::vector<float> values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The declaration and the streams added at draw time come from one plan: every default channel
// of the declaration finds its values in the appended stream of its number, never a stream past
// the fourth, and a reused texture-coordinate set takes no stream.
TEST_F(MeshVertexFormats, DefaultStreamsAddedAtDrawTimeMatchTheDeclaration)
{
    const ChannelInfo position = {0, 0, kChannelFormatFloat, 3};
    struct Case
    {
        const char* what;
        VertexChannelLayout layout;
        int geometryStreams;
        uint32_t needed;
        bool floatDefaults;
        uint32_t supported;
        // Byte normal and tangent share one stream and colour needs another, so a one-stream mesh
        // that needs 0x87 gets two. With three streams taken only one slot is left: the normal
        // gets it, colour goes without and the warning is expected.
        int appended;       // default streams the draw gets
        uint32_t defaulted; // channels that read them
        bool warned;        // a default left out for want of streams
    } cases[] = {
        {"reused set before a missing tangent",
         Layout({{kShaderChannelVertex, position}, {kShaderChannelTexCoord0, {0, 12, kChannelFormatFloat, 2}}}), 1,
         0x01 | 0x10 | 0x80, false, 0xFF, 1, 0x80, false},
        {"colour, normal and tangent as bytes", Layout({{kShaderChannelVertex, position}}), 1, 0x87, false, 0xFF, 2,
         0x86, false},
        {"normal and tangent as floats", Layout({{kShaderChannelVertex, position}}), 1, 0x83, true, 0xFF, 1, 0x82,
         false},
        {"three streams: one default stream left",
         Layout({{kShaderChannelVertex, position},
                 {kShaderChannelTexCoord0, {1, 0, kChannelFormatFloat, 2}},
                 {kShaderChannelTexCoord1, {2, 0, kChannelFormatFloat, 2}}}),
         3, 0x07, false, 0xFF, 1, 0x02, true},
        {"four streams: none left",
         Layout({{kShaderChannelVertex, position},
                 {kShaderChannelTexCoord0, {1, 0, kChannelFormatFloat, 2}},
                 {kShaderChannelTexCoord1, {2, 0, kChannelFormatFloat, 2}},
                 {kShaderChannelTangent, {3, 0, kChannelFormatFloat, 4}}}),
         4, 0x07, false, 0xFF, 0, 0, true},
        {"unsupported channels stay absent", Layout({{kShaderChannelVertex, position}}), 1, 0x87, false, 0x81, 1, 0x80,
         false},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().supportedVertexChannels = c.supported;
        MeshVertexFormat format(1, c.layout, false);
        // Created anew in each round, so a warning from an earlier case cannot satisfy this one.
        ConsoleCapture console;
        const VertexChannelLayout declaration = format.BuildDeclarationLayout(c.needed, nullptr, c.floatDefaults);
        EXPECT_EQ(c.warned, console.Text().find("read no default values") != std::string::npos) << c.what;

        // The geometry slots stay empty because only the appended ones are read. The count goes in
        // as the number of geometry streams and comes back raised by the streams added.
        GfxVertexStream streams[kMaxVertexStreams] = {};
        int count = c.geometryStreams;
        AddDefaultVertexStreams(m_Device, streams, count, 3u, c.needed, format.GetChannelMask(), c.floatDefaults);
        EXPECT_EQ(c.geometryStreams + c.appended, count) << c.what;
        EXPECT_LE(count, kMaxVertexStreams) << c.what;

        uint32_t defaulted = 0;
        for (int ch = 0; ch < kShaderChannelCount; ++ch)
        {
            const ChannelInfo& entry = declaration.channels[ch];
            // Skips channels that are absent or that the mesh carries itself, leaving reused and
            // defaulted ones.
            if (entry.dimension == 0 || (format.GetChannelMask() & (1u << ch)) != 0)
                continue;
            if (entry.stream < c.geometryStreams)
            {
                // Only texture coordinates are taken from the geometry in place of another set.
                EXPECT_NE(0u, (1u << ch) & kTexCoordChannelMask) << c.what << ", channel " << ch;
                continue;
            }
            defaulted |= 1u << ch;
            // Must stop the test here, since the stream number indexes the array on the next line.
            ASSERT_LT(entry.stream, count) << c.what << ", channel " << ch;
            const std::vector<uint8_t> bytes = DefaultBytes(streams[entry.stream], entry);
            std::vector<uint8_t> expected;
            // Byte defaults are four bytes per channel, while the float normal and tangent are 12
            // and 16 bytes, so a mix-up of the two kinds fails on size as well as on content.
            if (ch == kShaderChannelColor)
                expected = {255, 255, 255, 255};
            else if (ch == kShaderChannelNormal)
                expected = c.floatDefaults ? Bytes({0, 0, -1}) : std::vector<uint8_t>{0, 0, 255, 0};
            else if (ch == kShaderChannelTangent)
                expected = c.floatDefaults ? Bytes({1, 0, 0, -1}) : std::vector<uint8_t>{255, 0, 0, 0};
            else
                expected = {0, 0, 0, 0};
            EXPECT_EQ(expected, bytes) << c.what << ", channel " << ch;
        }
        // Comparing the collected mask also catches a channel that should have had a default but
        // is missing from the declaration, which the loop simply passes over.
        EXPECT_EQ(c.defaulted, defaulted) << c.what;
    }
}

TEST_F(MeshVertexFormats, ADrawRangeSizesTheDefaultStreamsForTheVerticesItReaches)
{
    GfxVertexStream streams[kMaxVertexStreams] = {};
    int count = 1;
    GfxDrawRange range = {};
    // The highest vertex reached is bounded by 10 + 4 + 6 = 20, not by the count of 6, because the
    // default stream is indexed with the same vertex numbers as the geometry.
    range.baseVertex = 10;
    range.firstVertex = 4;
    range.vertexCount = 6;
    // Colour, bit 0x04, is needed but not carried, so one stream is appended in slot 1.
    AddDefaultVertexStreams(m_Device, streams, count, range, 0x05, 0x01);
    ASSERT_EQ(2, count);
    EXPECT_EQ(8u, streams[1].stride);
    // 20 vertices, grown to the next power of two.
    EXPECT_EQ(32u * 8u, streams[1].buffer->desc.size);
}

TEST_F(MeshVertexFormats, StaticFormatsResolveOnceTheEngineStartsAndAgainAfterACleanup)
{
    // Constructing these only notes the channel masks; the formats are looked up later, at
    // initialisation or on first use.
    StaticVertexFormat quads(0x09);
    StaticVertexFormat lit(0x8F);
    EXPECT_FALSE(quads.IsResolved());
    InitializeStaticVertexFormats();
    ASSERT_TRUE(quads.IsResolved());
    ASSERT_TRUE(lit.IsResolved());
    // One stream, default formats, packed in channel order.
    const VertexChannelLayout& layout = quads.GetVertexFormat()->GetLayout();
    EXPECT_TRUE(Same(layout.channels[kShaderChannelVertex], {0, 0, kChannelFormatFloat, 3}));
    EXPECT_TRUE(Same(layout.channels[kShaderChannelTexCoord0], {0, 12, kChannelFormatFloat, 2}));
    EXPECT_EQ(0x09u, quads.GetVertexFormat()->GetChannelMask());
    // Position 12, normal 12, colour 4 and texture coordinates 8 bytes come before the tangent,
    // which gives offset 36.
    EXPECT_TRUE(
        Same(lit.GetVertexFormat()->GetLayout().channels[kShaderChannelTangent], {0, 36, kChannelFormatFloat, 4}));
    EXPECT_EQ(GetMeshVertexFormatManager().FindOrCreateFormat(layout), quads.GetVertexFormat());

    CleanupMeshVertexFormats();
    EXPECT_FALSE(quads.IsResolved()) << "the formats went with the manager";
    // Asking for the format resolves it again from the stored mask, without another initialisation
    // call.
    MeshVertexFormat* again = quads.GetVertexFormat();
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(0x09u, again->GetChannelMask());
}
} // namespace
