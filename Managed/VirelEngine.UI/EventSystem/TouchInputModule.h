#pragma once
// VirelEngine.UI.TouchInputModule (menu "Event/Touch Input Module"): the older module that handles
// touches only, obsolete since the standalone module handles them ("TouchInputModule is no longer
// required as Touch input is now handled in StandaloneInputModule."). It sends no navigation,
// submit or cancel events. On a device without touch support the left mouse button stands in
// for one touch: pressed, it is a finger down (enter up the hierarchy, down), held it moves and
// drags, released it is the finger lifted (up, click, exits); a mouse that is not pressed
// neither hovers nor drags. It is supported with touch support or forceModuleActive (stored,
// read also under "m_AllowActivationOnStandalone"; allowActivationOnStandalone is the same
// flag), and wants to activate when forced, or, faking touches, when the left button went down
// or the mouse moved, otherwise when a touch is down. Activating it selects nothing; switching
// it off clears the selection. Main thread, under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/PointerInputModuleBase.h"

namespace VirelEngineUI
{
struct TouchInputModule : PointerInputModuleBase
{
    Vector2 m_LastMousePosition;
    Vector2 m_MousePosition;
    bool m_ForceModuleActive;

    static OzmirtClass* s_Class;
    static constexpr const char kObsoleteMessage[] =
        "TouchInputModule is no longer required as Touch input is now handled in StandaloneInputModule.";

    static void Construct(TouchInputModule* self);
    static void UpdateModule(TouchInputModule* self);
    static bool IsModuleSupported(TouchInputModule* self);
    static bool UsesFakeTouches(TouchInputModule* self);
    static bool ShouldActivateModule(TouchInputModule* self);
    static void DeactivateModule(TouchInputModule* self);
    static void Process(TouchInputModule* self);
    static void FakeTouches(TouchInputModule* self);
    static void ProcessTouches(TouchInputModule* self);
    static void ProcessTouchPress(TouchInputModule* self, PointerEventRecord* record, bool pressed, bool released);
    static OzmirtString* ToString(TouchInputModule* self);
};

void DeclareTouchInputModule(OzmirtImage* image);
} // namespace VirelEngineUI
