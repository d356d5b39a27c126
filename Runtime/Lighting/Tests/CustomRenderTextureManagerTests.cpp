/*
 * Checks how a custom render texture's zones become draw batches, which faces or slices an update
 * draws, in what order dependent textures are updated, and when an update falls due. The fixture
 * makes a record per texture, and each test fills in the record's fields directly. The zone and
 * slice tests call static functions of the manager on that record alone. The dependency, timing
 * and material tests first register the records with Add, then drive the manager through its calls
 * and read the results back from the records and its lists.
 */
#include "Runtime/Lighting/CustomRenderTextureManager.h"

#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using material_test::Name;

class CustomRenderTextureManagerTest : public material_test::MaterialShaderTest
{
protected:
    // Runs for records in any state: the zone tests never add theirs to the manager, and the
    // dependency test has already removed one. Remove therefore has to accept a record that isn't
    // registered.
    void TearDown() override
    {
        for (CustomRenderTextureData* data : m_Data)
        {
            // The manager's lists hold raw pointers to the records, so a record must leave them
            // before it is deleted. The base teardown comes last because the records still point
            // to their textures.
            m_Manager.Remove(*data);
            delete data;
        }
        m_Data.clear();
        MaterialShaderTest::TearDown();
    }

    // The record belongs to m_Data and the reference stays valid until TearDown. It isn't added to
    // the manager here; a test that needs that calls Add itself.
    CustomRenderTextureData& Make(const char* name, int width = 16, int height = 16, int dimension = kTexDim2D,
                                  int depth = 1)
    {
        RenderTexture* texture = Track(Object::Produce<RenderTexture>(0, kMemTexture));
        texture->SetName(name);
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->SetDimension(dimension);
        texture->SetVolumeDepth(depth);
        texture->SetDepthFormat(0);
        CustomRenderTextureData* data = new CustomRenderTextureData(*texture);
        m_Data.push_back(data);
        return *data;
    }
    // A material of the test shader sampling the texture through "_MainTex".
    Material* Sampling(Texture* texture)
    {
        // Built on first use, so tests without materials skip it, and every material made in one
        // test shares the shader.
        if (m_Shader == nullptr)
            m_Shader = Built(material_test::TestShaderForm("Test/CustomRenderTextureUpdate"));
        Material* material = NewMaterial(m_Shader);
        material->SetTexture(Name(kMainTextureProperty), texture);
        return material;
    }
    // With z at 0.5 and a depth of 1, the zone spans the whole depth in normalised space. A pass
    // of -1 stands for the record's default pass.
    static CustomRenderTextureUpdateZone Zone(float x, float y, float width, float height, int pass = -1,
                                              bool swap = false)
    {
        CustomRenderTextureUpdateZone zone;
        zone.center = Vector3f(x, y, 0.5f);
        zone.size = Vector3f(width, height, 1.0f);
        zone.pass = pass;
        zone.needsSwap = swap;
        return zone;
    }
    static std::vector<int> BatchSizes(const CustomRenderTextureData& data)
    {
        std::vector<int> sizes;
        for (const CustomRenderTextureDrawBatch& batch : data.zoneBatches)
            sizes.push_back(batch.zoneCount);
        return sizes;
    }
    static std::vector<std::string> Names(const dynamic_array<CustomRenderTextureData*>& list)
    {
        std::vector<std::string> names;
        for (const CustomRenderTextureData* data : list)
            names.push_back(data->texture->GetName());
        return names;
    }

    CustomRenderTextureManager m_Manager;
    // Owning pointers: growing the vector moves only the pointers, so references returned by Make
    // stay valid.
    std::vector<CustomRenderTextureData*> m_Data;
    Shader* m_Shader = nullptr;
};

