#pragma once
// The immediate-mode GUI module: script components with an "OnGUI" method are called once per
// GUI event. The module keeps the list of such behaviours (in the order they were enabled), one
// GUI state per display (up to kGUIMaxDisplays) each with its clip state, turns the frame's
// queued input events (before Update) and each display's drawing pass (after that display's
// cameras) into GUI events, and calls the interested behaviours: a layout pass first for those
// that use layout, then the input event front to back until one uses it, or the drawing pass
// back to front. Used input events leave the GUI event queue; the others stay for scripts.
//
// The module is published as the engine's IIMGUI at start-up and cleared at shutdown; its
// dispatch reaches the managed GUI classes by name through the immediate-mode GUI class cache.
// No operation of this system creates a GUI window or draws a style, so the module draws nothing
// itself and its clip stacks never hold more than their root entry.
//
// Threads: main thread only (frame hooks, rendering and every GUI method). Ownership: the module
// owns the GUI states and their owned events; a native event made current by a script stays the
// script's. Failure: a GUI method that throws is ended through the managed EndGUIFromException
// and, when that declines, logged once against the behaviour; destroyed behaviours are skipped;
// nothing is thrown into engine code.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/IIMGUI.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/IMGUI/GUIClipState.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Player/InputEventRecord.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class Object;
class MonoBehaviour;
struct ObjectGUIState;

constexpr int kGUIMaxDisplays = 8;

// One display's GUI state.
struct GUIState
{
    explicit GUIState(int32_t display);
    ~GUIState();
    GUIState(const GUIState&) = delete;
    GUIState& operator=(const GUIState&) = delete;

    // The state starts a GUI method: white colours, enabled, not changed, depth 1, one level
    // deeper; EndGUIMethod frees the text buffers and goes one level back.
    void BeginGUIMethod(ObjectGUIState* objectState);
    void EndGUIMethod();
    // Makes the event the current one. An owned previous event is freed; the new one is owned
    // when asked.
    void SetCurrentEvent(InputEventRecord* event, bool owned);

    int32_t keyboardControl = 0;
    int32_t savedValue = 0;
    ColorRGBA color;
    ColorRGBA backgroundColor;
    ColorRGBA contentColor;
    int32_t enabled = 1;
    int32_t changed = 0;
    int32_t depth = 1;
    core::string textBuffer;
    core::string textBufferWide[2];
    ObjectGUIState* objectState = nullptr;
    GUIClipState clip;
    int32_t mouseUsed = 0;
    InputEventRecord* currentEvent = nullptr;
    bool ownsCurrentEvent = false;
    int32_t nestingDepth = 0;
    float pixelsPerPoint = 1.0f;
    int32_t displayIndex = 0;
};

// Null before the module started and after its shutdown, and for a display outside 0..7.
GUIState* GetGUIStateForDisplay(int32_t display);
// The state of the display on top of the display stack, or display 0's; null without the module.
GUIState* GetCurrentGUIState();

class GUIManager
{
public:
    GUIManager();
    ~GUIManager();
    GUIManager(const GUIManager&) = delete;
    GUIManager& operator=(const GUIManager&) = delete;

    // The central dispatch of one event to the listed behaviours; the event's type afterwards is
    // 12 when a GUI method used it.
    void DispatchEvent(InputEventRecord& event, bool inputEvent);
    // The frame hook: every queued event (but mouse moves) dispatched in queue order, the used
    // ones removed from the queue afterwards.
    void ProcessGUIEventQueue();
    // The drawing pass of one display, from the last queued event seen for it.
    void RepaintDisplay(int32_t display);

    void AddBehaviour(BehaviourListNode& node);
    int GetBehaviourCount() const;
    const InputEventRecord& GetLastEvent(int32_t display) const { return m_LastEvents[display]; }
    bool GetLastEventUsed() const { return m_LastEventUsed; }

private:
    struct LayoutEntry
    {
        int32_t depth;
        MonoBehaviour* behaviour;
        int32_t instanceId;
    };
    // Calls one behaviour's GUI method when it is still alive; whether it used the event.
    bool CallBehaviour(MonoBehaviour* behaviour, int32_t instanceId, int32_t display, bool layout);

    BehaviourListLink m_Behaviours;
    bool m_LastEventUsed;
    dynamic_array<LayoutEntry> m_LayoutOrder;
    InputEventRecord m_LastEvents[kGUIMaxDisplays];
    int32_t m_SavedKeyboardControl[kGUIMaxDisplays];
};

// Null without the module.
GUIManager* GetGUIManager();

class IMGUIModule : public IIMGUI
{
public:
    // Runs one behaviour's GUI method for the current event of display's GUI state: the clip
    // state begun, the managed BeginGUI, the method, EndGUI (or EndGUIFromException), the clip
    // state ended. Whether the event was used.
    bool RunGUIMethod(int32_t display, ObjectGUIState& objectState, int32_t layout, int32_t skinMode,
                      ScriptingMethodPtr method, ScriptingObjectPtr instance, int32_t instanceId) override;
    void AddGUIBehaviour(BehaviourListNode& node) override;
    ScriptingClassPtr GetGUIStyleClass() override;
    void Unused1() override {}
    void Unused2() override {}
    int32_t Unused3() override { return 0; }
    // The GUI-target attribute's value, 1 (display 0) without one.
    int32_t GetGUITargetDisplays(ScriptingClassPtr klass) override;
};

// The default skin: the built-in "GameSkin/GameSkin.guiskin", resolved again when the cached
// one is gone; null (logged by the resource table) when the resource is missing.
Object* GetDefaultGUISkin();

// Native events made by the Event binding's Init and not yet cleaned up: the only records a
// script may make current. Forgetting one also takes it off every GUI state it is current in.
void RememberScriptEvent(InputEventRecord* event);
void ForgetScriptEvent(InputEventRecord* event);
bool IsScriptEvent(const InputEventRecord* event);

// The copy buffer of the GUI's text fields: one engine string for the whole run, not the
// platform's pasteboard.
core::string& GetGUICopyBuffer();
// The font (instance id, 0 for none) of styles that name none.
int32_t GetGUIStyleDefaultFont();
void SetGUIStyleDefaultFont(int32_t fontInstanceId);

// The module's lifecycle callbacks (registered once) and their work.
void RegisterIMGUIModule();
void InitializeIMGUIModule();
void CleanupIMGUIModule();
