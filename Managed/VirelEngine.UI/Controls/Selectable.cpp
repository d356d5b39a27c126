/*
 * Works out how a control looks from the pointer, the selection, its own switch and the canvas
 * groups above it, and shows the result as a tint, a sprite or an animator trigger. An event
 * handler sets its flag and calls RefreshState, which goes on through RecomputeState and ShowState
 * to the overridable ApplyState. The state kept is normal, highlighted or pressed; ShowState puts
 * disabled in its place when showing. Enabled controls stand in one shared list.
 * DeclareSelectableClass has to run before DeclareSelectable, which adds the members and the
 * method handles that the overridable calls need.
 */
#include "Managed/VirelEngine.UI/Controls/Selectable.h"

#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/FieldChangeHelpers.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/AnimationModule.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Transform.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>

namespace VirelEngineUI
{
OzmirtClass* Selectable::s_Class = nullptr;

namespace
{
using VirelEngine::Color;
using VirelEngine::Object;
using VirelEngine::Events::ManagedList;

constexpr uint32_t kSerializable = 0x2000;

// Laid over the static data of the managed class; DeclareSelectableClass reserves exactly this
// size, so a new member needs no other change there.
struct SelectableStatics
{
    ManagedList* activeSelectables;
};

// The methods a subclass may override, as the runtime knows them. Calls inside the class go
// through the Call functions further down, which use these handles so that an override is reached;
// a direct call to the C++ function would pass it by.
struct Virtuals
{
    OzmirtMethod* canInteract;
    OzmirtMethod* applyState;
    OzmirtMethod* resetStateInstantly;
};
Virtuals s_Virtuals = {};

// Null until the class is declared, which ActiveSelectables passes on to its callers.
SelectableStatics* Statics()
{
    if (Selectable::s_Class == nullptr)
        return nullptr;
    return static_cast<SelectableStatics*>(ozmirt_class_get_static_data(Selectable::s_Class));
}

ManagedList* NewList(OzmirtClass* elementClass)
{
    return VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(elementClass));
}

VirelEngine::GameObject* OwnObject(Selectable* self)
{
    return VirelEngine::Component::GetGameObject(self);
}

// The class itself or one derived from it. A class that has not been declared is null and matches
// nothing, so GetStateImage finds no image then.
bool IsOfClass(OzmirtObject* object, OzmirtClass* klass)
{
    if (object == nullptr || klass == nullptr)
        return false;
    OzmirtClass* own = ozmirt_object_get_class(object);
    return own == klass || ozmirt_class_is_subclass_of(own, klass, 0) != 0;
}

OzmirtString* EmptyText()
{
    return ozmirt_string_new("");
}

// Alpha is multiplied along with the colour, and nothing is clamped: 0.6 times 2 gives 1.2.
Color Scaled(Color color, float multiplier)
{
    return Color(color.r * multiplier, color.g * multiplier, color.b * multiplier, color.a * multiplier);
}

// Leaves the fade itself to the graphic; an instant change is a fade of zero length.
void FadeTintTo(Selectable* self, Color color, bool instant)
{
    if (Object::Equal(self->m_StateGraphic, nullptr))
        return;
    const float duration = instant ? 0.0f : self->m_Colors.m_FadeDuration;
    // The fade ignores the time scale, so a control still reacts while the game is paused, and it
    // covers alpha as well as colour.
    bool ignoreTimeScale = true, useAlpha = true, useRGB = true;
    float time = duration;
    // Looked up once and kept for later calls; a lookup that found nothing is tried again. The 5
    // is the number of parameters and has to match the arguments passed below.
    static OzmirtMethod* s_FadeColorTo = nullptr;
    if (s_FadeColorTo == nullptr)
        s_FadeColorTo = managed::OwnMethod(CanvasVisual::s_Class, "FadeColorTo", 5);
    managed::CallVoid(s_FadeColorTo, self->m_StateGraphic, {&color, &time, &ignoreTimeScale, &useAlpha, &useRGB});
}

// A null sprite takes the override away, so the image shows its own sprite again.
void SwapToSprite(Selectable* self, VirelEngine::Sprite* sprite)
{
    Image* image = Selectable::GetStateImage(self);
    if (Object::Equal(image, nullptr))
        return;
    Image::SetOverrideSprite(image, sprite);
}

bool IsEmpty(OzmirtString* text)
{
    return text == nullptr || ozmirt_string_length(text) == 0;
}

void FireTrigger(Selectable* self, OzmirtString* name)
{
    using VirelEngine::Animator;
    if (self->m_Transition != kTransitionAnimatorTrigger)
        return;
    // An animator that is missing, switched off or has nothing bound is left alone, and an empty
    // trigger name, as ApplyState gives for an unknown state, raises nothing.
    Animator* animator = Selectable::GetStateAnimator(self);
    if (Object::Equal(animator, nullptr) || !VirelEngine::Behaviour::GetIsActiveAndEnabled(animator) ||
        !Animator::GetHasBoundPlayables(animator) || IsEmpty(name))
        return;
    StateTriggerNames* names = self->m_AnimationTriggers;
    if (!managed::Require(names))
        return;
    // Every state's trigger is cleared first, so only the new one stays raised.
    for (OzmirtString* trigger :
         {names->m_NormalTrigger, names->m_PressedTrigger, names->m_HighlightedTrigger, names->m_DisabledTrigger})
        Animator::ClearTrigger(animator, trigger);
    Animator::RaiseTrigger(animator, name);
}

// Whether a record is a pointer record, whose press target decides the hover highlight.
PointerEventRecord* AsPointerRecord(UsableEventRecord* record)
{
    return IsOfClass(reinterpret_cast<OzmirtObject*>(record), PointerEventRecord::s_Class)
               ? reinterpret_cast<PointerEventRecord*>(record)
               : nullptr;
}

// Writes null first, so the result is defined when there is no hub or nothing is selected.
void SelectableFromHub(UIEventHub* hub, Selectable** out)
{
    *out = nullptr;
    if (Object::Equal(hub, nullptr) || Object::Equal(hub->m_CurrentSelected, nullptr))
        return;
    *out = VirelEngine::GetComponent<Selectable>(hub->m_CurrentSelected);
}
} // namespace

