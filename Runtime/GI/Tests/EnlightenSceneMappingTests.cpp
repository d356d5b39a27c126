/*
 * Checks the bookkeeping that ties realtime GI systems, their renderers, atlases and terrain
 * chunks together through indices into shared arrays. Fill builds a small mapping with predictable
 * ids and hashes, and the tests then query it, append a second scene, cut a scene out or damage a
 * stored index. Since the entries refer to each other by position, the append and cut tests check
 * each kind of index after the move. The lookup by instance id is separate state, so a test that
 * edits the renderer array directly calls RebuildRendererLookup before it queries.
 */
#include "Runtime/GI/EnlightenSceneMapping.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/Tests/LightmapTestSupport.h"
#include "Runtime/Renderers/MeshRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using LightmapTest::HashOf;

// A mapping of systems given as {renderer count, atlas index}, each renderer of instance id
// firstRendererId + its index, system s with input hash 100 + s and radiosity hash 200 + s.
struct SystemSpec
{
    uint32_t renderers;
    int32_t atlas;
};

// The renderer index runs on across systems, so each system owns one contiguous block. {{2, 0},
// {1, 0}} with first id 50 gives renderers 50 and 51 to system 0 and renderer 52 to system 1,
// whose rendererIndex is 2. The lookup is rebuilt last because it has to cover every renderer
// pushed above.
void Fill(EnlightenSceneMapping& mapping, const std::vector<SystemSpec>& systems, int32_t atlasCount,
          int32_t firstRendererId)
{
    uint32_t rendererIndex = 0;
    for (size_t s = 0; s < systems.size(); ++s)
    {
        EnlightenSystemInformation system;
        system.rendererIndex = rendererIndex;
        system.rendererSize = systems[s].renderers;
        system.atlasIndex = systems[s].atlas;
        system.inputSystemHash = HashOf(100 + s);
        system.radiositySystemHash = HashOf(200 + s);
        mapping.GetSystems().push_back(system);
        for (uint32_t r = 0; r < systems[s].renderers; ++r, ++rendererIndex)
        {
            EnlightenRendererInformation renderer;
            renderer.renderer = PPtr<Object>(firstRendererId + static_cast<int32_t>(rendererIndex));
            renderer.systemId = static_cast<int32_t>(s);
            mapping.GetRenderers().push_back(renderer);
        }
    }
    for (int32_t a = 0; a < atlasCount; ++a)
    {
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = 64;
        // An atlas names the lowest system that uses it, hence the break at the first match. An
        // atlas that no system uses keeps the default firstSystemId.
        for (size_t s = 0; s < systems.size(); ++s)
            if (systems[s].atlas == a)
            {
                atlas.firstSystemId = static_cast<int32_t>(s);
                break;
            }
        mapping.GetSystemAtlases().push_back(atlas);
    }
    mapping.RebuildRendererLookup();
}

std::vector<int32_t> SystemIds(const EnlightenSceneMapping& mapping)
{
    std::vector<int32_t> ids;
    for (const EnlightenRendererInformation& renderer : mapping.GetRenderers())
        ids.push_back(renderer.systemId);
    return ids;
}

TEST(EnlightenSceneMapping, RenderersAreFoundByInstanceIdAtTheirFirstEntry)
{
    EnlightenSceneMapping mapping;
    Fill(mapping, {{2, 0}, {1, 0}}, 1, 50);
    // Renderer 50 listed a second time, in the second system.
    EnlightenRendererInformation again = mapping.GetRenderers()[0];
    again.systemId = 1;
    mapping.GetRenderers().push_back(again);
    // The extra entry sits at index 3, right behind renderer 52 at index 2, so system 1's block
    // grows to two entries to take it in.
    mapping.GetSystems()[1].rendererSize = 2;
    mapping.RebuildRendererLookup();

    const EnlightenRendererInformation* found = mapping.GetRendererInformation(50);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(&mapping.GetRenderers()[0], found);
    EXPECT_EQ(&mapping.GetRenderers()[2], mapping.GetRendererInformation(52));
    EXPECT_EQ(nullptr, mapping.GetRendererInformation(49));
    EXPECT_EQ(nullptr, mapping.GetRendererInformation(53));
    EXPECT_EQ(HashOf(101), mapping.GetInputSystemHashOfRenderer(52));
    // An instance id that is not in the mapping gives the default hash, not an error.
    EXPECT_EQ(Hash128(), mapping.GetInputSystemHashOfRenderer(7));
}

