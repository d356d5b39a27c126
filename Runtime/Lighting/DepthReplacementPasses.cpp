/*
 * Draws visible objects again for depth, through shader shadow-caster passes, or with a
 * replacement shader. A pass collects entries from the culled nodes or from an object list, gives
 * each a packed sort key, sorts them in a job and draws them in ranges through an asynchronous
 * device command that waits for the sort. Entries hold node indices, so the pass keeps a reference
 * on the culling data until the device drops it. Each range draws with its own copy of the shader
 * pass state. The camera functions at the end wrap this with a context or with the binding and
 * restoring of targets.
 */
#include "Runtime/Lighting/DepthReplacementPasses.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Nodes whose cast-shadows mode (renderer flags bits 6-7) is "shadows only".
constexpr uint32_t kShadowsOnlyFlags = 3u << 6;
// A further range is allowed for each full 256 entries, so that short lists are not split into
// many small draws.
constexpr uint32_t kEntriesPerScratch = 256;

int BuiltinVectorSlot(const char* name)
{
    // Stays -1 when the name is unknown, which the caller tests before writing.
    int index = -1;
    FindBuiltinVectorParam(name, &index);
    return index;
}

int Keyword(const char* name)
{
    return GetShaderKeywordIndex(name);
}

void SetKeyword(ShaderKeywordSet& keywords, int keyword, bool on)
{
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

// The LOD-fade bits of a draw key: fading at all, and fading by percentage (negative).
uint32_t LODFadeBits(float fade)
{
    // A fade of 0 gives 0, 0.5 gives 1 and -0.5 gives 3; 2 alone cannot occur, because a negative
    // fade is also non-zero.
    return (fade != 0.0f ? 1u : 0u) | (fade < 0.0f ? 2u : 0u);
}

bool DynamicBatchingEnabled()
{
    const BuildSettings* settings = GetBuildSettings();
    return settings != nullptr && settings->m_EnableDynamicBatching;
}

int32_t CurrentShadowProjection()
{
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    // Without loaded quality settings the default of a freshly made QualitySetting stands in.
    return quality != nullptr ? quality->GetCurrent().shadowProjection : QualitySetting().shadowProjection;
}

// Null for a slot outside the node's materials, an empty slot, or a material without a usable
// shader. Both entry builders rely on this check and then use the shader and its runtime shader
// untested.
const SharedMaterialData* MaterialOf(const RenderNode& node, int slot)
{
    if (slot < 0 || slot >= node.materialCount || node.materials == nullptr)
        return nullptr;
    const SharedMaterialData* material = node.materials[slot].sharedData;
    if (material == nullptr || material->shader == nullptr || material->shader->GetRuntimeShader() == nullptr)
        return nullptr;
    return material;
}

uint64_t KeyOf(const RenderNode& node, const SharedMaterialData& material, float depth, int subShader)
{
    return MakeDepthOrReplacementKey(GetStaticBatchID(node), node.IsStaticBatched(), node.settings.firstSubMesh,
                                     material.ownerInstanceID, depth, subShader);
}

// The view-space z of the bounds' centre: the matrix's third row applied to the point, without
// working out x and y.
float ViewDepthOf(const RenderNode& node, const Matrix4x4f& m)
{
    const Vector3f c = node.worldAABB.GetCenter();
    return m.Get(2, 0) * c.x + m.Get(2, 1) * c.y + m.Get(2, 2) * c.z + m.Get(2, 3);
}

// Appends the depth entry of one material slot unless the rules leave it out; queue is the
// object's render queue, or INT32_MIN for the slot's own.
void AddDepthEntry(const RenderNode& node, uint32_t nodeIndex, int slot, int32_t queue, int presetSubShader,
                   float depth, const ReplacementShaderRecord& replacement, DepthPass& pass)
{
    const SharedMaterialData* material = MaterialOf(node, slot);
    if (material == nullptr)
        return;
    Shader* shader = material->shader;
    // INT32_MIN marks "not given" because a negative custom queue already has a meaning of its
    // own: take the shader's queue.
    if (queue == INT32_MIN)
    {
        queue = node.materials[slot].customRenderQueue;
        if (queue < 0)
            queue = shader->GetRuntimeShader()->m_RenderQueue;
    }
    if (queue > kLastOpaqueRenderQueue)
        return;
    // A preset index is taken as it stands. Otherwise the replacement's matching sub-shader is
    // searched for, or the material shader's active one is used; a negative result leaves the slot
    // out.
    int subShader = presetSubShader;
    if (subShader < 0)
        subShader = replacement.shader != nullptr
                        ? FindReplacementSubShader(*shader, *replacement.shader, replacement.tag, *material)
                        : shader->GetRuntimeShader()->m_ActiveSubShader;
    if (subShader < 0)
        return;
    // The sub-shader index belongs to the shader that is drawn, so the two are stored together in
    // the entry. The material still comes from the object and supplies the properties.
    Shader* drawn = replacement.shader != nullptr ? replacement.shader : shader;
    int passIndex = 0;
    // Depth is drawn with the shadow-caster pass, so a sub-shader without one adds no entry.
    if (drawn->GetShadowCasterPass(subShader, passIndex) == nullptr)
        return;
    pass.entries.push_back(DepthPassEntry{KeyOf(node, *material, depth, subShader), nodeIndex, subShader, drawn, slot});
}

// Takes a slot of any render queue, unlike AddDepthEntry, provided the replacement shader has a
// matching sub-shader. The replacement shader must not be null; both builders return before this
// when it is.
void AddReplacementEntry(const RenderNode& node, uint32_t nodeIndex, int slot, float depth,
                         const ReplacementShaderRecord& replacement, ReplacementPass& pass)
{
    const SharedMaterialData* material = MaterialOf(node, slot);
    if (material == nullptr)
        return;
    const int subShader = FindReplacementSubShader(*material->shader, *replacement.shader, replacement.tag, *material);
    if (subShader < 0)
        return;
    ReplacementEntry entry;
    entry.key = KeyOf(node, *material, depth, subShader);
    entry.nodeIndex = nodeIndex;
    entry.subShader = subShader;
    entry.shader = replacement.shader;
    entry.materialIndex = slot;
    entry.lodFade = node.lodFade;
    entry.sortingKey = node.settings.sortingKey;
    entry.sortingGroupWord = node.settings.sortingGroupWord;
    entry.drawOrder = GetSecondarySortValue(node);
    pass.entries.push_back(entry);
}

// The smaller of the two counts, so that an index below it is valid in the node array as well as
// among the renderer nodes.
uint32_t NodeCountOf(const RenderNodeQueue& nodes)
{
    return std::min(nodes.GetRendererNodeCount(), uint32_t(nodes.GetNodeArraySize()));
}

void SortDepthEntries(void* userData)
{
    // The job receives the pass pointer itself, so one cast suffices here; the draw functions get
    // it as the Arg base and have to go through that type first.
    DepthPass& pass = *static_cast<DepthPass*>(userData);
    std::sort(pass.entries.begin(), pass.entries.end(), CompareDepthPassEntries);
}

void SortReplacementEntries(void* userData)
{
    ReplacementPass& pass = *static_cast<ReplacementPass*>(userData);
    std::sort(pass.entries.begin(), pass.entries.end(), CompareReplacementEntries);
}

const RenderNode* NodesOf(const CullResultsSharedData& data)
{
    return data.visibleNodes.GetNodes().data();
}

// Draws one range of sorted depth entries. Neighbours with equal keys are gathered in the batcher
// and drawn together; a change of key, or a node the batcher cannot join, flushes what is waiting
// and sets up the pass anew.
void DrawDepthRange(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
{
    DepthOrReplacementPassScratch& scratch = *static_cast<DepthOrReplacementPassScratch*>(base);
    // The pointer was passed as the Arg base, so it is cast back to that type before the step down
    // to DepthPass; a direct cast from void would be wrong if the base lay at another address.
    const DepthPass& pass = *static_cast<const DepthPass*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
    GfxDevice& device = *scratch.device;
    const RenderNode* nodes = NodesOf(*pass.sharedData);
    ShaderPassState& passState = scratch.passState;
    RenderNodeBatcher batcher(&scratch, nodes, pass.dynamicBatching, pass.instancing, false);
    LODFadeCache lodFade;
    lodFade.Init(batcher);

    device.SetViewMatrix(pass.worldToCamera);
    static const int biasSlot = BuiltinVectorSlot("virel_LightShadowBias");
    // Shadow-caster passes may apply the light's bias. It is zeroed here so that the camera's
    // depth is not shifted by values left from shadow drawing.
    if (biasSlot >= 0)
    {
        BuiltinShaderParams& block = device.GetBuiltinParams();
        block.vectors[biasSlot] = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        block.dirty = true;
    }
    static const int shadowsDepth = Keyword("SHADOWS_DEPTH");
    static const int splitSpheres = Keyword("SHADOWS_SPLIT_SPHERES");
    // These keywords are changed in the scratch's own copy of the pass state, so ranges do not
    // disturb each other or the caller.
    passState.GetKeywords().Enable(shadowsDepth);
    SetKeyword(passState.GetKeywords(), splitSpheres, pass.shadowProjection == 1);

    RenderNodeBatchKey last;
    // Until the first set-up there is no earlier key to compare with, so the first drawn entry
    // must start a batch.
    bool haveLast = false;
    const int32_t end = scratch.firstEntry + scratch.entryCount;
    for (int32_t i = scratch.firstEntry; i < end; ++i)
    {
        const DepthPassEntry& entry = pass.entries[size_t(i)];
        const RenderNode& node = nodes[entry.nodeIndex];
        const SharedMaterialData* material = node.materials[entry.materialIndex].sharedData;
        int passIndex = 0;
        ShaderPass* casterPass = entry.shader->GetShadowCasterPass(entry.subShader, passIndex);
        if (material == nullptr || casterPass == nullptr)
            continue;
        const bool odd = (node.transformType & kRenderNodeOddNegativeScale) != 0;
        const uint32_t lodBits = LODFadeBits(node.lodFade);
        RenderNodeBatchKey key;
        key.material = material;
        key.shader = entry.shader;
        key.pass = casterPass;
        key.packed = RenderNodeBatchKey::Pack(entry.subShader, odd, lodBits);
        // One fixed value for the whole pass: depth does not depend on lightmaps, so they must not
        // split batches.
        key.lightmapIndices = 0xFFFFFFFFu;
        // Applied for each entry, also inside a batch, because the key holds only whether and how
        // an object fades: fades of 0.3 and 0.6 have the same bits.
        lodFade.Apply(node.lodFade);
        if (!haveLast || CompareBatchKeys(key, last) != kBatchKeySame || batcher.BreaksBatch(node, 0) != 0)
        {
            // The waiting entries belong to the old state and must be drawn before the keywords,
            // winding and pass change.
            batcher.Flush();
            last = key;
            haveLast = true;
            // Turns the bits back into a sign: 3 gives -1, 1 gives 1 and 0 gives 0.
            SetLODFadeKeywords(passState, lodBits == 3u ? -1 : (lodBits == 1u ? 1 : 0));
            SetOddNegativeScaleSign(device, odd);
            batcher.SetupPass(passState, *material, entry.shader, *casterPass, 0, false, nullptr, nullptr);
        }
        batcher.Add(BatchDrawEntry{entry.nodeIndex, GetRenderNodeSubMesh(node, entry.materialIndex)});
    }
    // The last batch has no successor to flush it.
    batcher.Flush();
    static const int instancingKeyword = Keyword("INSTANCING_ON");
    // Batches may have turned instancing on, so the keyword is cleared before the pass state is
    // left.
    passState.GetKeywords().Disable(instancingKeyword);
}

// Draws one range of replacement entries without joining neighbours: an object goes through the
// passes of its sub-shader in order before the next object begins. The sorted order of the objects
// is therefore kept exactly.
void DrawReplacementRange(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
{
    DepthOrReplacementPassScratch& scratch = *static_cast<DepthOrReplacementPassScratch*>(base);
    const ReplacementPass& pass =
        *static_cast<const ReplacementPass*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
    GfxDevice& device = *scratch.device;
    const RenderNode* nodes = NodesOf(*pass.sharedData);
    ShaderPassState& passState = scratch.passState;
    RenderNodeBatcher batcher(&scratch, nodes, pass.dynamicBatching, true, false);
    LODFadeCache lodFade;
    lodFade.Init(batcher);
    device.SetViewMatrix(pass.worldToCamera);
    const int32_t end = scratch.firstEntry + scratch.entryCount;
    for (int32_t i = scratch.firstEntry; i < end; ++i)
    {
        const ReplacementEntry& entry = pass.entries[size_t(i)];
        const RenderNode& node = nodes[entry.nodeIndex];
        const SharedMaterialData* material = node.materials[entry.materialIndex].sharedData;
        const RuntimeShader* runtime = entry.shader->GetRuntimeShader();
        // A negative sub-shader index turns into a huge unsigned number and fails the same range
        // test.
        if (material == nullptr || runtime == nullptr || size_t(entry.subShader) >= runtime->m_SubShaders.size())
            continue;
        lodFade.Apply(entry.lodFade);
        // Set per entry, since there is no batch key here to notice a change of winding.
        SetOddNegativeScaleSign(device, (node.transformType & kRenderNodeOddNegativeScale) != 0);
        const BatchDrawEntry draw{entry.nodeIndex, GetRenderNodeSubMesh(node, entry.materialIndex)};
        for (ShaderPass* shaderPass : runtime->m_SubShaders[size_t(entry.subShader)]->m_Passes)
            batcher.DrawSingle(passState, *material, entry.shader, *shaderPass, draw, nullptr);
    }
    static const int instancingKeyword = Keyword("INSTANCING_ON");
    passState.GetKeywords().Disable(instancingKeyword);
}

// Sorts the entries in a job and draws them in one command; the pass and the scratches are
// dropped through the device.
template <typename Pass>
void SortAndDraw(Pass* pass, JobFunc sort, GfxDeviceAsyncCommand::Function draw, const ShaderPassState& passState)
{
    GfxDevice& device = GetGfxDevice();
    // From here until the fence is passed the job owns the order of the entries; this thread may
    // read their number, which sorting does not change, but not the entries themselves.
    SubmitJob(pass->sortFence, sort, pass);
    const uint32_t count = uint32_t(pass->entries.size());
    dynamic_array<int32_t> ranges(kMemTempAlloc);
    BuildDepthPassRanges(count, device.GetRenderJobCount(int(count)), ranges);
    dynamic_array<GfxDeviceAsyncCommand::ArgScratch*> scratches(kMemTempAlloc);
    // The ranges come as pairs of first entry and count. The scratches and the pass use the job
    // allocator because the command may still need them after this function returns, while the two
    // local arrays do not.
    for (size_t i = 0; i + 1 < ranges.size(); i += 2)
        scratches.push_back(VIREL_NEW(DepthOrReplacementPassScratch, kMemTempJobAlloc)(kMemTempJobAlloc, passState,
                                                                                       ranges[i], ranges[i + 1]));
    device.ExecuteAsyncCommand(int(scratches.size()), draw, scratches.data(),
                               static_cast<GfxDeviceAsyncCommand::Arg*>(pass), pass->sortFence);
    for (GfxDeviceAsyncCommand::ArgScratch* scratch : scratches)
        device.ReleaseAsyncCommandArg(scratch);
    // A command that never ran leaves the sort to finish before its entries go.
    WaitForJobTicket(pass->sortFence);
    // Gives up the caller's hold on the pass, which therefore must not be used after SortAndDraw.
    device.ReleaseAsyncCommandArg(pass);
}

// The context must have shared data, which the callers check first. The view matrix is copied, so
// later changes to the context do not reach the pass.
template <typename Pass> Pass* MakePass(const RenderLoopContext& context)
{
    return VIREL_NEW(Pass, kMemTempJobAlloc)(kMemTempJobAlloc, *context.sharedData, context.worldToCamera);
}
} // namespace

template <typename Entry>
DepthOrReplacementPassArg<Entry>::DepthOrReplacementPassArg(MemoryLabel label, CullResultsSharedData& data,
                                                            const Matrix4x4f& view)
    : Arg(label), sharedData(&data), entries(label), worldToCamera(view)
{
    // Entries refer to nodes by index, so the culling data has to live as long as the pass, even
    // when the context that led to it is gone.
    data.AddRef();
}

template <typename Entry> DepthOrReplacementPassArg<Entry>::~DepthOrReplacementPassArg()
{
    CullResultsSharedData* data = sharedData;
    sharedData = nullptr;
    if (data != nullptr)
        data->Release();
    entries.release_storage();
}

// The constructor and destructor are defined in this file, so the two entry types in use are
// instantiated here for code that includes just the header. A new entry type needs a line of its
// own.
template class DepthOrReplacementPassArg<DepthPassEntry>;
template class DepthOrReplacementPassArg<ReplacementEntry>;

DepthOrReplacementPassScratch::DepthOrReplacementPassScratch(MemoryLabel label, const ShaderPassState& source,
                                                             int32_t first, int32_t count)
    : ArgScratch(label), passState(label), firstEntry(first), entryCount(count)
{
    // A full copy lets several ranges change keywords and state at once without touching the
    // source.
    passState.CopyFrom(source);
    passState.SetStateWord(passState.GetStateWord() & ~0xFF);
}

void DepthOrReplacementPassScratch::ReleaseExecutionReferences()
{
    // The device is lent for the execution only, so the pointer is dropped rather than released.
    device = nullptr;
}

// Packs the sort order into one number, weightiest first: sub-shader in bits 56 to 63,
// static-batch range from 42, coarse depth from 32, material from 24, first sub-mesh from 16 and
// static-batch id from 0. Fields are cut to their width, so equal keys do not prove equal objects;
// the draw loops compare or set the real state.
uint64_t MakeDepthOrReplacementKey(uint32_t staticBatchID, bool staticBatched, uint32_t firstSubMesh,
                                   int32_t materialBatchingID, float depth, int subShader)
{
    uint32_t depthBits;
    std::memcpy(&depthBits, &depth, sizeof(depthBits));
    // Nodes outside static batches share the highest value, which puts them behind static batches
    // with a lower id and lets depth order them. Static batches are kept together first and sorted
    // by depth within that.
    const uint64_t batchRange = staticBatched ? (staticBatchID & 0x3FFFu) : 0x3FFFu;
    // The ten bits of the depth are its sign, exponent and first mantissa bit: -1 gives 0x2FE,
    // -1.5 gives 0x2FF and -2 gives 0x300, so among negative depths the one closer to zero comes
    // first.
    return uint64_t(staticBatchID & 0xFFFFu) | (uint64_t(firstSubMesh & 0xFFu) << 16) |
           (uint64_t((uint32_t(materialBatchingID) >> 1) & 0xFFu) << 24) | (uint64_t(depthBits >> 22) << 32) |
           (batchRange << 42) | (uint64_t(uint32_t(subShader) & 0xFFu) << 56);
}

bool CompareDepthPassEntries(const DepthPassEntry& a, const DepthPassEntry& b)
{
    // Equal keys fall back to the material slot, so the slots of one node that share a key are
    // drawn in slot order.
    if (a.key != b.key)
        return a.key < b.key;
    return a.materialIndex < b.materialIndex;
}

bool CompareReplacementEntries(const ReplacementEntry& a, const ReplacementEntry& b)
{
    // The explicit sorting key outranks the packed key, so batching and depth order objects only
    // inside one sorting key.
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey;
    if (a.key != b.key)
        return a.key < b.key;
    // The larger value comes first, but GetSecondarySortValue gives 0 for each node, so this step
    // leaves such entries equal.
    return a.drawOrder > b.drawOrder;
}

// Fills the pass from the visible renderer nodes, one entry for each material slot that qualifies.
// The slots share one depth, and each takes its own material's queue.
void BuildDepthPassFromNodes(const RenderNodeQueue& nodes, const Matrix4x4f& worldToCamera,
                             const ReplacementShaderRecord& replacement, DepthPass& pass)
{
    const uint32_t count = NodeCountOf(nodes);
    for (uint32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = nodes.GetNode(i);
        // Both bits have to be set; testing for a non-zero result would also skip nodes with one
        // of the other cast-shadows modes.
        if ((node.settings.rendererFlags & kShadowsOnlyFlags) == kShadowsOnlyFlags)
            continue;
        const float depth = ViewDepthOf(node, worldToCamera);
        for (int j = 0; j < node.materialCount; ++j)
            AddDepthEntry(node, i, j, INT32_MIN, -1, depth, replacement, pass);
    }
    pass.dynamicBatching = DynamicBatchingEnabled();
    pass.instancing = true;
    pass.shadowProjection = CurrentShadowProjection();
}

// Fills the pass from a loop's object list. Queue, material slot and sort distance were settled
// when the list was made and are reused, so the depth pass follows the same choices.
void BuildDepthPassFromObjects(const RenderNodeQueue& nodes, const dynamic_array<RenderObjectData>& objects,
                               const ReplacementShaderRecord& replacement, DepthPass& pass)
{
    const uint32_t count = NodeCountOf(nodes);
    for (const RenderObjectData& object : objects)
    {
        // The index is checked before GetNode, as the list could name a node beyond the usable
        // count.
        if (object.nodeIndex >= count)
            continue;
        // The object's sub-shader was chosen by the same replacement record when there is one.
        const int preset = replacement.shader != nullptr ? object.subShader : -1;
        AddDepthEntry(nodes.GetNode(object.nodeIndex), object.nodeIndex, object.materialIndex, object.renderQueue,
                      preset, object.sortDistance, replacement, pass);
    }
    pass.dynamicBatching = DynamicBatchingEnabled();
    pass.instancing = true;
    pass.shadowProjection = CurrentShadowProjection();
}

void BuildReplacementPassFromNodes(const RenderNodeQueue& nodes, const ReplacementShaderRecord& replacement,
                                   ReplacementPass& pass)
{
    pass.dynamicBatching = DynamicBatchingEnabled();
    // No replacement shader leaves the pass empty but otherwise usable, and protects
    // AddReplacementEntry from a null shader.
    if (replacement.shader == nullptr)
        return;
    const uint32_t count = NodeCountOf(nodes);
    for (uint32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = nodes.GetNode(i);
        const float depth = ViewDepthOf(node, pass.worldToCamera);
        for (int j = 0; j < node.materialCount; ++j)
            AddReplacementEntry(node, i, j, depth, replacement, pass);
    }
}

void BuildReplacementPassFromObjects(const RenderNodeQueue& nodes, const dynamic_array<RenderObjectData>& objects,
                                     const ReplacementShaderRecord& replacement, ReplacementPass& pass)
{
    pass.dynamicBatching = DynamicBatchingEnabled();
    if (replacement.shader == nullptr)
        return;
    const uint32_t count = NodeCountOf(nodes);
    for (const RenderObjectData& object : objects)
        if (object.nodeIndex < count)
            AddReplacementEntry(nodes.GetNode(object.nodeIndex), object.nodeIndex, object.materialIndex,
                                object.sortDistance, replacement, pass);
}

// Splits the items into consecutive ranges, at least one and at most jobCount. 700 items and 4
// jobs give min(4, 700 / 256 + 1) = 3 ranges: (0, 233), (233, 233) and (466, 234).
void BuildDepthPassRanges(uint32_t itemCount, int jobCount, dynamic_array<int32_t>& firstAndCount)
{
    firstAndCount.clear();
    // Zero items still give the single range (0, 0), and a job count below 1 counts as 1, so the
    // division below cannot be by zero.
    const uint32_t scratches =
        std::max(1u, std::min(uint32_t(std::max(jobCount, 1)), itemCount / kEntriesPerScratch + 1));
    const uint32_t perScratch = itemCount / scratches;
    for (uint32_t i = 0; i < scratches; ++i)
    {
        const uint32_t first = i * perScratch;
        firstAndCount.push_back(int32_t(first));
        // The last range takes the remainder of the division; without it the final items would not
        // be drawn.
        firstAndCount.push_back(int32_t(i + 1 == scratches ? itemCount - first : perScratch));
    }
}

void RenderDepthPassFromNodes(const RenderLoopContext& context, const ReplacementShaderRecord& replacement,
                              ShaderPassState& passState)
{
    // Tested before the pass is made, since MakePass uses the shared data without a check. The
    // same guard opens the other three functions.
    if (context.sharedData == nullptr || NodeCountOf(context.sharedData->visibleNodes) == 0)
        return;
    DepthPass* pass = MakePass<DepthPass>(context);
    BuildDepthPassFromNodes(context.sharedData->visibleNodes, context.worldToCamera, replacement, *pass);
    // Hands the pass over; SortAndDraw releases it.
    SortAndDraw(pass, &SortDepthEntries, &DrawDepthRange, passState);
}

void RenderDepthPassFromObjects(const dynamic_array<RenderObjectData>& objects, const RenderLoopContext& context,
                                const ReplacementShaderRecord& replacement, ShaderPassState& passState)
{
    if (objects.empty() || context.sharedData == nullptr)
        return;
    DepthPass* pass = MakePass<DepthPass>(context);
    BuildDepthPassFromObjects(context.sharedData->visibleNodes, objects, replacement, *pass);
    SortAndDraw(pass, &SortDepthEntries, &DrawDepthRange, passState);
}

void RenderReplacementPassFromNodes(const RenderLoopContext& context, Shader* replacementShader, const char* tagName,
                                    ShaderPassState& passState)
{
    if (context.sharedData == nullptr || NodeCountOf(context.sharedData->visibleNodes) == 0 ||
        replacementShader == nullptr)
        return;
    ReplacementShaderRecord replacement;
    replacement.shader = replacementShader;
    // A null or empty tag name means no tag, which is a different request from looking up a tag
    // with an empty name.
    replacement.tag = tagName != nullptr && tagName[0] != '\0' ? GetShaderTagID(tagName, std::strlen(tagName))
                                                               : int32_t(kShaderTagNone);
    ReplacementPass* pass = MakePass<ReplacementPass>(context);
    BuildReplacementPassFromNodes(context.sharedData->visibleNodes, replacement, *pass);
    SortAndDraw(pass, &SortReplacementEntries, &DrawReplacementRange, passState);
}

void RenderReplacementPassFromObjects(const dynamic_array<RenderObjectData>& objects, const RenderLoopContext& context,
                                      const ReplacementShaderRecord& replacement, ShaderPassState& passState)
{
    if (objects.empty() || context.sharedData == nullptr || replacement.shader == nullptr)
        return;
    ReplacementPass* pass = MakePass<ReplacementPass>(context);
    BuildReplacementPassFromObjects(context.sharedData->visibleNodes, objects, replacement, *pass);
    SortAndDraw(pass, &SortReplacementEntries, &DrawReplacementRange, passState);
}

namespace
{
// A context of its own for a pass drawn before the camera's loops make theirs; the pass keeps
// its own reference on the shared data, so the context goes right after.
template <typename Draw> void WithCameraContext(Camera& camera, CullResultsSharedData& sharedData, Draw draw)
{
    RenderLoopContext* context = NewRenderLoopContext(camera, sharedData);
    // The matrix has to be set before the draw, because the pass copies it from the context when
    // it is made.
    context->worldToCamera = camera.GetWorldToCameraMatrix();
    draw(*context);
    context->Release();
}
} // namespace

void RenderCameraDepthPass(Camera& camera, CullResultsSharedData& sharedData, Shader* replacementShader,
                           int32_t replacementTag, ShaderPassState& passState)
{
    ReplacementShaderRecord replacement;
    replacement.shader = replacementShader;
    // Without a replacement shader the tag is dropped as well, and the objects are drawn with
    // their own shaders' shadow-caster passes.
    replacement.tag = replacementShader != nullptr ? replacementTag : int32_t(kShaderTagNone);
    WithCameraContext(camera, sharedData,
                      [&](RenderLoopContext& context) { RenderDepthPassFromNodes(context, replacement, passState); });
}

void RenderCameraReplacementPass(Camera& camera, CullResultsSharedData& sharedData, Shader* replacementShader,
                                 const char* tagName, ShaderPassState& passState)
{
    WithCameraContext(camera, sharedData,
                      [&](RenderLoopContext& context)
                      { RenderReplacementPassFromNodes(context, replacementShader, tagName, passState); });
}

namespace
{
// Lets the caller avoid binding the depth texture for a list from which AddDepthEntry would reject
// each object by its queue.
bool HasOpaqueObject(const dynamic_array<RenderObjectData>& objects)
{
    for (const RenderObjectData& object : objects)
        if (object.renderQueue <= kLastOpaqueRenderQueue)
            return true;
    return false;
}

// The graphics settings' depth-normals shader, when it is on.
Shader* DepthNormalsShader()
{
    GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr)
        return nullptr;
    const BuiltinShaderSettings& depthNormals = settings->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals);
    // Mode 0 is off, even if a shader is still assigned.
    return depthNormals.m_Mode != 0 ? depthNormals.m_Shader.Get() : nullptr;
}

void BindWithDepth(RenderTexture& texture, RenderSurfaceBase* depth)
{
    RenderSurfaceBase* color = texture.GetColorSurface();
    // The viewport is kept so that the pass covers the same pixels as the camera's own drawing.
    RenderTexture::SetActiveSurfaces(1, &color, depth, &texture, 0, -1, -1, kRTActiveKeepViewport);
}
} // namespace