// Compares which sprites are referred to; SetSpriteState uses it to skip a change that changes
// nothing.
bool SpriteState::Equal(const SpriteState& a, const SpriteState& b)
{
    return Object::Equal(a.m_HighlightedSprite, b.m_HighlightedSprite) &&
           Object::Equal(a.m_PressedSprite, b.m_PressedSprite) && Object::Equal(a.m_DisabledSprite, b.m_DisabledSprite);
}

// The default names, which an animator has to use for its triggers unless others are set.
void StateTriggerNames::Construct(StateTriggerNames* self)
{
    if (!managed::Require(self))
        return;
    self->m_NormalTrigger = ozmirt_string_new("Normal");
    self->m_HighlightedTrigger = ozmirt_string_new("Highlighted");
    self->m_PressedTrigger = ozmirt_string_new("Pressed");
    self->m_DisabledTrigger = ozmirt_string_new("Disabled");
}

// Gives null while the class is not declared; a selectable without this record gets no transition,
// since ApplyState and ResetStateInstantly check for it first.
StateTriggerNames* StateTriggerNames::New()
{
    if (s_Class == nullptr)
        return nullptr;
    auto* names = reinterpret_cast<StateTriggerNames*>(ozmirt_object_new(s_Class));
    if (names != nullptr)
        Construct(names);
    return names;
}

void Selectable::Construct(Selectable* self)
{
    self->m_Navigation = Navigation::DefaultNavigation();
    self->m_Transition = kTransitionTint;
    self->m_Colors = StateColorSet::Defaults();
    self->m_SpriteState = SpriteState{};
    self->m_AnimationTriggers = StateTriggerNames::New();
    self->m_Interactable = true;
    self->m_StateGraphic = nullptr;
    // Allowed until OnCanvasGroupChanged finds a group that forbids it.
    self->m_GroupsPermitInteraction = true;
    self->m_CurrentState = kStateNormal;
    self->m_PointerOver = self->m_PointerHeld = self->m_IsSelected = false;
    // One list per control, reused by each walk in OnCanvasGroupChanged instead of a new one each
    // time. Without the CanvasGroup class there is none, and that walk is skipped.
    self->m_GroupScratch =
        VirelEngine::CanvasGroup::s_Class != nullptr ? NewList(VirelEngine::CanvasGroup::s_Class) : nullptr;
    UIComponentBase::Construct(self);
}

ManagedList* Selectable::ActiveSelectables()
{
    SelectableStatics* statics = Statics();
    if (statics == nullptr)
        return nullptr;
    // Made on first use, then shared by all selectables.
    if (statics->activeSelectables == nullptr)
        statics->activeSelectables = NewList(s_Class);
    return statics->activeSelectables;
}

