#pragma once
// Renderer: the abstract component every drawable object carries, and the BaseRenderer that
// culling reads. It holds the enabled flag, the material list (one material per sub-mesh slot),
// the static-batch root, the probe references and the sorting layer and order; its BaseRenderer
// part the settings word, the lightmap placement, the static-batch range, the sorting key and
// the custom property sheet. It tells the game object's components when a camera starts and
// stops seeing it, and hands scripts its shared materials and its own per-renderer copy.
//
// Stored form, after the Component part: "m_Enabled" (bool), "m_CastShadows", "m_ReceiveShadows",
// "m_DynamicOccludee", "m_MotionVectors", "m_LightProbeUsage", "m_ReflectionProbeUsage" (UInt8,
// each its bit range of the settings word; a wider stored value is cut to the range), alignment,
// "m_LightmapIndex", "m_LightmapIndexDynamic" (UInt16), "m_LightmapTilingOffset",
// "m_LightmapTilingOffsetDynamic" (Vector4f), "m_Materials" (vector of PPtr<Material>, aligned),
// "m_StaticBatchInfo" ("firstSubMesh", "subMeshCount": UInt16), "m_StaticBatchRoot",
// "m_ProbeAnchor" (PPtr<Transform>), "m_LightProbeVolumeOverride" (PPtr<GameObject>), alignment,
// "m_SortingLayerID" (int), "m_SortingLayer", "m_SortingOrder" (SInt16), alignment.
//
// Main thread, except the transfers. Slot operations that take an index (GetMaterialID,
// SetMaterial) expect it below the count; GetInstantiatedMaterial grows the list instead.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Transform/Transform.h"

#include <cstdint>

class TypeRegistry;
struct LODGroup;

class Renderer : public Virel::Component, public BaseRenderer
{
    VIREL_DECLARE_OBJECT_CLASS(Renderer, Virel::Component)
    VIREL_DECLARE_SERIALIZE(Renderer)
    static constexpr int32_t kPersistentTypeID = 25;

    Renderer(int rendererType, MemoryLabel label, ObjectCreationMode mode);
    // Releases the custom property sheet; on the main thread also leaves the scene registry.
    ~Renderer() override;

    // The identity Transform that places statically batched renderers without a loaded batch
    // root, made at start-up and dropped at cleanup.
    static void PostInitializeClass();
    static void CleanupClass();
    static Transform* GetIdentityTransform();

    // A renderer added as a new component has one empty material slot.
    void SmartReset() override;
    // Leaves the scene registry (or cancels an addition queued there) and the renderer list of
    // its level-of-detail group, on the main thread before the object is freed.
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The static-batch range never covers more sub-meshes than there are material slots.
    void CheckConsistency() override;

    bool CanBeEnabled() const override { return true; }
    bool GetEnabled() const override { return m_Enabled; }
    // Stores the flag and joins or leaves the scene at once; nothing is sent to scripts.
    void SetEnabled(bool enabled) override;
    // The switch of the system that drives the renderer (not stored).
    void SetRenderable(bool renderable);
    bool GetRenderable() const { return m_Renderable; }
    // Leaves the scene, or cancels an addition still queued in the scene registry.
    void Deactivate(DeactivateOperation operation) override;

    // Sets the visible bit, tells the event callbacks (event 0), then sends "OnBecameVisible".
    void BecameVisible() override;
    // Clears the visible bit, sends "OnBecameInvisible", then tells the event callbacks (event 1).
    void BecameInvisible() override;
    int GetLayer() const override;
    int32_t GetOwnerInstanceID() const override { return GetInstanceID(); }
    int GetMaterialCount() const override { return int(m_Materials.size()); }
    int32_t GetMaterialID(int index) const override { return m_Materials[size_t(index)].GetInstanceID(); }
    // Materials past the static-batch range draw its last sub-mesh.
    int GetSubMeshIndexForMaterial(int index) const override;

    // The material of the slot (loading it when needed); null for an empty slot or an index
    // outside the list.
    Material* GetMaterial(int index) const;
    void SetMaterial(int32_t materialInstanceId, int index)
    {
        m_Materials[size_t(index)].SetInstanceID(materialInstanceId);
    }
    // Exactly n slots (added ones empty); the static-batch range is clamped to them.
    void SetMaterialCount(int count);
    // The slot's material as this renderer's own copy, made on first use and kept in the slot;
    // slots up to the index are added when missing. Outside play mode the copy is still made,
    // with an error logged.
    Material* GetInstantiatedMaterial(int index);

