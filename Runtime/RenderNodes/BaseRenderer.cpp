/*
 * Keeps a renderer's settings and sorting data packed in words and builds the render node that
 * stands for it. FillRenderNode runs its parts in a fixed order: the basics reset the node and
 * copy the renderer's fields, the probes then adjust the copied flags, and the materials come last
 * because they can fail. Probe lookups and the current camera are reached through hook tables, and
 * an empty hook gives default values.
 */
#include "Runtime/RenderNodes/BaseRenderer.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"

BaseRenderer::BaseRenderer(int rendererType)
{
    // The word starts at 0, so these calls leave 0x40540 plus the type; the visible bit and both
    // probe usages stay 0.
    SetSetting(kRendererType, uint32_t(rendererType));
    SetSetting(kCastShadows, 1);
    SetSetting(kReceiveShadows, 1);
    SetSetting(kMotionVectors, 1);
    SetSetting(kDynamicOccludee, 1);
}

BaseRenderer::~BaseRenderer() = default;

void BaseRenderer::SetSetting(SettingsBits bits, uint32_t value)
{
    // For the cast shadows range {6, 2} the mask is 0xC0; a value of 5 shifts to 0x140 and is cut
    // to 0x40, which reads back as 1. The width must stay below 32 for the shift to be defined.
    const uint32_t mask = ((1u << bits.width) - 1u) << bits.shift;
    m_Settings = (m_Settings & ~mask) | ((value << bits.shift) & mask);
}

uint32_t BaseRenderer::GetSortingGroupID(int /*slot*/) const
{
    // The base class has one word for the whole renderer, so the slot is ignored here and in the
    // accessors below.
    return m_SortingGroupWord >> 12;
}

void BaseRenderer::SetSortingGroupID(int /*slot*/, uint32_t groupId)
{
    // The id is cut to 20 bits and the order is kept: group 3 over order 5 gives 0x3005.
    m_SortingGroupWord = (m_SortingGroupWord & 0xFFFu) | ((groupId & kNoSortingGroup) << 12);
}

uint32_t BaseRenderer::GetSortingGroupOrder(int /*slot*/) const
{
    return m_SortingGroupWord & 0xFFFu;
}

void BaseRenderer::SetSortingGroupOrder(int /*slot*/, uint32_t order)
{
    // An order above 4095 wraps instead of spilling into the group id, so 4096 is stored as 0.
    m_SortingGroupWord = (m_SortingGroupWord & ~0xFFFu) | (order & 0xFFFu);
}

uint64_t BaseRenderer::GetPackedSortingData(int /*slot*/) const
{
    // A renderer with default values gives 0x80008000FFFFF000.
    return (uint64_t(m_SortingKey) << 32) | m_SortingGroupWord;
}

void BaseRenderer::SetPackedSortingData(int /*slot*/, uint64_t packed)
{
    // The exact inverse of GetPackedSortingData: both words are replaced whole, group id and order
    // included.
    m_SortingKey = uint32_t(packed >> 32);
    m_SortingGroupWord = uint32_t(packed);
}

VIREL_DEFINE_HOOK_TABLE(RendererTypeCameraHooks, kHookTableRequired, VIREL_HOOK_SLOT(currentCameraCulling))

void BaseRenderer::InvokeRendererTypeCallbacks()
{
    const int type = GetRendererType();
    // The type field can hold up to 63, so it is checked against the table's size before it is
    // used as an index. It is read from unsigned bits and cannot be negative.
    if (type >= GlobalCallbacks::kRendererTypeCallbackCount)
        return;
    CallbackArray4<void*, int, void*, void*>& list = GetGlobalCallbackTable().rendererTypeCulling[type];
    // With no listener the camera is not asked for at all.
    if (list.IsEmpty())
        return;
    SceneCullingParameters parameters;
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    if (GetRendererTypeCameraHooks().currentCameraCulling != nullptr &&
        !GetRendererTypeCameraHooks().currentCameraCulling(parameters, worldToCamera))
    {
        // Both values are reset, so listeners get the defaults whatever the hook did before it
        // answered false.
        parameters = SceneCullingParameters();
        worldToCamera = Matrix4x4f::identity;
    }
    // The list takes an array of renderers; this local is an array of one and is valid only during
    // the call, so a listener must not keep its address.
    BaseRenderer* self = this;
    list.Invoke(&self, 1, &parameters, &worldToCamera);
}

