// Keyboard and gamepad navigation between selectables: each side's neighbour is the explicit
// target (Explicit mode), nothing (a mode that does not allow the axis), or the best of an
// automatic search over the enabled selectables, scored cos(angle) / distance from the middle of
// this selectable's edge on that side, in its own rotated frame. Ties keep the one enabled first.
#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Transform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;
using VirelEngine::Transform;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

// The slots are indexed by side and filled by DeclareSelectableNavigation. Until then they are
// null, which CallNeighbour answers with no neighbour.
OzmirtMethod* s_Lookups[4] = {};

// A checked downcast: the same pointer comes back when the object's class is RectTransform or
// derives from it, and null otherwise. Callers then work from the transform's own origin instead
// of a rect.
VirelEngine::RectTransform* RectOf(Transform* transform)
{
    if (transform == nullptr || VirelEngine::RectTransform::s_Class == nullptr)
        return nullptr;
    return ozmirt_class_is_subclass_of(ozmirt_object_get_class(&transform->header), VirelEngine::RectTransform::s_Class,
                                       0) != 0
               ? reinterpret_cast<VirelEngine::RectTransform*>(transform)
               : nullptr;
}

float Dot(Vector3 a, Vector3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Indexed by side, so the order left, up, right, down must match the direction values and the
// target array in NeighbourOn.
const Vector3 kAxes[4] = {Vector3(-1, 0, 0), Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(0, -1, 0)};

Selectable* NeighbourOn(Selectable* self, int32_t side)
{
    const Navigation& n = self->m_Navigation;
    if (n.m_Mode == kNavigationExplicit)
    {
        // Same order as kAxes. A null target is returned as it is, and MoveSelectionTo does the
        // filtering.
        Selectable* const targets[4] = {n.m_SelectOnLeft, n.m_SelectOnUp, n.m_SelectOnRight, n.m_SelectOnDown};
        return targets[side];
    }
    const bool horizontal = side == kNavLeft || side == kNavRight;
    // The mode is read as bit flags: the side is open when the mode shares a bit with the flag of
    // its axis.
    if ((n.m_Mode & (horizontal ? kNavigationHorizontal : kNavigationVertical)) == 0)
        return nullptr;
    const VirelEngine::Quaternion rotation = Transform::GetRotation(VirelEngine::Component::GetTransform(self));
    // The local axis is turned into a world direction here, and FindNeighbour turns it back to
    // pick the edge. For a control rotated by 90 degrees about z, the right side searches along
    // world (0, 1, 0) but still starts from its own right edge.
    return SelectableNavigation::FindNeighbour(self, rotation * kAxes[side]);
}

// The side is a template argument because the declared lookups take no parameter but the receiver,
// so each side needs a function of its own.
template <int32_t Side> Selectable* NeighbourOnSide(Selectable* self)
{
    return NeighbourOn(self, Side);
}
} // namespace

Selectable* SelectableNavigation::NeighbourOnBase(Selectable* self, int32_t side)
{
    // The range test guards the array reads in NeighbourOn. This path does not go through
    // s_Lookups, so an override can call it without calling itself again.
    return side >= kNavLeft && side <= kNavDown ? NeighbourOn(self, side) : nullptr;
}

Vector3 SelectableNavigation::PointOnRectEdge(VirelEngine::RectTransform* rect, Vector2 dir)
{
    if (rect == nullptr)
        return Vector3(0.0f, 0.0f, 0.0f);
    // A zero direction skips the division and yields the centre. For a 100 by 40 rect centred on
    // the origin, (0.6, 0.8) scales to (0.75, 1) and gives the point (37.5, 20).
    if (dir.x != 0.0f || dir.y != 0.0f)
    {
        const float larger = std::max(std::fabs(dir.x), std::fabs(dir.y));
        dir = Vector2(dir.x / larger, dir.y / larger);
    }
    const VirelEngine::Rect r = VirelEngine::RectTransformMembers::GetRect(rect);
    const Vector2 centre(r.m_XMin + r.m_Width * 0.5f, r.m_YMin + r.m_Height * 0.5f);
    return Vector3(centre.x + r.m_Width * dir.x * 0.5f, centre.y + r.m_Height * dir.y * 0.5f, 0.0f);
}

