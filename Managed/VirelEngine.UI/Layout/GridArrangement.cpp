/*
 * Works out how large a grid of equal cells wants to be, places its children in their cells and
 * registers the class with the managed runtime. ComputeHorizontalInputs gathers the children, and
 * the later steps only index that gathered list, so it has to run first. The flexible row count is
 * read from the rect's current width, so the width must be settled before ComputeVerticalInputs
 * runs. Column and row counts are not stored between steps: each step derives them again from the
 * count rule, and a change to the rule has to be made in the inputs and in PlaceCells alike.
 */
#include "Managed/VirelEngine.UI/Layout/GridArrangement.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutPropertySetter.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Vector2;
using G = GridArrangement;
// What a property's change marks.
constexpr auto kMarkDirty = &ArrangementGroup::MarkGroupDirty;

// The count rules; 0, the flexible rule, is every other value's case.
constexpr int32_t kFixedColumns = 1;
constexpr int32_t kFixedRows = 2;

// ceil(n / count - 0.001): the lines a count of cells per line needs, 0.001 absorbing the
// rounding of an exact division.
int32_t LinesFor(int32_t n, int32_t perLine)
{
    // 7 cells at 3 per line give ceil(2.332) = 3, and 6 at 3 give ceil(1.999) = 2. The floor of 1
    // on the divisor rules out a division by zero.
    return int32_t(std::ceil(double(n) / double(std::max(perLine, 1)) - 0.001));
}

// ceil(n / perLine), exactly.
int32_t CeilLines(int32_t n, int32_t perLine)
{
    // Used where perLine may be INT32_MAX: 5 cells then need 1 line, while taking off 0.001 as
    // LinesFor does would give 0.
    return int32_t(std::ceil(double(n) / double(std::max(perLine, 1))));
}

// An empty grid calls this with lo 1 and hi 0, a range std::clamp leaves undefined; here a v of 1
// or more then simply becomes 0.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int32_t FixedCount(G* self)
{
    // Applied at each use, so the counts below are right even for a field written without
    // SetFixedCount or OnAfterDeserialize.
    return std::max(self->m_ConstraintCount, 1);
}

// The managed layout methods take no argument, so these two wrappers supply the axis to
// PlaceCells.
void HorizontalLayout(G* self)
{
    G::PlaceCells(self, 0);
}
void VerticalLayout(G* self)
{
    G::PlaceCells(self, 1);
}
} // namespace

