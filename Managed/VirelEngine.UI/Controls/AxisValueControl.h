#pragma once
// What the slider and the scrollbar, controls of one value along an axis, do and declare alike:
// they are dragged only with the left button while active and interactable, without a drag
// threshold; move input along the axis steps the value by the control's step (elsewhere, or with
// a neighbour that way, it moves the selection); navigation in Automatic mode keeps off the axis;
// and the engine reaches their drag, move, neighbour, enable and resize members by name.
//
// C is the control's class, with AxisIndex, IsReversed, GetValue, SetValue (self, value, notify),
// OnDrag, OnEnable, OnDisable and OnRectTransformDimensionsChange; Step is its step for move
// input. Main thread, under a managed-call boundary.

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"

namespace VirelEngineUI
{
template <typename C, float (*Step)(C*)> struct AxisValueControl
{
    static float& AxisOf(VirelEngine::Vector2& v, int32_t axis) { return axis == 0 ? v.x : v.y; }

    static bool MayDrag(C* self, PointerEventRecord* record)
    {
        return UIComponentBase::CallIsActive(self) && Selectable::CallCanInteract(self) &&
               record->m_Button == kPointerLeft;
    }

    static void OnInitializePotentialDrag(C*, PointerEventRecord* record)
    {
        if (managed::Require(record))
            record->m_ApplyDragThreshold = false;
    }

    static void OnMove(C* self, MoveEventRecord* record)
    {
        if (!managed::Require(record))
            return;
        bool raise = false;
        if (!SelectableNavigation::StepsValue(self, record, C::AxisIndex(self) == 0, C::IsReversed(self), &raise))
        {
            SelectableNavigation::OnMove(self, record);
            return;
        }
        const float value = C::GetValue(self);
        C::SetValue(self, raise ? value + Step(self) : value - Step(self), true);
    }

    template <int32_t Side> static Selectable* Neighbour(C* self)
    {
        return SelectableNavigation::AxisNeighbour(self, Side, C::AxisIndex(self) == 0);
    }

    // The members above with OnDrag, the drag receivers (the begin-drag one too when asked), an
    // idle rebuild target and the enable, disable and resize hooks, on the control's class.
    static void Declare(OzmirtClass* k, bool beginDrag)
    {
        using namespace ozmirt;
        using managed::kVirtual;
        OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
        OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);
        AddInstanceMethodTyped<&C::OnDrag>(k, "OnDrag", voidType, {pointerType}, kVirtual);
        AddInstanceMethodTyped<&OnInitializePotentialDrag>(k, "OnInitializePotentialDrag", voidType, {pointerType},
                                                           kVirtual);
        AddInstanceMethodTyped<&OnMove>(k, "OnMove", voidType, {TypeOf(MoveEventRecord::s_Class)}, kVirtual);
        OzmirtType* selectableType = TypeOf(Selectable::s_Class);
        AddInstanceMethodTyped<&Neighbour<kNavLeft>>(k, "NeighbourOnLeft", selectableType, {}, kVirtual);
        AddInstanceMethodTyped<&Neighbour<kNavUp>>(k, "NeighbourOnUp", selectableType, {}, kVirtual);
        AddInstanceMethodTyped<&Neighbour<kNavRight>>(k, "NeighbourOnRight", selectableType, {}, kVirtual);
        AddInstanceMethodTyped<&Neighbour<kNavDown>>(k, "NeighbourOnDown", selectableType, {}, kVirtual);
        if (beginDrag)
            AddInterface(k, UIEventDispatch::ReceiverInterface(kIBeginDragReceiver));
        for (EventKind kind : {kIDragReceiver, kIInitializePotentialDragReceiver})
            AddInterface(k, UIEventDispatch::ReceiverInterface(kind));
        controls::AddIdleRebuildTarget(k);
        const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
        AddInstanceMethodTyped<&C::OnEnable>(k, "OnEnable", voidType, {}, hook);
        AddInstanceMethodTyped<&C::OnDisable>(k, "OnDisable", voidType, {}, hook);
        AddInstanceMethodTyped<&C::OnRectTransformDimensionsChange>(k, "OnRectTransformDimensionsChange", voidType, {},
                                                                    hook);
    }
};
} // namespace VirelEngineUI