int32_t BaseRenderer::FillRenderNode(const RenderNodeFillArgs& args)
{
    RenderNode& node = args.nodes[args.nodeIndex];
    FillRenderNodeBasics(*this, node, args.lodFade);
    FillRenderNodeProbes(*this, node);
    // A missing scratch buffer counts as a failed material step, even for a renderer without
    // materials.
    if (args.scratch == nullptr || !FillRenderNodeMaterials(*this, *args.scratch, node))
    {
        // The basics have already taken a reference on the property sheet, so the node cannot
        // simply be abandoned.
        ReleaseRenderNode(node);
        return -1;
    }
    node.customData = nullptr;
    node.renderCallback = nullptr;
    node.batchDrawCallback = nullptr;
    node.cleanupCallback = nullptr;
    return args.nodeIndex;
}

void BaseRenderer::FillRenderNodeBasics(const BaseRenderer& renderer, RenderNode& node, float lodFade)
{
    // The slot may hold a node moved elsewhere by the compaction: every field is written anew.
    node = RenderNode();
    const TransformInfo& info = renderer.m_TransformInfo;
    node.worldMatrix = info.worldMatrix;
    node.previousWorldMatrix = info.prevWorldMatrix;
    node.worldAABB = info.worldAABB;
    node.localAABB = info.localAABB;
    node.transformType = info.transformType;

    RenderNodeSettings& settings = node.settings;
    settings.sortingKey = renderer.m_SortingKey;
    settings.sortingGroupWord = renderer.m_SortingGroupWord;
    settings.customProperties = renderer.m_CustomProperties;
    settings.lightmapScaleOffset = renderer.m_LightmapTilingOffset;
    settings.realtimeLightmapScaleOffset = renderer.m_LightmapTilingOffsetDynamic;
    settings.lightmapIndex = renderer.m_LightmapIndex;
    settings.realtimeLightmapIndex = renderer.m_LightmapIndexDynamic;
    settings.firstSubMesh = renderer.m_StaticBatchInfo.firstSubMesh;
    settings.subMeshCount = renderer.m_StaticBatchInfo.subMeshCount;
    settings.lightProbeTetrahedronHint = renderer.m_LightProbeTetrahedronHint;
    settings.rendererFlags = renderer.m_Settings;
    // The node keeps the pointer after this call, so it needs a reference of its own. The hashes
    // are those of the sheet at this moment; a later change to the sheet does not reach them.
    if (ShaderPropertySheet* sheet = settings.customProperties)
    {
        sheet->AddRef();
        node.customPropertiesHash[0] = sheet->GetLayoutHash();
        node.customPropertiesHash[1] = sheet->GetContentHash();
    }

    node.lodFade = lodFade;
    node.layer = renderer.GetLayer();
    const int type = renderer.GetRendererType();
    node.rendererInstanceID = type <= kRendererTypeLastComponent ? renderer.GetOwnerInstanceID() : 0;
    node.baseRenderer = &renderer;
}

void BaseRenderer::FillRenderNodeProbes(const BaseRenderer& renderer, RenderNode& node)
{
    // Reflection probes are chosen by the renderer's own bounds unless its anchor says otherwise.
    const AABB& bounds = renderer.m_TransformInfo.worldAABB;
    RenderNodeProbeAnchor anchor;
    // The hook fills the anchor only when it answers true, so the lines below read it only when
    // anchored is set.
    const bool anchored = GetRenderNodeReflectionProbeHooks().findProbeAnchor != nullptr &&
                          GetRenderNodeReflectionProbeHooks().findProbeAnchor(renderer, bounds, anchor);
    node.anchorProbeIndex = anchored ? anchor.probeIndex : int16_t(-1);
    node.anchorProbeImportance = anchored ? anchor.probeImportance : int16_t(-1);
    node.probeAnchorBounds = anchored ? anchor.bounds : bounds;

    const int32_t volume = GetRenderNodeProxyVolumeHooks().findLightProbeProxyVolume != nullptr
                               ? GetRenderNodeProxyVolumeHooks().findLightProbeProxyVolume(renderer)
                               : -1;
    node.lightProbeProxyVolumeIndex = int16_t(volume);
    // This refers to the node's copy of the settings word, so the fallback below changes this node
    // only and the renderer keeps its proxy-volume setting for the next fill.
    uint32_t& flags = node.settings.rendererFlags;
    if (volume == -1 && node.GetLightProbeUsage() == kLightProbeUsageProxyVolume)
        flags = (flags & ~kRendererFlagLightProbeMask) | (kLightProbeUsageBlendProbes << kRendererFlagLightProbeShift);

    // Read again because the fallback may just have changed it. Other usages need no light probe
    // sample and stop here.
    const uint32_t usage = node.GetLightProbeUsage();
    if (usage != kLightProbeUsageBlendProbes && usage != kLightProbeUsageProxyVolume)
        return;
    node.lightProbeSample = LightProbeSample();
    // With interpolation turned off, the node gets only the last known cell and no sampled values.
    if ((flags & kRendererFlagNoProbeInterpolation) != 0)
    {
        node.lightProbeSample.tetrahedronIndex = renderer.m_LightProbeTetrahedronHint;
        return;
    }
    if (GetRenderNodeLightmapHooks().interpolateLightProbes == nullptr)
        return;
    const Vector3f position = anchored ? anchor.position : bounds.GetCenter();
    // The search starts at the cell found last time. On failure only the node gets -1; the
    // renderer's hint is kept as the start for the next fill.
    if (GetRenderNodeLightmapHooks().interpolateLightProbes(position, renderer.m_LightProbeTetrahedronHint,
                                                            node.lightProbeSample))
        renderer.m_LightProbeTetrahedronHint = node.lightProbeSample.tetrahedronIndex;
    else
        node.lightProbeSample.tetrahedronIndex = -1;
}

