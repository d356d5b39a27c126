#include "Managed/VirelEngine/CanvasGroup.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"

#include <cstddef>

namespace VirelEngine
{
OzmirtClass* CanvasGroup::s_Class = nullptr;

void CanvasGroup::Construct(CanvasGroup* self)
{
    MonoBehaviour::Construct(self);
    self->m_Alpha = 1.0f;
}

float CanvasGroup::GetAlpha(CanvasGroup* self)
{
    return self->m_Alpha;
}

void CanvasGroup::SetAlpha(CanvasGroup* self, float alpha)
{
    self->m_Alpha = alpha;
}
} // namespace VirelEngine

void DeclareCanvasGroupClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace ozmirt;
    OzmirtClass* group = DeclareClass(image, "VirelEngine", "CanvasGroup", MonoBehaviour::s_Class, sizeof(CanvasGroup));
    CanvasGroup::s_Class = group;
    if (group == nullptr)
        return;
    AddField(group, "m_Alpha", TypeOf(CorlibClass("System", "Single")), FieldOffset(&CanvasGroup::m_Alpha));
    AddInstanceMethod<&CanvasGroup::Construct>(group, ".ctor");
    AddInstanceMethod<&CanvasGroup::GetAlpha>(group, "get_alpha");
    AddInstanceMethod<&CanvasGroup::SetAlpha>(group, "set_alpha");
}
