/*
 * Reads precomputed lighting files into typed objects, keeps them in two maps keyed by data hash,
 * and frees them again. A load goes through ReadGIFile, which builds the file name from hash and
 * tag, and ParseGIData, which picks the reader; the resulting pointer then replaces the one in the
 * map's record. FreeGIData mirrors ParseGIData, so a new tag needs a case in both. Completed loads
 * enter a newly loaded set, and MergeNewlyLoaded moves them to the loaded set, which is the one
 * the NotIn unloads compare against. The records have no freeing destructor, so Destroy has to run
 * before a map entry is erased.
 */
#include "Runtime/RealtimeGI/RadiosityDataStore.h"

#include "Kits/Enlighten/GeoRGBXTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/VirelGeoStream.h"

#include <cstring>

namespace
{
// Returns an untyped pointer whose real type depends on the tag alone, so FreeGIData and the casts
// in the loaders must name the same type. Null means the data did not parse; the texture, image
// and position cases first free the object they had created, so a failed read leaves nothing for
// the caller to release.
void* ParseGIData(GIDataTag tag, Geo::IGeoStream& stream)
{
    switch (tag)
    {
    case kGIDataInputWorkspace:
        return ReadInputWorkspace(stream, ~0u);
    case kGIDataVisibility:
        return ReadVisibilityData(stream);
    case kGIDataMaterialData:
        return ReadClusterAlbedoWorkspaceMaterialData(stream);
    case kGIDataCore:
        return ReadRadSystemCore(stream, 4);
    case kGIDataProbeSetCore:
        return ReadRadProbeSetCore(stream, ~0u);
    case kGIDataRGBTexture:
    {
        Geo::GeoRGBXTexture* texture = Geo::GeoRGBXTexture::Create();
        if (texture != nullptr && !texture->Load(stream, -1))
        {
            texture->Release();
            texture = nullptr;
        }
        return texture;
    }
    case kGIDataChartIds:
    {
        GIRawImage* image = GIRawImage::Create(0, 0);
        if (image != nullptr && !image->Read(stream))
        {
            GIRawImage::Destroy(image);
            image = nullptr;
        }
        return image;
    }
    case kGIDataProbePositions:
    {
        ProbeSetPositions* positions = VIREL_NEW(ProbeSetPositions, kMemGI)();
        if (!positions->Read(stream))
        {
            VIREL_DELETE(positions, kMemGI);
            positions = nullptr;
        }
        return positions;
    }
    }
    return nullptr;
}

void FreeAligned(void*& block)
{
    Geo::GeoAlignedFree(block);
    block = nullptr;
}
} // namespace

// The table is indexed by the enum value, so its order has to follow GIDataTag exactly, and a tag
// added there needs its name at the same place here. There is no range check.
const char* GetGIDataTagName(GIDataTag tag)
{
    static const char* const kNames[] = {"iws", "vis", "caw", "rsc", "rgb", "ecm", "rpc", "pos"};
    return kNames[tag];
}

// For the three platform-specific tags the result is two-part, "rsc." followed by the platform
// name for a core; for the other tags the platform argument has no effect.
core::string GetGIDataFileExtension(GIDataTag tag, int platform)
{
    core::string extension = GetGIDataTagName(tag);
    if (tag == kGIDataInputWorkspace || tag == kGIDataCore || tag == kGIDataProbeSetCore)
    {
        extension += ".";
        extension += GetGIDataPlatformName(platform);
    }
    return extension;
}

