/*
 * Writes data objects to a stream in their stored form, and builds sample objects whose contents
 * repeat for the same arguments. The sample builders share one path: a zeroed object, its header,
 * then blocks filled one by one until one fails. Because unfilled blocks stay null, a half-built
 * object can go straight to FreeDataObject. CreateSamplePlane joins three such objects and
 * replaces the cluster pattern with real positions. The write functions stop at the first short
 * write and leave what was already written in the stream.
 */
#include "Kits/Enlighten/EnlightenDataWriter.h"

#include <cstring>

namespace Enlighten
{
namespace
{
// Fills a block with length bytes: the leading words given, the rest a pattern from the seed.
bool FillBlock(DataBlock& block, int32_t length, uint16_t type, uint16_t platform, uint64_t seed,
               const int32_t* words = nullptr, int wordCount = 0)
{
    block.m_Type = type;
    block.m_Platform = platform;
    block.m_Length = length;
    // Cleared before anything can fail, so a block without memory does not hold a stray pointer.
    block.m_DataStart = nullptr;
    // An empty block succeeds with no memory behind it; a negative length fails.
    if (length <= 0)
        return length == 0;
    uint8_t* bytes = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(size_t(length), 16, "SampleDataBlock"));
    if (bytes == nullptr)
        return false;
    // Byte i is seed byte i % 8 plus 31 * i, cut to 8 bits. Seed 0x0102 gives 2, 32 and 62 for the
    // first three, and byte 8 is 2 + 248 = 250.
    for (int32_t i = 0; i < length; ++i)
        bytes[i] = uint8_t((seed >> ((i % 8) * 8)) + uint64_t(i) * 31u);
    // Replaces the start of the pattern. The caller must have asked for at least 4 bytes per word.
    if (wordCount != 0)
        memcpy(bytes, words, size_t(wordCount) * 4);
    block.m_DataStart = bytes;
    return true;
}

template <typename Object> Object* NewObject(const char* name)
{
    Object* object = static_cast<Object*>(Geo::GeoAlignedMalloc(sizeof(Object), alignof(Object), name));
    // The zeroing is what makes cleanup after a partial fill work: blocks not yet reached have a
    // null start and length 0.
    if (object != nullptr)
        memset(object, 0, sizeof(Object));
    return object;
}
} // namespace

bool WriteDataBlock(Geo::IGeoStream& stream, const DataBlock& block)
{
    // These fields take 2 + 2 + 4 = 8 bytes and come before the data, in the order a reader needs
    // them. An empty block is still written as these 8 bytes.
    if (!Geo::WriteValue(stream, block.m_Type) || !Geo::WriteValue(stream, block.m_Platform) ||
        !Geo::WriteValue(stream, block.m_Length))
        return false;
    return block.m_Length <= 0 || stream.Write(block.m_DataStart, 1, size_t(block.m_Length)) == size_t(block.m_Length);
}

bool WriteDataObject(Geo::IGeoStream& stream, uint32_t version, const void* header, size_t headerSize,
                     const DataBlock* blocks, int blockCount)
{
    if (!Geo::WriteValue(stream, uint32_t(kDataObjectMagic)) || !Geo::WriteValue(stream, version) ||
        stream.Write(header, 1, headerSize) != headerSize)
        return false;
    // Empty blocks are written too: the form stores no block count, so leaving one out would shift
    // those after it.
    for (int i = 0; i < blockCount; ++i)
        if (!WriteDataBlock(stream, blocks[i]))
            return false;
    return true;
}

bool WriteInputWorkspace(Geo::IGeoStream& stream, const InputWorkspace& workspace)
{
    // Only the id counts as header. The block array behind it holds pointers, so it is written
    // block by block instead of as raw bytes.
    return WriteDataObject(stream, kInputWorkspaceVersion, &workspace.m_SystemId, kInputWorkspaceHeaderSize,
                           workspace.m_Blocks, 4);
}

bool WriteRadSystemCore(Geo::IGeoStream& stream, const RadSystemCore& core)
{
    return WriteDataObject(stream, kRadSystemCoreVersion, &core.m_Header, sizeof(core.m_Header), core.m_Blocks, 4);
}

bool WriteRadProbeSetCore(Geo::IGeoStream& stream, const RadProbeSetCore& core)
{
    return WriteDataObject(stream, kRadProbeSetCoreVersion, &core.m_Header, sizeof(core.m_Header), core.m_Blocks, 5);
}

