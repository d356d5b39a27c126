#pragma once
// VirelEngine.UI.Toggle (menu "UI/Toggle" 31, needs a rect transform): an on/off selectable
// that flips on a left click or a submit while it may be interacted with, shows its state by
// fading its mark graphic's alpha in or out (over 0.1 s of unscaled time, or at once with effect
// None) and reports every change through its changed event (ToggleEvent, one bool; stored with
// the scene as "onValueChanged"). Setting the state to the one it has does nothing.
//
// VirelEngine.UI.ToggleSet (menu "UI/Toggle Group" 32): radio behaviour for the toggles that
// name it. An enabled toggle is a member of its set; switching one on switches the other members
// off (each reporting its change), and unless the set allows none on, switching off the last one
// on keeps it on (it still plays its mark and reports true). Assigning a toggle another set
// moves it out of the old set's members, and when it is on and active the new set's others go
// off. SwitchAllOff switches every member off whatever allowNoneOn says.
//
// The game sets a toggle's state through SetIsOn (set_isOn / set_switchedOn) and listens through
// AddValueChangedListener. Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"

namespace VirelEngine
{
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
struct ToggleSet;

enum ToggleEffect : int32_t
{
    kToggleEffectNone = 0,
    kToggleEffectFadeGraphic = 1,
};

// The toggle's changed event: the engine's event over one bool.
struct ToggleEvent
{
    static OzmirtClass* s_Class;
    static VirelEngine::Events::ArgumentEvent* New();
};

struct Toggle : Selectable
{
    int32_t m_Effect;
    CanvasVisual* m_MarkGraphic;
    ToggleSet* m_ToggleSet;
    VirelEngine::Events::ArgumentEvent* m_OnValueChanged;
    bool m_IsOn;

    static OzmirtClass* s_Class;
    static void Construct(Toggle* self);
    static bool GetIsOn(Toggle* self);
    // Sets the state with notification.
    static void SetIsOn(Toggle* self, bool on);
    static void SetSwitchedOn(Toggle* self, bool on, bool notify);
    static ToggleSet* GetToggleSet(Toggle* self);
    static void SetToggleSet(Toggle* self, ToggleSet* set);
    static void ChangeToggleSet(Toggle* self, ToggleSet* set, bool store);
    static void PlayMarkEffect(Toggle* self, bool instant);
    static void Flip(Toggle* self);
    static VirelEngine::Events::ArgumentEvent* GetOnValueChanged(Toggle* self);
    // Adds a listener calling the method (an instance method taking one bool) on the target.
    static void AddValueChangedListener(Toggle* self, OzmirtObject* target, OzmirtMethod* method);

    static void OnPointerClick(Toggle* self, PointerEventRecord* record);
    static void OnSubmit(Toggle* self, UIEventRecord* record);
    static void OnEnable(Toggle* self);
    static void OnDisable(Toggle* self);
    static void Start(Toggle* self);
    static void OnDidApplyAnimationProperties(Toggle* self);
};

struct ToggleSet : UIComponentBase
{
    bool m_AllowNoneOn;
    VirelEngine::Events::ManagedList* m_Members; // List<Toggle>

    static OzmirtClass* s_Class;
    static void Construct(ToggleSet* self);
    static bool GetAllowNoneOn(ToggleSet* self);
    static void SetAllowNoneOn(ToggleSet* self, bool allow);
    static void AddMember(ToggleSet* self, Toggle* toggle);
    static void RemoveMember(ToggleSet* self, Toggle* toggle);
    // Raises ArgumentException unless the toggle is one of the members.
    static void RequireMember(ToggleSet* self, Toggle* toggle);
    static void OnMemberSwitchedOn(ToggleSet* self, Toggle* toggle);
    static bool AnySwitchedOn(ToggleSet* self);
    // The members that are on, found one by one as the enumerator moves (an IEnumerator).
    static OzmirtObject* SwitchedOnMembers(ToggleSet* self);
    static void SwitchAllOff(ToggleSet* self);
};

// The enumerator SwitchedOnMembers answers: it reads the members' states as it moves.
struct SwitchedOnMembersEnumerator
{
    OzmirtObject header;
    ToggleSet* set;
    int32_t index;
    Toggle* current;

    static inline OzmirtClass* s_Class = nullptr;
    static bool MoveNext(SwitchedOnMembersEnumerator* self);
};

void DeclareToggle(OzmirtImage* image);
} // namespace VirelEngineUI
