/*
 * Checks how the lightmap settings are stored, brought up to date from older layouts, shared with
 * culling and edited as scenes come and go. The tests change settings through their setters and
 * read the outcome from the settings or from the reference-counted shared record that holds the
 * texture tables. Storage tests write one object to bytes and read them into another, either as a
 * plain stream or checked against a type tree. For older layouts a small substitute type writes
 * the bytes and the tree. The rest covers the decode values, the per-scene lightmap ranges and the
 * index shift that follows a removal.
 */
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"

#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/Tests/LightmapTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace SettingsTransfer;
using namespace LightmapTest;

TEST_F(LightmapSettingsTest, IsTheSceneManagerOfClass157WithItsDefaults)
{
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(157);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("LightmapSettings", type->className);
    LightmapSettings& settings = Make();
    EXPECT_TRUE(settings.Is<LevelGameManager>());
    LightmapSharedData* data = settings.GetSharedData();
    // One reference means that the settings are the sole holder. The setters depend on this count:
    // a sole holder changes its record in place, while a second holder makes the next change go to
    // a new record.
    EXPECT_EQ(1, data->GetRefCount());
    EXPECT_EQ(kMemDefault, data->GetMemoryLabel());
    EXPECT_EQ(1, data->lightmapsMode);
    EXPECT_FALSE(data->hasShadowMask);
    EXPECT_TRUE(data->bakedSets.empty());
    EXPECT_TRUE(data->realtimeSets.empty());
    EXPECT_TRUE(settings.GetUseShadowmask());
    EXPECT_EQ(0, settings.GetLightProbesInstanceID());
    EXPECT_EQ(nullptr, settings.GetLightProbes());
    EXPECT_FALSE(settings.HasLightProbes());
    const GISettings& gi = settings.GetGISettings();
    EXPECT_EQ(1.0f, gi.m_BounceScale);
    EXPECT_EQ(1.0f, gi.m_IndirectOutputScale);
    EXPECT_EQ(1.0f, gi.m_AlbedoBoost);
    EXPECT_EQ(1.0f, gi.m_TemporalCoherenceThreshold);
    EXPECT_EQ(0u, gi.m_EnvironmentLightingMode);
    EXPECT_TRUE(gi.m_EnableBakedLightmaps);
    EXPECT_TRUE(gi.m_EnableRealtimeLightmaps);

    // Reset touches the GI settings and the shadow-mask switch only.
    settings.SetLightmaps(Lightmaps(2));
    settings.SetLightmapsMode(0);
    settings.SetUseShadowmask(false);
    settings.GetGISettings().m_AlbedoBoost = 3.0f;
    // The values were moved off their defaults first, so a Reset that did too much or too little
    // would show. The boost goes from 3 back to 1 and the switch back to true, while the two
    // lightmaps and mode 0 stay.
    settings.Reset();
    EXPECT_TRUE(settings.GetUseShadowmask());
    EXPECT_EQ(1.0f, settings.GetGISettings().m_AlbedoBoost);
    EXPECT_EQ(2u, settings.GetLightmaps().size());
    EXPECT_EQ(0, settings.GetLightmapsMode());
}

// The rule in the table is realtime lightmaps on, and either mode 0 or baked lightmaps off. So
// mode 1 gives false while baking is on, but true once baking is off, and with realtime lightmaps
// off the answer is false whatever the mode.
TEST(GISettingsTest, TheEnvironmentIsRealtimeWhenNothingBakesIt)
{
    struct Case
    {
        bool realtime;
        uint32_t mode;
        bool baked;
        bool expected;
    };
    const Case cases[] = {{true, 0, true, true},
                          {true, 1, true, false},
                          {true, 1, false, true},
                          {false, 0, true, false},
                          {false, 1, false, false}};
    for (const Case& c : cases)
    {
        GISettings settings;
        settings.m_EnableRealtimeLightmaps = c.realtime;
        settings.m_EnvironmentLightingMode = c.mode;
        settings.m_EnableBakedLightmaps = c.baked;
        EXPECT_EQ(c.expected, settings.IsEnvironmentRealtime()) << c.realtime << c.mode << c.baked;
    }
}