void FreeGIData(GIDataTag tag, void* data)
{
    if (data == nullptr)
        return;
    // Each case restores the type ParseGIData produced, because the way to free differs: kit data
    // objects, a reference release, the image's own Destroy, or a delete under the label used for
    // the allocation.
    switch (tag)
    {
    case kGIDataInputWorkspace:
        Enlighten::FreeDataObject(static_cast<Enlighten::InputWorkspace*>(data));
        break;
    case kGIDataVisibility:
        Enlighten::FreeDataObject(static_cast<Enlighten::VisibilityData*>(data));
        break;
    case kGIDataMaterialData:
        Enlighten::FreeDataObject(static_cast<Enlighten::ClusterAlbedoWorkspaceMaterialData*>(data));
        break;
    case kGIDataCore:
        Enlighten::FreeDataObject(static_cast<Enlighten::RadSystemCore*>(data));
        break;
    case kGIDataProbeSetCore:
        Enlighten::FreeDataObject(static_cast<Enlighten::RadProbeSetCore*>(data));
        break;
    case kGIDataRGBTexture:
        static_cast<Geo::GeoRGBXTexture*>(data)->Release();
        break;
    case kGIDataChartIds:
        GIRawImage::Destroy(static_cast<GIRawImage*>(data));
        break;
    case kGIDataProbePositions:
        VIREL_DELETE(static_cast<ProbeSetPositions*>(data), kMemGI);
        break;
    }
}

bool ReadGIFile(const core::string& folder, const Hash128& hash, GIDataTag tag, int platform, void*& result,
                bool silent)
{
    result = nullptr;
    const core::string name = GetGIDataFilePath(hash, GetGIDataFileExtension(tag, platform).c_str());
    FileAccessor file;
    // A silent read turns both failures, opening and parsing, into true with a null result, so a
    // silent caller has to test the result and not the return value.
    if (!OpenGIDataFile(file, folder, name, silent))
        return silent;
    {
        // The inner scope ends the stream before the file it reads from is closed.
        VirelGeoStream stream(file);
        result = ParseGIData(tag, stream);
    }
    file.Close();
    if (result == nullptr)
    {
        if (silent)
            return true;
        ErrorStringMsg("Failed reading from: '%s'.\n", name.c_str());
        return false;
    }
    return true;
}

bool ProbeSetPositions::Read(Geo::IGeoStream& stream)
{
    uint32_t count = 0;
    if (stream.Read(&count, 4, 1) != 1)
        return false;
    // The count comes from the file, so it is checked before memory is sized by it: a count of 3
    // needs 48 bytes and is refused with 40 left. The 64-bit product cannot wrap for a 32-bit
    // count. A negative remaining size skips this check, and the final read then decides.
    const int64_t remaining = stream.GetRemaining();
    if (remaining >= 0 && uint64_t(count) * sizeof(Position) > uint64_t(remaining))
        return false;
    m_Positions.resize_uninitialized(count);
    return count == 0 || stream.Read(m_Positions.data(), sizeof(Position), count) == count;
}

bool ProbeSetPositions::Write(Geo::IGeoStream& stream) const
{
    const uint32_t count = uint32_t(m_Positions.size());
    return stream.Write(&count, 4, 1) == 1 &&
           (count == 0 || stream.Write(m_Positions.data(), sizeof(Position), count) == count);
}

