#pragma once
// SwayX: sways a UI element sideways about its set-up x by up to range / 2 on real time (a
// triangle wave of speed `speed`), going on while the game is paused; `positive` picks the
// direction. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct SwayX
{
    VirelEngine::MonoBehaviour base;
    RectTransform* swayRect;
    float baseX;
    bool positive;
    float speed;
    float range;

    static OzmirtClass* s_Class;
    static void Construct(SwayX* self);
    static void Start(SwayX* self);
    static void Update(SwayX* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
