/*
 * Keeps the renderers, systems, atlases and terrains of the loaded scenes in flat arrays that
 * refer to each other by position, so adding or removing a scene means renumbering as well as
 * moving entries. Lookups go from an instance id or a hash to a system, and from there to its
 * renderers, atlas or terrain grid. AppendScene and RemoveSceneRange are counterparts: both count
 * on a scene filling one unbroken stretch of the arrays, in the order of m_SceneRanges. After a
 * change to m_Renderers the lookup has to be rebuilt, because the bisection follows positions
 * noted at the last rebuild.
 */
#include "Runtime/GI/EnlightenSceneMapping.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/RenderNodes/BaseRenderer.h"

#include <algorithm>

namespace
{
// The entries to append at the end of an array, rebased by the fix.
template <typename T, typename Fix> void AppendRebased(dynamic_array<T>& array, const dynamic_array<T>& added, Fix fix)
{
    // Taken before the insert, so the fix touches the new entries alone; the older ones already
    // hold correct indices.
    const size_t first = array.size();
    array.insert(array.end(), added.begin(), added.end());
    for (size_t i = first; i < array.size(); ++i)
        fix(array[i]);
}
} // namespace

EnlightenSceneMapping::EnlightenSceneMapping()
    : m_Renderers(kMemDynamicArray), m_Systems(kMemDynamicArray), m_Probesets(kMemDynamicArray),
      m_SceneRanges(kMemDynamicArray), m_SystemAtlases(kMemDynamicArray), m_TerrainChunks(kMemDynamicArray),
      m_RendererLookup(kMemDynamicArray)
{
}

// The lookup goes together with the renderers, since its entries are positions in m_Renderers and
// would otherwise point into an empty array.
void EnlightenSceneMapping::Clear()
{
    m_Renderers.clear();
    m_Systems.clear();
    m_Probesets.clear();
    m_SceneRanges.clear();
    m_SystemAtlases.clear();
    m_TerrainChunks.clear();
    m_RendererLookup.clear();
}

// The index is 64 bits wide so that a caller can pass a sum such as first system plus chunk count
// without it wrapping back into range. The pointer leads into m_Systems and holds only until that
// array changes.
const EnlightenSystemInformation* EnlightenSceneMapping::SystemAt(int64_t systemIndex) const
{
    if (systemIndex < 0 || systemIndex >= static_cast<int64_t>(m_Systems.size()))
    {
        ErrorStringMsg("The realtime GI scene mapping names system %lld, but it holds %zu systems.",
                       static_cast<long long>(systemIndex), m_Systems.size());
        return nullptr;
    }
    return &m_Systems[static_cast<size_t>(systemIndex)];
}

const EnlightenRendererInformation* EnlightenSceneMapping::GetRendererInformation(int32_t rendererInstanceId) const
{
    const RendererLookupEntry* begin = m_RendererLookup.begin();
    const RendererLookupEntry* end = m_RendererLookup.end();
    // Finds the first entry whose id is not below the one sought. That may be the next higher id,
    // hence the equality test that follows.
    const RendererLookupEntry* found =
        std::lower_bound(begin, end, rendererInstanceId,
                         [](const RendererLookupEntry& entry, int32_t id) { return entry.instanceId < id; });
    if (found == end || found->instanceId != rendererInstanceId)
        return nullptr;
    // The position is used unchecked: it is valid as long as the lookup was rebuilt after the last
    // change to m_Renderers.
    return &m_Renderers[static_cast<size_t>(found->rendererIndex)];
}

Hash128 EnlightenSceneMapping::GetInputSystemHashOfRenderer(int32_t rendererInstanceId) const
{
    const EnlightenRendererInformation* entry = GetRendererInformation(rendererInstanceId);
    if (entry == nullptr)
        return Hash128();
    const EnlightenSystemInformation* system = SystemAt(entry->systemId);
    return system != nullptr ? system->inputSystemHash : Hash128();
}

