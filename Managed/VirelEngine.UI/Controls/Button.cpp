/*
 * Turns a left click or a submit into a raise of the button's click event, and declares the
 * button, its event class and its submit coroutine to the managed runtime. Both input handlers go
 * through Press, which does the active and interactable check; a submit then applies the pressed
 * state and starts the routine, which later applies the button's current state again.
 * DeclareButton has to run after the plain event and the selectable are declared and before a
 * button is constructed, since the constructor and the submit read the class pointers it sets.
 */
#include "Managed/VirelEngine.UI/Controls/Button.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <cstddef>

namespace VirelEngineUI
{
OzmirtClass* ButtonClickEvent::s_Class = nullptr;
OzmirtClass* Button::s_Class = nullptr;

namespace
{
const VirelEngine::InternalCall<float()> s_UnscaledDeltaTime("VirelEngine.Time::get_unscaledDeltaTime()");

void ConstructClickEvent(VirelEngine::Events::PlainEvent* self)
{
    VirelEngine::Events::PlainEvent::Construct(self);
}

// A submit asks this twice, inside Press and again once the listeners have run.
bool ActiveAndInteractable(Button* self)
{
    return UIComponentBase::CallIsActive(self) && Selectable::CallCanInteract(self);
}

// The routine hands out no wait object; MoveNext does the timing itself by adding up frame deltas.
OzmirtObject* CurrentIsNull(ButtonSubmitRoutine*)
{
    return nullptr;
}
// With state -1 MoveNext falls into its last branch and returns false, so a disposed routine no
// longer touches the button.
void Finish(ButtonSubmitRoutine* self)
{
    self->state = -1;
}
void NotSupported(ButtonSubmitRoutine*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException", "Specified method is not supported.");
}
} // namespace

VirelEngine::Events::PlainEvent* ButtonClickEvent::New()
{
    if (s_Class == nullptr)
        return nullptr;
    auto* event = reinterpret_cast<VirelEngine::Events::PlainEvent*>(ozmirt_object_new(s_Class));
    if (event != nullptr)
        VirelEngine::Events::PlainEvent::Construct(event);
    return event;
}

void Button::Construct(Button* self)
{
    Selectable::Construct(self);
    self->m_OnClick = ButtonClickEvent::New();
}
VirelEngine::Events::PlainEvent* Button::GetClickEvent(Button* self)
{
    return self->m_OnClick;
}
void Button::SetClickEvent(Button* self, VirelEngine::Events::PlainEvent* event)
{
    self->m_OnClick = event;
}
void Button::Press(Button* self)
{
    if (!ActiveAndInteractable(self))
        return;
    // The marker is recorded before the null test, so a press shows in the profiler even when the
    // button has no event.
    VirelEngine::UISystemProfilerApi::AddMarker(ozmirt_string_new("Button.onClick"), self);
    if (self->m_OnClick != nullptr)
        VirelEngine::Events::PlainEvent::Raise(self->m_OnClick);
}
void Button::OnPointerClick(Button* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || record->m_Button != kPointerLeft)
        return;
    Press(self);
}
void Button::OnSubmit(Button* self, UIEventRecord*)
{
    Press(self);
    // The listeners may have turned the button off.
    if (!ActiveAndInteractable(self))
        return;
    Selectable::CallApplyState(self, kStatePressed, false);
    auto* routine = reinterpret_cast<ButtonSubmitRoutine*>(ozmirt_object_new(ButtonSubmitRoutine::s_Class));
    if (routine == nullptr)
        return;
    // MoveNext expects state 0 on its first call. Nothing sets it here: the routine relies on the
    // zeroed fields of a new object.
    routine->button = self;
    VirelEngine::MonoBehaviour::StartCoroutine(self, &routine->header);
}

