#pragma once
// RenderNode: the flat, self-contained record of one visible renderer (or one custom draw) that
// the render loops draw without touching the renderer again: its matrices, bounds, a copy of its
// settings, its materials, probe data and the callbacks that draw it. BatchDrawEntry is one node
// of a run that the render loop found to share material and pass.
//
// Callbacks: renderCallback draws the node alone (the world matrix already set); its second
// argument is the sub-mesh for mesh nodes and the world-matrix flags (transform type bits) for
// nodes of geometry written each frame, which draw in world space. batchDrawCallback draws a
// whole run of nodes of its kind at once. cleanupCallback, when set, runs when the node's queue
// is released and drops what customData holds.
//
// References: a node holds one reference on customProperties and on the SharedMaterialData of
// each of its materials; its queue (RenderNodeQueue) drops them. customData and the material
// list live in the queue's pages.
//
// Threads: filled by the node preparation (main thread or culling jobs, each node by one of
// them); read-only while drawn; released on the thread that owns the queue.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class BaseRenderer;
class ShaderPropertySheet;
class SharedMaterialData;
struct RenderNode;

struct BatchDrawEntry
{
    uint32_t nodeIndex;
    uint32_t subMeshIndex;
};

typedef void (*RenderNodeDrawFunc)(const RenderNode& node, uint32_t subMeshIndex, uint32_t channelMask);
typedef void (*RenderNodeCleanupFunc)(RenderNode& node);
typedef void (*RenderNodeBatchDrawFunc)(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count,
                                        bool allowDynamicBatching, uint32_t channelMask);

// Renderer types: the low 6 bits of a renderer's flags. 0 to 10 are components, whose nodes
// carry the component's instance id; 11 and above are made by the engine.
enum RendererType : int32_t
{
    kRendererTypeNone = 0,
    kRendererTypeMesh = 1,
    kRendererTypeSprite = 3,
    kRendererTypeTrail = 6,
    kRendererTypeParticleSystem = 8,
    kRendererTypeLastComponent = 10,
    kRendererTypeCanvasBatch = 11,
    kRendererTypeCount = 16,
};

// Transform type bits of a node's world matrix.
enum : int32_t
{
    kRenderNodeNonUniformScale = 1 << 1,
    kRenderNodeOddNegativeScale = 1 << 2,
};

// Renderer flag bits (RenderNodeSettings::rendererFlags and the renderer's settings word).
enum : uint32_t
{
    kRendererFlagTypeMask = 0x3Fu,
    kRendererFlagVisible = 1u << 12,
    kRendererFlagNoProbeInterpolation = 1u << 13,
    kRendererFlagReflectionProbeShift = 14,
    kRendererFlagReflectionProbeMask = 3u << 14,
    kRendererFlagLightProbeShift = 16,
    kRendererFlagLightProbeMask = 3u << 16,
};

// Light-probe usage values in the flags' bits 16-17.
enum : uint32_t
{
    kLightProbeUsageOff = 0,
    kLightProbeUsageBlendProbes = 1,
    kLightProbeUsageProxyVolume = 2,
};

class MeshBuffers;
class SharedMeshContents;

// What a sprite renderer's node points to: the sprite mesh's device buffers and contents (one
// reference held on each, dropped by the node's cleanup), its colour, its flips (x, then y) and
// its mask interaction (0 none, 1 visible inside sprite masks, 2 visible outside).
struct SpriteRenderNodeData
{
    MeshBuffers* buffers;
    SharedMeshContents* contents;
    float color[4];
    uint8_t flip[2];
    int32_t maskInteraction;
};

// The renderer's settings as one block, copied whole into each node.
struct RenderNodeSettings
{
    // Sorting layer and order (see BaseRenderer::PackSortingKey) and the sorting group word.
    uint32_t sortingKey = 0x80008000u;
    uint32_t sortingGroupWord = 0xFFFFF000u;
    ShaderPropertySheet* customProperties = nullptr;
    Vector4f lightmapScaleOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector4f realtimeLightmapScaleOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    // 0xFFFE and 0xFFFF mean no lightmap.
    uint16_t lightmapIndex = 0xFFFF;
    uint16_t realtimeLightmapIndex = 0xFFFF;
    // The static-batch range; a count of 0 when not statically batched.
    uint16_t firstSubMesh = 0;
    uint16_t subMeshCount = 0;
    int32_t lightProbeTetrahedronHint = -1;
    // Bits 0-5 renderer type, 6-7 cast shadows, 8 receive shadows, 10-11 motion vectors,
    // 12 visible, 13 no probe interpolation, 14-15 reflection-probe usage, 16-17 light-probe
    // usage, 18 dynamic occludee.
    uint32_t rendererFlags = 0;
};

