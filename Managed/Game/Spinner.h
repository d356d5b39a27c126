#pragma once
// Spinner: turns its transform in its own space by spin x 7 degrees a second of scaled time (so
// the turn stops while paused) and pulses its x and y scale between 0.8 and 1.2 on real time
// (period 2.4 s, going on while paused). `spin` is scene data. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct Spinner
{
    VirelEngine::MonoBehaviour base;
    Transform* spinTransform;
    Vector3 spin;

    static OzmirtClass* s_Class;
    static void Start(Spinner* self);
    static void Update(Spinner* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