namespace
{
// The default material's built data with one reference, for a slot whose material is missing;
// null when it is not there (or, without loading, not made or not built yet).
SharedMaterialData* DefaultMaterialData(bool mayLoad)
{
    Material* material = mayLoad ? GetDefaultMaterial() : PeekDefaultMaterial();
    if (material == nullptr)
        return nullptr;
    return mayLoad ? material->GetSharedMaterialDataRef() : material->GetSharedMaterialDataIfReady();
}

// Drops the references the first count entries took.
bool FailMaterials(RenderNode& node, RenderNodeMaterial* entries, int count)
{
    // The caller passes the index of the slot that failed, so that entry and the ones after it,
    // which may be unwritten scratch memory, are not touched.
    for (int i = 0; i < count; ++i)
    {
        if (entries[i].sharedData != nullptr)
            entries[i].sharedData->Release();
    }
    node.materials = nullptr;
    node.materialCount = 0;
    return false;
}

bool FillMaterials(const BaseRenderer& renderer, PageScratchBuffer& scratch, RenderNode& node, bool mayLoad)
{
    const int count = renderer.GetMaterialCount();
    node.materialCount = 0;
    node.materials = nullptr;
    // A renderer without materials succeeds with an empty list.
    if (count < 1)
        return true;
    // The entries live in scratch memory, so the node's list is valid only as long as that memory
    // is.
    RenderNodeMaterial* entries =
        static_cast<RenderNodeMaterial*>(CarveRenderNodeData(scratch, sizeof(RenderNodeMaterial) * size_t(count)));
    if (entries == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const int32_t id = renderer.GetMaterialID(i);
        Material* material = nullptr;
        // An id of 0 is an empty slot: it leaves the material null and gets the default one below.
        if (id != 0)
        {
            if (mayLoad)
                material = PPtr<Material>(id).Get();
            else
            {
                // Without loading, an id that finds no object fails the whole list, while an
                // object of another type is treated as a missing material and gets the default.
                Object* object = Object::IDToPointer(id);
                if (object == nullptr)
                    return FailMaterials(node, entries, i);
                material = object->Is<Material>() ? static_cast<Material*>(object) : nullptr;
            }
        }
        RenderNodeMaterial& entry = entries[i];
        if (material != nullptr)
        {
            entry.sharedData =
                mayLoad ? material->GetSharedMaterialDataRef() : material->GetSharedMaterialDataIfReady();
            entry.customRenderQueue = material->GetCustomRenderQueue();
        }
        else
        {
            entry.sharedData = DefaultMaterialData(mayLoad);
            entry.customRenderQueue = -1;
        }
        // When loading is allowed, an entry without data stays in the list, so entry i still
        // belongs to slot i.
        if (entry.sharedData == nullptr && !mayLoad)
            return FailMaterials(node, entries, i);
    }
    // The node gets the list only after the last entry is filled, so a failure never leaves it
    // pointing at a partial one.
    node.materials = entries;
    node.materialCount = count;
    return true;
}
} // namespace

bool BaseRenderer::FillRenderNodeMaterials(const BaseRenderer& renderer, PageScratchBuffer& scratch, RenderNode& node)
{
    return FillMaterials(renderer, scratch, node, true);
}

// A false result undoes the material list only. The property sheet reference taken by the basics
// is still held, and the caller has to release it.
bool BaseRenderer::FillRenderNodeMaterialsNoLoad(const BaseRenderer& renderer, PageScratchBuffer& scratch,
                                                 RenderNode& node)
{
    return FillMaterials(renderer, scratch, node, false);
}