TEST_F(LightmapSettingsTest, TheStoredFormListsItsFieldsInOrderWithVersion11)
{
    LightmapSettings& settings = Make();
    const TypeTree tree = Tree(settings);
    EXPECT_EQ(11, tree.Root().GetNode()->m_Version);
    // The order is part of the format. A streamed read gets the bytes without a tree, so it has to
    // take the fields in the order they were written, and a swapped or added field would shift
    // what follows it.
    EXPECT_EQ((std::vector<std::string>{"m_EnlightenSceneMapping:EnlightenSceneMapping",
                                        "m_LightProbes:PPtr<LightProbes>", "m_Lightmaps:vector", "m_LightmapsMode:int",
                                        "m_GISettings:GISettings", "m_UseShadowmask:bool"}),
              RootFields(tree));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_Lightmaps")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_LightmapsMode")));
    const TypeTreeIterator gi = Child(tree.Root(), "m_GISettings");
    EXPECT_EQ(2, gi.GetNode()->m_Version);
    EXPECT_TRUE(IsAligned(Child(gi, "m_EnableRealtimeLightmaps")));
    const TypeTreeIterator mapping = Child(tree.Root(), "m_EnlightenSceneMapping");
    std::vector<std::string> arrays;
    // Walks the siblings below the mapping, so a new array or a changed order fails the comparison
    // below as surely as a renamed one.
    for (TypeTreeIterator it = mapping.Children(); !it.IsNull(); it = it.Next())
    {
        arrays.push_back(std::string(it.Name()) + ":" + it.Type());
        EXPECT_TRUE(IsAligned(it)) << it.Name();
    }
    EXPECT_EQ((std::vector<std::string>{"m_Renderers:vector", "m_Systems:vector", "m_Probesets:vector",
                                        "m_SystemAtlases:vector", "m_TerrainChunks:vector"}),
              arrays);
    // A vector is described in the tree as a child named Array, whose child named data describes
    // one element. The element's fields therefore sit three steps below the field that holds the
    // vector.
    const TypeTreeIterator renderer = Child(Child(Child(mapping, "m_Renderers"), "Array"), "data");
    EXPECT_STREQ("EnlightenRendererInformation", renderer.Type());
    EXPECT_STREQ("PPtr<Object>", Child(renderer, "renderer").Type());
    EXPECT_STREQ("Hash128", Child(renderer, "instanceHash").Type());
    // The hash is laid out as single bytes, and finding index 15 shows that there are at least
    // sixteen of them.
    EXPECT_STREQ("UInt8", Child(Child(renderer, "instanceHash"), "bytes[15]").Type());
    const TypeTreeIterator lightmap = Child(Child(Child(tree.Root(), "m_Lightmaps"), "Array"), "data");
    EXPECT_EQ(2, lightmap.GetNode()->m_Version);
    EXPECT_STREQ("PPtr<Texture2D>", Child(lightmap, "m_ShadowMask").Type());
}

