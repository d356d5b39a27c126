/*
 * Writes sample GI systems and probe sets to a temporary folder, loads them through the store and
 * checks which records and set entries remain, with whole, missing and corrupt files. A system
 * arrives in four loads keyed by its hash; the core load also brings the RGB texture and chart
 * ids, and its success puts the hash in the newly loaded set until a merge moves it to the loaded
 * set. Two further tests cover the sorted hash set used for that bookkeeping and the texture
 * wrapper that hands the kit a place to write.
 */
#include "Runtime/RealtimeGI/RadiosityDataStore.h"

#include "Kits/Enlighten/GeoRGBXTexture.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/GIDataWriter.h"
#include "Runtime/RealtimeGI/Tests/GIDataTestSupport.h"
#include "Runtime/RealtimeGI/VirelGPUTexture.h"

namespace
{
// Starts a test with two systems and a probe set of six probes on disk and an empty store. Both
// systems are written from the same sample, so they differ by hash and not by content.
class RadiosityDataStoreTest : public GIDataTest
{
protected:
    void SetUp() override
    {
        GIDataTest::SetUp();
        ASSERT_TRUE(WriteGISampleSystem(Folder(), m_SystemA, m_Sample));
        ASSERT_TRUE(WriteGISampleSystem(Folder(), m_SystemB, m_Sample));
        ASSERT_TRUE(WriteGISampleProbeSet(Folder(), m_ProbeSet, 6));
    }
    void TearDown() override
    {
        // The store lets go of its blobs before the base fixture is torn down.
        m_Store.UnloadAll();
        GIDataTest::TearDown();
    }

    // The four results are kept and combined at the end, so a failed load does not stop the later
    // ones. The corrupt file test depends on this: the material data must still be read after the
    // core has failed.
    bool LoadSystem(const Hash128& hash)
    {
        // In the order the runtime loads them.
        const bool workspace = m_Store.LoadInputWorkspace(Folder(), hash);
        const bool visibility = m_Store.LoadVisibility(Folder(), hash);
        const bool core = m_Store.LoadCore(Folder(), hash);
        const bool materials = m_Store.LoadMaterialData(Folder(), hash);
        return workspace && visibility && core && materials;
    }
    // The full path on disk, for deleting a file; the store's log messages use the relative path
    // instead.
    std::string FileOf(const Hash128& hash, GIDataTag tag) const
    {
        return m_Directory.PathOf(GetGIDataFilePath(hash, GetGIDataFileExtension(tag, -1).c_str()).c_str());
    }

    GISampleSystem m_Sample;
    Hash128 m_SystemA{0x1111, 0xAAAA};
    Hash128 m_SystemB{0x2222, 0xBBBB};
    Hash128 m_ProbeSet{0x3333, 0xCCCC};
    RadiosityDataStore m_Store;
};

TEST_F(RadiosityDataStoreTest, SystemsLoadBlobByBlobAndMergeIntoTheLoadedSet)
{
    ASSERT_TRUE(LoadSystem(m_SystemA));
    ASSERT_TRUE(LoadSystem(m_SystemB));
    // Lookup already works before the merge; the newly loaded and loaded sets only track which
    // stage a system has reached.
    RadiosityData* system = m_Store.FindSystem(m_SystemA);
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system->m_InputWorkspace, nullptr);
    EXPECT_NE(system->m_Visibility, nullptr);
    EXPECT_NE(system->m_MaterialData, nullptr);
    ASSERT_NE(system->m_RGBTexture, nullptr);
    EXPECT_EQ(system->m_RGBTexture->GetWidth(), m_Sample.outputWidth);
    ASSERT_NE(system->m_ChartIds, nullptr);
    // The chart id map is twice as wide as the output.
    EXPECT_EQ(system->m_ChartIds->m_Width, m_Sample.outputWidth * 2);
    // The id inside the kit is the core's first 16 bytes, not the data hash.
    EXPECT_NE(memcmp(&system->m_Core->m_Header.m_SystemId, m_SystemA.bytes, 16), 0);

