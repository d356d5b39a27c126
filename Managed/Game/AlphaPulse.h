#pragma once
// AlphaPulse: its canvas group's alpha pulses between 0.5 and 1 on game time (period 0.5 s), so
// it stands still while the game is paused. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace VirelEngine
{
struct CanvasGroup;
}

namespace Bowling
{
struct AlphaPulse
{
    VirelEngine::MonoBehaviour base;
    VirelEngine::CanvasGroup* group;

    static OzmirtClass* s_Class;
    static void Start(AlphaPulse* self);
    static void Update(AlphaPulse* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
