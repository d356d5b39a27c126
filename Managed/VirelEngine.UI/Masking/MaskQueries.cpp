/*
 * Answers, for a UI object, which stencil masks, rect clip masks and sorting canvases above it
 * apply, and passes mask changes on to the targets below it. Collect fills a list borrowed from
 * PooledLists with components nearest first, and its callers pick their scan direction by that
 * order. The clip queries work in two steps: they gather the masks, then CutOffBySortingCanvas
 * drops those a canvas separates from the object. Queries that need the Mask or RectClipMask class
 * answer zero, false, null or an empty list while that class is undeclared.
 */
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/UIModule.h"

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Canvas;
using VirelEngine::Component;
using VirelEngine::GameObject;
using VirelEngine::Transform;
using VirelEngine::Events::ManagedList;
using VirelEngine::Events::ManagedListAt;

VirelEngine::SystemType* TypeOfClass(OzmirtClass* klass)
{
    return reinterpret_cast<VirelEngine::SystemType*>(ozmirt_class_get_type_object(klass));
}

// The components of the class on the object and its ancestors (upward) or descendants, nearest
// first, inactive objects left out.
void Collect(Component* from, OzmirtClass* klass, bool upward, ManagedList* list)
{
    GameObject* go = Component::GetGameObject(from);
    // The list stays untouched here, so a freshly taken one reads as empty and the callers' loops
    // simply do not run.
    if (!VirelEngine::Object::IsTrue(go))
        return;
    // The search begins at the component's own object, which is why callers that want only other
    // objects filter with SameObject.
    GameObject::GetComponentsInternal(go, TypeOfClass(klass), false, true, false, upward, &list->header);
}

// Compares the native objects rather than the managed pointers, so two wrappers of one native
// object count as the same. A null on either side gives false, even when both are null.
bool SameObject(const VirelEngine::Object* a, const VirelEngine::Object* b)
{
    return a != nullptr && b != nullptr && a->m_NativeObject == b->m_NativeObject;
}

// Whether an override-sorting canvas, outermost first, lies between the mask and what it would
// reach: the mask is not on the canvas's transform or below it.
bool CutOffBySortingCanvas(ManagedList* canvases, Transform* maskTransform)
{
    // Collect puts the outermost canvas last, so counting down visits it first: size 3 gives
    // indices 2, 1, 0, and size 0 gives no pass.
    for (int32_t i = canvases->size; i-- > 0;)
    {
        auto* canvas = reinterpret_cast<Canvas*>(ManagedListAt(canvases, i));
        // A canvas that holds the mask encloses both ends and separates nothing. With canvas A >
        // mask > overriding canvas B > graphic, A is passed over because the mask lies below it,
        // while B does not contain the mask and cuts it off.
        if (!MaskQueries::IsSelfOrDescendant(Component::GetTransform(canvas), maskTransform) &&
            Canvas::GetOverrideSorting(canvas))
            return true;
    }
    return false;
}

void Notify(Component* component, OzmirtClass* targetInterface, OzmirtMethod* operation)
{
    if (targetInterface == nullptr || operation == nullptr || !VirelEngine::Object::IsTrue(component))
        return;
    // Interface targets are gathered as components, so the list is borrowed under the Component
    // class and has to go back under it too.
    ManagedList* targets = PooledLists::Take(Component::s_Class);
    if (targets == nullptr)
        return;
    Collect(component, targetInterface, false, targets);
    GameObject* own = Component::GetGameObject(component);
    for (int32_t i = 0; i < targets->size; ++i)
    {
        auto* target = reinterpret_cast<Component*>(ManagedListAt(targets, i));
        // Tested right before each call, because the operation on an earlier target runs other
        // code that may have destroyed this one.
        if (!VirelEngine::Object::IsTrue(target) || SameObject(Component::GetGameObject(target), own))
            continue;
        CallInterfaceForValue(&target->header, operation);
    }
    PooledLists::GiveBack(Component::s_Class, targets);
}
} // namespace

