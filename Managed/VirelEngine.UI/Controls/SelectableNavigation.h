#pragma once
// How move input leaves a selectable. The four neighbour lookups (NeighbourOnLeft, ...; virtual,
// so the slider and the scrollbar keep their own axis) answer the explicit target as stored in
// Explicit mode (no activity or interactability test), none when the mode does not allow the
// axis (left and right need the Horizontal bit, up and down the Vertical one), and otherwise the
// automatic search: among the enabled selectables, in enabling order, other than this one,
// interactable and with a mode other than None, the one whose rect centre scores highest by
// dot(dir, v) / |v|^2 from the point on this selectable's rect edge in the direction, the
// direction turned by this selectable's world rotation; candidates beside or behind (dot <= 0)
// are never taken, and ties keep the earlier one. The move handler hands the selection to the
// neighbour of the record's direction when it is active. Main thread; allocates nothing.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct RectTransform;
}

namespace VirelEngineUI
{
struct MoveEventRecord;
struct UIEventRecord;

struct SelectableNavigation
{
    // The best-scoring selectable in the world direction; none when nothing lies ahead.
    static Selectable* FindNeighbour(Selectable* self, VirelEngine::Vector3 direction);
    // A point of the rect in its local space: the centre moved by half the size times the
    // direction scaled so that its larger component is 1 (the middle of an edge along an axis,
    // a corner on a diagonal); the zero point without a rect.
    static VirelEngine::Vector3 PointOnRectEdge(VirelEngine::RectTransform* rect, VirelEngine::Vector2 direction);
    // The selectable's own lookup of the side (a NavDirection, left to down), for overrides.
    static Selectable* NeighbourOnBase(Selectable* self, int32_t side);
    // The lookup of the side through the override of the class.
    static Selectable* CallNeighbour(Selectable* self, int32_t side);
    static void MoveSelectionTo(UIEventRecord* record, Selectable* target);
    // For a control that keeps navigation along its own axis (horizontal or not): none on that
    // axis in Automatic mode, else the selectable's own lookup.
    static Selectable* AxisNeighbour(Selectable* self, int32_t side, bool horizontal);
    // Whether the move steps the control's value instead of moving the selection: the control is
    // active and interactable, the move runs along its axis and no neighbour lies that way. raise
    // tells which way: right and up raise, left and down lower, the other way round when reversed.
    static bool StepsValue(Selectable* self, MoveEventRecord* record, bool horizontal, bool reversed, bool* raise);
    static void OnMove(Selectable* self, MoveEventRecord* record);
};

void DeclareSelectableNavigation(OzmirtClass* selectableClass);
} // namespace VirelEngineUI
