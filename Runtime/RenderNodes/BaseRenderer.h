#pragma once
// BaseRenderer: the renderer interface that culling and render-node filling read, whatever
// drew it (a component of the scene or an engine-made renderer). It holds what culling copies
// into nodes: the transform info, the settings word, the static-batch range, the sorting key and
// sorting group word, the lightmap placement and the custom property sheet (only the owner
// creates and releases it; jobs that read it hold references of their own).
//
// Settings word (24 bits): 0-5 renderer type, 6-7 cast shadows mode, 8 receive shadows, 10-11
// motion vectors mode, 12 visible to at least one camera, 14-15 reflection probe usage, 16-17
// light probe usage, 18 dynamic occludee; the other bits are unused.
// Sorting group word: bits 12-31 the group id (0xFFFFF: none), bits 0-11 the order in the group.
//
// Render nodes: FillRenderNode builds the renderer's node at the given index of a node array
// (basics, probe data, materials; Fill* below are its parts, which renderer types that build
// nodes in jobs call themselves). A node holds copies and references only, never a pointer into
// the renderer's own data. FillRenderNodeMaterials may load materials and runs on the main
// thread; the other parts, and FillRenderNodeMaterialsNoLoad, which fails instead of loading,
// run in node preparation jobs.
//
// Main thread, except the transform info, which the transform-update jobs write and culling
// reads after they finished, and the node filling above.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class BaseRenderer;
class ShaderPropertySheet;
struct LightProbeSample;
struct SceneCullingParameters;
struct PageScratchBuffer;
struct RenderNode;

// What a renderer's probe anchor decides: the bounds reflection probes are chosen by, the
// anchored reflection probe's visible index and importance (-1 for none) and the anchor's world
// position, where light probes are sampled.
struct RenderNodeProbeAnchor
{
    AABB bounds;
    int16_t probeIndex = -1;
    int16_t probeImportance = -1;
    Vector3f position;
};

// How a renderer drawn outside culling reaches the camera being rendered, which lives in a higher
// layer that installs this at start-up: fills the current camera's culling parameters and its
// world-to-camera matrix and answers true, or answers false (leaving both) when no camera is
// rendering. Main thread.
struct RendererTypeCameraHooks
{
    bool (*currentCameraCulling)(SceneCullingParameters& parameters, Matrix4x4f& worldToCamera);
};
VIREL_DECLARE_HOOK_TABLE(RendererTypeCameraHooks);

// What a renderer's node is built from: the node array, the index of the node to build, the
// renderer's LOD fade and the scratch buffer the node's own data is carved from.
struct RenderNodeFillArgs
{
    RenderNode* nodes = nullptr;
    int32_t nodeIndex = 0;
    float lodFade = 0.0f;
    PageScratchBuffer* scratch = nullptr;
};

// The sub-meshes of a combined static-batch mesh that a renderer draws; a count of 0 means the
// renderer is not statically batched.
struct StaticBatchInfo
{
    uint16_t firstSubMesh = 0;
    uint16_t subMeshCount = 0;

    static const char* GetTypeString() { return "StaticBatchInfo"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstSubMesh, "firstSubMesh");
        transfer.Transfer(subMeshCount, "subMeshCount");
    }
};

struct TransformInfo
{
    Matrix4x4f worldMatrix = Matrix4x4f::identity;
    Matrix4x4f prevWorldMatrix = Matrix4x4f::identity;
    AABB worldAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    AABB localAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    int32_t transformType = 0;
};

class BaseRenderer
{
public:
    // The settings word's bit ranges: {first bit, width}.
    struct SettingsBits
    {
        int shift;
        int width;
    };
    static constexpr SettingsBits kRendererType = {0, 6};
    static constexpr SettingsBits kCastShadows = {6, 2};
    static constexpr SettingsBits kReceiveShadows = {8, 1};
    static constexpr SettingsBits kMotionVectors = {10, 2};
    static constexpr SettingsBits kVisible = {12, 1};
    static constexpr SettingsBits kReflectionProbeUsage = {14, 2};
    static constexpr SettingsBits kLightProbeUsage = {16, 2};
    static constexpr SettingsBits kDynamicOccludee = {18, 1};

