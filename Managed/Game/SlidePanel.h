#pragma once
// SlidePanel: a UI element that follows the menus' shared transition (BallController's
// menuTransition T and panelTransition P, 0 = shown, 1 = gone). Set up at T, it sits at its shown
// position times (1 - T); while a transition runs it slides to its shown position times
// (1 - 1.1 T) (or 1 - 1.1 P with slideWithPanel), so at full cover it has passed its anchor by a
// tenth of its offset, and it scales and fades by 1 - T. With followInset its y is also kept at
// that slide plus the shared verticalInset every frame. It never writes the shared values.
// Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace VirelEngine
{
struct CanvasGroup;
}

namespace Bowling
{
struct SlidePanel
{
    VirelEngine::MonoBehaviour base;
    RectTransform* rect;
    float baseX;
    float baseY;
    bool slideX;
    bool slideY;
    bool scaleX;
    bool scaleY;
    bool slideWithPanel;
    bool fade;
    VirelEngine::CanvasGroup* group;
    Vector3 scaleScratch;
    Vector2 positionScratch;
    bool followInset;

    static OzmirtClass* s_Class;
    static void Start(SlidePanel* self);
    static void Update(SlidePanel* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
