/*
 * Builds a small, matching set of GI data files from generated content, so that the readers have
 * well-formed input. The sample writers create kit objects in memory under an id derived from the
 * data hash, then hand them one at a time to WriteTagFile, which finds the path, makes the hash
 * folder and streams the object out. The first failure stops the files after it, so a false result
 * can leave part of a set on disk. The kit objects belong to the writer that made them and are
 * freed there whether or not the writing succeeded. WriteGIDataFileBytes goes round the kit and
 * stores the caller's bytes unchanged.
 */
#include "Runtime/RealtimeGI/GIDataWriter.h"

#include "Kits/Enlighten/EnlightenDataWriter.h"
#include "Kits/Enlighten/GeoRGBXTexture.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/RadiosityDataStore.h"
#include "Runtime/RealtimeGI/VirelGeoStream.h"

#include <cstring>

namespace
{
// Turns the hash's 16 bytes end for end: bytes 00 01 ... 0f become 0f ... 01 00. Both sample
// writers and GISampleSystemId must go through here, or the id in the files and the id a caller
// looks up would differ.
Geo::GeoGuid IdOf(const Hash128& hash)
{
    uint8_t reversed[16];
    for (int i = 0; i < 16; ++i)
        reversed[i] = hash.bytes[15 - i];
    Geo::GeoGuid id;
    memcpy(&id, reversed, sizeof(id));
    return id;
}

// Opens the tag's file for writing and lets write fill it through a stream.
template <typename WriteFunction>
bool WriteTagFile(const core::string& folder, const Hash128& hash, GIDataTag tag, WriteFunction write)
{
    // Index -1 is the one GetGIDataPlatformName maps to "neo", the platform the sample objects are
    // made for.
    const core::string relative = GetGIDataFilePath(hash, GetGIDataFileExtension(tag, -1).c_str());
    const core::string path = JoinPath(folder, relative);
    if (!CreateDirectoryRecursive(ParentPath(path).c_str()))
        return false;
    FileAccessor file;
    if (!file.Open(path.c_str(), FileWrite))
    {
        ErrorStringMsg("Could not write GI data file '%s'.\n", path.c_str());
        return false;
    }
    // The inner scope ends the stream's life before the file under it is closed. The flush counts
    // towards success because buffered bytes can still fail to reach the file after write has
    // returned true.
    bool written;
    {
        VirelGeoStream stream(file);
        written = write(stream) && stream.FlushBuffer() && stream.IsOk();
    }
    file.Close();
    if (!written)
        ErrorStringMsg("Could not write GI data file '%s'.\n", path.c_str());
    return written;
}
} // namespace

