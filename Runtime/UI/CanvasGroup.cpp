/*
 * Multiplies canvas group alphas up the transform tree and broadcasts a message from a group's
 * transform when the group changes. Setting the alpha, loading, moves in the hierarchy and joining
 * or leaving the manager all lead to NotifyChanged, which stays silent for inactive objects. No
 * product is cached here: GetCanvasGroupAlphaProduct reads the groups afresh on each call, and
 * Canvas::GetGroupAlpha chains these products from a nested canvas through its parents.
 */
#include "Runtime/UI/CanvasGroup.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"

namespace UI
{
MessageDescriptor kCanvasGroupChanged("OnCanvasGroupChanged", kSendToScripts);

VIREL_IMPLEMENT_OBJECT_CLASS(CanvasGroup, "UI", CanvasGroup::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(CanvasGroup)

namespace
{
constexpr int kLoadedBit = 1;
constexpr int kCreatedBit = 4;

// NaN is kept out as well: it would compare unequal to itself on every set.
float ClampAlpha(float alpha)
{
    // Both comparisons are false for NaN, so it falls through to 0; 1.7 gives 1, -0.2 gives 0 and
    // 0.4 stays.
    return alpha >= 1.0f ? 1.0f : (alpha > 0.0f ? alpha : 0.0f);
}

void OnTransformHierarchyMovedHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // The cast is unchecked and relies on InitializeClass registering this handler for the
    // CanvasGroup type.
    CanvasGroup* group = static_cast<CanvasGroup*>(receiver);
    if (group->GetEnabled())
        group->NotifyChanged();
}

Transform* TransformOf(const Virel::Component* component)
{
    // Null passes through, so a root canvas's missing parent becomes a null stop transform and the
    // alpha walk runs to the top.
    GameObject* gameObject = component != nullptr ? component->GetGameObjectPtr() : nullptr;
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}
} // namespace

CanvasGroup::CanvasGroup(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Alpha(1.0f), m_Interactable(true), m_BlocksRaycasts(true), m_IgnoreParentGroups(false)
{
}

CanvasGroup::~CanvasGroup() {}

void CanvasGroup::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kTransformParentChanged, &OnTransformHierarchyMovedHandler);
        table->RegisterHandler(GetTypeStatic(), kTransformChildrenChanged, &OnTransformHierarchyMovedHandler);
    }
}

void RegisterCanvasGroupClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &CanvasGroup::InitializeClass;
    callbacks.cleanup = &CanvasGroup::CleanupClass;
    CanvasGroup::RegisterClassType(registry, callbacks);
    RegisterMessage(kCanvasGroupChanged);
}

void CanvasGroup::SetAlpha(float alpha)
{
    // Compared as given: a value out of range is stored clamped and so never equals what is
    // stored, and notifies each time.
    if (alpha == m_Alpha)
        return;
    m_Alpha = ClampAlpha(alpha);
    if (GetEnabled())
        NotifyChanged();
}

void CanvasGroup::NotifyChanged()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActiveInHierarchy())
        return;
    if (Transform* transform = gameObject->QueryComponent<Transform>())
    {
        MessageData data;
        transform->SendMessageToHierarchy(kCanvasGroupChanged, data);
    }
}

void CanvasGroup::AwakeFromLoad(AwakeFromLoadMode awakeMode)
{
    Super::AwakeFromLoad(awakeMode);
    const int mode = int(awakeMode);
    // Skipped just when both bits are set: mode 1 or mode 4 still notifies, mode 5 does not.
    if ((mode & kLoadedBit) == 0 || (mode & kCreatedBit) == 0)
        NotifyChanged();
}

void CanvasGroup::CheckConsistency()
{
    Super::CheckConsistency();
    // Transfer reads straight into the field, past SetAlpha, so the range has to be restored here.
    m_Alpha = ClampAlpha(m_Alpha);
}

void CanvasGroup::AddToManager()
{
    NotifyChanged();
}

void CanvasGroup::RemoveFromManager()
{
    NotifyChanged();
}

float GetCanvasGroupAlphaProduct(Transform* start, Transform* stop, float x)
{
    float product = 1.0f;
    for (Transform* t = start; t != nullptr && t != stop; t = t->GetParent())
    {
        GameObject* gameObject = t->GetGameObjectPtr();
        CanvasGroup* group = gameObject != nullptr ? gameObject->QueryComponent<CanvasGroup>() : nullptr;
        // Only the group's own enabled flag counts, not its game object's activity.
        if (group == nullptr || !group->GetEnabled())
            continue;
        product *= group->GetAlpha();
        // With 0.5 on the start and 0.4 on its parent the product is 0.2. If the parent's group
        // ignores parent groups, 0.2 is returned and x is left out; otherwise an x of 0.5 makes it
        // 0.1.
        if (group->GetIgnoreParentGroups())
            return product;
    }
    return product * x;
}

float Canvas::GetGroupAlpha() const
{
    const Canvas* parent = GetParentCanvas();
    const float above = parent != nullptr ? parent->GetGroupAlpha() : 1.0f;
    // The stop is exclusive, so a group on the parent canvas's own object is counted once, inside
    // the parent's product passed as x.
    return GetCanvasGroupAlphaProduct(TransformOf(this), TransformOf(parent), above);
}

} // namespace UI