TEST_F(LightmapSettingsTest, EveryStoredFieldComesBackStreamedCheckedAndRemapped)
{
    LightmapSettings& settings = Make();
    FillMapping(settings.GetEnlightenSceneMapping(), 501);
    settings.SetLightmaps(Lightmaps(2));
    settings.SetLightmapsMode(0);
    settings.SetLightProbesInstanceID(0);
    settings.SetUseShadowmask(false);
    settings.GetGISettings().m_BounceScale = 2.5f;
    // Baking is still on here, so mode 1 is written as it is. With baking off it would be stored
    // as 0 and the comparison after the read would fail.
    settings.GetGISettings().m_EnvironmentLightingMode = 1;

    const std::vector<uint8_t> bytes = Write(settings);
    // Mapping: five counts, one renderer (48), system (52), probe set (16), atlas (24) and
    // terrain (12); then the probes reference, two lightmaps of three references, the mode, the
    // GI settings padded to 24 bytes and the shadow-mask byte.
    EXPECT_EQ(size_t(20 + 48 + 52 + 16 + 24 + 12 + 12 + 4 + 72 + 4 + 24 + 1), bytes.size());

    // Both ways of reading must give the same object from the same bytes. The streamed read has
    // only the bytes, while the checked read also gets the tree of the settings that wrote them.
    for (int kind = 0; kind < 2; ++kind)
    {
        SCOPED_TRACE(kind == 0 ? "streamed" : "checked");
        LightmapSettings& copy = Make();
        ASSERT_TRUE(kind == 0 ? Read(bytes, copy) : CheckedRead(bytes, Tree(settings), copy));
        EXPECT_EQ(0, copy.GetLightmapsMode());
        EXPECT_FALSE(copy.GetUseShadowmask());
        EXPECT_EQ(2.5f, copy.GetGISettings().m_BounceScale);
        EXPECT_EQ(1u, copy.GetGISettings().m_EnvironmentLightingMode);
        ASSERT_EQ(2u, copy.GetLightmaps().size());
        const EnlightenSceneMapping& mapping = copy.GetEnlightenSceneMapping();
        ASSERT_EQ(1u, mapping.GetSystems().size());
        EXPECT_EQ(HashOf(7), mapping.GetSystems()[0].inputSystemHash);
        EXPECT_EQ(3, mapping.GetSystems()[0].atlasOffsetY);
        EXPECT_EQ(Vector4f(0.5f, 0.5f, 0.25f, 0.0f), mapping.GetRenderers()[0].dynamicLightmapSTInSystem);
        EXPECT_EQ(HashOf(9), mapping.GetProbesets()[0]);
        EXPECT_EQ(128, mapping.GetSystemAtlases()[0].atlasSize);
        EXPECT_EQ(2, mapping.GetTerrainChunks()[0].numChunksInX);
        // The lookup is rebuilt by the read.
        EXPECT_EQ(&mapping.GetRenderers()[0], mapping.GetRendererInformation(501));
    }

    MapReferences functor;
    // The renderer reference changes from 501 to 777. Since the lookup is keyed by that id, it has
    // to be rebuilt after remapping: 777 must be found and 501 must be gone.
    functor.table[501] = 777;
    Remap(settings, functor);
    EXPECT_EQ(777, settings.GetEnlightenSceneMapping().GetRenderers()[0].renderer.GetInstanceID());
    EXPECT_NE(nullptr, settings.GetEnlightenSceneMapping().GetRendererInformation(777));
    EXPECT_EQ(nullptr, settings.GetEnlightenSceneMapping().GetRendererInformation(501));
}

// Mode 1 asks for a baked environment, but with baking off nothing would bake it, so the written
// value is 0. The stored form thus agrees with IsEnvironmentRealtime, which is true for that
// combination.
TEST_F(LightmapSettingsTest, ABakedEnvironmentWithBakingOffIsStoredAsRealtime)
{
    LightmapSettings& settings = Make();
    settings.GetGISettings().m_EnvironmentLightingMode = 1;
    settings.GetGISettings().m_EnableBakedLightmaps = false;
    const std::vector<uint8_t> bytes = Write(settings);
    // The change is made to the written value alone. Writing must leave the object as it was, so
    // that turning baking on again brings back the chosen mode.
    EXPECT_EQ(1u, settings.GetGISettings().m_EnvironmentLightingMode);
    LightmapSettings& copy = Make();
    ASSERT_TRUE(Read(bytes, copy));
    EXPECT_EQ(0u, copy.GetGISettings().m_EnvironmentLightingMode);
}

// What an older build stored, as far as the upgrade steps read it.
struct OlderSettings
{
    // The defaults describe a current layout, and each case changes just the members it is about.
    // The version also decides in Transfer whether the newest shadow-mask switch is written.
    int version = 11;
    int32_t lightmapsMode = 1;
    // The store flags are kept apart from the values, so a case can tell a field that was stored
    // as 0 or false from one that was not stored at all.
    bool storeShadowMaskMode = false;
    int32_t shadowMaskMode = 0;
    bool storeUseShadowMask = false;
    // The next two members differ only in the case of one letter, and so do their stored names.
    // m_UseShadowMask is the switch of version 10 and m_UseShadowmask the one written from version
    // 11 on, so mixing them up would test the wrong upgrade step.
    bool useShadowMask = false;
    bool useShadowmask = true;
    int giVersion = 2;
    bool storeDynamicEnv = false;
    bool dynamicEnv = true;
    int lightmapVersion = 2;
    int32_t indirectLightmap = 0;