Navigation Selectable::GetNavigation(Selectable* self)
{
    return self->m_Navigation;
}
// SetIfChanged stores the value and tells whether it differed, and only then is the state shown
// again; most setters below follow this pattern. Records need a comparison passed in.
void Selectable::SetNavigation(Selectable* self, Navigation navigation)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_Navigation, navigation,
                                         [](Navigation a, Navigation b) { return Navigation::EqualsRecord(&a, b); }))
        OnPropertyChanged(self);
}
int32_t Selectable::GetTransition(Selectable* self)
{
    return self->m_Transition;
}
void Selectable::SetTransition(Selectable* self, int32_t transition)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_Transition, transition))
        OnPropertyChanged(self);
}
StateColorSet Selectable::GetColors(Selectable* self)
{
    return self->m_Colors;
}
void Selectable::SetColors(Selectable* self, StateColorSet colors)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_Colors, colors,
                                         [](StateColorSet a, StateColorSet b) { return StateColorSet::Equal(a, b); }))
        OnPropertyChanged(self);
}
SpriteState Selectable::GetSpriteState(Selectable* self)
{
    return self->m_SpriteState;
}
void Selectable::SetSpriteState(Selectable* self, SpriteState sprites)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_SpriteState, sprites, &SpriteState::Equal))
        OnPropertyChanged(self);
}
StateTriggerNames* Selectable::GetAnimationTriggers(Selectable* self)
{
    return self->m_AnimationTriggers;
}
void Selectable::SetAnimationTriggers(Selectable* self, StateTriggerNames* triggers)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_AnimationTriggers, triggers))
        OnPropertyChanged(self);
}
CanvasVisual* Selectable::GetStateGraphic(Selectable* self)
{
    return self->m_StateGraphic;
}
void Selectable::SetStateGraphic(Selectable* self, CanvasVisual* graphic)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_StateGraphic, graphic))
        OnPropertyChanged(self);
}
// The same field seen as an image; null when the graphic is of another kind, and SwapToSprite then
// does nothing.
Image* Selectable::GetStateImage(Selectable* self)
{
    OzmirtObject* graphic = reinterpret_cast<OzmirtObject*>(self->m_StateGraphic);
    return IsOfClass(graphic, Image::s_Class) ? reinterpret_cast<Image*>(graphic) : nullptr;
}
// Only stores the image, without showing the state on it; the next ShowState does that.
void Selectable::SetStateImage(Selectable* self, Image* image)
{
    self->m_StateGraphic = image;
}
VirelEngine::Animator* Selectable::GetStateAnimator(Selectable* self)
{
    // The animator is looked up on every call rather than kept, so one added later is found.
    if (VirelEngine::Animator::s_Class == nullptr)
        return nullptr;
    return VirelEngine::GetComponent<VirelEngine::Animator>(static_cast<VirelEngine::Component*>(self));
}
int32_t Selectable::GetCurrentState(Selectable* self)
{
    return self->m_CurrentState;
}
bool Selectable::GetInteractable(Selectable* self)
{
    return self->m_Interactable;
}
void Selectable::SetInteractable(Selectable* self, bool interactable)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_Interactable, interactable))
        return;
    // While the switch is off RefreshState returns early, so the kept state may be out of date;
    // switching on works it out again from the flags.
    if (!interactable)
    {
        UIEventHub* hub = UIEventHub::GetCurrent();
        // A control that can no longer be used must not keep the hub's selection; the selection of
        // another control is left alone.
        if (Object::IsTrue(hub) && Object::Equal(hub->m_CurrentSelected, OwnObject(self)))
            UIEventHub::SetSelected(hub, nullptr);
    }
    else
        RecomputeState(self, nullptr);
    OnPropertyChanged(self);
}

bool Selectable::CanInteract(Selectable* self)
{
    // Both have to agree; a subclass can add a condition by overriding this, as the state code
    // asks through CallCanInteract.
    return self->m_GroupsPermitInteraction && self->m_Interactable;
}

void Selectable::OnPropertyChanged(Selectable* self)
{
    ShowState(self, false);
}

void Selectable::ShowState(Selectable* self, bool instant)
{
    // A copy: the disabled look is put over the kept state without replacing it, so the control
    // finds its former state again once it may interact.
    int32_t state = self->m_CurrentState;
    if (UIComponentBase::CallIsActive(self) && !CallCanInteract(self))
        state = kStateDisabled;
    CallApplyState(self, state, instant);
}

// Pressed comes before highlighted, and highlighted before normal. Disabled is not among them, as
// ShowState adds it.
void Selectable::RecomputeState(Selectable* self, UsableEventRecord* record)
{
    if (IsHeldDown(self))
        self->m_CurrentState = kStatePressed;
    else
        self->m_CurrentState = ShouldHighlight(self, record) ? kStateHighlighted : kStateNormal;
}

void Selectable::RefreshState(Selectable* self, UsableEventRecord* record)
{
    // The handlers have set their flags by now, so nothing is lost when the state is not updated
    // here; a control switched on later reads them.
    if (!UIComponentBase::CallIsActive(self) || !CallCanInteract(self))
        return;
    RecomputeState(self, record);
    ShowState(self, false);
}

// Sliding off the control while holding ends the pressed look, and sliding back restores it, since
// the held flag stays until the release.
bool Selectable::IsHeldDown(Selectable* self)
{
    return UIComponentBase::CallIsActive(self) && self->m_PointerOver && self->m_PointerHeld;
}

bool Selectable::ShouldHighlight(Selectable* self, UsableEventRecord* record)
{
    if (!UIComponentBase::CallIsActive(self) || IsHeldDown(self))
        return false;
    // Selection alone is enough, whatever the pointer does.
    bool highlight = self->m_IsSelected;
    if (PointerEventRecord* pointer = AsPointerRecord(record))
    {
        // With a pointer record the place of the press counts. Held here and slid off, the control
        // stays highlighted; hovered without a hold, it is highlighted if nothing is pressed or
        // the press target is this object. If the press belongs to another control and the pointer
        // is dragged over this one, none of the cases holds and only a selection highlights it.
        VirelEngine::GameObject* press = pointer->m_PressTarget;
        VirelEngine::GameObject* own = OwnObject(self);
        const bool pressedHere = Object::Equal(press, own);
        highlight = highlight || (self->m_PointerHeld && !self->m_PointerOver && pressedHere) ||
                    (!self->m_PointerHeld && self->m_PointerOver && pressedHere) ||
                    (!self->m_PointerHeld && self->m_PointerOver && Object::Equal(press, nullptr));
    }
    else
        highlight = highlight || self->m_PointerOver;
    return highlight;
}