// Climbs one parent at a time instead of collecting all masks at once, since a level may add no
// more than one to the depth and the climb has to end at stopAfter. If stopAfter is not met on the
// way, the climb ends at the root.
int32_t MaskQueries::StencilDepthOf(Transform* transform, Transform* stopAfter)
{
    if (transform == stopAfter || Mask::s_Class == nullptr || !VirelEngine::Object::IsTrue(transform))
        return 0;
    ManagedList* masks = PooledLists::Take(Mask::s_Class);
    if (masks == nullptr)
        return 0;
    int32_t depth = 0;
    for (Transform* t = Transform::GetParent(transform); VirelEngine::Object::IsTrue(t); t = Transform::GetParent(t))
    {
        // One borrowed list serves all levels; emptying it keeps masks of the level below out of
        // this level's count.
        ClearPooledList(masks);
        Component::GetComponents(t, TypeOfClass(Mask::s_Class), &masks->header);
        for (int32_t i = 0; i < masks->size; ++i)
        {
            auto* mask = reinterpret_cast<Mask*>(ManagedListAt(masks, i));
            if (!VirelEngine::Object::IsTrue(mask) || !Mask::CallIsMasking(mask))
                continue;
            CanvasVisual* graphic = Mask::GetGraphic(mask);
            if (VirelEngine::Object::IsTrue(graphic) && UIComponentBase::CallIsActive(graphic))
            {
                ++depth;
                // One match settles the level. For panel (masking) > row (no mask) > image with
                // stopAfter at the panel, the row adds 0 and the panel adds 1, so the image's
                // depth is 1.
                break;
            }
        }
        // Checked after the level has been counted, so that stopAfter's own masks are included.
        if (t == stopAfter)
            break;
    }
    PooledLists::GiveBack(Mask::s_Class, masks);
    return depth;
}

Transform* MaskQueries::FindSortOverrideRoot(Transform* transform)
{
    if (!VirelEngine::Object::IsTrue(transform))
        return nullptr;
    ManagedList* canvases = PooledLists::Take(Canvas::s_Class);
    if (canvases == nullptr)
        return nullptr;
    Collect(transform, Canvas::s_Class, true, canvases);
    Canvas* root = nullptr;
    for (int32_t i = 0; i < canvases->size; ++i)
    {
        // Overwritten on each pass, so the loop leaves either the first overriding canvas or, when
        // none overrides, the last one visited, which is the outermost.
        root = reinterpret_cast<Canvas*>(ManagedListAt(canvases, i));
        if (Canvas::GetOverrideSorting(root))
            break;
    }
    PooledLists::GiveBack(Canvas::s_Class, canvases);
    return root != nullptr ? Component::GetTransform(root) : nullptr;
}

RectClipMask* MaskQueries::FindClipMaskFor(OzmirtObject* target)
{
    using MI = MaskTargetInterfaces;
    if (RectClipMask::s_Class == nullptr || MI::s_OwnerRect == nullptr)
        return nullptr;
    // The target is known only by its interface, so its place in the hierarchy has to be asked for
    // through the interface's owner-rect method.
    auto* rect = managed::CallAs<Component>(MI::s_OwnerRect, target);
    if (!VirelEngine::Object::IsTrue(rect))
        return nullptr;
    ManagedList* masks = PooledLists::Take(RectClipMask::s_Class);
    if (masks == nullptr)
        return nullptr;
    Collect(rect, RectClipMask::s_Class, true, masks);
    GameObject* own = Component::GetGameObject(rect);
    RectClipMask* candidate = nullptr;
    // The loop ends at the first match, which is the nearest because of the list's order.
    for (int32_t i = 0; i < masks->size && candidate == nullptr; ++i)
    {
        auto* mask = reinterpret_cast<RectClipMask*>(ManagedListAt(masks, i));
        if (VirelEngine::Object::IsTrue(mask) && !SameObject(Component::GetGameObject(mask), own) &&
            VirelEngine::Behaviour::GetIsActiveAndEnabled(mask))
            candidate = mask;
    }
    PooledLists::GiveBack(RectClipMask::s_Class, masks);
    if (candidate == nullptr)
        return nullptr;
    ManagedList* canvases = PooledLists::Take(Canvas::s_Class);
    if (canvases == nullptr)
        return nullptr;
    // Gathered from the target and not from the mask: a search starting at the mask would miss the
    // canvases between the two, which are the ones that can cut it off.
    Collect(rect, Canvas::s_Class, true, canvases);
    if (CutOffBySortingCanvas(canvases, Component::GetTransform(candidate)))
        candidate = nullptr;
    PooledLists::GiveBack(Canvas::s_Class, canvases);
    return candidate;
}

