/*
 * Draws one list of visible objects, opaque or transparent, with forward lighting.
 * ForwardRenderObjects copies the list into a loop object, and PrepareForwardLoop gives each
 * object a light block and, where it can draw, pass entries, noting which lights need shadow maps.
 * A job sorts the entries while the maps are rendered; DrawForwardRange then walks the sorted
 * entries and batches neighbours that share state. Light blocks and shadow-range flags are found
 * by object index, so sorting moves nothing but the entries. The maps must exist before the draws
 * and are released after the sort has ended.
 */
#include "Runtime/Lighting/ForwardRenderLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ReflectionProbeBlending.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/ShadowCasterCulling.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/LightmapSetup.h"
#include "Runtime/Lighting/PerObjectLightSetup.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Lighting/ShadowMapRendering.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderProgram.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The final transparent range stops its leftover callback nodes below this queue: one at 4999
// still runs there, one at 5000 does not.
constexpr int32_t kTransparentEndQueue = 5000;
// Tested against a node's rendererFlags in PrepareForwardLoop: without this bit an object neither
// receives shadows nor widens any light's receiver bounds.
constexpr uint32_t kReceiveShadowsFlag = 1u << 8;
// Indices from here up mean that the node has no lightmap, so 0xFFFD is the highest index that
// still counts as lightmapped, and 0xFFFE and 0xFFFF both count as none.
constexpr uint32_t kNoLightmap = 0xFFFE;

bool IsLightmapped(const RenderNode& node)
{
    return node.settings.lightmapIndex < kNoLightmap;
}

int Keyword(const char* name)
{
    return GetShaderKeywordIndex(name);
}

// Looks a light up by its index among the visible lights. The main record is tried first, and only
// when hasMainShadow is set, because its contents mean nothing before that. The pointer leads into
// the loop itself, so it holds only while shadowedLights does not grow; recording is over by the
// time anything is drawn.
const ForwardShadowedLight* FindShadowRecord(const ForwardShaderRenderLoop& loop, int32_t visibleLight)
{
    if (loop.hasMainShadow && loop.mainShadow.light.visibleLight == visibleLight)
        return &loop.mainShadow;
    for (const ForwardShadowedLight& record : loop.shadowedLights)
        if (record.light.visibleLight == visibleLight)
            return &record;
    return nullptr;
}

// The light's shadow keywords, map and receiver values, when it has a usable map; false (and
// nothing set) otherwise.
bool ActivateLightShadows(const ForwardShaderRenderLoop& loop, int32_t visibleLight, ShaderPassState& passState,
                          GfxDevice& device)
{
    static const int32_t shadowMapTexture = FastPropertyName::FromName("_ShadowMapTexture");
    const ForwardShadowedLight* record = FindShadowRecord(loop, visibleLight);
    // A record can exist without a map, for instance when the light had no casters to prepare or
    // its map could not be rendered. The handle is then still 0 and the light draws unshadowed,
    // which is why the caller clears the shadow keywords before calling.
    if (record == nullptr || record->shadowMap == TextureHandle(0))
        return false;
    SetShadowKeywords(passState, record->lightType, record->shadowType, loop.shadowProjection, record->screenSpace,
                      (loop.flags & kForwardLoopSoftShadows) != 0);
    passState.GetProperties().SetTextureFromID(shadowMapTexture, record->shadowMap, record->shadowMapDimension, 0);
    SetShadowReceiverValues(device, record->receiver);
    return true;
}

// The sub-shader the object draws with, and whether it is lit vertex by vertex; -1 for none.
int ChooseSubShader(const RenderObjectData& object, const RenderNode& node, bool vertexLitCamera, bool& vertexLit)
{
    vertexLit = false;
    // A sub-shader that the object already carries wins over the camera's path, and vertexLit
    // stays false for it, so PassUsable judges its passes by the per-pixel rules.
    if (object.subShader >= 0)
        return object.subShader;
    const RuntimeShader* runtime = object.shader->GetRuntimeShader();
    if (runtime == nullptr)
        return -1;
    // The forward category is tried first unless the camera is vertex lit. Everything below this
    // point is vertex lit, so a shader without a forward sub-shader falls back to its vertex-lit
    // ones even under a forward camera.
    if (!vertexLitCamera && runtime->m_CategorySubShader[kPassCategoryForward] >= 0)
        return runtime->m_CategorySubShader[kPassCategoryForward];
    vertexLit = true;
    if (IsLightmapped(node) && runtime->m_CategorySubShader[kPassCategoryVertexLitLightmapped] >= 0)
        return runtime->m_CategorySubShader[kPassCategoryVertexLitLightmapped];
    if (runtime->m_CategorySubShader[kPassCategoryVertexLit] >= 0)
        return runtime->m_CategorySubShader[kPassCategoryVertexLit];
    // A shader without lit passes (unlit, "ALWAYS" only) has no path of its own: its passes
    // draw as vertex-lit ones.
    if (!runtime->m_HasLitPasses && !runtime->m_SubShaders.empty())
        return runtime->m_ActiveSubShader;
    return -1;
}

// Decides whether one pass of the chosen sub-shader becomes an entry. Vertex-lit objects take the
// plain vertex pass or the lightmapped one, never both, as well as types ordered before them.
// Per-pixel objects take always-drawn and base passes, and additive passes only if the block has
// pixel lights: with a count of 0 an additive entry would loop over no lights and draw nothing.
bool PassUsable(const ShaderPass& pass, const SharedMaterialData& material, bool vertexLit, bool lightmapped,
                int32_t additionalPixelLights, bool softVegetation)
{
    if ((pass.m_Flags & kShaderPassFlagSoftVegetation) != 0 && !softVegetation)
        return false;
    const int type = pass.m_State.m_PassType;
    if (vertexLit)
    {
        if (type == kPassVertex && lightmapped)
            return false;
        // This system's devices do not prefer RGBM lightmaps.
        if ((type == kPassVertexLM && !lightmapped) || type == kPassVertexLMRGBM)
            return false;
        // This relies on the order of the pass type values: all that follow the last vertex-lit
        // type belong to other paths.
        if (type > kPassVertexLMRGBM)
            return false;
    }
    else if (type != kPassAlways && type != kPassForwardBase && !(type == kPassForwardAdd && additionalPixelLights > 0))
        return false;
    // A material disables passes by their light mode tag, so a pass without that tag cannot be
    // switched off this way.
    const ShaderTagID lightMode = pass.FindTag(kShaderTagLightMode);
    return lightMode == kShaderTagNone || !material.IsPassDisabled(lightMode);
}

// Adds an object's bounds to the record of a light, creating the record on first use. The list
// holds at most one record per visible light, so a light that reaches fifty objects still gets one
// map, with bounds that enclose all fifty.
void GrowShadowRecord(dynamic_array<ForwardShadowedLight>& records, const ForwardBlockLight& light,
                      const MinMaxAABB& bounds, const RenderLoopContext& context, float shadowDistance)
{
    for (ForwardShadowedLight& record : records)
        if (record.light.visibleLight == light.visibleLight)
        {
            record.receiverBounds.Encapsulate(bounds);
            return;
        }
    if ((light.flags & ForwardBlockLight::kDirectional) == 0)
    {
        const Matrix4x4f& m = context.worldToCamera;
        // The third row of the view matrix gives the camera-space z of the light, which is
        // negative in front of the camera, so the sign is turned to get a distance ahead. A light
        // 60 units ahead with a range of 10 starts at 50; with a shadow distance of 40 it gets no
        // record and draws unshadowed.
        const float forward = -(m.Get(2, 0) * light.position.x + m.Get(2, 1) * light.position.y +
                                m.Get(2, 2) * light.position.z + m.Get(2, 3));
        if (forward - light.range > shadowDistance)
            return;
    }
    ForwardShadowedLight record;
    record.light = light;
    record.receiverBounds.Encapsulate(bounds);
    records.push_back(record);
}

