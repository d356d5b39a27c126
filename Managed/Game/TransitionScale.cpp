/*
 * Keeps chosen scale axes of an object tied to the menu transition. One method does the work for
 * both Start and Update, so the scale is already right when the object starts. Each call fetches
 * the transform and computes the scale again, and nothing is carried over from earlier frames.
 */
#include "Managed/Game/TransitionScale.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallController.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* TransitionScale::s_Class = nullptr;

void TransitionScale::Follow(TransitionScale* self)
{
    self->scaledTransform = Component::GetTransform(&self->base);
    // A menuTransition of 0.25 gives a scale of 0.75. Axes without a flag are not written.
    const float scale = 1.0f - BallController::Shared()->menuTransition;
    if (self->scaleX)
        AxisSetters::SetLocalScaleX(self->scaledTransform, scale);
    if (self->scaleY)
        AxisSetters::SetLocalScaleY(self->scaledTransform, scale);
    if (self->scaleZ)
        AxisSetters::SetLocalScaleZ(self->scaledTransform, scale);
}

void TransitionScale::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "TransitionScale", VirelEngine::MonoBehaviour::s_Class, sizeof(TransitionScale));
    if (k == nullptr)
        return;
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    AddField(k, "scaleX", boolType, int32_t(offsetof(TransitionScale, scaleX)));
    AddField(k, "scaleY", boolType, int32_t(offsetof(TransitionScale, scaleY)));
    AddField(k, "scaleZ", boolType, int32_t(offsetof(TransitionScale, scaleZ)));
    // Both engine callbacks are bound to the same function, so a change to Follow affects the
    // first placement as well.
    AddInstanceMethod<&Follow>(k, "Start");
    AddInstanceMethod<&Follow>(k, "Update");
}
} // namespace Bowling
