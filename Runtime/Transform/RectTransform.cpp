/*
 * Keeps a UI element's anchoring fields, its cached rectangle and the x and y of its local
 * position in step. A changed field goes through UpdateRectAndNotify, which derives rectangle and
 * position from the father's rectangle and descends into child rect transforms only when the
 * rectangle itself changed. A position moved from outside arrives as a message and takes the
 * opposite path, being folded back into the anchored position. A dirty mark lets loading and
 * resetting postpone the work until the rectangle is next needed.
 */
#include "Runtime/Transform/RectTransform.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <cstdlib>
#include <cstring>

namespace UI
{
namespace
{
RectTransformSpriteQuery s_SpriteQuery = nullptr;
ReapplyDrivenPropertiesHandler s_ReapplyHandler = nullptr;

const int32_t kMaxUlps = 10;

bool CompareUlps(float a, float b)
{
    int32_t ia;
    int32_t ib;
    std::memcpy(&ia, &a, sizeof(ia));
    std::memcpy(&ib, &b, sizeof(ib));
    if ((ia < 0) != (ib < 0))
        return a == b; // only +0 and -0 across the sign
    const int64_t diff = static_cast<int64_t>(ia) - static_cast<int64_t>(ib);
    return std::llabs(diff) <= kMaxUlps;
}

// The cast relies on RegisterMessageHandlers binding this function to the RectTransform type only.
void OnTransformChangedHandler(Virel::Component* receiver, int32_t, MessageData& data)
{
    static_cast<RectTransform*>(receiver)->OnTransformChanged(data.GetInt());
}

void QueueHierarchy(TransformHierarchy* hierarchy)
{
    if (hierarchy == nullptr)
        return;
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->QueueHierarchy(hierarchy);
}
} // namespace

void SetRectTransformSpriteQuery(RectTransformSpriteQuery query)
{
    s_SpriteQuery = query;
}

RectTransformSpriteQuery GetRectTransformSpriteQuery()
{
    return s_SpriteQuery;
}

void SetReapplyDrivenPropertiesHandler(ReapplyDrivenPropertiesHandler handler)
{
    s_ReapplyHandler = handler;
}

ReapplyDrivenPropertiesHandler GetReapplyDrivenPropertiesHandler()
{
    return s_ReapplyHandler;
}

bool CompareWithinUlps(const Vector2f& a, const Vector2f& b)
{
    return CompareUlps(a.x, b.x) && CompareUlps(a.y, b.y);
}

VIREL_IMPLEMENT_OBJECT_CLASS(RectTransform, "UI", RectTransform::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(RectTransform)

RectTransform::RectTransform(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Rect(0.0f, 0.0f, 0.0f, 0.0f), m_AnchoredPosition(0.0f, 0.0f)
{
    SetDefaults();
}

RectTransform::~RectTransform() = default;

void RectTransform::InitializeClass()
{
    // Older files stored the anchored position under the name of the local position.
    RegisterFieldRename("RectTransform", "m_Position", "m_AnchoredPosition");
}

void RectTransform::RegisterMessageHandlers(MessageDispatchTable& table)
{
    table.RegisterHandler(GetTypeStatic(), kTransformChanged, &OnTransformChangedHandler,
                          kTransformChanged.GetParameterType());
}

void RectTransform::SetDefaults()
{
    m_AnchorMin = Vector2f(0.5f, 0.5f);
    m_AnchorMax = Vector2f(0.5f, 0.5f);
    m_SizeDelta = Vector2f(100.0f, 100.0f);
    m_Pivot = Vector2f(0.5f, 0.5f);
    // The cached rectangle is now stale; the next GetRect or UpdateRect rebuilds it and clears the
    // mark.
    m_Dirty = 1;
}

void RectTransform::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loaded from disk, made at run time or activated: the rect is brought up to date silently.
    const uint32_t kQuietModes = kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad;
    const bool quiet = (static_cast<uint32_t>(mode) & kQuietModes) != 0;
    // A quiet update still refreshes this rectangle and those of affected children; it only leaves
    // out the messages.
    UpdateRectAndNotify(!quiet);
    if (!quiet)
        ReapplyDrivenProperties();
}

void RectTransform::Reset()
{
    Super::Reset();
    // SetDefaults leaves the anchored position alone, so a full reset has to clear it here.
    m_AnchoredPosition = Vector2f(0.0f, 0.0f);
    SetDefaults();
}

void RectTransform::SmartReset()
{
    Super::SmartReset();
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || s_SpriteQuery == nullptr)
        return;
    RectTransformSpriteInfo info = {};
    if (!s_SpriteQuery(*gameObject, info))
        return;
    if (!info.hasSprite)
    {
        SetSizeDelta(Vector2f(1.0f, 1.0f));
        return;
    }
    if (info.pixelsPerUnit == 0.0f)
        return; // a broken sprite would give an infinite size
    // Pixels become local units: a 200 by 100 pixel sprite at 100 pixels per unit gives a size of
    // 2 by 1.
    const Vector2f size(info.rectWidth / info.pixelsPerUnit, info.rectHeight / info.pixelsPerUnit);
    SetSizeDelta(size);
    if (size.x != 0.0f && size.y != 0.0f)
    {
        const AABB& b = info.bounds;
        // Puts the pivot where the sprite's own origin lies within its bounds. With size 2 by 1,
        // centre (0.5, 0) and extent (1, 0.5), the lower corner is (-0.5, -0.5) and the pivot
        // becomes (0.25, 0.5). The test above keeps a zero size out of the division.
        SetPivot(Vector2f(-(b.m_Center.x - b.m_Extent.x) / size.x, -(b.m_Center.y - b.m_Extent.y) / size.y));
    }
}

void RectTransform::ResetAnchoringAndFit()
{
    SetDefaults();
    SmartReset();
}

void RectTransform::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    // The removal message goes out only when this single component is destroyed, while driven
    // properties are reapplied on every deactivation.
    if (operation == kWillDestroySingleComponentDeactivate)
    {
        MessageData data;
        SendMessageToHierarchy(kRectTransformRemoved, data);
    }
    ReapplyDrivenProperties();
}

