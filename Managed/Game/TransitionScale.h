#pragma once
// TransitionScale: each flagged local scale component of its transform is 1 - T, where T is
// BallController's shared menuTransition, at start and every frame, whether a transition runs
// or not. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct TransitionScale
{
    VirelEngine::MonoBehaviour base;
    Transform* scaledTransform;
    bool scaleX;
    bool scaleY;
    bool scaleZ;

    static OzmirtClass* s_Class;
    static void Follow(TransitionScale* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
