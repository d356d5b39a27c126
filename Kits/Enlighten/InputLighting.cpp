/*
 * Turns images into per-cluster albedo and emission, and answers queries about input workspaces
 * and light falloff. A projection in the workspace's second block maps texels to clusters;
 * AverageByCluster gathers image samples through it, and a writer packs the averages behind the
 * buffer's header as bytes or half floats. Emission also consults the dynamic material records, so
 * materials have to be marked, then coloured, before the emissive buffer is initialised. The
 * falloff functions stand apart from this path and share one fixed distance table.
 */
#include "Kits/Enlighten/InputLighting.h"

#include "Runtime/Core/Math/Half.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Enlighten
{
namespace
{
// One record per material. While m_Dynamic is non-zero, m_Colour replaces the red, green and blue
// that the texture gave to the material's clusters.
struct DynamicMaterial
{
    float m_Colour[3];
    int32_t m_Dynamic;
};
static_assert(sizeof(DynamicMaterial) == 16, "a dynamic material record is 16 bytes");

DynamicMaterial* MaterialsOf(DynamicMaterialWorkspace* workspace)
{
    // The records start directly behind the workspace header, so the allocation has to have room
    // for m_MaterialCount of them after it.
    return reinterpret_cast<DynamicMaterial*>(workspace + 1);
}
const DynamicMaterial* MaterialsOf(const DynamicMaterialWorkspace* workspace)
{
    return reinterpret_cast<const DynamicMaterial*>(workspace + 1);
}

// Block 1 holds one material index per cluster. The result may be null, which the emissive writer
// handles as no material.
const int32_t* MaterialIndices(const ClusterAlbedoWorkspaceMaterialData& data)
{
    return static_cast<const int32_t*>(data.m_Blocks[1].m_DataStart);
}

// An instance id with all bits set serves as a wildcard that matches every material.
bool IsAllOnes(const Geo::GeoGuid& id)
{
    return id.A == ~uint64_t(0) && id.B == ~uint64_t(0);
}

// Sums, per cluster, the image's texels under the cluster's projection texels (four floats per
// texel from the reader) and divides by their count; clusters without texels take the image's
// average. False for an empty image.
template <typename Reader>
bool AverageByCluster(const InputWorkspace* workspace, const InputTextureSamplePoint& texture, int32_t clusters,
                      Reader read, float* sums)
{
    if (texture.m_Data == nullptr || texture.m_Width <= 0 || texture.m_Height <= 0 || clusters < 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(texture.m_Data);
    float average[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < texture.m_Height; ++y)
        for (int32_t x = 0; x < texture.m_Width; ++x)
        {
            float value[4];
            // The pitch is in bytes and may exceed the row's texels, so rows are found by pitch
            // and never by width.
            read(bytes + size_t(y) * size_t(texture.m_Pitch), x, value);
            for (int k = 0; k < 4; ++k)
                average[k] += value[k];
        }
    // The whole-image average is worked out up front because a cluster without projection texels
    // falls back on it below.
    const float texelCount = float(texture.m_Width) * float(texture.m_Height);
    for (float& channel : average)
        channel /= texelCount;

    // Each cluster has five floats: four channel sums, then the number of texels added.
    for (int32_t c = 0; c < clusters * 5; ++c)
        sums[c] = 0.0f;
    int32_t width = 0, height = 0;
    const InputTexel* texels = workspace != nullptr ? GetInputTexels(*workspace, width, height) : nullptr;
    for (int32_t y = 0; texels != nullptr && y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const int32_t c = texels[size_t(y) * size_t(width) + size_t(x)].m_Cluster;
            // A texel whose cluster is negative or past the count contributes to nothing.
            if (c < 0 || c >= clusters)
                continue;
            // Picks one image texel by integer scaling: with a projection 4 wide and an image 10
            // wide, x = 3 reads column 30 / 4 = 7. As x stays below width, the result stays inside
            // the image; the 64-bit product cannot overflow.
            const int32_t sx = int32_t(int64_t(x) * texture.m_Width / width);
            const int32_t sy = int32_t(int64_t(y) * texture.m_Height / height);
            float value[4];
            read(bytes + size_t(sy) * size_t(texture.m_Pitch), sx, value);
            for (int k = 0; k < 4; ++k)
                sums[c * 5 + k] += value[k];
            sums[c * 5 + 4] += 1.0f;
        }
    for (int32_t c = 0; c < clusters; ++c)
    {
        float* sum = &sums[c * 5];
        // Two texels of 0.2 and 0.6 give 0.8 / 2 = 0.4. The count in sum[4] is left as it is, so
        // it can be tested for each channel.
        for (int k = 0; k < 4; ++k)
            sum[k] = sum[4] > 0.0f ? sum[k] / sum[4] : average[k];
    }
    return true;
}

// Asks for room for at least one cluster, since GeoAlignedMalloc returns null for size 0 and the
// caller would take that for a failed allocation. The caller frees the block.
float* ClusterScratch(int32_t clusters)
{
    return static_cast<float*>(
        Geo::GeoAlignedMalloc(size_t(std::max(clusters, 1)) * 5 * sizeof(float), 16, "ClusterSums"));
}
} // namespace

// Distances at which falloff tables hold their values, in falling order. The first two entries are
// both 1, so interpolation has to start with the pair 1 and 2 to avoid a zero-width interval.
const float kFalloffTableDistances[kFalloffTableSize] = {
    1.0f,  1.0f,        0.68138516f, 0.53452247f, 0.44320264f, 0.37796447f, 0.32732683f,  0.2857143f,
    0.25f, 0.21821789f, 0.18898223f, 0.1611646f,  0.13363062f, 0.10482848f, 0.071428575f, 0.0f};

// Block 1 is two int32 sides followed by the texels, row by row. The pointer refers into the
// block, so it is valid only until SetInputTexels replaces it. On failure the result is null and
// both sides are 0.
const InputTexel* GetInputTexels(const InputWorkspace& workspace, int32_t& width, int32_t& height)
{
    width = height = 0;
    const DataBlock& block = workspace.m_Blocks[1];
    if (block.m_DataStart == nullptr || block.m_Length < 8)
        return nullptr;
    const int32_t* words = static_cast<const int32_t*>(block.m_DataStart);
    const int64_t w = words[0], h = words[1];
    // The sides are bounded before they are multiplied, and the length must match exactly: a block
    // with trailing bytes is refused as well as a short one.
    if (w <= 0 || h <= 0 || w > kMaxOutputTextureSize || h > kMaxOutputTextureSize ||
        int64_t(block.m_Length) != 8 + w * h * int64_t(sizeof(InputTexel)))
        return nullptr;
    width = int32_t(w);
    height = int32_t(h);
    return reinterpret_cast<const InputTexel*>(static_cast<const uint8_t*>(block.m_DataStart) + 8);
}

bool SetInputTexels(InputWorkspace& workspace, const InputTexel* texels, int32_t width, int32_t height)
{
    if (texels == nullptr || width <= 0 || height <= 0 || width > kMaxOutputTextureSize ||
        height > kMaxOutputTextureSize)
        return false;
    const size_t bytes = 8 + size_t(width) * size_t(height) * sizeof(InputTexel);
    uint8_t* data = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(bytes, 16, "InputWorkspaceProjection"));
    if (data == nullptr)
        return false;
    const int32_t size[2] = {width, height};
    memcpy(data, size, 8);
    memcpy(data + 8, texels, bytes - 8);
    DataBlock& block = workspace.m_Blocks[1];
    // The old block is freed after the copy, so a failed allocation keeps the previous projection,
    // and texels may even point into the block being replaced.
    FreeDataBlock(block);
    block.m_DataStart = data;
    block.m_Length = int32_t(bytes);
    block.m_Type = 1;
    return true;
}

// The default is a straight line from 1 at distance 0 to 0 at distance 1; entry 8, at distance
// 0.25, holds 0.75.
void GetDefaultFalloffTable(float table[kFalloffTableSize])
{
    for (int i = 0; i < kFalloffTableSize; ++i)
        table[i] = 1.0f - kFalloffTableDistances[i];
}

// Tables run from far to near: the last entry is the value at distance 0. A null table selects the
// default.
float SampleFalloffTable(const float* table, float normalizedDistance)
{
    float defaults[kFalloffTableSize];
    if (table == nullptr)
    {
        GetDefaultFalloffTable(defaults);
        table = defaults;
    }
    // Written as a negated test so that NaN also gives 0.
    if (!(normalizedDistance < 1.0f))
        return 0.0f;
    if (normalizedDistance <= 0.0f)
        return table[kFalloffTableSize - 1];
    // The distances fall from entry 1 to the last; find the pair around the distance.
    for (int i = 2; i < kFalloffTableSize; ++i)
    {
        const float near = kFalloffTableDistances[i];
        if (normalizedDistance >= near)
        {
            // With the default table, 0.3 falls between entry 7 (0.2857) and entry 6 (0.3273): t
            // is about 0.343, and blending 0.7143 towards 0.6727 gives 0.7.
            const float far = kFalloffTableDistances[i - 1];
            const float t = (normalizedDistance - near) / (far - near);
            return table[i] + (table[i - 1] - table[i]) * t;
        }
    }
    return table[kFalloffTableSize - 1];
}

// Floats are compared exactly, with no tolerance, and a NaN in one of them makes a set of
// parameters unequal even to itself.
bool operator==(const SolveParameters& a, const SolveParameters& b)
{
    return a.m_Kind == b.m_Kind && a.m_IndirectOutputScale == b.m_IndirectOutputScale &&
           a.m_BounceScale == b.m_BounceScale && a.m_TemporalCoherenceThreshold == b.m_TemporalCoherenceThreshold &&
           a.m_ConvergenceRate == b.m_ConvergenceRate && a.m_Reserved == b.m_Reserved &&
           a.m_ReservedInt == b.m_ReservedInt && a.m_Flags == b.m_Flags;
}

// Four bytes per cluster, stored directly behind the header.
const uint8_t* GetClusterAlbedo(const AlbedoBuffer& buffer)
{
    return reinterpret_cast<const uint8_t*>(&buffer + 1);
}

// Four half floats per cluster, stored directly behind the header.
const uint16_t* GetClusterEmission(const EmissiveBuffer& buffer)
{
    return reinterpret_cast<const uint16_t*>(&buffer + 1);
}

namespace
{
// Both material buffers are a per-cluster average of a lightmap-space image: checks the
// arguments, averages the texels with `read` and hands the sums to `write` on success.
template <class Buffer, class Read, class Write>
bool InitialiseBufferFromTexture(const DynamicMaterialWorkspace* materials,
                                 const ClusterAlbedoWorkspaceMaterialData* materialData,
                                 const InputWorkspace* workspace, const InputTextureSamplePoint& texture,
                                 int32_t bytesPerTexel, Buffer* buffer, Read read, Write write)
{
    // The buffer's cluster count has to equal the workspace's, because the projection's cluster
    // numbers index the buffer directly. The pitch must cover a full row: an image 16 wide needs
    // at least 64 bytes for albedo and 128 for emission.
    if (materials == nullptr || materialData == nullptr || workspace == nullptr || buffer == nullptr ||
        buffer->m_ClusterCount != GetInputClusterCount(*workspace) || texture.m_Pitch < texture.m_Width * bytesPerTexel)
        return false;
    const int32_t clusters = buffer->m_ClusterCount;
    float* sums = ClusterScratch(clusters);
    if (sums == nullptr)
        return false;
    // When averaging fails, the writer is not called and the buffer keeps its contents; the
    // scratch is freed on both paths.
    const bool ok = AverageByCluster(workspace, texture, clusters, read, sums);
    if (ok)
        write(sums, clusters);
    Geo::GeoAlignedFree(sums);
    return ok;
}
} // namespace

bool InitialiseAlbedoBufferFromTexture(const DynamicMaterialWorkspace* materials,
                                       const ClusterAlbedoWorkspaceMaterialData* materialData,
                                       const InputWorkspace* workspace, const InputTextureSamplePoint& texture,
                                       int32_t /*samplesPerTexel*/, AlbedoBuffer* buffer)
{
    return InitialiseBufferFromTexture(
        materials, materialData, workspace, texture, 4, buffer,
        [](const uint8_t* row, int32_t x, float value[4])
        {
            for (int k = 0; k < 4; ++k)
                value[k] = float(row[x * 4 + k]) / 255.0f;
        },
        [buffer](const float* sums, int32_t clusters)
        {
            uint8_t* out = reinterpret_cast<uint8_t*>(buffer + 1);
            // Adding 0.5 before the cut to an integer rounds to the nearest byte: texels of 0 and
            // 255 average 0.5, and 127.5 + 0.5 stores 128. The inputs lie between 0 and 1, so no
            // lower clamp is needed.
            for (int32_t c = 0; c < clusters; ++c)
                for (int k = 0; k < 4; ++k)
                    out[c * 4 + k] = uint8_t(std::min(255.0f, sums[c * 5 + k] * 255.0f + 0.5f));
        });
}

bool InitialiseEmissiveBufferFromTexture(const DynamicMaterialWorkspace* materials,
                                         const ClusterAlbedoWorkspaceMaterialData* materialData,
                                         const InputWorkspace* workspace, const InputTextureSamplePoint& texture,
                                         int32_t /*samplesPerTexel*/, EmissiveBuffer* buffer)
{
    return InitialiseBufferFromTexture(
        materials, materialData, workspace, texture, 8, buffer,
        [](const uint8_t* row, int32_t x, float value[4])
        {
            const uint16_t* halves = reinterpret_cast<const uint16_t*>(row) + x * 4;
            for (int k = 0; k < 4; ++k)
                value[k] = HalfToFloat(halves[k]);
        },
        [materials, materialData, buffer](const float* sums, int32_t clusters)
        {
            // The smaller of the two counts bounds the lookup, so an index accepted below has both
            // a record and an entry in the material data.
            const int32_t materialCount = std::min(materials->m_MaterialCount, GetMaterialCount(*materialData));
            const int32_t* indices = MaterialIndices(*materialData);
            uint16_t* out = reinterpret_cast<uint16_t*>(buffer + 1);
            for (int32_t c = 0; c < clusters; ++c)
            {
                const float* value = &sums[c * 5];
                const int32_t m = indices != nullptr ? indices[c] : -1;
                // A cluster with no index, or one outside the range, keeps the texture's average.
                const DynamicMaterial* dynamic = m >= 0 && m < materialCount ? &MaterialsOf(materials)[m] : nullptr;
                for (int k = 0; k < 4; ++k)
                {
                    // The override covers the first three channels; the fourth stays the texture's
                    // average. Colours are read at this moment, so one set afterwards does not
                    // reach a buffer already written.
                    const float channel =
                        dynamic != nullptr && dynamic->m_Dynamic != 0 && k < 3 ? dynamic->m_Colour[k] : value[k];
                    out[c * 4 + k] = FloatToHalf(channel);
                }
            }
        });
}

bool UpdateAlbedoBuffer(const DynamicMaterialWorkspace* materials,
                        const ClusterAlbedoWorkspaceMaterialData* materialData, AlbedoBuffer* buffer)
{
    // Albedo has no dynamic overrides here; the buffer is what the texture gave.
    return materials != nullptr && materialData != nullptr && buffer != nullptr;
}

bool UpdateEmissiveBuffer(const DynamicMaterialWorkspace* materials,
                          const ClusterAlbedoWorkspaceMaterialData* materialData, EmissiveBuffer* buffer)
{
    return materials != nullptr && materialData != nullptr && buffer != nullptr;
}

// For three materials this is 16 + 3 * 4 = 28 bytes, and for null data 0. The two methods that
// take the scratch check that it is not null and do not write to it.
size_t CalcMaterialGuidsLookupWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* materialData)
{
    return materialData != nullptr ? 16 + size_t(GetMaterialCount(*materialData)) * sizeof(int32_t) : 0;
}

