/*
 * Records the world positions a moving Transform passes through in a ring of timed points, and
 * derives the renderer's world and local bounds from them. A transform update runs in two stages:
 * RecordChangedTransforms adds, expires and re-boxes points for moved trails, then
 * UpdateTransformInfo turns the resulting box into bounds, so the prepare callbacks must run
 * first. The ring and the line parameters sit in reference-counted records, and code that writes
 * to either goes through Unshare beforehand. The ring's indices and count live in the trail
 * itself, so dropping a point never touches the shared record. InitializeClass supplies the
 * change-system number on which recording depends.
 */
#include "Runtime/Renderers/TrailRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IAnimation.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/Keyframe.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/GenericPropertyBinding.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(TrailRenderer, "", TrailRenderer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(TrailRenderer)

namespace
{
// Used as a bit position in 64-bit masks, so it must be checked for -1 before shifting.
int s_TrailChangeSystem = -1;
GenericPropertyBinding* s_WidthBinding = nullptr;

float GetWidthMultiplier(Object& target, const BoundValue&)
{
    return static_cast<TrailRenderer&>(target).GetParameters().widthMultiplier;
}

void SetWidthMultiplier(Object& target, const BoundValue&, float value)
{
    static_cast<TrailRenderer&>(target).GetWritableParameters().widthMultiplier = value;
}
const int kMaxCornerOrCapVertices = 90;
// Points copied through the stack below this many bytes, else through the heap.
const size_t kStackCopyBytes = 2000;

// Without a time manager the time is 0, so points are stamped 0 and do not expire for any m_Time
// of 0 or more.
float CurrentGameTime()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? float(time->GetCurTime()) : 0.0f;
}

// One corner left at its inverted infinity on all three axes is enough to call the box empty.
bool IsEmpty(const MinMaxAABB& box)
{
    return (box.m_Min.x == INFINITY && box.m_Min.y == INFINITY && box.m_Min.z == INFINITY) ||
           (box.m_Max.x == -INFINITY && box.m_Max.y == -INFINITY && box.m_Max.z == -INFINITY);
}
} // namespace

SharedTrailPoints* SharedTrailPoints::Unshare(SharedTrailPoints* points)
{
    if (points == nullptr || points->IsUnique())
        return points;
    const MemoryLabel label = points->GetMemoryLabel();
    SharedTrailPoints* copy = VIREL_NEW(SharedTrailPoints, label)(label);
    copy->points = points->points;
    // The reference is dropped only after the points are copied: other holders may have let go
    // meanwhile, and this Release could then free the original.
    points->Release();
    return copy;
}

// Both records exist from here on, and the other methods dereference them without a null check.
// m_Time and m_MinVertexDistance stay 0 until Reset or a load sets them.
TrailRenderer::TrailRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererType, label, mode)
{
    SetSetting(kLightProbeUsage, 0);
    SetSetting(kReflectionProbeUsage, 0);
    m_Points = VIREL_NEW(SharedTrailPoints, label)(label);
    m_Parameters = VIREL_NEW(LineParameters, label)(label);
}

TrailRenderer::~TrailRenderer()
{
    // A geometry job still holding either keeps it alive until it finishes.
    if (m_Points != nullptr)
        m_Points->Release();
    if (m_Parameters != nullptr)
        m_Parameters->Release();
    m_Points = nullptr;
    m_Parameters = nullptr;
}

int TrailRenderer::GetTrailChangeSystem()
{
    return s_TrailChangeSystem;
}

void TrailRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & 4) == 0)
        return;
    // Seeds the trail at its current place, so it has a starting point before the first move is
    // reported. If points already exist, AddPoint's distance test still applies.
    if (const Transform* transform =
            GetGameObjectPtr() != nullptr ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr)
        AddPoint(transform->GetWorldPosition());
}

void TrailRenderer::Reset()
{
    Super::Reset();
    m_Time = 5.0f;
    m_MinVertexDistance = 0.1f;
    m_Parameters = LineParameters::Unshare(m_Parameters);
    m_Parameters->Reset();
    // Unshared even though the contents are about to go: clearing a record that a geometry job
    // still reads would pull the points from under it.
    m_Points = SharedTrailPoints::Unshare(m_Points);
    // The ring's length becomes 0 here, so the indices and count below must return to 0 with it.
    // The next AddPoint then takes the growing branch.
    m_Points->points.release_storage();
    m_NewestIndex = 0;
    m_OldestIndex = 0;
    m_PointCount = 0;
    m_PointBounds = MinMaxAABB();
}

