/*
 * Checks loaded lighting data objects against their own counts, frees them, and lays out the
 * working buffers sized from them. The header step bounds the counts, then the finish step
 * compares block lengths with them. The getters and size calculations that come later test at most
 * for a null block, so they depend on the finish step having succeeded. The create functions use
 * memory supplied by the caller and allocate nothing.
 */
#include "Kits/Enlighten/EnlightenData.h"

#include <cstring>

namespace Enlighten
{
namespace
{
// Does no checking: the caller must know the block is present and long enough for the words it
// reads.
const int32_t* BlockWords(const DataBlock& block)
{
    return static_cast<const int32_t*>(block.m_DataStart);
}

// A block of exactly header words followed by count records of recordSize bytes.
bool BlockHolds(const DataBlock& block, int64_t headerBytes, int64_t count, int64_t recordSize)
{
    // The length must match exactly: an 8-byte header and 3 records of 16 need 56. The sum is
    // 64-bit because 268435456 records of 16 bytes would wrap to 0 in 32 bits.
    return block.m_DataStart != nullptr && count >= 0 && int64_t(block.m_Length) == headerBytes + count * recordSize;
}

template <typename Object> void FreeBlocksAndObject(Object* object)
{
    if (object == nullptr)
        return;
    // The block array is part of the object, so its data goes first. The array's own size sets the
    // number of blocks, which lets one template serve the different object types.
    for (DataBlock& block : object->m_Blocks)
        FreeDataBlock(block);
    Geo::GeoAlignedFree(object);
}
} // namespace

bool InitialiseAfterHeader(RadSystemCore& core)
{
    const RadSystemCoreHeader& header = core.m_Header;
    // Only checks; the core is not changed. Zero sizes pass, and so does exactly 4096.
    return header.m_OutputWidth >= 0 && header.m_OutputWidth <= kMaxOutputTextureSize && header.m_OutputHeight >= 0 &&
           header.m_OutputHeight <= kMaxOutputTextureSize && header.m_ClusterCount >= 0;
}

bool InitialiseAfterHeader(RadProbeSetCore& core)
{
    return core.m_Header.m_ProbeCount >= 0 && core.m_Header.m_CoefficientCount >= 0 &&
           core.m_Header.m_CoefficientCount <= 64;
}

bool FinishInputWorkspace(InputWorkspace& workspace)
{
    const DataBlock& block = workspace.m_Blocks[0];
    // Both count words are read below, so 8 bytes must be there first.
    if (block.m_DataStart == nullptr || block.m_Length < 8)
        return false;
    // Two clusters need 8 + 32 = 40 bytes. The second word is only required not to be negative.
    return BlockHolds(block, 8, BlockWords(block)[0], 16) && BlockWords(block)[1] >= 0;
}

bool FinishRadSystemCore(RadSystemCore& core)
{
    // This block has no counts of its own; the number of records comes from the header.
    return BlockHolds(core.m_Blocks[0], 0, core.m_Header.m_ClusterCount, 16);
}

bool FinishRadProbeSetCore(RadProbeSetCore& core)
{
    const DataBlock& block = core.m_Blocks[0];
    if (block.m_DataStart == nullptr)
        return true; // not asked for
    // 10 probes with 9 coefficients make 90 records of 4 bytes, 360 in all. The cast comes before
    // the multiplication, so the product is 64-bit.
    return BlockHolds(block, 0, int64_t(core.m_Header.m_ProbeCount) * core.m_Header.m_CoefficientCount, 4);
}

bool FinishClusterAlbedoWorkspaceMaterialData(ClusterAlbedoWorkspaceMaterialData& data)
{
    const DataBlock& counts = data.m_Blocks[0];
    const DataBlock& indices = data.m_Blocks[1];
    if (counts.m_DataStart == nullptr || counts.m_Length < 8)
        return false;
    const int32_t clusters = BlockWords(counts)[0];
    const int32_t materials = BlockWords(counts)[1];
    // Also proves both counts are not negative, which the unsigned comparison and the loop below
    // rely on.
    if (!BlockHolds(counts, 8, materials, 4) || !BlockHolds(indices, 0, clusters, 4))
        return false;
    // One unsigned comparison refuses negative indices too; the loop runs over every cluster
    // without an early exit, so it vectorises.
    const int32_t* index = BlockWords(indices);
    uint32_t outside = 0;
    // With 3 materials, index 2 adds 0, while 3 and -1 (4294967295 as unsigned) add 1. With no
    // materials any index fails.
    for (int32_t i = 0; i < clusters; ++i)
        outside |= uint32_t(uint32_t(index[i]) >= uint32_t(materials));
    return outside == 0;
}

bool FixupVisibilityData(const VisibilityData& data)
{
    // Despite the name nothing is altered. Empty data may have a null pointer; a positive length
    // may not.
    return data.m_Length >= 0 && (data.m_Length == 0 || data.m_Data != nullptr);
}

void FreeDataBlock(DataBlock& block)
{
    Geo::GeoAlignedFree(block.m_DataStart);
    // Type and platform keep their values; only the pointer and length are cleared.
    block.m_DataStart = nullptr;
    block.m_Length = 0;
}

void FreeDataObject(InputWorkspace* workspace)
{
    FreeBlocksAndObject(workspace);
}

void FreeDataObject(RadSystemCore* core)
{
    FreeBlocksAndObject(core);
}

void FreeDataObject(RadProbeSetCore* core)
{
    FreeBlocksAndObject(core);
}

void FreeDataObject(ClusterAlbedoWorkspaceMaterialData* data)
{
    FreeBlocksAndObject(data);
}

void FreeDataObject(VisibilityData* data)
{
    if (data == nullptr)
        return;
    Geo::GeoAlignedFree(data->m_Data);
    Geo::GeoAlignedFree(data);
}

int GetDataPlatform(const InputWorkspace& workspace)
{
    // Widened from uint16_t, so a stored 0xFFFF comes back as 65535, not -1.
    return workspace.m_Blocks[0].m_Platform;
}

int GetDataPlatform(const RadSystemCore& core)
{
    return core.m_Blocks[0].m_Platform;
}

int GetDataPlatform(const RadProbeSetCore& core)
{
    return core.m_Blocks[0].m_Platform;
}

bool GetTextureSize(const RadSystemCore* core, int /*kind*/, int32_t& width, int32_t& height)
{
    // Without a core, width and height are left as the caller had them. The kind has no effect on
    // the result.
    if (core == nullptr)
        return false;
    width = core->m_Header.m_OutputWidth;
    height = core->m_Header.m_OutputHeight;
    return true;
}

int32_t GetInputClusterCount(const InputWorkspace& workspace)
{
    return workspace.m_Blocks[0].m_DataStart != nullptr ? BlockWords(workspace.m_Blocks[0])[0] : 0;
}

int32_t GetMaterialCount(const ClusterAlbedoWorkspaceMaterialData& data)
{
    return data.m_Blocks[0].m_DataStart != nullptr ? BlockWords(data.m_Blocks[0])[1] : 0;
}

int32_t GetProbeCount(const RadProbeSetCore& core)
{
    return core.m_Header.m_ProbeCount;
}

size_t CalcDynamicMaterialWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* data)
{
    // A 16-byte header and 16 bytes per material: 3 materials take 64.
    return data != nullptr ? sizeof(DynamicMaterialWorkspace) + size_t(GetMaterialCount(*data)) * 16 : 0;
}