    // Writes a GI settings block with a chosen version. It has no field for realtime lightmaps, so
    // what the tests see there is a default or the work of an upgrade step, not a stored value.
    struct OlderGI
    {
        const OlderSettings* owner;
        static const char* GetTypeString() { return "GISettings"; }
        template <typename T> void Transfer(T& transfer)
        {
            transfer.SetVersion(owner->giVersion);
            // The stored mode is 1 in every case. A result of 0 must therefore come from the
            // version 1 upgrade and can't be a value that was simply read.
            uint32_t mode = 1;
            bool baked = true;
            transfer.Transfer(mode, "m_EnvironmentLightingMode");
            transfer.Transfer(baked, "m_EnableBakedLightmaps");
            if (owner->storeDynamicEnv)
            {
                bool dynamic = owner->dynamicEnv;
                transfer.Transfer(dynamic, "m_DynamicEnv");
            }
            transfer.Align();
        }
    };
    // At version 2 an element writes no field at all, which leaves the reader's references at
    // null. At version 1 it writes one reference under the former name.
    struct OlderLightmap
    {
        int version = 2;
        PPtr<Object> indirect;
        static const char* GetTypeString() { return "LightmapData"; }
        template <typename T> void Transfer(T& transfer)
        {
            transfer.SetVersion(version);
            if (version == 1)
                transfer.Transfer(indirect, "m_IndirectLightmap");
        }
    };

    static const char* GetTypeString() { return "LightmapSettings"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        dynamic_array<OlderLightmap> lightmaps(kMemTempAlloc);
        OlderLightmap lightmap;
        // The version is set on the element and not on the array, because elements carry their own
        // version and are upgraded apart from the settings around them.
        lightmap.version = lightmapVersion;
        lightmap.indirect = PPtr<Object>(indirectLightmap);
        lightmaps.push_back(lightmap);
        transfer.Transfer(lightmaps, "m_Lightmaps");
        transfer.Align();
        transfer.Transfer(lightmapsMode, "m_LightmapsMode");
        OlderGI gi{this};
        transfer.Transfer(gi, "m_GISettings");
        if (storeShadowMaskMode)
            transfer.Transfer(shadowMaskMode, "m_ShadowMaskMode");
        if (storeUseShadowMask)
            transfer.Transfer(useShadowMask, "m_UseShadowMask");
        // Below version 11 the newest switch is left out, so the reader has to work out its value
        // from older fields or keep its default.
        if (version >= 11)
            transfer.Transfer(useShadowmask, "m_UseShadowmask");
        transfer.Align();
    }
};