// Notes which lights of one object need shadow maps. The first casting main light met becomes the
// loop's main shadow, the one that may use the screen-space mask. An object with a different main
// light sends that one to the general list instead, so the result depends on the order of the
// objects.
void RecordShadowedLights(ForwardShaderRenderLoop& loop, const ForwardLightBlock& block, const RenderNode& node,
                          const RuntimeSubShader& subShader, float shadowDistance)
{
    const MinMaxAABB bounds(node.worldAABB.GetMin(), node.worldAABB.GetMax());
    int32_t mainShadowed = -1;
    if (block.hasMainLight && (block.mainLight.flags & ForwardBlockLight::kCastsShadows) != 0)
    {
        if (!loop.hasMainShadow)
        {
            loop.hasMainShadow = true;
            loop.mainShadow.light = block.mainLight;
            // The bounds start empty, so that the first object sets them instead of being joined
            // to whatever the record held.
            loop.mainShadow.receiverBounds.Init();
        }
        if (loop.mainShadow.light.visibleLight == block.mainLight.visibleLight)
        {
            loop.mainShadow.receiverBounds.Encapsulate(bounds);
            mainShadowed = block.mainLight.visibleLight;
        }
        else
            GrowShadowRecord(loop.shadowedLights, block.mainLight, bounds, *loop.context, shadowDistance);
    }
    // Additive passes without shadow variants could not read a map, so the object's other lights
    // are not recorded on its account.
    if (!subShader.m_ForwardAddShadows)
        return;
    for (int32_t i = 0; i < block.pixelLightCount; ++i)
    {
        const ForwardBlockLight& light = block.lights[i];
        const uint8_t wanted = ForwardBlockLight::kCastsShadows | ForwardBlockLight::kWithinShadowRange;
        // Both bits must be set: a caster outside the shadow range is skipped, and so is a light
        // in range that casts nothing. The main light already counted above is skipped as well;
        // mainShadowed is -1 when there is none, which matches no visible light.
        if ((light.flags & wanted) == wanted && light.visibleLight != mainShadowed)
            GrowShadowRecord(loop.shadowedLights, light, bounds, *loop.context, shadowDistance);
    }
}

const RenderNode* NodesOf(const ForwardShaderRenderLoop& loop)
{
    return loop.context->sharedData->visibleNodes.GetNodes().data();
}

// The steps the two orders share from static batching on; 0 when equal in them. Answers
// staticEnd when two statically batched nodes ended the comparison.
int CompareBatchingSteps(const ForwardShaderRenderLoop& loop, const RenderNode* nodes, const ForwardPassEntry& a,
                         const ForwardPassEntry& b, bool& staticEnd)
{
    staticEnd = false;
    const RenderObjectData& oa = loop.objects[size_t(a.objectIndex)];
    const RenderObjectData& ob = loop.objects[size_t(b.objectIndex)];
    const RenderNode& na = nodes[oa.nodeIndex];
    const RenderNode& nb = nodes[ob.nodeIndex];
    const bool staticA = na.IsStaticBatched(), staticB = nb.IsStaticBatched();
    // Two statically batched nodes are settled here alone, by batch key, static batch and first
    // sub-mesh. Ordering by first sub-mesh puts neighbouring pieces of the same combined mesh side
    // by side. On a tie the callers see staticEnd and report that neither entry comes first.
    if (staticA && staticB)
    {
        staticEnd = true;
        if (oa.batchKey != ob.batchKey)
            return oa.batchKey < ob.batchKey ? -1 : 1;
        const int32_t idA = int32_t(GetStaticBatchID(na)), idB = int32_t(GetStaticBatchID(nb));
        if (idA != idB)
            return idA < idB ? -1 : 1;
        if (na.settings.firstSubMesh != nb.settings.firstSubMesh)
            return na.settings.firstSubMesh < nb.settings.firstSubMesh ? -1 : 1;
        return 0;
    }
    // Static nodes are grouped ahead of the others, so that a run of them is not interrupted by
    // nodes that cannot join it.
    if (staticA != staticB)
        return staticA ? -1 : 1;
    // Only the top byte of the distance is compared, so objects at roughly similar distances stay
    // equal here and can still be grouped by the state steps below.
    if (loop.distanceSorting && TopByteOf(oa.sortDistance) != TopByteOf(ob.sortDistance))
        return TopByteOf(oa.sortDistance) < TopByteOf(ob.sortDistance) ? -1 : 1;
    if (LightmapIndicesOf(na) != LightmapIndicesOf(nb))
        return LightmapIndicesOf(na) < LightmapIndicesOf(nb) ? -1 : 1;
    if (oa.shader != ob.shader)
    {
        // Shaders are ordered by instance ID and not by address, so the order does not depend on
        // where the objects lie in memory.
        const int32_t ida = oa.shader->GetInstanceID(), idb = ob.shader->GetInstanceID();
        if (ida != idb)
            return ida < idb ? -1 : 1;
    }
    if (oa.batchKey != ob.batchKey)
        return oa.batchKey < ob.batchKey ? -1 : 1;
    if (a.PassIndex() != b.PassIndex())
        return a.PassIndex() < b.PassIndex() ? -1 : 1;
    return 0;
}

// Sorting key, then render queue: where both orders start.
int CompareQueueSteps(const ForwardShaderRenderLoop& loop, const ForwardPassEntry& a, const ForwardPassEntry& b)
{
    // Within one sorting key the queues can only rise. DrawForwardRange counts on this when it
    // runs the callback nodes each time an entry's queue climbs above the last one.
    const RenderObjectData& oa = loop.objects[size_t(a.objectIndex)];
    const RenderObjectData& ob = loop.objects[size_t(b.objectIndex)];
    if (oa.sortingKey != ob.sortingKey)
        return oa.sortingKey < ob.sortingKey ? -1 : 1;
    if (oa.renderQueue != ob.renderQueue)
        return oa.renderQueue < ob.renderQueue ? -1 : 1;
    return 0;
}

// Puts entries flagged as an object's first pass ahead of later passes. The flag marks the first
// usable pass, which need not be pass 0 of the sub-shader.
int CompareFirstPass(const ForwardPassEntry& a, const ForwardPassEntry& b)
{
    const bool fa = (a.flags & kForwardPassFirst) != 0, fb = (b.flags & kForwardPassFirst) != 0;
    return fa == fb ? 0 : (fa ? -1 : 1);
}

// Body of the sort job. It reads the objects, the nodes and the loop's opaque and distanceSorting
// fields, and reorders only passEntries. Those inputs must be final before the job is submitted,
// and nothing may read the entries by position until sortFence has been waited on.
void SortPassEntries(void* userData)
{
    ForwardShaderRenderLoop& loop = *static_cast<ForwardShaderRenderLoop*>(userData);
    const RenderNode* nodes = NodesOf(loop);
    if (loop.opaque)
        std::sort(loop.passEntries.begin(), loop.passEntries.end(),
                  [&](const ForwardPassEntry& a, const ForwardPassEntry& b)
                  { return CompareForwardOpaqueEntries(loop, nodes, a, b); });
    else
        std::sort(loop.passEntries.begin(), loop.passEntries.end(),
                  [&](const ForwardPassEntry& a, const ForwardPassEntry& b)
                  { return CompareForwardTransparentEntries(loop, nodes, a, b); });
}

// The queue a callback node is drawn in, taken from its first material: a custom queue of 0 or
// more wins, then the queue of the material's shader. Nodes without a material, shared data or a
// usable shader fall back to the default queue, so they still get a place among the objects.
int32_t CallbackNodeQueue(const RenderNode& node)
{
    if (node.materialCount < 1 || node.materials == nullptr || node.materials[0].sharedData == nullptr)
        return kDefaultShaderRenderQueue;
    if (node.materials[0].customRenderQueue >= 0)
        return node.materials[0].customRenderQueue;
    const Shader* shader = node.materials[0].sharedData->shader;
    return shader != nullptr && shader->GetRuntimeShader() != nullptr ? shader->GetRuntimeShader()->m_RenderQueue
                                                                      : kDefaultShaderRenderQueue;
}

