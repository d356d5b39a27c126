/*
 * Keeps a canvas's place, size and nesting in step with the scene, and marks what has to be
 * rebuilt when they change. Parent links are found by walking the transform hierarchy; a canvas
 * with a parent and no sorting override sits in that parent's child list, while the others are
 * listed by the canvas manager. Shared settings such as scale and camera are read from the root,
 * and sorting from the nearest overriding canvas. Changes arrive through setters, messages,
 * transform dispatch or an in-place load, and end in dirty bits on the render data.
 * InitializeClass has to run before canvases are added, because adding one uses the transform
 * systems created there.
 */
#include "Runtime/UI/Canvas.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/Transform/TransformHierarchy.h"
#include "Runtime/UI/CanvasDrawing.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <algorithm>
#include <cmath>

namespace UI
{
// Sent through SendToHierarchy when a canvas is added, removed, destroyed or changes its sorting
// override. Canvases answer it by looking for their parent again.
MessageDescriptor kCanvasHierarchyChanged("OnCanvasHierarchyChanged", kSendToScripts);

VIREL_IMPLEMENT_OBJECT_CLASS(Canvas, "UI", Canvas::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Canvas)

namespace
{
// The setters' lower bound for scale factor and reference pixels per unit. It keeps FitToScreen
// from dividing by zero or by a negative scale.
constexpr float kMinimumScale = 0.0001f;
// CheckConsistency's bound is ten times larger, so a scale of 0.0005 passes SetScaleFactor but is
// raised to 0.001 by a later consistency check.
constexpr float kMinimumConsistentScale = 0.001f;

// After-load mode bits: loaded from disk, loaded on a thread, created or instantiated, activated,
// values changed in place.
constexpr int kLoadedBit = 1;
constexpr int kThreadedBit = 2;
constexpr int kCreatedBit = 4;
constexpr int kActivatedBit = 8;
constexpr int kModifiedBit = 16;

// The canvas transform-change systems: moved (position, rotation, scale), new sibling order, and
// the hierarchy system told of new fathers.
int s_MovedSystem = -1;
int s_SiblingOrderSystem = -1;
int s_ParentHierarchySystem = -1;

// Instance IDs rather than pointers, so that a material destroyed in the meantime is noticed by
// the lookup and made anew. 0 means none has been made.
int32_t s_DefaultMaterial = 0;
int32_t s_ETC1Material = 0;

void OnCanvasHierarchyChangedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // The cast holds because InitializeClass registers this handler for the Canvas type.
    static_cast<Canvas*>(receiver)->OnCanvasHierarchyChanged();
}

// A canvas whose transform's children changed makes its parent regather: the place where this
// canvas draws inside it may have moved.
void OnTransformChangedHandler(Virel::Component* receiver, int32_t, MessageData& data)
{
    Canvas* canvas = static_cast<Canvas*>(receiver);
    // The message data is a set of change bits. Only the sibling-order bit matters here: a plain
    // move leaves the drawing order inside the parent as it was.
    if ((uint32_t(data.GetInt()) & kTransformChangedSiblingOrder) != 0 && canvas->IsAddedToManager() &&
        canvas->GetParentCanvas() != nullptr)
        canvas->GetParentCanvas()->MarkOrderDirty();
}

// A new father can put a canvas under a different parent canvas, so the parent search runs again
// for canvases on the reparented objects.
void OnCanvasTransformsNewFather(const TransformRef* refs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        // Both the transform entry and its game object may be null; such entries are skipped.
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
            continue;
        for (size_t c = 0; c < gameObject->GetComponentCount(); ++c)
        {
            Virel::Component& component = gameObject->GetComponentAtIndex(c);
            if (component.Is<Canvas>())
                static_cast<Canvas&>(component).UpdateParentCanvas();
        }
    }
}

// The device let go of its resources: every canvas rebuilds its batches from nothing.
void DropAllCanvasBatchData()
{
    dynamic_array<Object*> canvases(kMemTempAlloc);
    Object::CollectObjectsOfType(Canvas::GetTypeStatic(), canvases, false);
    for (Object* canvas : canvases)
        static_cast<Canvas*>(canvas)->DropBatchData();
}