bool WriteClusterAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream, const ClusterAlbedoWorkspaceMaterialData& data)
{
    return WriteDataObject(stream, kClusterAlbedoWorkspaceMaterialDataVersion, &data.m_Id,
                           kClusterAlbedoWorkspaceMaterialDataHeaderSize, data.m_Blocks, 2);
}

bool WriteVisibilityData(Geo::IGeoStream& stream, const void* data, int32_t length)
{
    // A zero length writes just the 4 length bytes, and data is then not read.
    return Geo::WriteValue(stream, length) && (length <= 0 || stream.Write(data, 1, size_t(length)) == size_t(length));
}

InputWorkspace* CreateSampleInputWorkspace(const Geo::GeoGuid& id, int32_t clusterCount, uint16_t platform)
{
    InputWorkspace* workspace = NewObject<InputWorkspace>("InputWorkspace");
    if (workspace == nullptr)
        return nullptr;
    workspace->m_SystemId = id;
    // The second word is the pixel count, set to four per cluster. For 3 clusters the words are 3
    // and 12 and the block is 56 bytes, the length FinishInputWorkspace expects.
    const int32_t counts[2] = {clusterCount, clusterCount * 4};
    bool filled = FillBlock(workspace->m_Blocks[0], 8 + clusterCount * 16, 0, platform, id.A, counts, 2);
    // Blocks 1 to 3 get 32, 40 and 48 bytes, each from its own seed, so blocks that were swapped
    // or cut short can be told apart.
    for (int i = 1; i < 4 && filled; ++i)
        filled = FillBlock(workspace->m_Blocks[i], 24 + 8 * i, uint16_t(i), platform, id.B + uint64_t(i));
    if (!filled)
    {
        FreeDataObject(workspace);
        return nullptr;
    }
    return workspace;
}

// Width and height are stored as given; their range is checked by InitialiseAfterHeader, not here.
RadSystemCore* CreateSampleRadSystemCore(const Geo::GeoGuid& id, int32_t width, int32_t height, int32_t clusterCount,
                                         uint16_t platform)
{
    RadSystemCore* core = NewObject<RadSystemCore>("RadSystemCore");
    if (core == nullptr)
        return nullptr;
    core->m_Header.m_SystemId = id;
    core->m_Header.m_OutputWidth = width;
    core->m_Header.m_OutputHeight = height;
    core->m_Header.m_ClusterCount = clusterCount;
    bool filled = FillBlock(core->m_Blocks[0], clusterCount * 16, 0, platform, id.A);
    // Lengths are 56, 72 and 88 bytes for blocks 1 to 3.
    for (int i = 1; i < 4 && filled; ++i)
        filled = FillBlock(core->m_Blocks[i], 40 + 16 * i, uint16_t(i), platform, id.B ^ uint64_t(i));
    if (!filled)
    {
        FreeDataObject(core);
        return nullptr;
    }
    return core;
}

RadProbeSetCore* CreateSampleRadProbeSetCore(const Geo::GeoGuid& id, int32_t probeCount, int32_t coefficientCount,
                                             uint16_t platform)
{
    RadProbeSetCore* core = NewObject<RadProbeSetCore>("RadProbeSetCore");
    if (core == nullptr)
        return nullptr;
    core->m_Header.m_ProbeSetId = id;
    core->m_Header.m_ProbeCount = probeCount;
    core->m_Header.m_CoefficientCount = coefficientCount;
    // The size FinishRadProbeSetCore asks for: 10 probes with 9 coefficients give 360 bytes. The
    // product is formed in int32_t, so it has to fit one.
    bool filled = FillBlock(core->m_Blocks[0], probeCount * coefficientCount * 4, 0, platform, id.A);
    for (int i = 1; i < 5 && filled; ++i)
        filled = FillBlock(core->m_Blocks[i], 20 + 12 * i, uint16_t(i), platform, id.B + uint64_t(i) * 7);
    if (!filled)
    {
        FreeDataObject(core);
        return nullptr;
    }
    return core;
}

