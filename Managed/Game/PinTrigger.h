#pragma once
// PinTrigger: a trigger volume over the pin deck, at the height of a standing pin's head. A pin
// that falls (tilts far enough or leaves the deck) leaves the volume, and the trigger reports its
// number to the ball controller, which counts each pin once per rack. Only colliders on objects
// tagged as pins count; the number is the single digit after the three-character name prefix
// ("Pin0".."Pin9"): any other name is ignored and logged once per name. Main thread only.

#include "Managed/Game/ScriptClasses.h"

#include <string>

namespace Bowling
{
struct BallController;

struct PinTrigger
{
    VirelEngine::MonoBehaviour base;
    BallController* controller;

    static OzmirtClass* s_Class;

    // The pin number a name stands for, or -1 when it is not the prefix and one digit.
    static int32_t PinNumberOf(const std::string& name);
    static void Start(PinTrigger* self);
    static void ReportPin(PinTrigger* self, VirelEngine::Collider* other);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