TEST(EnlightenSceneMapping, SystemLookupsAnswerNothingOutsideTheSystems)
{
    EnlightenSceneMapping mapping;
    Fill(mapping, {{2, 0}, {3, 1}}, 2, 10);
    struct Case
    {
        int32_t system;
        const EnlightenRendererInformation* first;
        uint32_t count;
    };
    // The valid systems are 0 and 1, so -1 and 2 test just outside either end. System 1 starts at
    // entry 2, behind the two renderers of system 0.
    const Case cases[] = {
        {-1, nullptr, 0}, {2, nullptr, 0}, {0, &mapping.GetRenderers()[0], 2}, {1, &mapping.GetRenderers()[2], 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(c.first, mapping.GetFirstRendererOfSystem(c.system));
        EXPECT_EQ(c.count, mapping.GetRendererCountOfSystem(c.system));
    }
    EXPECT_EQ(1, mapping.FindSystemIndex(HashOf(101)));
    EXPECT_EQ(-1, mapping.FindSystemIndex(HashOf(5)));
    EXPECT_EQ(nullptr, mapping.FindSystem(HashOf(5)));
    EXPECT_EQ(&mapping.GetSystemAtlases()[1], mapping.FindAtlasOfSystem(HashOf(101)));
    EXPECT_EQ(nullptr, mapping.FindAtlasOfSystem(HashOf(5)));
    EXPECT_EQ(nullptr, mapping.GetAtlasOfSystem(nullptr));

    dynamic_array<Hash128> hashes(kMemTempAlloc);
    // The stale entry shows that the getter replaces the contents instead of appending: the size
    // afterwards is 2, not 3. The same array is used again below for the probe sets and shrinks to
    // 1.
    hashes.push_back(HashOf(1));
    mapping.GetRadiositySystemHashes(hashes);
    ASSERT_EQ(2u, hashes.size());
    EXPECT_EQ(HashOf(200), hashes[0]);
    EXPECT_EQ(HashOf(201), hashes[1]);
    mapping.GetProbesets().push_back(HashOf(7));
    mapping.GetProbeSetHashes(hashes);
    ASSERT_EQ(1u, hashes.size());
    EXPECT_EQ(HashOf(7), hashes[0]);
}

TEST(EnlightenSceneMapping, AnAppendedSceneIsRebasedBehindTheHeldOne)
{
    EnlightenSceneMapping active;
    Fill(active, {{1, 0}, {2, 0}, {1, 1}, {2, 1}, {1, 1}}, 2, 10);
    active.GetProbesets().push_back(HashOf(1));
    // The systems already held need a range of their own before the append. The appended scene
    // then becomes the second range, and FindSceneRange can tell the two apart.
    active.ResetToSingleScene(1);
    EnlightenSceneMapping added;
    Fill(added, {{1, 0}, {2, 0}}, 1, 30);
    added.GetProbesets().push_back(HashOf(2));
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 1;
    terrain.numChunksInX = 1;
    terrain.numChunksInY = 1;
    added.GetTerrainChunks().push_back(terrain);

    active.AppendScene(2, added);

    // The held scene has five systems, seven renderers and two atlases, and these counts are the
    // offsets for the appended entries. Added system 0 becomes system 5 with its renderer at 7,
    // added system 1 becomes system 6 starting at renderer 8, and their atlas 0 becomes atlas 2.
    ASSERT_EQ(7u, active.GetSystems().size());
    EXPECT_EQ(7u, active.GetSystems()[5].rendererIndex);
    EXPECT_EQ(8u, active.GetSystems()[6].rendererIndex);
    EXPECT_EQ(2, active.GetSystems()[5].atlasIndex);
    EXPECT_EQ(2, active.GetSystems()[6].atlasIndex);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 2, 3, 3, 4, 5, 6, 6}), SystemIds(active));
    ASSERT_EQ(3u, active.GetSystemAtlases().size());
    EXPECT_EQ(5, active.GetSystemAtlases()[2].firstSystemId);
    ASSERT_EQ(1u, active.GetTerrainChunks().size());
    // The terrain started at system 1 of its own scene, and 1 + 5 = 6.
    EXPECT_EQ(6, active.GetTerrainChunks()[0].firstSystemId);
    ASSERT_EQ(2u, active.GetSystemRanges().size());
    EXPECT_EQ(2, active.GetSystemRanges()[1].sceneHandle);
    EXPECT_EQ(5, active.GetSystemRanges()[1].firstSystem);
    EXPECT_EQ(2, active.GetSystemRanges()[1].systemCount);
    // Probe sets are not merged: the one of the appended scene is absent and the held one stays.
    ASSERT_EQ(1u, active.GetProbesets().size());
    EXPECT_EQ(HashOf(1), active.GetProbesets()[0]);
    // The lookup knows the appended renderers.
    EXPECT_EQ(&active.GetRenderers()[9], active.GetRendererInformation(32));
    // The argument is a scene handle and the result a position in the range array, so handle 2 is
    // found at position 1.
    EXPECT_EQ(1, active.FindSceneRange(2));
    EXPECT_EQ(-1, active.FindSceneRange(3));
}