// Gathers the colour, sprite and trigger of the state in one go, then uses the one that the
// transition asks for.
void Selectable::ApplyState(Selectable* self, int32_t state, bool instant)
{
    // An unknown state keeps these, so the tint goes to black and a sprite override is dropped.
    Color tint(0.0f, 0.0f, 0.0f, 1.0f);
    VirelEngine::Sprite* sprite = nullptr;
    OzmirtString* trigger = nullptr;
    // Every state reads its trigger name from the record, whatever the transition.
    StateTriggerNames* names = self->m_AnimationTriggers;
    if (!managed::Require(names))
        return;
    const auto triggerOf = [&](OzmirtString* StateTriggerNames::*field) { return names->*field; };
    switch (state)
    {
    case kStateNormal:
        // The normal state has no sprite of its own; the null left in place brings back the
        // image's own one.
        tint = self->m_Colors.m_NormalColor;
        trigger = triggerOf(&StateTriggerNames::m_NormalTrigger);
        break;
    case kStateHighlighted:
        tint = self->m_Colors.m_HighlightedColor;
        sprite = self->m_SpriteState.m_HighlightedSprite;
        trigger = triggerOf(&StateTriggerNames::m_HighlightedTrigger);
        break;
    case kStatePressed:
        tint = self->m_Colors.m_PressedColor;
        sprite = self->m_SpriteState.m_PressedSprite;
        trigger = triggerOf(&StateTriggerNames::m_PressedTrigger);
        break;
    case kStateDisabled:
        tint = self->m_Colors.m_DisabledColor;
        sprite = self->m_SpriteState.m_DisabledSprite;
        trigger = triggerOf(&StateTriggerNames::m_DisabledTrigger);
        break;
    default:
        // Empty, so FireTrigger raises nothing for an unknown state.
        trigger = EmptyText();
        break;
    }
    // Nothing is shown on an object that is inactive in the hierarchy; OnEnable shows the state
    // when it comes back.
    if (!VirelEngine::GameObject::GetActiveInHierarchy(OwnObject(self)))
        return;
    switch (self->m_Transition)
    {
    case kTransitionTint:
        FadeTintTo(self, Scaled(tint, self->m_Colors.m_ColorMultiplier), instant);
        break;
    case kTransitionSwapSprite:
        SwapToSprite(self, sprite);
        break;
    case kTransitionAnimatorTrigger:
        FireTrigger(self, trigger);
        break;
    default:
        break;
    }
}

// Undoes what the transition put on the graphic and forgets all input, so the next OnEnable starts
// from the normal state.
void Selectable::ResetStateInstantly(Selectable* self)
{
    if (!managed::Require(self->m_AnimationTriggers))
        return;
    OzmirtString* normalTrigger = self->m_AnimationTriggers->m_NormalTrigger;
    // Otherwise a flag left set, such as a hold, would count again once the control is enabled.
    self->m_PointerOver = self->m_PointerHeld = self->m_IsSelected = false;
    switch (self->m_Transition)
    {
    case kTransitionTint:
        // White, not the normal colour: the graphic's own tint shows as it was made.
        FadeTintTo(self, Color(1.0f, 1.0f, 1.0f, 1.0f), true);
        break;
    case kTransitionSwapSprite:
        SwapToSprite(self, nullptr);
        break;
    case kTransitionAnimatorTrigger:
        FireTrigger(self, normalTrigger);
        break;
    default:
        break;
    }
}

void Selectable::TakeSelection(Selectable* self)
{
    UIEventHub* hub = UIEventHub::GetCurrent();
    // While the hub is in the middle of changing its selection, as inside a select handler, a
    // second change is not started.
    if (Object::IsTrue(hub) && !hub->m_IsSelecting)
        UIEventHub::SetSelected(hub, OwnObject(self));
}

Selectable* Selectable::GetCurrentSelection()
{
    Selectable* selected = nullptr;
    SelectableFromHub(UIEventHub::GetCurrent(), &selected);
    return selected;
}

void Selectable::OnPointerDown(Selectable* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || record->m_Button != kPointerLeft)
        return;
    UIEventHub* hub = UIEventHub::GetCurrent();
    // A control with navigation mode None is pressed without taking the selection.
    if (CallCanInteract(self) && self->m_Navigation.m_Mode != kNavigationNone && Object::IsTrue(hub))
        UIEventHub::SetSelected(hub, OwnObject(self), record);
    // Set even when the control cannot interact; RefreshState decides whether it shows.
    self->m_PointerHeld = true;
    RefreshState(self, record);
}

void Selectable::OnPointerUp(Selectable* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || record->m_Button != kPointerLeft)
        return;
    // Cleared before the refresh, which reads the flag: a selected control goes from pressed back
    // to highlighted.
    self->m_PointerHeld = false;
    RefreshState(self, record);
}

// The flag comes before RefreshState, which reads it; the same order holds in the three handlers
// after this one.
void Selectable::OnPointerEnter(Selectable* self, PointerEventRecord* record)
{
    self->m_PointerOver = true;
    RefreshState(self, record);
}

void Selectable::OnPointerExit(Selectable* self, PointerEventRecord* record)
{
    self->m_PointerOver = false;
    RefreshState(self, record);
}

void Selectable::OnSelect(Selectable* self, UIEventRecord* record)
{
    self->m_IsSelected = true;
    RefreshState(self, record);
}

void Selectable::OnDeselect(Selectable* self, UIEventRecord* record)
{
    self->m_IsSelected = false;
    RefreshState(self, record);
}

void Selectable::Awake(Selectable* self)
{
    // A graphic that is already set wins; otherwise the one on the same object is taken.
    if (Object::Equal(self->m_StateGraphic, nullptr) && CanvasVisual::s_Class != nullptr)
        self->m_StateGraphic = VirelEngine::GetComponent<CanvasVisual>(static_cast<VirelEngine::Component*>(self));
}