bool RadiosityData::CreateDerived()
{
    // The sizes of the derived buffers are computed from these three blobs, so nothing is
    // allocated until all of them are loaded.
    if (m_Core == nullptr || m_MaterialData == nullptr || m_InputWorkspace == nullptr)
        return false;
    // The workspace and the two buffers are kept when they exist, so a call after a partial
    // failure fills in only what is missing.
    if (m_DynamicMaterialWorkspace == nullptr)
        m_DynamicMaterialWorkspace = Enlighten::CreateDynamicMaterialWorkspace(
            Geo::GeoAlignedMalloc(Enlighten::CalcDynamicMaterialWorkspaceSize(m_MaterialData), 16,
                                  "DynamicMaterialWorkspace"),
            m_MaterialData);
    if (m_AlbedoBuffer == nullptr)
        m_AlbedoBuffer = Enlighten::CreateAlbedoBuffer(
            Geo::GeoAlignedMalloc(Enlighten::CalcAlbedoBufferSize(m_InputWorkspace), 16, "AlbedoBuffer"),
            m_InputWorkspace);
    if (m_EmissiveBuffer == nullptr)
        m_EmissiveBuffer = Enlighten::CreateEmissiveBuffer(
            Geo::GeoAlignedMalloc(Enlighten::CalcEmissiveBufferSize(m_InputWorkspace), 16, "EmissiveBuffer"),
            m_InputWorkspace);
    int32_t width = 0, height = 0;
    Enlighten::GetTextureSize(m_Core, 1, width, height);
    // Unlike the buffers above, the two texel blocks are made anew and zeroed on each call that
    // gets this far, so pointers handed out earlier by their getters end here. An output of 64 by
    // 32 has 2048 texels, giving 8192 bytes of albedo at 4 per texel and 16384 of emissive at 8.
    Geo::GeoAlignedFree(m_AlbedoTextureData);
    Geo::GeoAlignedFree(m_EmissiveTextureData);
    const size_t texels = size_t(width) * size_t(height);
    m_AlbedoTextureData = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(texels * 4, 16, "AlbedoTextureData"));
    m_EmissiveTextureData = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(texels * 8, 16, "EmissiveTextureData"));
    if (m_AlbedoTextureData != nullptr)
        memset(m_AlbedoTextureData, 0, texels * 4);
    if (m_EmissiveTextureData != nullptr)
        memset(m_EmissiveTextureData, 0, texels * 8);
    return m_DynamicMaterialWorkspace != nullptr && m_AlbedoBuffer != nullptr && m_EmissiveBuffer != nullptr &&
           m_AlbedoTextureData != nullptr && m_EmissiveTextureData != nullptr;
}

// Like the four getters after it, this tests only its own field but builds the whole derived group
// through CreateDerived. The result is still null when an input blob is missing or the allocation
// failed, so callers must check it.
uint8_t* RadiosityData::GetAlbedoTextureData()
{
    if (m_AlbedoTextureData == nullptr)
        CreateDerived();
    return m_AlbedoTextureData;
}

uint8_t* RadiosityData::GetEmissiveTextureData()
{
    if (m_EmissiveTextureData == nullptr)
        CreateDerived();
    return m_EmissiveTextureData;
}

Enlighten::AlbedoBuffer* RadiosityData::GetAlbedoBuffer()
{
    if (m_AlbedoBuffer == nullptr)
        CreateDerived();
    return m_AlbedoBuffer;
}

Enlighten::EmissiveBuffer* RadiosityData::GetEmissiveBuffer()
{
    if (m_EmissiveBuffer == nullptr)
        CreateDerived();
    return m_EmissiveBuffer;
}

Enlighten::DynamicMaterialWorkspace* RadiosityData::GetDynamicMaterialWorkspace()
{
    if (m_DynamicMaterialWorkspace == nullptr)
        CreateDerived();
    return m_DynamicMaterialWorkspace;
}

bool RadiosityData::GetOutputSize(int32_t& width, int32_t& height) const
{
    return Enlighten::GetTextureSize(m_Core, 1, width, height);
}

void RadiosityData::DestroyDerived()
{
    void* blocks[5] = {m_AlbedoTextureData, m_EmissiveTextureData, m_DynamicMaterialWorkspace, m_AlbedoBuffer,
                       m_EmissiveBuffer};
    // FreeAligned clears only the copies in the array, which is why the fields themselves are
    // reset below. Without that, the getters would hand out freed blocks.
    for (void*& block : blocks)
        FreeAligned(block);
    m_AlbedoTextureData = m_EmissiveTextureData = nullptr;
    m_DynamicMaterialWorkspace = nullptr;
    m_AlbedoBuffer = nullptr;
    m_EmissiveBuffer = nullptr;
}

void RadiosityData::Destroy()
{
    Enlighten::FreeDataObject(m_InputWorkspace);
    Enlighten::FreeDataObject(m_Core);
    Enlighten::FreeDataObject(m_MaterialData);
    Enlighten::FreeDataObject(m_Visibility);
    if (m_RGBTexture != nullptr)
        m_RGBTexture->Release();
    GIRawImage::Destroy(m_ChartIds);
    m_InputWorkspace = nullptr;
    m_Core = nullptr;
    m_MaterialData = nullptr;
    m_Visibility = nullptr;
    m_RGBTexture = nullptr;
    m_ChartIds = nullptr;
    DestroyDerived();
}