// The default zone is written in the units of the zone space, so the same full cover reads
// differently in each. A 64 by 32 texture gives centre (0.5, 0.5) and size (1, 1) normalised, but
// centre (32, 16) and size (64, 32) in pixels.
TEST_F(CustomRenderTextureManagerTest, WithoutZonesOneDefaultZoneCoversTheTexture)
{
    CustomRenderTextureData& data = Make("Default", 64, 32);
    CustomRenderTextureManager::RebuildZones(data);
    ASSERT_EQ(1u, data.zoneCenters.size());
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 0.5f, 0.0f), data.zoneCenters[0]);
    EXPECT_EQ(Vector4f(1.0f, 1.0f, 1.0f, 0.0f), data.zoneSizesAndRotations[0]);
    EXPECT_EQ(0.0f, data.zonePrimitiveIDs[0]);
    EXPECT_EQ(std::vector<int>{1}, BatchSizes(data));
    EXPECT_EQ(-1, data.zoneBatches[0].pass);
    EXPECT_FALSE(data.zonesDirty);

    data.updateZoneSpace = kCustomRenderTexturePixelSpace;
    // The dirty flag was cleared by the first rebuild and isn't set again here: a direct call
    // rebuilds whatever the flag says.
    CustomRenderTextureManager::RebuildZones(data);
    EXPECT_EQ(Vector4f(32.0f, 16.0f, 0.5f, 0.0f), data.zoneCenters[0]);
    EXPECT_EQ(Vector4f(64.0f, 32.0f, 1.0f, 0.0f), data.zoneSizesAndRotations[0]);
}

