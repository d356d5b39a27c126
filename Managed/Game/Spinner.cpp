/*
 * Start caches the transform, and Update turns and pulses it. The turn adds to the current
 * rotation, while the scale is worked out afresh from the clock and does not depend on the frame
 * before.
 */
#include "Managed/Game/Spinner.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* Spinner::s_Class = nullptr;

void Spinner::Start(Spinner* self)
{
    self->spinTransform = Component::GetTransform(&self->base);
}

void Spinner::Update(Spinner* self)
{
    // A spin component of 10 over a 0.02 second frame turns 1.4 degrees.
    const float step = 7.0f * Time::GetDeltaTime();
    AxisSetters::Rotate(self->spinTransform, Vector3(self->spin.x * step, self->spin.y * step, self->spin.z * step));
    // At 0.6 seconds the wave has risen to 0.2, so the scale is 1.0.
    const float scale = 0.8f + VirelEngine::Mathf::Bounce(Time::GetRealtimeSinceStartup() / 3.0f, 0.4f);
    AxisSetters::SetLocalScaleX(self->spinTransform, scale);
    AxisSetters::SetLocalScaleY(self->spinTransform, scale);
}

void Spinner::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "Spinner", VirelEngine::MonoBehaviour::s_Class, sizeof(Spinner));
    if (k == nullptr)
        return;
    AddField(k, "spin", TypeOf(Vector3::s_Class), int32_t(offsetof(Spinner, spin)));
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
