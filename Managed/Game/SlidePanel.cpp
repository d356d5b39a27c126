/*
 * Drives a menu element's position, scale and alpha from the transition values held in
 * BallController's shared data. Start caches the components, records the shown position and places
 * the element for the current transition. Update then recomputes everything from that recorded
 * position, so the slides do not add up from frame to frame. Outside a transition only the inset
 * rule still writes, and the element otherwise stays where the last step left it.
 */
#include "Managed/Game/SlidePanel.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallController.h"
#include "Managed/VirelEngine/CanvasGroup.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* SlidePanel::s_Class = nullptr;

namespace
{
void ApplyFadeAndScale(SlidePanel* self, float t)
{
    if (self->fade && self->group != nullptr)
        VirelEngine::CanvasGroup::SetAlpha(self->group, 1.0f - t);
    if ((self->scaleX || self->scaleY) && self->rect != nullptr)
    {
        // The current scale is read first so that an axis without its flag, and z, keep their
        // values.
        self->scaleScratch = Transform::GetLocalScale(self->rect);
        if (self->scaleX)
            self->scaleScratch.x = 1.0f - t;
        if (self->scaleY)
            self->scaleScratch.y = 1.0f - t;
        Transform::SetLocalScale(self->rect, self->scaleScratch);
    }
}

// Reads the whole position and writes it back with a new x, which leaves y alone. The caller must
// have checked rect.
void SetX(SlidePanel* self, float x)
{
    self->positionScratch = RectTransformMembers::GetAnchoredPosition(self->rect);
    self->positionScratch.x = x;
    RectTransformMembers::SetAnchoredPosition(self->rect, self->positionScratch);
}

void SetY(SlidePanel* self, float y)
{
    self->positionScratch = RectTransformMembers::GetAnchoredPosition(self->rect);
    self->positionScratch.y = y;
    RectTransformMembers::SetAnchoredPosition(self->rect, self->positionScratch);
}
} // namespace

void SlidePanel::Start(SlidePanel* self)
{
    const BallControllerShared* shared = BallController::Shared();
    const float t = shared->menuTransition;
    self->rect = VirelEngine::GetComponent<RectTransform>(&self->base);
    if (self->fade)
        self->group = VirelEngine::GetComponent<VirelEngine::CanvasGroup>(&self->base);
    ApplyFadeAndScale(self, t);
    if (self->rect == nullptr)
        return;
    if (self->slideWithPanel)
    {
        // The shown y has to be read before SetY moves the element, since Update scales from it.
        // The early return means slideX and slideY have no effect in this mode.
        self->baseY = RectTransformMembers::GetAnchoredPosition(self->rect).y;
        SetY(self, self->baseY * (1.0f - shared->panelTransition));
        return;
    }
    if (self->slideX)
    {
        self->baseX = RectTransformMembers::GetAnchoredPosition(self->rect).x;
        SetX(self, self->baseX * (1.0f - t));
    }
    if (self->slideY)
    {
        self->baseY = RectTransformMembers::GetAnchoredPosition(self->rect).y;
        SetY(self, self->baseY * (1.0f - t));
    }
}

void SlidePanel::Update(SlidePanel* self)
{
    const BallControllerShared* shared = BallController::Shared();
    const float t = shared->menuTransition;
    if (self->rect == nullptr)
        return;
    if (shared->transitionActive)
    {
        ApplyFadeAndScale(self, t);
        if (self->slideWithPanel)
        {
            // With baseY 200, a panelTransition of 0.5 gives y 90, and 1 gives -20, a tenth of the
            // offset past the anchor.
            SetY(self, self->baseY * (1.0f - 1.1f * shared->panelTransition));
            return;
        }
        if (self->slideX)
            SetX(self, self->baseX * (1.0f - 1.1f * t));
        if (self->slideY)
            SetY(self, self->baseY * (1.0f - 1.1f * t));
    }
    // Runs after the transition's branch, so its y replaces the one slideY has just written. With
    // baseY 100, T 0 and an inset of 30, y is 130.
    if (self->followInset)
        SetY(self, self->baseY * (1.0f - 1.1f * t) + float(shared->verticalInset));
}

void SlidePanel::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "SlidePanel", VirelEngine::MonoBehaviour::s_Class, sizeof(SlidePanel));
    if (k == nullptr)
        return;
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    // The scene's settings.
    AddField(k, "slideX", boolType, int32_t(offsetof(SlidePanel, slideX)));
    AddField(k, "slideY", boolType, int32_t(offsetof(SlidePanel, slideY)));
    AddField(k, "scaleX", boolType, int32_t(offsetof(SlidePanel, scaleX)));
    AddField(k, "scaleY", boolType, int32_t(offsetof(SlidePanel, scaleY)));
    AddField(k, "slideWithPanel", boolType, int32_t(offsetof(SlidePanel, slideWithPanel)));
    AddField(k, "fade", boolType, int32_t(offsetof(SlidePanel, fade)));
    AddField(k, "followInset", boolType, int32_t(offsetof(SlidePanel, followInset)));
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