    EXPECT_EQ(m_Store.GetNewlyLoadedSystems().Size(), 2u);
    EXPECT_EQ(m_Store.GetLoadedSystems().Size(), 0u);
    m_Store.MergeNewlyLoaded();
    EXPECT_EQ(m_Store.GetNewlyLoadedSystems().Size(), 0u);
    EXPECT_TRUE(m_Store.GetLoadedSystems().Contains(m_SystemB));

    // Only B is wanted, so A loses both its record and its place in the loaded set.
    Hash128Set<Hash128> wanted;
    wanted.Insert(m_SystemB);
    m_Store.UnloadSystemsNotIn(wanted);
    EXPECT_EQ(m_Store.FindSystem(m_SystemA), nullptr);
    EXPECT_NE(m_Store.FindSystem(m_SystemB), nullptr);
    EXPECT_EQ(m_Store.GetLoadedSystems().Size(), 1u);
}

TEST_F(RadiosityDataStoreTest, DerivedBuffersAreMadeOnFirstUseAtTheOutputSize)
{
    ASSERT_TRUE(LoadSystem(m_SystemA));
    RadiosityData* system = m_Store.FindSystem(m_SystemA);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(system->GetOutputSize(width, height));
    EXPECT_EQ(width, m_Sample.outputWidth);
    // The pointer is kept to show, after the other buffers have been made, that a second call
    // returns the same memory.
    uint8_t* albedo = system->GetAlbedoTextureData();
    ASSERT_NE(albedo, nullptr);
    // The last byte of width x height RGBA8 texels: reading it as 0 shows that the buffer is
    // cleared to its end.
    EXPECT_EQ(albedo[width * height * 4 - 1], 0);
    ASSERT_NE(system->GetEmissiveTextureData(), nullptr);
    ASSERT_NE(system->GetAlbedoBuffer(), nullptr);
    EXPECT_EQ(system->GetAlbedoBuffer()->m_ClusterCount, m_Sample.clusterCount);
    ASSERT_NE(system->GetDynamicMaterialWorkspace(), nullptr);
    EXPECT_EQ(system->GetDynamicMaterialWorkspace()->m_MaterialCount, m_Sample.materialCount);
    EXPECT_EQ(system->GetAlbedoTextureData(), albedo) << "made once";

    // A record without blobs has no output size or cluster count to build from, so creation
    // reports false and the getter gives null.
    RadiosityData incomplete;
    EXPECT_FALSE(incomplete.CreateDerived());
    EXPECT_EQ(incomplete.GetAlbedoBuffer(), nullptr);
}

TEST_F(RadiosityDataStoreTest, AMissingRGBTextureDiscardsTheWholeSystem)
{
    ASSERT_TRUE(DeletePath(FileOf(m_SystemA, kGIDataRGBTexture).c_str()));
    ConsoleCapture console;
    EXPECT_TRUE(m_Store.LoadInputWorkspace(Folder(), m_SystemA));
    EXPECT_TRUE(m_Store.LoadVisibility(Folder(), m_SystemA));
    // The core load reads the RGB texture too. Its failure drops the record with the workspace and
    // visibility loaded just before, although those two calls had succeeded.
    EXPECT_FALSE(m_Store.LoadCore(Folder(), m_SystemA));
    EXPECT_TRUE(console.Contains("Failed opening GI file at relative path"));
    EXPECT_EQ(m_Store.FindSystem(m_SystemA), nullptr);
    EXPECT_FALSE(m_Store.GetNewlyLoadedSystems().Contains(m_SystemA));
    // The material data read afterwards makes a new, incomplete record.
    EXPECT_TRUE(m_Store.LoadMaterialData(Folder(), m_SystemA));
    RadiosityData* system = m_Store.FindSystem(m_SystemA);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->m_InputWorkspace, nullptr);
    EXPECT_NE(system->m_MaterialData, nullptr);
}

