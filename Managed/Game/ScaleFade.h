#pragma once
// ScaleFade: shows and hides a UI element by scaling its x and y (and, with `fade`, its canvas
// group's alpha) to `current`, which approaches `target` critically damped (0.08 s) on real time,
// so it animates while the game is paused. Show and Hide set the target to 1 and 0; Toggle flips
// a target that is exactly 0 or 1 and leaves any other value. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace VirelEngine
{
struct CanvasGroup;
}

namespace Bowling
{
struct ScaleFade
{
    VirelEngine::MonoBehaviour base;
    Transform* fadeTransform;
    bool fade;
    VirelEngine::CanvasGroup* group;
    float lastTime;
    float now;
    float frameTime;
    float current;
    float target;
    float velocity;

    static OzmirtClass* s_Class;
    static void Start(ScaleFade* self);
    static void Update(ScaleFade* self);
    static void Show(ScaleFade* self);
    static void Hide(ScaleFade* self);
    static void Toggle(ScaleFade* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