    static constexpr uint32_t kDefaultSortingKey = 0x80008000u;
    static constexpr uint32_t kNoSortingGroup = 0xFFFFFu;
    static constexpr uint16_t kNoLightmap = 0xFFFF;

    explicit BaseRenderer(int rendererType);
    virtual ~BaseRenderer();
    BaseRenderer(const BaseRenderer&) = delete;
    BaseRenderer& operator=(const BaseRenderer&) = delete;

    // Brings the renderer's derived state (scene membership, sorting key, node words) in line
    // with its fields; also what the scene registry runs for a deferred addition.
    virtual void ApplySettings() = 0;
    virtual void BecameVisible() = 0;
    virtual void BecameInvisible() = 0;
    // The index of the renderer's node in the scene renderer registry, -1 while it has none.
    // The registry moves nodes when it removes others and gives the moved renderer its new
    // index; renderers that never join the scene keep the defaults.
    virtual int32_t GetSceneHandle() const { return -1; }
    virtual void SetSceneHandle(int32_t /*handle*/) {}
    virtual int GetLayer() const = 0;
    virtual int GetMaterialCount() const = 0;
    virtual int32_t GetMaterialID(int index) const = 0;
    virtual int GetSubMeshIndexForMaterial(int index) const = 0;
    // The combined mesh of a statically batched renderer; 0 for none.
    virtual int32_t GetStaticBatchMeshID() const { return 0; }
    virtual void CopyWorldMatrixIntoPrevious() { m_TransformInfo.prevWorldMatrix = m_TransformInfo.worldMatrix; }
    // The component's instance id for renderers that are components; 0 for the others.
    virtual int32_t GetOwnerInstanceID() const { return 0; }
    // Builds the node at args.nodeIndex; the index built, or -1 for no node.
    virtual int32_t FillRenderNode(const RenderNodeFillArgs& args);
    // What culling does for its visible renderers of one type, for this renderer alone: the
    // per-camera list of its type (GlobalCallbacks rendererTypeCulling) is called with a list of
    // this renderer, the count 1, the current camera's culling parameters and its world-to-camera
    // matrix (default parameters and the identity when no camera is rendering). Main thread,
    // before the node of a renderer drawn outside culling is filled.
    void InvokeRendererTypeCallbacks();
    virtual int GetSortingGroupSlotCount() const { return 1; }
    virtual uint32_t GetSortingGroupID(int slot) const;
    virtual void SetSortingGroupID(int slot, uint32_t groupId);
    virtual uint32_t GetSortingGroupOrder(int slot) const;
    virtual void SetSortingGroupOrder(int slot, uint32_t order);
    // The sorting key in the high word, the sorting group word in the low one.
    virtual uint64_t GetPackedSortingData(int slot) const;
    virtual void SetPackedSortingData(int slot, uint64_t packed);

    int GetRendererType() const { return int(GetSetting(kRendererType)); }
    uint32_t GetSetting(SettingsBits bits) const { return (m_Settings >> bits.shift) & ((1u << bits.width) - 1u); }
    // A value wider than the range is cut to it; the other bits stay.
    void SetSetting(SettingsBits bits, uint32_t value);
    uint32_t GetSettingsWord() const { return m_Settings; }

    uint32_t GetSortingKey() const { return m_SortingKey; }
    uint32_t GetSortingGroupWord() const { return m_SortingGroupWord; }
    const StaticBatchInfo& GetStaticBatchInfo() const { return m_StaticBatchInfo; }
    const TransformInfo& GetTransformInfo() const { return m_TransformInfo; }
    TransformInfo& GetWritableTransformInfo() { return m_TransformInfo; }
    int32_t GetLastTransformUpdateFrame() const { return m_LastTransformUpdateFrame; }
    void SetLastTransformUpdateFrame(int32_t frame) { m_LastTransformUpdateFrame = frame; }
    // Null while no per-renderer property overrides exist.
    const ShaderPropertySheet* GetCustomProperties() const { return m_CustomProperties; }

