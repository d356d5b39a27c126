#pragma once
// The depth pass and the replacement pass: the two asynchronous commands that draw a camera
// render's objects into its auxiliary textures. The depth pass draws every opaque object (queue
// up to 2500) with its sub-shader's shadow-caster pass (its own or the shader's fallback one),
// shadow keywords set as for a directional caster; the replacement pass draws every object with
// each pass, in order, of the replacement shader's sub-shader that the material's tag chooses
// (the depth-normals texture: "RenderType"), whatever its queue. Both take their objects either
// from the culling results' visible nodes (every material slot of every node) or from a list of
// RenderObjectData (the objects a loop drew), sort their entries in a job and draw them in one
// command over scratches of about equal ranges.
//
// Depth entries are ordered by their key, then material slot; replacement entries by sorting
// key, key, and the node's draw order (larger first). The key packs, low to high: the static-
// batch id (16 bits), the first sub-mesh (8), the material's batching id >> 1 (8), the top ten
// bits of the depth's float (sign, exponent and one mantissa bit), the static-batch id again
// (14 bits, all ones when not statically batched) and the sub-shader (8). The depth is the view
// z of the node's bounds centre built from nodes, the object's sort distance built from a list.
// Entries that compare equal keep no particular order.
//
// Skipped silently: nodes that only cast shadows (depth pass from nodes), nodes without
// materials, materials without a shader, sub-shaders that cannot be chosen, and (depth pass) a
// sub-shader without a shadow-caster pass. Nothing is drawn for an empty node queue or list.
//
// Threads: built on the main thread; the sort runs as a job; the command runs after the sort's
// fence on the main thread (recorded for the render thread when it renders threaded). The
// argument holds one reference on the culling results' shared data, whose nodes it draws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cstdint>

class Camera;
class CullResultsSharedData;
class GfxDevice;
class RenderNodeQueue;
class RenderTexture;
class Shader;
class ShaderPassState;

typedef RenderLoopContext::ReplacementRecord ReplacementShaderRecord;

struct DepthPassEntry
{
    uint64_t key;
    uint32_t nodeIndex;
    int32_t subShader;
    Shader* shader;
    int32_t materialIndex;
};

struct ReplacementEntry
{
    uint64_t key;
    uint32_t nodeIndex;
    int32_t subShader;
    Shader* shader;
    int32_t materialIndex;
    float lodFade;
    uint32_t sortingKey;
    uint32_t sortingGroupWord;
    uint16_t drawOrder;
};

// The argument both passes share the shape of: the shared data reference, the entries, the sort
// fence and the camera matrix.
template <typename Entry> class DepthOrReplacementPassArg : public GfxDeviceAsyncCommand::Arg
{
public:
    DepthOrReplacementPassArg(MemoryLabel label, CullResultsSharedData& data, const Matrix4x4f& view);

    CullResultsSharedData* sharedData;
    dynamic_array<Entry> entries;
    JobTicket sortFence;
    Matrix4x4f worldToCamera;
    bool dynamicBatching = false;

protected:
    // Drops the shared-data reference (the last one destroys it), then frees the entries.
    ~DepthOrReplacementPassArg() override;
};

class DepthPass : public DepthOrReplacementPassArg<DepthPassEntry>
{
public:
    using DepthOrReplacementPassArg::DepthOrReplacementPassArg;
    int32_t shadowProjection = 0;
    bool instancing = true;
};

class ReplacementPass : public DepthOrReplacementPassArg<ReplacementEntry>
{
public:
    using DepthOrReplacementPassArg::DepthOrReplacementPassArg;
};

class DepthOrReplacementPassScratch : public GfxDeviceAsyncCommand::ArgScratch
{
public:
    DepthOrReplacementPassScratch(MemoryLabel label, const ShaderPassState& source, int32_t first, int32_t count);
    // Forgets the device it ran on.
    void ReleaseExecutionReferences() override;

    ShaderPassState passState;
    int32_t firstEntry;
    int32_t entryCount;
};

