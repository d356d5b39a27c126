#pragma once
// VirelEngine.UI.Button (menu "UI/Button" 30): the push button of the menus, a selectable that
// raises its click event (ButtonClickEvent, a parameterless engine event stored with the scene)
// when clicked with the left pointer button or submitted. Press raises it only while the button
// is active and may be interacted with. A submit has no press to show, so the button then shows
// its pressed look for its colour set's fade duration of unscaled time (so also while the game
// is paused) through a coroutine on itself, and returns to its current state; a listener that
// turned the button off or made it non-interactable leaves it without the pressed look.
// Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"

namespace VirelEngine
{
namespace Events
{
struct PlainEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
// The click event's own class; it adds nothing to the parameterless event.
struct ButtonClickEvent
{
    static OzmirtClass* s_Class;
    // A new empty event; null when the class is not declared.
    static VirelEngine::Events::PlainEvent* New();
};

struct Button : Selectable
{
    VirelEngine::Events::PlainEvent* m_OnClick;
    static OzmirtClass* s_Class;
    static void Construct(Button* self);
    static VirelEngine::Events::PlainEvent* GetClickEvent(Button* self);
    static void SetClickEvent(Button* self, VirelEngine::Events::PlainEvent* event);
    static void Press(Button* self);
    static void OnPointerClick(Button* self, PointerEventRecord* record);
    static void OnSubmit(Button* self, UIEventRecord* record);
};

// The coroutine a submit starts: counts unscaled frame time up to the fade duration, then shows
// the button's current state.
struct ButtonSubmitRoutine
{
    OzmirtObject header;
    Button* button;
    float fadeTime;
    float elapsed;
    int32_t state; // 0 not started, 1 waiting, -1 finished

    static inline OzmirtClass* s_Class = nullptr;
    static bool MoveNext(ButtonSubmitRoutine* self);
};

void DeclareButton(OzmirtImage* image);
} // namespace VirelEngineUI
