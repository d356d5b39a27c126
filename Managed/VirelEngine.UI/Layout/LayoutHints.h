#pragma once
// VirelEngine.UI.LayoutHints, "Layout/Layout Element": a designer's override of an element's size
// hints. As a layout source it answers its six stored hints (-1, no hint, by default) at its
// stored priority (1, above the 0 of graphics and groups), so a hint it sets wins over theirs and
// one it leaves at -1 lets theirs through; as a layout exclusion it answers its excluded flag.
// A setter given the value it holds (compared exactly) does nothing; another value is stored and,
// while the component is active, asks for a layout rebuild of its rect transform. Enabling,
// disabling, a parent change and an animation's change of its fields ask the same. Adding it
// adds a rect transform. Main thread, under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"

#include <cstdint>

namespace VirelEngineUI
{
struct LayoutHints : UIComponentBase
{
    bool m_Excluded;
    float m_MinWidth;
    float m_MinHeight;
    float m_PreferredWidth;
    float m_PreferredHeight;
    float m_FlexibleWidth;
    float m_FlexibleHeight;
    int32_t m_LayoutPriority;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(LayoutHints* self);
    // Asks for a layout rebuild of the component's rect transform while the component is active.
    static void MarkDirty(LayoutHints* self);
};

void DeclareLayoutHints(OzmirtImage* image);
} // namespace VirelEngineUI