    // The baked lightmap index in the low half, the realtime one (a realtime atlas) in the high
    // half; 0xFFFE and 0xFFFF in either half mean no lightmap.
    uint32_t GetLightmapIndexWord() const
    {
        return uint32_t(m_LightmapIndex) | (uint32_t(m_LightmapIndexDynamic) << 16);
    }
    void SetLightmapIndexWord(uint32_t word)
    {
        m_LightmapIndex = uint16_t(word & 0xFFFFu);
        m_LightmapIndexDynamic = uint16_t(word >> 16);
    }
    // Scale (x, y) and offset (z, w) of the renderer's texels in its baked lightmap.
    const Vector4f& GetLightmapTilingOffset() const { return m_LightmapTilingOffset; }
    void SetLightmapTilingOffset(const Vector4f& scaleOffset) { m_LightmapTilingOffset = scaleOffset; }
    // Scale (x, y) and offset (z, w) of the renderer's texels in its realtime atlas.
    const Vector4f& GetLightmapTilingOffsetDynamic() const { return m_LightmapTilingOffsetDynamic; }
    void SetLightmapTilingOffsetDynamic(const Vector4f& scaleOffset) { m_LightmapTilingOffsetDynamic = scaleOffset; }
    // The mesh whose vertex streams are drawn with the renderer's own while those replace its
    // realtime lightmap coordinates; 0 for none.
    virtual int32_t GetAdditionalVertexStreamsMeshID() const { return 0; }

    // The node's matrices, bounds, settings block (with one reference on the property sheet),
    // LOD fade, layer and owner; per-type data and callbacks cleared.
    static void FillRenderNodeBasics(const BaseRenderer& renderer, RenderNode& node, float lodFade);
    // Reflection-probe and light-probe data: no reflection probe (-1), probe bounds the world
    // bounds; the proxy volume that lights the renderer (a proxy-volume usage without one falls
    // back to blending); for blending, the light probes interpolated at the bounds' centre from
    // the renderer's last cell, the cell found kept as its next start (-1 without probes).
    static void FillRenderNodeProbes(const BaseRenderer& renderer, RenderNode& node);
    // The material list: one entry per slot, carved from the scratch buffer, holding a reference
    // on each built material; a missing material gives the default material with queue -1.
    // False, with the node holding no material, when the scratch buffer has no room left.
    static bool FillRenderNodeMaterials(const BaseRenderer& renderer, PageScratchBuffer& scratch, RenderNode& node);
    // The same without loading or building anything; false (nothing held) when a material is
    // not loaded or not built yet, so that the main thread builds the node instead.
    static bool FillRenderNodeMaterialsNoLoad(const BaseRenderer& renderer, PageScratchBuffer& scratch,
                                              RenderNode& node);

    int32_t GetLightProbeTetrahedronHint() const { return m_LightProbeTetrahedronHint; }
    // The baked lightmap index; kNoLightmap (or 0xFFFE) for none.
    uint16_t GetLightmapIndex() const { return m_LightmapIndex; }

    // The sorting key of a layer value and an order: comparing keys as unsigned numbers orders
    // by layer first and by order second.
    static uint32_t PackSortingKey(int16_t layer, int16_t order)
    {
        return ((uint32_t(uint16_t(layer)) << 16) ^ 0x80000000u) | uint32_t(uint16_t(order + 0x8000));
    }

protected:
    int32_t m_LastTransformUpdateFrame = -1;
    TransformInfo m_TransformInfo;
    StaticBatchInfo m_StaticBatchInfo;
    uint32_t m_SortingKey = kDefaultSortingKey;
    uint32_t m_SortingGroupWord = kNoSortingGroup << 12;
    ShaderPropertySheet* m_CustomProperties = nullptr;
    Vector4f m_LightmapTilingOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector4f m_LightmapTilingOffsetDynamic = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    uint16_t m_LightmapIndex = kNoLightmap;
    uint16_t m_LightmapIndexDynamic = kNoLightmap;
    uint32_t m_Settings = 0;
    // Written back by the node filling, which runs in jobs that each own the renderer's node.
    mutable int32_t m_LightProbeTetrahedronHint = -1;
};
