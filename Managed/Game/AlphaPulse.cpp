/*
 * Makes a UI group pulse by writing a new alpha every Update. Start has to run first, because it
 * looks up the CanvasGroup once and Update reuses that pointer.
 */
#include "Managed/Game/AlphaPulse.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/Mathf.h"

namespace Bowling
{
OzmirtClass* AlphaPulse::s_Class = nullptr;

void AlphaPulse::Start(AlphaPulse* self)
{
    // The result may be null; Update then does nothing.
    self->group = VirelEngine::GetComponent<VirelEngine::CanvasGroup>(&self->base);
}

void AlphaPulse::Update(AlphaPulse* self)
{
    // The 0.5 offset is the lowest alpha. A Bounce result of 0.2, for instance, gives 0.7.
    if (self->group != nullptr)
        VirelEngine::CanvasGroup::SetAlpha(self->group,
                                           0.5f + VirelEngine::Mathf::Bounce(2.0f * Time::GetTime(), 0.5f));
}

void AlphaPulse::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "AlphaPulse", VirelEngine::MonoBehaviour::s_Class, sizeof(AlphaPulse));
    if (k == nullptr)
        return;
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