// The render pipeline's material of the kind, else the cached one, else a new one of the named
// shader (the error shader when it is missing).
Material* GetCanvasMaterial(int kind, int32_t& cache, const char* shaderName, const char* materialName)
{
    // Asked first on each call and not cached, so a change of the pipeline's material shows at the
    // next call.
    if (Material* pipeline = GetRenderPipelineDefaultMaterial(kind))
        return pipeline;
    Object* cached = cache != 0 ? Object::IDToPointer(cache) : nullptr;
    // The type is checked as well as the pointer, since the result is cast to Material without a
    // further test.
    if (cached != nullptr && cached->Is<Material>())
        return static_cast<Material*>(cached);
    Shader* shader = FindShaderByName(shaderName);
    if (shader == nullptr)
        shader = GetErrorShader();
    Material* material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    material->SetName(materialName);
    // Stored last, so the next call finds this material instead of making another.
    cache = material->GetInstanceID();
    return material;
}

// Switched on by AddToManager and off by RemoveFromManager, so a canvas that is not added costs
// the dispatchers nothing. Without a transform in a hierarchy there is no slot to register, and
// the call does nothing.
void SetCanvasTransformInterest(Canvas& canvas, bool on)
{
    GameObject* gameObject = canvas.GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr || transform->GetHierarchy() == nullptr)
        return;
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        dispatch->SetSlotInterest(transform->GetHierarchy(), transform->GetSlot(), s_MovedSystem, on);
        dispatch->SetSlotInterest(transform->GetHierarchy(), transform->GetSlot(), s_SiblingOrderSystem, on);
    }
    if (TransformHierarchyChangeDispatch* hierarchy = GetTransformHierarchyChangeDispatch())
        hierarchy->SetSlotInterest(transform->GetHierarchy(), transform->GetSlot(), s_ParentHierarchySystem, on);
}

// Reaches only canvases held in child lists. A nested canvas that overrides sorting is not among
// them and is reached through the manager's list instead.
void MarkOrderDirtyRecursive(Canvas& canvas)
{
    canvas.MarkOrderDirty();
    for (Canvas* child : canvas.GetChildren())
        MarkOrderDirtyRecursive(*child);
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(CanvasDisplayHooks, kHookTableRequired, VIREL_HOOK_SLOT(getConnectedDisplayCount),
                        VIREL_HOOK_SLOT(getDisplaySize), VIREL_HOOK_SLOT(getScreenSize))

void GetCanvasDisplaySize(int targetDisplay, int& width, int& height)
{
    // Zeroed first, so that the caller gets 0 x 0 rather than unset values when no hook answers.
    width = 0;
    height = 0;
    const int connected = GetCanvasDisplayHooks().getConnectedDisplayCount != nullptr
                              ? GetCanvasDisplayHooks().getConnectedDisplayCount()
                              : 0;
    // With two connected displays, target 1 asks for display 1, while targets 0, 2 and -1 fall
    // back to the screen size.
    if (targetDisplay > 0 && targetDisplay < connected && GetCanvasDisplayHooks().getDisplaySize != nullptr)
        GetCanvasDisplayHooks().getDisplaySize(targetDisplay, width, height);
    else if (GetCanvasDisplayHooks().getScreenSize != nullptr)
        GetCanvasDisplayHooks().getScreenSize(width, height);
}

// The m_Prev fields start equal to the fields they shadow, so a first in-place change is compared
// with the defaults. The bounds start dirty so that the first query computes them.
Canvas::Canvas(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_RenderMode(kCanvasWorld), m_PlaneDistance(100.0f), m_PixelPerfect(false),
      m_ReceivesEvents(true), m_OverrideSorting(false), m_OverridePixelPerfect(false),
      m_SortingBucketNormalizedSize(0.0f), m_AdditionalShaderChannelsFlag(0), m_SortingLayerID(0), m_SortingOrder(0),
      m_TargetDisplay(0), m_ParentCanvas(nullptr), m_ScaleFactor(1.0f), m_ReferencePixelsPerUnit(100.0f),
      m_OrderInParent(0.0f), m_SortingLayerValue(0), m_PrevPlaneDistance(100.0f), m_PrevPixelPerfect(false),
      m_PrevOverrideSorting(false), m_PrevBucketSize(0.0f), m_BeingDestroyed(false), m_BoundsDirty(true),
      m_IntermediateRendererUsers(nullptr)
{
}

Canvas::~Canvas()
{
    VIREL_DELETE(m_IntermediateRendererUsers, kMemRenderer);
}

// The canvas owns the list and deletes it in its destructor, so the returned reference must not
// outlive the canvas.
CanvasAssetUserList& Canvas::GetIntermediateRendererUsers()
{
    if (m_IntermediateRendererUsers == nullptr)
        m_IntermediateRendererUsers = VIREL_NEW(CanvasAssetUserList, kMemRenderer)();
    return *m_IntermediateRendererUsers;
}

void Canvas::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kTransformChanged, &OnTransformChangedHandler,
                               kTransformChanged.GetParameterType());
        table->RegisterHandler(GetTypeStatic(), kCanvasHierarchyChanged, &OnCanvasHierarchyChangedHandler);
    }
    RegisterCanvasPhases();
    InstallCanvasDrawingPhases();
    CallbackArray0& release = GetGfxDeviceResetCallbacks();
    // The check keeps a repeated initialization from registering the callback twice.
    if (!release.IsRegistered(&DropAllCanvasBatchData))
        release.Register(&DropAllCanvasBatchData);
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        s_MovedSystem = dispatch->AddSystem(kTransformChangeKindsTRS);
        s_SiblingOrderSystem = dispatch->AddSystem(kTransformChangeKindSiblingOrder);
    }
    // Unlike the two systems above, which are only given change kinds, this one is given a
    // callback that is handed the reparented transforms.
    if (TransformHierarchyChangeDispatch* hierarchy = GetTransformHierarchyChangeDispatch())
        s_ParentHierarchySystem = hierarchy->AddSystem(kHierarchyChangeParent, &OnCanvasTransformsNewFather);
}