int32_t GridArrangement::CellsThatFit(float available, float cell, float spacing)
{
    // n cells take n * cell + (n - 1) * spacing, so one extra spacing on the available length
    // makes it a whole number of steps. With 320 available, cells of 100 and spacing 10, (320 +
    // 10) / 110 gives 3.
    const float step = cell + spacing;
    // Written as a negation so that a NaN step also ends here.
    if (!(step > 0.0f))
        return INT32_MAX;
    // In double, the 0.001 still counts beside lengths so large that a float sum would round it
    // away.
    const double fit = std::floor((double(available) + double(spacing) + 0.001) / double(step));
    // Less than one, however far below (a width far below 0 over a tiny step), is one cell.
    if (std::isnan(fit) || fit < 1.0)
        return 1;
    // Converting a double beyond the int range is undefined, so this test has to come before the
    // cast.
    if (fit >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(fit);
}

void GridArrangement::Construct(GridArrangement* self)
{
    self->m_CellSize = Vector2(100, 100);
    self->m_ConstraintCount = 2;
    ArrangementGroup::Construct(self);
}

void GridArrangement::SetFixedCount(GridArrangement* self, int32_t count)
{
    // The value is raised to 1 before it is compared, so setting 0 on a grid that already holds 1
    // asks for no rebuild.
    SetLayoutField<&G::m_ConstraintCount, kMarkDirty>(self, std::max(1, count));
}

void GridArrangement::ComputeHorizontalInputs(GridArrangement* self)
{
    GatherChildren(self);
    const int32_t n = ChildCount(self);
    int32_t minColumns, preferredColumns;
    if (self->m_Constraint == kFixedColumns)
        minColumns = preferredColumns = FixedCount(self);
    else if (self->m_Constraint == kFixedRows)
        minColumns = preferredColumns = LinesFor(n, FixedCount(self));
    else
    {
        // The grid can shrink to a single column but prefers a nearly square shape: 7 children
        // give ceil(2.65) = 3 columns.
        minColumns = 1;
        preferredColumns = int32_t(std::ceil(std::sqrt(double(n))));
    }
    const float padH = float(PaddingAlong(self, 0));
    const float step = self->m_CellSize.x + self->m_Spacing.x;
    // step * columns counts a spacing after the last column too, hence the subtraction. Padding
    // 20, cell 100, spacing 10 and 3 columns give 20 + 330 - 10 = 340.
    StoreAxisTotals(self, padH + step * float(minColumns) - self->m_Spacing.x,
                    padH + step * float(preferredColumns) - self->m_Spacing.x, -1.0f, 0);
}

void GridArrangement::ComputeVerticalInputs(GridArrangement* self)
{
    const int32_t n = ChildCount(self);
    int32_t rows;
    if (self->m_Constraint == kFixedColumns)
        rows = LinesFor(n, FixedCount(self));
    else if (self->m_Constraint == kFixedRows)
        rows = FixedCount(self);
    else
    {
        // This needs the width the horizontal layout has just applied; with an older width the
        // height would be reported for the wrong number of columns. A width of 340 less 20 padding
        // holds 3 columns of 100 with spacing 10, so 7 children need 3 rows.
        const int32_t columns =
            CellsThatFit(RectSize(self, 0) - float(PaddingAlong(self, 0)), self->m_CellSize.x, self->m_Spacing.x);
        rows = CeilLines(n, columns);
    }
    const float m =
        float(PaddingAlong(self, 1)) + (self->m_CellSize.y + self->m_Spacing.y) * float(rows) - self->m_Spacing.y;
    // Minimum and preferred are the same, because by now the number of rows is decided.
    StoreAxisTotals(self, m, m, -1.0f, 1);
}

void GridArrangement::PlaceCells(GridArrangement* self, int32_t axis)
{
    const int32_t n = ChildCount(self);
    if (axis == 0)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            RectTransform* child = ChildAt(self, i);
            // With both anchors on the same point, the size delta is the cell's full size and does
            // not stretch with the parent.
            RectTransformMembers::SetAnchorMin(child, Vector2(0, 1));
            RectTransformMembers::SetAnchorMax(child, Vector2(0, 1));
            RectTransformMembers::SetSizeDelta(child, self->m_CellSize);
        }
        // Positions wait for the vertical pass, because the flexible row count and the vertical
        // offset need the final height.
        return;
    }
    const float w = RectSize(self, 0);
    const float h = RectSize(self, 1);
    int32_t cx, cy;
    if (self->m_Constraint == kFixedColumns)
    {
        cx = FixedCount(self);
        cy = LinesFor(n, cx);
    }
    else if (self->m_Constraint == kFixedRows)
    {
        cy = FixedCount(self);
        cx = LinesFor(n, cy);
    }
    else
    {
        // Either count may be INT32_MAX here; the clamps below bring the used block back to the
        // number of children.
        cx = CellsThatFit(w - float(PaddingAlong(self, 0)), self->m_CellSize.x, self->m_Spacing.x);
        cy = CellsThatFit(h - float(PaddingAlong(self, 1)), self->m_CellSize.y, self->m_Spacing.y);
    }
    // The corner packs two flags as x + 2 * y: 3 gives 1 and 1, the lower right.
    const int32_t cornerX = self->m_StartCorner % 2;
    const int32_t cornerY = self->m_StartCorner / 2;
    int32_t per, ax, ay;
    if (self->m_StartAxis == 0)
    {
        // per is how many cells a line holds before the next begins, while ax and ay measure the
        // block really used. Filling by rows with cx 3 and cy 5, 7 children give per 3 and a block
        // of 3 by 3; 2 children keep per 3 but use 2 by 1.
        per = std::max(cx, 1);
        ax = Clamp(cx, 1, n);
        ay = Clamp(cy, 1, CeilLines(n, per));
    }
    else
    {
        per = std::max(cy, 1);
        ay = Clamp(cy, 1, n);
        ax = Clamp(cx, 1, CeilLines(n, per));
    }
    const Vector2 required(float(ax) * self->m_CellSize.x + float(ax - 1) * self->m_Spacing.x,
                           float(ay) * self->m_CellSize.y + float(ay - 1) * self->m_Spacing.y);
    // The offset comes from the used block rather than from the grid's capacity, so a partly
    // filled grid is aligned by the cells it shows.
    const Vector2 start(StartOffset(self, 0, required.x), StartOffset(self, 1, required.y));
    for (int32_t i = 0; i < n; ++i)
    {
        // With per 3, child 5 lands in column 2 of row 1 when filling by rows, and in column 1 of
        // row 2 when filling by columns.
        int32_t px = self->m_StartAxis == 0 ? i % per : i / per;
        int32_t py = self->m_StartAxis == 0 ? i / per : i % per;
        // Mirrored within the used block: with ax 3, column 0 becomes 2.
        if (cornerX == 1)
            px = ax - 1 - px;
        if (cornerY == 1)
            py = ay - 1 - py;
        RectTransform* child = ChildAt(self, i);
        PlaceChild(child, 0, start.x + (self->m_CellSize.x + self->m_Spacing.x) * float(px), self->m_CellSize.x);
        PlaceChild(child, 1, start.y + (self->m_CellSize.y + self->m_Spacing.y) * float(py), self->m_CellSize.y);
    }
}