Selectable* SelectableNavigation::FindNeighbour(Selectable* self, Vector3 dir)
{
    // The direction must have unit length for the score to be cos(angle) / distance. A zero
    // direction stays zero, so every dot product below is 0 and the search finds nothing.
    const float length = std::sqrt(Dot(dir, dir));
    if (length > 0.0f)
        dir = Vector3(dir.x / length, dir.y / length, dir.z / length);
    Transform* own = VirelEngine::Component::GetTransform(self);
    const Vector3 localDir = VirelEngine::Quaternion::Inverse(Transform::GetRotation(own)) * dir;
    const Vector3 pos = Transform::TransformPoint(own, PointOnRectEdge(RectOf(own), Vector2(localDir.x, localDir.y)));
    Selectable* best = nullptr;
    float bestScore = -std::numeric_limits<float>::infinity();
    VirelEngine::Events::ManagedList* active = Selectable::ActiveSelectables();
    for (int32_t i = 0; active != nullptr && i < active->size; ++i)
    {
        auto* sel = reinterpret_cast<Selectable*>(VirelEngine::Events::ManagedListAt(active, i));
        if (sel == self || Object::Equal(sel, nullptr))
            continue;
        // A mode of None also keeps a control from being found by others, not just from being
        // left.
        if (!Selectable::CallCanInteract(sel) || sel->m_Navigation.m_Mode == kNavigationNone)
            continue;
        Transform* other = VirelEngine::Component::GetTransform(sel);
        Vector3 centre(0.0f, 0.0f, 0.0f);
        if (VirelEngine::RectTransform* rect = RectOf(other))
        {
            const VirelEngine::Rect r = VirelEngine::RectTransformMembers::GetRect(rect);
            centre = Vector3(r.m_XMin + r.m_Width * 0.5f, r.m_YMin + r.m_Height * 0.5f, 0.0f);
        }
        const Vector3 p = Transform::TransformPoint(other, centre);
        const Vector3 v(p.x - pos.x, p.y - pos.y, p.z - pos.z);
        const float d = Dot(dir, v);
        // This also drops a candidate lying exactly on the start point, where v is zero and the
        // division below would be 0 / 0.
        if (d <= 0.0f)
            continue;
        // A centre 100 units straight ahead scores 100 / 10000 = 0.01. One 50 ahead and 50 aside
        // scores 50 / 5000 = 0.01 as well, so the strict comparison below leaves the earlier one
        // in place.
        const float score = d / Dot(v, v);
        if (score > bestScore)
        {
            best = sel;
            bestScore = score;
        }
    }
    return best;
}

Selectable* SelectableNavigation::CallNeighbour(Selectable* self, int32_t side)
{
    if (side < 0 || side > 3 || s_Lookups[side] == nullptr)
        return nullptr;
    return managed::CallAs<Selectable>(s_Lookups[side], self);
}

void SelectableNavigation::MoveSelectionTo(UIEventRecord* record, Selectable* target)
{
    // Explicit targets arrive here untested, so a null or inactive one is stopped at this point
    // and the selection stays where it is.
    if (Object::Equal(target, nullptr) || !UIComponentBase::CallIsActive(target))
        return;
    UIEventRecord::SetSelectedObject(record, VirelEngine::Component::GetGameObject(target));
}

Selectable* SelectableNavigation::AxisNeighbour(Selectable* self, int32_t side, bool horizontal)
{
    const bool horizontalSide = side == kNavLeft || side == kNavRight;
    // The null returned here is what lets StepsValue change the value. An explicit target on the
    // same axis is still returned, and the move then goes to it.
    if (self->m_Navigation.m_Mode == kNavigationAutomatic && horizontalSide == horizontal)
        return nullptr;
    return NeighbourOnBase(self, side);
}

bool SelectableNavigation::StepsValue(Selectable* self, MoveEventRecord* record, bool horizontal, bool reversed,
                                      bool* raise)
{
    const int32_t side = record->m_MoveDir;
    const bool along =
        (side == kNavLeft || side == kNavRight) ? horizontal : (side == kNavUp || side == kNavDown) && !horizontal;
    // The neighbour lookup comes last because it may search the whole list. raise is written only
    // when the result is true: a move right on a reversed control gives true != true, so it lowers
    // the value.
    if (!along || !UIComponentBase::CallIsActive(self) || !Selectable::CallCanInteract(self) ||
        CallNeighbour(self, side) != nullptr)
        return false;
    *raise = (side == kNavRight || side == kNavUp) != reversed;
    return true;
}

void SelectableNavigation::OnMove(Selectable* self, MoveEventRecord* record)
{
    if (!managed::Require(record))
        return;
    const int32_t side = record->m_MoveDir;
    if (side < kNavLeft || side > kNavDown)
        return;
    // Asking through the override lets a control that keeps its own axis answer null, which
    // MoveSelectionTo ignores.
    MoveSelectionTo(record, CallNeighbour(self, side));
}

void DeclareSelectableNavigation(OzmirtClass* k)
{
    using namespace ozmirt;
    OzmirtType* selectableType = TypeOf(k);
    // Each handle is kept as well as declared, because CallNeighbour needs it to reach the
    // override of the receiver's class.
    s_Lookups[kNavLeft] =
        AddInstanceMethodTyped<&NeighbourOnSide<kNavLeft>>(k, "NeighbourOnLeft", selectableType, {}, managed::kVirtual);
    s_Lookups[kNavUp] =
        AddInstanceMethodTyped<&NeighbourOnSide<kNavUp>>(k, "NeighbourOnUp", selectableType, {}, managed::kVirtual);
    s_Lookups[kNavRight] = AddInstanceMethodTyped<&NeighbourOnSide<kNavRight>>(k, "NeighbourOnRight", selectableType,
                                                                               {}, managed::kVirtual);
    s_Lookups[kNavDown] =
        AddInstanceMethodTyped<&NeighbourOnSide<kNavDown>>(k, "NeighbourOnDown", selectableType, {}, managed::kVirtual);
    AddInstanceMethodTyped<&SelectableNavigation::FindNeighbour>(k, "FindNeighbour", selectableType,
                                                                 {TypeOf(VirelEngine::Vector3::s_Class)});
    AddInstanceMethodTyped<&SelectableNavigation::OnMove>(k, "OnMove", TypeOf(CorlibClass("System", "Void")),
                                                          {TypeOf(MoveEventRecord::s_Class)}, managed::kVirtual);
    AddInterface(k, UIEventDispatch::ReceiverInterface(kIMoveReceiver));
}
} // namespace VirelEngineUI
