/*
 * Implements an on/off control and the group that makes such controls act as radio buttons, and
 * declares both to the managed runtime. State changes from clicks, submits, scripts and animation
 * go through Toggle::SetSwitchedOn, which stores the state, lets the group react, fades the mark
 * and then raises the bool event. The group holds a list of its active toggles and switches the
 * others off by calling back into the same setter, so the two types recurse into each other. That
 * recursion ends because the setter returns at once when the state is unchanged. DeclareToggle
 * must run before objects are made, since it fills the class pointers and event methods that the
 * rest reads.
 */
#include "Managed/VirelEngine.UI/Controls/Toggle.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <cstddef>
#include <string>

namespace VirelEngineUI
{
// These class pointers stay null until DeclareToggle sets them. It can return early, which is why
// ToggleEvent::New tests its own.
OzmirtClass* Toggle::s_Class = nullptr;
OzmirtClass* ToggleSet::s_Class = nullptr;
OzmirtClass* ToggleEvent::s_Class = nullptr;

namespace
{
using VirelEngine::Object;
using VirelEngine::Events::ManagedList;
using VirelEngine::Events::ManagedListAt;

// Used when the effect is anything but kToggleEffectNone and the caller did not ask for an instant
// change.
constexpr float kMarkFadeSeconds = 0.1f;

// The bool event's Raise and AddRuntimeListener, found once at declaration.
OzmirtMethod* s_RaiseToggleEvent = nullptr;
OzmirtMethod* s_AddToggleListener = nullptr;

// Serves both as the declared .ctor and as the call ToggleEvent::New makes by hand, so events made
// either way start out the same.
void ConstructToggleEvent(VirelEngine::Events::ArgumentEvent* self)
{
    VirelEngine::Events::VirelEventBase::Construct(&self->base);
}

// Finds a method by name and parameter count, since the name alone may match several overloads.
// The first match wins, and null comes back when there is none; Notify and AddValueChangedListener
// test for that null.
OzmirtMethod* MethodWithOneParameter(OzmirtClass* klass, const char* name)
{
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        if (std::string(ozmirt_method_get_name(method)) == name && ozmirt_method_get_param_count(method) == 1)
            return method;
    return nullptr;
}

Toggle* MemberAt(ManagedList* members, int32_t i)
{
    return reinterpret_cast<Toggle*>(ManagedListAt(members, i));
}

// Linear search by object identity. A null list counts as empty and gives -1, the same answer as
// for a toggle that is not in it.
int32_t IndexOf(ManagedList* members, Toggle* toggle)
{
    for (int32_t i = 0; members != nullptr && i < members->size; ++i)
        if (ManagedListAt(members, i) == &toggle->header)
            return i;
    return -1;
}

void Notify(Toggle* self)
{
    VirelEngine::UISystemProfilerApi::AddMarker(ozmirt_string_new("Toggle.value"), self);
    if (self->m_OnValueChanged == nullptr || s_RaiseToggleEvent == nullptr)
        return;
    // The state is read here, not passed in, because the set may have turned the toggle back on
    // since the caller's request. The argument array takes the address of a value, hence the local
    // copy.
    bool on = self->m_IsOn;
    void* args[] = {&on};
    ozmirt::CallManaged(s_RaiseToggleEvent, self->m_OnValueChanged, args);
}

// The one-bool form that the managed setters bind to; SetSwitchedOn itself takes a further notify
// argument and is declared as a separate overload.
void SetSwitchedOnNotifying(Toggle* self, bool on)
{
    Toggle::SetSwitchedOn(self, on, true);
}
void Nothing(Toggle*) {}
void RebuildNothing(Toggle*, int32_t) {}
OzmirtObject* OwnTransform(Toggle* self)
{
    return &VirelEngine::Component::GetTransform(self)->header;
}
} // namespace

VirelEngine::Events::ArgumentEvent* ToggleEvent::New()
{
    if (s_Class == nullptr)
        return nullptr;
    auto* event = reinterpret_cast<VirelEngine::Events::ArgumentEvent*>(ozmirt_object_new(s_Class));
    if (event != nullptr)
        ConstructToggleEvent(event);
    return event;
}

// The event may come out null when ToggleEvent has no class yet; Notify and
// AddValueChangedListener both cope with that.
void Toggle::Construct(Toggle* self)
{
    self->m_Effect = kToggleEffectFadeGraphic;
    self->m_MarkGraphic = nullptr;
    self->m_ToggleSet = nullptr;
    self->m_OnValueChanged = ToggleEvent::New();
    self->m_IsOn = false;
    Selectable::Construct(self);
}

bool Toggle::GetIsOn(Toggle* self)
{
    return self->m_IsOn;
}

void Toggle::SetIsOn(Toggle* self, bool on)
{
    SetSwitchedOn(self, on, true);
}

// The notify flag covers this toggle only. Other members that the set switches off go through
// SetIsOn and report their change even when notify is false.
void Toggle::SetSwitchedOn(Toggle* self, bool on, bool notify)
{
    // Besides saving work, this check ends the recursion between toggle and set: switching off a
    // member that is already off stops here.
    if (self->m_IsOn == on)
        return;
    // The state must be stored before the set is asked. AnySwitchedOn counts this toggle too, and
    // the other members stay off only if they find this one already on.
    self->m_IsOn = on;
    ToggleSet* set = self->m_ToggleSet;
    // A toggle that is not active is not held to the set's rule, so it can be switched on or off
    // freely.
    if (Object::IsTrue(set) && UIComponentBase::CallIsActive(self))
    {
        // Example with A the only member on and none-on not allowed: a request for off stores
        // false, AnySwitchedOn finds nothing, and A is put back to true. The other members are
        // already off, so nothing else changes, and A plays its mark to alpha 1 and reports true.
        if (self->m_IsOn || (!ToggleSet::AnySwitchedOn(set) && !set->m_AllowNoneOn))
        {
            self->m_IsOn = true;
            ToggleSet::OnMemberSwitchedOn(set, self);
        }
    }
    // Runs after the set has settled the final state, so the mark shows the result and not the
    // request. With A on and B switched on, A fades and reports false first, then B fades and
    // reports true.
    PlayMarkEffect(self, self->m_Effect == kToggleEffectNone);
    if (notify)
        Notify(self);
}

ToggleSet* Toggle::GetToggleSet(Toggle* self)
{
    return self->m_ToggleSet;
}

// Replays the mark at once, even when the set is the same as before or null.
void Toggle::SetToggleSet(Toggle* self, ToggleSet* set)
{
    ChangeToggleSet(self, set, true);
    PlayMarkEffect(self, true);
}

// Moves the toggle between member lists. With store false only the membership changes and
// m_ToggleSet is kept: OnDisable uses this to leave the set, and OnEnable to find it again.
void Toggle::ChangeToggleSet(Toggle* self, ToggleSet* set, bool store)
{
    // Kept in a local because m_ToggleSet may be overwritten below, while the comparison at the
    // end still needs the earlier set.
    ToggleSet* old = self->m_ToggleSet;
    if (Object::IsTrue(old))
        ToggleSet::RemoveMember(old, self);
    if (store)
        self->m_ToggleSet = set;
    if (!Object::IsTrue(set))
        return;
    const bool active = UIComponentBase::CallIsActive(self);
    // Must come before OnMemberSwitchedOn, which raises an ArgumentException for a toggle that is
    // not in the list.
    if (active)
        ToggleSet::AddMember(set, self);
    // Only a real change of set switches the others off. On enable the old and new set are the
    // same, so a toggle that is on rejoins at the end of the list without touching the other
    // members.
    if (Object::NotEqual(set, old) && self->m_IsOn && active)
        ToggleSet::OnMemberSwitchedOn(set, self);
}

// Sends the mark towards alpha 1 when on and 0 when off. For example, an instant call on a toggle
// that is on passes alpha 1 and duration 0.
void Toggle::PlayMarkEffect(Toggle* self, bool instant)
{
    if (Object::Equal(self->m_MarkGraphic, nullptr))
        return;
    static OzmirtMethod* s_FadeAlphaTo = nullptr;
    // Looked up on first use and then kept; a lookup that gave null is tried again on the next
    // call.
    if (s_FadeAlphaTo == nullptr)
        s_FadeAlphaTo = managed::OwnMethod(CanvasVisual::s_Class, "FadeAlphaTo", 3);
    float alpha = self->m_IsOn ? 1.0f : 0.0f;
    float duration = instant ? 0.0f : kMarkFadeSeconds;
    bool ignoreTimeScale = true;
    managed::CallVoid(s_FadeAlphaTo, self->m_MarkGraphic, {&alpha, &duration, &ignoreTimeScale});
}

// Shared by click and submit. The active and interactable checks live here, so SetIsOn from a
// script still works on a toggle the player cannot use.
void Toggle::Flip(Toggle* self)
{
    if (UIComponentBase::CallIsActive(self) && Selectable::CallCanInteract(self))
        SetSwitchedOn(self, !self->m_IsOn, true);
}

VirelEngine::Events::ArgumentEvent* Toggle::GetOnValueChanged(Toggle* self)
{
    return self->m_OnValueChanged;
}

void Toggle::AddValueChangedListener(Toggle* self, OzmirtObject* target, OzmirtMethod* method)
{
    if (self->m_OnValueChanged == nullptr || s_AddToggleListener == nullptr)
        return;
    OzmirtClass* boolClass = ozmirt::CorlibClass("System", "Boolean");
    OzmirtObject* listener =
        ozmirt::CreateDelegate(VirelEngine::Events::ListenerDelegateOver(&boolClass, 1), target, method);
    if (listener == nullptr)
        return;
    // The delegate is an object, so its pointer goes in directly, unlike the bool in Notify, which
    // is passed by address.
    void* args[] = {listener};
    ozmirt::CallManaged(s_AddToggleListener, self->m_OnValueChanged, args);
}

void Toggle::OnPointerClick(Toggle* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || record->m_Button != kPointerLeft)
        return;
    Flip(self);
}

