#pragma once
// FrameRateCounter: shows the mean frame rate of the last half second on the text label of its
// game object: each frame adds time scale / Δt, and every updateInterval seconds the label shows
// ratePrefix, a fixed text and the mean. A frame of Δt 0 (the game paused) has no rate and is
// skipped. Main thread only.

#include "Managed/Game/ScriptClasses.h"

#include <string>

namespace Bowling
{
inline constexpr const char kFrameRateText[] = "FPS ";

struct FrameRateCounterShared
{
    OzmirtString* ratePrefix;
};

struct FrameRateCounter
{
    VirelEngine::MonoBehaviour base;
    float updateInterval;
    float accumulated;
    float frameCount;
    float timeLeft;
    Component* rateLabel;

    static OzmirtClass* s_Class;
    static FrameRateCounterShared* Shared();
    // The label's text for a mean rate.
    static std::string LabelText(float rate);

    static void Construct(FrameRateCounter* self);
    static void Start(FrameRateCounter* self);
    static void Update(FrameRateCounter* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