void Canvas::CleanupClass()
{
    // Undoes InitializeClass, with the drawing phases taken out before the canvas phases they were
    // installed after.
    GetGfxDeviceResetCallbacks().Unregister(&DropAllCanvasBatchData);
    RemoveCanvasDrawingPhases();
    UnregisterCanvasPhases();
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        dispatch->RemoveSystem(s_MovedSystem);
        dispatch->RemoveSystem(s_SiblingOrderSystem);
    }
    if (TransformHierarchyChangeDispatch* hierarchy = GetTransformHierarchyChangeDispatch())
        hierarchy->RemoveSystem(s_ParentHierarchySystem);
    // Forgotten so that a later initialization does not look up IDs from the previous run.
    s_DefaultMaterial = 0;
    s_ETC1Material = 0;
}

int Canvas::GetMovedSystem()
{
    return s_MovedSystem;
}

int Canvas::GetSiblingOrderSystem()
{
    return s_SiblingOrderSystem;
}

Material* Canvas::GetDefaultCanvasMaterial()
{
    return GetCanvasMaterial(kRenderPipelineUIMaterial, s_DefaultMaterial, "UI/Default", "Default UI Material");
}

Material* Canvas::GetETC1SupportedCanvasMaterial()
{
    return GetCanvasMaterial(kRenderPipelineUIETC1SupportedMaterial, s_ETC1Material, "UI/DefaultETC1",
                             "ETC1 Supported UI Material");
}

void Canvas::DropBatchData()
{
    ReleaseBatchData();
    // Both dirty bits are needed: the released batches can only come back through a new gather and
    // rebuild.
    MarkDirty();
}

void RegisterCanvasClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Canvas::InitializeClass;
    callbacks.cleanup = &Canvas::CleanupClass;
    Canvas::RegisterClassType(registry, callbacks);
    RegisterMessage(kCanvasHierarchyChanged);
}

// Walks

Canvas* Canvas::GetRootCanvas()
{
    // The loop ends because parent links lead strictly upwards: UpdateParentCanvas starts its
    // search at the transform's parent.
    Canvas* canvas = this;
    while (canvas->m_ParentCanvas != nullptr)
        canvas = canvas->m_ParentCanvas;
    return canvas;
}

const Canvas* Canvas::GetRootCanvas() const
{
    return const_cast<Canvas*>(this)->GetRootCanvas();
}

// Takes the flag as a pointer to member, so one walk serves both overrides. With C inside B inside
// A and only B overriding, C and B give B, and A gives A. When none overrides, the root is
// returned, whatever its own flag.
const Canvas* Canvas::FindOverrideOwner(bool Canvas::*overrides) const
{
    const Canvas* canvas = this;
    while (!(canvas->*overrides) && canvas->m_ParentCanvas != nullptr)
        canvas = canvas->m_ParentCanvas;
    return canvas;
}

const Canvas* Canvas::GetSortingOwner() const
{
    return FindOverrideOwner(&Canvas::m_OverrideSorting);
}

const Canvas* Canvas::GetPixelPerfectOwner() const
{
    return FindOverrideOwner(&Canvas::m_OverridePixelPerfect);
}

// Queries

Camera* Canvas::GetRootCamera() const
{
    return GetRootCanvas()->m_Camera.Get();
}

int Canvas::GetRenderMode() const
{
    const Canvas* root = GetRootCanvas();
    // Only the answer changes, not the stored mode, so the canvas counts as a camera canvas again
    // once its camera resolves.
    if (root->m_RenderMode == kCanvasCamera && root->m_Camera.Get() == nullptr)
        return kCanvasOverlay;
    return root->m_RenderMode;
}