void TrailRenderer::CheckConsistency()
{
    // Trails repair their own settings only; the renderer's and component's checks do not apply.
    LineParameters& parameters = GetWritableParameters();
    // Written as a negated comparison because NaN fails every comparison; a test for <= 0 would
    // let it through.
    if (!(parameters.widthMultiplier > 0.0f))
        parameters.widthMultiplier = 0.0f;
    parameters.numCornerVertices = std::clamp(parameters.numCornerVertices, 0, kMaxCornerOrCapVertices);
    parameters.numCapVertices = std::clamp(parameters.numCapVertices, 0, kMaxCornerOrCapVertices);
}

// May replace m_Parameters, so a reference taken earlier from GetParameters can be left pointing
// at the old record. Fetch it again after calling this.
LineParameters& TrailRenderer::GetWritableParameters()
{
    m_Parameters = LineParameters::Unshare(m_Parameters);
    return *m_Parameters;
}

// Needs 0 <= i < m_PointCount; an empty ring would divide by zero. With length 4 and oldest index
// 3, point 2 is in slot (3 + 2) % 4 = 1.
const TrailPoint& TrailRenderer::GetPoint(int32_t i) const
{
    const int32_t length = int32_t(m_Points->points.size());
    return m_Points->points[size_t((m_OldestIndex + i) % length)];
}

void TrailRenderer::ConvertOldWidthAndColors(float startWidth, float endWidth, const DeprecatedTrailColors* colors)
{
    LineParameters& parameters = GetWritableParameters();
    const float larger = endWidth > startWidth ? endWidth : startWidth;
    // The larger width becomes the multiplier, with 1 as the floor, so the division below is never
    // by zero. Widths 0.5 and 2 give multiplier 2 and keys 0.25 and 1; widths 0.2 and 0.5 give
    // multiplier 1 and leave the keys at 0.2 and 0.5.
    parameters.widthMultiplier = larger > 1.0f ? larger : 1.0f;
    const Keyframe keys[2] = {Keyframe(0.0f, startWidth / parameters.widthMultiplier),
                              Keyframe(1.0f, endWidth / parameters.widthMultiplier)};
    parameters.widthCurve.Assign(keys, keys + 2);

    GradientColorKey colorKeys[5];
    GradientAlphaKey alphaKeys[5];
    // Keys fall at 0, 0.25, 0.5, 0.75 and 1. Alpha goes into its own keys, so the colour keys
    // carry a fixed alpha of 1. Without stored colours every key is black with alpha 0.
    for (int i = 0; i < 5; ++i)
    {
        const float time = float(i) * 0.25f;
        // A 32-bit colour's bytes over 255.
        const ColorRGBA c = ColorRGBA(colors != nullptr ? colors->colors[i] : ColorRGBA32(0u));
        colorKeys[i] = GradientColorKey{ColorRGBA(c.r, c.g, c.b, 1.0f), time};
        alphaKeys[i] = GradientAlphaKey{c.a, time};
    }
    parameters.colorGradient.SetColorKeys(colorKeys, 5);
    parameters.colorGradient.SetAlphaKeys(alphaKeys, 5);
}