void ProbeSetData::Destroy()
{
    Enlighten::FreeDataObject(m_Core);
    m_Core = nullptr;
    if (m_Positions != nullptr)
        VIREL_DELETE(m_Positions, kMemGI);
    m_Positions = nullptr;
}

RadiosityDataStore::RadiosityDataStore() {}

RadiosityDataStore::~RadiosityDataStore()
{
    UnloadAll();
}

// The pointer leads into the map's own entry and must not be kept across an unload of that hash.
RadiosityData* RadiosityDataStore::FindSystem(const Hash128& hash)
{
    auto it = m_Systems.find(hash);
    return it != m_Systems.end() ? &it->second : nullptr;
}

ProbeSetData* RadiosityDataStore::FindProbeSet(const Hash128& hash)
{
    auto it = m_ProbeSets.find(hash);
    return it != m_ProbeSets.end() ? &it->second : nullptr;
}

RadiosityData& RadiosityDataStore::SystemRecord(const Hash128& hash)
{
    return m_Systems[hash];
}

// Reads first and touches the record only on success, so a failed read neither loses the blob
// already held nor creates an empty record for a new hash. The field must be the one whose type
// belongs to the tag, since the cast cannot check it.
template <typename Blob>
bool RadiosityDataStore::LoadSystemBlob(const core::string& folder, const Hash128& hash, GIDataTag tag,
                                        Blob* RadiosityData::*field)
{
    void* loaded = nullptr;
    if (!ReadGIFile(folder, hash, tag, -1, loaded))
        return false;
    RadiosityData& record = SystemRecord(hash);
    // A blob read again replaces the one the record had.
    FreeGIData(tag, record.*field);
    record.*field = static_cast<Blob*>(loaded);
    return true;
}

bool RadiosityDataStore::LoadInputWorkspace(const core::string& folder, const Hash128& hash)
{
    return LoadSystemBlob(folder, hash, kGIDataInputWorkspace, &RadiosityData::m_InputWorkspace);
}

bool RadiosityDataStore::LoadVisibility(const core::string& folder, const Hash128& hash)
{
    return LoadSystemBlob(folder, hash, kGIDataVisibility, &RadiosityData::m_Visibility);
}

bool RadiosityDataStore::LoadMaterialData(const core::string& folder, const Hash128& hash)
{
    return LoadSystemBlob(folder, hash, kGIDataMaterialData, &RadiosityData::m_MaterialData);
}

bool RadiosityDataStore::LoadCore(const core::string& folder, const Hash128& hash)
{
    // The core goes first because its failure can simply return, with the record unchanged. Once
    // it is stored, a failure of either companion file drops the whole system, so a core is not
    // left paired with a missing or older texture or chart image.
    if (!LoadSystemBlob(folder, hash, kGIDataCore, &RadiosityData::m_Core))
        return false;
    if (!LoadSystemBlob(folder, hash, kGIDataRGBTexture, &RadiosityData::m_RGBTexture) ||
        !LoadSystemBlob(folder, hash, kGIDataChartIds, &RadiosityData::m_ChartIds))
    {
        UnloadSystem(hash);
        return false;
    }
    m_NewlyLoadedSystems.Insert(hash);
    return true;
}