bool ButtonSubmitRoutine::MoveNext(ButtonSubmitRoutine* self)
{
    if (self->state == 0)
    {
        // Copied once at the start, so a change of the colour set during the wait does not alter
        // its length.
        self->fadeTime = self->button->m_Colors.m_FadeDuration;
        self->elapsed = 0.0f;
    }
    else if (self->state != 1)
        return false;
    if (self->elapsed < self->fadeTime)
    {
        self->elapsed += s_UnscaledDeltaTime();
        self->state = 1;
        return true;
    }
    self->state = -1;
    // The current state is read now, not at the submit, so a pointer that came or went during the
    // wait shows correctly.
    Selectable::CallApplyState(self->button, self->button->m_CurrentState, false);
    return false;
}

void DeclareButton(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    using VirelEngine::Events::PlainEvent;
    OzmirtClass* selectable = Selectable::s_Class;
    // Without the base classes nothing is declared and ButtonClickEvent::s_Class stays null, in
    // which case New gives no event.
    if (PlainEvent::s_Class == nullptr || selectable == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    // Serializable, as the events are: the button's listeners are stored with the scene.
    OzmirtClass* clickEvent = ButtonClickEvent::s_Class = DeclareClass(
        image, kNamespace, "ButtonClickEvent", PlainEvent::s_Class, sizeof(PlainEvent), kOzmirtTypeAttrPublic | 0x2000);
    if (clickEvent == nullptr)
        return;
    AddInstanceMethod<&ConstructClickEvent>(clickEvent, ".ctor");

    using R = ButtonSubmitRoutine;
    if (OzmirtClass* routine = R::s_Class =
            DeclareClass(image, kNamespace, "ButtonSubmitRoutine", objectClass, sizeof(R), kOzmirtTypeAttrPublic))
    {
        AddInterface(routine, CorlibClass("System.Collections", "IEnumerator"));
        if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
            AddInterface(routine, disposable);
        AddField(routine, "button", TypeOf(selectable), offsetof(R, button), kOzmirtFieldAttrPrivate);
        AddField(routine, "fadeTime", floatType, offsetof(R, fadeTime), kOzmirtFieldAttrPrivate);
        AddField(routine, "elapsedTime", floatType, offsetof(R, elapsed), kOzmirtFieldAttrPrivate);
        AddField(routine, "state", intType, offsetof(R, state), kOzmirtFieldAttrPrivate);
        // MoveNext, get_Current and Reset fulfil IEnumerator and Dispose fulfils IDisposable; they
        // are virtual so that interface calls reach them.
        AddInstanceMethodTyped<&R::MoveNext>(routine, "MoveNext", boolType, {}, kVirtual);
        AddInstanceMethodTyped<&CurrentIsNull>(routine, "get_Current", TypeOf(objectClass), {}, kVirtual);
        AddInstanceMethodTyped<&Finish>(routine, "Dispose", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&NotSupported>(routine, "Reset", voidType, {}, kVirtual);
    }

    OzmirtClass* button = Button::s_Class = DeclareClass(image, kNamespace, "Button", selectable, sizeof(Button));
    if (button == nullptr)
        return;
    managed::SetMenuPath(button, "UI/Button", 30);
    AddField(button, "m_OnClick", TypeOf(clickEvent), FieldOffset(&Button::m_OnClick));
    RegisterFieldRename("Button", "onClick", "m_OnClick");
    RegisterSelectableFormerNames(button);
    AddInstanceMethod<&Button::Construct>(button, ".ctor");
    AddInstanceMethodTyped<&Button::GetClickEvent>(button, "get_clickEvent", TypeOf(clickEvent), {});
    AddInstanceMethodTyped<&Button::SetClickEvent>(button, "set_clickEvent", voidType, {TypeOf(clickEvent)});
    AddInstanceMethod<&Button::Press>(button, "Press");
    AddInstanceMethodTyped<&Button::OnPointerClick>(button, "OnPointerClick", voidType,
                                                    {TypeOf(PointerEventRecord::s_Class)}, kVirtual);
    AddInstanceMethodTyped<&Button::OnSubmit>(button, "OnSubmit", voidType, {TypeOf(UIEventRecord::s_Class)}, kVirtual);
    AddInterface(button, UIEventDispatch::ReceiverInterface(kIPointerClickReceiver));
    AddInterface(button, UIEventDispatch::ReceiverInterface(kISubmitReceiver));
}
} // namespace VirelEngineUI
