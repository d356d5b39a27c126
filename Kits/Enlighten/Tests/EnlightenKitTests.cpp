/*
 * Checks the kit's building blocks on their own: the memory stream, the RGBX texture, the sample
 * data objects with their finish steps and writer, and the error handler. The tests share a
 * fixture whose counting allocator is installed before the body and must see no live block after
 * it, so a test gives back what it creates before it returns. Where a refusal is tested, a good
 * case passes first, so that the refusal can be put down to the value that was changed.
 */
#include "Kits/Enlighten/EnlightenData.h"
#include "Kits/Enlighten/EnlightenDataWriter.h"
#include "Kits/Enlighten/GeoCore.h"
#include "Kits/Enlighten/GeoRGBXTexture.h"
#include "Kits/Enlighten/GeoStream.h"
#include "Kits/Enlighten/Testing/CountingGeoMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
class EnlightenKit : public testing::Test
{
protected:
    void SetUp() override { Geo::SetMemoryAllocator(&m_Memory); }
    void TearDown() override
    {
        // The locals of the test body, streams included, are already destroyed here, so a block
        // still counted was leaked. The count is taken while m_Memory is still the installed
        // allocator.
        EXPECT_EQ(m_Memory.Live(), 0u);
        Geo::SetMemoryAllocator(nullptr);
    }
    CountingGeoMemory m_Memory;
};

TEST_F(EnlightenKit, MemoryStreamWritesReadsAndRefusesReadsPastTheEnd)
{
    Geo::GeoMemoryStream stream;
    const uint32_t values[3] = {1, 2, 3};
    EXPECT_EQ(stream.Write(values, 4, 3), 3u);
    EXPECT_EQ(stream.GetSize(), 12u);
    // Seek takes a byte offset, while Read and Write take an element size and a count: from byte 4
    // of 12, the 8 bytes left are the values 2 and 3.
    ASSERT_TRUE(stream.Seek(4));
    EXPECT_EQ(stream.GetRemaining(), 8);
    uint32_t read[2] = {};
    EXPECT_EQ(stream.Read(read, 4, 2), 2u);
    EXPECT_EQ(read[1], 3u);
    EXPECT_TRUE(stream.IsEof());
    // Reaching the end exactly is no error; asking for one more element reads nothing and turns
    // IsOk false.
    EXPECT_EQ(stream.Read(read, 4, 1), 0u);
    EXPECT_FALSE(stream.IsOk());
}

TEST_F(EnlightenKit, ReadToEndCollectsEveryByteOfALongStream)
{
    std::vector<uint8_t> bytes(2500);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    Geo::GeoMemoryStream stream(bytes.data(), bytes.size());
    void* data = nullptr;
    const size_t size = stream.ReadToEnd(&data);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(memcmp(data, bytes.data(), size), 0);
    EXPECT_TRUE(stream.IsOk());
    // ReadToEnd hands its block to the caller; left unfreed, it would fail the count in TearDown.
    Geo::GeoAlignedFree(data);
}

TEST_F(EnlightenKit, RGBXTextureRoundTripsAndRefusesBadSizes)
{
    Geo::GeoRGBXTexture* texture = Geo::GeoRGBXTexture::Create();
    ASSERT_TRUE(texture->Resize(3, 2));
    // Index 5 is the last of the 3 x 2 texels, so a save or load that stops short loses it.
    texture->GetTexels()[5] = 0xAABBCCDD;
    Geo::GeoMemoryStream stream;
    ASSERT_TRUE(texture->Save(stream));
    texture->Release();

    Geo::GeoRGBXTexture* loaded = Geo::GeoRGBXTexture::Create();
    // Saving left the position behind the last byte, and Load reads from the current position.
    stream.Seek(0);
    ASSERT_TRUE(loaded->Load(stream, -1));
    EXPECT_EQ(loaded->GetWidth(), 3);
    EXPECT_EQ(loaded->GetTexels()[5], 0xAABBCCDDu);

    struct Case
    {
        const char* name;
        int32_t width, height;
        int64_t keep; // bytes of the texels present
    };
    // A texel takes 4 bytes: the 2 x 2 case needs 16 and has 12, and the 4096 x 4096 case needs 64
    // MiB and has 64 bytes.
    const Case cases[] = {
        {"negative width", -1, 4, 0},
        {"side beyond the limit", Geo::kGeoRGBXTextureMaxSize + 1, 1, 0},
        {"more texels than the stream holds", 4096, 4096, 64},
        {"truncated texels", 2, 2, 12},
    };
    for (const Case& c : cases)
    {
        Geo::GeoMemoryStream bad;
        Geo::WriteValue(bad, uint32_t(Geo::kGeoRGBXTextureMagic));
        Geo::WriteValue(bad, c.width);
        Geo::WriteValue(bad, c.height);
        std::vector<uint8_t> texels(size_t(c.keep), 1);
        if (!texels.empty())
            bad.Write(texels.data(), 1, texels.size());
        bad.Seek(0);
        EXPECT_FALSE(loaded->Load(bad, -1)) << c.name;
        // The object still holds the 3 x 2 texels when the first case runs, so null here means
        // that a failed load drops the old texels too.
        EXPECT_EQ(loaded->GetTexels(), nullptr) << c.name;
    }
    loaded->Release();
}