// Runs the callback nodes from next on whose queue is not above the queue (below end when
// below is set); answers the next one not run.
uint32_t RunCallbackNodes(const RenderNodeQueue& queue, uint32_t next, int32_t upTo, bool below,
                          ShaderPassState& passState)
{
    static const int instancing = Keyword("INSTANCING_ON");
    // The end is limited by both counts, so a queue that reports more nodes in use than its array
    // holds is not read past the array.
    const uint32_t end = std::min(queue.GetSizeInUse(), uint32_t(queue.GetNodeArraySize()));
    for (; next < end; ++next)
    {
        const RenderNode& node = queue.GetNode(next);
        const int32_t nodeQueue = CallbackNodeQueue(node);
        // With upTo at 3000, a node of queue 3000 runs in the inclusive form and stops the walk in
        // the exclusive one. Stopping at the first node that is too high requires the callback
        // nodes to lie in ascending queue order; a low one behind a high one would wait until the
        // high one has run.
        if (below ? nodeQueue >= upTo : nodeQueue > upTo)
            break;
        // Switched off before each node and not once before the loop, since a callback may draw
        // and leave keywords changed behind it.
        passState.GetKeywords().Disable(instancing);
        if (node.renderCallback != nullptr)
            node.renderCallback(node, 0, 0);
    }
    return next;
}

// The instancing layouts of the passes one range sets up instanced, each built once from the
// programs of the pass's variant for the keywords in force (the material's too) with
// INSTANCING_ON.
class InstancingLayouts
{
public:
    InstancingLayouts() : m_Entries(kMemTempAlloc) {}
    ~InstancingLayouts()
    {
        // The layouts belong to this object. Each is allocated on its own, so pointers handed out
        // by Get stay valid while m_Entries grows, and end here.
        for (Entry& entry : m_Entries)
            VIREL_DELETE(entry.layout, kMemTempAlloc);
    }
    // A copy would hold the same layout pointers, and both destructors would then delete them.
    InstancingLayouts(const InstancingLayouts&) = delete;
    InstancingLayouts& operator=(const InstancingLayouts&) = delete;

    // Returns the layout for a pass under the given keywords, building it on first use. The cache
    // key is the pass address with the full keyword set, so the same pass under other light or
    // shadow keywords gets a layout of its own.
    const InstancingLayout* Get(ShaderPass& pass, const ShaderKeywordSet& keywords, const SharedMaterialData& material)
    {
        static const int instancing = Keyword("INSTANCING_ON");
        ShaderKeywordSet wanted = keywords;
        // The material's keywords are merged in before the lookup, because the variant that is
        // drawn is chosen from both sets. Two materials that differ in keywords must not share a
        // layout, as their programs may take different parameters.
        for (int i = 0; i < 4; ++i)
            wanted.words[i] |= material.keywords.words[i];
        wanted.Enable(instancing);
        for (const Entry& entry : m_Entries)
            if (entry.pass == &pass && entry.keywords == wanted)
                return entry.layout;
        const GpuProgramParamLayout* stages[kShaderStageCount] = {};
        for (int stage = 0; stage < kShaderStageCount; ++stage)
        {
            ShaderProgram* program = pass.m_State.m_Programs[stage];
            if (program == nullptr)
                continue;
            int status = kShaderProgramFound;
            const ShaderSubProgram* variant = program->FindSubProgram(wanted, nullptr, &status);
            // Only an exact find counts. Otherwise the stage stays null, like a stage without a
            // program, and Build receives it that way.
            if (variant != nullptr && status == kShaderProgramFound)
                stages[stage] = &variant->m_Parameters;
        }
        InstancingLayout* layout = VIREL_NEW(InstancingLayout, kMemTempAlloc)();
        layout->Build(stages, kShaderStageCount);
        m_Entries.push_back(Entry{&pass, wanted, layout});
        return layout;
    }

private:
    struct Entry
    {
        const ShaderPass* pass;
        ShaderKeywordSet keywords;
        InstancingLayout* layout;
    };
    dynamic_array<Entry> m_Entries;
};

// What the last state setup was made for. An entry that matches it can join the pending batch. The
// block pointer leads into the loop's lightBlocks, which are not resized during drawing.
struct DrawState
{
    RenderNodeBatchKey key;
    const ForwardLightBlock* block = nullptr;
    bool valid = false;
};

