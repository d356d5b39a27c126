#pragma once
// UI::RectTransform: the transform of user-interface elements. Besides the inherited local
// position, rotation and scale it holds a rectangle anchored inside its father's rectangle: two
// anchors as fractions of the father's rectangle, the pivot's offset from the anchors, a size
// added to the anchors' span and a pivot as a fraction of its own rectangle. The rect and the x
// and y of the local position are derived from these and kept consistent both ways.
//
// Threads: main thread only. Ownership: like Transform; the rect is a cache of the fields. The
// sprite-size query and the driven-property reapply handler are process-wide slots filled by
// higher layers (null means the module is absent and the work is skipped). Failure: nothing
// fails; a father that is not a RectTransform counts as an empty rectangle at the origin.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Transform/Transform.h"

#include <cstdint>

class MessageDispatchTable;

namespace UI
{
// What the sprite renderer reports about a game object's sprite for sizing.
struct RectTransformSpriteInfo
{
    bool hasSprite;
    float rectWidth;
    float rectHeight;
    float pixelsPerUnit;
    // The sprite's local bounds, no offset and no flips.
    AABB bounds;
};

// True when the game object has a sprite renderer; fills info (hasSprite false without a sprite).
typedef bool (*RectTransformSpriteQuery)(GameObject& gameObject, RectTransformSpriteInfo& info);

class RectTransform;
typedef void (*ReapplyDrivenPropertiesHandler)(RectTransform& transform);

void SetRectTransformSpriteQuery(RectTransformSpriteQuery query);
RectTransformSpriteQuery GetRectTransformSpriteQuery();
void SetReapplyDrivenPropertiesHandler(ReapplyDrivenPropertiesHandler handler);
ReapplyDrivenPropertiesHandler GetReapplyDrivenPropertiesHandler();

// Set on each of the five anchoring fields in generated type trees.
constexpr uint32_t kRectTransformFieldMetaFlags = 0x200000;

// Equal when every component pair is within 10 units in the last place.
bool CompareWithinUlps(const Vector2f& a, const Vector2f& b);

class RectTransform : public Transform
{
    VIREL_DECLARE_OBJECT_CLASS(RectTransform, Transform)
    VIREL_DECLARE_SERIALIZE(RectTransform)
    static constexpr int32_t kPersistentTypeID = 224;

    enum UpdateRectResult : uint32_t
    {
        kPositionChanged = 1,
        kRectChanged = 2,
    };

    explicit RectTransform(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~RectTransform() override;

    // Registers the former name of the anchored position.
    static void InitializeClass();
    // Puts OnTransformChanged into a dispatch table before it is built.
    static void RegisterMessageHandlers(MessageDispatchTable& table);

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;
    void Deactivate(DeactivateOperation operation) override;
    // Anchors, size delta and pivot back to their defaults (the anchored position stays), then
    // the fitting reset.
    void ResetAnchoringAndFit();

    Rectf GetRect();
    // The rect's corners through the transform, in the order bottom-left, top-left, top-right,
    // bottom-right.
    void GetWorldCorners(Vector3f (&corners)[4]);
    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    bool IsDirty() const { return m_Dirty != 0; }

    void SetAnchorMin(const Vector2f& value);
    void SetAnchorMax(const Vector2f& value);
    void SetAnchoredPosition(const Vector2f& value);
    void SetSizeDelta(const Vector2f& value);
    void SetPivot(const Vector2f& value);
    void SetAnchoredPositionNoUpdate(const Vector2f& value) { m_AnchoredPosition = value; }

    uint32_t UpdateRect();
    void UpdateRectAndNotify(bool notify);
    Rectf GetRectInParentSpace();
    void OnTransformChanged(int32_t flags);

    // The canvas calls these; driven properties are not tracked in the player.
    void SetDrivenByObject(Object*) {}
    void SetDrivenProperties(uint32_t) {}
    Object* GetDrivenByObject() const { return nullptr; }
    void ReapplyDrivenProperties();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

protected:
    // Reparenting with the world pose kept also keeps the rect's size and world position: the
    // size delta and the anchored position take up the difference the new father makes.
    void RememberBeforeReparent(TransformReparentMemo& memo) override;
    void RestoreAfterReparentKeepingWorldPose(const TransformReparentMemo& memo) override;

private:
    void SetDefaults();
    Vector2f PivotPositionFromAnchors(Rectf& rectInParent);

    Rectf m_Rect;
    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_AnchoredPosition;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
    uint8_t m_Dirty;
};

template <typename TransferFunction> void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AnchorMin, "m_AnchorMin", kRectTransformFieldMetaFlags);
    transfer.Transfer(m_AnchorMax, "m_AnchorMax", kRectTransformFieldMetaFlags);
    transfer.Transfer(m_AnchoredPosition, "m_AnchoredPosition", kRectTransformFieldMetaFlags);
    transfer.Transfer(m_SizeDelta, "m_SizeDelta", kRectTransformFieldMetaFlags);
    transfer.Transfer(m_Pivot, "m_Pivot", kRectTransformFieldMetaFlags);
    if (transfer.IsReading())
        m_Dirty = 1;
}
} // namespace UI

// Registers UI::RectTransform (after Transform).
void RegisterRectTransformClass(TypeRegistry& registry);