const EnlightenRendererInformation* EnlightenSceneMapping::GetFirstRendererOfSystem(int32_t systemIndex) const
{
    // An index handed in by the caller is refused quietly, whereas the renderer index stored in
    // the system is reported below, because that one means the mapping contradicts itself.
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= m_Systems.size())
        return nullptr;
    const uint32_t rendererIndex = m_Systems[static_cast<size_t>(systemIndex)].rendererIndex;
    // The index is unsigned, so the upper bound is the only one to test.
    if (rendererIndex >= m_Renderers.size())
    {
        ErrorStringMsg("The realtime GI system %d names renderer %u, but the scene mapping holds %zu renderers.",
                       systemIndex, rendererIndex, m_Renderers.size());
        return nullptr;
    }
    return &m_Renderers[rendererIndex];
}

uint32_t EnlightenSceneMapping::GetRendererCountOfSystem(int32_t systemIndex) const
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= m_Systems.size())
        return 0;
    return m_Systems[static_cast<size_t>(systemIndex)].rendererSize;
}

int32_t EnlightenSceneMapping::FindSystemIndex(const Hash128& inputSystemHash) const
{
    for (size_t i = 0; i < m_Systems.size(); ++i)
        if (m_Systems[i].inputSystemHash == inputSystemHash)
            return static_cast<int32_t>(i);
    return -1;
}

const EnlightenSystemInformation* EnlightenSceneMapping::FindSystem(const Hash128& inputSystemHash) const
{
    const int32_t index = FindSystemIndex(inputSystemHash);
    return index >= 0 ? &m_Systems[static_cast<size_t>(index)] : nullptr;
}

const EnlightenSystemAtlasInformation*
EnlightenSceneMapping::GetAtlasOfSystem(const EnlightenSystemInformation* system) const
{
    // Passing null through lets FindAtlasOfSystem chain the two lookups without a test of its own;
    // an unknown hash ends here with no error logged.
    if (system == nullptr)
        return nullptr;
    if (system->atlasIndex < 0 || static_cast<size_t>(system->atlasIndex) >= m_SystemAtlases.size())
    {
        ErrorStringMsg("A realtime GI system names atlas %d, but the scene mapping holds %zu atlases.",
                       system->atlasIndex, m_SystemAtlases.size());
        return nullptr;
    }
    return &m_SystemAtlases[static_cast<size_t>(system->atlasIndex)];
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::FindAtlasOfSystem(const Hash128& inputSystemHash) const
{
    return GetAtlasOfSystem(FindSystem(inputSystemHash));
}

void EnlightenSceneMapping::GetRadiositySystemHashes(dynamic_array<Hash128>& output) const
{
    output.clear();
    output.reserve(m_Systems.size());
    for (const EnlightenSystemInformation& system : m_Systems)
        output.push_back(system.radiositySystemHash);
}

void EnlightenSceneMapping::GetProbeSetHashes(dynamic_array<Hash128>& output) const
{
    output = m_Probesets;
}

int32_t EnlightenSceneMapping::FindSceneRange(int32_t sceneHandle) const
{
    for (size_t i = 0; i < m_SceneRanges.size(); ++i)
        if (m_SceneRanges[i].sceneHandle == sceneHandle)
            return static_cast<int32_t>(i);
    return -1;
}

bool EnlightenSceneMapping::FindTerrainOfRenderer(int32_t rendererInstanceId, int32_t& firstSystemId,
                                                  int32_t* chunksInX, int32_t* chunksInY) const
{
    for (const EnlightenTerrainChunksInformation& terrain : m_TerrainChunks)
    {
        // GetFirstRendererOfSystem would skip a bad index silently; going through SystemAt first
        // gets it logged. The search then carries on with the next terrain.
        if (SystemAt(terrain.firstSystemId) == nullptr)
            continue;
        const EnlightenRendererInformation* first = GetFirstRendererOfSystem(terrain.firstSystemId);
        if (first == nullptr || first->renderer.GetInstanceID() != rendererInstanceId)
            continue;
        firstSystemId = terrain.firstSystemId;
        if (chunksInX != nullptr)
            *chunksInX = terrain.numChunksInX;
        if (chunksInY != nullptr)
            *chunksInY = terrain.numChunksInY;
        return true;
    }
    return false;
}

// Compares the hash with the first chunk's system only, so the hash of a later chunk in the grid
// does not find its terrain this way. The outputs are left untouched when the result is false.
bool EnlightenSceneMapping::GetTerrainChunkCounts(int32_t& chunksInX, int32_t& chunksInY,
                                                  const Hash128& inputSystemHash, int32_t* firstSystemId) const
{
    for (const EnlightenTerrainChunksInformation& terrain : m_TerrainChunks)
    {
        const EnlightenSystemInformation* first = SystemAt(terrain.firstSystemId);
        if (first == nullptr || first->inputSystemHash != inputSystemHash)
            continue;
        chunksInX = terrain.numChunksInX;
        chunksInY = terrain.numChunksInY;
        if (firstSystemId != nullptr)
            *firstSystemId = terrain.firstSystemId;
        return true;
    }
    return false;
}

bool EnlightenSceneMapping::GetTerrainChunkScaleOffset(Vector4f& scaleOffset, int32_t rendererInstanceId,
                                                       const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& terrain : m_TerrainChunks)
    {
        if (SystemAt(terrain.firstSystemId) == nullptr)
            continue;
        const EnlightenRendererInformation* first = GetFirstRendererOfSystem(terrain.firstSystemId);
        if (first == nullptr || first->renderer.GetInstanceID() != rendererInstanceId)
            continue;
        const int32_t cx = terrain.numChunksInX;
        const int32_t cy = terrain.numChunksInY;
        if (cx <= 0 || cy <= 0)
            continue;
        // Multiplied in 64 bits, as two large stored counts could overflow 32.
        const int64_t chunks = static_cast<int64_t>(cx) * cy;
        // The grid must lie inside the systems; the error is logged once for the terrain.
        if (SystemAt(terrain.firstSystemId + chunks - 1) == nullptr)
            continue;
        for (int64_t j = 0; j < chunks; ++j)
        {
            if (m_Systems[static_cast<size_t>(terrain.firstSystemId + j)].inputSystemHash != inputSystemHash)
                continue;
            // Chunks run along X first, so the remainder is the column and the quotient the row.
            // In a 4 by 2 grid, j = 6 is column 2 of row 1, which gives scale (0.25, 0.5) and
            // offset (0.5, 0.5).
            scaleOffset =
                Vector4f(1.0f / cx, 1.0f / cy, static_cast<float>(j % cx) / cx, static_cast<float>(j / cx) / cy);
            return true;
        }
    }
    return false;
}