TEST_F(LightmapSettingsTest, OlderStoredVersionsAreBroughtUpToDate)
{
    struct Case
    {
        const char* what;
        void (*older)(OlderSettings&);
        int32_t mode;
        bool useShadowmask;
        bool baked;
        bool realtime;
    };
    // The same stored mode ends differently by version. Mode 0 becomes 1 at version 3 but stays 0
    // at version 9, and mode 2 becomes 1 at version 8 but stays 2 at version 11. A missing
    // shadow-mask field also differs: at version 9 it means false, while at version 10 the default
    // true stays.
    const Case cases[] = {
        {"version 8 with mode 2", [](OlderSettings& o) { o.version = 8, o.lightmapsMode = 2; }, 1, false, true, true},
        {"version 3 with mode 0", [](OlderSettings& o) { o.version = 3, o.lightmapsMode = 0; }, 1, false, true, true},
        {"version 1", [](OlderSettings& o) { o.version = 1, o.lightmapsMode = 0; }, 1, false, true, false},
        {"version 9, shadow-mask mode 2",
         [](OlderSettings& o)
         { o.version = 9, o.lightmapsMode = 0, o.storeShadowMaskMode = true, o.shadowMaskMode = 2; },
         0, true, true, true},
        {"version 9, shadow-mask mode 0",
         [](OlderSettings& o) { o.version = 9, o.lightmapsMode = 0, o.storeShadowMaskMode = true; }, 0, false, true,
         true},
        {"version 9 without the mode", [](OlderSettings& o) { o.version = 9, o.lightmapsMode = 0; }, 0, false, true,
         true},
        {"version 10 with the older switch",
         [](OlderSettings& o) { o.version = 10, o.storeUseShadowMask = true, o.useShadowMask = true; }, 1, true, true,
         true},
        {"version 10 without it", [](OlderSettings& o) { o.version = 10; }, 1, true, true, true},
        {"version 11 mode 2 stays", [](OlderSettings& o) { o.lightmapsMode = 2, o.useShadowmask = false; }, 2, false,
         true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OlderSettings older;
        c.older(older);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(older, "LightmapSettings", bytes, tree);
        LightmapSettings& settings = Make();
        // The checked read is needed because these bytes lack fields that the current layout has,
        // the scene mapping and the probes reference among them. The tree tells the reader what is
        // really there.
        ASSERT_TRUE(CheckedRead(bytes, tree, settings));
        EXPECT_EQ(c.mode, settings.GetLightmapsMode());
        EXPECT_EQ(c.useShadowmask, settings.GetUseShadowmask());
        EXPECT_EQ(c.baked, settings.GetGISettings().m_EnableBakedLightmaps);
        // Realtime lightmaps are off after the read in the version 1 case alone. That shows a step
        // that applies to version 1 but no longer to version 3.
        EXPECT_EQ(c.realtime, settings.GetGISettings().m_EnableRealtimeLightmaps);
    }
}

TEST_F(LightmapSettingsTest, OlderElementVersionsReadTheirFormerFields)
{
    struct Case
    {
        const char* what;
        void (*older)(OlderSettings&);
        uint32_t environmentMode;
        int32_t directional;
    };
    // Version 1 of the GI settings takes its mode from m_DynamicEnv: true gives 0 and false gives
    // 1. Without that field the result is 0 although the bytes hold mode 1. Version 2 keeps the
    // stored 1.
    const Case cases[] = {
        {"GI settings 1, dynamic environment", [](OlderSettings& o) { o.giVersion = 1, o.storeDynamicEnv = true; }, 0,
         0},
        {"GI settings 1, baked environment",
         [](OlderSettings& o) { o.giVersion = 1, o.storeDynamicEnv = true, o.dynamicEnv = false; }, 1, 0},
        {"GI settings 1 without the field", [](OlderSettings& o) { o.giVersion = 1; }, 0, 0},
        {"GI settings 2 keep their mode", [](OlderSettings&) {}, 1, 0},
        {"lightmap 1 with an indirect lightmap",
         [](OlderSettings& o) { o.lightmapVersion = 1, o.indirectLightmap = 4321; }, 1, 4321},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OlderSettings older;
        c.older(older);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(older, "LightmapSettings", bytes, tree);
        LightmapSettings& settings = Make();
        ASSERT_TRUE(CheckedRead(bytes, tree, settings));
        EXPECT_EQ(c.environmentMode, settings.GetGISettings().m_EnvironmentLightingMode);
        ASSERT_EQ(1u, settings.GetLightmaps().size());
        // The former indirect lightmap becomes the directional one, so id 4321 must turn up here.
        // In the other cases the element stored no reference and the id is 0.
        EXPECT_EQ(c.directional, settings.GetLightmaps()[0].m_DirLightmap.GetInstanceID());
    }
}

TEST_F(LightmapSettingsTest, TheBakedTableHoldsEachLightmapsTexturesOrBlack)
{
    LightmapSettings& settings = Make();
    Texture2D& color = MakeTexture();
    Texture2D& mask = MakeTexture();
    dynamic_array<LightmapData> lightmaps = Lightmaps(2);
    lightmaps[0].m_Lightmap = &color;
    lightmaps[1].m_ShadowMask = &mask;
    // A reference to an object that is gone.
    lightmaps[1].m_Lightmap = PPtr<Texture2D>(987654);
    settings.SetLightmaps(lightmaps);

    const LightmapSharedData* data = settings.GetSharedData();
    ASSERT_EQ(2u, data->bakedSets.size());
    // A null texture gives the built-in black handle, so a shader can sample each slot of the
    // table without asking whether a texture was set.
    const TextureHandle black = GetTextureHandleOrBlack(nullptr);
    EXPECT_EQ(GetBuiltinBlackTextureHandle(), black);
    EXPECT_EQ(color.GetTextureID(), data->bakedSets[0].color);
    EXPECT_EQ(black, data->bakedSets[0].directional);
    EXPECT_EQ(black, data->bakedSets[0].shadowMask);
    // The id 987654 has no object behind it. Such a reference is treated like an empty one and
    // must not leave a stale handle in the table.
    EXPECT_EQ(black, data->bakedSets[1].color);
    EXPECT_EQ(mask.GetTextureID(), data->bakedSets[1].shadowMask);
    // One lightmap with a shadow mask is enough to set the flag for the whole record, although
    // lightmap 0 has none.
    EXPECT_TRUE(data->hasShadowMask);

    // The table and the flag are worked out again from the new list. A flag left over from the old
    // list would announce a mask that no lightmap has.
    settings.SetLightmaps(Lightmaps(0));
    EXPECT_TRUE(settings.GetSharedData()->bakedSets.empty());
    EXPECT_FALSE(settings.GetSharedData()->hasShadowMask);
}

TEST_F(LightmapSettingsTest, AHeldRecordKeepsItsSnapshotWhileTheSettingsChange)
{
    LightmapSettings& settings = Make();
    settings.SetLightmaps(Lightmaps(3));
    // This second reference is what the test is about. It stands for a job that goes on reading
    // the record while the main thread changes the settings.
    LightmapSharedData* held = settings.AcquireSharedData();
    EXPECT_EQ(2, held->GetRefCount());

    // Orders the two threads. The job sets 1 after its first read, the main thread makes its
    // changes and sets 2, and the job then reads again. The default sequentially consistent store
    // and load also make the writes before them visible to the other thread.
    std::atomic<int> stage(0);
    size_t seenBefore = 0;
    size_t seenAfter = 0;
    std::thread job(
        [&]
        {
            seenBefore = held->bakedSets.size();
            stage.store(1);
            while (stage.load() != 2)
                std::this_thread::yield();
            seenAfter = held->bakedSets.size();
            // The job drops the last reference of the old record.
            held->Release();
        });
    while (stage.load() != 1)
        std::this_thread::yield();
    // The record has two holders at this point, so the change goes into a new record and the
    // settings let go of the old one. The held table keeps its 3 entries while the settings move
    // on to 5.
    settings.SetLightmaps(Lightmaps(5));
    const LightmapTextureSet realtime[1] = {};
    settings.SetRealtimeLightmapTable(realtime, 1);
    settings.SetLightmapsMode(0);
    stage.store(2);
    job.join();

    EXPECT_EQ(3u, seenBefore);
    EXPECT_EQ(3u, seenAfter);
    LightmapSharedData* current = settings.GetSharedData();
    // The new record belongs to the settings alone. The three changes made during the job are all
    // in it, so replacing the record must not lose what was set before or after.
    EXPECT_EQ(1, current->GetRefCount());
    EXPECT_EQ(5u, current->bakedSets.size());
    EXPECT_EQ(1u, current->realtimeSets.size());
    EXPECT_EQ(0, current->lightmapsMode);

    // The sole holder changes its record in place.
    settings.SetRealtimeLightmapTable(nullptr, 0);
    // An unchanged address with an emptied table shows that no new record was made for a sole
    // holder.
    EXPECT_EQ(current, settings.GetSharedData());
    EXPECT_TRUE(current->realtimeSets.empty());
}

TEST_F(LightmapSettingsTest, CullingTakesAReferenceToTheActiveRecord)
{
    ThreadSharedObject* (*acquire)() = GetRenderNodeLightmapHooks().acquireLightmapSharedData;
    ASSERT_NE(nullptr, acquire);
    // The fixture has emptied the manager slot, so there are no active settings to take a record
    // from and the hook answers null. Callers have to allow for that.
    EXPECT_EQ(nullptr, acquire());
    LightmapSettings& settings = Make();
    InstallActive(settings);
    ThreadSharedObject* snapshot = acquire();
    EXPECT_EQ(settings.GetSharedData(), snapshot);
    // One reference belongs to the settings and one to the caller. The caller must release its
    // own, or the record would stay shared and later changes would keep going to new records.
    EXPECT_EQ(2, snapshot->GetRefCount());
    snapshot->Release();
}

TEST_F(LightmapSettingsTest, DecodeValuesFollowTheColorSpaceAndTheRealtimeFormat)
{
    LightmapSettings& settings = Make();
    EXPECT_EQ(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), settings.GetBakedLightmapDecodeValues());

    struct Case
    {
        int colorSpace;
        bool rgb9e5;
        Vector4f realtime;
    };
    // The first number is 5, or 1 when the runtime uses the RGB9e5 format. The second is 1 / 2.2,
    // about 0.4545, in colour space 0 and 1 in colour space 1. The two choices don't affect each
    // other.
    const Case cases[] = {{0, false, Vector4f(5.0f, 0.45454547f, 0.0f, 0.0f)},
                          {1, false, Vector4f(5.0f, 1.0f, 0.0f, 0.0f)},
                          {0, true, Vector4f(1.0f, 0.45454547f, 0.0f, 0.0f)},
                          {1, true, Vector4f(1.0f, 1.0f, 0.0f, 0.0f)}};
    RecordingEnlighten gi;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.colorSpace * 2 + c.rgb9e5);
        SetActiveColorSpace(c.colorSpace);
        gi.rgb9e5 = c.rgb9e5;
        SetEnlightenInterface(&gi);
        EXPECT_EQ(c.realtime, settings.GetRealtimeLightmapDecodeValues());
        // The runtime object is local to this test, so the slot is cleared again before the object
        // goes out of scope. It also sets up the check after the loop, which needs an empty slot.
        SetEnlightenInterface(nullptr);
    }
    SetActiveColorSpace(0);
    // Without a realtime-GI runtime there is no format to ask for, and the result is the one for a
    // format other than RGB9e5.
    EXPECT_EQ(Vector4f(5.0f, 0.45454547f, 0.0f, 0.0f), settings.GetRealtimeLightmapDecodeValues());

    // The first lightmap's usage mode, with its colour space only in a linear project.
    Texture2D& lightmap = MakeTexture();
    lightmap.SetUsageMode(2);
    lightmap.SetColorSpaceOfData(1);
    dynamic_array<LightmapData> lightmaps = Lightmaps(1);
    lightmaps[0].m_Lightmap = &lightmap;
    settings.SetLightmaps(lightmaps);
    for (int colorSpace : {0, 1})
    {
        SetActiveColorSpace(colorSpace);
        float expected[4];
        // The texture says colour space 1 in both rounds. In project colour space 0 that is
        // ignored and 0 is used, while in project colour space 1 the texture's own value counts.
        TextureHDRDecodeValues(2, colorSpace, expected);
        EXPECT_EQ(Vector4f(expected[0], expected[1], expected[2], expected[3]),
                  settings.GetBakedLightmapDecodeValues());
    }
    float gamma[4];
    float linear[4];
    TextureHDRDecodeValues(2, 0, gamma);
    TextureHDRDecodeValues(2, 1, linear);
    // Guards the loop above: if both colour spaces gave the same numbers for usage mode 2, the
    // loop would pass even with the wrong one chosen.
    EXPECT_NE(Vector4f(gamma[0], gamma[1], gamma[2], gamma[3]), Vector4f(linear[0], linear[1], linear[2], linear[3]));
}