Transform* Canvas::GetOwnTransform() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

Matrix4x4f Canvas::GetWorldToCanvasMatrix() const
{
    // Taken from the root, so that the batches of a whole canvas tree share one space. Without a
    // root transform, that space is the world.
    Transform* transform = GetRootCanvas()->GetOwnTransform();
    return transform != nullptr ? transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
}

Matrix4x4f Canvas::GetRootLocalToWorld() const
{
    Transform* transform = GetRootCanvas()->GetOwnTransform();
    return transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
}

Matrix4x4f Canvas::GetOverlayProjection() const
{
    int width = 0;
    int height = 0;
    GetCanvasDisplaySize(m_TargetDisplay, width, height);
    Matrix4x4f projection;
    projection.MakeOrtho(0.0f, float(width), 0.0f, float(height), -1000.0f, 1000.0f);
    // The root's matrix applies first and takes root-canvas space to the world, where a fitted
    // overlay is measured in display pixels; the orthographic matrix then maps those pixels.
    return projection * GetRootLocalToWorld();
}

const MinMaxAABB& Canvas::GetContentBounds()
{
    if (m_BoundsDirty)
    {
        // The bounds belong to the batch data, so the jobs must have finished before they are
        // read.
        WaitForBatches();
        m_ContentBounds = m_RenderData.batchData.bounds;
        // Recursion refreshes dirty children on the way. Nested canvases that override sorting are
        // not in this list and so do not add to the bounds.
        for (Canvas* child : m_Children)
            m_ContentBounds.Encapsulate(child->GetContentBounds());
        m_BoundsDirty = false;
    }
    return m_ContentBounds;
}

// Ancestors cache bounds that include this canvas, so marking only this one would leave theirs
// stale.
void Canvas::SetBoundsDirtyUpwards()
{
    for (Canvas* canvas = this; canvas != nullptr; canvas = canvas->m_ParentCanvas)
        canvas->m_BoundsDirty = true;
}

// Setters

void Canvas::SendToHierarchy(MessageDescriptor& message)
{
    if (Transform* transform = GetOwnTransform())
    {
        MessageData data;
        transform->SendMessageToHierarchy(message, data);
    }
}

void Canvas::SetScaleFactor(float value)
{
    // std::max would return a NaN given as its first argument, and a NaN differs from itself, so
    // the equality test below could not stop it either.
    if (std::isnan(value))
        return;
    value = std::max(value, kMinimumScale);
    // The scale belongs to the whole tree, so a call on a nested canvas changes its root.
    // GetScaleFactor reads it from there too.
    Canvas* root = GetRootCanvas();
    if (value == root->m_ScaleFactor)
        return;
    root->m_ScaleFactor = value;
    // Fitted before the message goes out, so that receivers already see the new size.
    root->FitToScreen(true);
    root->SendToHierarchy(kRectTransformDimensionsChange);
}

void Canvas::SetReferencePixelsPerUnit(float value)
{
    if (std::isnan(value))
        return;
    if (value < kMinimumScale)
        value = kMinimumScale;
    Canvas* root = GetRootCanvas();
    if (value == root->m_ReferencePixelsPerUnit)
        return;
    root->m_ReferencePixelsPerUnit = value;
    root->SendToHierarchy(kRectTransformDimensionsChange);
}

void Canvas::SetOverrideSorting(bool value)
{
    // A root sorts by itself anyway, so the flag is only taken while there is a parent.
    if (m_ParentCanvas == nullptr || value == m_OverrideSorting)
        return;
    m_OverrideSorting = value;
    RunOverrideSortingChange();
}

void Canvas::SetSortingLayerID(int32_t id)
{
    // Ignored where the value would have no effect of its own: an overlay canvas does not take a
    // layer, and a nested canvas without the override uses its sorting owner's.
    if (GetRenderMode() == kCanvasOverlay || (m_ParentCanvas != nullptr && !m_OverrideSorting))
        return;
    const TagManager* tags = GetTagManager();
    // An unknown layer becomes 0 before the comparison, so setting an unknown ID on a canvas
    // already at 0 changes nothing.
    if (tags == nullptr || !tags->IsValidSortingLayerID(uint32_t(id)))
        id = 0;
    if (id == m_SortingLayerID)
        return;
    m_SortingLayerID = id;
    RecacheSortingLayerValue();
}

