#pragma once
// The UI canvas: the component that turns a subtree of rect transforms into one drawn unit.
// A canvas shows its content over the screen (overlay), in front of a camera (camera) or in the
// world (world); the effective mode is the root canvas's, a camera root whose camera does not
// resolve counting as overlay. Canvases nest: a nested canvas draws inside its parent where it
// sits in the hierarchy, unless it overrides sorting, when it sorts by itself like a root.
// Canvases that sort by themselves are listed by the canvas manager (CanvasManager.h) in drawing
// order; the others are their parent's children.
//
// Setters only record dirty bits in the render data; the batching that reads them is done once
// per frame by the pre-render hook.
//
// Threads: main thread. Failure: no operation reports an error; out-of-range values are
// corrected (scale factor and reference pixels per unit never below 0.0001, unknown sorting
// layers become 0, a NaN scale factor is ignored).

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/UI/CanvasRenderData.h"

#include <cstdint>
#include <vector>

class CanvasAssetUserList;
class Camera;
class Material;
class ScopedGfxBuffer;
class Transform;
class TypeRegistry;
class MessageDescriptor;

namespace UI
{
class RectTransform;

enum CanvasRenderMode : int32_t
{
    kCanvasOverlay = 0,
    kCanvasCamera = 1,
    kCanvasWorld = 2,
};

// Extra vertex channels of a canvas's batches; position, colour and the first texture
// coordinates are always there.
enum CanvasShaderChannel : int32_t
{
    kCanvasChannelTexCoord1 = 1,
    kCanvasChannelTexCoord2 = 2,
    kCanvasChannelTexCoord3 = 4,
    kCanvasChannelNormal = 8,
    kCanvasChannelTangent = 16,
};

// The displays a canvas is fitted to and drawn on, installed by the platform layer. A null slot
// answers no connected display and a screen of 0 x 0.
struct CanvasDisplayHooks
{
    int (*getConnectedDisplayCount)();
    // The size of display index (0 < index < connected count).
    void (*getDisplaySize)(int index, int& width, int& height);
    // The screen's current size.
    void (*getScreenSize)(int& width, int& height);
};
VIREL_DECLARE_HOOK_TABLE(CanvasDisplayHooks);
// The display size of target display d: display d of the display table when 0 < d < the
// connected count, else the screen.
void GetCanvasDisplaySize(int targetDisplay, int& width, int& height);

class Canvas : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(Canvas, Behaviour)
    VIREL_DECLARE_SERIALIZE(Canvas)

public:
    static constexpr int32_t kPersistentTypeID = 223;