bool RadiosityDataStore::LoadProbeSet(const core::string& folder, const Hash128& hash)
{
    void* core = nullptr;
    if (!ReadGIFile(folder, hash, kGIDataProbeSetCore, -1, core))
        return false;
    // The old core is freed before the positions are read, so there is no earlier state to return
    // to if they fail.
    ProbeSetData& record = m_ProbeSets[hash];
    Enlighten::FreeDataObject(record.m_Core);
    record.m_Core = static_cast<Enlighten::RadProbeSetCore*>(core);
    void* positions = nullptr;
    if (!ReadGIFile(folder, hash, kGIDataProbePositions, -1, positions))
    {
        // This erases the map entry that record refers to, so record must not be used afterwards.
        UnloadProbeSet(hash);
        return false;
    }
    FreeGIData(kGIDataProbePositions, record.m_Positions);
    record.m_Positions = static_cast<ProbeSetPositions*>(positions);
    m_NewlyLoadedProbeSets.Insert(hash);
    return true;
}

void RadiosityDataStore::UnloadSystem(const Hash128& hash)
{
    auto it = m_Systems.find(hash);
    if (it != m_Systems.end())
    {
        it->second.Destroy();
        m_Systems.erase(it);
    }
    // Both sets are cleaned even if no record was found, which keeps a hash from staying listed
    // without data.
    m_LoadedSystems.Erase(hash);
    m_NewlyLoadedSystems.Erase(hash);
}

void RadiosityDataStore::UnloadProbeSet(const Hash128& hash)
{
    auto it = m_ProbeSets.find(hash);
    if (it != m_ProbeSets.end())
    {
        it->second.Destroy();
        m_ProbeSets.erase(it);
    }
    m_LoadedProbeSets.Erase(hash);
    m_NewlyLoadedProbeSets.Erase(hash);
}

void RadiosityDataStore::MergeNewlyLoaded()
{
    // A system loaded again may already be in the loaded set; the duplicate is reduced to one when
    // that set is next sorted.
    m_LoadedSystems.InsertAll(m_NewlyLoadedSystems);
    m_NewlyLoadedSystems.Clear();
    m_LoadedProbeSets.InsertAll(m_NewlyLoadedProbeSets);
    m_NewlyLoadedProbeSets.Clear();
}

void RadiosityDataStore::UnloadSystemsNotIn(const Hash128Set<Hash128>& wanted)
{
    dynamic_array<Hash128> additions(kMemTempAlloc), removals(kMemTempAlloc);
    // Only merged systems are compared, so one that is still newly loaded survives this call. With
    // A, B and C loaded and B and D wanted, A and C are unloaded, while D lands in additions,
    // which is ignored here. The removals are copies, so UnloadSystem can change the loaded set
    // during the loop.
    Hash128Set<Hash128>::Difference(m_LoadedSystems, wanted, additions, removals);
    for (const Hash128& hash : removals)
        UnloadSystem(hash);
}

void RadiosityDataStore::UnloadProbeSetsNotIn(const Hash128Set<Hash128>& wanted)
{
    dynamic_array<Hash128> additions(kMemTempAlloc), removals(kMemTempAlloc);
    Hash128Set<Hash128>::Difference(m_LoadedProbeSets, wanted, additions, removals);
    for (const Hash128& hash : removals)
        UnloadProbeSet(hash);
}

void RadiosityDataStore::UnloadUnusedSystems(bool (*isLive)(const Hash128& hash, void* userData), void* userData)
{
    // The hashes are copied out first because UnloadSystem erases from the map being walked, and a
    // reference to an entry's key would die with that entry. This walks the records themselves, so
    // incomplete and newly loaded systems are covered as well.
    dynamic_array<Hash128> unused(kMemTempAlloc);
    for (const auto& entry : m_Systems)
        if (!isLive(entry.first, userData))
            unused.push_back(entry.first);
    for (const Hash128& hash : unused)
        UnloadSystem(hash);
}

void RadiosityDataStore::UnloadAll()
{
    // Clearing the map alone would drop the pointers without freeing what they own.
    for (auto& entry : m_Systems)
        entry.second.Destroy();
    m_Systems.clear();
    for (auto& entry : m_ProbeSets)
        entry.second.Destroy();
    m_ProbeSets.clear();
    m_LoadedSystems.Clear();
    m_NewlyLoadedSystems.Clear();
    m_LoadedProbeSets.Clear();
    m_NewlyLoadedProbeSets.Clear();
}
