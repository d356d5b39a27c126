#pragma once
// EnlightenSceneMapping: the table that ties the scene's renderers to the precomputed systems of
// the realtime global-illumination runtime. A system is one unit of radiosity work; systems
// share realtime lightmap atlases. The mapping lists, per lit renderer, its system and where its
// texels lie in the system's output; per system, its run of renderers, its atlas and its place
// there; the atlases; the scene's probe sets; and the terrains split into grids of systems.
//
// The active scene's lightmap settings hold one mapping for every loaded scene: an additively
// loaded scene's mapping is appended with its indices rebased (AppendScene), an unloaded scene's
// systems are cut out with the later indices moved down (RemoveSceneRange). The system ranges
// say which systems came with which scene; they and the renderer lookup (renderer instance id to
// its first entry, sorted, for bisection) are not stored: reading a mapping rebuilds the lookup,
// and the scene loading fills the ranges.
//
// Stored indices come from files: every lookup checks the index it follows against its array
// and refuses one outside it with one logged error (null, zero or false), never reading past
// the end. Main thread only; no locks.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class BaseRenderer;

// How lightmap indices must move after a scene's share was cut out: every index at or above
// first (and below the no-lightmap markers) gains shift, which is negative. {-1, 0}: nothing
// moved.
struct LightmapIndexShift
{
    int32_t first = -1;
    int32_t shift = 0;

    bool Moves() const { return shift != 0; }
};

struct EnlightenRendererInformation
{
    PPtr<Object> renderer;
    // Scale (x, y) and offset (z, w) of the renderer's texels in its system's output.
    Vector4f dynamicLightmapSTInSystem = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    int32_t systemId = 0;
    Hash128 instanceHash;

    static const char* GetTypeString() { return "EnlightenRendererInformation"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderer, "renderer");
        transfer.Transfer(dynamicLightmapSTInSystem, "dynamicLightmapSTInSystem");
        transfer.Transfer(systemId, "systemId");
        transfer.Transfer(instanceHash, "instanceHash");
    }
};

struct EnlightenSystemInformation
{
    uint32_t rendererIndex = 0;
    uint32_t rendererSize = 0;
    int32_t atlasIndex = 0;
    int32_t atlasOffsetX = 0;
    int32_t atlasOffsetY = 0;
    Hash128 inputSystemHash;
    Hash128 radiositySystemHash;

    static const char* GetTypeString() { return "EnlightenSystemInformation"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rendererIndex, "rendererIndex");
        transfer.Transfer(rendererSize, "rendererSize");
        transfer.Transfer(atlasIndex, "atlasIndex");
        transfer.Transfer(atlasOffsetX, "atlasOffsetX");
        transfer.Transfer(atlasOffsetY, "atlasOffsetY");
        transfer.Transfer(inputSystemHash, "inputSystemHash");
        transfer.Transfer(radiositySystemHash, "radiositySystemHash");
    }
};

struct EnlightenSystemAtlasInformation
{
    int32_t atlasSize = 0;
    Hash128 atlasHash;
    int32_t firstSystemId = 0;

    static const char* GetTypeString() { return "EnlightenSystemAtlasInformation"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(atlasSize, "atlasSize");
        transfer.Transfer(atlasHash, "atlasHash");
        transfer.Transfer(firstSystemId, "firstSystemId");
    }
};

// A terrain lit as a grid of systems: numChunksInX x numChunksInY consecutive systems from
// firstSystemId, row by row.
struct EnlightenTerrainChunksInformation
{
    int32_t firstSystemId = 0;
    int32_t numChunksInX = 0;
    int32_t numChunksInY = 0;

    static const char* GetTypeString() { return "EnlightenTerrainChunksInformation"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstSystemId, "firstSystemId");
        transfer.Transfer(numChunksInX, "numChunksInX");
        transfer.Transfer(numChunksInY, "numChunksInY");
    }
};

// The systems one loaded scene brought: first .. first + count - 1.
struct SceneSystemRange
{
    int32_t sceneHandle = 0;
    int32_t firstSystem = 0;
    int32_t systemCount = 0;
};

class EnlightenSceneMapping
{
public:
    EnlightenSceneMapping();