Vector4f EnlightenSceneMapping::GetDynamicLightmapScaleOffset(const BaseRenderer* renderer,
                                                              const EnlightenRendererInformation& entry)
{
    const Vector4f& e = entry.dynamicLightmapSTInSystem;
    if (renderer == nullptr || renderer->GetAdditionalVertexStreamsMeshID() == 0)
        return e;
    const Vector4f& d = renderer->GetLightmapTilingOffsetDynamic();
    // A renderer without a realtime tiling of its own has nothing to be divided out.
    if (d.x == 0.0f || d.y == 0.0f)
        return e;
    // Undoes the renderer's own tiling d, so that applying d and then the result equals applying
    // e. With e.x = 0.5, e.z = 0.25, d.x = 0.25 and d.z = 0.1 the result is scale 2 and offset
    // 0.05: a coordinate of 1 becomes 0.35 under d, then 0.75, the same as 0.5 * 1 + 0.25.
    return Vector4f(e.x / d.x, e.y / d.y, e.z - d.z * e.x / d.x, e.w - d.w * e.y / d.y);
}

void EnlightenSceneMapping::ResetToSingleScene(int32_t sceneHandle)
{
    m_SceneRanges.clear();
    // No range is made for a mapping without systems, so FindSceneRange then answers -1 for the
    // scene.
    if (!m_Systems.empty())
    {
        SceneSystemRange range;
        range.sceneHandle = sceneHandle;
        range.firstSystem = 0;
        range.systemCount = static_cast<int32_t>(m_Systems.size());
        m_SceneRanges.push_back(range);
    }
}

