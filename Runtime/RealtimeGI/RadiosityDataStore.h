#pragma once
// The precomputed data of the realtime-GI systems and probe sets, held by data hash and read
// from a scene's GI data folder. A system's record fills blob by blob; it becomes "newly loaded"
// once its core, RGB texture and chart-id image are in, and "loaded" at the next merge. Which
// failure discards what:
//   - an input workspace, visibility or material data that does not read leaves the record as it
//     was (incomplete);
//   - a failing core leaves the record without it; a failing RGB texture or chart-id image
//     discards the whole record, blobs read before it included;
//   - a failing probe-set core stores nothing; failing probe positions discard the probe set.
// Every failure is logged (the file's open or read message) and the engine goes on.
//
// Memory: kit objects through the kit allocator, the chart-id image under label GI. Main thread.

#include "Kits/Enlighten/EnlightenData.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/RealtimeGI/Hash128Set.h"

namespace Geo
{
class GeoRGBXTexture;
class IGeoStream;
} // namespace Geo
struct GIRawImage;

// Probe positions of a probe set: one 16-byte record per probe. Stored form ("pos"): uint32
// count, then count records.
struct ProbeSetPositions
{
    struct Position
    {
        float x, y, z, w;
    };
    dynamic_array<Position> m_Positions{kMemDynamicArray};

    // False when fewer than count records are left (nothing is sized beyond what the stream holds).
    bool Read(Geo::IGeoStream& stream);
    bool Write(Geo::IGeoStream& stream) const;
};

struct RadiosityData
{
    Enlighten::InputWorkspace* m_InputWorkspace = nullptr;
    Enlighten::VisibilityData* m_Visibility = nullptr;
    Enlighten::RadSystemCore* m_Core = nullptr;
    Enlighten::ClusterAlbedoWorkspaceMaterialData* m_MaterialData = nullptr;
    Geo::GeoRGBXTexture* m_RGBTexture = nullptr;
    GIRawImage* m_ChartIds = nullptr;
    uint8_t* m_AlbedoTextureData = nullptr;
    uint8_t* m_EmissiveTextureData = nullptr;
    Enlighten::DynamicMaterialWorkspace* m_DynamicMaterialWorkspace = nullptr;
    Enlighten::AlbedoBuffer* m_AlbedoBuffer = nullptr;
    Enlighten::EmissiveBuffer* m_EmissiveBuffer = nullptr;

    // The derived fields, made from the input workspace, core and material data on first use;
    // null while any of the three is missing.
    uint8_t* GetAlbedoTextureData();
    uint8_t* GetEmissiveTextureData();
    Enlighten::AlbedoBuffer* GetAlbedoBuffer();
    Enlighten::EmissiveBuffer* GetEmissiveBuffer();
    Enlighten::DynamicMaterialWorkspace* GetDynamicMaterialWorkspace();
    bool CreateDerived();
    bool GetOutputSize(int32_t& width, int32_t& height) const;
    // Frees every blob and derived field; the record is empty afterwards.
    void Destroy();

private:
    void DestroyDerived();
};

struct ProbeSetData
{
    Enlighten::RadProbeSetCore* m_Core = nullptr;
    ProbeSetPositions* m_Positions = nullptr;
    void Destroy();
};

// GI data file tags.
enum GIDataTag
{
    kGIDataInputWorkspace, // "iws"
    kGIDataVisibility,     // "vis"
    kGIDataMaterialData,   // "caw"
    kGIDataCore,           // "rsc"
    kGIDataRGBTexture,     // "rgb"
    kGIDataChartIds,       // "ecm"
    kGIDataProbeSetCore,   // "rpc"
    kGIDataProbePositions, // "pos"
};
const char* GetGIDataTagName(GIDataTag tag);
// The tag as it appears in a file name: "iws", "rsc" and "rpc" carry the platform name too.
core::string GetGIDataFileExtension(GIDataTag tag, int platform);

// Opens and parses one GI data file into a new object of the tag's type (the matching kit or
// engine type, freed by the caller as its type says). False, with the open or "Failed reading
// from: '%s'." message, when it cannot; a silent read reports nothing and gives true with a null
// result instead.
bool ReadGIFile(const core::string& folder, const Hash128& hash, GIDataTag tag, int platform, void*& result,
                bool silent = false);
// Frees an object ReadGIFile made for the tag; null is ignored.
void FreeGIData(GIDataTag tag, void* data);

class RadiosityDataStore
{
public:
    RadiosityDataStore();
    ~RadiosityDataStore();
    RadiosityDataStore(const RadiosityDataStore&) = delete;
    RadiosityDataStore& operator=(const RadiosityDataStore&) = delete;

    RadiosityData* FindSystem(const Hash128& hash);
    ProbeSetData* FindProbeSet(const Hash128& hash);

    bool LoadInputWorkspace(const core::string& folder, const Hash128& hash);
    bool LoadVisibility(const core::string& folder, const Hash128& hash);
    bool LoadMaterialData(const core::string& folder, const Hash128& hash);
    bool LoadCore(const core::string& folder, const Hash128& hash);
    bool LoadProbeSet(const core::string& folder, const Hash128& hash);

    void UnloadSystem(const Hash128& hash);
    void UnloadProbeSet(const Hash128& hash);
    void MergeNewlyLoaded();
    void UnloadSystemsNotIn(const Hash128Set<Hash128>& wanted);
    void UnloadProbeSetsNotIn(const Hash128Set<Hash128>& wanted);
    // Unloads every system whose data the runtime no longer uses (isLive false for its hash).
    void UnloadUnusedSystems(bool (*isLive)(const Hash128& hash, void* userData), void* userData);
    void UnloadAll();

    const Hash128Set<Hash128>& GetLoadedSystems() const { return m_LoadedSystems; }
    const Hash128Set<Hash128>& GetNewlyLoadedSystems() const { return m_NewlyLoadedSystems; }
    const Hash128Set<Hash128>& GetLoadedProbeSets() const { return m_LoadedProbeSets; }
    const Hash128Set<Hash128>& GetNewlyLoadedProbeSets() const { return m_NewlyLoadedProbeSets; }
    size_t GetSystemRecordCount() const { return m_Systems.size(); }
    size_t GetProbeSetRecordCount() const { return m_ProbeSets.size(); }

private:
    RadiosityData& SystemRecord(const Hash128& hash);
    template <typename Blob>
    bool LoadSystemBlob(const core::string& folder, const Hash128& hash, GIDataTag tag, Blob* RadiosityData::*field);

    Hash128Set<Hash128> m_LoadedSystems;
    Hash128Set<Hash128> m_NewlyLoadedSystems;
    core::map<Hash128, RadiosityData> m_Systems;
    Hash128Set<Hash128> m_LoadedProbeSets;
    Hash128Set<Hash128> m_NewlyLoadedProbeSets;
    core::map<Hash128, ProbeSetData> m_ProbeSets;
};
