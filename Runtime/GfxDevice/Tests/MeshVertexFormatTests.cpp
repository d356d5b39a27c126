#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include "Runtime/GfxDevice/Tests/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Hands out a distinct declaration per request and keeps the layouts asked for.
class DeclarationTestDevice : public TestDevice
{
public:
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout& layout) override
    {
        TestDevice::GetVertexDeclaration(layout);
        layouts.push_back(layout);
        return reinterpret_cast<VertexDeclaration*>(static_cast<uintptr_t>(0x1000 + 0x10 * layouts.size()));
    }
    std::vector<VertexChannelLayout> layouts;
};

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

class MeshVertexFormats : public ::testing::Test
{
protected:
    MeshVertexFormats() : m_Supported(GetGraphicsCaps().supportedVertexChannels)
    {
        GetGraphicsCaps().supportedVertexChannels = 0xFF;
        SetGfxDevice(&m_Device);
    }
    ~MeshVertexFormats() override
    {
        GetGraphicsCaps().supportedVertexChannels = m_Supported;
        CleanupMeshVertexFormats();
    }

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
    EXPECT_EQ(format.GetChannelMask(), 0x0Du);
    EXPECT_EQ(format.GetStreamCount(), 2);
    GetGraphicsCaps().supportedVertexChannels = 0xFF & ~(1u << kShaderChannelTexCoord3);

    // Everything: normal and tangent share the byte default stream (2), the second set reuses
    // the first; the fourth set is not supported but texture coordinates reuse anyway.
    const VertexChannelLayout all = format.BuildDeclarationLayout(0xFF, nullptr, false);
    EXPECT_TRUE(Same(all.channels[kShaderChannelVertex], kMesh.channels[kShaderChannelVertex]));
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
    GetGraphicsCaps().supportedVertexChannels = 0x05;
    const VertexChannelLayout white = positions.BuildDeclarationLayout(0x07, nullptr, false);
    EXPECT_TRUE(Same(white.channels[kShaderChannelColor], {1, 0, kChannelFormatColor, 4}));
    EXPECT_EQ(white.channels[kShaderChannelNormal].dimension, 0);

    // An extra stream format goes on the streams after the format's own.
    const MeshVertexFormat extra(9, Layout({{kShaderChannelNormal, {0, 0, kChannelFormatFloat, 3}}}), false);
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
    EXPECT_EQ(format.GetDeclarationForChannels(0x8D, nullptr, false), first);
    EXPECT_EQ(m_Device.layouts.size(), 1u);
    EXPECT_NE(format.GetDeclarationForChannels(0x0D, nullptr, true), first);
    EXPECT_NE(format.GetDeclarationForChannels(0x0D, &extra, false), first);
    EXPECT_EQ(m_Device.layouts.size(), 3u);
    EXPECT_EQ(format.GetCachedDeclarationCount(), 3u);

    MeshVertexFormat* managed = GetMeshVertexFormatManager().FindOrCreateFormat(kMesh);
    managed->GetDeclarationForChannels(0x0D, nullptr, false);
    EXPECT_EQ(managed->GetCachedDeclarationCount(), 1u);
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
    EXPECT_EQ(mesh->GetID(), 1u);
    EXPECT_EQ(second->GetID(), 2u);
    EXPECT_EQ(manager.FindOrCreateFormat(kMesh), mesh);
    EXPECT_EQ(manager.FindOrCreateFormat(other), second);
    EXPECT_EQ(manager.GetFormatCount(), 2u);
    EXPECT_TRUE(ChannelLayoutLess(other, kMesh) != ChannelLayoutLess(kMesh, other));
}
} // namespace