// Marks the matching materials and leaves their colours alone. Returns false when nothing matched
// as well as on a null argument.
bool InitialiseMaterialEmissiveAsDynamic(DynamicMaterialWorkspace* materials,
                                         const ClusterAlbedoWorkspaceMaterialData* materialData,
                                         const MaterialGuids& ids, void* scratch)
{
    if (materials == nullptr || materialData == nullptr || scratch == nullptr)
        return false;
    const int32_t count = std::min(materials->m_MaterialCount, GetMaterialCount(*materialData));
    // The material ids begin after two int32 values at the start of block 0.
    const int32_t* materialIds = static_cast<const int32_t*>(materialData->m_Blocks[0].m_DataStart) + 2;
    bool any = false;
    for (int32_t m = 0; m < count; ++m)
        if (IsAllOnes(ids.m_InstanceId) || uint64_t(uint32_t(materialIds[m])) == ids.m_MaterialId.A)
        {
            MaterialsOf(materials)[m].m_Dynamic = 1;
            any = true;
        }
    return any;
}

// Colours only materials that InitialiseMaterialEmissiveAsDynamic has already marked; a match that
// is not marked is passed over, and if no other is found the result is false. The fourth component
// of the colour is not used.
bool SetMaterialEmissiveColour(DynamicMaterialWorkspace* materials,
                               const ClusterAlbedoWorkspaceMaterialData* materialData, const MaterialGuids& ids,
                               const float colour[4], void* scratch)
{
    if (materials == nullptr || materialData == nullptr || scratch == nullptr || colour == nullptr)
        return false;
    const int32_t count = std::min(materials->m_MaterialCount, GetMaterialCount(*materialData));
    const int32_t* materialIds = static_cast<const int32_t*>(materialData->m_Blocks[0].m_DataStart) + 2;
    bool any = false;
    // The stored id is widened as unsigned, so -1 compares as 4294967295 and not as 64 set bits.
    // Only half A of the material id takes part in the match.
    for (int32_t m = 0; m < count; ++m)
    {
        DynamicMaterial& material = MaterialsOf(materials)[m];
        if (material.m_Dynamic != 0 &&
            (IsAllOnes(ids.m_InstanceId) || uint64_t(uint32_t(materialIds[m])) == ids.m_MaterialId.A))
        {
            std::copy(colour, colour + 3, material.m_Colour);
            any = true;
        }
    }
    return any;
}

