/*
 * Averages per-frame rates over an interval and writes the mean to a label. Start finds the label
 * and loads the countdown; Update adds to accumulated and frameCount until timeLeft runs out, then
 * shows the mean and clears all three for the next interval. The text's prefix lives in the
 * class's static data, shared by all counters.
 */
#include "Managed/Game/FrameRateCounter.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstddef>
#include <cstdio>

namespace Bowling
{
OzmirtClass* FrameRateCounter::s_Class = nullptr;

FrameRateCounterShared* FrameRateCounter::Shared()
{
    return static_cast<FrameRateCounterShared*>(ozmirt_class_get_static_data(s_Class));
}

std::string FrameRateCounter::LabelText(float rate)
{
    char number[32];
    std::snprintf(number, sizeof(number), "%.1f", double(rate));
    return ScriptText::Utf8(Shared()->ratePrefix) + kFrameRateText + number;
}

void FrameRateCounter::Construct(FrameRateCounter* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    self->updateInterval = 0.5f;
}

void FrameRateCounter::Start(FrameRateCounter* self)
{
    self->timeLeft = self->updateInterval;
    self->rateLabel = reinterpret_cast<Component*>(
        VirelEngine::GetComponent<VirelEngineUI::Text>(Component::GetGameObject(&self->base)));
}

void FrameRateCounter::Update(FrameRateCounter* self)
{
    const float dt = Time::GetDeltaTime();
    if (dt <= 0.0f)
        return;
    self->timeLeft -= dt;
    // Dividing the scale by the scaled frame time gives the real rate: at scale 0.5 a frame of
    // 0.02 s has dt 0.01, and 0.5 / 0.01 is 50. timeLeft falls in scaled time, so an interval of
    // 0.5 then lasts a real second.
    self->accumulated += Time::GetTimeScale() / dt;
    self->frameCount += 1.0f;
    if (self->timeLeft > 0.0f)
        return;
    // The mean is taken over the frames' rates, not over time: frames of 0.01 s and 0.03 s give
    // about 66.7, not 50. frameCount is at least 1 here, as this frame has been counted.
    if (self->rateLabel != nullptr)
        VirelEngineUI::Text::SetText(reinterpret_cast<VirelEngineUI::Text*>(self->rateLabel),
                                     ScriptText::New(LabelText(self->accumulated / self->frameCount)));
    self->timeLeft = self->updateInterval;
    self->accumulated = 0.0f;
    self->frameCount = 0.0f;
}

void FrameRateCounter::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class = DeclareClass(image, nameSpace, "FrameRateCounter", VirelEngine::MonoBehaviour::s_Class,
                                            sizeof(FrameRateCounter));
    if (k == nullptr)
        return;
    // The static block needs its size before Shared() is used to write the prefix into it.
    SetStaticDataSize(k, int32_t(sizeof(FrameRateCounterShared)));
    Shared()->ratePrefix = ScriptText::New("");
    AddField(k, "updateInterval", TypeOf(CorlibClass("System", "Single")),
             int32_t(offsetof(FrameRateCounter, updateInterval)));
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
