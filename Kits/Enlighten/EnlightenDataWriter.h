#pragma once
// Writes the kit's data objects in the stored form its readers take (EnlightenData.h), and makes
// sample objects of the kit's own block layout: the tests, the fuzz seeds and the test scenes'
// GI data are written with these. Each write returns false when the stream fails. Sample objects
// come from the kit allocator and are freed with FreeDataObject.

#include "Kits/Enlighten/EnlightenData.h"
#include "Kits/Enlighten/GeoStream.h"
#include "Kits/Enlighten/InputLighting.h"

namespace Enlighten
{
bool WriteDataBlock(Geo::IGeoStream& stream, const DataBlock& block);
bool WriteDataObject(Geo::IGeoStream& stream, uint32_t version, const void* header, size_t headerSize,
                     const DataBlock* blocks, int blockCount);
bool WriteInputWorkspace(Geo::IGeoStream& stream, const InputWorkspace& workspace);
bool WriteRadSystemCore(Geo::IGeoStream& stream, const RadSystemCore& core);
bool WriteRadProbeSetCore(Geo::IGeoStream& stream, const RadProbeSetCore& core);
bool WriteClusterAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream, const ClusterAlbedoWorkspaceMaterialData& data);
bool WriteVisibilityData(Geo::IGeoStream& stream, const void* data, int32_t length);

// Blocks carry the given platform index; the sample contents are a pattern derived from the id.
InputWorkspace* CreateSampleInputWorkspace(const Geo::GeoGuid& id, int32_t clusterCount, uint16_t platform);
RadSystemCore* CreateSampleRadSystemCore(const Geo::GeoGuid& id, int32_t width, int32_t height, int32_t clusterCount,
                                         uint16_t platform);
RadProbeSetCore* CreateSampleRadProbeSetCore(const Geo::GeoGuid& id, int32_t probeCount, int32_t coefficientCount,
                                             uint16_t platform);
ClusterAlbedoWorkspaceMaterialData* CreateSampleMaterialData(const Geo::GeoGuid& id, int32_t clusterCount,
                                                             int32_t materialCount);

// A flat parallelogram surface for the solver: width x height texels, one cluster per texel, texel
// (x, y) centred at origin + uEdge (x + 0.5) / width + vEdge (y + 0.5) / height with the given
// normal. Its input workspace holds the projection block, its core that output size, its material
// data one material. All three null when one cannot be made.
struct SamplePlane
{
    InputWorkspace* m_Workspace = nullptr;
    RadSystemCore* m_Core = nullptr;
    ClusterAlbedoWorkspaceMaterialData* m_MaterialData = nullptr;
};
SamplePlane CreateSamplePlane(const Geo::GeoGuid& id, int32_t width, int32_t height, const float origin[3],
                              const float uEdge[3], const float vEdge[3], const float normal[3]);
void FreeSamplePlane(SamplePlane& plane);
} // namespace Enlighten