void Selectable::OnEnable(Selectable* self)
{
    // Each enable adds one entry and OnDisable takes one away, so the two have to stay paired.
    if (ManagedList* active = ActiveSelectables())
        VirelEngine::Events::ManagedListAppend(active, &self->header);
    // Only the selection is looked at; hovering counts from the next event on. The state is shown
    // at once, so nothing fades in on enabling.
    self->m_CurrentState = self->m_IsSelected ? kStateHighlighted : kStateNormal;
    ShowState(self, true);
}

void Selectable::OnDisable(Selectable* self)
{
    if (ManagedList* active = ActiveSelectables())
        for (int32_t i = 0; i < active->size; ++i)
            if (VirelEngine::Events::ManagedListAt(active, i) == &self->header)
            {
                // One entry is taken out and the search ends, since the removal shifts the later
                // entries.
                VirelEngine::Events::ManagedListRemoveAt(active, i);
                break;
            }
    // Through the runtime, so a subclass that overrides the reset is heard.
    CallResetStateInstantly(self);
}

// An animation writes the fields directly, past the setters that would show the change.
void Selectable::OnDidApplyAnimationProperties(Selectable* self)
{
    OnPropertyChanged(self);
}

void Selectable::OnCanvasGroupChanged(Selectable* self)
{
    using VirelEngine::CanvasGroup;
    // Walks from the control up through its parents and allows interaction unless a group on the
    // way forbids it. An interactable group that ignores its parents ends the walk with the answer
    // still yes, even if a group further up says no.
    ManagedList* groups = self->m_GroupScratch;
    bool allow = true;
    if (groups != nullptr)
        for (VirelEngine::Transform* t = VirelEngine::Component::GetTransform(self); t != nullptr;
             t = VirelEngine::Transform::GetParent(t))
        {
            // Every group counts, enabled or not; one that ignores its parents ends the walk.
            VirelEngine::GetComponents<CanvasGroup>(t, &groups->header);
            // Acted on after the inner loop, so the other groups on the same object are still
            // read: one that ignores its parents does not hide a second one that forbids.
            bool stop = false;
            for (int32_t i = 0; i < groups->size; ++i)
            {
                auto* group = reinterpret_cast<CanvasGroup*>(VirelEngine::Events::ManagedListAt(groups, i));
                if (!CanvasGroup::GetInteractable(group))
                {
                    allow = false;
                    stop = true;
                }
                if (CanvasGroup::GetIgnoreParentGroups(group))
                    stop = true;
            }
            if (stop)
                break;
        }
    // An unchanged answer shows nothing, so no fade is started anew.
    if (allow != self->m_GroupsPermitInteraction)
    {
        self->m_GroupsPermitInteraction = allow;
        OnPropertyChanged(self);
    }
}

bool Selectable::CallCanInteract(Selectable* self)
{
    return managed::CallValue<bool>(s_Virtuals.canInteract, self);
}
void Selectable::CallApplyState(Selectable* self, int32_t state, bool instant)
{
    // Values go in by address, in the order of the parameters that DeclareSelectable registers:
    // state, then instant.
    managed::CallVoid(s_Virtuals.applyState, self, {&state, &instant});
}
void Selectable::CallResetStateInstantly(Selectable* self)
{
    managed::CallVoid(s_Virtuals.resetStateInstantly, self);
}