    // Lookups.
    // The renderer's first entry, by bisection; null when it has none.
    const EnlightenRendererInformation* GetRendererInformation(int32_t rendererInstanceId) const;
    // The input hash of the system that holds the renderer; all zero when it is absent.
    Hash128 GetInputSystemHashOfRenderer(int32_t rendererInstanceId) const;
    // Null, and 0, for a system index out of range.
    const EnlightenRendererInformation* GetFirstRendererOfSystem(int32_t systemIndex) const;
    uint32_t GetRendererCountOfSystem(int32_t systemIndex) const;
    // The first system with this input hash (linear search); -1 or null when none.
    int32_t FindSystemIndex(const Hash128& inputSystemHash) const;
    const EnlightenSystemInformation* FindSystem(const Hash128& inputSystemHash) const;
    // The atlas the system writes; null for null.
    const EnlightenSystemAtlasInformation* GetAtlasOfSystem(const EnlightenSystemInformation* system) const;
    const EnlightenSystemAtlasInformation* FindAtlasOfSystem(const Hash128& inputSystemHash) const;
    // Replace the output: one radiosity hash per system in system order; a copy of the probe sets.
    void GetRadiositySystemHashes(dynamic_array<Hash128>& output) const;
    void GetProbeSetHashes(dynamic_array<Hash128>& output) const;
    // The index of the scene's first system range; -1 when it has none.
    int32_t FindSceneRange(int32_t sceneHandle) const;
    // The first terrain whose first chunk system's first renderer is the renderer: its first
    // system and, for the outputs given, its chunk counts. False when none.
    bool FindTerrainOfRenderer(int32_t rendererInstanceId, int32_t& firstSystemId, int32_t* chunksInX = nullptr,
                               int32_t* chunksInY = nullptr) const;
    // The chunk counts of the first terrain whose first chunk system has this input hash, and,
    // when asked, the index of that system.
    bool GetTerrainChunkCounts(int32_t& chunksInX, int32_t& chunksInY, const Hash128& inputSystemHash,
                               int32_t* firstSystemId = nullptr) const;
    // The scale and offset of the renderer's terrain chunk whose system has this input hash.
    bool GetTerrainChunkScaleOffset(Vector4f& scaleOffset, int32_t rendererInstanceId,
                                    const Hash128& inputSystemHash) const;
    // The entry's scale-offset, taken into the renderer's own realtime tiling while the renderer
    // draws with additional vertex streams. A zero tiling scale leaves it unchanged.
    static Vector4f GetDynamicLightmapScaleOffset(const BaseRenderer* renderer,
                                                  const EnlightenRendererInformation& entry);

    // Changes (main thread, by the lightmap settings).
    // The ranges become the single range {scene, 0, system count}, none without systems.
    void ResetToSingleScene(int32_t sceneHandle);
    // Appends the other mapping's renderers, systems, atlases and terrains with their indices
    // rebased, as the range of the scene; the probe sets stay this mapping's.
    void AppendScene(int32_t sceneHandle, const EnlightenSceneMapping& other);
    // Cuts the range's systems, their renderers and atlases out; the shift of the realtime
    // lightmap indices (atlas indices) behind them. A range whose stored indices do not fit the
    // arrays is refused with a logged error ({-1, 0}, nothing changed).
    LightmapIndexShift RemoveSceneRange(int32_t rangeIndex);
    void RebuildRendererLookup();

    // Empties every array.
    void Clear();

    dynamic_array<EnlightenRendererInformation>& GetRenderers() { return m_Renderers; }
    const dynamic_array<EnlightenRendererInformation>& GetRenderers() const { return m_Renderers; }
    dynamic_array<EnlightenSystemInformation>& GetSystems() { return m_Systems; }
    const dynamic_array<EnlightenSystemInformation>& GetSystems() const { return m_Systems; }
    dynamic_array<Hash128>& GetProbesets() { return m_Probesets; }
    const dynamic_array<Hash128>& GetProbesets() const { return m_Probesets; }
    dynamic_array<SceneSystemRange>& GetSystemRanges() { return m_SceneRanges; }
    const dynamic_array<SceneSystemRange>& GetSystemRanges() const { return m_SceneRanges; }
    dynamic_array<EnlightenSystemAtlasInformation>& GetSystemAtlases() { return m_SystemAtlases; }
    const dynamic_array<EnlightenSystemAtlasInformation>& GetSystemAtlases() const { return m_SystemAtlases; }
    dynamic_array<EnlightenTerrainChunksInformation>& GetTerrainChunks() { return m_TerrainChunks; }
    const dynamic_array<EnlightenTerrainChunksInformation>& GetTerrainChunks() const { return m_TerrainChunks; }

    static const char* GetTypeString() { return "EnlightenSceneMapping"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Renderers, "m_Renderers");
        transfer.Align();
        transfer.Transfer(m_Systems, "m_Systems");
        transfer.Align();
        transfer.Transfer(m_Probesets, "m_Probesets");
        transfer.Align();
        transfer.Transfer(m_SystemAtlases, "m_SystemAtlases");
        transfer.Align();
        transfer.Transfer(m_TerrainChunks, "m_TerrainChunks");
        transfer.Align();
        // The lookup follows the renderers as read, or as remapped to other instance ids.
        if (transfer.IsReading() || transfer.IsRemapping())
            RebuildRendererLookup();
    }

private:
    struct RendererLookupEntry
    {
        int32_t instanceId;
        int32_t rendererIndex;
    };

    // The system at the index, or null with the error logged when the index (stored in the
    // entry that led here) lies outside the systems.
    const EnlightenSystemInformation* SystemAt(int64_t systemIndex) const;

    dynamic_array<EnlightenRendererInformation> m_Renderers;
    dynamic_array<EnlightenSystemInformation> m_Systems;
    dynamic_array<Hash128> m_Probesets;
    dynamic_array<SceneSystemRange> m_SceneRanges;
    dynamic_array<EnlightenSystemAtlasInformation> m_SystemAtlases;
    dynamic_array<EnlightenTerrainChunksInformation> m_TerrainChunks;
    dynamic_array<RendererLookupEntry> m_RendererLookup;
};