int32_t GetNumInputWorkspacePoints(const InputWorkspace* workspace)
{
    return workspace != nullptr ? GetInputClusterCount(*workspace) : 0;
}

bool GetInputWorkspaceDebugPoint(const InputWorkspace* workspace, int32_t index, InputWorkspaceDebugPoint& point)
{
    if (workspace == nullptr || index < 0 || index >= GetInputClusterCount(*workspace))
        return false;
    // Block 0 holds 16-byte cluster records after 8 bytes of header, so index 2 starts at byte 40;
    // the first three floats are the position.
    const float* cluster = reinterpret_cast<const float*>(
        static_cast<const uint8_t*>(workspace->m_Blocks[0].m_DataStart) + 8 + size_t(index) * 16);
    std::copy(cluster, cluster + 3, point.m_Position);
    float normal[3] = {0, 0, 0};
    int32_t width = 0, height = 0;
    const InputTexel* texels = GetInputTexels(*workspace, width, height);
    // Sums the normals of all the cluster's texels. Each call scans the whole projection, so
    // visiting every point costs clusters times texels.
    for (int32_t i = 0; texels != nullptr && i < width * height; ++i)
        if (texels[i].m_Cluster == index)
            for (int k = 0; k < 3; ++k)
                normal[k] += texels[i].m_Normal[k];
    // The length is 0 when the cluster has no texels or their normals cancel out; the normal is
    // then +Y, which avoids a division by zero.
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (length > 0.0f)
        for (int k = 0; k < 3; ++k)
            point.m_Normal[k] = normal[k] / length;
    else
        point.m_Normal[0] = 0.0f, point.m_Normal[1] = 1.0f, point.m_Normal[2] = 0.0f;
    return true;
}

bool GetInputWorkspaceLitDebugPoint(const InputWorkspace* workspace, int32_t index, const float* inputLighting,
                                    int32_t inputLightingCount, float colour[4])
{
    // The lighting count is in clusters, not floats, and the index must be inside both it and the
    // workspace.
    if (workspace == nullptr || inputLighting == nullptr || index < 0 || index >= inputLightingCount ||
        index >= GetInputClusterCount(*workspace))
        return false;
    // Lighting has four floats per cluster, so index 3 reads floats 12 to 14; the fourth is
    // ignored and alpha is set to 1.
    std::copy(inputLighting + index * 4, inputLighting + index * 4 + 3, colour);
    colour[3] = 1.0f;
    return true;
}
} // namespace Enlighten