namespace
{
// Serves the overload that takes a record; the answer depends on the flags alone.
bool HeldDownIgnoringRecord(Selectable* self, UsableEventRecord*)
{
    return Selectable::IsHeldDown(self);
}
// The member pointer is a template argument, so each field gets a function of its own to register.
template <OzmirtString* StateTriggerNames::*Field> OzmirtString* GetTrigger(StateTriggerNames* self)
{
    return managed::Require(self) ? self->*Field : nullptr;
}
template <OzmirtString* StateTriggerNames::*Field> void SetTrigger(StateTriggerNames* self, OzmirtString* name)
{
    if (managed::Require(self))
        self->*Field = name;
}
// Here self points at the plain record, without an object header in front of it.
template <VirelEngine::Sprite* SpriteState::*Field> VirelEngine::Sprite* GetSprite(SpriteState* self)
{
    return self->*Field;
}
template <VirelEngine::Sprite* SpriteState::*Field> void SetSprite(SpriteState* self, VirelEngine::Sprite* sprite)
{
    self->*Field = sprite;
}
bool SpriteStatesEqual(SpriteState* self, SpriteState other)
{
    return SpriteState::Equal(*self, other);
}
ManagedList* ActiveSelectablesList()
{
    return Selectable::ActiveSelectables();
}

void DeclareSpriteState(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* k = SpriteState::s_Class =
        DeclareValueType(image, kNamespace, "SpriteState", int32_t(sizeof(SpriteState)), nullptr, kSerializable);
    if (k == nullptr)
        return;
    OzmirtType* spriteType = TypeOf(VirelEngine::Sprite::s_Class);
    // Field offsets of a value type are counted as if it were boxed, so the header is added to the
    // offsets within the plain struct.
    const int32_t header = kOzmirtObjectHeaderSize;
    struct Row
    {
        const char* name;
        size_t offset;
        const char* former[2];
    };
    // Former holds the names a field had in older data; null fills the place where there is only
    // one.
    const Row rows[] = {
        {"m_HighlightedSprite", offsetof(SpriteState, m_HighlightedSprite), {"highlightedSprite", "m_SelectedSprite"}},
        {"m_PressedSprite", offsetof(SpriteState, m_PressedSprite), {"pressedSprite", nullptr}},
        {"m_DisabledSprite", offsetof(SpriteState, m_DisabledSprite), {"disabledSprite", nullptr}},
    };
    // Stored with the selectable, so a scene and a copy keep the state sprites.
    for (const Row& row : rows)
        managed::AddStoredField(k, row.name, spriteType, header + int32_t(row.offset), {row.former[0], row.former[1]});
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddInstanceMethodTyped<&GetSprite<&SpriteState::m_HighlightedSprite>>(k, "get_highlightedSprite", spriteType, {});
    AddInstanceMethodTyped<&SetSprite<&SpriteState::m_HighlightedSprite>>(k, "set_highlightedSprite", voidType,
                                                                          {spriteType});
    AddInstanceMethodTyped<&GetSprite<&SpriteState::m_PressedSprite>>(k, "get_pressedSprite", spriteType, {});
    AddInstanceMethodTyped<&SetSprite<&SpriteState::m_PressedSprite>>(k, "set_pressedSprite", voidType, {spriteType});
    AddInstanceMethodTyped<&GetSprite<&SpriteState::m_DisabledSprite>>(k, "get_disabledSprite", spriteType, {});
    AddInstanceMethodTyped<&SetSprite<&SpriteState::m_DisabledSprite>>(k, "set_disabledSprite", voidType, {spriteType});
    AddInstanceMethodTyped<&SpriteStatesEqual>(k, "Equals", TypeOf(CorlibClass("System", "Boolean")), {TypeOf(k)});
}

void DeclareStateTriggerNames(OzmirtImage* image)
{
    using namespace ozmirt;
    // Serializable: the names are stored with the selectable that holds the record.
    OzmirtClass* k = StateTriggerNames::s_Class =
        DeclareClass(image, kNamespace, "StateTriggerNames", CorlibClass("System", "Object"), sizeof(StateTriggerNames),
                     kOzmirtTypeAttrPublic | 0x2000);
    // DeclareSelectable tests the class pointer afterwards and adds no members if it is null.
    if (k == nullptr)
        return;
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    struct Row
    {
        const char* name;
        size_t offset;
        const char* former[2];
    };
    const Row rows[] = {
        {"m_NormalTrigger", offsetof(StateTriggerNames, m_NormalTrigger), {"normalTrigger", nullptr}},
        {"m_HighlightedTrigger",
         offsetof(StateTriggerNames, m_HighlightedTrigger),
         {"highlightedTrigger", "m_SelectedTrigger"}},
        {"m_PressedTrigger", offsetof(StateTriggerNames, m_PressedTrigger), {"pressedTrigger", nullptr}},
        {"m_DisabledTrigger", offsetof(StateTriggerNames, m_DisabledTrigger), {"disabledTrigger", nullptr}},
    };
    // The offsets already start at the object, as this is a class and not a value type, so no
    // header is added.
    for (const Row& row : rows)
        managed::AddStoredField(k, row.name, stringType, int32_t(row.offset), {row.former[0], row.former[1]});
    // The constructor fills in the default names, so a record made by a script starts with the
    // same ones as StateTriggerNames::New gives.
    AddInstanceMethodTyped<&StateTriggerNames::Construct>(k, ".ctor", voidType, {});
    AddInstanceMethodTyped<&GetTrigger<&StateTriggerNames::m_NormalTrigger>>(k, "get_normalTriggerName", stringType,
                                                                             {});
    AddInstanceMethodTyped<&SetTrigger<&StateTriggerNames::m_NormalTrigger>>(k, "set_normalTriggerName", voidType,
                                                                             {stringType});
    AddInstanceMethodTyped<&GetTrigger<&StateTriggerNames::m_HighlightedTrigger>>(k, "get_highlightedTriggerName",
                                                                                  stringType, {});
    AddInstanceMethodTyped<&SetTrigger<&StateTriggerNames::m_HighlightedTrigger>>(k, "set_highlightedTriggerName",
                                                                                  voidType, {stringType});
    AddInstanceMethodTyped<&GetTrigger<&StateTriggerNames::m_PressedTrigger>>(k, "get_pressedTriggerName", stringType,
                                                                              {});
    AddInstanceMethodTyped<&SetTrigger<&StateTriggerNames::m_PressedTrigger>>(k, "set_pressedTriggerName", voidType,
                                                                              {stringType});
    AddInstanceMethodTyped<&GetTrigger<&StateTriggerNames::m_DisabledTrigger>>(k, "get_disabledTriggerName", stringType,
                                                                               {});
    AddInstanceMethodTyped<&SetTrigger<&StateTriggerNames::m_DisabledTrigger>>(k, "set_disabledTriggerName", voidType,
                                                                               {stringType});
}

// The selectable's stored fields with the names older scenes stored them under.
struct StoredSelectableField
{
    const char* name;
    std::initializer_list<const char*> former;
};
// m_StateGraphic has had two names, and both are registered for it.
const StoredSelectableField kFormerNames[] = {
    {"m_Navigation", {"navigation"}},
    {"m_Transition", {"transition"}},
    {"m_Colors", {"colors"}},
    {"m_SpriteState", {"spriteState"}},
    {"m_AnimationTriggers", {"animationTriggers"}},
    {"m_StateGraphic", {"highlightGraphic", "m_HighlightGraphic"}},
};
} // namespace