TEST(EnlightenSceneMapping, CuttingARangeMovesTheLaterScenesDown)
{
    EnlightenSceneMapping active;
    Fill(active, {{2, 0}, {1, 1}}, 2, 10);
    active.ResetToSingleScene(1);
    EnlightenSceneMapping second;
    Fill(second, {{1, 0}, {2, 1}}, 2, 30);
    // A terrain inside the first scene's systems and one in the second's.
    for (int32_t first : {1, 0})
    {
        EnlightenTerrainChunksInformation terrain;
        terrain.firstSystemId = first;
        terrain.numChunksInX = 1;
        terrain.numChunksInY = 1;
        (first == 1 ? active : second).GetTerrainChunks().push_back(terrain);
    }
    active.AppendScene(2, second);

    // The first scene holds two systems, three renderers and two atlases. Once it is cut, atlas
    // indices from 2 on drop by two, which the returned shift reports for whoever stores such
    // indices elsewhere. Renderer starts drop by three, so 3 and 4 become 0 and 1.
    const LightmapIndexShift shift = active.RemoveSceneRange(0);
    EXPECT_EQ(2, shift.first);
    EXPECT_EQ(-2, shift.shift);
    ASSERT_EQ(2u, active.GetSystems().size());
    EXPECT_EQ(0u, active.GetSystems()[0].rendererIndex);
    EXPECT_EQ(1u, active.GetSystems()[1].rendererIndex);
    EXPECT_EQ(0, active.GetSystems()[0].atlasIndex);
    EXPECT_EQ(1, active.GetSystems()[1].atlasIndex);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 1}), SystemIds(active));
    ASSERT_EQ(2u, active.GetSystemAtlases().size());
    EXPECT_EQ(0, active.GetSystemAtlases()[0].firstSystemId);
    EXPECT_EQ(1, active.GetSystemAtlases()[1].firstSystemId);
    ASSERT_EQ(1u, active.GetSystemRanges().size());
    EXPECT_EQ(0, active.GetSystemRanges()[0].firstSystem);
    // The terrain of the cut scene goes with its systems. The other one started at system 0, was
    // moved to 2 by the append and is back at 0 now.
    ASSERT_EQ(1u, active.GetTerrainChunks().size());
    EXPECT_EQ(0, active.GetTerrainChunks()[0].firstSystemId);
    EXPECT_EQ(nullptr, active.GetRendererInformation(10));
    EXPECT_EQ(&active.GetRenderers()[0], active.GetRendererInformation(30));

    // The last range moves nothing behind it.
    const LightmapIndexShift last = active.RemoveSceneRange(0);
    // A first index of -1 with a shift of 0 is the result when there is nothing to renumber.
    EXPECT_EQ(-1, last.first);
    EXPECT_EQ(0, last.shift);
    EXPECT_TRUE(active.GetSystems().empty());
    EXPECT_TRUE(active.GetRenderers().empty());
    EXPECT_TRUE(active.GetSystemAtlases().empty());
}

TEST(EnlightenSceneMapping, ASceneWithoutSystemsGetsNoRange)
{
    EnlightenSceneMapping mapping;
    mapping.ResetToSingleScene(4);
    EXPECT_TRUE(mapping.GetSystemRanges().empty());
    EXPECT_EQ(-1, mapping.FindSceneRange(4));
}