// Draws one range of the sorted entries, possibly as one of several ranges, so it builds its own
// caches and sets up its first entry in full. Batched draws collect in the batcher until Flush,
// hence the rule that runs through the loop: flush before changing any state the pending draws
// were set up with.
void DrawForwardRange(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
{
    ForwardShaderRenderLoopScratch& scratch = *static_cast<ForwardShaderRenderLoopScratch*>(base);
    // The pointer goes back through Arg, the base type the command works with, before it is
    // narrowed. Casting straight from void would give a wrong address if the base did not lie at
    // the start of the loop.
    const ForwardShaderRenderLoop& loop =
        *static_cast<const ForwardShaderRenderLoop*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
    GfxDevice& device = *scratch.device;
    const RenderNodeQueue& queue = loop.context->sharedData->visibleNodes;
    const RenderNode* nodes = queue.GetNodes().data();
    ShaderPassState& passState = scratch.passState;
    // The scissor is remembered because local additive lights replace it with their own rectangle.
    // It is put back after each of them and once more at the end of the range.
    const bool scissorWas = device.IsScissorEnabled();
    const RectInt scissorRect = device.GetScissorRect();
    RenderNodeBatcher batcher(&scratch, nodes, (loop.flags & kForwardLoopDynamicBatching) != 0,
                              (loop.flags & kForwardLoopInstancing) != 0, false);
    LightmapSTCache lightmapST;
    lightmapST.Init(batcher);
    LODFadeCache lodFade;
    lodFade.Init(batcher);
    ProbeLightingState probeLighting(batcher);
    // Each range starts from the neutral probe occlusion, proxy volume and reflection probes, so
    // that nothing a draw before the loop set leaks into its objects.
    ProbeOcclusionCache probeOcclusion;
    probeOcclusion.Init(batcher);
    const dynamic_array<LightProbeProxyVolumeRenderData>& volumeData = loop.context->sharedData->lightProbeProxyVolumes;
    dynamic_array<ProbeVolumeRecord> volumes(kMemTempAlloc);
    // The records are left uninitialised because the loop below fills every one of them before the
    // cache sees the array.
    volumes.resize_uninitialized(volumeData.size());
    for (size_t i = 0; i < volumeData.size(); ++i)
        MakeProbeVolumeRecord(volumeData[i], volumes[i]);
    ProbeVolumeCache probeVolumes;
    probeVolumes.Init(batcher, volumes.data(), volumes.size());
    ReflectionProbeCache reflectionProbes;
    reflectionProbes.Init(batcher);
    const ReflectionProbeSnapshot& probeSnapshot = loop.context->sharedData->reflectionProbes;
    // Declared after the batcher and therefore destroyed before it. The Flush at the end of the
    // range has by then drawn everything that was using a layout.
    InstancingLayouts instancingLayouts;
    static const int instancing = Keyword("INSTANCING_ON");

    uint32_t callbackNode = scratch.firstCallbackNode;
    int32_t lastQueue = scratch.startQueue;
    DrawState last;
    for (uint32_t i = scratch.range.first; i < scratch.range.end; ++i)
    {
        const ForwardPassEntry& entry = loop.passEntries[i];
        const RenderObjectData& object = loop.objects[size_t(entry.objectIndex)];
        const RenderNode& node = nodes[object.nodeIndex];
        const SharedMaterialData* material = node.materials[object.materialIndex].sharedData;
        if (material == nullptr)
            continue;
        // The queue has climbed, so callback nodes up to and including the new queue come before
        // this object. Pending draws belong to lower queues and go out first. The callbacks may
        // change any state, so last is made invalid and this entry is set up anew.
        if (object.renderQueue > lastQueue)
        {
            batcher.Flush();
            passState.GetKeywords().Disable(instancing);
            callbackNode = RunCallbackNodes(queue, callbackNode, object.renderQueue, false, passState);
            last.valid = false;
            lastQueue = object.renderQueue;
        }
        const ForwardLightBlock& block = loop.lightBlocks[size_t(entry.objectIndex)];
        const bool odd = (node.transformType & kRenderNodeOddNegativeScale) != 0;
        // Bit 0 says that the node is fading and bit 1 that the fade is negative: 0.5 gives 1,
        // -0.5 gives 3 and 0 gives 0. Nodes that need different fade keywords thus never share a
        // key.
        const uint32_t lodBits = (node.lodFade != 0.0f ? 1u : 0u) | (node.lodFade < 0.0f ? 2u : 0u);
        const bool inShadowRange = (loop.flags & kForwardLoopShadows) != 0 &&
                                   size_t(entry.objectIndex) < loop.objectInShadowRange.size() &&
                                   loop.objectInShadowRange[size_t(entry.objectIndex)] != 0;
        RenderNodeBatchKey key;
        key.material = material;
        key.shader = object.shader;
        key.pass = entry.pass;
        // Shadow range takes part in the key as bit 18. Two objects alike in all else, one inside
        // the range and one outside, need different shadow keywords and so cannot be drawn in one
        // batch.
        key.packed = RenderNodeBatchKey::Pack(object.subShader, odd, lodBits) | (inShadowRange ? 1u << 18 : 0u);
        key.lightmapIndices = LightmapIndicesOf(node);
        const int type = entry.PassType();
        // An entry continues the batch if its key matches and, for a base pass, its lights do too.
        // Additive entries never continue one, since each of their lights needs its own state. Two
        // crates with the same material and pass batch together if the same lights reach them with
        // equal fades; one extra lamp on either splits them.
        const bool same = type != kPassForwardAdd && last.valid && CompareBatchKeys(key, last.key) == kBatchKeySame &&
                          (type != kPassForwardBase || ForwardLightBlocksEqual(block, *last.block));
        if (!same)
        {
            batcher.Flush();
            last.key = key;
            last.block = &block;
            last.valid = true;
            SetLODFadeKeywords(passState, LODFadeSign(node.lodFade));
            SetOddNegativeScaleSign(device, odd);
            // The draw key holds the node's lightmap indices: a change of lightmap breaks here.
            if (loop.lightmapData != nullptr)
                SetupLightmaps(static_cast<const LightmapSharedData&>(*loop.lightmapData), key.lightmapIndices,
                               passState);
            else
                ClearLightmapKeywords(passState);
        }
        // Each sent only when it changed, after the pending draws that were set up without it.
        lightmapST.Apply(node);
        lodFade.Apply(node.lodFade);
        SphericalHarmonicsL2 sh;
        sh.SetZero();
        // Only the base pass adds probe and ambient light. Other types send zeros, so that an
        // additive draw does not add the ambient part a second time.
        if (type == kPassForwardBase)
            std::memcpy(sh.sh, block.sh, sizeof(sh.sh));
        probeLighting.Apply(sh);
        const bool probeLit = IsRenderNodeProbeLit(node, loop.lightingState);
        ApplyNodeProbeOcclusion(probeOcclusion, loop.lightingState, node, probeLit && loop.shadowMaskProbeOcclusion);
        // The culling results hold no volume records yet: a node's volume reads as the default.
        probeVolumes.Apply(node.GetLightProbeUsage() == kLightProbeUsageProxyVolume ? node.lightProbeProxyVolumeIndex
                                                                                    : -1);
        // The two reflection cubes the node blends, by its usage and anchor.
        ReflectionProbeBlendInfo blend;
        ComputeNodeReflectionProbeBlendInfo(probeSnapshot, node, probeSnapshot.defaultBlendInfo, blend);
        ReflectionProbeSet probeSet;
        ReflectionProbeSetFromBlendInfo(blend, probeSet);
        reflectionProbes.Apply(probeSet);
        if (type == kPassForwardAdd)
        {
            // An additive pass draws the object once for each pixel light. The batch was already
            // flushed above because additive entries never count as the same, so these single
            // draws cannot overtake pending ones.
            for (int32_t l = 0; l < block.pixelLightCount; ++l)
            {
                const ForwardBlockLight& light = block.lights[l];
                float fade = light.occlusion;
                // The last pixel light also takes the block's pixelFade on top of its own
                // occlusion: with an occlusion of 0.5 and a pixelFade of 0.4 it draws at 0.2. With
                // a single pixel light, that light is the last one and is faded too.
                if (l + 1 == block.pixelLightCount)
                    fade *= block.pixelFade;
                SetupForwardAddBlockLight(light, passState, fade);
                SetBlockLightKeywords(&light, passState);
                const bool local = (light.flags & ForwardBlockLight::kDirectional) == 0;
                if (local)
                    SetBlockLightScissor(light, loop.context->pixelRect, device);
                // Cleared for each light, since the one before may have switched shadows on and
                // ActivateLightShadows changes nothing when it finds no map.
                ClearShadowKeywords(passState);
                if (inShadowRange)
                    ActivateLightShadows(loop, light.visibleLight, passState, device);
                batcher.DrawSingle(passState, *material, object.shader, *entry.pass,
                                   BatchDrawEntry{object.nodeIndex, object.subMesh}, nullptr);
                if (local)
                {
                    // The rectangle belongs to this one light. Left in place, it would clip the
                    // next directional light or the next object.
                    if (scissorWas)
                        device.SetScissorRect(scissorRect);
                    else
                        device.DisableScissor();
                }
            }
            continue;
        }
        if (type == kPassForwardBase)
        {
            // This runs for continued batches as well, where it sends values equal to those
            // already set, because such a batch is only continued when the blocks compare equal.
            SetupForwardBaseLights(block, passState);
            ClearShadowKeywords(passState);
            if (inShadowRange && block.hasMainLight)
                ActivateLightShadows(loop, block.mainLight.visibleLight, passState, device);
            SetBlockLightKeywords(block.hasMainLight ? &block.mainLight : nullptr, passState);
        }
        else if (type >= kPassVertex && type <= kPassVertexLMRGBM)
        {
            SetupVertexLightsFromBlock(block, passState);
        }
        // Mesh nodes ask to be instanced, except lightmapped and probe-lit ones, whose lighting
        // values are their own.
        const uint32_t passFlags =
            node.GetRendererType() == kRendererTypeMesh && (entry.flags & kForwardPassLightmappedOrProbeLit) == 0
                ? kNodePassInstancing
                : 0u;
        // A matching key is not enough by itself: the batcher can still refuse the node, and the
        // pass is then set up again before the node is added.
        if (!same || batcher.BreaksBatch(node, passFlags) != 0)
        {
            // A layout is built only if the node asks for instancing, the pass has an instancing
            // variant and the material allows it. Otherwise null goes to the batcher and no
            // variant lookup is spent.
            const bool instanced = (passFlags & kNodePassInstancing) != 0 && entry.pass->m_HasInstancingVariant &&
                                   (material->flags & SharedMaterialData::kFlagInstancing) != 0;
            batcher.SetupPass(
                passState, *material, object.shader, *entry.pass, passFlags, (entry.flags & kForwardPassMultiPass) != 0,
                instanced ? instancingLayouts.Get(*entry.pass, passState.GetKeywords(), *material) : nullptr, nullptr);
        }
        batcher.Add(BatchDrawEntry{object.nodeIndex, object.subMesh});
    }
    // The last batch is still pending at this point. It has to be drawn before the keywords and
    // the scissor are reset, or it would draw with the reset state.
    batcher.Flush();
    passState.GetKeywords().Disable(instancing);
    ClearShadowKeywords(passState);
    if (scissorWas)
        device.SetScissorRect(scissorRect);
    else
        device.DisableScissor();
    // Only the final range draws the callback nodes left over after the last object; if every
    // range did so they would be drawn several times. The exclusive end keeps an opaque loop away
    // from nodes that belong to the transparent one.
    if (scratch.last)
        RunCallbackNodes(queue, callbackNode, scratch.endQueue, true, passState);
}

void InvokeCameraEvent(RenderLoopContext& context, int32_t cameraEvent)
{
    if (context.camera != nullptr)
        context.camera->InvokeRenderEventCallbacks(cameraEvent);
}

// Cuts the entries into ranges, gives each a scratch with its place among the callback nodes, and
// hands them all to the device. The sort fence goes along with the command, as the entries may
// still be in the process of being sorted.
void ExecuteForwardCommand(ForwardShaderRenderLoop& loop, GfxDevice& device)
{
    const uint32_t count = uint32_t(loop.passEntries.size());
    dynamic_array<RenderLoopItemRange> ranges(kMemTempAlloc);
    if ((loop.flags & kForwardLoopGrab) != 0)
        BuildRenderLoopRanges(count, 1, device.GetMinRenderNodesPerJob(), ranges);
    else
        BuildRenderLoopRanges(device, count, ranges);
    const RenderNodeQueue& queue = loop.context->sharedData->visibleNodes;
    const uint32_t callbackEnd = std::min(queue.GetSizeInUse(), uint32_t(queue.GetNodeArraySize()));
    // The callback nodes of opaque queues were drawn by the opaque list's loop.
    uint32_t firstCallbackNode = queue.GetRendererNodeCount();
    while (!loop.opaque && firstCallbackNode < callbackEnd &&
           CallbackNodeQueue(queue.GetNode(firstCallbackNode)) <= kLastOpaqueRenderQueue)
        ++firstCallbackNode;
    dynamic_array<RenderLoopScratch*> scratches(kMemTempAlloc);
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        ForwardShaderRenderLoopScratch* scratch =
            VIREL_NEW(ForwardShaderRenderLoopScratch, kMemTempJobAlloc)(kMemTempJobAlloc, *loop.context, ranges[i]);
        scratch->firstCallbackNode = firstCallbackNode;
        // The two loops split the queues between them: opaque ends where transparent starts, one
        // above the last opaque queue, so no callback node falls to both.
        scratch->startQueue = loop.opaque ? 0 : kLastOpaqueRenderQueue + 1;
        scratch->endQueue = loop.opaque ? kLastOpaqueRenderQueue + 1 : kTransparentEndQueue;
        scratch->last = i + 1 == ranges.size();
        scratches.push_back(scratch);
    }
    // With several scratches each starts at the callback node of its first entry's queue.
    if (scratches.size() > 1 && queue.GetProjectorNodeCount() > 0)
    {
        // The queue of a range's first entry is known only after sorting, so the job must finish
        // here. With a single scratch or no projector nodes this wait is avoided.
        SyncJobTicket(loop.sortFence);
        uint32_t callbackNode = firstCallbackNode;
        const uint32_t end = callbackEnd;
        for (RenderLoopScratch* base : scratches)
        {
            ForwardShaderRenderLoopScratch& scratch = *static_cast<ForwardShaderRenderLoopScratch*>(base);
            if (scratch.range.first >= count)
                continue;
            const int32_t entryQueue =
                loop.objects[size_t(loop.passEntries[scratch.range.first].objectIndex)].renderQueue;
            while (callbackNode < end && CallbackNodeQueue(queue.GetNode(callbackNode)) <= entryQueue)
                ++callbackNode;
            scratch.firstCallbackNode = callbackNode;
            scratch.startQueue = entryQueue;
        }
    }
    RunRenderLoopCommand(device, &DrawForwardRange, scratches.data(), int(scratches.size()), &loop, loop.sortFence);
}
} // namespace