void Canvas::SetSortingOrder(int16_t order)
{
    if (m_ParentCanvas != nullptr && !m_OverrideSorting)
        return;
    m_SortingOrder = order;
    // The manager lists overlay canvases in drawing order, so a new order takes effect through a
    // new sort.
    if (GetRenderMode() == kCanvasOverlay)
        if (CanvasManager* manager = GetCanvasManager())
            manager->SortCanvases();
}

void Canvas::SetCamera(Camera* camera)
{
    m_Camera = PPtr<Camera>(camera);
}

// The ID names the layer, while the cached value is the layer's position in the tag manager's
// order. It has to be refreshed after the ID is set or loaded.
void Canvas::RecacheSortingLayerValue()
{
    const TagManager* tags = GetTagManager();
    m_SortingLayerValue = tags != nullptr ? int16_t(tags->SortingLayerPositionFromId(uint32_t(m_SortingLayerID))) : 0;
}

// Fitting

void Canvas::FitToScreen(bool placeInFrontOfCamera)
{
    // Only a root overlay or camera canvas with a RectTransform is fitted. Others skip to the loop
    // at the end and pass the call on to their children.
    GameObject* gameObject = GetGameObjectPtr();
    RectTransform* rect = gameObject != nullptr ? gameObject->QueryComponent<RectTransform>() : nullptr;
    if ((m_RenderMode == kCanvasOverlay || m_RenderMode == kCanvasCamera) && rect != nullptr &&
        m_ParentCanvas == nullptr)
    {
        // With both anchors at the same corner, the size delta is the size itself, and the middle
        // pivot makes the position the centre of the rectangle.
        rect->SetAnchorMin(Vector2f(0.0f, 0.0f));
        rect->SetAnchorMax(Vector2f(0.0f, 0.0f));
        rect->SetPivot(Vector2f(0.5f, 0.5f));

        const float s = m_ScaleFactor;
        const bool overlay = GetRenderMode() == kCanvasOverlay;
        float width = 0.0f;
        float height = 0.0f;
        float u = s;
        if (overlay)
        {
            int displayWidth = 0;
            int displayHeight = 0;
            GetCanvasDisplaySize(m_TargetDisplay, displayWidth, displayHeight);
            width = float(displayWidth);
            height = float(displayHeight);
        }
        else
        {
            // The camera can be dereferenced here: this is a root in overlay or camera mode, and
            // GetRenderMode would have answered overlay if the camera did not resolve.
            const Camera& camera = *m_Camera.Get();
            const Rectf pixels = camera.GetPixelRect();
            width = pixels.width;
            height = pixels.height;
            u = 1.0f;
            // An empty or invalid pixel rectangle keeps the scale at 1 instead of dividing by it.
            if (height != 0.0f && !std::isnan(height))
            {
                // The height the camera sees at the plane distance, in world units. Orthographic
                // size 5 gives 10; a 60 degree field of view at distance 100 gives 2 * 100 *
                // tan(30°), about 115.5.
                const float viewHeight =
                    camera.GetOrthographic()
                        ? 2.0f * camera.GetOrthographicSize()
                        : 2.0f * m_PlaneDistance * std::tan(camera.GetFieldOfView() * kPI / 180.0f * 0.5f);
                u = viewHeight / height;
            }
            // The scale factor s cancels out against the division by s in the size below. With a
            // view height of 10, 1000 pixels and s = 2, the scale is 0.02 and the height 500, so
            // the canvas spans 500 * 0.02 = 10 units.
            u *= s;
        }

        // A 1920 x 1080 overlay with scale factor 2 becomes 960 x 540 units at scale 2, which
        // still covers the display.
        const Vector2f sizeDelta(width / s, height / s);
        if (rect->GetSizeDelta() != sizeDelta)
            rect->SetSizeDelta(sizeDelta);

        const Vector3f uniformScale(u, u, u);
        uint32_t bits = 0;
        if (overlay)
        {
            const Vector3f target(width * 0.5f, height * 0.5f, 0.0f);
            Transform* father = rect->GetParent();
            // The anchored position is relative to the father, so the world-space middle of the
            // display is first converted into the father's space.
            const Vector3f local = father != nullptr ? father->InverseTransformPoint(target) : target;
            const Vector2f anchored(local.x, local.y);
            const Vector2f delta = rect->GetAnchoredPosition() - anchored;
            // Compares squared lengths: differences up to 0.0001 units are left alone, so rounding
            // does not cause a write each time.
            if (delta.x * delta.x + delta.y * delta.y > 1e-8f)
                rect->SetAnchoredPosition(anchored);
            // The three comparisons have to come before the writes below, since afterwards the old
            // values are gone and no change would be seen.
            if (rect->GetLocalScale() != uniformScale)
                bits |= kTransformChangedScale;
            if (rect->GetWorldRotation() != Quaternionf::identity)
                bits |= kTransformChangedRotation;
            if (rect->GetWorldPosition() != target)
                bits |= kTransformChangedPosition;
            // The silent setters are used so that scale, position and rotation are reported
            // together by the one notification below.
            rect->SetLocalScaleNoNotify(uniformScale);
            rect->SetPositionNoNotify(target);
            rect->SetRotationNoNotify(Quaternionf::identity);
        }
        else
        {
            if (rect->GetLocalScale() != uniformScale)
            {
                rect->SetLocalScaleNoNotify(uniformScale);
                bits |= kTransformChangedScale;
            }
            // Placement only adds its change bits here and leaves notifying to this method;
            // FollowCamera notifies by itself.
            if (placeInFrontOfCamera)
                bits |= PlaceInFrontOfCamera();
        }
        if (bits != 0)
            rect->NotifyChanged(bits);
    }
    for (Canvas* child : m_Children)
        child->FitToScreen(true);
}

