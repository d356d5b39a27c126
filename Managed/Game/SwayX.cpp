/*
 * Moves an element's anchored x along a wave centred on the position it had in Start. Update works
 * from that stored x and the clock, not from the last position, so the sway does not drift however
 * uneven the frames are.
 */
#include "Managed/Game/SwayX.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* SwayX::s_Class = nullptr;

void SwayX::Construct(SwayX* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    self->speed = 30.0f;
    self->range = 10.0f;
}

void SwayX::Start(SwayX* self)
{
    self->swayRect = VirelEngine::GetComponent<RectTransform>(&self->base);
    if (self->swayRect != nullptr)
        self->baseX = RectTransformMembers::GetAnchoredPosition(self->swayRect).x;
}

void SwayX::Update(SwayX* self)
{
    // Subtracting half the range centres the wave. With the defaults, at 0.1 seconds the wave is
    // at 3 and the offset is -2, so x is baseX - 2 when positive is set and baseX + 2 otherwise.
    const float offset =
        VirelEngine::Mathf::Bounce(Time::GetRealtimeSinceStartup() * self->speed, self->range) - self->range / 2.0f;
    AxisSetters::SetAnchoredPositionX(self->swayRect, self->positive ? self->baseX + offset : self->baseX - offset);
}

void SwayX::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "SwayX", VirelEngine::MonoBehaviour::s_Class, sizeof(SwayX));
    if (k == nullptr)
        return;
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    AddField(k, "positive", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(SwayX, positive)));
    AddField(k, "speed", floatType, int32_t(offsetof(SwayX, speed)));
    AddField(k, "range", floatType, int32_t(offsetof(SwayX, range)));
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
