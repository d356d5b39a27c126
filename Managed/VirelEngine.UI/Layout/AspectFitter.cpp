/*
 * Sizes a rect in two ways: from a ratio, written at once, or from the size its layout sources
 * report, written during a layout rebuild. The ratio fitter funnels enabling, resizes and property
 * changes into UpdateRect. The content fitter answers the same events by only requesting a
 * rebuild, and its two layout passes then call FitAxis, one axis each. Both cache their rect
 * transform through RectOf, and neither puts back an earlier size when disabled. DeclareFitters
 * registers both classes and must run after the component base and the driver interfaces are
 * declared.
 */
#include "Managed/VirelEngine.UI/Layout/AspectFitter.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutPropertySetter.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"

namespace VirelEngineUI
{
namespace
{
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Vector2;

// Held in the component as a plain int32, so a value outside this list can occur; UpdateRect then
// takes its default branch and leaves the rect alone.
enum AspectMode : int32_t
{
    kNone = 0,
    kWidthControlsHeight = 1,
    kHeightControlsWidth = 2,
    kFitInParent = 3,
    kEnvelopeParent = 4,
};

enum FitRule : int32_t
{
    kUnconstrained = 0,
    kMinimum = 1,
};

// Works on the caller's own m_Rect field, passed by reference. The lookup runs on first use and
// again whenever the cached reference fails IsTrue, and its result may be null, so callers that
// use the rect check it first.
RectTransform* RectOf(VirelEngine::Component* component, RectTransform*& cache)
{
    if (!VirelEngine::Object::IsTrue(cache))
        cache = reinterpret_cast<RectTransform*>(
            VirelEngine::Component::GetComponent(component, VirelEngine::generic::TypeOf<RectTransform>()));
    return cache;
}

// The ratio divided by: never 0, negative or NaN.
float UsableRatio(float ratio)
{
    // NaN compares false and so takes the minimum as well; testing for ratio < minimum instead
    // would let NaN through.
    return ratio > AspectFitter::kMinimumRatio ? ratio : AspectFitter::kMinimumRatio;
}

float Axis(Vector2 v, int32_t axis)
{
    return axis == 0 ? v.x : v.y;
}

void NothingOnLayout(UIComponentBase*) {}
void AspectDirty(AspectFitter* self)
{
    AspectFitter::UpdateRect(self);
}
void ContentDirty(ContentFitter* self)
{
    ContentFitter::MarkDirty(self);
}
void FitHorizontal(ContentFitter* self)
{
    ContentFitter::FitAxis(self, 0);
}
void FitVertical(ContentFitter* self)
{
    ContentFitter::FitAxis(self, 1);
}
} // namespace

void AspectFitter::Construct(AspectFitter* self)
{
    // Set before the base constructor runs. The mode is not assigned here, so a new fitter starts
    // at zero, kNone, and changes nothing until a mode is chosen.
    self->m_AspectRatio = 1.0f;
    UIComponentBase::Construct(self);
}

RectTransform* AspectFitter::GetRect(AspectFitter* self)
{
    return RectOf(self, self->m_Rect);
}

void AspectFitter::UpdateRect(AspectFitter* self)
{
    // A property set while the fitter is inactive is still stored; it takes effect when OnEnable
    // comes back through here.
    if (!UIComponentBase::CallIsActive(self))
        return;
    RectTransform* rect = GetRect(self);
    if (!managed::Require(rect))
        return;
    // Clamped again although loading clamps too, because the script setter stores the ratio as
    // given.
    const float ratio = UsableRatio(self->m_AspectRatio);
    const VirelEngine::Rect own = RectTransformMembers::GetRect(rect);
    switch (self->m_AspectMode)
    {
    case kWidthControlsHeight:
        // With a width of 200 and a ratio of 2 the height becomes 100; the other mode turns a
        // height of 100 into a width of 200.
        RectTransformMembers::SetSizeKeepingAnchors(rect, 1, own.m_Width / ratio);
        break;
    case kHeightControlsWidth:
        RectTransformMembers::SetSizeKeepingAnchors(rect, 0, own.m_Height * ratio);
        break;
    case kFitInParent:
    case kEnvelopeParent:
    {
        // The anchors must be stretched before the size delta is written, since the delta computed
        // below is only right relative to the full parent size.
        RectTransformMembers::SetAnchorMin(rect, Vector2(0, 0));
        RectTransformMembers::SetAnchorMax(rect, Vector2(1, 1));
        RectTransformMembers::SetAnchoredPosition(rect, Vector2(0, 0));
        const Vector2 parent = RectTransformMembers::GetParentSize(rect);
        // Anchors now span the whole parent: the size delta is the size less the parent's.
        Vector2 sizeDelta(0, 0);
        // The first test asks whether the parent is wider than the ratio; comparing it with the
        // mode flips the choice for enveloping. For a 400 x 300 parent and ratio 2, 600 < 400 is
        // false. Fitting then sets y to 400 / 2 - 300 = -100, a 400 x 200 rect; enveloping sets x
        // to 600 - 400 = 200, a 600 x 300 rect.
        if ((parent.y * ratio < parent.x) != (self->m_AspectMode == kFitInParent))
            sizeDelta.y = parent.x / ratio - Axis(parent, 1);
        else
            sizeDelta.x = parent.y * ratio - Axis(parent, 0);
        RectTransformMembers::SetSizeDelta(rect, sizeDelta);
        break;
    }
    default:
        break;
    }
}

void AspectFitter::OnAfterDeserialize(AspectFitter* self)
{
    // Loaded data does not pass through UpdateRect first, so the field itself is corrected and
    // get_aspectRatio reports the usable value.
    self->m_AspectRatio = UsableRatio(self->m_AspectRatio);
}

void AspectFitter::OnDisable(AspectFitter* self)
{
    // Asks without the CallIsActive test, since the component is on its way out. The last size
    // written stays until the rebuild or something else changes it.
    LayoutRebuildTask::RequestLayoutRebuild(GetRect(self));
}

RectTransform* ContentFitter::GetRect(ContentFitter* self)
{
    return RectOf(self, self->m_Rect);
}

void ContentFitter::MarkDirty(ContentFitter* self)
{
    // Nothing is resized here; the rebuild calls FitAxis later, once the layout inputs are known.
    if (UIComponentBase::CallIsActive(self))
        LayoutRebuildTask::RequestLayoutRebuild(GetRect(self));
}

void ContentFitter::FitAxis(ContentFitter* self, int32_t axis)
{
    // Each axis has its own rule, so one side can follow its content while the other stays free.
    const int32_t rule = axis == 0 ? self->m_HorizontalFit : self->m_VerticalFit;
    if (rule == kUnconstrained)
        return;
    RectTransform* rect = GetRect(self);
    if (!managed::Require(rect))
        return;
    // The horizontal pass comes before the vertical one in a rebuild, so a height that depends on
    // the width is queried after the new width is in place.
    const float size =
        rule == kMinimum ? LayoutQuery::QueryMinSize(rect, axis) : LayoutQuery::QueryPreferredSize(rect, axis);
    RectTransformMembers::SetSizeKeepingAnchors(rect, axis, size);
}

void ContentFitter::OnDisable(ContentFitter* self)
{
    LayoutRebuildTask::RequestLayoutRebuild(GetRect(self));
}

void DeclareFitters(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // Returning here leaves both s_Class pointers null.
    if (UIComponentBase::s_Class == nullptr || LayoutDriver::s_SelfInterface == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* rectType = TypeOf(RectTransform::s_Class);
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;

    // The result is stored and tested in one step: if this declaration fails, the block is skipped
    // and ContentFitter is still attempted.
    if (OzmirtClass* k = AspectFitter::s_Class =
            DeclareClass(image, kNamespace, "AspectFitter", UIComponentBase::s_Class, sizeof(AspectFitter)))
    {
        using A = AspectFitter;
        managed::SetMenuPath(k, "Layout/Aspect Ratio Fitter", 142);
        managed::RequireComponents(k, RectTransform::s_Class);
        // The self driver interface and the general driver interface are each added explicitly, so
        // the class lists both.
        AddInterface(k, LayoutDriver::s_SelfInterface);
        AddInterface(k, LayoutDriver::s_Interface);
        managed::AddStoredField(k, "m_AspectMode", intType, FieldOffset(&A::m_AspectMode));
        managed::AddStoredField(k, "m_AspectRatio", floatType, FieldOffset(&A::m_AspectRatio));
        // Declared as state, not as a stored field: it is a cache that RectOf can fill again.
        managed::AddStateField(k, "m_Rect", rectType, FieldOffset(&A::m_Rect));
        AddInstanceMethod<&A::Construct>(k, ".ctor", kOzmirtMethodAttrPublic);
        AddInstanceMethodTyped<&GetLayoutField<&A::m_AspectMode>>(k, "get_aspectMode", intType, {});
        // The setter's second template argument is the function run after a change, here
        // UpdateRect itself, so the rect follows immediately.
        AddInstanceMethodTyped<&SetLayoutField<&A::m_AspectMode, &AspectFitter::UpdateRect>>(k, "set_aspectMode",
                                                                                             voidType, {intType});
        AddInstanceMethodTyped<&GetLayoutField<&A::m_AspectRatio>>(k, "get_aspectRatio", floatType, {});
        AddInstanceMethodTyped<&SetLayoutField<&A::m_AspectRatio, &AspectFitter::UpdateRect>>(k, "set_aspectRatio",
                                                                                              voidType, {floatType});
        AddInstanceMethodTyped<&A::GetRect>(k, "get_rectTransform", rectType, {});
        // Three hooks share one body: being enabled, being resized and being marked dirty all mean
        // applying the ratio again.
        AddInstanceMethodTyped<&AspectDirty>(k, "SetDirty", voidType, {}, hook);
        AddInstanceMethodTyped<&AspectDirty>(k, "OnEnable", voidType, {}, hook);
        AddInstanceMethodTyped<&AspectDirty>(k, "OnRectTransformDimensionsChange", voidType, {}, hook);
        AddInstanceMethodTyped<&A::OnDisable>(k, "OnDisable", voidType, {}, hook);
        // The driver interface needs both passes, but the rect is already sized by UpdateRect, so
        // they are empty.
        AddInstanceMethodTyped<&NothingOnLayout>(k, "ApplyHorizontalLayout", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&NothingOnLayout>(k, "ApplyVerticalLayout", voidType, {}, kVirtual);
        managed::AddSerializationReceiver(k);
        AddInstanceMethodTyped<&A::OnAfterDeserialize>(k, "OnAfterDeserialize", voidType, {}, kVirtual);
    }

    if (OzmirtClass* k = ContentFitter::s_Class =
            DeclareClass(image, kNamespace, "ContentFitter", UIComponentBase::s_Class, sizeof(ContentFitter)))
    {
        using C = ContentFitter;
        managed::SetMenuPath(k, "Layout/Content Size Fitter", 141);
        managed::RequireComponents(k, RectTransform::s_Class);
        AddInterface(k, LayoutDriver::s_SelfInterface);
        AddInterface(k, LayoutDriver::s_Interface);
        managed::AddStoredField(k, "m_HorizontalFit", intType, FieldOffset(&C::m_HorizontalFit));
        managed::AddStoredField(k, "m_VerticalFit", intType, FieldOffset(&C::m_VerticalFit));
        managed::AddStateField(k, "m_Rect", rectType, FieldOffset(&C::m_Rect));
        AddInstanceMethodTyped<&GetLayoutField<&C::m_HorizontalFit>>(k, "get_horizontalFit", intType, {});
        // Unlike the ratio setters, a changed rule only marks the element for a rebuild.
        AddInstanceMethodTyped<&SetLayoutField<&C::m_HorizontalFit, &ContentFitter::MarkDirty>>(k, "set_horizontalFit",
                                                                                                voidType, {intType});
        AddInstanceMethodTyped<&GetLayoutField<&C::m_VerticalFit>>(k, "get_verticalFit", intType, {});
        AddInstanceMethodTyped<&SetLayoutField<&C::m_VerticalFit, &ContentFitter::MarkDirty>>(k, "set_verticalFit",
                                                                                              voidType, {intType});
        AddInstanceMethodTyped<&C::GetRect>(k, "get_rectTransform", rectType, {});
        AddInstanceMethodTyped<&ContentDirty>(k, "SetDirty", voidType, {}, hook);
        AddInstanceMethodTyped<&ContentDirty>(k, "OnEnable", voidType, {}, hook);
        AddInstanceMethodTyped<&ContentDirty>(k, "OnRectTransformDimensionsChange", voidType, {}, hook);
        AddInstanceMethodTyped<&C::OnDisable>(k, "OnDisable", voidType, {}, hook);
        // One FitAxis serves both passes; the small wrappers supply the axis, 0 for horizontal and
        // 1 for vertical.
        AddInstanceMethodTyped<&FitHorizontal>(k, "ApplyHorizontalLayout", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&FitVertical>(k, "ApplyVerticalLayout", voidType, {}, kVirtual);
    }
}
} // namespace VirelEngineUI
