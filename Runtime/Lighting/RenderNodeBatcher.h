#pragma once
// RenderNodeBatcher: the object through which a render loop draws its nodes. The loop sets a
// material pass up (SetupPass) and hands the nodes drawn with it to Add; nodes that can be drawn
// together (same pass, same draw callbacks and draw key, batchable) wait in a pending list that
// goes to the first node's batch-draw callback in one call when something changes, and a node
// that cannot be batched is drawn alone through its render callback. Per-draw values the loop
// puts into the per-draw sheet go to the device before the next node is considered. The loop
// calls Flush before it changes anything the pending draws must see (per-object constants, render
// targets) and before the batcher goes.
//
// While the pass instances, the nodes of the pending list are drawn instanced, their property
// blocks going into the instance arrays; a node whose block the layout cannot take is drawn
// alone without instancing.
//
// Nodes batch when their render and batch-draw callbacks, their draw flags and their property
// blocks (by hash) are equal; geometry may differ, the batch-draw callback combines it.
//
// Batching modes of a shader (its "DisableBatching" tag): 0 batches, 1 never, 2 not while a node
// is fading between LODs.
//
// RenderNodeBatchKey: what the loops compare (CompareBatchKeys, CompareBatchKeysAndStencil)
// before setting the pass up again; 0 means unchanged, anything else a reason code.
//
// Threads: one batcher per job or loop, on its stack, drawing with the device of its thread;
// never shared. A pass that cannot be applied (channels -1) makes Add skip nodes silently.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <cstdint>

class DynamicPropertySheet;
class GfxDevice;
class GrabTextureRecordMap;
struct InstancingLayout;
class Shader;
struct ShaderPass;
class ShaderPassState;
class SharedMaterialData;
struct BuiltinShaderParams;
struct SphericalHarmonicsL2;

enum ShaderBatchingMode : int
{
    kShaderBatchingAllowed = 0,
    kShaderBatchingNever = 1,
    kShaderBatchingNotWhileLODFading = 2,
};

// Node pass flags handed to SetupPass: the node asks for instancing, or procedural instancing.
enum : uint32_t
{
    kNodePassInstancing = 1u << 1,
    kNodePassProceduralInstancing = 1u << 2,
};

class RenderNodeBatcher
{
public:
    RenderNodeBatcher(void* scratch, const RenderNode* nodes, bool dynamicBatchingAllowed, bool instancingAllowed,
                      bool parallelRendering);
    ~RenderNodeBatcher();
    RenderNodeBatcher(const RenderNodeBatcher&) = delete;
    RenderNodeBatcher& operator=(const RenderNodeBatcher&) = delete;

    // Applies the pass with the material's values and keywords and takes its channels and the
    // shader's batching mode. The node instances when it asks for it (kNodePassInstancing), the
    // batcher allows it, the material enables instancing and the pass has an instancing variant
    // whose layout (instancing, built by the caller from the variant's programs) is instanced:
    // then INSTANCING_ON is set, else PROCEDURAL_INSTANCING_ON as the node asks. Answers the
    // channels, -1 when the pass cannot be used. Pending nodes, added under the pass before, are
    // drawn first.
    int32_t SetupPass(ShaderPassState& passState, const SharedMaterialData& material, Shader* shader, ShaderPass& pass,
                      uint32_t nodePassFlags, bool noBatching, const InstancingLayout* instancing,
                      GrabTextureRecordMap* grabs);
    // The state SetupPass leaves, for a pass the caller applied itself (instancing: its layout
    // when the pass was applied with INSTANCING_ON, else null).
    void SetAppliedPass(int32_t channels, int batchingMode, bool noBatching,
                        const InstancingLayout* instancing = nullptr);

    void Add(const BatchDrawEntry& entry);
    // Whether the node can join the pending batch under the pass set up last (0), or why not:
    // 1 its instancing request differs from the instanced pass's, 13 its property block differs
    // while not instancing, 14 its property block does not fit the instance arrays.
    int BreaksBatch(const RenderNode& node, uint32_t nodePassFlags) const;
    // Draws the pending nodes and empties the list.
    void Flush();
    // Draws the entries (all of one pass and one kind of node) at once: while instancing, in
    // instanced draws (mesh nodes); else one entry through its node's render callback under the
    // node's world matrix, more through the first node's batch-draw callback.
    void DrawNodes(const BatchDrawEntry* entries, uint32_t count, uint32_t channels);
    // Draws the pending nodes, applies the pass without instancing, sends pending per-draw values
    // and draws the one node at once through its render callback (nothing when the pass cannot
    // be used).
    void DrawSingle(ShaderPassState& passState, const SharedMaterialData& material, Shader* shader, ShaderPass& pass,
                    const BatchDrawEntry& entry, GrabTextureRecordMap* grabs);