TEST_F(CustomRenderTextureManagerTest, ZonesShareADrawUpToSixteenWhileTheirPassMatchesAndNoneSwaps)
{
    CustomRenderTextureData& data = Make("Zones");
    data.defaultShaderPass = 1;
    struct Case
    {
        const char* what;
        std::vector<CustomRenderTextureUpdateZone> zones;
        std::vector<int> batches;
    };
    std::vector<CustomRenderTextureUpdateZone> twenty(20, Zone(0.5f, 0.5f, 0.1f, 0.1f));
    std::vector<CustomRenderTextureUpdateZone> swapping(6, Zone(0.5f, 0.5f, 0.1f, 0.1f));
    // The third zone swaps, so the two before it are closed off as one batch. The three after it
    // join the swapping zone, which gives {2, 4}.
    swapping[2].needsSwap = true;
    // The default pass is 1, so passes -1, 1, -1 all resolve to 1 and share one draw, while -1, 2,
    // 2 split into {1, 2}. Twenty alike zones split at the limit of sixteen into 16 and 4.
    const Case cases[] = {
        {"twenty of one pass", twenty, {16, 4}},
        {"a swap starts a batch", swapping, {2, 4}},
        {"the default pass by number or -1", {Zone(0, 0, 1, 1, -1), Zone(0, 0, 1, 1, 1), Zone(0, 0, 1, 1, -1)}, {3}},
        {"another pass", {Zone(0, 0, 1, 1, -1), Zone(0, 0, 1, 1, 2), Zone(0, 0, 1, 1, 2)}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        data.updateZones.assign(c.zones.data(), c.zones.data() + c.zones.size());
        CustomRenderTextureManager::RebuildZones(data);
        EXPECT_EQ(c.batches, BatchSizes(data)) << c.what;
        EXPECT_EQ(c.zones.size(), data.zoneCenters.size()) << c.what;
        // The ids run on across batches: the last of twenty zones has id 19, not 3 as it would if
        // the count restarted in the second batch.
        EXPECT_EQ(float(c.zones.size() - 1), data.zonePrimitiveIDs.back()) << c.what;
    }
}

// A zone reaching over an edge gets a copy shifted by the texture's whole size on that axis. Over
// a corner it gets three: one for each axis and one for both.
TEST_F(CustomRenderTextureManagerTest, WrappedZonesAreRepeatedOnTheOppositeSide)
{
    CustomRenderTextureData& data = Make("Wrap", 100, 50);
    data.wrapUpdateZones = true;
    struct Case
    {
        int32_t space;
        CustomRenderTextureUpdateZone zone;
        std::vector<Vector4f> centers;
    };
    // In the first case the zone spans 0.85 to 1.05 in x, so a copy sits at 0.95 - 1 = -0.05. The
    // last spans 85 to 105 of 100 pixels, so its copy sits at 95 - 100 = -5. The original comes
    // first, then the x copy, the y copy and the diagonal one.
    const Case cases[] = {
        {0, Zone(0.95f, 0.5f, 0.2f, 0.2f), {Vector4f(0.95f, 0.5f, 0.5f, 0), Vector4f(-0.05f, 0.5f, 0.5f, 0)}},
        {0, Zone(0.5f, 0.5f, 0.2f, 0.2f), {Vector4f(0.5f, 0.5f, 0.5f, 0)}},
        {0,
         Zone(0.05f, 0.95f, 0.2f, 0.2f),
         {Vector4f(0.05f, 0.95f, 0.5f, 0), Vector4f(1.05f, 0.95f, 0.5f, 0), Vector4f(0.05f, -0.05f, 0.5f, 0),
          Vector4f(1.05f, -0.05f, 0.5f, 0)}},
        // In pixels the zone's reach is measured in the texture's size too.
        {kCustomRenderTexturePixelSpace, Zone(50, 25, 20, 10), {Vector4f(50, 25, 0.5f, 0)}},
        {kCustomRenderTexturePixelSpace, Zone(95, 25, 20, 10), {Vector4f(95, 25, 0.5f, 0), Vector4f(-5, 25, 0.5f, 0)}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        data.updateZoneSpace = c.space;
        // One record serves all the cases, so a rebuild has to replace the earlier result: the
        // second case expects one centre where the first left two.
        data.updateZones.clear();
        data.updateZones.push_back(c.zone);
        CustomRenderTextureManager::RebuildZones(data);
        // Fatal on a mismatch, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(c.centers.size(), data.zoneCenters.size()) << "case " << i;
        for (size_t k = 0; k < c.centers.size(); ++k)
        {
            // The shifted centres come from float subtraction, so they are compared within a
            // tolerance; the copied sizes must match exactly.
            EXPECT_NEAR(c.centers[k].x, data.zoneCenters[k].x, 1e-5f) << "case " << i << " copy " << k;
            EXPECT_NEAR(c.centers[k].y, data.zoneCenters[k].y, 1e-5f) << "case " << i << " copy " << k;
            // A copy keeps the id of the zone it repeats instead of getting one of its own.
            EXPECT_EQ(0.0f, data.zonePrimitiveIDs[k]);
            EXPECT_EQ(data.zoneSizesAndRotations[0], data.zoneSizesAndRotations[k]);
        }
    }
}

TEST_F(CustomRenderTextureManagerTest, AnUpdateDrawsTheMaskedFacesOrTheSlicesItsZonesCover)
{
    struct Case
    {
        const char* what;
        int dimension;
        int depth;
        uint32_t faceMask;
        int32_t space;
        std::vector<CustomRenderTextureUpdateZone> zones;
        std::vector<int> indices;
    };
    // Covers 0.25 to 0.75 of the depth, which for 8 slices is 2 up to but not including 6: slices
    // 2 to 5.
    CustomRenderTextureUpdateZone middle = Zone(0.5f, 0.5f, 1, 1);
    middle.center.z = 0.5f;
    middle.size.z = 0.5f;
    CustomRenderTextureUpdateZone low = Zone(4, 4, 8, 8);
    low.center.z = 1.0f;
    low.size.z = 2.0f;
    // Spans 3 to 9 in z and is cut off at the depth of 8. The low zone spans 0 to 2, so neither
    // covers slice 2, yet it is expected: the result is one unbroken range from the lowest start
    // to the highest end.
    CustomRenderTextureUpdateZone high = low;
    high.center.z = 6.0f;
    high.size.z = 6.0f;
    const Case cases[] = {
        {"2D", kTexDim2D, 1, 0x3F, 0, {}, {0}},
        {"cube mask 0b000101", kTexDimCube, 1, 0x5, 0, {}, {0, 2}},
        {"cube, no face", kTexDimCube, 1, 0, 0, {}, {}},
        {"volume without zones", kTexDim3D, 4, 0x3F, 0, {}, {0, 1, 2, 3}},
        {"volume, normalised zone", kTexDim3D, 8, 0x3F, 0, {middle}, {2, 3, 4, 5}},
        {"volume, pixel zones, clamped to the depth",
         kTexDim3D,
         8,
         0x3F,
         kCustomRenderTexturePixelSpace,
         {low, high},
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    // Reused by every case without clearing, so CollectUpdateIndices must empty it first: the cube
    // with no face expects nothing after the case before left {0, 2}.
    dynamic_array<int> indices(kMemTempAlloc);
    for (const Case& c : cases)
    {
        CustomRenderTextureData& data = Make(c.what, 8, 8, c.dimension, c.depth);
        data.cubeFaceMask = c.faceMask;
        data.updateZoneSpace = c.space;
        data.updateZones.assign(c.zones.data(), c.zones.data() + c.zones.size());
        CustomRenderTextureManager::CollectUpdateIndices(data, indices);
        EXPECT_EQ(c.indices, std::vector<int>(indices.begin(), indices.end())) << c.what;
    }
}

// A samples B, B samples C, and D is initialised from C. The textures are added in the order A, D,
// B, C, so the sort has to move C to the front and A to the end.
TEST_F(CustomRenderTextureManagerTest, TexturesAreUpdatedAfterTheTexturesTheirMaterialsSample)
{
    CustomRenderTextureData& a = Make("A");
    CustomRenderTextureData& d = Make("D");
    CustomRenderTextureData& b = Make("B");
    CustomRenderTextureData& c = Make("C");
    a.material = PPtr<Material>(Sampling(b.texture));
    b.material = PPtr<Material>(Sampling(c.texture));
    c.material = PPtr<Material>(Sampling(c.texture)); // itself: no dependency
    d.initializationTexture = PPtr<Texture>(c.texture);
    for (CustomRenderTextureData* data : {&a, &d, &b, &c})
        m_Manager.Add(*data);
    // A separate loop, so that each refresh finds all four textures registered, including those
    // added after its own.
    for (CustomRenderTextureData* data : {&a, &d, &b, &c})
        m_Manager.RefreshDependencies(*data);
    EXPECT_EQ(std::vector<int32_t>{b.texture->GetInstanceID()},
              std::vector<int32_t>(a.dependencies.begin(), a.dependencies.end()));
    EXPECT_TRUE(c.dependencies.empty());
    // B depends on C through its material and D through its initialization texture; C sampling
    // itself isn't counted.
    EXPECT_EQ(2u, c.dependents.size());

    dynamic_array<CustomRenderTextureData*> list(kMemTempAlloc);
    for (CustomRenderTextureData* data : {&a, &d, &b, &c})
        list.push_back(data);
    // D and B both wait only for C, and they keep their order from the input list, which is why D
    // comes before B.
    m_Manager.SortByDependencies(list);
    EXPECT_EQ((std::vector<std::string>{"C", "D", "B", "A"}), Names(list));

    // Unrelated textures keep their order.
    CustomRenderTextureData& e = Make("E");
    CustomRenderTextureData& f = Make("F");
    m_Manager.Add(e);
    m_Manager.Add(f);
    dynamic_array<CustomRenderTextureData*> unrelated(kMemTempAlloc);
    unrelated.push_back(&f);
    unrelated.push_back(&e);
    m_Manager.SortByDependencies(unrelated);
    EXPECT_EQ((std::vector<std::string>{"F", "E"}), Names(unrelated));

    // A removed texture leaves the others' sets.
    m_Manager.Remove(b);
    // Removing B clears it from both directions: from the dependencies of A, which sampled it, and
    // from the dependents of C, which it sampled.
    EXPECT_TRUE(a.dependencies.empty());
    EXPECT_TRUE(c.dependents.size() == 1 && c.dependents[0] == d.texture->GetInstanceID());
}

// An update shows as timeSinceLastUpdate returning to zero. Half a second at 60 frames a second is
// 30 frames, but the summed float steps may fall just short of 0.5, so a gap of 31 is accepted
// too.
TEST_F(CustomRenderTextureManagerTest, ARealtimeTextureIsUpdatedEachTimeItsPeriodHasPassed)
{
    CustomRenderTextureData& data = Make("Realtime");
    data.updateMode = kCustomRenderTextureRealtime;
    data.updatePeriod = 0.5f;
    m_Manager.Add(data);
    m_Manager.SetUpdateEveryFrame(data, true);
    std::vector<int> updatedAt;
    for (int frame = 1; frame <= 100; ++frame)
    {
        m_Manager.UpdateFrame(frame, 1.0f / 60.0f, false);
        if (data.timeSinceLastUpdate == 0.0f)
            updatedAt.push_back(frame);
    }
    // Three updates also mean that the first waits for a full period: one on frame 1 would put a
    // fourth on frame 94 at the latest.
    ASSERT_EQ(3u, updatedAt.size());
    for (size_t i = 1; i < updatedAt.size(); ++i)
    {
        EXPECT_GE(updatedAt[i] - updatedAt[i - 1], 30);
        EXPECT_LE(updatedAt[i] - updatedAt[i - 1], 31);
    }
    // Once a frame: the same frame again does nothing unless forced.
    const float before = data.timeSinceLastUpdate;
    m_Manager.UpdateFrame(100, 1.0f / 60.0f, false);
    EXPECT_EQ(before, data.timeSinceLastUpdate);
    // The last update was only some ten frames ago, so the forced step makes the elapsed time grow
    // and doesn't bring on an update that would reset it.
    m_Manager.UpdateFrame(100, 1.0f / 60.0f, true);
    EXPECT_GT(data.timeSinceLastUpdate, before);
}

// Both records share one material, so handling its change for one must not hide the change from
// the other. A zero time step keeps elapsed time out of the test.
TEST_F(CustomRenderTextureManagerTest, AChangedMaterialSchedulesAnUpdateAndGraphicsResourcesScheduleEverything)
{
    CustomRenderTextureData& onRequest = Make("OnRequest");
    CustomRenderTextureData& realtime = Make("Realtime");
    realtime.updateMode = kCustomRenderTextureRealtime;
    realtime.initializationMode = kCustomRenderTextureEveryFrame;
    Material* material = Sampling(nullptr);
    onRequest.material = PPtr<Material>(material);
    realtime.material = PPtr<Material>(material);
    m_Manager.Add(onRequest);
    m_Manager.Add(realtime);
    m_Manager.UpdateFrame(1, 0.0f, false);
    EXPECT_NE(0u, onRequest.materialHash);

    material->SetFloat(Name("_Glossiness"), 0.125f);
    m_Manager.UpdateFrame(2, 0.0f, false);
    // The hash is computed afresh after the frame, so whatever the frame writes to the material
    // must already be in the stored value, or the next frame would see another change.
    EXPECT_EQ(material->ComputeContentHash(), onRequest.materialHash);
    EXPECT_EQ(material->ComputeContentHash(), realtime.materialHash);

    // Only the on-request texture enters the one-time lists; the other is set to update in real
    // time and to initialise every frame.
    m_Manager.OnGraphicsResourcesInitialized();
    EXPECT_EQ(std::vector<std::string>{"OnRequest"}, Names(m_Manager.GetInitializeOnce()));
    EXPECT_EQ(std::vector<std::string>{"OnRequest"}, Names(m_Manager.GetUpdateOnce()));
    EXPECT_TRUE(material->HasProperty(Name("CustomRenderTextureCenters")));
}

} // namespace