void TrailRenderer::AddPoint(const Vector3f& position)
{
    if (m_PointCount > 0)
    {
        const Vector3f& newest = m_Points->points[size_t(m_NewestIndex)].position;
        // Squared lengths avoid a square root: a distance of 0.1 is compared as 0.01. Because
        // equality also rejects, a minimum of 0 still drops an unmoved position.
        if (SqrMagnitude(newest - position) <= m_MinVertexDistance * m_MinVertexDistance)
            return;
    }
    // Done after the distance test so that a rejected position never costs a copy of the ring.
    m_Points = SharedTrailPoints::Unshare(m_Points);
    dynamic_array<TrailPoint>& ring = m_Points->points;
    const int32_t length = int32_t(ring.size());
    // A free slot always follows the newest point, wrapping at the end. With length 4, two live
    // points in slots 2 and 3, and newest index 3, the new point goes to slot 0.
    if (m_PointCount < length)
        m_NewestIndex = (m_NewestIndex + 1) % length;
    else
    {
        // Full (or empty): the live points move to the front in age order, one slot is added.
        const size_t bytes = sizeof(TrailPoint) * size_t(m_PointCount);
        // The points need a side copy because reordering a wrapped ring in place would overwrite
        // slots not yet read. The strict byte limit below keeps the count within this array.
        TrailPoint stackCopy[kStackCopyBytes / sizeof(TrailPoint)];
        TrailPoint* copy =
            bytes < kStackCopyBytes
                ? stackCopy
                : static_cast<TrailPoint*>(VIREL_MALLOC_ALIGNED(kMemTempAlloc, bytes, alignof(TrailPoint)));
        // With length 0 there are no live points, so the loop body and its modulo never run.
        for (int32_t i = 0; i < m_PointCount; ++i)
            copy[i] = ring[size_t((m_OldestIndex + i) % length)];
        // Capacity doubles (1, 2, 4, 8) to keep reallocations rare, while the ring's length, which
        // the wrapping uses, grows by one slot at a time.
        if (ring.size() == ring.capacity())
            ring.reserve(ring.capacity() == 0 ? 1 : ring.capacity() * 2);
        ring.push_back(TrailPoint{Vector3f(0.0f, 0.0f, 0.0f), 0.0f});
        for (int32_t i = 0; i < m_PointCount; ++i)
            ring[size_t(i)] = copy[i];
        if (copy != stackCopy)
            FreeWithLabel(copy, kMemTempAlloc);
        // For a full ring of 3 with oldest index 1, slots 1, 2, 0 have moved to 0, 1, 2. The
        // oldest index is now 0 and the newest is 3, the slot just added.
        m_OldestIndex = 0;
        m_NewestIndex = m_PointCount;
    }
    ring[size_t(m_NewestIndex)] = TrailPoint{position, CurrentGameTime()};
    ++m_PointCount;
}

// Points are stored in recording order, so the scan starts at the oldest and stops at the first
// one still live.
void TrailRenderer::RemoveExpiredPoints(bool autodestructAllowed)
{
    const float now = CurrentGameTime();
    const int32_t length = int32_t(m_Points->points.size());
    while (m_PointCount > 0)
    {
        // The limit itself still counts as live: a point recorded at 10 with m_Time 5 survives at
        // 15 and goes once the time passes it.
        if (now > m_Points->points[size_t(m_OldestIndex)].time + m_Time)
        {
            // Only the index moves; the slot stays in the ring for AddPoint to reuse. Nothing in
            // the shared record is written, so no Unshare is needed.
            m_OldestIndex = (m_OldestIndex + 1) % length;
            --m_PointCount;
            // A box can be extended in place but not shrunk, so losing a point forces a full
            // rebuild in UpdatePointBounds.
            m_BoundsDirty = true;
            continue;
        }
        // Set only when a pass finds a live point, which keeps a trail that has not yet recorded
        // anything from destroying its object below.
        m_HasBeenAlive = true;
        return;
    }
    if (autodestructAllowed && m_Autodestruct && m_HasBeenAlive && IsPlayModeActive() && GetGameObjectPtr() != nullptr)
        DestroyObjectDelayed(GetGameObjectPtr()->GetInstanceID(), -100.0f);
}

void TrailRenderer::UpdatePointBounds(const Vector3f& position)
{
    if (m_BoundsDirty)
    {
        m_PointBounds = MinMaxAABB();
        if (m_PointCount == 0)
            m_PointBounds = MinMaxAABB(position, position);
        for (int32_t i = 0; i < m_PointCount; ++i)
            m_PointBounds.Encapsulate(GetPoint(i).position);
        // Once clean, the box is extended by the newest point alone, so this method has to follow
        // each AddPoint or a point in between would be missed.
        m_BoundsDirty = false;
    }
    else if (m_PointCount > 0)
        m_PointBounds.Encapsulate(m_Points->points[size_t(m_NewestIndex)].position);
}