    void SetStaticBatchInfo(const StaticBatchInfo& info);
    void ClearStaticBatchInfo();
    void SetStaticBatchRoot(const PPtr<Transform>& root) { m_StaticBatchRoot = root; }
    // The Transform the renderer's probes are chosen by in place of its own bounds (0: none).
    int32_t GetProbeAnchorID() const { return m_ProbeAnchor.GetInstanceID(); }
    void SetProbeAnchor(const PPtr<Transform>& anchor) { m_ProbeAnchor = anchor; }
    // A statically batched renderer is placed by its batch root when that is loaded (nothing is
    // loaded here), else by the identity Transform; any other by its own game object's Transform.
    Transform* GetTransform() const;

    // The property overrides of this renderer alone, copied first when someone else still holds
    // the sheet, created empty when there is none.
    ShaderPropertySheet* GetOrCreateCustomProperties();
    void ReleaseCustomProperties();

    // The unique id of the sorting layer at this renderer's position; 0 outside the layer list.
    int32_t GetSortingLayerID() const;
    // The id as stored, kept and written back.
    int32_t GetStoredSortingLayerID() const { return m_SortingLayerID; }
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    int16_t GetSortingLayer() const { return m_SortingLayer; }
    void SetSortingLayerAndOrder(int16_t layer, int16_t order);
    virtual void UpdateSortingKey();

    bool IsInScene() const { return m_SceneHandle != -1; }
    SceneHandle GetSceneHandle() const override { return m_SceneHandle; }
    void SetSceneHandle(SceneHandle handle) override { m_SceneHandle = handle; }
    // In the scene exactly while enabled, renderable and active in the hierarchy.
    void UpdateSceneRegistration();
    void SupportedMessagesDidChange(uint32_t mask) override;
    // The node's layer and scene follow the game object's, and its "OnWillRenderObject" bit the
    // game object's supported messages.
    void OnLayersChanged();
    void UpdateNodeSceneHandle();
    // The level-of-detail group whose levels list this renderer (null for none), set by the
    // group code; the node's LOD words follow it.
    void SetLODGroup(LODGroup* group);
    LODGroup* GetLODGroup() const { return m_LODGroup; }
    void UpdateNodeLODData();

    // The transform info, brought up to date first when the Transform changed.
    const TransformInfo& GetUpdatedTransformData();
    AABB GetWorldAABB();
    AABB GetLocalAABB();
    void EnsureTransformDataUpdated() { GetUpdatedTransformData(); }
    // Recomputes the world matrix, previous matrix and world bounds from the Transform slot
    // (a statically batched renderer from the Transform that places it). Run by the update
    // functions on job workers: it writes only this renderer's data and its own bounds slot.
    void RecomputeTransformInfo(const TransformRef& slot, const RendererTransformJobData& job);
    // Bounds in the renderer's own space, set by the concrete renderer.
    void SetLocalAABB(const AABB& bounds);
    // Seen by a camera and in the culled scene.
    bool IsVisibleInScene() const { return GetSetting(kVisible) != 0 && IsInScene(); }

    // Scene membership, then the sorting key, then the node's shadow and occludee words.
    void ApplySettings() override;

    static void InitializeClass();
    // The animation bindings of material slots, material properties and shadow receiving
    // (RendererAnimationBinding.h): made and registered with the animation module when it
    // exists, removed and freed at class cleanup.
    static void RegisterAnimationBindings();
    static void ReleaseAnimationBindings();
    // The number of the game object's renderers that are in the scene.
    static int32_t CountInScene(int32_t gameObjectInstanceId);
    // The hierarchy-change system the Transforms of those game objects are interested in.
    static int GetHierarchyChangeSystem();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

protected:
    // Hooks of concrete renderers.
    virtual void OnAddedToScene() {}
    virtual void OnRemovedFromScene() {}
    // The world transform type as the renderer stores it (job workers).
    virtual int32_t FilterTransformType(int32_t transformType) const { return transformType; }