size_t CalcAlbedoBufferSize(const InputWorkspace* workspace)
{
    // 100 clusters take 16 + 400 = 416 bytes here, and 816 in the emissive buffer with its 8 bytes
    // per cluster.
    return workspace != nullptr ? sizeof(AlbedoBuffer) + size_t(GetInputClusterCount(*workspace)) * 4 : 0;
}

size_t CalcEmissiveBufferSize(const InputWorkspace* workspace)
{
    return workspace != nullptr ? sizeof(EmissiveBuffer) + size_t(GetInputClusterCount(*workspace)) * 8 : 0;
}

DynamicMaterialWorkspace* CreateDynamicMaterialWorkspace(void* memory, const ClusterAlbedoWorkspaceMaterialData* data)
{
    if (memory == nullptr || data == nullptr)
        return nullptr;
    // Clears the header and the records behind it, so the count has to be stored afterwards. The
    // memory must hold at least the calculated size.
    memset(memory, 0, CalcDynamicMaterialWorkspaceSize(data));
    DynamicMaterialWorkspace* workspace = static_cast<DynamicMaterialWorkspace*>(memory);
    workspace->m_MaterialCount = GetMaterialCount(*data);
    return workspace;
}

AlbedoBuffer* CreateAlbedoBuffer(void* memory, const InputWorkspace* workspace)
{
    if (memory == nullptr || workspace == nullptr)
        return nullptr;
    memset(memory, 0, CalcAlbedoBufferSize(workspace));
    AlbedoBuffer* buffer = static_cast<AlbedoBuffer*>(memory);
    buffer->m_ClusterCount = GetInputClusterCount(*workspace);
    return buffer;
}

EmissiveBuffer* CreateEmissiveBuffer(void* memory, const InputWorkspace* workspace)
{
    if (memory == nullptr || workspace == nullptr)
        return nullptr;
    memset(memory, 0, CalcEmissiveBufferSize(workspace));
    EmissiveBuffer* buffer = static_cast<EmissiveBuffer*>(memory);
    buffer->m_ClusterCount = GetInputClusterCount(*workspace);
    return buffer;
}
} // namespace Enlighten
