#pragma once
// VirelEngine.UI.StandaloneInputModule (menu "Event/Standalone Input Module"): the input module
// the game's UI runs on. Each frame it is current, it sends the selection its update event; with
// the hub's navigation events on, it turns held navigation axes into moves (one at once, the
// second after the repeat delay, then one every 1 / actions-per-second seconds; pressing the
// axis again sends one at once) and sends submit, then cancel; then it processes every touch, or,
// in a frame without touches and with a mouse, the three mouse buttons: press, release, click
// (consecutive presses on one target within 0.3 s of unscaled time count up), drag past the
// threshold, drop before end-drag, hover and scroll. A finger lifted over another object than
// the one it pressed gives no click. Focus only stops it on the desktop families (1, 2, 3), so
// never on this platform (family 0). Main thread, under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/PointerInputModuleBase.h"

#include <cstdint>

namespace VirelEngineUI
{
struct StandaloneInputModule : PointerInputModuleBase
{
    float m_PreviousActionTime;
    Vector2 m_LastMoveVector;
    int32_t m_ConsecutiveMoves;
    Vector2 m_LastMousePosition;
    Vector2 m_MousePosition;
    GameObject* m_FocusedObject;
    OzmirtString* m_HorizontalAxisName;
    OzmirtString* m_VerticalAxisName;
    OzmirtString* m_SubmitButtonName;
    OzmirtString* m_CancelButtonName;
    float m_ActionsPerSecond;
    float m_RepeatDelay;
    bool m_ForceModuleActive;

    static OzmirtClass* s_Class;

    static void Construct(StandaloneInputModule* self);
    static bool IgnoresEventsWithoutFocus();
    static void UpdateModule(StandaloneInputModule* self);
    static bool IsModuleSupported(StandaloneInputModule* self);
    static bool ShouldActivateModule(StandaloneInputModule* self);
    static void ActivateModule(StandaloneInputModule* self);
    static void DeactivateModule(StandaloneInputModule* self);
    static void Process(StandaloneInputModule* self);
    static bool SendUpdateSelected(StandaloneInputModule* self);
    static bool SendMove(StandaloneInputModule* self);
    static bool SendSubmitAndCancel(StandaloneInputModule* self);
    static Vector2 RawMoveVector(StandaloneInputModule* self);
    static bool ProcessTouches(StandaloneInputModule* self);
    static void ProcessTouchPress(StandaloneInputModule* self, PointerEventRecord* record, bool pressed, bool released);
    static void ProcessMouse(StandaloneInputModule* self, int32_t id);
    static void ProcessMousePress(StandaloneInputModule* self, MouseButtonFrameData* frame);
    static OzmirtString* ToString(StandaloneInputModule* self);
};

void DeclareStandaloneInputModule(OzmirtImage* image);
} // namespace VirelEngineUI