void Toggle::OnSubmit(Toggle* self, UIEventRecord*)
{
    Flip(self);
}

void Toggle::OnEnable(Toggle* self)
{
    Selectable::OnEnable(self);
    // Passing the toggle's own set with store false removes it if it is still listed and adds it
    // again, so it cannot end up in the list twice.
    ChangeToggleSet(self, self->m_ToggleSet, false);
    PlayMarkEffect(self, true);
}

void Toggle::OnDisable(Toggle* self)
{
    // A null set means leave and join nothing. m_ToggleSet keeps its value, so the next OnEnable
    // can rejoin.
    ChangeToggleSet(self, nullptr, false);
    Selectable::OnDisable(self);
}

void Toggle::Start(Toggle* self)
{
    PlayMarkEffect(self, true);
}

void Toggle::OnDidApplyAnimationProperties(Toggle* self)
{
    // An animation that moved the mark's alpha decides the state: the mark is replayed to
    // match it, the set is told and the change reported.
    if (!Object::Equal(self->m_MarkGraphic, nullptr))
    {
        VirelEngine::CanvasRenderer* renderer = CanvasVisual::GetCachedCanvasRenderer(self->m_MarkGraphic);
        if (!managed::Require(renderer))
            return;
        // Any alpha not nearly zero counts as shown, so a mark halfway through a fade at 0.5 is
        // shown.
        const bool shown = !VirelEngine::Mathf::NearlyEqual(VirelEngine::CanvasRenderer::GetColor(renderer).a, 0.0f);
        if (self->m_IsOn != shown)
        {
            // SetSwitchedOn ignores a request for the state already held, so this store decides
            // whether the call below gets past that check.
            self->m_IsOn = shown;
            SetSwitchedOn(self, !shown, true);
        }
    }
    Selectable::ShowState(self, false);
}