TEST_F(LightmapSettingsTest, AppendingStopsBeforeTheNoLightmapMarkers)
{
    LightmapSettings& settings = Make();
    // An append without lightmaps adds no range either, so a scene without lightmaps has no entry
    // to shift or remove later.
    settings.AppendLightmaps(5, Lightmaps(0));
    EXPECT_TRUE(settings.GetLightmapRanges().empty());

    settings.AppendLightmaps(1, Lightmaps(65000));
    // 65000 + 533 fills the table exactly to its limit of 65533. The highest index is then 65532,
    // which stays below the markers 0xFFFE and 0xFFFF (65534 and 65535).
    settings.AppendLightmaps(2, Lightmaps(533));
    EXPECT_EQ(65533u, settings.GetLightmaps().size());
    ASSERT_EQ(2u, settings.GetLightmapRanges().size());
    EXPECT_EQ(65000, settings.GetLightmapRanges()[1].firstIndex);
    EXPECT_EQ(65533u, settings.GetSharedData()->bakedSets.size());

    ConsoleCapture capture;
    // One lightmap too many is refused as a whole. Lightmaps and ranges both stay as they were,
    // since a range without its lightmaps would point past the end of the list.
    settings.AppendLightmaps(3, Lightmaps(1));
    EXPECT_TRUE(capture.Contains("Can't append 1 lightmaps, since that would exceed the 65533 lightmaps limit. "))
        << capture.Text();
    EXPECT_EQ(65533u, settings.GetLightmaps().size());
    EXPECT_EQ(2u, settings.GetLightmapRanges().size());
}