// Zeroes the block and then sets both fades to 1, which means full strength. With zeros left
// there, lights multiplied by them would go black. The byte-wise clear requires the struct to stay
// plain data.
void ForwardLightBlock::Clear()
{
    std::memset(this, 0, sizeof(*this));
    pixelFade = 1.0f;
    vertexFade = 1.0f;
}

// Decides whether two objects can share one base pass setup. Lights are compared by visible index
// and in order, so the same lights in another order count as different. The cost of such a miss is
// an extra setup, not a wrong picture.
bool ForwardLightBlocksEqual(const ForwardLightBlock& a, const ForwardLightBlock& b)
{
    if (a.hasMainLight != b.hasMainLight || a.pixelLightCount != b.pixelLightCount ||
        a.vertexLightCount != b.vertexLightCount || a.pixelFade != b.pixelFade || a.vertexFade != b.vertexFade)
        return false;
    if (a.hasMainLight && a.mainLight.visibleLight != b.mainLight.visibleLight)
        return false;
    // Pixel lights come first in the array and vertex lights follow directly: 2 pixel and 3 vertex
    // lights occupy slots 0 to 4. The sum is capped at the array size, so inflated counts cannot
    // lead past its end.
    const int32_t count = std::min<int32_t>(a.pixelLightCount + a.vertexLightCount, kMaxForwardBlockLights);
    for (int32_t i = 0; i < count; ++i)
        if (a.lights[i].visibleLight != b.lights[i].visibleLight || a.lights[i].occlusion != b.lights[i].occlusion)
            return false;
    // Nine coefficients for each of three colour channels. They are sums of floats, so tiny
    // differences are let through, while a larger one in any coefficient splits the batch.
    for (int i = 0; i < 27; ++i)
        if (std::fabs(a.sh[i] - b.sh[i]) > 1e-6f)
            return false;
    return true;
}

ForwardShaderRenderLoop::ForwardShaderRenderLoop(MemoryLabel label)
    : Arg(label), objects(label), lightBlocks(label), passEntries(label), shadowedLights(label),
      objectInShadowRange(label)
{
    // No light probes until the render's frame gives its own.
    LightProbeSceneInputs none;
    none.ambientProbe.SetZero();
    LightProbeContext::Init(lightingState, none);
}

ForwardShaderRenderLoop::~ForwardShaderRenderLoop()
{
    // Gives back the reference that ForwardRenderObjects took on the lightmap data.
    if (lightmapData != nullptr)
        lightmapData->Release();
    lightmapData = nullptr;
    // Headers the render did not hand back (it unwound) go with the loop.
    if (hasMainShadow && mainShadow.header != nullptr)
        mainShadow.header->Release();
    for (ForwardShadowedLight& record : shadowedLights)
        if (record.header != nullptr)
            record.header->Release();
}

bool CompareForwardOpaqueEntries(const ForwardShaderRenderLoop& loop, const RenderNode* nodes,
                                 const ForwardPassEntry& a, const ForwardPassEntry& b)
{
    if (const int queue = CompareQueueSteps(loop, a, b))
        return queue < 0;
    const RenderObjectData& oa = loop.objects[size_t(a.objectIndex)];
    const RenderObjectData& ob = loop.objects[size_t(b.objectIndex)];
    // First passes are compared before any state, so within one queue the first passes of all
    // objects draw before the later passes of any of them. The transparent order checks this only
    // after distance.
    if (const int first = CompareFirstPass(a, b))
        return first < 0;
    bool staticEnd;
    if (const int batching = CompareBatchingSteps(loop, nodes, a, b, staticEnd))
        return batching < 0;
    if (staticEnd)
        return false;
    if (oa.staticBatchKey != ob.staticBatchKey)
        return oa.staticBatchKey > ob.staticBatchKey;
    // Here the larger sortDistance goes first, while the transparent order puts the smaller one
    // first. Changing how the value is built affects both orders, in opposite directions.
    if (oa.sortDistance != ob.sortDistance)
        return oa.sortDistance > ob.sortDistance;
    const uint16_t orderA = GetSecondarySortValue(nodes[oa.nodeIndex]);
    const uint16_t orderB = GetSecondarySortValue(nodes[ob.nodeIndex]);
    if (orderA != orderB)
        return orderA > orderB;
    // The object index is the last word, so that equal entries keep the order of the object list.
    // std::sort on its own gives no such promise.
    return a.objectIndex < b.objectIndex;
}