// Writes the field directly, so unlike SetFixedCount it marks nothing dirty.
void GridArrangement::OnAfterDeserialize(GridArrangement* self)
{
    // Only the setter raises the count; stored data may hold 0 or less.
    self->m_ConstraintCount = std::max(self->m_ConstraintCount, 1);
}

void DeclareGridArrangement(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The base class must be declared first; without it this class is not declared at all.
    if (ArrangementGroup::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* vectorType = TypeOf(Vector2::s_Class);
    OzmirtClass* k = G::s_Class =
        DeclareClass(image, kNamespace, "GridArrangement", ArrangementGroup::s_Class, sizeof(G));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "Layout/Grid Layout Group", 152);
    // The registered names differ from the C++ members, for example m_CountRule for m_Constraint
    // and m_FillAxis for m_StartAxis, so look for both when changing a field.
    managed::AddStoredField(k, "m_FirstCorner", intType, FieldOffset(&G::m_StartCorner));
    managed::AddStoredField(k, "m_FillAxis", intType, FieldOffset(&G::m_StartAxis));
    managed::AddStoredField(k, "m_CellSize", vectorType, FieldOffset(&G::m_CellSize));
    managed::AddStoredField(k, "m_CellSpacing", vectorType, FieldOffset(&G::m_Spacing));
    managed::AddStoredField(k, "m_CountRule", intType, FieldOffset(&G::m_Constraint));
    managed::AddStoredField(k, "m_FixedCount", intType, FieldOffset(&G::m_ConstraintCount));

    AddInstanceMethod<&G::Construct>(k, ".ctor", kOzmirtMethodAttrPublic);
    AddInstanceMethodTyped<&GetLayoutField<&G::m_StartCorner>>(k, "get_firstCorner", intType, {});
    AddInstanceMethodTyped<&SetLayoutField<&G::m_StartCorner, kMarkDirty>>(k, "set_firstCorner", voidType, {intType});
    AddInstanceMethodTyped<&GetLayoutField<&G::m_StartAxis>>(k, "get_fillAxis", intType, {});
    AddInstanceMethodTyped<&SetLayoutField<&G::m_StartAxis, kMarkDirty>>(k, "set_fillAxis", voidType, {intType});
    AddInstanceMethodTyped<&GetLayoutField<&G::m_CellSize>>(k, "get_cellSize", vectorType, {});
    AddInstanceMethodTyped<&SetLayoutField<&G::m_CellSize, kMarkDirty>>(k, "set_cellSize", voidType, {vectorType});
    AddInstanceMethodTyped<&GetLayoutField<&G::m_Spacing>>(k, "get_cellSpacing", vectorType, {});
    AddInstanceMethodTyped<&SetLayoutField<&G::m_Spacing, kMarkDirty>>(k, "set_cellSpacing", voidType, {vectorType});
    AddInstanceMethodTyped<&GetLayoutField<&G::m_Constraint>>(k, "get_countRule", intType, {});
    AddInstanceMethodTyped<&SetLayoutField<&G::m_Constraint, kMarkDirty>>(k, "set_countRule", voidType, {intType});
    AddInstanceMethodTyped<&GetLayoutField<&G::m_ConstraintCount>>(k, "get_fixedCount", intType, {});
    // The fixed count has its own setter for the sake of the clamp; the other properties store
    // whatever they are given.
    AddInstanceMethodTyped<&G::SetFixedCount>(k, "set_fixedCount", voidType, {intType});

    // These four names are the ones DeclareLayoutContracts gives the methods of ILayoutSource and
    // ILayoutDriver; keep them the same.
    AddInstanceMethodTyped<&G::ComputeHorizontalInputs>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&G::ComputeVerticalInputs>(k, "ComputeVerticalInputs", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&HorizontalLayout>(k, "ApplyHorizontalLayout", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&VerticalLayout>(k, "ApplyVerticalLayout", voidType, {}, kVirtual);

    managed::AddSerializationReceiver(k);
    AddInstanceMethodTyped<&G::OnAfterDeserialize>(k, "OnAfterDeserialize", voidType, {}, kVirtual);
}
} // namespace VirelEngineUI