// Draws the listed objects into the camera's depth and depth-normals textures, as far as each is
// wanted, then binds the camera's target again. Both passes test against the same depth surface.
// When neither can be drawn it returns before touching the bindings.
void RenderCameraDepthTextures(RenderLoopContext& context, RenderTexture* depthTexture,
                               RenderTexture* depthNormalsTexture, const dynamic_array<RenderObjectData>& objects,
                               bool depthIsSingleSurface, bool skipDepth, bool /*forRemainder*/,
                               ShaderPassState& passState)
{
    if (objects.empty() || context.camera == nullptr || context.sharedData == nullptr)
        return;
    // The depth pass draws opaque objects only.
    const bool drawDepth = !skipDepth && depthTexture != nullptr && HasOpaqueObject(objects);
    Shader* depthNormals = depthNormalsTexture != nullptr ? DepthNormalsShader() : nullptr;
    if (!drawDepth && depthNormals == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // The active surfaces are read before the first bind, as they are what the last line restores.
    RenderSurfaceBase* cameraColor = device.GetActiveRenderColorSurface(0);
    RenderSurfaceBase* cameraDepth = device.GetActiveRenderDepthSurface();
    RenderTexture* cameraTexture = context.camera->GetCurrentTargetTexture();
    // A single-surface depth texture brings its own depth; otherwise the camera's depth surface is
    // attached and the texture receives its depth as colour. The depth-normals pass uses the same
    // choice.
    RenderSurfaceBase* depth =
        depthIsSingleSurface && depthTexture != nullptr ? depthTexture->GetDepthSurface() : cameraDepth;
    if (drawDepth)
    {
        BindWithDepth(*depthTexture, depth);
        RenderDepthPassFromObjects(objects, context, context.noReplacement, passState);
    }
    if (depthNormals != nullptr)
    {
        // The replacement's sub-shader is matched through the "RenderType" tag, whose id is looked
        // up once.
        static const int32_t renderType = GetShaderTagID("RenderType", std::strlen("RenderType"));
        ReplacementShaderRecord replacement;
        replacement.shader = depthNormals;
        replacement.tag = renderType;
        BindWithDepth(*depthNormalsTexture, depth);
        RenderReplacementPassFromObjects(objects, context, replacement, passState);
    }
    // The last object drawn may have had an odd negative scale, and its inverted winding would
    // carry over into the camera's next draws.
    device.SetInvertWinding(false);
    RenderTexture::SetActiveSurfaces(1, &cameraColor, cameraDepth, cameraTexture, 0, -1, -1, kRTActiveKeepViewport);
}