bool CompareForwardTransparentEntries(const ForwardShaderRenderLoop& loop, const RenderNode* nodes,
                                      const ForwardPassEntry& a, const ForwardPassEntry& b)
{
    if (const int queue = CompareQueueSteps(loop, a, b))
        return queue < 0;
    const RenderObjectData& oa = loop.objects[size_t(a.objectIndex)];
    const RenderObjectData& ob = loop.objects[size_t(b.objectIndex)];
    // Distance comes ahead of all batching steps, because blended objects must be layered
    // correctly even when that breaks batches.
    if (oa.sortDistance != ob.sortDistance)
        return oa.sortDistance < ob.sortDistance;
    // Words above this belong to no sorting group: their low bits do not order them.
    constexpr uint32_t kNoSortingGroup = 0xFFFFEFFFu;
    // Two words such as 0xFFFFF001 and 0xFFFFF002 both lie above the limit and count as equal
    // here, while 0x00010001 goes before 0x00010002. A grouped word against an ungrouped one is
    // still compared by value.
    if (oa.sortingGroupWord != ob.sortingGroupWord &&
        !(oa.sortingGroupWord > kNoSortingGroup && ob.sortingGroupWord > kNoSortingGroup))
        return oa.sortingGroupWord < ob.sortingGroupWord;
    const uint16_t orderA = GetSecondarySortValue(nodes[oa.nodeIndex]);
    const uint16_t orderB = GetSecondarySortValue(nodes[ob.nodeIndex]);
    if (orderA != orderB)
        return orderA < orderB;
    // The materials of one node draw in slot order. Without this step the batching comparison
    // below could put the second material under the first.
    if (oa.nodeIndex == ob.nodeIndex && oa.batchKey != ob.batchKey && oa.materialIndex != ob.materialIndex)
        return oa.materialIndex < ob.materialIndex;
    // Passes are compared this late so that an object's passes stay with the object: a farther
    // object must be complete before a nearer one is blended over it.
    if (const int first = CompareFirstPass(a, b))
        return first < 0;
    bool staticEnd;
    if (const int batching = CompareBatchingSteps(loop, nodes, a, b, staticEnd))
        return batching < 0;
    if (staticEnd)
        return false;
    return a.objectIndex < b.objectIndex;
}

namespace
{
void WidenBounds(MinMaxAABB& bounds, float by)
{
    bounds.m_Min -= Vector3f(by, by, by);
    bounds.m_Max += Vector3f(by, by, by);
}

// The shadowed light of a record as culling found it, or null.
const VisibleLight* VisibleLightOf(const CullResults& results, const ForwardShadowedLight& record)
{
    // The index is checked against the current culling results, so a record without a matching
    // light gives null and is simply left unshadowed.
    const int32_t index = record.light.visibleLight;
    if (index < 0 || size_t(index) >= results.activeLights.lights.size())
        return nullptr;
    return &results.activeLights.lights[size_t(index)];
}

void ReleaseToPool(RenderTexture* texture)
{
    if (texture != nullptr)
        if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
            pool->Release(texture);
}

// One record's map: the camera's cached one, or rendered from the light's prepared header (and
// cached, unless the screen-space collection hands it back to the pool at once); for the main
// directional light of a tier with cascaded maps the screen-space mask replaces it. False when
// the light draws unshadowed.
bool RenderRecordShadows(ForwardShaderRenderLoop& loop, ForwardShadowedLight& record, bool main, CullResults& results,
                         ShaderPassState& passState, uint32_t targetFlags, const Vector4f& fadeCenter, float fadeEnd)
{
    RenderLoopContext& context = *loop.context;
    const VisibleLight* visible = VisibleLightOf(results, record);
    SharedLightData* light = visible != nullptr ? static_cast<SharedLightData*>(visible->sharedLight) : nullptr;
    if (light == nullptr)
        return false;
    record.lightType = light->m_Type;
    record.shadowType = light->m_Shadows.m_Type;
    ShadowMapCache* cache = context.shadowMapCache;
    const int32_t key = light->m_OwnerInstanceID;
    // Maps are cached under the instance ID of the light's owner. A hit means that a loop of this
    // camera has already rendered the map, and no header is prepared at all.
    record.cached = cache != nullptr ? cache->Find(key) : nullptr;
    if (record.cached == nullptr)
    {
        // Widens the box by 0.01 on every side so that flat receivers get some thickness: a floor
        // with its minimum and maximum height both at 0 becomes 0.02 thick.
        WidenBounds(record.receiverBounds, 0.01f);
        if (visible->shadowIndex >= 0 && size_t(visible->shadowIndex) < results.shadowedLights.size())
            record.header = PrepareShadowMap(results, results.shadowedLights[size_t(visible->shadowIndex)]);
        // No header means that there is nothing to render for this light. The record keeps no map,
        // and ActivateLightShadows later skips it.
        if (record.header == nullptr)
            return false;
    }
    Camera* camera = context.camera;
    // Also guarantees a camera: the screen-space branch below uses the pointer without checking it
    // again.
    record.screenSpace =
        main && record.lightType == kLightDirectional && camera != nullptr && Camera::IsScreenSpaceShadowsActive();
    SetShadowKeywords(passState, record.lightType, record.shadowType, loop.shadowProjection, record.screenSpace,
                      (loop.flags & kForwardLoopSoftShadows) != 0);

    CachedShadowMap rendered;
    // Points either at the cache's entry or at the local copy filled below, so the rest of the
    // function need not know where the map came from. It must not be kept beyond this call.
    const CachedShadowMap* values = record.cached;
    if (values == nullptr)
    {
        ShadowMapJobHeader& header = *record.header;
        rendered.shadowMap = RenderShadowMap(header, passState, targetFlags);
        if (rendered.shadowMap == nullptr)
            return false;
        for (int i = 0; i < 4; ++i)
        {
            rendered.worldToShadow[i] = header.worldToShadow[i];
            rendered.splitSpheres[i] = header.splitSpheres[i];
        }
        // Four cascades have five limits: the near edge of the first and the far edge of each.
        for (int i = 0; i < 5; ++i)
            rendered.splitDistances[i] = header.splitDistances[i];
        rendered.cascadeCount = header.cascadeCount;
        values = &rendered;
    }
    RenderTexture* map = values->shadowMap;
    ShadowReceiverValues& receiver = record.receiver;
    receiver.worldToShadow = values->worldToShadow[0];
    receiver.width = map->GetWidth();
    receiver.height = map->GetHeight();
    receiver.lightType = record.lightType;
    const float farClip = camera != nullptr ? camera->GetFar() : 1000.0f;
    receiver.lightShadowData = ComputeLightShadowData(farClip, light->m_Shadows.m_Strength, fadeEnd,
                                                      record.lightType == kLightDirectional ? fadeEnd : 0.0f);
    const Vector3f position = light->GetPosition();
    // Shaders get the reciprocal of the range: 10 becomes 0.1. The lower limit keeps a range of 0
    // from dividing by zero.
    receiver.positionRange = Vector4f(position.x, position.y, position.z, 1.0f / std::max(light->m_Range, 1e-6f));
    receiver.fadeCenterAndType = fadeCenter;

    // The collection hands a map back to the pool at once outside stereo: such a map is not
    // cached, and nothing else may hand it back again.
    const bool stereo = camera != nullptr && camera->UsesStereoRendering();
    if (record.cached == nullptr && !(record.screenSpace && !stereo))
    {
        if (cache != nullptr)
            cache->Store(rendered, key);
        else
        {
            record.texture = map;
            record.ownsTexture = true;
        }
    }
    if (!record.screenSpace)
    {
        // A map the cache holds is only borrowed: it is noted in texture, but ownsTexture stays
        // false, so ReleaseForwardShadows leaves it alone.
        if (!record.ownsTexture)
            record.texture = map;
        record.shadowMap = map->GetTextureID();
        record.shadowMapDimension = map->GetDimension();
        return true;
    }

    GfxDevice& device = GetGfxDevice();
    // Rendering the map moved the target away, so the camera's own setup comes back before the
    // collection, which works in the camera's view.
    camera->SetupRender(passState, targetFlags | kRenderFlagSetupTarget);
    SetShadowReceiverValues(device, receiver);
    // The collection needs all cascades, whereas the receiver values hold only the first matrix.
    SetupCascadeShadowParams(device, values->worldToShadow, values->splitDistances, values->splitSpheres,
                             values->cascadeCount, passState);
    SetupForwardAddBlockLight(record.light, passState, 1.0f);
    RenderTexture* mask = CollectScreenSpaceShadows(*camera, *light, map, record.shadowType, loop.shadowProjection,
                                                    passState, targetFlags, &record.receiverBounds);
    if (mask == nullptr)
        return false;
    record.texture = mask;
    record.ownsTexture = true;
    record.shadowMap = mask->GetTextureID();
    record.shadowMapDimension = kTexDim2D;
    // The objects now sample the mask and not the shadow map, so the size in the receiver values
    // has to follow the texture that is bound.
    receiver.width = mask->GetWidth();
    receiver.height = mask->GetHeight();
    return true;
}
} // namespace