TEST_F(RadiosityDataStoreTest, CorruptFilesLogTheirNameAndStoreNothing)
{
    struct Case
    {
        GIDataTag tag;
        bool keepsEarlierBlobs; // the input workspace, read first, is still there
        bool newlyLoaded;       // core, RGB texture and chart ids all came in
    };
    // A bad visibility or material file costs only its own blob. A bad core leaves the earlier
    // blobs in place but keeps the system out of the newly loaded set. A bad RGB texture or chart
    // id file discards the record, and the material data read next creates a new one without a
    // workspace.
    const Case cases[] = {{kGIDataVisibility, true, true},
                          {kGIDataMaterialData, true, true},
                          {kGIDataCore, true, false},
                          {kGIDataRGBTexture, false, false},
                          {kGIDataChartIds, false, false}};
    for (const Case& c : cases)
    {
        // Rewriting the whole system repairs the file spoiled in the previous round, so one file
        // at a time is corrupt.
        ASSERT_TRUE(WriteGISampleSystem(Folder(), m_SystemA, m_Sample));
        const std::string relative = GetGIDataFilePath(m_SystemA, GetGIDataFileExtension(c.tag, -1).c_str()).c_str();
        const uint8_t garbage[7] = {1, 2, 3, 4, 5, 6, 7};
        ASSERT_TRUE(WriteGIDataFileBytes(Folder(), relative.c_str(), garbage, sizeof(garbage)));
        ConsoleCapture console;
        EXPECT_FALSE(LoadSystem(m_SystemA)) << relative;
        EXPECT_TRUE(console.Contains("Failed reading from: '" + relative + "'.")) << relative;
        RadiosityData* system = m_Store.FindSystem(m_SystemA);
        ASSERT_NE(system, nullptr) << relative;
        EXPECT_EQ(system->m_InputWorkspace != nullptr, c.keepsEarlierBlobs) << relative;
        EXPECT_EQ(m_Store.GetNewlyLoadedSystems().Contains(m_SystemA), c.newlyLoaded) << relative;
        // The material data is the last of the four loads, so nothing after it can refill the
        // record, and the core read before it stays.
        if (c.tag == kGIDataMaterialData)
        {
            EXPECT_EQ(system->m_MaterialData, nullptr);
            EXPECT_NE(system->m_Core, nullptr);
        }
        else
        {
            EXPECT_NE(system->m_MaterialData, nullptr) << "read after the failure, into a record of its own";
        }
        // Without this the next round would find blobs of the previous one and the null checks
        // would mean nothing.
        m_Store.UnloadSystem(m_SystemA);
    }
}

TEST_F(RadiosityDataStoreTest, ProbeSetsNeedBothCoreAndPositions)
{
    ASSERT_TRUE(m_Store.LoadProbeSet(Folder(), m_ProbeSet));
    ProbeSetData* probes = m_Store.FindProbeSet(m_ProbeSet);
    ASSERT_NE(probes, nullptr);
    EXPECT_EQ(Enlighten::GetProbeCount(*probes->m_Core), 6);
    ASSERT_EQ(probes->m_Positions->m_Positions.size(), 6u);
    // The sample places probe i at x = i, so the sixth probe has 5.
    EXPECT_EQ(probes->m_Positions->m_Positions[5].x, 5.0f);
    EXPECT_TRUE(m_Store.GetNewlyLoadedProbeSets().Contains(m_ProbeSet));
    m_Store.MergeNewlyLoaded();
    // An empty wanted set unloads all probe sets.
    m_Store.UnloadProbeSetsNotIn(Hash128Set<Hash128>());
    EXPECT_EQ(m_Store.FindProbeSet(m_ProbeSet), nullptr);

    // A count larger than the records present.
    const std::string relative =
        GetGIDataFilePath(m_ProbeSet, GetGIDataFileExtension(kGIDataProbePositions, -1).c_str()).c_str();
    // The first word is the count: 1000 probes are promised, but only four words, 16 bytes,
    // follow.
    const uint32_t lying[5] = {1000, 0, 0, 0, 0};
    ASSERT_TRUE(WriteGIDataFileBytes(Folder(), relative.c_str(), lying, sizeof(lying)));
    ConsoleCapture console;
    EXPECT_FALSE(m_Store.LoadProbeSet(Folder(), m_ProbeSet));
    EXPECT_TRUE(console.Contains("Failed reading from: '" + relative + "'."));
    EXPECT_EQ(m_Store.FindProbeSet(m_ProbeSet), nullptr);
    // The core file is still good, so this shows that no record holding only the core stays
    // behind.
    EXPECT_EQ(m_Store.GetProbeSetRecordCount(), 0u);
}