// The 64-bit sort key of an entry (see the top of this file).
uint64_t MakeDepthOrReplacementKey(uint32_t staticBatchID, bool staticBatched, uint32_t firstSubMesh,
                                   int32_t materialBatchingID, float depth, int subShader);
bool CompareDepthPassEntries(const DepthPassEntry& a, const DepthPassEntry& b);
bool CompareReplacementEntries(const ReplacementEntry& a, const ReplacementEntry& b);

// Fill the entries and settings of a pass (what the Render functions below sort and draw).
void BuildDepthPassFromNodes(const RenderNodeQueue& nodes, const Matrix4x4f& worldToCamera,
                             const ReplacementShaderRecord& replacement, DepthPass& pass);
void BuildDepthPassFromObjects(const RenderNodeQueue& nodes, const dynamic_array<RenderObjectData>& objects,
                               const ReplacementShaderRecord& replacement, DepthPass& pass);
void BuildReplacementPassFromNodes(const RenderNodeQueue& nodes, const ReplacementShaderRecord& replacement,
                                   ReplacementPass& pass);
void BuildReplacementPassFromObjects(const RenderNodeQueue& nodes, const dynamic_array<RenderObjectData>& objects,
                                     const ReplacementShaderRecord& replacement, ReplacementPass& pass);

// The scratch ranges of a pass of itemCount entries: min(jobs, itemCount / 256 + 1) scratches of
// itemCount / scratches entries, the last taking the rest. Appends {first, count} pairs.
void BuildDepthPassRanges(uint32_t itemCount, int jobCount, dynamic_array<int32_t>& firstAndCount);

// The passes of a camera render: its shared data's visible nodes or a list of its objects, with
// its camera matrix; the replacement record picks sub-shaders ({null, 0}: the materials' own).
void RenderDepthPassFromNodes(const RenderLoopContext& context, const ReplacementShaderRecord& replacement,
                              ShaderPassState& passState);
void RenderDepthPassFromObjects(const dynamic_array<RenderObjectData>& objects, const RenderLoopContext& context,
                                const ReplacementShaderRecord& replacement, ShaderPassState& passState);
// The tag is looked up by name among the shader tags.
void RenderReplacementPassFromNodes(const RenderLoopContext& context, Shader* replacementShader, const char* tagName,
                                    ShaderPassState& passState);
void RenderReplacementPassFromObjects(const dynamic_array<RenderObjectData>& objects, const RenderLoopContext& context,
                                      const ReplacementShaderRecord& replacement, ShaderPassState& passState);

// The same over a camera render's shared data before its loops' context exists (the camera's
// depth textures): the camera's world-to-camera matrix, a replacement shader with its tag id or
// (replacement pass) tag name.
void RenderCameraDepthPass(Camera& camera, CullResultsSharedData& sharedData, Shader* replacementShader,
                           int32_t replacementTag, ShaderPassState& passState);
void RenderCameraReplacementPass(Camera& camera, CullResultsSharedData& sharedData, Shader* replacementShader,
                                 const char* tagName, ShaderPassState& passState);

// A deferred path's objects drawn into the camera textures that path made (RenderVisibleObjects
// calls it for the objects handed back to the forward loop and for the transparent ones): unless
// skipDepth, the opaque ones into the depth texture with the depth pass; and into the
// depth-normals texture, when there is one, with the graphics settings' depth-normals shader by
// "RenderType". Both are depth tested against the depth the lights read: the depth texture's own
// surface when it is a single surface (the separate copy), else the camera target's, which is
// active on entry. The camera's target and viewport are active again on return. forRemainder
// tells the handed-back objects (whose depth the forward loop has drawn) from the transparent
// ones; it changes nothing drawn.
void RenderCameraDepthTextures(RenderLoopContext& context, RenderTexture* depthTexture,
                               RenderTexture* depthNormalsTexture, const dynamic_array<RenderObjectData>& objects,
                               bool depthIsSingleSurface, bool skipDepth, bool forRemainder,
                               ShaderPassState& passState);