void MaskQueries::CollectClipMasks(RectClipMask* mask, ManagedList* list)
{
    if (list == nullptr)
        return;
    // Emptied before the checks below, so an early return leaves no masks from a previous call in
    // the caller's list.
    ClearPooledList(list);
    if (RectClipMask::s_Class == nullptr || !VirelEngine::Object::IsTrue(mask))
        return;
    ManagedList* masks = PooledLists::Take(RectClipMask::s_Class);
    ManagedList* canvases = PooledLists::Take(Canvas::s_Class);
    // Either list may be missing, so the work needs both while each is handed back on its own test
    // below.
    if (masks != nullptr && canvases != nullptr)
    {
        Collect(mask, RectClipMask::s_Class, true, masks);
        if (masks->size > 0)
            Collect(mask, Canvas::s_Class, true, canvases);
        // Counting down turns the nearest-first order into the outermost-first order of the
        // result.
        for (int32_t i = masks->size; i-- > 0;)
        {
            auto* outer = reinterpret_cast<RectClipMask*>(ManagedListAt(masks, i));
            if (!UIComponentBase::CallIsActive(outer))
                continue;
            // The canvases were gathered from the inner mask upward, so each of them contains that
            // mask and this test does not drop it; only outer masks can be cut off.
            if (!CutOffBySortingCanvas(canvases, Component::GetTransform(outer)))
                VirelEngine::Events::ManagedListAppend(list, &outer->header);
        }
    }
    if (masks != nullptr)
        PooledLists::GiveBack(RectClipMask::s_Class, masks);
    if (canvases != nullptr)
        PooledLists::GiveBack(Canvas::s_Class, canvases);
}

// Climbs from the transform towards the root, so the cost grows with its depth and not with the
// number of objects below the ancestor. The transform itself is compared first.
bool MaskQueries::IsSelfOrDescendant(Transform* ancestor, Transform* transform)
{
    if (!VirelEngine::Object::IsTrue(ancestor) || !VirelEngine::Object::IsTrue(transform))
        return false;
    for (Transform* t = transform; VirelEngine::Object::IsTrue(t); t = Transform::GetParent(t))
        if (SameObject(t, ancestor))
            return true;
    return false;
}

void MaskQueries::NotifyStencilChanged(Component* component)
{
    // The interface and method are read at call time; while either is undeclared, Notify returns
    // without searching.
    Notify(component, MaskTargetInterfaces::s_MaskTarget, MaskTargetInterfaces::s_RefreshMasking);
}

void MaskQueries::NotifyClipChanged(Component* component)
{
    Notify(component, MaskTargetInterfaces::s_ClipTarget, MaskTargetInterfaces::s_RefreshClipping);
}

bool MaskQueries::RectAcceptsPoint(VirelEngine::Behaviour* mask, VirelEngine::RectTransform* rect,
                                   VirelEngine::Vector2 screenPoint, VirelEngine::Camera* eventCamera)
{
    if (!VirelEngine::Behaviour::GetIsActiveAndEnabled(mask))
        return true;
    return VirelEngine::RectTransformUtility::RectangleContainsScreenPoint(rect, screenPoint, eventCamera);
}

// Looks at this one object and at the single mask GetComponent returns. Unlike StencilDepthOf it
// asks neither whether the mask is masking nor whether its graphic is active.
bool MaskQueries::HasActiveMask(GameObject* gameObject)
{
    if (Mask::s_Class == nullptr || !VirelEngine::Object::IsTrue(gameObject))
        return false;
    auto* mask = reinterpret_cast<Mask*>(GameObject::GetComponent(gameObject, TypeOfClass(Mask::s_Class)));
    return VirelEngine::Object::IsTrue(mask) && UIComponentBase::CallIsActive(mask);
}

void DeclareMaskQueries(OzmirtImage* image)
{
    using namespace ozmirt;
    // Abstract together with sealed is how the managed type system expresses a static class.
    OzmirtClass* k = MaskQueries::s_Class =
        DeclareClass(image, kNamespace, "MaskQueries", CorlibClass("System", "Object"), int32_t(sizeof(OzmirtObject)),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    // Just these three queries get a managed name here; they take and return transforms, a number
    // or a bool, so managed callers need no pooled list.
    AddStaticMethod<&MaskQueries::StencilDepthOf>(k, "StencilDepthOf");
    AddStaticMethod<&MaskQueries::FindSortOverrideRoot>(k, "FindSortOverrideRoot");
    AddStaticMethod<&MaskQueries::IsSelfOrDescendant>(k, "IsSelfOrDescendant");
}
} // namespace VirelEngineUI