uint32_t Canvas::PlaceInFrontOfCamera()
{
    // Past this test the canvas is a camera root whose camera resolves, so the camera is used
    // below without a null check.
    if (m_ParentCanvas != nullptr || GetRenderMode() != kCanvasCamera)
        return 0;
    Transform* own = GetOwnTransform();
    const Camera* camera = m_Camera.Get();
    GameObject* cameraObject = camera->GetGameObjectPtr();
    Transform* eye = cameraObject != nullptr ? cameraObject->QueryComponent<Transform>() : nullptr;
    // A canvas that carries its own camera would chase itself.
    if (own == nullptr || eye == nullptr || eye->IsChildOf(own))
        return 0;
    Vector3f eyePosition;
    Quaternionf eyeRotation;
    eye->GetWorldPositionAndRotation(eyePosition, eyeRotation);
    // The offset runs along the camera's own z axis. An unrotated camera at (0, 0, -10) with plane
    // distance 100 puts the canvas at (0, 0, 90).
    const Vector3f target = eyePosition + RotateVectorByQuat(eyeRotation, Vector3f(0.0f, 0.0f, m_PlaneDistance));
    uint32_t bits = 0;
    if (own->GetWorldPosition() != target)
    {
        // The canvas-root bit goes into entry 0 of the hierarchy's change bytes, not into this
        // transform's slot, and only when the position differs.
        if (TransformHierarchy* hierarchy = own->GetHierarchy())
            hierarchy->m_ChangeBytes[0] |= uint8_t(kTransformChangedCanvasRoot);
        own->SetPositionNoNotify(target);
        bits |= kTransformChangedPosition;
    }
    if (own->GetWorldRotation() != eyeRotation)
    {
        own->SetRotationNoNotify(eyeRotation);
        bits |= kTransformChangedRotation;
    }
    return bits;
}

void Canvas::FollowCamera()
{
    const uint32_t bits = PlaceInFrontOfCamera();
    // Nonzero bits mean the placement found a transform, so the pointer needs no test.
    if (bits != 0)
        GetOwnTransform()->NotifyChanged(bits);
}

// Nesting

void Canvas::AddChild(Canvas* child)
{
    // A child is listed once at most, so adding it again is harmless and does not dirty the order.
    if (std::find(m_Children.begin(), m_Children.end(), child) != m_Children.end())
        return;
    m_Children.push_back(child);
    MarkOrderDirty();
}

void Canvas::RemoveChild(Canvas* child)
{
    std::vector<Canvas*>::iterator found = std::find(m_Children.begin(), m_Children.end(), child);
    // A canvas that is not listed leaves the order bit and the manager untouched.
    if (found == m_Children.end())
        return;
    m_Children.erase(found);
    MarkOrderDirty();
    if (CanvasManager* manager = GetCanvasManager())
        manager->DropPendingRenderers(child);
}

// Works out from m_ParentCanvas and m_OverrideSorting where the canvas is held, so it must run
// before either changes. RunOverrideSortingChange, called after the flag has changed, moves the
// canvas by hand instead.
void Canvas::LeavePlace()
{
    if (m_ParentCanvas == nullptr || m_OverrideSorting)
    {
        if (CanvasManager* manager = GetCanvasManager())
            manager->RemoveCanvas(this);
    }
    else
        m_ParentCanvas->RemoveChild(this);
}

