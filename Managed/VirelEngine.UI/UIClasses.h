#pragma once
// The image "VirelEngine.UI.dll" (namespace "VirelEngine.UI"): the least of the UI library that
// the game's scripts use, as script components that keep (and store with the scene) what the
// game sets and reads and draw nothing:
//   UISelectable  whether a control reacts (set_interactable; turning it off drops the current
//                 selection when it is this one) and Select, which makes it the current selection;
//   UIToggle      a selectable with its on state and its value-changed event; UISlider a
//                 selectable with its value;
//   TextEntryField an input field's text, with line breaks turned into spaces (one-line field);
//   Button        a selectable with its click event (ButtonClickEvent, a parameterless engine
//                 event stored with the scene); Press raises it while the button is active,
//                 enabled and interactable. With no event system yet, Press is how a click or
//                 a submit arrives.
// Value-changed listeners, layout and drawing arrive with the UI library itself, under these
// names and stored fields. The image also holds the library's generic helpers: the list-backed
// set, the pools (ListBackedSet.h, RecyclingPool.h) and the tweens (TweenRecords.h,
// TweenPlayer.h); its core graphics live in CoreGraphics/ (the graphic base, the image, the mesh
// builder, the state colours, the text style record and the font watcher), the text and texture
// graphics in ImagesAndText/, the controls' records in Controls/ and the layout in Layout/.
// Main thread only.

#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
struct PlainEvent;
struct ArgumentEvent;
} // namespace Events
} // namespace VirelEngine

namespace VirelEngineUI
{
struct PointerEventRecord;
struct UIEventRecord;
inline constexpr const char kAssembly[] = "VirelEngine.UI.dll";
inline constexpr const char kNamespace[] = "VirelEngine.UI";

struct UISelectable : VirelEngine::MonoBehaviour
{
    bool m_Interactable;
    static OzmirtClass* s_Class;
    static void Construct(UISelectable* self);
    static bool GetInteractable(UISelectable* self);
    static void SetInteractable(UISelectable* self, bool interactable);
    static void Select(UISelectable* self);
    // The current selection, or null.
    static UISelectable* GetCurrentSelection();
};

// The toggle's value-changed event: the engine's event over one bool (ToggleEvent).
struct UIToggle : UISelectable
{
    bool m_IsOn;
    VirelEngine::Events::ArgumentEvent* m_OnValueChanged;
    static OzmirtClass* s_Class;
    static void Construct(UIToggle* self);
    static bool GetIsOn(UIToggle* self);
    // Sets the state and, when it changed, raises onValueChanged with it.
    static void SetIsOn(UIToggle* self, bool on);
    static VirelEngine::Events::ArgumentEvent* GetOnValueChanged(UIToggle* self);
    // Adds a listener calling the method (an instance method taking one bool) on the target.
    static void AddValueChangedListener(UIToggle* self, OzmirtObject* target, OzmirtMethod* method);
};

struct ToggleEvent
{
    static OzmirtClass* s_Class;
    static VirelEngine::Events::ArgumentEvent* New();
};

struct UISlider : UISelectable
{
    float m_Value;
    static OzmirtClass* s_Class;
    static float GetValue(UISlider* self);
    static void SetValue(UISlider* self, float value);
};

struct TextEntryField : UISelectable
{
    OzmirtString* m_Text;
    static OzmirtClass* s_Class;
    static OzmirtString* GetText(TextEntryField* self);
    static void SetText(TextEntryField* self, OzmirtString* text);
};

// The click event's own class; it adds nothing to the parameterless event.
struct ButtonClickEvent
{
    static OzmirtClass* s_Class;
    // A new empty event; null when the class is not declared.
    static VirelEngine::Events::PlainEvent* New();
};

struct Button : UISelectable
{
    VirelEngine::Events::PlainEvent* m_OnClick;
    static OzmirtClass* s_Class;
    static void Construct(Button* self);
    static VirelEngine::Events::PlainEvent* GetClickEvent(Button* self);
    static void SetClickEvent(Button* self, VirelEngine::Events::PlainEvent* event);
    // Raises the click event unless the button is inactive, disabled or not interactable.
    static void Press(Button* self);
    // A click with the left pointer button presses the button; a submit always does.
    static void OnPointerClick(Button* self, PointerEventRecord* record);
    static void OnSubmit(Button* self, UIEventRecord* record);
};

// Creates the image and declares the classes; an image of that name existing already is logged
// and nothing is declared.
void Declare();
void RegisterUIRecords();
} // namespace VirelEngineUI