void TrailRenderer::RecordChangedTransforms(void*, uint32_t, const TransformRef* refs, const uint64_t*, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
            continue;
        Matrix4x4f world;
        TransformHierarchy::CalculateLocalToWorldMatrix(refs[i].hierarchy, int32_t(refs[i].index), world);
        const Vector3f position = world.GetPosition();
        // A game object may carry several trails, and each keeps its own ring, so all components
        // are visited.
        for (size_t c = 0; c < gameObject->GetComponentCount(); ++c)
        {
            Virel::Component& component = gameObject->GetComponentAtIndex(c);
            if (!component.Is<TrailRenderer>())
                continue;
            TrailRenderer& trail = static_cast<TrailRenderer&>(component);
            trail.AddPoint(position);
            // Destruction is not allowed here because this runs inside dispatch jobs. Expiry comes
            // before the bounds update so that a rebuild it triggers covers exactly the surviving
            // points, the new one included.
            trail.RemoveExpiredPoints(false);
            trail.UpdatePointBounds(position);
        }
    }
}

void TrailRenderer::ComputeTransformInfo(const TransformRef& slot, const RendererTransformJobData& job)
{
    // Matrices, the previous matrix and the transform type as every renderer keeps them; the
    // bounds are the points' own.
    RecomputeTransformInfo(slot, job);
    TransformInfo& info = GetWritableTransformInfo();
    const Matrix4x4f& m = info.worldMatrix;
    const Vector3f position = m.GetPosition();
    MinMaxAABB box =
        IsEmpty(m_PointBounds) ? MinMaxAABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)) : m_PointBounds;
    // The current position may be too close to the newest point to have been recorded, yet the
    // ribbon reaches it, so the box has to include it.
    box.Encapsulate(position);
    const float halfWidth = m_Parameters->widthMultiplier * 0.5f;
    const Vector3f centre = box.GetCenter();
    // The points mark the ribbon's centre line; a multiplier of 2 widens the box by 1 on every
    // side.
    const Vector3f extent = box.GetExtent() + Vector3f(halfWidth, halfWidth, halfWidth);
    info.worldAABB = AABB(centre, extent);
    // The scene handle is the index into the shared bounds array, so a trail without a valid
    // handle must not write there.
    if (job.worldBounds != nullptr && m_SceneHandle != kInvalidSceneHandle)
        job.worldBounds[m_SceneHandle] = info.worldAABB;

    // The local box is the world one taken back through the inverse of the 3x3 part (nothing
    // for a singular one).
    Matrix3x3f inverse(m);
    if (!inverse.Invert())
        inverse.SetZero();
    // The 3x3 part holds no translation, so the position is subtracted before rotating and scaling
    // back.
    const Vector3f localCentre = inverse.MultiplyVector3(centre - position);
    Vector3f localExtent(0.0f, 0.0f, 0.0f);
    for (int row = 0; row < 3; ++row)
        localExtent[row] = std::fabs(inverse.Get(row, 0)) * extent.x + std::fabs(inverse.Get(row, 1)) * extent.y +
                           std::fabs(inverse.Get(row, 2)) * extent.z;
    info.localAABB = AABB(localCentre, localExtent);
}

void TrailRenderer::UpdateTransformInfo(void* jobData, uint32_t, const TransformRef* refs, const uint64_t*,
                                        uint32_t count)
{
    const RendererTransformJobData& job = *static_cast<const RendererTransformJobData*>(jobData);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The slot may have no Transform, or the Transform no game object; such entries are
        // skipped.
        const Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        const GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (TrailRenderer* trail = gameObject != nullptr ? gameObject->QueryComponent<TrailRenderer>() : nullptr)
            trail->ComputeTransformInfo(refs[i], job);
    }
}

void TrailRenderer::PrepareTransformUpdate()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    // A negative system number would make the shift below undefined.
    if (dispatch == nullptr || s_TrailChangeSystem < 0)
        return;
    dispatch->ProcessChanges(uint64_t(1) << s_TrailChangeSystem, &RecordChangedTransforms, nullptr, nullptr);
}

