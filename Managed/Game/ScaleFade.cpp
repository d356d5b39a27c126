/*
 * Animates an element's scale and optional alpha towards a target. Start caches the transform and
 * group and collapses x and y to 0, and Update then does all the movement. Show, Hide and Toggle
 * write only the target, so a reversal midway carries on from the present value and velocity
 * without a jump.
 */
#include "Managed/Game/ScaleFade.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cstddef>
#include <limits>

namespace Bowling
{
OzmirtClass* ScaleFade::s_Class = nullptr;

void ScaleFade::Start(ScaleFade* self)
{
    self->fadeTransform = Component::GetTransform(&self->base);
    // May be null: Update checks the group, so an element without one still scales.
    self->group = VirelEngine::GetComponent<VirelEngine::CanvasGroup>(&self->base);
    AxisSetters::SetLocalScaleX(self->fadeTransform, 0.0f);
    AxisSetters::SetLocalScaleY(self->fadeTransform, 0.0f);
}

void ScaleFade::Update(ScaleFade* self)
{
    self->now = Time::GetRealtimeSinceStartup();
    self->frameTime = self->now - self->lastTime;
    self->lastTime = self->now;
    // The unlimited top speed is spelled out only to reach the last parameter, the real-time step;
    // clock readings of 10.00 and 10.02 give a step of 0.02 s.
    self->current = VirelEngine::Mathf::DampTowards(self->current, self->target, &self->velocity, 0.08f,
                                                    std::numeric_limits<float>::infinity(), self->frameTime);
    if (self->fade && self->group != nullptr)
        VirelEngine::CanvasGroup::SetAlpha(self->group, self->current);
    AxisSetters::SetLocalScaleX(self->fadeTransform, self->current);
    AxisSetters::SetLocalScaleY(self->fadeTransform, self->current);
}

void ScaleFade::Show(ScaleFade* self)
{
    self->target = 1.0f;
}

void ScaleFade::Hide(ScaleFade* self)
{
    self->target = 0.0f;
}

void ScaleFade::Toggle(ScaleFade* self)
{
    // Exact comparison works because Show, Hide and Toggle store exactly 0 or 1.
    if (self->target == 1.0f)
        self->target = 0.0f;
    else if (self->target == 0.0f)
        self->target = 1.0f;
}

void ScaleFade::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "ScaleFade", VirelEngine::MonoBehaviour::s_Class, sizeof(ScaleFade));
    if (k == nullptr)
        return;
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    // Offsets are taken from the struct, so moving these members needs no change here.
    AddField(k, "fade", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(ScaleFade, fade)));
    AddField(k, "target", floatType, int32_t(offsetof(ScaleFade, target)));
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
    AddInstanceMethod<&Show>(k, "Show");
    AddInstanceMethod<&Hide>(k, "Hide");
    AddInstanceMethod<&Toggle>(k, "Toggle");
}
} // namespace Bowling