TEST_F(LightmapSettingsTest, RemovingAScenesLightmapsMovesTheLaterRangesDown)
{
    LightmapSettings& settings = Make();
    settings.AppendLightmaps(1, Lightmaps(5));
    settings.AppendLightmaps(2, Lightmaps(3));
    // The ranges are now 0 to 4 for scene 1, 5 to 7 for scene 2 and 8 to 11 for scene 3.
    settings.AppendLightmaps(3, Lightmaps(4));

    const LightmapIndexShift none = settings.RemoveSceneLightmaps(9);
    EXPECT_EQ(-1, none.first);
    EXPECT_EQ(0, none.shift);
    // The shift is given in old indices: from 8, the first index behind the removed range,
    // lightmaps move down by 3. Index 9 thus becomes 6, while index 4 lies before it and stays.
    const LightmapIndexShift middle = settings.RemoveSceneLightmaps(2);
    EXPECT_EQ(8, middle.first);
    EXPECT_EQ(-3, middle.shift);
    EXPECT_EQ(9u, settings.GetLightmaps().size());
    ASSERT_EQ(2u, settings.GetLightmapRanges().size());
    EXPECT_EQ(5, settings.GetLightmapRanges()[1].firstIndex);
    EXPECT_EQ(9u, settings.GetSharedData()->bakedSets.size());
    EXPECT_EQ(6, ShiftLightmapIndex(9, middle));
    EXPECT_EQ(4, ShiftLightmapIndex(4, middle));
    // Scene 3 is the last range by now, so nothing lies behind it and no index has to move. The
    // answer is the same as for an unknown scene.
    const LightmapIndexShift last = settings.RemoveSceneLightmaps(3);
    EXPECT_EQ(-1, last.first);
    EXPECT_EQ(0, last.shift);

    // A single load of a scene without lightmaps leaves the ranges as they are: none.
    LightmapSettings& empty = Make();
    empty.ResetToSingleScene(4);
    EXPECT_TRUE(empty.GetLightmapRanges().empty());
    // Five lightmaps are left in the range of scene 1. A single load gives them all to the new
    // scene as one range, so the handle changes from 1 to 4 and the count stays 5.
    settings.ResetToSingleScene(4);
    ASSERT_EQ(1u, settings.GetLightmapRanges().size());
    EXPECT_EQ(4, settings.GetLightmapRanges()[0].sceneHandle);
    EXPECT_EQ(5, settings.GetLightmapRanges()[0].count);
}

TEST(LightmapIndexShiftTest, MarkersNeverMove)
{
    // Added in 16 bits, a shift of 7 would turn 0xFFFE into 5, and a renderer without a lightmap
    // would suddenly use one. The markers therefore have to be tested before the shift is applied.
    const LightmapIndexShift up{0, 7};
    const LightmapIndexShift down{3, -2};
    const LightmapIndexShift none;
    for (uint16_t marker : {uint16_t(0xFFFE), uint16_t(0xFFFF)})
    {
        EXPECT_EQ(marker, ShiftLightmapIndex(marker, up));
        EXPECT_EQ(marker, ShiftLightmapIndex(marker, down));
    }
    EXPECT_EQ(7, ShiftLightmapIndex(0, up));
    EXPECT_EQ(2, ShiftLightmapIndex(2, down));
    EXPECT_EQ(1, ShiftLightmapIndex(3, down));
    // 0xFFFD is the highest value that is not a marker. With a default shift it comes back
    // unchanged.
    EXPECT_EQ(0xFFFD, ShiftLightmapIndex(0xFFFD, none));
}
} // namespace