void TrailRenderer::PrepareSingleTransformUpdate(Renderer& renderer)
{
    const Transform* transform = renderer.GetTransform();
    if (transform == nullptr || s_TrailChangeSystem < 0)
        return;
    const TransformRef slot = transform->GetTransformRef();
    if (slot.hierarchy == nullptr)
        return;
    // An unmoved Transform has nothing to record. Nothing here clears the bit, so a later batch
    // may visit the same slot; AddPoint then rejects the unchanged position while the newest point
    // is live.
    if ((slot.hierarchy->m_ChangedSystems[slot.index] & (uint64_t(1) << s_TrailChangeSystem)) == 0)
        return;
    const uint64_t mask = uint64_t(1) << s_TrailChangeSystem;
    RecordChangedTransforms(nullptr, 0, &slot, &mask, 1);
}

// Does nothing, without reporting it, when the dispatch, the Transform or its hierarchy is absent.
void TrailRenderer::SetTransformInterest(bool on)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    const Transform* transform = GetTransform();
    if (dispatch == nullptr || transform == nullptr || transform->GetTransformRef().hierarchy == nullptr)
        return;
    const TransformRef slot = transform->GetTransformRef();
    dispatch->SetSlotInterest(slot.hierarchy, int32_t(slot.index), s_TrailChangeSystem, on);
}

void TrailRenderer::OnAddedToScene()
{
    SetTransformInterest(true);
}

void TrailRenderer::OnRemovedFromScene()
{
    SetTransformInterest(false);
}

void TrailRenderer::InitializeClass()
{
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        if (s_TrailChangeSystem < 0)
            s_TrailChangeSystem = dispatch->AddSystem(kTransformChangeKindsTRS);
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
    {
        // The prepare callbacks set next belong to the same type, so recording precedes
        // UpdateTransformInfo, which reads the point box that recording leaves behind.
        updater->RegisterType(kRendererType, &UpdateTransformInfo, &CreateRendererTransformJobData,
                              &CreateSingleRendererTransformJobData, &ReleaseRendererTransformJobData);
        updater->SetPrepareCallbacks(kRendererType, &PrepareTransformUpdate, &PrepareSingleTransformUpdate);
    }
    RegisterRenderNodeCallbacks(kRendererType, &AddRenderNodes, &AddRenderNodesJob);
    GetGlobalCallbackTable().rendererTypeCulling[kRendererType].Register(&PrepareGeometry);
    RegisterTrailWidthAnimationBinding();
}

void TrailRenderer::RegisterTrailWidthAnimationBinding()
{
    IAnimation* animation = GetAnimationInterface();
    // An existing binding is kept, so calling this twice neither leaks nor registers a second one.
    if (animation == nullptr || s_WidthBinding != nullptr)
        return;
    s_WidthBinding = VIREL_NEW(GenericPropertyBinding, kMemAnimation)();
    s_WidthBinding->Register("m_Parameters.widthMultiplier", GetTypeRegistry()->FindByName("float"),
                             &GetWidthMultiplier, &SetWidthMultiplier);
    animation->RegisterCustomBinding(GetTypeStatic(), kTrailWidthAnimationBindingKind, s_WidthBinding);
}

void TrailRenderer::UnregisterTrailWidthAnimationBinding()
{
    if (s_WidthBinding == nullptr)
        return;
    // Unregistered before deletion so the animation module is not left with a dangling pointer. If
    // the module is already gone, the binding is still freed.
    if (IAnimation* animation = GetAnimationInterface())
        animation->UnregisterCustomBinding(kTrailWidthAnimationBindingKind);
    VIREL_DELETE(s_WidthBinding, kMemAnimation);
    s_WidthBinding = nullptr;
}

void TrailRenderer::CleanupClass()
{
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->RemoveSystem(s_TrailChangeSystem);
    // Back to -1, so the prepare functions return early and a later InitializeClass can claim a
    // new number.
    s_TrailChangeSystem = -1;
    GetGlobalCallbackTable().rendererTypeCulling[kRendererType].Unregister(&PrepareGeometry);
    UnregisterTrailWidthAnimationBinding();
}

void RegisterTrailRendererClass(TypeRegistry& registry)
{
    // Only hands the two functions to the registry; no system or callback is set up until the
    // initializer runs.
    TypeCallbacks callbacks;
    callbacks.initializer = &TrailRenderer::InitializeClass;
    callbacks.cleanup = &TrailRenderer::CleanupClass;
    TrailRenderer::RegisterClassType(registry, callbacks);
}