    // The per-draw values of the next draw: the loop fills the sheet and marks it.
    DynamicPropertySheet& GetPerDrawProperties() { return *m_PerDraw; }
    void MarkPerDrawValues() { m_HasPerDrawValues = true; }
    bool HasPerDrawValues() const { return m_HasPerDrawValues; }
    // Merges the per-draw values, sends them to the device and empties the sheet.
    void ApplyPerDrawValues();

    // Flushes pending nodes (the probe lighting changes under them), then sets the seven
    // spherical-harmonics vectors in the device's built-in block and the per-draw sheet.
    void SetSphericalHarmonics(const SphericalHarmonicsL2& sh);

    // The device's built-in block, which direct draws read.
    BuiltinShaderParams& GetBuiltinParams() { return *m_Builtins; }

    size_t GetPendingCount() const { return m_Pending.size(); }
    int32_t GetPassChannels() const { return m_Channels; }
    bool IsInstancing() const { return (m_InstancingFlags & kInstancingActive) != 0; }

private:
    enum : uint8_t
    {
        kPassBatchable = 1u << 0,
        kPassNoBatching = 1u << 1,
        kPassBatchingModeShift = 2,
        kInstancingActive = 1u << 0,
        kInstancingRequestShift = 2,
    };
    bool CanBatch(const RenderNode& node) const;
    bool CanInstance(const RenderNode& node) const;
    void TakePass(int32_t channels, int batchingMode, bool noBatching);
    void DrawAlone(const BatchDrawEntry& entry, uint32_t channels);

    BuiltinShaderParams* m_Builtins;
    GfxDevice* m_Device;
    DynamicPropertySheet* m_PerDraw;
    bool m_HasPerDrawValues = false;
    dynamic_array<BatchDrawEntry> m_Pending;
    bool m_DynamicBatchingAllowed;
    bool m_InstancingAllowed;
    // Kept for the loops' batch callbacks, which will combine geometry in the scratch when
    // rendering in parallel; the mesh batch callback takes neither yet.
    [[maybe_unused]] bool m_ParallelRendering;
    [[maybe_unused]] void* m_Scratch;
    const RenderNode* m_Nodes;
    RenderNodeDrawFunc m_RenderCallback = nullptr;
    RenderNodeBatchDrawFunc m_BatchCallback = nullptr;
    uint32_t m_DrawKey[2] = {0, 0};
    int32_t m_Channels = -1;
    uint8_t m_PassFlags = 0;
    uint32_t m_PropertyBlockHash[2] = {0, 0};
    uint8_t m_InstancingFlags = 0;
    const InstancingLayout* m_Instancing = nullptr;
};

// Sets the seven spherical-harmonics vectors in the batcher's device block (marked dirty) and
// appends them to its per-draw sheet without searching; the sheet must have room for them.
void ApplySphericalHarmonics(RenderNodeBatcher& batcher, BuiltinShaderParams& block, const SphericalHarmonicsL2& sh);
// The seven vectors into the block only, marked dirty.
void SetSphericalHarmonicsParams(BuiltinShaderParams& block, const SphericalHarmonicsL2& sh);
// The seven vectors appended to the sheet (room reserved first) without searching.
void SetSphericalHarmonicsOnSheet(DynamicPropertySheet& sheet, const SphericalHarmonicsL2& sh);
// The w of virel_WorldTransformParams: -1 for odd negative scale, else +1 (block marked dirty).
void SetOddNegativeScaleSign(GfxDevice& device, bool odd);

struct RenderNodeBatchKey
{
    const SharedMaterialData* material = nullptr;
    const Shader* shader = nullptr;
    const ShaderPass* pass = nullptr;
    // Sub-shader index in bits 0-14, odd negative scale in bit 15, LOD-fade sign in bits 16-17.
    uint32_t packed = 0;
    // The node's lightmap indices, static and realtime.
    uint32_t lightmapIndices = 0;
    int32_t stencilRef = 0;

    static uint32_t Pack(int subShaderIndex, bool oddNegativeScale, uint32_t lodFadeSign)
    {
        return (uint32_t(subShaderIndex) & 0x7FFFu) | (oddNegativeScale ? 1u << 15 : 0u) | ((lodFadeSign & 3u) << 16);
    }
};

// Reason codes of a changed key.
enum BatchKeyChange : int
{
    kBatchKeySame = 0,
    kBatchKeyOther = 1,
    kBatchKeyMaterial = 3,
    kBatchKeyPass = 4,
    kBatchKeyOddNegativeScale = 5,
    kBatchKeyLODFade = 6,
    kBatchKeyShadowRange = 8,
    kBatchKeyLightLayers = 9,
    kBatchKeyLightmaps = 15,
};

int CompareBatchKeys(const RenderNodeBatchKey& a, const RenderNodeBatchKey& b);
// Also the stencil references: bit 5 marks objects beyond the shadow distance, bits 0-3 the
// light layers.
int CompareBatchKeysAndStencil(const RenderNodeBatchKey& a, const RenderNodeBatchKey& b);