void RectTransform::ReapplyDrivenProperties()
{
    if (s_ReapplyHandler != nullptr)
        s_ReapplyHandler(*this);
}

Rectf RectTransform::GetRect()
{
    // This lazy refresh sends no messages, but it can move the local position as well as fill the
    // cache.
    if (m_Dirty != 0)
        UpdateRect();
    return m_Rect;
}

void RectTransform::GetWorldCorners(Vector3f (&corners)[4])
{
    // Must come before TransformPoints, because refreshing a stale rectangle may move the
    // transform that maps the corners.
    const Rectf r = GetRect();
    corners[0] = Vector3f(r.x, r.y, 0.0f);
    corners[1] = Vector3f(r.x, r.y + r.height, 0.0f);
    corners[2] = Vector3f(r.x + r.width, r.y + r.height, 0.0f);
    corners[3] = Vector3f(r.x + r.width, r.y, 0.0f);
    TransformPoints(corners, 4);
}

void RectTransform::SetAnchorMin(const Vector2f& value)
{
    // A value within tolerance is dropped and the stored one kept, so rounding noise causes no
    // update or message. The other field setters follow the same pattern.
    if (CompareWithinUlps(value, m_AnchorMin))
        return;
    m_AnchorMin = value;
    UpdateRectAndNotify(true);
}

void RectTransform::SetAnchorMax(const Vector2f& value)
{
    if (CompareWithinUlps(value, m_AnchorMax))
        return;
    m_AnchorMax = value;
    UpdateRectAndNotify(true);
}