ClusterAlbedoWorkspaceMaterialData* CreateSampleMaterialData(const Geo::GeoGuid& id, int32_t clusterCount,
                                                             int32_t materialCount)
{
    ClusterAlbedoWorkspaceMaterialData* data =
        NewObject<ClusterAlbedoWorkspaceMaterialData>("ClusterAlbedoWorkspaceMaterialData");
    if (data == nullptr)
        return nullptr;
    data->m_Id = id;
    bool filled = FillBlock(data->m_Blocks[0], 8 + materialCount * 4, 0, 0, id.A);
    if (filled)
    {
        int32_t* words = static_cast<int32_t*>(data->m_Blocks[0].m_DataStart);
        words[0] = clusterCount;
        words[1] = materialCount;
        // Material ids count up from 100, which keeps them distinct from the indices in block 1,
        // which start at 0.
        for (int32_t m = 0; m < materialCount; ++m)
            words[2 + m] = 100 + m;
        filled = FillBlock(data->m_Blocks[1], clusterCount * 4, 1, 0, id.B);
    }
    // The test for materials also keeps the modulo below from dividing by zero.
    if (filled && materialCount > 0)
    {
        int32_t* indices = static_cast<int32_t*>(data->m_Blocks[1].m_DataStart);
        // Clusters take the materials in turn: 5 clusters and 2 materials give 0, 1, 0, 1, 0, all
        // below the material count as the finish step demands.
        for (int32_t c = 0; c < clusterCount; ++c)
            indices[c] = c % materialCount;
    }
    // Clusters without any material could have no valid index, so that pair is refused; no
    // clusters and no materials is accepted.
    if (!filled || (materialCount <= 0 && clusterCount > 0))
    {
        FreeDataObject(data);
        return nullptr;
    }
    return data;
}

// Builds a flat rectangle with one cluster per output texel and a single material. A size out of
// range or a failed step returns a plane without data; otherwise the caller frees it with
// FreeSamplePlane.
SamplePlane CreateSamplePlane(const Geo::GeoGuid& id, int32_t width, int32_t height, const float origin[3],
                              const float uEdge[3], const float vEdge[3], const float normal[3])
{
    SamplePlane plane;
    const int32_t clusters = width * height;
    if (width <= 0 || height <= 0 || width > kMaxOutputTextureSize || height > kMaxOutputTextureSize)
        return plane;
    plane.m_Workspace = CreateSampleInputWorkspace(id, clusters, 0xFFFF);
    plane.m_Core = CreateSampleRadSystemCore(id, width, height, clusters, 0xFFFF);
    plane.m_MaterialData = CreateSampleMaterialData(id, clusters, 1);
    InputTexel* texels =
        static_cast<InputTexel*>(Geo::GeoAlignedMalloc(sizeof(InputTexel) * size_t(clusters), 16, "SamplePlaneTexels"));
    // The allocations are all tried before this one check, so a failure of any of them takes the
    // same way out below.
    bool ok =
        plane.m_Workspace != nullptr && plane.m_Core != nullptr && plane.m_MaterialData != nullptr && texels != nullptr;
    if (ok)
    {
        // Skips the two int32 counts at the start of the block; the cluster records follow as four
        // floats each.
        float* centres =
            reinterpret_cast<float*>(static_cast<uint8_t*>(plane.m_Workspace->m_Blocks[0].m_DataStart) + 8);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const int32_t i = y * width + x;
                // The half puts the sample at the texel's centre: with a width of 4, u runs 0.125,
                // 0.375, 0.625, 0.875.
                const float u = (float(x) + 0.5f) / float(width), v = (float(y) + 0.5f) / float(height);
                InputTexel& texel = texels[i];
                for (int k = 0; k < 3; ++k)
                {
                    texel.m_Position[k] = origin[k] + uEdge[k] * u + vEdge[k] * v;
                    texel.m_Normal[k] = normal[k];
                    // The cluster centre equals the texel position. Texel 5 has its y at float 5 *
                    // 4 + 1 = 21.
                    centres[i * 4 + k] = texel.m_Position[k];
                }
                // The area is 1 whatever the length of the edges; without this line the fill
                // pattern would remain there.
                centres[i * 4 + 3] = 1.0f;
                texel.m_Cluster = i;
                texel.m_Reserved = 0.0f;
            }
        ok = SetInputTexels(*plane.m_Workspace, texels, width, height);
    }
    // The texel array is scratch for this call and is freed on success and failure alike.
    Geo::GeoAlignedFree(texels);
    if (!ok)
        FreeSamplePlane(plane);
    return plane;
}

void FreeSamplePlane(SamplePlane& plane)
{
    FreeDataObject(plane.m_Workspace);
    FreeDataObject(plane.m_Core);
    FreeDataObject(plane.m_MaterialData);
    // FreeDataObject takes its pointers by value and cannot clear them here, so a fresh plane
    // replaces them.
    plane = SamplePlane();
}
} // namespace Enlighten
