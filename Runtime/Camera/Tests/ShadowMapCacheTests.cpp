/*
 * Checks who holds a shadow map by watching the temporary texture pool's in-use count. Each record
 * takes a map from the pool, Store passes it to the cache under an integer key, and the count must
 * drop again when the cache refuses or releases it. The fixture puts a test device in place before
 * it touches the pool. The last test drives the same cache through the camera that holds it.
 */
#include "Runtime/Camera/ShadowMapCache.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"

#include <gtest/gtest.h>

namespace
{
class ShadowMapCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_PreviousDevice = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        m_Pool = GetTempRenderTexturePool();
        m_InUseBefore = m_Pool->GetInUseCount();
    }
    void TearDown() override
    {
        // A pool that existed before the test is left in place. One made here goes while m_Device
        // is still current, the device its maps were acquired under.
        if (m_OwnPool)
        {
            m_Pool->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        SetGfxDevice(m_PreviousDevice);
    }
    CachedShadowMap MakeRecord(int cascades)
    {
        CachedShadowMap record;
        record.shadowMap = m_Pool->AcquireSimple(64, 64, 1, kRTFormatShadowMap);
        record.cascadeCount = cascades;
        return record;
    }
    // Counted from SetUp's level, so textures already in use in a shared pool do not matter.
    int InUse() const { return m_Pool->GetInUseCount() - m_InUseBefore; }

    RenderTextureTestDevice m_Device;
    GfxDevice* m_PreviousDevice = nullptr;
    TempRenderTexturePool* m_Pool = nullptr;
    int m_InUseBefore = 0;
    bool m_OwnPool = false;
};

TEST_F(ShadowMapCacheTest, SecondRecordOfALightKeepsTheFirstAndReturnsItsMap)
{
    ShadowMapCache cache;
    const CachedShadowMap first = MakeRecord(4);
    const CachedShadowMap second = MakeRecord(2);
    ASSERT_NE(first.shadowMap, nullptr);
    ASSERT_NE(second.shadowMap, nullptr);
    ASSERT_NE(first.shadowMap, second.shadowMap);
    EXPECT_EQ(InUse(), 2);

    cache.Store(first, 7);
    // Key 7 is taken, so the four-cascade record stays and the two-cascade one is dropped: InUse
    // goes from 2 to 1.
    cache.Store(second, 7);

    const CachedShadowMap* found = cache.Find(7);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->shadowMap, first.shadowMap);
    EXPECT_EQ(found->cascadeCount, 4);
    EXPECT_EQ(cache.GetCount(), 1u);
    // The discarded record's map is back in the pool, not stranded.
    EXPECT_EQ(InUse(), 1);

    // Storing the cached record again must not hand out its map while it is still cached.
    cache.Store(first, 7);
    // A count of 0 here would mean the map went back to the pool while key 7 still refers to it.
    EXPECT_EQ(InUse(), 1);
    EXPECT_EQ(cache.Find(8), nullptr);
}

TEST_F(ShadowMapCacheTest, ClearReturnsEveryMapAndEmptyClearDoesNothing)
{
    ShadowMapCache cache;
    cache.Clear();
    EXPECT_TRUE(cache.IsEmpty());
    EXPECT_EQ(InUse(), 0);

    for (int32_t key : {3, 1, 2})
        cache.Store(MakeRecord(1), key);
    EXPECT_EQ(InUse(), 3);
    cache.Clear();
    EXPECT_TRUE(cache.IsEmpty());
    EXPECT_EQ(InUse(), 0);
    EXPECT_EQ(cache.Find(1), nullptr);
}

TEST_F(ShadowMapCacheTest, DestroyReturnsTheMapsBeforeFreeing)
{
    ShadowMapCache* cache = ShadowMapCache::Create();
    cache->Store(MakeRecord(1), 1);
    cache->Store(MakeRecord(1), 2);
    EXPECT_EQ(InUse(), 2);
    ShadowMapCache::Destroy(cache);
    // The cache pointer is dead by now, so only the pool can show that both maps came back.
    EXPECT_EQ(InUse(), 0);
    ShadowMapCache::Destroy(nullptr);
}

TEST_F(ShadowMapCacheTest, CameraClearsItsCacheAfterARenderAndOnDestruction)
{
    GameObject* go = CreateGameObject("Shadowed", {"Transform", "Camera"});
    Camera& camera = *go->QueryComponent<Camera>();
    ShadowMapCache* cache = camera.GetShadowMapCache();
    ASSERT_NE(cache, nullptr);

    cache->Store(MakeRecord(1), 1);
    camera.ClearRenderState();
    EXPECT_TRUE(cache->IsEmpty());
    EXPECT_EQ(InUse(), 0);

    // ClearRenderState emptied the cache but left it usable; it is filled again so that
    // destruction has a map to return.
    cache->Store(MakeRecord(1), 1);
    EXPECT_EQ(InUse(), 1);
    DestroyObjectImmediate(go);
    EXPECT_EQ(InUse(), 0);
}
} // namespace
