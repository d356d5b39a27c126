#pragma once
// What the kit's solver takes in besides a system's precomputed data: the light records, the
// solve parameters, the default falloff table of point and spot lights, the albedo and emissive
// buffers filled from lightmap-space textures, and the debug points of an input workspace.
//
// The solver's own view of a system's surface is the input workspace's projection block
// (block 1): int32 width, int32 height, then width x height texel records of 32 bytes, row-major
// (kInputTexel below): the texel's world position, the cluster it belongs to (-1: no surface
// there) and its world normal. A workspace whose projection block does not hold exactly that is
// solved without surface: its output is black and reported invalid.
//
// Albedo buffer: after its header one 4-byte RGBA8 record per cluster; emissive buffer: one
// 8-byte record of four half floats per cluster. Every function here runs on the calling thread
// and reports failure as false or zero; nothing is allocated unless stated.

#include "Kits/Enlighten/EnlightenData.h"
#include "Kits/Enlighten/GeoCore.h"

#include <cstddef>
#include <cstdint>

namespace Enlighten
{
struct InputTexel
{
    float m_Position[3];
    int32_t m_Cluster;
    float m_Normal[3];
    float m_Reserved;
};
static_assert(sizeof(InputTexel) == 32, "a projection texel record is 32 bytes");

// The projection block's texels and size; null when the block does not hold them.
const InputTexel* GetInputTexels(const InputWorkspace& workspace, int32_t& width, int32_t& height);
// Builds a projection block (kit memory) from width x height texels; false when it cannot.
bool SetInputTexels(InputWorkspace& workspace, const InputTexel* texels, int32_t width, int32_t height);

enum LightType : int32_t
{
    kLightTypeDirectional = 0,
    kLightTypePoint = 1,
    kLightTypeSpot = 2,
};

// A light as the solver holds it, replaced whole when a light of the same id is sent again.
struct InputLight
{
    Geo::GeoGuid m_Id = {0, 0};
    int32_t m_Type = kLightTypeDirectional;
    float m_Colour[4] = {0, 0, 0, 0};
    float m_Position[4] = {0, 0, 0, 1};
    // The direction the light shines in (from the light towards what it lights).
    float m_Direction[4] = {0, 0, 1, 0};
    float m_Range = 1.0f;
    // Full cone angles in radians.
    float m_OuterAngle = 0.0f;
    float m_InnerAngle = 0.0f;
    // Sixteen attenuation samples (kFalloffTableSize); null uses the default table. The table
    // must outlive every light record that names it.
    const float* m_FalloffTable = nullptr;
};
struct DirectionalLight : InputLight
{
    DirectionalLight() { m_Type = kLightTypeDirectional; }
};
struct PointLight : InputLight
{
    PointLight() { m_Type = kLightTypePoint; }
};
struct Spotlight : InputLight
{
    Spotlight() { m_Type = kLightTypeSpot; }
};

constexpr int kFalloffTableSize = 16;
// The normalized distance each falloff entry is sampled at, from the range (1) in to the light (0).
extern const float kFalloffTableDistances[kFalloffTableSize];
// The kit's own falloff: 1 - d for each sample distance d.
void GetDefaultFalloffTable(float table[kFalloffTableSize]);
// The attenuation at a normalized distance (0 at the light, 1 at the range), interpolated
// between the table's samples; 0 beyond the range.
float SampleFalloffTable(const float* table, float normalizedDistance);

enum : uint8_t
{
    kSolveParametersDefaultFlags = 0x3C,
    // Set at construction; a record whose engine values are in clears it.
    kSolveParametersUnsetFlag = 1 << 6,
};

struct SolveParameters
{
    // 1 at construction, 2 once the values are set.
    int32_t m_Kind = 1;
    float m_IndirectOutputScale = 1.0f;
    float m_BounceScale = 0.9f;
    float m_TemporalCoherenceThreshold = 1.0f;
    float m_ConvergenceRate = 0.0625f;
    float m_Reserved = 1.0f;
    int32_t m_ReservedInt = 0;
    uint8_t m_Flags = kSolveParametersDefaultFlags;
};
bool operator==(const SolveParameters& a, const SolveParameters& b);
inline bool operator!=(const SolveParameters& a, const SolveParameters& b)
{
    return !(a == b);
}

// A system's surface colours as the solver reads them. The buffers stay owned by the sender and
// must not change while a solve may read them.
struct SystemAlbedoData
{
    const AlbedoBuffer* m_AlbedoBuffer = nullptr;
    const EmissiveBuffer* m_EmissiveBuffer = nullptr;
    bool m_Changed = false;
    int32_t m_Reserved[3] = {0, 0, 0};
};

// A lightmap-space image the albedo and emissive buffers are filled from: width x height texels of
// pitch bytes a row (RGBA8 for albedo, four half floats for emission).
struct InputTextureSamplePoint
{
    const void* m_Data = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Pitch = 0;
};

const uint8_t* GetClusterAlbedo(const AlbedoBuffer& buffer);
const uint16_t* GetClusterEmission(const EmissiveBuffer& buffer);

// Each cluster takes the average of the texels of the projection block that belong to it,
// sampled from the image scaled to the block's size; a workspace without projection texels
// takes the image's average for every cluster. samplesPerTexel is 1. False for missing or
// mismatching inputs (an image smaller than one texel, a buffer of another cluster count).
bool InitialiseAlbedoBufferFromTexture(const DynamicMaterialWorkspace* materials,
                                       const ClusterAlbedoWorkspaceMaterialData* materialData,
                                       const InputWorkspace* workspace, const InputTextureSamplePoint& texture,
                                       int32_t samplesPerTexel, AlbedoBuffer* buffer);
// The same for emission; a material made dynamic with a colour of its own (below) gives that
// colour to every cluster of its material instead.
bool InitialiseEmissiveBufferFromTexture(const DynamicMaterialWorkspace* materials,
                                         const ClusterAlbedoWorkspaceMaterialData* materialData,
                                         const InputWorkspace* workspace, const InputTextureSamplePoint& texture,
                                         int32_t samplesPerTexel, EmissiveBuffer* buffer);
// Applies the dynamic material workspace's overrides to a buffer; false for missing inputs.
bool UpdateAlbedoBuffer(const DynamicMaterialWorkspace* materials,
                        const ClusterAlbedoWorkspaceMaterialData* materialData, AlbedoBuffer* buffer);
bool UpdateEmissiveBuffer(const DynamicMaterialWorkspace* materials,
                          const ClusterAlbedoWorkspaceMaterialData* materialData, EmissiveBuffer* buffer);

// Scratch the material lookups below need, in bytes (16-byte aligned by the caller).
size_t CalcMaterialGuidsLookupWorkspaceSize(const ClusterAlbedoWorkspaceMaterialData* materialData);
// A material instance id of all ones matches every material of the system.
struct MaterialGuids
{
    Geo::GeoGuid m_InstanceId;
    Geo::GeoGuid m_MeshId;
    Geo::GeoGuid m_MaterialId;
};
bool InitialiseMaterialEmissiveAsDynamic(DynamicMaterialWorkspace* materials,
                                         const ClusterAlbedoWorkspaceMaterialData* materialData,
                                         const MaterialGuids& ids, void* scratch);
// The colour (linear RGBA) of materials made dynamic; false when none matches.
bool SetMaterialEmissiveColour(DynamicMaterialWorkspace* materials,
                               const ClusterAlbedoWorkspaceMaterialData* materialData, const MaterialGuids& ids,
                               const float colour[4], void* scratch);

// The points of an input workspace: one per cluster, at its centre, with the average normal of
// its projection texels ((0, 1, 0) when it has none).
struct InputWorkspaceDebugPoint
{
    float m_Position[3];
    float m_Normal[3];
};
int32_t GetNumInputWorkspacePoints(const InputWorkspace* workspace);
bool GetInputWorkspaceDebugPoint(const InputWorkspace* workspace, int32_t index, InputWorkspaceDebugPoint& point);
// The point's lit colour from a system's input lighting (four floats per cluster, as
// CopyInputLightingBuffer gives it); false for an index outside the buffer.
bool GetInputWorkspaceLitDebugPoint(const InputWorkspace* workspace, int32_t index, const float* inputLighting,
                                    int32_t inputLightingCount, float colour[4]);
} // namespace Enlighten