void ToggleSet::Construct(ToggleSet* self)
{
    self->m_AllowNoneOn = false;
    // The list class is built from Toggle's class, so DeclareToggle must have set that pointer
    // before a set is constructed.
    self->m_Members = VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(Toggle::s_Class));
    UIComponentBase::Construct(self);
}

bool ToggleSet::GetAllowNoneOn(ToggleSet* self)
{
    return self->m_AllowNoneOn;
}

void ToggleSet::SetAllowNoneOn(ToggleSet* self, bool allow)
{
    self->m_AllowNoneOn = allow;
}

// The search before appending keeps each toggle in the list at most once, which lets RemoveMember
// stop after one removal.
void ToggleSet::AddMember(ToggleSet* self, Toggle* toggle)
{
    if (managed::Require(self) && IndexOf(self->m_Members, toggle) < 0)
        VirelEngine::Events::ManagedListAppend(self->m_Members, &toggle->header);
}

void ToggleSet::RemoveMember(ToggleSet* self, Toggle* toggle)
{
    if (!managed::Require(self))
        return;
    const int32_t index = IndexOf(self->m_Members, toggle);
    if (index >= 0)
        VirelEngine::Events::ManagedListRemoveAt(self->m_Members, index);
}

// The message quotes both names, as in: Toggle 'Music' is not part of ToggleSet 'Options'. A null
// toggle is named as null without quotes and is refused like a stranger.
void ToggleSet::RequireMember(ToggleSet* self, Toggle* toggle)
{
    if (toggle != nullptr && IndexOf(self->m_Members, toggle) >= 0)
        return;
    const auto nameOf = [](void* object)
    {
        if (object == nullptr)
            return std::string("null");
        return "'" + VirelEngine::ScriptText::Utf8(VirelEngine::Object::GetName(reinterpret_cast<Object*>(object))) +
               "'";
    };
    const std::string message = "Toggle " + nameOf(toggle) + " is not part of ToggleSet " + nameOf(self);
    managed::RaiseSystem("ArgumentException", message.c_str());
}