// The light-probe interpolation of a node: spherical-harmonics coefficients, occlusion, the
// tetrahedron the search ended in (-1 without light probes), which the renderer keeps as the
// next search's start, and the weights of that tetrahedron's probes. A node that samples one
// fixed probe holds the probe's index in tetrahedronIndex.
struct LightProbeSample
{
    float coefficients[27] = {};
    float occlusion[4] = {};
    int32_t tetrahedronIndex = -1;
    float weights[4] = {};
};

// One material of a node: the built material with one reference held, and its custom render
// queue (-1 for the default material standing in for a missing one).
struct RenderNodeMaterial
{
    SharedMaterialData* sharedData;
    int32_t customRenderQueue;
};

enum RenderNodeKind : int32_t
{
    kRenderNodeKindRenderer = 0,
    // Drawn entirely by its render callback (projectors).
    kRenderNodeKindCustom = 1,
};

struct RenderNode
{
    Matrix4x4f worldMatrix = Matrix4x4f::identity;
    Matrix4x4f previousWorldMatrix = Matrix4x4f::identity;
    AABB worldAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    AABB localAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    // Scale kind and negative scale of the world matrix; selects the winding when set.
    int32_t transformType = 0;
    RenderNodeSettings settings;
    int32_t nodeKind = kRenderNodeKindRenderer;
    int32_t layer = 0;
    int32_t materialCount = 0;
    // Per renderer type, 0 for the others: sprite nodes hold their sprite's unique index (its
    // sprite id) whatever mesh they draw.
    int32_t uniqueIndex = 0;
    // Per renderer type; mesh nodes: bit 0 always set, bit 1 not statically batched.
    uint32_t drawFlags = 0;
    float lodFade = 0.0f;
    // Equal for nodes drawing the same geometry (mesh nodes: the mesh's id; statically batched
    // nodes: the combined mesh's).
    uint32_t batchingKey = 0;
    // The layout and content hashes of customProperties; 0 and 0 without it.
    uint32_t customPropertiesHash[2] = {0, 0};
    int16_t lightProbeProxyVolumeIndex = -1;
    int16_t anchorProbeIndex = -1;
    int16_t anchorProbeImportance = -1;
    // The bounds reflection probes are chosen by.
    AABB probeAnchorBounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    LightProbeSample lightProbeSample;
    RenderNodeMaterial* materials = nullptr;
    // Per renderer type. Mesh renderers: a PreparedMeshBuffers; sprites: a SpriteRenderNodeData;
    // geometry written each frame: a DynamicGeometryNodeData.
    void* customData = nullptr;
    RenderNodeDrawFunc renderCallback = nullptr;
    RenderNodeBatchDrawFunc batchDrawCallback = nullptr;
    RenderNodeCleanupFunc cleanupCallback = nullptr;
    // Per renderer type: how many draw records customData points to where the type counts them
    // (sprite and trail nodes: 1); 0 for the others.
    uint64_t customDataCount = 0;
    // For renderer types 0-10 the renderer component's instance id, else 0.
    int32_t rendererInstanceID = 0;
    // The renderer the node was filled from (null for custom nodes).
    const BaseRenderer* baseRenderer = nullptr;

    int GetRendererType() const { return int(settings.rendererFlags & kRendererFlagTypeMask); }
    ShaderPropertySheet* GetCustomProperties() const { return settings.customProperties; }
    bool IsStaticBatched() const { return settings.subMeshCount != 0; }
    uint32_t GetLightProbeUsage() const
    {
        return (settings.rendererFlags & kRendererFlagLightProbeMask) >> kRendererFlagLightProbeShift;
    }
    // Clears the reflection-probe and light-probe usage and both probe indices.
    void ClearProbeUsage();
};

// Whether the render loops set up probe lighting for the node: its light-probe usage is on (and
// light probes are enabled) or it asks for no interpolation (and an override is allowed), and it
// has no lightmap.
bool RenderNodeUsesLightProbes(const RenderNode& node, bool lightProbesEnabled, bool overrideAllowed);