TEST_F(EnlightenKit, FinishStepsRefuseBlocksThatDisagreeWithTheirCounts)
{
    const Geo::GeoGuid id = {1, 2};
    Enlighten::InputWorkspace* workspace = Enlighten::CreateSampleInputWorkspace(id, 3, Enlighten::kDataPlatformNeo);
    Enlighten::RadSystemCore* core = Enlighten::CreateSampleRadSystemCore(id, 8, 4, 3, Enlighten::kDataPlatformNeo);
    Enlighten::RadProbeSetCore* probes = Enlighten::CreateSampleRadProbeSetCore(id, 5, 9, Enlighten::kDataPlatformNeo);
    Enlighten::ClusterAlbedoWorkspaceMaterialData* materials = Enlighten::CreateSampleMaterialData(id, 3, 2);
    ASSERT_TRUE(workspace && core && probes && materials);
    EXPECT_TRUE(Enlighten::FinishInputWorkspace(*workspace));
    EXPECT_TRUE(Enlighten::FinishRadSystemCore(*core));
    EXPECT_TRUE(Enlighten::FinishRadProbeSetCore(*probes));
    EXPECT_TRUE(Enlighten::FinishClusterAlbedoWorkspaceMaterialData(*materials));
    EXPECT_EQ(Enlighten::GetInputClusterCount(*workspace), 3);
    EXPECT_EQ(Enlighten::GetMaterialCount(*materials), 2);

    // The workspace was created for 3 clusters, so a 4 in the first word of its first block
    // contradicts it.
    static_cast<int32_t*>(workspace->m_Blocks[0].m_DataStart)[0] = 4;
    EXPECT_FALSE(Enlighten::FinishInputWorkspace(*workspace));
    // The blocks were built for 3 clusters and stay as they are; only the header's count changes.
    // The probe set below goes from 5 to 6 in the same way.
    core->m_Header.m_ClusterCount = 2;
    EXPECT_FALSE(Enlighten::FinishRadSystemCore(*core));
    probes->m_Header.m_ProbeCount = 6;
    EXPECT_FALSE(Enlighten::FinishRadProbeSetCore(*probes));
    static_cast<int32_t*>(materials->m_Blocks[1].m_DataStart)[0] = 2; // index beyond the two materials
    EXPECT_FALSE(Enlighten::FinishClusterAlbedoWorkspaceMaterialData(*materials));

    // These two values are wrong by themselves, without a look at the blocks, so the step that
    // runs after the header already refuses them.
    core->m_Header.m_OutputWidth = Enlighten::kMaxOutputTextureSize + 1;
    EXPECT_FALSE(Enlighten::InitialiseAfterHeader(*core));
    probes->m_Header.m_ProbeCount = -1;
    EXPECT_FALSE(Enlighten::InitialiseAfterHeader(*probes));

    // The objects are freed with their spoiled counts, and TearDown still expects every block
    // back.
    Enlighten::FreeDataObject(workspace);
    Enlighten::FreeDataObject(core);
    Enlighten::FreeDataObject(probes);
    Enlighten::FreeDataObject(materials);
}

TEST_F(EnlightenKit, WriterFramesEveryBlockWithTypePlatformAndLength)
{
    const Geo::GeoGuid id = {0x1122, 0x3344};
    Enlighten::RadSystemCore* core = Enlighten::CreateSampleRadSystemCore(id, 16, 8, 2, Enlighten::kDataPlatformNeo);
    Geo::GeoMemoryStream stream;
    ASSERT_TRUE(Enlighten::WriteRadSystemCore(stream, *core));
    const uint8_t* bytes = stream.GetData();
    uint32_t magic = 0, version = 0;
    memcpy(&magic, bytes, 4);
    memcpy(&version, bytes + 4, 4);
    EXPECT_EQ(magic, Enlighten::kDataObjectMagic);
    EXPECT_EQ(version, Enlighten::kRadSystemCoreVersion);
    EXPECT_EQ(memcmp(bytes + 8, &core->m_Header, 48), 0);
    // The blocks start at byte 56, after magic, version and the 48 header bytes. Each has 2 bytes
    // of type, 2 of platform and 4 of length before its data.
    size_t at = 8 + 48;
    for (const Enlighten::DataBlock& block : core->m_Blocks)
    {
        uint16_t type = 0, platform = 0;
        int32_t length = 0;
        memcpy(&type, bytes + at, 2);
        memcpy(&platform, bytes + at + 2, 2);
        memcpy(&length, bytes + at + 4, 4);
        EXPECT_EQ(type, block.m_Type);
        EXPECT_EQ(platform, Enlighten::kDataPlatformNeo);
        EXPECT_EQ(length, block.m_Length);
        at += 8 + size_t(length);
    }
    // Ending exactly at the stream's size shows that there is no padding between blocks and
    // nothing after the last.
    EXPECT_EQ(at, stream.GetSize());
    Enlighten::FreeDataObject(core);
}

TEST_F(EnlightenKit, ErrorReportGoesToTheInstalledHandler)
{
    struct Seen
    {
        int32_t severity = 0;
        std::string message;
    } seen;
    // The lambda captures nothing, so it can serve as a plain function pointer; its state comes in
    // through the user pointer.
    Geo::SetErrorReport(
        [](int32_t severity, const char* message, void* user)
        {
            static_cast<Seen*>(user)->severity = severity;
            static_cast<Seen*>(user)->message = message;
        },
        &seen);
    Geo::GeoReportError(Geo::kGeoErrorSeverityError, "broken");
    // The handler points at a local, so it has to be taken out before the test returns.
    Geo::SetErrorReport(nullptr, nullptr);
    EXPECT_EQ(seen.severity, Geo::kGeoErrorSeverityError);
    EXPECT_EQ(seen.message, "broken");
}
} // namespace
