#pragma once
// VirelEngine.UI.Selectable (menu "UI/Selectable" 70): the base of every control the user can
// interact with. It tracks three facts (a pointer is over it, the left button is held on it, it
// holds the event hub's selection), derives one state from them (Pressed beats Highlighted beats
// Normal; holding the selection counts as Highlighted) and shows it through its transition: a
// cross-fade of the state graphic's renderer colour (the state's colour times the colour set's
// multiplier, over the set's fade duration on unscaled time), a swap of the state image's
// override sprite, or a trigger on the animator of its object (every state trigger cleared, in
// the order normal, pressed, highlighted, disabled, before the new one is raised). Disabled is
// never stored: an active control that may not be interacted with (interactionEnabled off, or a
// canvas group on its object or above with interactable off, up to a group that ignores its
// parents) shows it in place of the stored state. Disabling the component clears the three facts
// and shows the neutral look at once: white tint, no override sprite, the normal trigger.
//
// Setters store only a changed value (FieldChangeHelpers) and then show the state with a fade;
// turning interactionEnabled off while this object is the hub's selection clears the selection.
// The enabled selectables are listed in enabling order (activeSelectables). A missing target
// (graphic, image, animator, trigger name) makes its transition do nothing.
//
// VirelEngine.UI.SpriteState: the value record of the swap transition's three sprites;
// VirelEngine.UI.StateTriggerNames: the stored record of the four state trigger names.
//
// Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Navigation.h"
#include "Managed/VirelEngine.UI/CoreGraphics/StateColorSet.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"

#include <cstdint>

namespace VirelEngine
{
struct Animator;
struct Sprite;
namespace Events
{
struct ManagedList;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
struct CanvasVisual;
struct Image;
struct UsableEventRecord;
struct UIEventRecord;
struct PointerEventRecord;

enum StateTransition : int32_t
{
    kTransitionNone = 0,
    kTransitionTint = 1,
    kTransitionSwapSprite = 2,
    kTransitionAnimatorTrigger = 3,
};

enum InteractionState : int32_t
{
    kStateNormal = 0,
    kStateHighlighted = 1,
    kStatePressed = 2,
    kStateDisabled = 3,
};

struct SpriteState
{
    VirelEngine::Sprite* m_HighlightedSprite;
    VirelEngine::Sprite* m_PressedSprite;
    VirelEngine::Sprite* m_DisabledSprite;

    static inline OzmirtClass* s_Class = nullptr;
    // Each pair of sprites equal under the engine's object equality.
    static bool Equal(const SpriteState& a, const SpriteState& b);
};

struct StateTriggerNames
{
    OzmirtObject header;
    OzmirtString* m_NormalTrigger;
    OzmirtString* m_HighlightedTrigger;
    OzmirtString* m_PressedTrigger;
    OzmirtString* m_DisabledTrigger;

    static inline OzmirtClass* s_Class = nullptr;
    static void Construct(StateTriggerNames* self);
    static StateTriggerNames* New();
};

struct Selectable : UIComponentBase
{
    Navigation m_Navigation;
    int32_t m_Transition;
    StateColorSet m_Colors;
    SpriteState m_SpriteState;
    StateTriggerNames* m_AnimationTriggers;
    bool m_Interactable;
    CanvasVisual* m_StateGraphic;
    bool m_GroupsPermitInteraction;
    int32_t m_CurrentState;
    bool m_PointerOver;
    bool m_PointerHeld;
    bool m_IsSelected;
    VirelEngine::Events::ManagedList* m_GroupScratch; // List<CanvasGroup>

    static OzmirtClass* s_Class;

    static void Construct(Selectable* self);
    // The enabled selectables in enabling order (a List of Selectable, made on first use).
    static VirelEngine::Events::ManagedList* ActiveSelectables();

    static Navigation GetNavigation(Selectable* self);
    static void SetNavigation(Selectable* self, Navigation navigation);
    static int32_t GetTransition(Selectable* self);
    static void SetTransition(Selectable* self, int32_t transition);
    static StateColorSet GetColors(Selectable* self);
    static void SetColors(Selectable* self, StateColorSet colors);
    static SpriteState GetSpriteState(Selectable* self);
    static void SetSpriteState(Selectable* self, SpriteState sprites);
    static StateTriggerNames* GetAnimationTriggers(Selectable* self);
    static void SetAnimationTriggers(Selectable* self, StateTriggerNames* triggers);
    static CanvasVisual* GetStateGraphic(Selectable* self);
    static void SetStateGraphic(Selectable* self, CanvasVisual* graphic);
    static Image* GetStateImage(Selectable* self);
    static void SetStateImage(Selectable* self, Image* image);
    static VirelEngine::Animator* GetStateAnimator(Selectable* self);
    static int32_t GetCurrentState(Selectable* self);
    static bool GetInteractable(Selectable* self);
    static void SetInteractable(Selectable* self, bool interactable);

    static bool CanInteract(Selectable* self);
    static void OnPropertyChanged(Selectable* self);
    static void ShowState(Selectable* self, bool instant);
    static void RecomputeState(Selectable* self, UsableEventRecord* record);
    static void RefreshState(Selectable* self, UsableEventRecord* record);
    static bool IsHeldDown(Selectable* self);
    static bool ShouldHighlight(Selectable* self, UsableEventRecord* record);
    static void ApplyState(Selectable* self, int32_t state, bool instant);
    static void ResetStateInstantly(Selectable* self);
    // Makes this object the hub's selection unless the hub is changing it already.
    static void TakeSelection(Selectable* self);
    static void Select(Selectable* self) { TakeSelection(self); }
    // The selectable on the current hub's selected object; null when none.
    static Selectable* GetCurrentSelection();

    static void OnPointerDown(Selectable* self, PointerEventRecord* record);
    static void OnPointerUp(Selectable* self, PointerEventRecord* record);
    static void OnPointerEnter(Selectable* self, PointerEventRecord* record);
    static void OnPointerExit(Selectable* self, PointerEventRecord* record);
    static void OnSelect(Selectable* self, UIEventRecord* record);
    static void OnDeselect(Selectable* self, UIEventRecord* record);

    static void Awake(Selectable* self);
    static void OnEnable(Selectable* self);
    static void OnDisable(Selectable* self);
    static void OnDidApplyAnimationProperties(Selectable* self);
    static void OnCanvasGroupChanged(Selectable* self);

    // The overrides of the receiver's class.
    static bool CallCanInteract(Selectable* self);
    static void CallApplyState(Selectable* self, int32_t state, bool instant);
    static void CallResetStateInstantly(Selectable* self);
};

// The class first (the navigation record names it), then the records and members.
void DeclareSelectableClass(OzmirtImage* image);
void DeclareSelectable(OzmirtImage* image);
// A class derived from Selectable reads the selectable's fields under their former names too;
// the renames are keyed by the class's declared name.
void RegisterSelectableFormerNames(OzmirtClass* klass);
} // namespace VirelEngineUI
