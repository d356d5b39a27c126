#pragma once
// VirelEngine.UI.GridArrangement, "Layout/Grid Layout Group" (152): the children in a grid of
// equal cells, filled row by row (fill axis 0) or column by column (1) from a chosen corner (0
// upper left, 1 upper right, 2 lower left, 3 lower right), the number of columns (count rule 1)
// or rows (2) fixed, or derived from the size (0, flexible). Every child is sized to the cell
// whatever its own hints; the horizontal pass sets anchors and sizes, the vertical pass places
// both axes. The used block of cells is placed inside the padded rect by the child anchor.
// Reported sizes: width from the column count (minimum 1 and preferred the square root of the
// count under the flexible rule), height from the rows the width allows; no flexible hint (-1).
//
// A fixed count below 1, from a setter or from stored data, counts as 1; a cell size plus spacing
// of 0 or less fits any number of cells on that axis, and so does one that fits more cells than
// an integer holds, in the reported sizes as in the placement, so no count is ever infinite.
// Setters store only a changed value and then ask for a layout rebuild (ArrangementGroup.h).
//
// Main thread only. Members run under a managed-call boundary.

#include "Managed/VirelEngine.UI/Layout/ArrangementGroup.h"

namespace VirelEngineUI
{
struct GridArrangement : ArrangementGroup
{
    int32_t m_StartCorner;
    int32_t m_StartAxis;
    VirelEngine::Vector2 m_CellSize;
    VirelEngine::Vector2 m_Spacing;
    int32_t m_Constraint;
    int32_t m_ConstraintCount;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(GridArrangement* self);
    static void SetFixedCount(GridArrangement* self, int32_t count);
    static void ComputeHorizontalInputs(GridArrangement* self);
    static void ComputeVerticalInputs(GridArrangement* self);
    static void PlaceCells(GridArrangement* self, int32_t axis);
    static void OnAfterDeserialize(GridArrangement* self);
    // How many cells of the size and spacing fit in the available length: at least 1, the
    // largest integer when any number fits.
    static int32_t CellsThatFit(float available, float cell, float spacing);
};

void DeclareGridArrangement(OzmirtImage* image);
} // namespace VirelEngineUI