void EnlightenSceneMapping::AppendScene(int32_t sceneHandle, const EnlightenSceneMapping& other)
{
    // All three sizes are read before anything is appended, because they are the offsets for the
    // incoming indices and the appends below change them. With 4 systems already here, an incoming
    // systemId of 1 becomes 5.
    const int32_t r = static_cast<int32_t>(m_Renderers.size());
    const int32_t s = static_cast<int32_t>(m_Systems.size());
    const int32_t a = static_cast<int32_t>(m_SystemAtlases.size());

    SceneSystemRange range;
    range.sceneHandle = sceneHandle;
    range.firstSystem = s;
    range.systemCount = static_cast<int32_t>(other.m_Systems.size());
    m_SceneRanges.push_back(range);

    AppendRebased(m_Renderers, other.m_Renderers, [s](EnlightenRendererInformation& e) { e.systemId += s; });
    AppendRebased(m_Systems, other.m_Systems,
                  [r, a](EnlightenSystemInformation& e)
                  {
                      e.rendererIndex += static_cast<uint32_t>(r);
                      e.atlasIndex += a;
                  });
    AppendRebased(m_SystemAtlases, other.m_SystemAtlases,
                  [s](EnlightenSystemAtlasInformation& e) { e.firstSystemId += s; });
    AppendRebased(m_TerrainChunks, other.m_TerrainChunks,
                  [s](EnlightenTerrainChunksInformation& e) { e.firstSystemId += s; });
    RebuildRendererLookup();
}

