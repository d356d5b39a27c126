#pragma once
// The data objects of baked realtime GI as the kit holds them, and the kit steps the engine's
// readers call around them. Each object is a fixed header followed by a fixed number of data
// blocks; the engine reads the stored form (magic, version, header, framed blocks) and hands the
// object to the kit's initialise-after-header and finish steps, which check what the kit itself
// relies on (counts in the header and the first block against the block lengths).
//
// Stored form of an object: u32 kDataObjectMagic, u32 version, the header bytes, then each block
// as u16 type, u16 platform, int32 length and length bytes. A visibility block is int32 length
// and length bytes, with no magic.
//
// The kit's own block layouts (all little-endian):
//   InputWorkspace block 0: int32 cluster count c, int32 pixel count, then c records of 16 bytes
//     (cluster centre xyz, area). Blocks 1-3 (mask bits 2, 8, 16): projection, duster and debug
//     data, opaque.
//   RadSystemCore header: id, int32 output width, int32 output height, int32 cluster count, 20
//     bytes reserved. Block 0: c records of 16 bytes (the cluster radiosity seeds). Blocks 1-3
//     (mask bits 8, 4, 1): opaque solver data.
//   RadProbeSetCore header: id, int32 probe count, int32 coefficient count, 168 bytes reserved.
//     Blocks 0-4 (mask bits 1, 8, 2, 4, 16): opaque; block 0, when loaded, holds probe count x
//     coefficient count x 4 bytes.
//   ClusterAlbedoWorkspaceMaterialData header: id. Block 0: int32 cluster count c, int32
//     material count m, then m int32 material ids; block 1: c int32 material indices below m.
//
// Objects are allocated and freed through the kit allocator (GeoCore.h); FreeDataObject frees the
// block data in order, clearing each block, then the object. Any thread, one object at a time.

#include "Kits/Enlighten/GeoCore.h"

#include <cstddef>
#include <cstdint>

namespace Enlighten
{
enum : uint32_t
{
    kDataObjectMagic = 0xAD105174,
    kInputWorkspaceVersion = 17,
    kRadSystemCoreVersion = 37,
    kRadProbeSetCoreVersion = 40,
    kClusterAlbedoWorkspaceMaterialDataVersion = 12,
};

// Platform index of a block; -1 (stored as 0xFFFF) is the engine's own.
enum : uint16_t
{
    kDataPlatformNeo = 5,
};

// A block longer than this is refused whatever the file says.
constexpr int32_t kMaxDataBlockLength = 256 * 1024 * 1024;
// Output textures larger than this on a side are refused.
constexpr int32_t kMaxOutputTextureSize = 4096;

struct DataBlock
{
    void* m_DataStart;
    int32_t m_Length;
    uint16_t m_Type;
    uint16_t m_Platform;
};

struct InputWorkspace
{
    Geo::GeoGuid m_SystemId;
    DataBlock m_Blocks[4];
};
constexpr size_t kInputWorkspaceHeaderSize = 16;
constexpr uint32_t kInputWorkspaceOptionalBits[3] = {2, 8, 16};

struct RadSystemCoreHeader
{
    Geo::GeoGuid m_SystemId;
    int32_t m_OutputWidth;
    int32_t m_OutputHeight;
    int32_t m_ClusterCount;
    uint8_t m_Reserved[20];
};
static_assert(sizeof(RadSystemCoreHeader) == 48, "the radiosity core's header is 48 bytes");
struct RadSystemCore
{
    RadSystemCoreHeader m_Header;
    DataBlock m_Blocks[4];
};
constexpr uint32_t kRadSystemCoreOptionalBits[3] = {8, 4, 1};

struct RadProbeSetCoreHeader
{
    Geo::GeoGuid m_ProbeSetId;
    int32_t m_ProbeCount;
    int32_t m_CoefficientCount;
    uint8_t m_Reserved[168];
};
static_assert(sizeof(RadProbeSetCoreHeader) == 192, "the probe-set core's header is 192 bytes");
struct alignas(16) RadProbeSetCore
{
    RadProbeSetCoreHeader m_Header;
    DataBlock m_Blocks[5];
};
constexpr uint32_t kRadProbeSetCoreOptionalBits[5] = {1, 8, 2, 4, 16};

struct ClusterAlbedoWorkspaceMaterialData
{
    Geo::GeoGuid m_Id;
    DataBlock m_Blocks[2];
};
constexpr size_t kClusterAlbedoWorkspaceMaterialDataHeaderSize = 16;

// Visibility data: one block of bytes.
struct VisibilityData
{
    void* m_Data;
    int32_t m_Length;
};

// Initialise-after-header: false when the header's counts are out of range.
bool InitialiseAfterHeader(RadSystemCore& core);
bool InitialiseAfterHeader(RadProbeSetCore& core);
// Finish: false when a loaded block disagrees with the counts the kit relies on (the object is
// then unusable and the reader drops it).
bool FinishInputWorkspace(InputWorkspace& workspace);
bool FinishRadSystemCore(RadSystemCore& core);
bool FinishRadProbeSetCore(RadProbeSetCore& core);
bool FinishClusterAlbedoWorkspaceMaterialData(ClusterAlbedoWorkspaceMaterialData& data);
// Visibility needs no fix-up beyond a length check.
bool FixupVisibilityData(const VisibilityData& data);

void FreeDataBlock(DataBlock& block);
void FreeDataObject(InputWorkspace* workspace);
void FreeDataObject(RadSystemCore* core);
void FreeDataObject(RadProbeSetCore* core);
void FreeDataObject(ClusterAlbedoWorkspaceMaterialData* data);
void FreeDataObject(VisibilityData* data);

// The platform field of an object's first block.
int GetDataPlatform(const InputWorkspace& workspace);
int GetDataPlatform(const RadSystemCore& core);
int GetDataPlatform(const RadProbeSetCore& core);

// Output size of a system's texture of a kind (1: irradiance); false without a core.
bool GetTextureSize(const RadSystemCore* core, int kind, int32_t& width, int32_t& height);
int32_t GetInputClusterCount(const InputWorkspace& workspace);
int32_t GetMaterialCount(const ClusterAlbedoWorkspaceMaterialData& data);
int32_t GetProbeCount(const RadProbeSetCore& core);

// Derived working objects of a system (made from its loaded data by the runtime).
struct DynamicMaterialWorkspace
{
    int32_t m_MaterialCount;
    int32_t m_Reserved[3];
};
struct AlbedoBuffer
{
    int32_t m_ClusterCount;
    int32_t m_Reserved[3];
};
struct EmissiveBuffer
{
    int32_t m_ClusterCount;
    int32_t m_Reserved[3];
};
size_t CalcDynamicMaterialWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* data);
size_t CalcAlbedoBufferSize(const InputWorkspace* workspace);
size_t CalcEmissiveBufferSize(const InputWorkspace* workspace);
// Each lays its object out in memory of the size above (16-byte aligned); null for null input.
DynamicMaterialWorkspace* CreateDynamicMaterialWorkspace(void* memory, const ClusterAlbedoWorkspaceMaterialData* data);
AlbedoBuffer* CreateAlbedoBuffer(void* memory, const InputWorkspace* workspace);
EmissiveBuffer* CreateEmissiveBuffer(void* memory, const InputWorkspace* workspace);
} // namespace Enlighten