bool WriteGISampleSystem(const core::string& folder, const Hash128& hash, const GISampleSystem& system)
{
    const Geo::GeoGuid id = IdOf(hash);
    Enlighten::InputWorkspace* workspace = nullptr;
    Enlighten::RadSystemCore* core = nullptr;
    Enlighten::ClusterAlbedoWorkspaceMaterialData* materials = nullptr;
    if (system.hasSurface)
    {
        Enlighten::SamplePlane plane = Enlighten::CreateSamplePlane(
            id, system.outputWidth, system.outputHeight, system.origin, system.uEdge, system.vEdge, system.normal);
        workspace = plane.m_Workspace;
        core = plane.m_Core;
        materials = plane.m_MaterialData;
        // CreateSamplePlane takes no platform, unlike the creators in the other branch, so the
        // four blocks of both objects are marked here. An object that could not be made
        // contributes a null array and is skipped.
        for (Enlighten::DataBlock* blocks :
             {workspace != nullptr ? workspace->m_Blocks : nullptr, core != nullptr ? core->m_Blocks : nullptr})
            for (int i = 0; blocks != nullptr && i < 4; ++i)
                blocks[i].m_Platform = Enlighten::kDataPlatformNeo;
    }
    else
    {
        workspace = Enlighten::CreateSampleInputWorkspace(id, system.clusterCount, Enlighten::kDataPlatformNeo);
        core = Enlighten::CreateSampleRadSystemCore(id, system.outputWidth, system.outputHeight, system.clusterCount,
                                                    Enlighten::kDataPlatformNeo);
        materials = Enlighten::CreateSampleMaterialData(id, system.clusterCount, system.materialCount);
    }
    Geo::GeoRGBXTexture* rgb = Geo::GeoRGBXTexture::Create();
    GIRawImage* charts = GIRawImage::Create(system.outputWidth * 2, system.outputHeight * 2);
    // The fills below and the writers further down dereference these pointers, so both run only
    // when every object exists and the texture has its size.
    bool ok = workspace != nullptr && core != nullptr && materials != nullptr && rgb != nullptr && charts != nullptr &&
              rgb->Resize(system.outputWidth, system.outputHeight);
    if (ok)
    {
        // Without a surface each texel gets a value from its index, which makes misplaced texels
        // visible: texel 1 is 0xFF010203 and texel 5 is 0xFF050A0F. The OR keeps the top byte at
        // 0xFF.
        for (int32_t i = 0; i < system.outputWidth * system.outputHeight; ++i)
            rgb->GetTexels()[i] = system.hasSurface ? 0xFFFFFFFFu : 0xFF000000u | uint32_t(i * 0x010203);
        // Splits the image into two charts, 0 on the left and 1 on the right. At width 16, column
        // 7 gives 14 / 16 = 0 and column 8 gives 16 / 16 = 1.
        for (int32_t i = 0; i < charts->m_Width * charts->m_Height; ++i)
            charts->m_Texels[i] = uint32_t((i % charts->m_Width) * 2 / charts->m_Width);
    }
    const uint8_t visibility[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    ok = ok &&
         WriteTagFile(folder, hash, kGIDataInputWorkspace,
                      [&](Geo::IGeoStream& s) { return Enlighten::WriteInputWorkspace(s, *workspace); }) &&
         WriteTagFile(folder, hash, kGIDataVisibility,
                      [&](Geo::IGeoStream& s) { return Enlighten::WriteVisibilityData(s, visibility, 24); }) &&
         WriteTagFile(folder, hash, kGIDataMaterialData,
                      [&](Geo::IGeoStream& s)
                      { return Enlighten::WriteClusterAlbedoWorkspaceMaterialData(s, *materials); }) &&
         WriteTagFile(folder, hash, kGIDataCore,
                      [&](Geo::IGeoStream& s) { return Enlighten::WriteRadSystemCore(s, *core); }) &&
         WriteTagFile(folder, hash, kGIDataRGBTexture, [&](Geo::IGeoStream& s) { return rgb->Save(s); }) &&
         WriteTagFile(folder, hash, kGIDataChartIds, [&](Geo::IGeoStream& s) { return charts->Write(s); });
    // Reached on failure too, when some of these may be null.
    Enlighten::FreeDataObject(workspace);
    Enlighten::FreeDataObject(core);
    Enlighten::FreeDataObject(materials);
    if (rgb != nullptr)
        rgb->Release();
    GIRawImage::Destroy(charts);
    return ok;
}

// Reversal undoes itself, so applying this twice gives the data hash back.
Hash128 GISampleSystemId(const Hash128& hash)
{
    const Geo::GeoGuid id = IdOf(hash);
    Hash128 result;
    memcpy(result.bytes, &id, sizeof(id));
    return result;
}

bool WriteGISampleProbeSet(const core::string& folder, const Hash128& hash, int32_t probeCount)
{
    Enlighten::RadProbeSetCore* core =
        Enlighten::CreateSampleRadProbeSetCore(IdOf(hash), probeCount, 9, Enlighten::kDataPlatformNeo);
    ProbeSetPositions positions;
    // A negative count becomes an empty list, and the loop below then does not run.
    positions.m_Positions.resize_initialized(size_t(probeCount > 0 ? probeCount : 0));
    // Probes run along a diagonal at height 1, so each position tells its index: probe 2 lies at
    // (2, 1, -2).
    for (int32_t i = 0; i < probeCount; ++i)
        positions.m_Positions[i] = {float(i), 1.0f, float(-i), 1.0f};
    const bool ok =
        core != nullptr &&
        WriteTagFile(folder, hash, kGIDataProbeSetCore,
                     [&](Geo::IGeoStream& s) { return Enlighten::WriteRadProbeSetCore(s, *core); }) &&
        WriteTagFile(folder, hash, kGIDataProbePositions, [&](Geo::IGeoStream& s) { return positions.Write(s); });
    Enlighten::FreeDataObject(core);
    return ok;
}

bool WriteGIDataFileBytes(const core::string& folder, const core::string& relativePath, const void* bytes, size_t size)
{
    const core::string path = JoinPath(folder, relativePath);
    if (!CreateDirectoryRecursive(ParentPath(path).c_str()))
        return false;
    FileAccessor file;
    uint64_t written = 0;
    // For size 0 the write is skipped and an empty file remains, with written still 0 and so equal
    // to size. A short write fails the last comparison.
    const bool ok =
        file.Open(path.c_str(), FileWrite) && (size == 0 || file.Write(size, bytes, &written)) && written == size;
    file.Close();
    return ok;
}