// The toggle must already be on when this is called. Each other member that goes off asks
// AnySwitchedOn, and would turn itself back on if it found no member on and the set did not allow
// that.
void ToggleSet::OnMemberSwitchedOn(ToggleSet* self, Toggle* toggle)
{
    RequireMember(self, toggle);
    ManagedList* members = self->m_Members;
    // The size is read again on each pass because SetIsOn raises change events, and a listener may
    // alter the list meanwhile.
    for (int32_t i = 0; i < members->size; ++i)
        if (Toggle* other = MemberAt(members, i); other != toggle)
            Toggle::SetIsOn(other, false);
}

bool ToggleSet::AnySwitchedOn(ToggleSet* self)
{
    ManagedList* members = self->m_Members;
    for (int32_t i = 0; i < members->size; ++i)
        if (MemberAt(members, i)->m_IsOn)
            return true;
    return false;
}

OzmirtObject* ToggleSet::SwitchedOnMembers(ToggleSet* self)
{
    auto* members =
        reinterpret_cast<SwitchedOnMembersEnumerator*>(ozmirt_object_new(SwitchedOnMembersEnumerator::s_Class));
    if (members == nullptr)
        return nullptr;
    members->set = self;
    // One before the first member, since MoveNext steps forward before it looks.
    members->index = -1;
    return &members->header;
}

// With members A off, B on and C on, the first call stops at index 1, the second at index 2, and
// the third returns false. States are read at each call, so a member switched off before it is
// reached is passed over.
bool SwitchedOnMembersEnumerator::MoveNext(SwitchedOnMembersEnumerator* self)
{
    ManagedList* members = self->set->m_Members;
    while (++self->index < members->size)
        if (Toggle* toggle = MemberAt(members, self->index); toggle->m_IsOn)
        {
            self->current = toggle;
            return true;
        }
    // Parks the index at the end, so repeated calls after the last member do not keep raising it.
    self->index = members->size;
    self->current = nullptr;
    return false;
}

void ToggleSet::SwitchAllOff(ToggleSet* self)
{
    const bool allow = self->m_AllowNoneOn;
    // Without this, the last member to go off would find no other on and switch itself back on.
    // The set's own setting is restored after the loop, so listeners called during the loop see
    // true here.
    self->m_AllowNoneOn = true;
    ManagedList* members = self->m_Members;
    for (int32_t i = 0; i < members->size; ++i)
        Toggle::SetIsOn(MemberAt(members, i), false);
    self->m_AllowNoneOn = allow;
}

namespace
{
// Null before the first MoveNext, after the last member and after Reset.
OzmirtObject* CurrentMember(SwitchedOnMembersEnumerator* self)
{
    return self->current != nullptr ? &self->current->header : nullptr;
}
void RestartMembers(SwitchedOnMembersEnumerator* self)
{
    self->index = -1;
    self->current = nullptr;
}
void DisposeMembers(SwitchedOnMembersEnumerator*) {}

void DeclareSwitchedOnMembers(OzmirtImage* image, OzmirtClass* toggle)
{
    using namespace ozmirt;
    using E = SwitchedOnMembersEnumerator;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtClass* k = E::s_Class =
        DeclareClass(image, kNamespace, "SwitchedOnMembersEnumerator", objectClass, sizeof(E), kOzmirtTypeAttrPublic);
    // On failure s_Class is left null, and DeclareToggle tests it before it declares
    // SwitchedOnMembers.
    if (k == nullptr)
        return;
    AddInterface(k, CorlibClass("System.Collections", "IEnumerator"));
    if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
        AddInterface(k, disposable);
    // Needs ToggleSet's class, so this function has to run after DeclareToggle has declared it.
    AddField(k, "set", TypeOf(ToggleSet::s_Class), offsetof(E, set), kOzmirtFieldAttrPrivate);
    AddField(k, "index", TypeOf(CorlibClass("System", "Int32")), offsetof(E, index), kOzmirtFieldAttrPrivate);
    AddField(k, "current", TypeOf(toggle), offsetof(E, current), kOzmirtFieldAttrPrivate);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddInstanceMethodTyped<&E::MoveNext>(k, "MoveNext", TypeOf(CorlibClass("System", "Boolean")), {},
                                         managed::kVirtual);
    AddInstanceMethodTyped<&CurrentMember>(k, "get_Current", TypeOf(objectClass), {}, managed::kVirtual);
    AddInstanceMethodTyped<&RestartMembers>(k, "Reset", voidType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&DisposeMembers>(k, "Dispose", voidType, {}, managed::kVirtual);
}
} // namespace

void DeclareToggle(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    OzmirtClass* selectable = Selectable::s_Class;
    if (selectable == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));