TEST_F(RadiosityDataStoreTest, UnusedSystemsAreUnloadedByTheRuntimesJudgement)
{
    ASSERT_TRUE(LoadSystem(m_SystemA));
    ASSERT_TRUE(LoadSystem(m_SystemB));
    Hash128 live = m_SystemB;
    // The callback answers true for a hash still in use. It captures nothing and gets the live
    // hash through the user pointer, which has to stay valid during the call.
    m_Store.UnloadUnusedSystems([](const Hash128& hash, void* user) { return hash == *static_cast<Hash128*>(user); },
                                &live);
    EXPECT_EQ(m_Store.GetSystemRecordCount(), 1u);
    EXPECT_NE(m_Store.FindSystem(m_SystemB), nullptr);
}

TEST(Hash128SetTests, DifferenceMergesSortedKeysAndShortCutsEqualSets)
{
    Hash128Set<Hash128> current, wanted;
    // Inserted out of order and with 3 twice; the set becomes {1, 3, 5}.
    for (uint64_t k : {5, 1, 3, 3})
        current.Insert(Hash128(k, 0));
    for (uint64_t k : {3, 4, 5})
        wanted.Insert(Hash128(k, 0));
    EXPECT_EQ(current.Size(), 3u) << "equal keys are reduced to one";
    dynamic_array<Hash128> additions, removals;
    // Additions are keys found only in wanted, {4}, and removals keys found only in current, {1};
    // the result is their total, 2.
    EXPECT_EQ(Hash128Set<Hash128>::Difference(current, wanted, additions, removals), 2u);
    ASSERT_EQ(additions.size(), 1u);
    EXPECT_EQ(additions[0], Hash128(4, 0));
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0], Hash128(1, 0));

    // Both sets are now {3, 4, 5}, reached by different routes; the content hash depends on the
    // keys and not on how they were inserted.
    current.Erase(Hash128(1, 0));
    current.Insert(Hash128(4, 0));
    EXPECT_EQ(current.GetContentHash(), wanted.GetContentHash());
    // The arrays still hold 4 and 1 from the first call, so the shortcut for equal sets must empty
    // them as well.
    EXPECT_EQ(Hash128Set<Hash128>::Difference(current, wanted, additions, removals), 0u);
    EXPECT_TRUE(additions.empty() && removals.empty());
}

TEST_F(GIDataTest, GPUTextureHandsTheKitTheDestinationAndFreesItsUpdater)
{
    uint8_t pixels[64] = {};
    // Rows of 16 bytes make the buffer four rows of four RGBA8 texels, and the destination is the
    // start of the second row. An offset destination shows that the pointer is passed on
    // unchanged.
    VirelGPUTextureUpdater* updater = CreateVirelGPUTextureUpdater(Enlighten::kGpuTextureFormatRGBA8, 16, pixels + 16);
    VirelGPUTexture* texture = CreateVirelGPUTexture(updater);
    ASSERT_NE(texture, nullptr);
    Enlighten::IGpuTextureUpdater* handed = texture->GetUpdater();
    EXPECT_EQ(handed->GetDestination(), pixels + 16);
    EXPECT_EQ(handed->GetRowPitch(), 16);
    EXPECT_EQ(handed->GetSlicePitch(), 0);
    EXPECT_TRUE(handed->Lock());
    EXPECT_TRUE(handed->IsFormatSupported(Enlighten::kGpuTextureFormatRGBA8));
    EXPECT_FALSE(handed->IsFormatSupported(Enlighten::kGpuTextureFormatRGB9E5));
    // Releasing the texture also frees the updater, so neither updater nor handed may be used
    // after this and the test deletes neither.
    texture->Release();
    // No updater means no texture.
    EXPECT_EQ(CreateVirelGPUTexture(nullptr), nullptr);
}
} // namespace