    explicit Canvas(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Canvas() override;

    // Registers the message handlers, the canvas phases with the canvas manager
    // (RegisterCanvasPhases), the device-release callback and the transform-change systems; the
    // cleanup removes them and frees the manager.
    static void InitializeClass();
    static void CleanupClass();
    // The transform-change systems a listed canvas's transform is interested in while it is
    // added: moved (position, rotation, scale) and new sibling order; -1 outside the class's
    // life.
    static int GetMovedSystem();
    static int GetSiblingOrderSystem();

    // The shared default UI materials: the render pipeline's when it has one, else one made
    // once of "UI/Default" (or "UI/DefaultETC1"), with the error shader when that is missing.
    // Never null.
    static Material* GetDefaultCanvasMaterial();
    static Material* GetETC1SupportedCanvasMaterial();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void MainThreadCleanup() override;
    void WillDestroyComponent() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // The graphics device let go of its resources: the batches are dropped and rebuilt.
    virtual void DropBatchData();

    // Stored form, version 3 (see Transfer below).
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Walks: the root follows parent links to a canvas without a parent; the sorting owner is the
    // first canvas from this one up that overrides sorting or has no parent; the pixel-perfect
    // owner likewise with the pixel-perfect override.
    Canvas* GetRootCanvas();
    const Canvas* GetRootCanvas() const;
    const Canvas* GetSortingOwner() const;
    const Canvas* GetPixelPerfectOwner() const;

    // Queries, answered by the canvas the walks name.
    int GetRenderMode() const;
    float GetScaleFactor() const { return GetRootCanvas()->m_ScaleFactor; }
    float GetReferencePixelsPerUnit() const { return GetRootCanvas()->m_ReferencePixelsPerUnit; }
    bool GetPixelPerfect() const { return GetPixelPerfectOwner()->m_PixelPerfect; }
    int32_t GetSortingLayerID() const { return GetSortingOwner()->m_SortingLayerID; }
    int16_t GetSortingOrder() const { return GetSortingOwner()->m_SortingOrder; }
    int GetTargetDisplay() const { return GetRootCanvas()->m_TargetDisplay; }
    int32_t GetRootCameraID() const { return GetRootCanvas()->m_Camera.GetInstanceID(); }
    // The root's camera when it resolves.
    Camera* GetRootCamera() const;
    // The space all batch geometry of the hierarchy is built in: the root's world-to-local
    // matrix, and back.
    Matrix4x4f GetWorldToCanvasMatrix() const;
    Matrix4x4f GetRootLocalToWorld() const;
    // Orthographic (0..w, 0..h, -1000..1000) over the own target display's size, times the root's
    // local-to-world matrix.
    Matrix4x4f GetOverlayProjection() const;
    // This canvas's batches united with its children's, in root-canvas space.
    const MinMaxAABB& GetContentBounds();
    // What multiplies into all batches of the canvas: the enabled canvas groups at and above it
    // up to its parent canvas, times the parent's group alpha (see CanvasGroup.h).
    float GetGroupAlpha() const;

    // Setters; see the implementation for their limits.
    void SetScaleFactor(float value);
    void SetReferencePixelsPerUnit(float value);
    void SetOverrideSorting(bool value);
    void SetSortingLayerID(int32_t id);
    void SetSortingOrder(int16_t order);

    // The stored fields' own values, not the walks'.
    int32_t GetOwnRenderMode() const { return m_RenderMode; }
    void SetOwnRenderMode(int32_t mode) { m_RenderMode = mode; }
    void SetCamera(Camera* camera);
    float GetPlaneDistance() const { return m_PlaneDistance; }
    void SetPlaneDistance(float distance) { m_PlaneDistance = distance; }
    bool GetOverrideSorting() const { return m_OverrideSorting; }
    bool GetOwnPixelPerfect() const { return m_PixelPerfect; }
    void SetOwnPixelPerfect(bool value) { m_PixelPerfect = value; }
    bool GetOverridePixelPerfect() const { return m_OverridePixelPerfect; }
    void SetOverridePixelPerfect(bool value) { m_OverridePixelPerfect = value; }
    float GetSortingBucketNormalizedSize() const { return m_SortingBucketNormalizedSize; }
    void SetSortingBucketNormalizedSize(float size) { m_SortingBucketNormalizedSize = size; }
    int32_t GetAdditionalShaderChannelsFlag() const { return m_AdditionalShaderChannelsFlag; }
    void SetAdditionalShaderChannelsFlag(int32_t flags) { m_AdditionalShaderChannelsFlag = flags; }
    int32_t GetOwnSortingLayerID() const { return m_SortingLayerID; }
    int16_t GetOwnSortingOrder() const { return m_SortingOrder; }
    void SetTargetDisplay(int8_t display) { m_TargetDisplay = display; }
    bool GetReceivesEvents() const { return m_ReceivesEvents; }

    // Runtime state.
    Canvas* GetParentCanvas() const { return m_ParentCanvas; }
    const std::vector<Canvas*>& GetChildren() const { return m_Children; }
    int16_t GetSortingLayerValue() const { return m_SortingLayerValue; }
    float GetOrderInParent() const { return m_OrderInParent; }
    void SetOrderInParent(float order) { m_OrderInParent = order; }
    bool IsBeingDestroyed() const { return m_BeingDestroyed; }
    CanvasData& GetRenderData() { return m_RenderData; }
    bool IsBoundsDirty() const { return m_BoundsDirty; }

    // Fits a root overlay or camera canvas to its display or camera: anchors and pivot, size
    // and scale, and for overlays the position over the screen's middle; then its children.
    // With the flag, a camera canvas is also placed in front of its camera.
    void FitToScreen(bool placeInFrontOfCamera);
    // Places a camera root in front of its camera at the plane distance, facing as it faces.
    void FollowCamera();

    // Nesting: finds the nearest qualifying ancestor canvas and moves this canvas between the
    // manager's list and the parent's children when it changed.
    void UpdateParentCanvas();
    void AddChild(Canvas* child);
    void RemoveChild(Canvas* child);

    // Sets both dirty bits; the order bit alone.
    void MarkDirty() { m_RenderData.dirtyBits |= kCanvasDirtyAll; }
    void MarkOrderDirty() { m_RenderData.dirtyBits |= kCanvasDirtyOrder; }
    // Bounds dirty on this canvas and every ancestor.
    void SetBoundsDirtyUpwards();

    // The handler of "OnCanvasHierarchyChanged".
    void OnCanvasHierarchyChanged();

    // Render data (CanvasRenderData.h). The per-frame update of this canvas and, recursively,
    // its children: world-to-canvas matrices, transform changes, regather, renderer syncs and,
    // when the geometry changed, the batch jobs.
    void UpdateBatches();
    // Waits for the batch jobs and the fill job; the batches may then be read.
    void WaitForBatches() { WaitForCanvasBatches(m_RenderData.batchData); }
    // Unregisters every renderer slot and drops every renderable; the clear also frees the
    // arrays.
    void ResetRenderData() { m_RenderData.Reset(false); }
    void ClearRenderData() { m_RenderData.Reset(true); }
    void ReleaseBatchData() { ReleaseCanvasBatchData(m_RenderData.batchData); }
    // The settings the batch jobs of this canvas run with.
    CanvasBatchSettings GetBatchSettings() const;

    // Drawing (CanvasDrawing.h). An overlay canvas draws its batches in order with its overlay
    // matrices, each nested canvas in place of its placeholder batch (or, without batches,
    // every child); a batch draws its records with every pass of its material.
    void DrawOverlay();
    // Device projection = GetOverlayProjection, view and world = identity.
    void SetOverlayMatrices();
    void DrawBatch(const CanvasBatch& batch, ScopedGfxBuffer& vertexBuffer, ScopedGfxBuffer& indexBuffer);
    // The clip-rectangle keyword on the material: on when a record of the batch clips.
    void SetClipRectKeyword(const CanvasBatch& batch, Material& material) const;
    // One intermediate renderer per batch for the camera (null: the global list), nested
    // canvases in place, numbered by the counter; only for a camera that is added, unless
    // forced.
    void AddBatchesToCamera(Camera* camera, uint16_t& counter, bool force);
    void AddBatchRenderer(const CanvasBatch& batch, const Matrix4x4f& matrix, int layer, Camera* camera,
                          uint16_t counter);
    // The intermediate renderers made from this canvas's batches (made with the first); they let
    // go of its buffers when the canvas goes.
    CanvasAssetUserList& GetIntermediateRendererUsers();

private:
    // The sorting bucket size kept to 0..1, NaN as 0.
    static float ClampBucketSize(float size);
    // The per-frame update's steps: canvases moved since the last update get a fresh matrix and
    // a rebuild; a canvas whose order is dirty (or a nested canvas of which moved among its
    // siblings) regathers its renderers and placeholders for its nested canvases in hierarchy
    // order and renumbers the drawing order.
    void RefreshMovedCanvases();
    void Regather();
    void Gather(Transform& transform, int32_t& counter);
    void AddNestedPlaceholder(Canvas& nested);
    // The first canvas from this one up whose flag is set or that has no parent.
    const Canvas* FindOverrideOwner(bool Canvas::*overrides) const;
    // The placement of FollowCamera without its notification; the change bits it caused.
    uint32_t PlaceInFrontOfCamera();
    void RunOverrideSortingChange();
    void RunPlaneDistanceChange();
    void RecacheSortingLayerValue();
    void RecomputeWorldToCanvas() { m_RenderData.worldToCanvas = GetWorldToCanvasMatrix(); }
    void SendToHierarchy(MessageDescriptor& message);
    // Leaves the manager's list or the parent's children, whichever holds it.
    void LeavePlace();
    Transform* GetOwnTransform() const;

    int32_t m_RenderMode;
    PPtr<Camera> m_Camera;
    float m_PlaneDistance;
    bool m_PixelPerfect;
    bool m_ReceivesEvents;
    bool m_OverrideSorting;
    bool m_OverridePixelPerfect;
    float m_SortingBucketNormalizedSize;
    int32_t m_AdditionalShaderChannelsFlag;
    int32_t m_SortingLayerID;
    int16_t m_SortingOrder;
    int8_t m_TargetDisplay;

    Canvas* m_ParentCanvas;
    std::vector<Canvas*> m_Children;
    float m_ScaleFactor;
    float m_ReferencePixelsPerUnit;
    float m_OrderInParent;
    int16_t m_SortingLayerValue;
    float m_PrevPlaneDistance;
    bool m_PrevPixelPerfect;
    bool m_PrevOverrideSorting;
    float m_PrevBucketSize;
    bool m_BeingDestroyed;
    MinMaxAABB m_ContentBounds;
    bool m_BoundsDirty;
    CanvasData m_RenderData;
    CanvasAssetUserList* m_IntermediateRendererUsers;
};

// Stored form: Behaviour's part, then the fields in this order; the sorting fields and the
// camera reference carry meta flag 1. Data of version 2 or older had no channel choice and
// always carried texture coordinate 1, normal and tangent.
template <typename TransferFunction> void Canvas::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_Camera, "m_Camera");
    transfer.Transfer(m_PlaneDistance, "m_PlaneDistance");
    transfer.Transfer(m_PixelPerfect, "m_PixelPerfect");
    transfer.Transfer(m_ReceivesEvents, "m_ReceivesEvents");
    transfer.Transfer(m_OverrideSorting, "m_OverrideSorting");
    transfer.Transfer(m_OverridePixelPerfect, "m_OverridePixelPerfect");
    transfer.Transfer(m_SortingBucketNormalizedSize, "m_SortingBucketNormalizedSize");
    transfer.Transfer(m_AdditionalShaderChannelsFlag, "m_AdditionalShaderChannelsFlag");
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", 1u);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", 1u);
    transfer.Transfer(m_TargetDisplay, "m_TargetDisplay", 1u);
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(2))
        m_AdditionalShaderChannelsFlag = kCanvasChannelTexCoord1 | kCanvasChannelNormal | kCanvasChannelTangent;
}

void RegisterCanvasClass(TypeRegistry& registry);

// The drawing order of two nested canvases of one parent: outside overlays by their own sorting
// layer values, then by their effective sorting orders, then by their order among siblings (-1,
// not met by the gather, last).
bool CompareNestedCanvasOrder(const Canvas* a, const Canvas* b);
// Numbers the registered slots of the sorting owner's tree in drawing order, nested canvases
// where their placeholders stand.
void AssignCanvasAbsoluteDepths(Canvas& sortingOwner);

extern MessageDescriptor kCanvasHierarchyChanged;

} // namespace UI