// Renders the map of every recorded light. It has to run after PrepareForwardLoop, which fills the
// records and sets the shadow flag, and before the draws, which look the maps up. The result of
// each record is not checked here, because a light without a map is recognised by its empty
// handle.
void RenderForwardShadows(ForwardShaderRenderLoop& loop, CullResults& cullResults, ShaderPassState& passState,
                          uint32_t targetFlags)
{
    if ((loop.flags & kForwardLoopShadows) == 0 || loop.context == nullptr)
        return;
    const QualitySetting& quality = GetCurrentQualityOrDefaults();
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Soft filtering needs a device that can do it, nothing that rules it out, a quality level
    // above 1 and a positive shadow distance. At level 1 the shadows stay hard.
    if (caps.hasSoftShadowFiltering && !caps.rulesOutSoftShadows && quality.shadows > 1 &&
        quality.shadowDistance > 0.0f)
        loop.flags |= kForwardLoopSoftShadows;
    Vector4f fadeCenter(0.0f, 0.0f, 0.0f, 0.0f);
    // These are the values used without shadow culling data: the quality's distance then also
    // serves as the fade radius.
    float distance = quality.shadowDistance;
    float fadeRadius = distance;
    if (cullResults.shadowCullData != nullptr)
        GetShadowFadeCenterAndType(*cullResults.shadowCullData, fadeCenter, distance, fadeRadius);

    if (loop.hasMainShadow)
        RenderRecordShadows(loop, loop.mainShadow, true, cullResults, passState, targetFlags, fadeCenter, fadeRadius);
    for (ForwardShadowedLight& record : loop.shadowedLights)
        RenderRecordShadows(loop, record, false, cullResults, passState, targetFlags, fadeCenter, fadeRadius);
    // Every map and mask drew into its own target.
    if (Camera* camera = loop.context->camera)
        camera->SetupRender(passState, targetFlags | kRenderFlagSetupTarget);
    // The keywords of the last light rendered would otherwise still be on for the camera's own
    // draws.
    ClearShadowKeywords(passState);
}

// Hands back what the records hold: owned textures to the pool, headers to the device. Each field
// is reset, so a second call, or the loop's destructor after it, finds nothing more to release.
void ReleaseForwardShadows(ForwardShaderRenderLoop& loop, GfxDevice& device)
{
    auto release = [&](ForwardShadowedLight& record)
    {
        if (record.ownsTexture)
            ReleaseToPool(record.texture);
        record.texture = nullptr;
        record.ownsTexture = false;
        record.shadowMap = TextureHandle(0);
        if (record.header != nullptr)
            device.ReleaseAsyncCommandArg(record.header);
        record.header = nullptr;
    };
    if (loop.hasMainShadow)
        release(loop.mainShadow);
    for (ForwardShadowedLight& record : loop.shadowedLights)
        release(record);
}

// Transparent lists and vertex-lit cameras never get realtime shadows. For opaque lists the
// quality settings must both enable shadows and give them a positive distance.
bool ForwardShadowsActive(bool opaque, bool vertexLit, const QualitySetting& quality)
{
    return opaque && !vertexLit && quality.shadows != 0 && quality.shadowDistance > 0.0f;
}

float ComputeShadowMaskFade(const ShadowCullData* shadowCull, float shadowDistance, const Vector3f& cameraPosition,
                            const AABB& bounds)
{
    Vector4f centre(0.0f, 0.0f, 0.0f, 0.0f);
    float distance = shadowDistance;
    float fadeEnd = shadowDistance;
    if (shadowCull != nullptr)
        GetShadowFadeCenterAndType(*shadowCull, centre, distance, fadeEnd);
    // Written as a negated test so that a distance that is not a number also ends here, with no
    // fade.
    if (!(distance > 0.0f))
        return 0.0f;
    // Only the fade's scale and offset are read: the far clip does not matter.
    const Vector4f fade = ComputeLightShadowData(1.0f, 1.0f, distance, fadeEnd);
    const float d = Magnitude(bounds.GetCenter() - cameraPosition);
    // Gives 1 close to the camera, where realtime shadows take over, and 0 beyond the fade. With a
    // scale of 0.1 and an offset of -4, an object 45 units away gets 0.5, one at 30 gets 1 and one
    // at 60 gets 0.
    return 1.0f - std::min(std::max(d * fade.z + fade.w, 0.0f), 1.0f);
}