    OzmirtClass* boolClass = CorlibClass("System", "Boolean");
    // The event definition closed over one bool; ToggleEvent derives from it, so the two methods
    // looked up below can be called on a ToggleEvent.
    OzmirtClass* boolEvent = VirelEngine::Events::TypedInstance(
        VirelEngine::Events::GetTypedEventClasses().eventDefinitions[0], &boolClass, 1);
    if (boolEvent == nullptr)
        return;
    s_RaiseToggleEvent = MethodWithOneParameter(boolEvent, "Raise");
    s_AddToggleListener = MethodWithOneParameter(boolEvent, "AddRuntimeListener");
    // Serializable, as the events are: the listeners are stored with the scene.
    OzmirtClass* toggleEvent = ToggleEvent::s_Class =
        DeclareClass(image, kNamespace, "ToggleEvent", boolEvent, sizeof(VirelEngine::Events::ArgumentEvent),
                     kOzmirtTypeAttrPublic | 0x2000);
    if (toggleEvent == nullptr)
        return;
    AddInstanceMethod<&ConstructToggleEvent>(toggleEvent, ".ctor");

    OzmirtClass* toggle = Toggle::s_Class = DeclareClass(image, kNamespace, "Toggle", selectable, sizeof(Toggle));
    OzmirtClass* set = ToggleSet::s_Class =
        DeclareClass(image, kNamespace, "ToggleSet", UIComponentBase::s_Class, sizeof(ToggleSet));
    // Both classes are declared before either gets fields, because each refers to the other: a
    // toggle has a field for its set, and a set has a list of toggles.
    if (toggle == nullptr || set == nullptr)
        return;
    // Scenes stored before the rename name the script class by its old name.
    ManagedRuntime::AddFormerClassName(kAssembly, kNamespace, "UIToggle", "Toggle");
    OzmirtType* setType = TypeOf(set);
    OzmirtType* graphicType = TypeOf(CanvasVisual::s_Class);
    OzmirtType* eventType = TypeOf(toggleEvent);