// The renames are registered under the name of the class passed in, so a derived class has to call
// this for itself, as DeclareScrollbar does.
void RegisterSelectableFormerNames(OzmirtClass* klass)
{
    if (klass == nullptr)
        return;
    const char* className = ozmirt_class_get_name(klass);
    for (const StoredSelectableField& field : kFormerNames)
        for (const char* former : field.former)
            RegisterFieldRename(className, former, field.name);
}

// Creates the bare class. The members follow in DeclareSelectable, because their types, such as
// Navigation, have to exist by then.
void DeclareSelectableClass(OzmirtImage* image)
{
    if (UIComponentBase::s_Class == nullptr)
        return;
    Selectable::s_Class =
        ozmirt::DeclareClass(image, kNamespace, "Selectable", UIComponentBase::s_Class, sizeof(Selectable));
    if (Selectable::s_Class == nullptr)
        return;
    // Has to be done before Statics hands out the data, or there is no room for the list pointer.
    ozmirt::SetStaticDataSize(Selectable::s_Class, int32_t(sizeof(SelectableStatics)));
    // Scenes stored before the rename name the script class by its old name.
    ManagedRuntime::AddFormerClassName(kAssembly, kNamespace, "UISelectable", "Selectable");
}

// Returns without adding members when a class they are typed with is missing, so navigation,
// colours, graphics and sprites all have to be declared before this runs.
void DeclareSelectable(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    OzmirtClass* k = Selectable::s_Class;
    if (k == nullptr || Navigation::s_Class == nullptr || StateColorSet::s_Class == nullptr ||
        CanvasVisual::s_Class == nullptr || VirelEngine::Sprite::s_Class == nullptr)
        return;
    // First, because two of the stored fields below have these types.
    DeclareSpriteState(image);
    DeclareStateTriggerNames(image);
    if (SpriteState::s_Class == nullptr || StateTriggerNames::s_Class == nullptr)
        return;
    managed::SetMenuPath(k, "UI/Selectable", 70);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* navigationType = TypeOf(Navigation::s_Class);
    OzmirtType* colorsType = TypeOf(StateColorSet::s_Class);
    OzmirtType* spritesType = TypeOf(SpriteState::s_Class);
    OzmirtType* triggersType = TypeOf(StateTriggerNames::s_Class);
    OzmirtType* graphicType = TypeOf(CanvasVisual::s_Class);
    OzmirtType* recordType = TypeOf(UsableEventRecord::s_Class);
    OzmirtType* uiRecordType = TypeOf(UIEventRecord::s_Class);
    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);

    using S = Selectable;
    // The offsets tie each managed field to the C++ member, so both sides read the same memory.
    managed::AddStoredField(k, "m_Navigation", navigationType, FieldOffset(&S::m_Navigation));
    managed::AddStoredField(k, "m_Transition", intType, FieldOffset(&S::m_Transition));
    managed::AddStoredField(k, "m_Colors", colorsType, FieldOffset(&S::m_Colors));
    managed::AddStoredField(k, "m_SpriteState", spritesType, FieldOffset(&S::m_SpriteState));
    managed::AddStoredField(k, "m_AnimationTriggers", triggersType, FieldOffset(&S::m_AnimationTriggers));
    managed::AddStoredField(k, "m_Interactable", boolType, FieldOffset(&S::m_Interactable));
    managed::AddStoredField(k, "m_StateGraphic", graphicType, FieldOffset(&S::m_StateGraphic));
    // Worked out anew at run time from events and groups, so these are declared as state and not
    // as stored settings.
    managed::AddStateField(k, "m_GroupsPermitInteraction", boolType, FieldOffset(&S::m_GroupsPermitInteraction));
    managed::AddStateField(k, "m_CurrentState", intType, FieldOffset(&S::m_CurrentState));
    managed::AddStateField(k, "m_PointerOver", boolType, FieldOffset(&S::m_PointerOver));
    managed::AddStateField(k, "m_PointerHeld", boolType, FieldOffset(&S::m_PointerHeld));
    managed::AddStateField(k, "m_IsSelected", boolType, FieldOffset(&S::m_IsSelected));
    // The list type is built from the CanvasGroup class, so without it there is no field, just as
    // Construct makes no list.
    if (VirelEngine::CanvasGroup::s_Class != nullptr)
        managed::AddStateField(k, "m_GroupScratch",
                               TypeOf(VirelEngine::Events::ManagedListClassOf(VirelEngine::CanvasGroup::s_Class)),
                               FieldOffset(&S::m_GroupScratch));
    RegisterSelectableFormerNames(k);

    // Protected, so that scripts can derive from the class but not create one directly.
    AddInstanceMethodTyped<&S::Construct>(k, ".ctor", voidType, {}, kOzmirtMethodAttrFamily);
    AddStaticMethodTyped<&ActiveSelectablesList>(k, "get_activeSelectables",
                                                 TypeOf(VirelEngine::Events::ManagedListClassOf(k)), {});
    AddInstanceMethodTyped<&S::GetNavigation>(k, "get_navigation", navigationType, {});
    AddInstanceMethodTyped<&S::SetNavigation>(k, "set_navigation", voidType, {navigationType});
    AddInstanceMethodTyped<&S::GetTransition>(k, "get_transition", intType, {});
    AddInstanceMethodTyped<&S::SetTransition>(k, "set_transition", voidType, {intType});
    AddInstanceMethodTyped<&S::GetColors>(k, "get_colors", colorsType, {});
    AddInstanceMethodTyped<&S::SetColors>(k, "set_colors", voidType, {colorsType});
    AddInstanceMethodTyped<&S::GetSpriteState>(k, "get_spriteState", spritesType, {});
    AddInstanceMethodTyped<&S::SetSpriteState>(k, "set_spriteState", voidType, {spritesType});
    AddInstanceMethodTyped<&S::GetAnimationTriggers>(k, "get_animationTriggers", triggersType, {});
    AddInstanceMethodTyped<&S::SetAnimationTriggers>(k, "set_animationTriggers", voidType, {triggersType});
    AddInstanceMethodTyped<&S::GetStateGraphic>(k, "get_stateGraphic", graphicType, {});
    AddInstanceMethodTyped<&S::SetStateGraphic>(k, "set_stateGraphic", voidType, {graphicType});
    // Left out when the class is missing, which costs only this pair of accessors; the same goes
    // for the animator below.
    if (Image::s_Class != nullptr)
    {
        AddInstanceMethodTyped<&S::GetStateImage>(k, "get_stateImage", TypeOf(Image::s_Class), {});
        AddInstanceMethodTyped<&S::SetStateImage>(k, "set_stateImage", voidType, {TypeOf(Image::s_Class)});
    }
    if (VirelEngine::Animator::s_Class != nullptr)
        AddInstanceMethodTyped<&S::GetStateAnimator>(k, "get_stateAnimator", TypeOf(VirelEngine::Animator::s_Class),
                                                     {});
    AddInstanceMethodTyped<&S::GetCurrentState>(k, "get_currentState", intType, {});
    // The game's scripts know the switch as "interactable".
    for (const char* name : {"get_interactionEnabled", "get_interactable"})
        AddInstanceMethodTyped<&S::GetInteractable>(k, name, boolType, {});
    for (const char* name : {"set_interactionEnabled", "set_interactable"})
        AddInstanceMethodTyped<&S::SetInteractable>(k, name, voidType, {boolType});

    // The three handles are kept for the Call functions, which have nothing to call until this has
    // run.
    s_Virtuals.canInteract = AddInstanceMethodTyped<&S::CanInteract>(k, "CanInteract", boolType, {}, kVirtual);
    s_Virtuals.resetStateInstantly =
        AddInstanceMethodTyped<&S::ResetStateInstantly>(k, "ResetStateInstantly", voidType, {}, kVirtual);
    s_Virtuals.applyState =
        AddInstanceMethodTyped<&S::ApplyState>(k, "ApplyState", voidType, {intType, boolType}, kVirtual);
    AddInstanceMethodTyped<&S::OnPropertyChanged>(k, "OnPropertyChanged", voidType, {});
    AddInstanceMethodTyped<&S::ShowState>(k, "ShowState", voidType, {boolType});
    AddInstanceMethodTyped<&S::RecomputeState>(k, "RecomputeState", voidType, {recordType});
    AddInstanceMethodTyped<&S::RefreshState>(k, "RefreshState", voidType, {recordType});
    AddInstanceMethodTyped<&S::IsHeldDown>(k, "IsHeldDown", boolType, {});
    // Obsolete: "Is Pressed no longer requires eventData".
    AddInstanceMethodTyped<&HeldDownIgnoringRecord>(k, "IsHeldDown", boolType, {recordType});
    AddInstanceMethodTyped<&S::ShouldHighlight>(k, "ShouldHighlight", boolType, {recordType});
    AddInstanceMethodTyped<&S::TakeSelection>(k, "TakeSelection", voidType, {});
    // The same function under a second name; of the two, only this one is registered as
    // overridable.
    AddInstanceMethodTyped<&S::TakeSelection>(k, "Select", voidType, {}, kVirtual);

    AddInstanceMethodTyped<&S::OnPointerDown>(k, "OnPointerDown", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&S::OnPointerUp>(k, "OnPointerUp", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&S::OnPointerEnter>(k, "OnPointerEnter", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&S::OnPointerExit>(k, "OnPointerExit", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&S::OnSelect>(k, "OnSelect", voidType, {uiRecordType}, kVirtual);
    AddInstanceMethodTyped<&S::OnDeselect>(k, "OnDeselect", voidType, {uiRecordType}, kVirtual);
    // The interfaces mark the class as a receiver of these six events; each is answered by one of
    // the methods registered just above.
    for (EventKind kind : {kIPointerDownReceiver, kIPointerUpReceiver, kIPointerEnterReceiver, kIPointerExitReceiver,
                           kISelectReceiver, kIDeselectReceiver})
        AddInterface(k, UIEventDispatch::ReceiverInterface(kind));
    DeclareSelectableNavigation(k);

    // Protected and virtual, so a subclass can replace a hook and still call on to this one, as
    // Scrollbar does when it is enabled.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&S::Awake>(k, "Awake", voidType, {}, hook);
    AddInstanceMethodTyped<&S::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&S::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&S::OnDidApplyAnimationProperties>(k, "OnDidApplyAnimationProperties", voidType, {}, hook);
    AddInstanceMethodTyped<&S::OnCanvasGroupChanged>(k, "OnCanvasGroupChanged", voidType, {}, hook);
}
} // namespace VirelEngineUI
