#pragma once
// VirelEngine.UI.LinearArrangementGroup (abstract) and its two forms, HorizontalArrangement
// ("Layout/Horizontal Layout Group" 150, stacking along x) and VerticalArrangement ("Layout/
// Vertical Layout Group" 151, stacking along y from the top): the children in one row or column,
// the space shared out by their minimum, preferred and flexible sizes. Stored: spacing between
// neighbours, whether every child's flexible width and height is at least 1 (expand), and
// whether the group sets the children's widths and heights (size; else it only positions them,
// reading their size deltas as their sizes).
//
// Along the stacking axis, space below the preferred total shrinks every child between its
// minimum and preferred size by the same fraction (never below the minimum: children then
// overflow past the far padding); space above it is shared in proportion to the flexible
// sizes; with no flexible child the block keeps its preferred size and is placed by the anchor.
// Across it, a child with a flexible size fills the padded size (or keeps its minimum), one
// without takes the padded size limited to its preferred size and raised to its minimum. Setters
// store only a changed value and then ask for a layout rebuild (ArrangementGroup.h).
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/Layout/ArrangementGroup.h"

namespace VirelEngineUI
{
struct LinearArrangementGroup : ArrangementGroup
{
    float m_Spacing;
    bool m_ChildForceExpandWidth;
    bool m_ChildForceExpandHeight;
    bool m_ChildControlWidth;
    bool m_ChildControlHeight;

    static inline OzmirtClass* s_Class = nullptr;
    static inline OzmirtClass* s_HorizontalClass = nullptr;
    static inline OzmirtClass* s_VerticalClass = nullptr;

    static void Construct(LinearArrangementGroup* self);
    // The child's (min, preferred, flexible) on the axis.
    static void ChildSizes(LinearArrangementGroup* self, VirelEngine::RectTransform* child, int32_t axis,
                           float sizes[3]);
    static void ComputeAxisTotals(LinearArrangementGroup* self, int32_t axis, bool vertical);
    static void PlaceChildren(LinearArrangementGroup* self, int32_t axis, bool vertical);
};

void DeclareLinearArrangementGroups(OzmirtImage* image);
} // namespace VirelEngineUI
