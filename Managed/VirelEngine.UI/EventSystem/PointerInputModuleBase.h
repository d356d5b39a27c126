#pragma once
// VirelEngine.UI.PointerInputModuleBase: the part of an input module that turns touches and mouse
// buttons into PointerEventRecords. One record per pointer id lives as long as the pointer (a
// touch: from the first frame that reports it, which counts as its press, until the frame it
// ends; the three mouse records, -1 left, -2 right, -3 middle, once made, for good), so press
// targets, drag state and click counts carry over between frames. Each frame's record is
// raycast through the hub; hover sends enter and exit, a drag starts once the pointer moved the
// hub's drag threshold from its press position (squared distances), and a drag that starts on
// another object than the pressed one sends the pressed one its pointer-up and cancels the
// click. A locked cursor puts the left mouse record at (-1, -1), hovering nothing and never
// dragging. Switching the module off sends every pointer's exits, forgets the records and clears
// the selection. The concrete modules decide presses and releases. Main thread, under a
// managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"

#include <cstdint>

namespace VirelEngineUI
{
enum ButtonFrameState : int32_t
{
    kButtonPressed = 0,
    kButtonReleased = 1,
    kButtonPressedAndReleased = 2,
    kButtonUnchanged = 3,
};

constexpr int32_t kMouseLeftPointerId = -1;
constexpr int32_t kMouseRightPointerId = -2;
constexpr int32_t kMouseMiddlePointerId = -3;

struct MouseButtonFrameData
{
    OzmirtObject header;
    int32_t m_State;
    PointerEventRecord* m_Record;

    static OzmirtClass* s_Class;
    static bool PressedThisFrame(MouseButtonFrameData* self);
    static bool ReleasedThisFrame(MouseButtonFrameData* self);
};

struct TrackedMouseButton
{
    OzmirtObject header;
    int32_t m_Button;
    MouseButtonFrameData* m_FrameData;

    static OzmirtClass* s_Class;
};

struct MouseButtonTable
{
    OzmirtObject header;
    ManagedList* m_Buttons; // List<TrackedMouseButton>

    static OzmirtClass* s_Class;
    static MouseButtonTable* New();
    static TrackedMouseButton* ButtonEntry(MouseButtonTable* self, int32_t button);
    static void SetButton(MouseButtonTable* self, int32_t button, int32_t state, PointerEventRecord* record);
    static bool AnyPressesThisFrame(MouseButtonTable* self);
    static bool AnyReleasesThisFrame(MouseButtonTable* self);
};

struct PointerInputModuleBase : InputModuleBase
{
    ManagedList* m_PointerRecords; // List<PointerEventRecord>, one per pointer id
    MouseButtonTable* m_MouseButtons;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_MousePointers;
    static OzmirtMethod* s_ProcessMove;
    static OzmirtMethod* s_ProcessDrag;

    static void Construct(PointerInputModuleBase* self);
    static PointerEventRecord* FindOrCreatePointer(PointerInputModuleBase* self, int32_t id, bool create,
                                                   bool* created);
    static void ForgetPointer(PointerInputModuleBase* self, PointerEventRecord* record);
    static PointerEventRecord* LastPointer(PointerInputModuleBase* self, int32_t id);
    static PointerEventRecord* PointerForTouch(PointerInputModuleBase* self, const VirelEngine::Touch& touch,
                                               bool* pressed, bool* released);
    static MouseButtonTable* MousePointers(PointerInputModuleBase* self, int32_t id);
    static int32_t FrameStateOfMouseButton(PointerInputModuleBase* self, int32_t button);
    static void CopyPointerState(PointerEventRecord* from, PointerEventRecord* to);
    static bool PassesDragThreshold(Vector2 pressPosition, Vector2 position, float threshold, bool applyThreshold);
    static void ProcessMove(PointerInputModuleBase* self, PointerEventRecord* record);
    static void ProcessDrag(PointerInputModuleBase* self, PointerEventRecord* record);
    static void DropSelectionIfElsewhere(PointerInputModuleBase* self, GameObject* current, PointerEventRecord* record);
    // The press and the release of one pointer in this frame: the press raycast, down (or the
    // click receiver found), click counting, the potential drag; on release up, click (over the
    // pressed object) or drop, end-drag. A touch (touch set) also hovers its object on the press
    // and sends exits up from it on the release; a mouse button moves the hover on release.
    static void ProcessPressAndRelease(PointerInputModuleBase* self, PointerEventRecord* record, bool pressed,
                                       bool released, bool touch);
    // Every direct touch of the frame: its record, press and release, then move and drag while it
    // lasts, forgotten once it ends; whether the frame had touches.
    static bool ProcessEachTouch(PointerInputModuleBase* self);
    static void ClearSelection(PointerInputModuleBase* self);
    static bool IsPointerOverObject(PointerInputModuleBase* self, int32_t pointerId);
    static OzmirtString* ToString(PointerInputModuleBase* self);

    // The overrides of the receiver's class.
    static MouseButtonTable* CallMousePointers(PointerInputModuleBase* self, int32_t id);
    static void CallProcessMove(PointerInputModuleBase* self, PointerEventRecord* record);
    static void CallProcessDrag(PointerInputModuleBase* self, PointerEventRecord* record);
};

// Whether the cursor is locked (the engine's lock state 1).
bool CursorLocked();

void DeclarePointerInputModuleBase(OzmirtImage* image);
} // namespace VirelEngineUI