// Fills the loop for every object: picks the sub-shader, gathers the lights, records shadow
// casters and adds one entry per usable pass. It must finish before the sort job starts, as the
// job reads the objects and entries written here. Objects that cannot draw are skipped and get no
// entries.
void PrepareForwardLoop(ForwardShaderRenderLoop& loop, const CullResultsSharedData& data,
                        const ShadowCullData* shadowCull, bool vertexLit, bool shadowsActive)
{
    const QualitySetting& quality = GetCurrentQualityOrDefaults();
    const RenderNodeQueue& queue = data.visibleNodes;
    const uint32_t nodeCount = std::min(queue.GetRendererNodeCount(), uint32_t(queue.GetNodeArraySize()));
    ForwardLightSetup setup;
    setup.flags = 0;
    // A limit of 0 leaves a vertex-lit camera without pixel lights.
    setup.pixelLightLimit = vertexLit ? 0 : quality.pixelLightCount;
    const RenderSettings* renderSettings = GetRenderSettings();
    setup.ambientSH = renderSettings != nullptr ? renderSettings->GetAmbientProbe().sh : nullptr;
    setup.lightProbes = &loop.lightingState;
    if (vertexLit)
        shadowsActive = false;
    const float shadowDistance = quality.shadowDistance;
    // Mode 1 hands the shadow masks' occlusion over to realtime shadows within the shadow range.
    const bool shadowMaskFades = loop.shadowMaskProbeOcclusion && quality.shadowmaskMode == 1;
    // The light offsets and entries are written by a job. Reading them before its fence is done
    // could give half-built lists.
    SyncJobTicket(data.perObjectLightFence);

    // Both arrays run parallel to the objects. A skipped object keeps its slot, with a cleared
    // block and a flag of 0, so that the index stored in an entry fits all three.
    loop.lightBlocks.resize_uninitialized(loop.objects.size());
    loop.objectInShadowRange.clear();
    loop.objectInShadowRange.resize_initialized(loop.objects.size(), uint8_t(0));
    for (size_t k = 0; k < loop.objects.size(); ++k)
    {
        RenderObjectData& object = loop.objects[k];
        ForwardLightBlock& block = loop.lightBlocks[k];
        block.Clear();
        if (object.nodeIndex >= nodeCount || object.shader == nullptr)
            continue;
        const RenderNode& node = queue.GetNode(object.nodeIndex);
        const SharedMaterialData* material =
            object.materialIndex < node.materialCount ? node.materials[object.materialIndex].sharedData : nullptr;
        if (material == nullptr)
            continue;
        uint32_t lightFlags = (IsLightmapped(node) ? kForwardLightStaticLightmap : 0u) |
                              (IsRenderNodeProbeLit(node, loop.lightingState) ? kForwardLightProbeLit : 0u);
        bool objectVertexLit = false;
        const int subShaderIndex = ChooseSubShader(object, node, vertexLit, objectVertexLit);
        const RuntimeShader* runtime = object.shader->GetRuntimeShader();
        if (subShaderIndex < 0 || runtime == nullptr || size_t(subShaderIndex) >= runtime->m_SubShaders.size())
            continue;
        object.subShader = int16_t(subShaderIndex);
        const RuntimeSubShader& subShader = *runtime->m_SubShaders[size_t(subShaderIndex)];
        if (objectVertexLit)
            lightFlags |= kForwardLightVertexLit;
        else
        {
            // Pixel lights are drawn by additive passes, so a sub-shader without one would only
            // lose the lights assigned to it that way.
            if (!subShader.m_HasForwardAddPass)
                lightFlags |= kForwardLightNoPixelLights;
            if (!subShader.m_HasLitPasses)
                lightFlags |= kForwardLightNoLights;
        }
        const ObjectLightEntry* lights = nullptr;
        uint32_t lightCount = 0;
        if (object.nodeIndex + 1 < data.lightOffsets.size())
        {
            // Entries of node n run from its offset to that of node n + 1, with the top bit masked
            // off: offsets of 4 and 7 give entries 4, 5 and 6. Offsets that run backwards or past
            // the array leave the object without lights.
            const uint32_t first = data.lightOffsets[object.nodeIndex] & 0x7FFFFFFFu;
            const uint32_t end = data.lightOffsets[object.nodeIndex + 1] & 0x7FFFFFFFu;
            if (first <= end && end <= data.lightEntries.size())
            {
                lights = data.lightEntries.data() + first;
                lightCount = end - first;
            }
        }
        // A volume's probes carry the occlusion in the texture the shader samples.
        float shadowMaskFade = 0.0f;
        if (node.GetLightProbeUsage() == kLightProbeUsageProxyVolume)
            shadowMaskFade = 1.0f;
        else if (shadowMaskFades)
            shadowMaskFade =
                ComputeShadowMaskFade(shadowCull, shadowDistance, loop.context->cameraPosition, node.worldAABB);
        setup.flags = lightFlags;
        // A lightmapped object drops the lights it cannot draw per pixel: a light kept from just
        // outside the view has no rectangle to draw in, and would only take the place of one on
        // screen.
        setup.onScreenLightsOnly = (lightFlags & kForwardLightStaticLightmap) != 0;
        BuildForwardObjectLights(block, lights, lightCount, data.activeLights, node, lightFlags, setup, shadowMaskFade);
        // Without shadow culling data every receiving object counts as in range.
        if (shadowsActive && (node.settings.rendererFlags & kReceiveShadowsFlag) != 0 &&
            (shadowCull == nullptr || IsObjectInShadowRange(*shadowCull, node.worldAABB)))
        {
            loop.objectInShadowRange[k] = 1;
            RecordShadowedLights(loop, block, node, subShader, shadowDistance);
        }

        const bool lightmapped = IsLightmapped(node);
        uint32_t objectFlags = (lightFlags & (kForwardLightStaticLightmap | kForwardLightProbeLit)) != 0
                                   ? kForwardPassLightmappedOrProbeLit
                                   : 0u;
        const size_t firstEntry = loop.passEntries.size();
        for (size_t p = 0; p < subShader.m_Passes.size(); ++p)
        {
            ShaderPass* pass = subShader.m_Passes[p];
            if (!PassUsable(*pass, *material, objectVertexLit, lightmapped, block.pixelLightCount,
                            quality.softVegetation))
                continue;
            // The pass index, pass type and flags share one word, so the comparisons and the draw
            // loop can read them without following the pass pointer.
            uint32_t flags = uint32_t(p & kForwardPassIndexMask) |
                             (uint32_t(pass->m_State.m_PassType & 0xFF) << kForwardPassTypeShift) | objectFlags;
            // Tied to the first entry added and not to p being 0: if pass 0 is rejected and pass 1
            // is accepted, pass 1 is the one that carries the flag.
            if (loop.passEntries.size() == firstEntry)
                flags |= kForwardPassFirst;
            if (pass->m_Type == kShaderPassKindGrab)
            {
                flags |= kForwardPassGrab;
                loop.flags |= kForwardLoopGrab;
            }
            loop.passEntries.push_back(ForwardPassEntry{pass, int32_t(k), flags});
        }
        // Whether an object draws with several passes is known only after all have been tested, so
        // the flag is added afterwards, to all of its entries.
        if (loop.passEntries.size() - firstEntry > 1)
            for (size_t e = firstEntry; e < loop.passEntries.size(); ++e)
                loop.passEntries[e].flags |= kForwardPassMultiPass;
    }
    // This flag turns on the whole shadow path. Without any recorded light, RenderForwardShadows
    // returns at once and the draws look for no maps.
    if (loop.hasMainShadow || !loop.shadowedLights.empty())
        loop.flags |= kForwardLoopShadows;
}

// Runs one list from start to end. The order of the steps matters: prepare, sort in the
// background, render the shadow maps, clear if asked, draw between the two camera events, then
// wait and release.
void ForwardRenderObjects(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                          CullResults& cullResults, bool opaque, bool noDynamicBatching, bool clearTarget,
                          uint32_t targetFlags)
{
    if (context.sharedData == nullptr)
        return;
    const QualitySetting& quality = GetCurrentQualityOrDefaults();
    const bool vertexLit =
        context.camera != nullptr && context.camera->ResolveRenderingPath() == kRenderingPathVertexLit;
    const bool shadowsActive = ForwardShadowsActive(opaque, vertexLit, quality);
    GfxDevice& device = GetGfxDevice();

    ForwardShaderRenderLoop* loop = VIREL_NEW(ForwardShaderRenderLoop, kMemTempJobAlloc)(kMemTempJobAlloc);
    loop->context = &context;
    loop->opaque = opaque;
    // The loop works on its own copy, because PrepareForwardLoop writes the chosen sub-shader into
    // the objects and the sort job reads them.
    loop->objects.assign(objects.begin(), objects.end());
    loop->shadowProjection = quality.shadowProjection;
    const LightmapSettings* lightmapSettings = GetLightmapSettings();
    LightProbeSceneInputs probeInputs;
    GetLightProbeSceneInputs(lightmapSettings, probeInputs);
    LightProbeContext::Init(loop->lightingState, probeInputs);
    loop->shadowMaskProbeOcclusion = lightmapSettings != nullptr && lightmapSettings->GetUseShadowmask();
    if (context.sharedData->lightmapSharedData != nullptr)
    {
        loop->lightmapData = context.sharedData->lightmapSharedData;
        // The loop holds its own reference, which its destructor gives back.
        loop->lightmapData->AddRef();
    }
    PrepareForwardLoop(*loop, *context.sharedData, cullResults.shadowCullData, vertexLit, shadowsActive);
    // Every device of this system sorts front to back for free: coarse distance keys only when
    // the camera asks for them (opaque sort mode 1).
    loop->distanceSorting = false;
    // From here until the fence is waited on, the objects and the entries must not be changed.
    // Rendering the shadow maps in the meantime is fine, since it writes to the shadow records and
    // the flags, which the sort does not read.
    SubmitJob(loop->sortFence, &SortPassEntries, loop);

    // The maps draw into their own targets before anything of the camera's is drawn.
    if (ShaderPassState* passState = GetGlobalShaderPassState())
    {
        RenderForwardShadows(*loop, cullResults, *passState, targetFlags);
        // How the scene's lightmaps decode, for every object the loop draws.
        if (lightmapSettings != nullptr)
            SetLightmapDecodeValues(lightmapSettings->GetBakedLightmapDecodeValues(),
                                    lightmapSettings->GetRealtimeLightmapDecodeValues(), *passState);
    }
    // Set again after the shadow maps, which are drawn from the lights' point of view, so that the
    // clear and the event callbacks start with the camera's view.
    device.SetViewMatrix(context.worldToCamera);
    // The camera clears by its own flags.
    if (clearTarget && context.camera != nullptr)
        context.camera->Clear(false);
    InvokeCameraEvent(context, opaque ? kCameraEventBeforeForwardOpaque : kCameraEventBeforeForwardAlpha);
    // Instanced draws need the device to offer instancing.
    if (IsGpuInstancingSupported())
        loop->flags |= kForwardLoopInstancing;
    const BuildSettings* settings = GetBuildSettings();
    if (!noDynamicBatching && settings != nullptr && settings->m_EnableDynamicBatching)
        loop->flags |= kForwardLoopDynamicBatching;
    // The command drops one reference; the other keeps the loop until its sort is done.
    loop->AddRef();
    ExecuteForwardCommand(*loop, device);
    device.SetViewMatrix(context.worldToCamera);
    InvokeCameraEvent(context, opaque ? kCameraEventAfterForwardOpaque : kCameraEventAfterForwardAlpha);
    // The last reference is dropped below. If the job were still running, it would be sorting
    // entries in freed memory.
    WaitForJobTicket(loop->sortFence);
    ReleaseForwardShadows(*loop, device);
    device.ReleaseAsyncCommandArg(loop);
}