    managed::SetMenuPath(toggle, "UI/Toggle", 31);
    managed::RequireComponents(toggle, VirelEngine::RectTransform::s_Class);
    using T = Toggle;
    managed::AddStoredField(toggle, "m_Effect", intType, FieldOffset(&T::m_Effect));
    managed::AddStoredField(toggle, "m_MarkGraphic", graphicType, FieldOffset(&T::m_MarkGraphic));
    managed::AddStoredField(toggle, "m_ToggleSet", setType, FieldOffset(&T::m_ToggleSet));
    // The stored name differs from the C++ member's name. Renaming the member is harmless, but
    // changing this string would change the name the data is stored under.
    managed::AddStoredField(toggle, "onValueChanged", eventType, FieldOffset(&T::m_OnValueChanged));
    managed::AddStoredField(toggle, "m_IsOn", boolType, FieldOffset(&T::m_IsOn), {"m_IsActive"});
    RegisterSelectableFormerNames(toggle);
    AddInstanceMethod<&T::Construct>(toggle, ".ctor");
    // Two managed names share one getter, and the setters below are paired in the same way.
    for (const char* name : {"get_switchedOn", "get_isOn"})
        AddInstanceMethodTyped<&T::GetIsOn>(toggle, name, boolType, {});
    for (const char* name : {"set_switchedOn", "set_isOn", "SetSwitchedOn"})
        AddInstanceMethodTyped<&SetSwitchedOnNotifying>(toggle, name, voidType, {boolType});
    // The overload with the notify flag; passing false changes this toggle without raising its
    // event.
    AddInstanceMethodTyped<&T::SetSwitchedOn>(toggle, "SetSwitchedOn", voidType, {boolType, boolType});
    AddInstanceMethodTyped<&T::GetToggleSet>(toggle, "get_toggleSet", setType, {});
    AddInstanceMethodTyped<&T::SetToggleSet>(toggle, "set_toggleSet", voidType, {setType});
    AddInstanceMethodTyped<&T::ChangeToggleSet>(toggle, "ChangeToggleSet", voidType, {setType, boolType});
    AddInstanceMethodTyped<&T::PlayMarkEffect>(toggle, "PlayMarkEffect", voidType, {boolType});
    AddInstanceMethodTyped<&T::Flip>(toggle, "Flip", voidType, {});
    for (const char* name : {"get_changed", "get_onValueChanged"})
        AddInstanceMethodTyped<&T::GetOnValueChanged>(toggle, name, eventType, {});
    AddInstanceMethodTyped<&T::OnPointerClick>(toggle, "OnPointerClick", voidType,
                                               {TypeOf(PointerEventRecord::s_Class)}, kVirtual);
    AddInstanceMethodTyped<&T::OnSubmit>(toggle, "OnSubmit", voidType, {TypeOf(UIEventRecord::s_Class)}, kVirtual);
    AddInterface(toggle, UIEventDispatch::ReceiverInterface(kIPointerClickReceiver));
    AddInterface(toggle, UIEventDispatch::ReceiverInterface(kISubmitReceiver));
    if (CanvasRebuildTarget::s_Interface != nullptr)
    {
        // A rebuild target that never queues itself: the queue's contract asks for the members.
        AddInterface(toggle, CanvasRebuildTarget::s_Interface);
        AddInstanceMethodTyped<&RebuildNothing>(toggle, "Rebuild", voidType,
                                                {TypeOf(CanvasRebuildTarget::s_PhaseClass)}, kVirtual);
        AddInstanceMethodTyped<&Nothing>(toggle, "LayoutRebuildDone", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&Nothing>(toggle, "GraphicRebuildDone", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&OwnTransform>(toggle, "get_rebuildTransform", TypeOf(VirelEngine::Transform::s_Class),
                                              {}, kVirtual);
    }
    // Family is the runtime's term for protected access, so subclasses can override these hooks.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&T::OnEnable>(toggle, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&T::OnDisable>(toggle, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&T::Start>(toggle, "Start", voidType, {}, hook);
    AddInstanceMethodTyped<&T::OnDidApplyAnimationProperties>(toggle, "OnDidApplyAnimationProperties", voidType, {},
                                                              hook);

    managed::SetMenuPath(set, "UI/Toggle Group", 32);
    using G = ToggleSet;
    managed::AddStoredField(set, "m_AllowNoneOn", boolType, FieldOffset(&G::m_AllowNoneOn));
    // Declared apart from the stored fields: the list is refilled as toggles are enabled, each
    // adding itself to the set it names.
    managed::AddStateField(set, "m_Members", TypeOf(VirelEngine::Events::ManagedListClassOf(toggle)),
                           FieldOffset(&G::m_Members));
    OzmirtType* toggleType = TypeOf(toggle);
    AddInstanceMethod<&G::Construct>(set, ".ctor");
    AddInstanceMethodTyped<&G::GetAllowNoneOn>(set, "get_allowNoneOn", boolType, {});
    AddInstanceMethodTyped<&G::SetAllowNoneOn>(set, "set_allowNoneOn", voidType, {boolType});
    AddInstanceMethodTyped<&G::AddMember>(set, "AddMember", voidType, {toggleType});
    AddInstanceMethodTyped<&G::RemoveMember>(set, "RemoveMember", voidType, {toggleType});
    AddInstanceMethodTyped<&G::RequireMember>(set, "RequireMember", voidType, {toggleType});
    AddInstanceMethodTyped<&G::OnMemberSwitchedOn>(set, "OnMemberSwitchedOn", voidType, {toggleType});
    AddInstanceMethodTyped<&G::AnySwitchedOn>(set, "AnySwitchedOn", boolType, {});
    AddInstanceMethodTyped<&G::SwitchAllOff>(set, "SwitchAllOff", voidType, {});
    // Comes last because the enumerator's fields use both the toggle and set classes.
    DeclareSwitchedOnMembers(image, toggle);
    if (SwitchedOnMembersEnumerator::s_Class != nullptr)
        AddInstanceMethodTyped<&G::SwitchedOnMembers>(set, "SwitchedOnMembers",
                                                      TypeOf(CorlibClass("System.Collections", "IEnumerator")), {});
}
} // namespace VirelEngineUI