void Canvas::UpdateParentCanvas()
{
    Canvas* found = nullptr;
    Transform* own = GetOwnTransform();
    Transform* start = own != nullptr ? own->GetParent() : nullptr;
    while (start != nullptr)
    {
        Canvas* candidate = FindCanvasAtOrAbove(start);
        if (candidate == nullptr)
            break;
        GameObject* gameObject = candidate->GetGameObjectPtr();
        const bool active = gameObject != nullptr && gameObject->IsActiveInHierarchy();
        // A canvas being destroyed is passed over, so its nested canvases attach further up. An
        // inactive candidate still counts while it is added to the manager.
        if (!candidate->m_BeingDestroyed && (active || candidate->IsAddedToManager()))
        {
            found = candidate;
            break;
        }
        Transform* candidateTransform = candidate->GetOwnTransform();
        // Continues above the rejected canvas; searching from the same transform would find it
        // again without end.
        start = candidateTransform != nullptr ? candidateTransform->GetParent() : nullptr;
    }
    if (found == m_ParentCanvas)
        return;

    // Runs while m_ParentCanvas still names the old parent, so the old ancestors drop bounds that
    // included this canvas. The new chain is marked next.
    SetBoundsDirtyUpwards();
    if (found != nullptr)
        found->SetBoundsDirtyUpwards();

    LeavePlace();
    m_ParentCanvas = found;
    // With a sorting override the canvas goes back to the manager's list even when it has a
    // parent. The parent link is still kept, for the root settings.
    if (m_ParentCanvas != nullptr && !m_OverrideSorting)
        m_ParentCanvas->AddChild(this);
    else if (CanvasManager* manager = GetCanvasManager())
        manager->AddCanvas(this);
}

void Canvas::RunOverrideSortingChange()
{
    // Recorded before the early return, so that a root does not report the same change again at
    // the next in-place load.
    m_PrevOverrideSorting = m_OverrideSorting;
    if (m_ParentCanvas == nullptr)
        return;
    CanvasManager* manager = GetCanvasManager();
    if (m_OverrideSorting)
    {
        m_ParentCanvas->RemoveChild(this);
        if (manager != nullptr)
            manager->AddCanvas(this);
    }
    else
    {
        m_ParentCanvas->AddChild(this);
        if (manager != nullptr)
            manager->RemoveCanvas(this);
    }
    SendToHierarchy(kCanvasHierarchyChanged);
    // Runs after the message, so that a parent change made by its handlers is already in the
    // matrix.
    RecomputeWorldToCanvas();
    MarkDirty();
}

void Canvas::RunPlaneDistanceChange()
{
    m_PrevPlaneDistance = m_PlaneDistance;
    // The plane distance only counts on the root, which uses it for placement and sorting. A
    // nested canvas just records the value.
    if (m_ParentCanvas != nullptr)
        return;
    if (CanvasManager* manager = GetCanvasManager())
        manager->SortCanvases();
    MarkDirty();
}

void Canvas::OnCanvasHierarchyChanged()
{
    // Marks the listed canvases and their children even when this canvas is not added, because its
    // leaving can change what the others gather.
    if (CanvasManager* manager = GetCanvasManager())
        for (Canvas* listed : manager->GetCanvases())
            MarkOrderDirtyRecursive(*listed);
    if (!IsAddedToManager())
        return;
    UpdateParentCanvas();
    RecomputeWorldToCanvas();
    MarkDirty();
}

// Life cycle

void Canvas::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    const int mode = int(awakeMode);
    MarkDirty();
    // Only an added canvas is fitted here; size listeners below it are told afterwards.
    if ((mode & (kLoadedBit | kCreatedBit)) != 0 && IsAddedToManager())
    {
        FitToScreen(true);
        SendToHierarchy(kRectTransformDimensionsChange);
    }
    if ((mode & (kLoadedBit | kCreatedBit | kActivatedBit)) != 0)
        RecacheSortingLayerValue();
    if ((mode & (kLoadedBit | kThreadedBit)) != 0)
    {
        // A stored size is kept to its range as one changed in place is.
        m_SortingBucketNormalizedSize = ClampBucketSize(m_SortingBucketNormalizedSize);
        // Sets the baseline for later in-place changes. Without it, the first one would be
        // compared with the constructor's defaults and run change steps for values that were
        // merely loaded.
        m_PrevOverrideSorting = m_OverrideSorting;
        m_PrevPixelPerfect = m_PixelPerfect;
        m_PrevPlaneDistance = m_PlaneDistance;
        m_PrevBucketSize = m_SortingBucketNormalizedSize;
    }
    if ((mode & kModifiedBit) != 0)
    {
        // In-place loading writes fields without their setters, so the differences from the m_Prev
        // copies show which follow-up steps are due.
        if (m_PlaneDistance != m_PrevPlaneDistance)
            RunPlaneDistanceChange();
        if (m_PixelPerfect != m_PrevPixelPerfect)
        {
            m_PrevPixelPerfect = m_PixelPerfect;
            SendToHierarchy(kRectTransformDimensionsChange);
        }
        if (m_OverrideSorting != m_PrevOverrideSorting)
            RunOverrideSortingChange();
        if (m_SortingBucketNormalizedSize != m_PrevBucketSize)
        {
            m_SortingBucketNormalizedSize = ClampBucketSize(m_SortingBucketNormalizedSize);
            // Compared again after clamping: a size of 1.5 over a previous 1 is corrected back to
            // 1 and needs no rebuild.
            if (m_SortingBucketNormalizedSize != m_PrevBucketSize)
            {
                m_PrevBucketSize = m_SortingBucketNormalizedSize;
                MarkDirty();
            }
        }
    }
}