TEST(EnlightenSceneMapping, TerrainChunksGiveTheirPlaceInTheGrid)
{
    EnlightenSceneMapping mapping;
    // System 0 is a plain one; systems 1 to 8 the chunks of a 4 x 2 terrain of renderer 11.
    Fill(mapping, {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}, 1, 10);
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 1;
    terrain.numChunksInX = 4;
    terrain.numChunksInY = 2;
    mapping.GetTerrainChunks().push_back(terrain);

    Vector4f scaleOffset(9.0f, 9.0f, 9.0f, 9.0f);
    // Hash 106 belongs to system 6, which is chunk 5 of the terrain starting at system 1. In a
    // grid four wide that is column 5 % 4 = 1 and row 5 / 4 = 1. The scale is 1/4 by 1/2 and the
    // offset is column and row times the scale, so 0.25 and 0.5.
    ASSERT_TRUE(mapping.GetTerrainChunkScaleOffset(scaleOffset, 11, HashOf(100 + 1 + 5)));
    EXPECT_EQ(Vector4f(0.25f, 0.5f, 0.25f, 0.5f), scaleOffset);
    // Both the renderer and the hash must belong to the terrain. Renderer 10 is the plain one of
    // system 0, and hash 100 is system 0, which lies just before the first chunk.
    EXPECT_FALSE(mapping.GetTerrainChunkScaleOffset(scaleOffset, 10, HashOf(106)));
    EXPECT_FALSE(mapping.GetTerrainChunkScaleOffset(scaleOffset, 11, HashOf(100)));

    int32_t first = -1;
    int32_t x = 0;
    int32_t y = 0;
    ASSERT_TRUE(mapping.FindTerrainOfRenderer(11, first, &x, &y));
    EXPECT_EQ(1, first);
    EXPECT_EQ(4, x);
    EXPECT_EQ(2, y);
    // Only the renderer of the terrain's first system identifies it. Renderer 12 sits on the
    // second chunk, system 2, and finds nothing. The two count pointers may be left out.
    EXPECT_FALSE(mapping.FindTerrainOfRenderer(12, first));
    x = y = 0;
    first = -1;
    ASSERT_TRUE(mapping.GetTerrainChunkCounts(x, y, HashOf(101), &first));
    EXPECT_EQ(4, x);
    EXPECT_EQ(2, y);
    EXPECT_EQ(1, first);
    // Hash 102 is a chunk of the same terrain, but the counts are given only for the hash of its
    // first system.
    EXPECT_FALSE(mapping.GetTerrainChunkCounts(x, y, HashOf(102)));
}