// Works in three stages: work out the stretches to cut, check them, then erase and renumber.
// Nothing is altered before the checks have passed, which is what leaves a refused mapping intact.
// Example used below: the range starts at system 2 with 3 systems and uses atlases 1 and 2, so a =
// 2, b = 5, g = 1 and f = 3.
LightmapIndexShift EnlightenSceneMapping::RemoveSceneRange(int32_t rangeIndex)
{
    if (rangeIndex < 0 || static_cast<size_t>(rangeIndex) >= m_SceneRanges.size())
        return LightmapIndexShift();
    const SceneSystemRange range = m_SceneRanges[static_cast<size_t>(rangeIndex)];
    const int64_t a = range.firstSystem;
    const int64_t n = range.systemCount;
    const int64_t b = a + n;
    if (n < 1 || a < 0 || b > static_cast<int64_t>(m_Systems.size()))
    {
        ErrorStringMsg("The realtime GI systems %lld to %lld of a scene are not in the scene mapping, which holds %zu "
                       "systems; the scene's systems are left in place.",
                       static_cast<long long>(a), static_cast<long long>(b - 1), m_Systems.size());
        return LightmapIndexShift();
    }
    // The renderers to cut run from the first system's start to the last system's end, which
    // relies on the runs lying in system order. Runs of 2 from 4 and 3 from 6 give i = 4 and e =
    // 9. This has to be read before the systems are erased.
    const EnlightenSystemInformation& last = m_Systems[static_cast<size_t>(b - 1)];
    const int64_t i = m_Systems[static_cast<size_t>(a)].rendererIndex;
    const int64_t e = static_cast<int64_t>(last.rendererIndex) + last.rendererSize;
    int64_t g = INT64_MAX;
    int64_t f = INT64_MIN;
    // Systems may share atlases and name them in any order, so the stretch is found as minimum and
    // maximum over the whole range; f is one past the highest.
    for (int64_t k = a; k < b; ++k)
    {
        g = std::min<int64_t>(g, m_Systems[static_cast<size_t>(k)].atlasIndex);
        f = std::max<int64_t>(f, m_Systems[static_cast<size_t>(k)].atlasIndex + int64_t(1));
    }
    if (i > e || e > static_cast<int64_t>(m_Renderers.size()) || g < 0 ||
        f > static_cast<int64_t>(m_SystemAtlases.size()))
    {
        ErrorStringMsg("The realtime GI systems of a scene name renderers %lld to %lld and atlases %lld to %lld, "
                       "but the scene mapping holds %zu renderers and %zu atlases; the scene's systems are left in "
                       "place.",
                       static_cast<long long>(i), static_cast<long long>(e - 1), static_cast<long long>(g),
                       static_cast<long long>(f - 1), m_Renderers.size(), m_SystemAtlases.size());
        return LightmapIndexShift();
    }
    const int64_t h = e - i;
    // Must be determined before the range is erased, since that shortens m_SceneRanges.
    const bool wasLast = static_cast<size_t>(rangeIndex) + 1 == m_SceneRanges.size();

    m_Renderers.erase(m_Renderers.begin() + i, m_Renderers.begin() + e);
    m_Systems.erase(m_Systems.begin() + a, m_Systems.begin() + b);
    m_SceneRanges.erase(m_SceneRanges.begin() + rangeIndex);
    m_SystemAtlases.erase(m_SystemAtlases.begin() + g, m_SystemAtlases.begin() + f);

    // After the erasures, position i holds what used to be at e, so each loop starts at the cut
    // and reaches just the entries that moved down. In the example a later system with atlas 3 now
    // names atlas 1.
    for (size_t k = static_cast<size_t>(i); k < m_Renderers.size(); ++k)
        m_Renderers[k].systemId -= static_cast<int32_t>(n);
    for (size_t k = static_cast<size_t>(a); k < m_Systems.size(); ++k)
    {
        m_Systems[k].rendererIndex -= static_cast<uint32_t>(h);
        m_Systems[k].atlasIndex -= static_cast<int32_t>(f - g);
    }
    for (size_t k = static_cast<size_t>(rangeIndex); k < m_SceneRanges.size(); ++k)
        m_SceneRanges[k].firstSystem -= static_cast<int32_t>(n);
    for (size_t k = static_cast<size_t>(g); k < m_SystemAtlases.size(); ++k)
        m_SystemAtlases[k].firstSystemId -= static_cast<int32_t>(n);

    // A terrain is judged by its first system: inside the cut it goes, behind the cut it moves
    // down by n. After an erase k stays put, because the next terrain has slid into its place.
    for (size_t k = 0; k < m_TerrainChunks.size();)
    {
        const uint32_t first = static_cast<uint32_t>(m_TerrainChunks[k].firstSystemId);
        if (first >= static_cast<uint32_t>(a) && first < static_cast<uint32_t>(b))
        {
            m_TerrainChunks.erase(m_TerrainChunks.begin() + k);
            continue;
        }
        if (first >= static_cast<uint32_t>(b))
            m_TerrainChunks[k].firstSystemId -= static_cast<int32_t>(n);
        ++k;
    }
    // Rebuilt last, as the erase has changed the positions of the later renderers.
    RebuildRendererLookup();

    LightmapIndexShift shift;
    // With no scene behind the cut, no remaining lightmap index has to move. Otherwise first is
    // given in the old numbering: the example yields {3, -2}, which turns index 3 into 1.
    if (!wasLast)
    {
        shift.first = static_cast<int32_t>(f);
        shift.shift = -static_cast<int32_t>(f - g);
    }
    return shift;
}

void EnlightenSceneMapping::RebuildRendererLookup()
{
    m_RendererLookup.clear();
    m_RendererLookup.reserve(m_Renderers.size());
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        m_RendererLookup.push_back(
            RendererLookupEntry{m_Renderers[i].renderer.GetInstanceID(), static_cast<int32_t>(i)});
    // The sort has to be stable: equal ids keep their order in m_Renderers, and unique then
    // retains the first of each. Ids 7, 3, 7 sort to positions 1, 0, 2 and end as 3 at position 1
    // and 7 at position 0.
    std::stable_sort(m_RendererLookup.begin(), m_RendererLookup.end(),
                     [](const RendererLookupEntry& x, const RendererLookupEntry& y)
                     { return x.instanceId < y.instanceId; });
    RendererLookupEntry* last = std::unique(m_RendererLookup.begin(), m_RendererLookup.end(),
                                            [](const RendererLookupEntry& x, const RendererLookupEntry& y)
                                            { return x.instanceId == y.instanceId; });
    // Cuts off the leftovers that unique leaves behind the kept entries; they would break the
    // ascending order the bisection needs.
    m_RendererLookup.resize_uninitialized(static_cast<size_t>(last - m_RendererLookup.begin()));
}