void RectTransform::SetAnchoredPosition(const Vector2f& value)
{
    if (CompareWithinUlps(value, m_AnchoredPosition))
        return;
    m_AnchoredPosition = value;
    UpdateRectAndNotify(true);
}

void RectTransform::SetSizeDelta(const Vector2f& value)
{
    if (CompareWithinUlps(value, m_SizeDelta))
        return;
    m_SizeDelta = value;
    UpdateRectAndNotify(true);
}

void RectTransform::SetPivot(const Vector2f& value)
{
    if (CompareWithinUlps(value, m_Pivot))
        return;
    m_Pivot = value;
    UpdateRectAndNotify(true);
}

Rectf RectTransform::GetRectInParentSpace()
{
    Rectf p(0.0f, 0.0f, 0.0f, 0.0f);
    Transform* father = GetParent();
    // Asking the father for its rectangle refreshes it first if it is dirty, and that can continue
    // up the chain of fathers.
    if (father != nullptr && father->Is<RectTransform>())
        p = static_cast<RectTransform*>(father)->GetRect();
    // Example: father rectangle (-100, -50, 200, 100), anchors (0, 0) and (1, 1), size delta (-20,
    // -20), pivot (0.5, 0.5), anchored position zero. The minimum anchor lies at (-100, -50), and
    // the result is (-90, -40) with size 180 by 80.
    const float minX = p.x + p.width * m_AnchorMin.x;
    const float minY = p.y + p.height * m_AnchorMin.y;
    Rectf r;
    r.x = minX + m_AnchoredPosition.x - m_SizeDelta.x * m_Pivot.x;
    r.y = minY + m_AnchoredPosition.y - m_SizeDelta.y * m_Pivot.y;
    r.width = (p.x + p.width * m_AnchorMax.x) - minX + m_SizeDelta.x;
    r.height = (p.y + p.height * m_AnchorMax.y) - minY + m_SizeDelta.y;
    return r;
}

Vector2f RectTransform::PivotPositionFromAnchors(Rectf& rectInParent)
{
    rectInParent = GetRectInParentSpace();
    return Vector2f(rectInParent.x + rectInParent.width * m_Pivot.x, rectInParent.y + rectInParent.height * m_Pivot.y);
}

uint32_t RectTransform::UpdateRect()
{
    uint32_t result = 0;
    Rectf r;
    const Vector2f pivot = PivotPositionFromAnchors(r);
    const Vector3f local = GetLocalPosition();
    // The comparison is exact, unlike in the setters, so the position always ends up equal to what
    // the fields give. Local z is not derived and is passed through.
    if (local.x != pivot.x || local.y != pivot.y)
    {
        SetLocalPositionNoNotify(Vector3f(pivot.x, pivot.y, local.z), 0);
        QueueHierarchy(GetHierarchy());
        result |= kPositionChanged;
    }
    // The cached rectangle is relative to the pivot: 180 by 80 with a centred pivot is stored as
    // (-90, -40, 180, 80). Moving the anchored position alone therefore leaves it unchanged.
    const Rectf cached(-r.width * m_Pivot.x, -r.height * m_Pivot.y, r.width, r.height);
    if (cached.x != m_Rect.x || cached.y != m_Rect.y || cached.width != m_Rect.width || cached.height != m_Rect.height)
    {
        m_Rect = cached;
        result |= kRectChanged;
    }
    m_Dirty = 0;
    return result;
}

