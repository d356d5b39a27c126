/*
 * Gathers consecutive render nodes that can share a draw and submits them together, instanced,
 * batched or one by one. A loop sets the pass with SetupPass or SetAppliedPass, then calls Add for
 * each node; entries wait in m_Pending until a change of pass, callbacks, draw flags, property
 * block or per-draw values makes Flush draw them. Whatever changes device state must flush first,
 * because pending entries are drawn with the state current at the flush. The key comparisons at
 * the end tell a loop why two neighbouring nodes cannot share a batch.
 */
#include "Runtime/Lighting/RenderNodeBatcher.h"

#include "Runtime/Camera/InstancedBatching.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/MeshBatching.h"
#include "Runtime/Renderers/SpriteRenderNodes.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cstring>

namespace
{
const char* const kSHNames[SphericalHarmonicsL2::kShaderConstantCount] = {
    "virel_SHAr", "virel_SHAg", "virel_SHAb", "virel_SHBr", "virel_SHBg", "virel_SHBb", "virel_SHC",
};

// The built-in vector slots and property ids of the seven vectors, found once.
struct SHSlots
{
    int vector[SphericalHarmonicsL2::kShaderConstantCount];
    int32_t name[SphericalHarmonicsL2::kShaderConstantCount];
    SHSlots()
    {
        for (int i = 0; i < SphericalHarmonicsL2::kShaderConstantCount; ++i)
        {
            // StoreSHVectors takes -1 as no built-in slot and skips that vector.
            vector[i] = -1;
            FindBuiltinVectorParam(kSHNames[i], &vector[i]);
            name[i] = FastPropertyName::FromName(kSHNames[i]);
        }
    }
};
const SHSlots& GetSHSlots()
{
    // Built on the first call and shared by all later ones; C++ makes this initialization
    // thread-safe.
    static const SHSlots slots;
    return slots;
}

int WorldTransformParamsSlot()
{
    static const int slot = []
    {
        int index = -1;
        FindBuiltinVectorParam("virel_WorldTransformParams", &index);
        return index;
    }();
    return slot;
}

int InstancingKeyword()
{
    static const int keyword = GetShaderKeywordIndex("INSTANCING_ON");
    return keyword;
}
int ProceduralInstancingKeyword()
{
    static const int keyword = GetShaderKeywordIndex("PROCEDURAL_INSTANCING_ON");
    return keyword;
}

void SetKeyword(ShaderKeywordSet& keywords, int keyword, bool on)
{
    // A negative index leaves the set unchanged, as it names no keyword bit.
    if (keyword < 0)
        return;
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

// Only the low two bits count as the mode. A null shader, or one without a runtime shader, places
// no limit on batching.
int ShaderBatchingModeOf(const Shader* shader)
{
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    return runtime != nullptr ? (runtime->m_DisableBatching & 3) : kShaderBatchingAllowed;
}

bool HasInstancingVariant(const ShaderPass& pass)
{
    return pass.m_HasInstancingVariant;
}

void StoreSHVectors(BuiltinShaderParams& block, const Vector4f* vectors)
{
    const SHSlots& slots = GetSHSlots();
    for (int i = 0; i < SphericalHarmonicsL2::kShaderConstantCount; ++i)
    {
        block.dirty = true;
        if (slots.vector[i] >= 0)
            block.vectors[slots.vector[i]] = vectors[i];
    }
}
// Appended without searching: the per-draw sheet is emptied after every draw.
void AppendSHVectors(DynamicPropertySheet& sheet, const Vector4f* vectors)
{
    const SHSlots& slots = GetSHSlots();
    for (int i = 0; i < SphericalHarmonicsL2::kShaderConstantCount; ++i)
        sheet.SetVectorWithFlags(slots.name[i], vectors[i].GetPtr(), ShaderPropertySheet::kFlagKnownNew);
}
} // namespace

RenderNodeBatcher::RenderNodeBatcher(void* scratch, const RenderNode* nodes, bool dynamicBatchingAllowed,
                                     bool instancingAllowed, bool parallelRendering)
    : m_Builtins(&GetGfxDevice().GetBuiltinParams()), m_Device(&GetGfxDevice()),
      m_PerDraw(VIREL_NEW(DynamicPropertySheet, kMemTempAlloc)(kMemTempAlloc)), m_Pending(kMemTempAlloc),
      m_DynamicBatchingAllowed(dynamicBatchingAllowed), m_InstancingAllowed(instancingAllowed),
      m_ParallelRendering(parallelRendering), m_Scratch(scratch), m_Nodes(nodes)
{
    // Typical batches fit without growing.
    m_Pending.reserve(128);
}

// Entries still pending are not drawn here, so a caller flushes after its last Add.
RenderNodeBatcher::~RenderNodeBatcher()
{
    m_PerDraw->Release();
}

void RenderNodeBatcher::TakePass(int32_t channels, int batchingMode, bool noBatching)
{
    m_Channels = channels;
    // The test for -1 comes first because -1 has every bit set and would otherwise pass as having
    // the vertex channel. The two mode bits are packed above the flags, and CanBatch unpacks them.
    m_PassFlags =
        uint8_t((channels != -1 && (uint32_t(channels) & (1u << kShaderChannelVertex)) != 0 ? kPassBatchable : 0) |
                (noBatching ? kPassNoBatching : 0) | ((batchingMode & 3) << kPassBatchingModeShift));
}

// For a pass the caller has applied itself: this only records its channels and instancing layout,
// and touches no keywords. Without a material to ask, the layout and m_InstancingAllowed alone
// decide on instancing, and the stored request is 1.
void RenderNodeBatcher::SetAppliedPass(int32_t channels, int batchingMode, bool noBatching,
                                       const InstancingLayout* instancing)
{
    Flush();
    const bool instanced = instancing != nullptr && instancing->IsInstanced() && m_InstancingAllowed;
    m_Instancing = instanced ? instancing : nullptr;
    m_InstancingFlags = instanced ? uint8_t(kInstancingActive | (1u << kInstancingRequestShift)) : 0;
    TakePass(channels, batchingMode, noBatching);
}

int32_t RenderNodeBatcher::SetupPass(ShaderPassState& passState, const SharedMaterialData& material, Shader* shader,
                                     ShaderPass& pass, uint32_t nodePassFlags, bool noBatching,
                                     const InstancingLayout* instancingLayout, GrabTextureRecordMap* grabs)
{
    // The pending nodes were added under the pass being replaced.
    Flush();
    // Instancing needs the batcher, the material, the pass and the layout all to permit it, and
    // then the node to ask for it.
    const bool instancingPossible =
        m_InstancingAllowed && (material.flags & SharedMaterialData::kFlagInstancing) != 0 &&
        HasInstancingVariant(pass) && instancingLayout != nullptr && instancingLayout->IsInstanced();
    const bool instancing = instancingPossible && (nodePassFlags & kNodePassInstancing) != 0;
    m_Instancing = instancing ? instancingLayout : nullptr;
    // Bits 1 and 2 of the node's flags are kept as the request even when instancing is off. Flags
    // of 2 give a request of 1, flags of 4 a request of 2. BreaksBatch later compares them with
    // the next node's.
    m_InstancingFlags =
        uint8_t((instancing ? kInstancingActive : 0) | (((nodePassFlags >> 1) & 3u) << kInstancingRequestShift));
    ShaderKeywordSet& keywords = passState.GetKeywords();
    // Both keywords are set before the material is applied, since that call works from the same
    // pass state. They exclude each other: the procedural one is on only when ordinary instancing
    // is not.
    SetKeyword(keywords, InstancingKeyword(), instancing);
    SetKeyword(keywords, ProceduralInstancingKeyword(),
               !instancing && (nodePassFlags & kNodePassProceduralInstancing) != 0);
    const int32_t channels =
        Material::ApplySharedMaterialDataPass(material, passState, shader, pass, grabs, nullptr, nullptr);
    TakePass(channels, ShaderBatchingModeOf(shader), noBatching);
    return channels;
}

// Hands the gathered values to the device once, then empties the sheet, so a second call without
// new values does nothing. It has to follow the pass setup and come before the draw that uses the
// values.
void RenderNodeBatcher::ApplyPerDrawValues()
{
    if (!m_HasPerDrawValues)
        return;
    m_PerDraw->MergePendingProperties();
    m_Device->ApplyShaderProperties(*m_PerDraw);
    m_PerDraw->Clear(true);
    m_HasPerDrawValues = false;
}

bool RenderNodeBatcher::CanBatch(const RenderNode& node) const
{
    if ((m_PassFlags & kPassBatchable) == 0 || (node.drawFlags & 1u) == 0 || node.batchDrawCallback == nullptr)
        return false;
    const int mode = (m_PassFlags >> kPassBatchingModeShift) & 3;
    if (mode == kShaderBatchingNever)
        return false;
    // A fading node is kept out in this one mode only; the other modes ignore lodFade.
    return !(mode == kShaderBatchingNotWhileLODFading && node.lodFade != 0.0f);
}

// Reads m_Instancing without a null check, so it may be called only while instancing is active, as
// Add does.
bool RenderNodeBatcher::CanInstance(const RenderNode& node) const
{
    return node.GetRendererType() == kRendererTypeMesh && m_Instancing->IsCompatibleBlock(node.GetCustomProperties());
}

void RenderNodeBatcher::DrawAlone(const BatchDrawEntry& entry, uint32_t channels)
{
    const RenderNode& node = m_Nodes[entry.nodeIndex];
    if (node.renderCallback == nullptr)
        return;
    // The batch path leaves transforms to the batch callback, but a node drawn alone needs its own
    // matrix set first.
    SetDeviceWorldMatrix(node.worldMatrix, node.transformType);
    node.renderCallback(node, entry.subMeshIndex, channels);
}

void RenderNodeBatcher::Add(const BatchDrawEntry& entry)
{
    // The pass gave no channels, so the entry is not drawn. Its per-draw values are thrown away
    // too, or they would reach the next node that is drawn.
    if (m_Channels == -1)
    {
        m_HasPerDrawValues = false;
        m_PerDraw->Clear(true);
        return;
    }
    // Per-draw values belong to the draws still pending: those go first.
    if (m_HasPerDrawValues)
    {
        Flush();
        // Applied after the flush, the values reach this entry and the ones after it, but not
        // those added earlier.
        ApplyPerDrawValues();
    }
    const RenderNode& node = m_Nodes[entry.nodeIndex];
    const bool instancing = IsInstancing();
    // Instanced nodes carry their property blocks in the instance arrays.
    const bool blockChanged = !instancing && (node.customPropertiesHash[0] != m_PropertyBlockHash[0] ||
                                              node.customPropertiesHash[1] != m_PropertyBlockHash[1]);
    // With two nodes pending and a third that differs only in its property hash, the two are drawn
    // first, then the third's hash becomes the one later nodes are compared with.
    if (node.renderCallback != m_RenderCallback || node.batchDrawCallback != m_BatchCallback ||
        node.drawFlags != m_DrawKey[0] || blockChanged)
    {
        Flush();
        m_RenderCallback = node.renderCallback;
        m_BatchCallback = node.batchDrawCallback;
        m_DrawKey[0] = node.drawFlags;
        m_DrawKey[1] = node.batchingKey;
        m_PropertyBlockHash[0] = node.customPropertiesHash[0];
        m_PropertyBlockHash[1] = node.customPropertiesHash[1];
    }
    if (instancing ? !CanInstance(node) : !CanBatch(node))
    {
        // Drawing the pending entries first keeps the order in which the nodes were added.
        Flush();
        DrawAlone(entry, uint32_t(m_Channels));
        return;
    }
    m_Pending.push_back(entry);
}

// Tells whether a node can join the current batch without changing anything: 0 means it can.
// Otherwise the number gives the cause: 1 for another instancing request, 13 for another property
// block without instancing, 14 for a block the instancing layout cannot take.
int RenderNodeBatcher::BreaksBatch(const RenderNode& node, uint32_t nodePassFlags) const
{
    const bool instancing = IsInstancing();
    if (instancing && ((nodePassFlags >> 1) & 3u) != ((m_InstancingFlags >> kInstancingRequestShift) & 3u))
        return 1;
    if (node.customPropertiesHash[0] == m_PropertyBlockHash[0] &&
        node.customPropertiesHash[1] == m_PropertyBlockHash[1])
        return 0;
    if (!instancing)
        return 13;
    return m_Instancing->IsCompatibleBlock(node.GetCustomProperties()) ? 0 : 14;
}

void RenderNodeBatcher::Flush()
{
    if (m_Pending.empty())
        return;
    // m_Channels must still be that of the pass the entries were added under, which is why the
    // setup methods flush before TakePass.
    DrawNodes(m_Pending.data(), uint32_t(m_Pending.size()), uint32_t(m_Channels));
    m_Pending.resize_uninitialized(0);
}

// The first entry's node stands for the whole run, so all entries must share its callbacks and,
// without instancing, its property block. Add keeps to this through its flushes.
void RenderNodeBatcher::DrawNodes(const BatchDrawEntry* entries, uint32_t count, uint32_t channels)
{
    if (count == 0)
        return;
    if (IsInstancing())
    {
        // Each node type keeps its geometry in its own node data.
        const bool sprites = m_Nodes[entries[0].nodeIndex].GetRendererType() == kRendererTypeSprite;
        DrawInstancedBatch(*m_Instancing, m_Nodes, entries, count, channels,
                           sprites ? SpriteNodeInstancedSetup : MeshRendererInstancedSetup);
        return;
    }
    const RenderNode& node = m_Nodes[entries[0].nodeIndex];
    if (count == 1 || node.batchDrawCallback == nullptr)
    {
        for (uint32_t i = 0; i < count; ++i)
            DrawAlone(entries[i], channels);
        return;
    }
    // Two switches can turn dynamic batching off, one for the batcher's whole life and one for the
    // pass. The batch callback is still called, and is told the result.
    const bool dynamicBatching = m_DynamicBatchingAllowed && (m_PassFlags & kPassNoBatching) == 0;
    node.batchDrawCallback(m_Nodes, entries, count, dynamicBatching, channels);
}

// Draws one node under its own pass, outside any batch. m_Channels and m_PassFlags keep their
// earlier values, so a pass must be set again before the next Add.
void RenderNodeBatcher::DrawSingle(ShaderPassState& passState, const SharedMaterialData& material, Shader* shader,
                                   ShaderPass& pass, const BatchDrawEntry& entry, GrabTextureRecordMap* grabs)
{
    Flush();
    SetKeyword(passState.GetKeywords(), InstancingKeyword(), false);
    m_InstancingFlags = 0;
    m_Instancing = nullptr;
    const int32_t channels =
        Material::ApplySharedMaterialDataPass(material, passState, shader, pass, grabs, nullptr, nullptr);
    // Comes before the channel test, so that the sheet is emptied even when the pass gives nothing
    // to draw.
    ApplyPerDrawValues();
    if (channels == -1)
        return;
    DrawNodes(&entry, 1, uint32_t(channels));
}

void RenderNodeBatcher::SetSphericalHarmonics(const SphericalHarmonicsL2& sh)
{
    // The vectors go straight into the device's built-in block below, so nodes still pending would
    // otherwise be lit by them.
    Flush();
    m_PerDraw->ReserveProperties(m_PerDraw->GetPropertyCount() + SphericalHarmonicsL2::kShaderConstantCount);
    ApplySphericalHarmonics(*this, *m_Builtins, sh);
}

// Writes the vectors both to the built-in block and to the per-draw sheet. It neither flushes nor
// reserves room, which SetSphericalHarmonics does before calling it.
void ApplySphericalHarmonics(RenderNodeBatcher& batcher, BuiltinShaderParams& block, const SphericalHarmonicsL2& sh)
{
    Vector4f vectors[SphericalHarmonicsL2::kShaderConstantCount];
    sh.GetShaderConstants(vectors);
    StoreSHVectors(block, vectors);
    AppendSHVectors(batcher.GetPerDrawProperties(), vectors);
    batcher.MarkPerDrawValues();
}

void SetSphericalHarmonicsParams(BuiltinShaderParams& block, const SphericalHarmonicsL2& sh)
{
    Vector4f vectors[SphericalHarmonicsL2::kShaderConstantCount];
    sh.GetShaderConstants(vectors);
    StoreSHVectors(block, vectors);
}

// The vectors are appended as known new properties, so the sheet must not hold them already.
void SetSphericalHarmonicsOnSheet(DynamicPropertySheet& sheet, const SphericalHarmonicsL2& sh)
{
    Vector4f vectors[SphericalHarmonicsL2::kShaderConstantCount];
    sh.GetShaderConstants(vectors);
    sheet.ReserveProperties(sheet.GetPropertyCount() + SphericalHarmonicsL2::kShaderConstantCount);
    AppendSHVectors(sheet, vectors);
}

// Changes the sign at once and flushes no batcher, so nodes pending under the other sign have to
// be drawn before this call.
void SetOddNegativeScaleSign(GfxDevice& device, bool odd)
{
    const int slot = WorldTransformParamsSlot();
    if (slot < 0)
        return;
    BuiltinShaderParams& block = device.GetBuiltinParams();
    block.vectors[slot].w = odd ? -1.0f : 1.0f;
    block.dirty = true;
}

// Returns the first difference found, in the order of the tests, so a pair that differs in both
// pass and lightmaps reports the pass.
int CompareBatchKeys(const RenderNodeBatchKey& a, const RenderNodeBatchKey& b)
{
    if (a.material != b.material || a.shader != b.shader)
        return kBatchKeyMaterial;
    if (a.pass != b.pass)
        return kBatchKeyPass;
    // The exclusive or leaves just the bits that differ: 0x8001 against 0x0001 gives 0x8000, which
    // is bit 15, the odd negative scale.
    const uint32_t packed = a.packed ^ b.packed;
    if ((packed & (1u << 15)) != 0)
        return kBatchKeyOddNegativeScale;
    if ((packed & (3u << 16)) != 0)
        return kBatchKeyLODFade;
    if (packed != 0)
        return kBatchKeyOther;
    if (a.lightmapIndices != b.lightmapIndices)
        return kBatchKeyLightmaps;
    return kBatchKeySame;
}

// The stencil reference is looked at only when the keys are equal. References 0x21 and 0x01 differ
// in bit 5 and give the shadow range; 0x03 and 0x01 differ in the low four bits and give the light
// layers.
int CompareBatchKeysAndStencil(const RenderNodeBatchKey& a, const RenderNodeBatchKey& b)
{
    const int keys = CompareBatchKeys(a, b);
    if (keys != kBatchKeySame)
        return keys;
    const uint32_t stencil = uint32_t(a.stencilRef ^ b.stencilRef);
    if (stencil == 0)
        return kBatchKeySame;
    if ((stencil & (1u << 5)) != 0)
        return kBatchKeyShadowRange;
    if ((stencil & 0xFu) != 0)
        return kBatchKeyLightLayers;
    return kBatchKeyOther;
}