    SceneHandle m_SceneHandle = kInvalidSceneHandle;

private:
    template <typename TransferFunction>
    void TransferSetting(TransferFunction& transfer, SettingsBits bits, const char* name, uint32_t metaFlags);
    void AddToScene();
    // A visible renderer is told it became invisible.
    void RemoveFromScene();
    // Only the registry: takes the node out (or cancels the queued addition), handle -1.
    void LeaveSceneRegistry();
    // The game object while its id still finds it; null once it is gone (or being deleted).
    GameObject* GetLiveGameObject() const;
    void MarkTransformDataDirtyIfInScene();
    // The node's "OnWillRenderObject" bit for a game object with these supported messages.
    static uint32_t WillRenderObjectFlag(uint32_t supportedMessages);

    LODGroup* m_LODGroup = nullptr;
    // The instance id of the game object counted for this renderer while it is in the scene.
    int32_t m_SceneCountKey = 0;
    bool m_Enabled = true;
    bool m_Renderable = true;
    dynamic_array<PPtr<Material>> m_Materials{kMemRenderer};
    PPtr<Transform> m_StaticBatchRoot;
    PPtr<Transform> m_ProbeAnchor;
    PPtr<GameObject> m_LightProbeVolumeOverride;
    int32_t m_SortingLayerID = 0;
    int16_t m_SortingLayer = 0;
    int16_t m_SortingOrder = 0;
};

extern MessageDescriptor kBecameVisible;
extern MessageDescriptor kBecameInvisible;
extern MessageDescriptor kWillRenderObject; // "OnWillRenderObject"

template <typename TransferFunction>
void Renderer::TransferSetting(TransferFunction& transfer, SettingsBits bits, const char* name, uint32_t metaFlags)
{
    uint8_t value = uint8_t(GetSetting(bits));
    transfer.Transfer(value, name, metaFlags);
    if (transfer.IsReading())
        SetSetting(bits, value);
}

template <typename TransferFunction> void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", 0x1);
    TransferSetting(transfer, kCastShadows, "m_CastShadows", 0);
    TransferSetting(transfer, kReceiveShadows, "m_ReceiveShadows", 0x100);
    TransferSetting(transfer, kDynamicOccludee, "m_DynamicOccludee", 0x100);
    TransferSetting(transfer, kMotionVectors, "m_MotionVectors", 0);
    TransferSetting(transfer, kLightProbeUsage, "m_LightProbeUsage", 0);
    TransferSetting(transfer, kReflectionProbeUsage, "m_ReflectionProbeUsage", 0);
    transfer.Align();
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", 0x800001);
    transfer.Transfer(m_LightmapIndexDynamic, "m_LightmapIndexDynamic", 0x800001);
    transfer.Transfer(m_LightmapTilingOffset, "m_LightmapTilingOffset", 0x800001);
    transfer.Transfer(m_LightmapTilingOffsetDynamic, "m_LightmapTilingOffsetDynamic", 0x800001);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Align();
    transfer.Transfer(m_StaticBatchInfo, "m_StaticBatchInfo", 0x1);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", 0x1);
    transfer.Transfer(m_ProbeAnchor, "m_ProbeAnchor");
    transfer.Transfer(m_LightProbeVolumeOverride, "m_LightProbeVolumeOverride");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", 0x800001);
    transfer.Transfer(m_SortingLayer, "m_SortingLayer", 0x1);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", 0x1);
    transfer.Align();
    if (transfer.IsReading())
        CheckConsistency();
}

void RegisterRendererClasses(TypeRegistry& registry);

// The transform-update function of a concrete renderer type: for each changed Transform, the
// renderer of type T on its game object (job workers; each renderer written by one batch).
template <class T>
void UpdateRendererTransformsOf(void* jobData, uint32_t, const TransformRef* slots, const uint64_t*, uint32_t count)
{
    const RendererTransformJobData& job = *static_cast<const RendererTransformJobData*>(jobData);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Transform* transform = slots[i].hierarchy->m_Transforms[slots[i].index];
        const GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (T* renderer = gameObject != nullptr ? gameObject->QueryComponent<T>() : nullptr)
            renderer->RecomputeTransformInfo(slots[i], job);
    }
}