void RectTransform::UpdateRectAndNotify(bool notify)
{
    const uint32_t bits = UpdateRect();
    if ((bits & kPositionChanged) != 0 && notify)
    {
        // The loaded-position flag marks this move as derived from the fields; OnTransformChanged
        // ignores messages carrying it, which prevents the move from being fed back into the
        // anchored position.
        SendTransformChanged(GetHierarchy(), GetSlot(), kTransformChangedPosition | kTransformChangedLoadedPosition);
        QueueHierarchy(GetHierarchy());
    }
    // Children depend only on this rectangle, so a pure move ends here.
    if ((bits & kRectChanged) == 0)
        return;
    // A child's handler may reparent; walk by index over the live array.
    const TransformList& children = GetChildren();
    for (size_t i = 0; i < children.size(); ++i)
    {
        Transform* child = children[i];
        if (child != nullptr && child->Is<RectTransform>())
            static_cast<RectTransform*>(child)->UpdateRectAndNotify(notify);
    }
    // Sent after the children are updated, so receivers find the child rectangles already
    // recomputed.
    if (notify)
    {
        if (GameObject* gameObject = GetGameObjectPtr())
            gameObject->SendMessage(kRectTransformDimensionsChange);
    }
}

void RectTransform::OnTransformChanged(int32_t flags)
{
    const uint32_t f = static_cast<uint32_t>(flags);
    // Under a new father the fields win: the position is derived again from them.
    if ((f & kTransformChangedParent) != 0)
    {
        UpdateRectAndNotify(true);
        return;
    }
    // Continues only for a position change without the loaded-position or sibling-order flag; a
    // message about other changes alone is ignored too.
    if ((f & (kTransformChangedPosition | kTransformChangedLoadedPosition | kTransformChangedSiblingOrder)) !=
        kTransformChangedPosition)
        return;
    Rectf r;
    const Vector2f pivot = PivotPositionFromAnchors(r);
    const Vector3f local = GetLocalPosition();
    // Adds the distance between the actual position and the one the fields imply. If the fields
    // give x 60 with an anchored x of 10 and the transform was moved to 85, the anchored x becomes
    // 35.
    const Vector2f anchored(m_AnchoredPosition.x + (local.x - pivot.x), m_AnchoredPosition.y + (local.y - pivot.y));
    // For a canvas root the field is only stored, with no rectangle update and no messages.
    if ((f & kTransformChangedCanvasRoot) != 0)
        m_AnchoredPosition = anchored;
    else
        SetAnchoredPosition(anchored);
}

// Only the rect transform class itself keeps its rect; classes derived from it keep the pose alone.
void RectTransform::RememberBeforeReparent(TransformReparentMemo& memo)
{
    if (GetType() != GetTypeStatic())
        return;
    // Read before the world position, since refreshing a stale rectangle can move the transform.
    const Rectf rect = GetRect();
    memo.size = Vector2f(rect.width, rect.height);
    memo.worldPosition = GetWorldPosition();
}

void RectTransform::RestoreAfterReparentKeepingWorldPose(const TransformReparentMemo& memo)
{
    if (GetType() != GetTypeStatic())
        return;
    const Rectf inParent = GetRectInParentSpace();
    // Size is anchor span plus size delta, so adding the shortfall restores the old size. For an
    // old width of 100, a new span of 300 and a delta of -20, the width would be 280; the delta
    // becomes -200 and the width 100 again.
    m_SizeDelta.x += memo.size.x - inParent.width;
    m_SizeDelta.y += memo.size.y - inParent.height;
    // Applies the corrected size first, so that the world position read next shows only the offset
    // still to be made up.
    UpdateRect();
    const Vector3f current = GetWorldPosition();
    const Vector3f d(memo.worldPosition.x - current.x, memo.worldPosition.y - current.y,
                     memo.worldPosition.z - current.z);
    Transform* father = GetParent();
    const Matrix4x4f w = father != nullptr ? father->GetWorldToLocalMatrix() : GetWorldToLocalMatrix();
    const Vector3f local = w.MultiplyVector3(d);
    // The anchored position shifts the local position one for one, so the offset in local axes can
    // be added directly. Its z part has no field to go into and is dropped.
    m_AnchoredPosition.x += local.x;
    m_AnchoredPosition.y += local.y;
    UpdateRectAndNotify(true);
}
} // namespace UI

void RegisterRectTransformClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &UI::RectTransform::InitializeClass;
    UI::RectTransform::RegisterClassType(registry, callbacks);
}