TEST(EnlightenSceneMapping, StoredIndicesOutsideTheirArraysAreRefusedWithOneError)
{
    // Each case breaks one stored index through damage, then lookup returns true if the mapping
    // refused to follow it. Neither lambda captures anything, which is what lets them convert to
    // plain function pointers.
    struct Case
    {
        const char* what;
        void (*damage)(EnlightenSceneMapping&);
        bool (*lookup)(const EnlightenSceneMapping&);
    };
    const Case cases[] = {
        {"renderer's system", [](EnlightenSceneMapping& m) { m.GetRenderers()[1].systemId = 9; },
         [](const EnlightenSceneMapping& m) { return m.GetInputSystemHashOfRenderer(11) == Hash128(); }},
        {"system's renderer", [](EnlightenSceneMapping& m) { m.GetSystems()[1].rendererIndex = 40; },
         [](const EnlightenSceneMapping& m) { return m.GetFirstRendererOfSystem(1) == nullptr; }},
        {"system's atlas", [](EnlightenSceneMapping& m) { m.GetSystems()[1].atlasIndex = -3; },
         [](const EnlightenSceneMapping& m) { return m.FindAtlasOfSystem(HashOf(101)) == nullptr; }},
        {"terrain's first system",
         [](EnlightenSceneMapping& m)
         {
             EnlightenTerrainChunksInformation terrain;
             terrain.firstSystemId = 7;
             terrain.numChunksInX = terrain.numChunksInY = 1;
             m.GetTerrainChunks().push_back(terrain);
         },
         [](const EnlightenSceneMapping& m)
         {
             int32_t x = 0;
             int32_t y = 0;
             return !m.GetTerrainChunkCounts(x, y, HashOf(100));
         }},
        {"terrain grid past the systems",
         [](EnlightenSceneMapping& m)
         {
             EnlightenTerrainChunksInformation terrain;
             terrain.firstSystemId = 1;
             // Here the first system is valid and only the extent is wrong: nine chunks from
             // system 1 on would need systems 1 to 9, and the mapping has two.
             terrain.numChunksInX = 3;
             terrain.numChunksInY = 3;
             m.GetTerrainChunks().push_back(terrain);
         },
         [](const EnlightenSceneMapping& m)
         {
             Vector4f scaleOffset;
             return !m.GetTerrainChunkScaleOffset(scaleOffset, 11, HashOf(101));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EnlightenSceneMapping mapping;
        Fill(mapping, {{1, 0}, {1, 0}}, 1, 10);
        c.damage(mapping);
        mapping.RebuildRendererLookup();
        // The capture starts after the damage and the rebuild, so the count covers the messages of
        // the lookup alone.
        ConsoleCapture capture;
        EXPECT_TRUE(c.lookup(mapping));
        EXPECT_EQ(1, capture.Count("realtime GI")) << capture.Text();
    }
}

TEST(EnlightenSceneMapping, ARangeNamingEntriesOutsideTheArraysIsLeftInPlace)
{
    EnlightenSceneMapping mapping;
    Fill(mapping, {{1, 0}, {1, 1}}, 2, 10);
    mapping.ResetToSingleScene(1);
    // Only atlases 0 and 1 exist. One bad index in the range is enough to refuse the whole cut,
    // and the sizes below show that nothing was removed halfway.
    mapping.GetSystems()[1].atlasIndex = 5;
    ConsoleCapture capture;
    const LightmapIndexShift shift = mapping.RemoveSceneRange(0);
    EXPECT_FALSE(shift.Moves());
    EXPECT_EQ(1, capture.Count("left in place")) << capture.Text();
    EXPECT_EQ(2u, mapping.GetSystems().size());
    EXPECT_EQ(2u, mapping.GetRenderers().size());
}

// Objects made by Object::Produce are given back through Object::Delete, so a unique_ptr holding
// one needs this in place of its default delete.
struct MappingObjectDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};

TEST(EnlightenSceneMapping, ARendererDrawnWithAdditionalStreamsTakesItsOwnTilingOut)
{
    EnlightenRendererInformation entry;
    entry.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.25f, 0.1f, 0.2f);
    std::unique_ptr<MeshRenderer, MappingObjectDeleter> renderer(Object::Produce<MeshRenderer>());
    renderer->Reset();
    renderer->SetLightmapTilingOffsetDynamic(Vector4f(2.0f, 0.5f, 0.1f, 0.4f));

    // No renderer, no additional streams, or streams while not statically batched: as stored.
    EXPECT_EQ(entry.dynamicLightmapSTInSystem, EnlightenSceneMapping::GetDynamicLightmapScaleOffset(nullptr, entry));
    EXPECT_EQ(entry.dynamicLightmapSTInSystem,
              EnlightenSceneMapping::GetDynamicLightmapScaleOffset(renderer.get(), entry));
    renderer->SetAdditionalVertexStreams(4242);
    EXPECT_EQ(entry.dynamicLightmapSTInSystem,
              EnlightenSceneMapping::GetDynamicLightmapScaleOffset(renderer.get(), entry));

    renderer->SetMaterialCount(1);
    // The batch info is what makes the renderer count as statically batched. With the streams set
    // above, both conditions now hold and the stored value is no longer returned as it is.
    renderer->SetStaticBatchInfo(StaticBatchInfo{0, 1});
    const Vector4f st = EnlightenSceneMapping::GetDynamicLightmapScaleOffset(renderer.get(), entry);
    // The result is the transform that gives the stored one when applied after the renderer's own
    // tiling. The scale is divided, 0.5 / 2 = 0.25 and 0.25 / 0.5 = 0.5. The offset loses the
    // renderer's offset times the new scale, 0.1 - 0.1 * 0.25 = 0.075 and 0.2 - 0.4 * 0.5 = 0.
    EXPECT_FLOAT_EQ(0.25f, st.x);
    EXPECT_FLOAT_EQ(0.5f, st.y);
    EXPECT_FLOAT_EQ(0.1f - 0.1f * 0.25f, st.z);
    EXPECT_FLOAT_EQ(0.2f - 0.4f * 0.5f, st.w);

    // A zero scale on either axis cannot be divided out, so the stored value comes back unchanged.
    for (const Vector4f& zero : {Vector4f(0.0f, 1.0f, 0.0f, 0.0f), Vector4f(1.0f, 0.0f, 0.0f, 0.0f)})
    {
        renderer->SetLightmapTilingOffsetDynamic(zero);
        EXPECT_EQ(entry.dynamicLightmapSTInSystem,
                  EnlightenSceneMapping::GetDynamicLightmapScaleOffset(renderer.get(), entry));
    }
}
} // namespace