float Canvas::ClampBucketSize(float size)
{
    // std::clamp keeps a NaN, which would then differ from itself every time; it becomes 0.
    return size >= 1.0f ? 1.0f : (size > 0.0f ? size : 0.0f);
}

void Canvas::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that a NaN is replaced too.
    if (!(m_ScaleFactor >= kMinimumConsistentScale))
        m_ScaleFactor = kMinimumConsistentScale;
    m_SortingBucketNormalizedSize = ClampBucketSize(m_SortingBucketNormalizedSize);
    CanvasManager* manager = GetCanvasManager();
    if (m_ParentCanvas != nullptr)
    {
        const std::vector<Canvas*>& siblings = m_ParentCanvas->m_Children;
        // The flag may have been written straight into the field, so the place where the canvas is
        // held is checked against it and corrected in both directions.
        const bool listed = std::find(siblings.begin(), siblings.end(), this) != siblings.end();
        if (listed && m_OverrideSorting)
        {
            m_ParentCanvas->RemoveChild(this);
            if (manager != nullptr)
                manager->AddCanvas(this);
        }
        else if (!listed && !m_OverrideSorting)
        {
            m_ParentCanvas->AddChild(this);
            if (manager != nullptr)
                manager->RemoveCanvas(this);
        }
    }
    if (GetRenderMode() == kCanvasOverlay && manager != nullptr)
        manager->SortCanvases();
    // FitToScreen and the layout need a RectTransform, so one is added when the object has none.
    if (GameObject* gameObject = GetGameObjectPtr())
        if (gameObject->QueryComponent<RectTransform>() == nullptr)
            AddComponentByName(*gameObject, "RectTransform");
    MarkDirty();
}

void Canvas::AddToManager()
{
    SetCanvasTransformInterest(*this, true);
    // Listed as a canvas that sorts by itself at first. When UpdateParentCanvas then finds a
    // parent, LeavePlace takes it off the list again, as the parent link is still null at that
    // moment.
    if (CanvasManager* manager = GetCanvasManager())
        manager->AddCanvas(this);
    m_BeingDestroyed = false;
    SendToHierarchy(kCanvasHierarchyChanged);
    RecomputeWorldToCanvas();
    MarkDirty();
    // The parent has to gather again to give this canvas a place in its drawing order.
    if (m_ParentCanvas != nullptr)
        m_ParentCanvas->MarkDirty();
}

void Canvas::RemoveFromManager()
{
    // Has to come first, because it needs the parent link that is cleared below.
    LeavePlace();
    SendToHierarchy(kCanvasHierarchyChanged);
    m_ParentCanvas = nullptr;
    // No renderer may keep a registration in data it no longer gathers into.
    ClearRenderData();
    SetCanvasTransformInterest(*this, false);
}

void Canvas::WillDestroyComponent()
{
    Super::WillDestroyComponent();
    // Set before the message, so that nested canvases searching for a parent because of it already
    // pass this one over.
    m_BeingDestroyed = true;
    if (GetGameObjectPtr() != nullptr)
        SendToHierarchy(kCanvasHierarchyChanged);
}

void Canvas::MainThreadCleanup()
{
    // This frame's renderers of its batches let go of its buffers first.
    if (m_IntermediateRendererUsers != nullptr)
        m_IntermediateRendererUsers->ReleaseGPUResources();
    // Renderer slots are unregistered before the batch data is released, and both happen before
    // the base class cleans up.
    ResetRenderData();
    ReleaseBatchData();
    Super::MainThreadCleanup();
}

} // namespace UI
