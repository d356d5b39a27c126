#pragma once
// VirelEngine.UI.Scrollbar ("UI/Scrollbar" 34, needs a rect transform): a selectable whose
// handle rect is placed inside its parent (the container) by driving the handle's anchors from a
// value (0..1) and a size (the handle's length as a fraction of the container, 0..1). With two
// or more steps the value read is quantised to that many evenly spaced positions (halves to the
// even step). The handle is dragged (at once, without a drag threshold; it keeps its grab point),
// a press beside it pages towards the press by one handle size every frame while held, and move
// input along the scrollbar's axis steps the value (automatic navigation never leaves along that
// axis). Every change is reported through the value-changed event with the stepped value.
//
// Setting the value compares the previous raw value with the new stepped one: with 5 steps and a
// raw 0.3 (read 0.25), setting 0.3 again reports 0.25. Enabling re-applies the stored value
// without a report. Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct RectTransform;
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{

enum ScrollbarDirection : int32_t
{
    kScrollRightward = 0,
    kScrollLeftward = 1,
    kScrollUpward = 2,
    kScrollDownward = 3,
};

struct Scrollbar : Selectable
{
    VirelEngine::RectTransform* m_HandleRect;
    int32_t m_Direction;
    float m_Value;
    float m_Size;
    int32_t m_NumberOfSteps;
    VirelEngine::Events::ArgumentEvent* m_OnValueChanged;
    VirelEngine::RectTransform* m_ContainerRect;
    VirelEngine::Vector2 m_Offset;
    OzmirtObject* m_PointerDownRepeat;
    bool m_IsPointerDownAndNotDragging;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_EventClass;

    static void Construct(Scrollbar* self);
    static float GetValue(Scrollbar* self);
    static void SetValue(Scrollbar* self, float value, bool notify);
    static void SetSize(Scrollbar* self, float size);
    static void SetNumberOfSteps(Scrollbar* self, int32_t steps);
    static void SetDirection(Scrollbar* self, int32_t direction);
    // The direction, and with includeRectLayouts the own rect's layout following it.
    static void ChangeDirection(Scrollbar* self, int32_t direction, bool includeRectLayouts);
    static void SetHandleRect(Scrollbar* self, VirelEngine::RectTransform* rect);
    static float StepSize(Scrollbar* self);
    static int32_t AxisIndex(Scrollbar* self);
    static bool IsReversed(Scrollbar* self);
    static void RefreshContainer(Scrollbar* self);
    static void RefreshHandle(Scrollbar* self);
    // One page towards the press when it lies beside the handle; false once it is under it.
    static bool PageTowards(Scrollbar* self, PointerEventRecord* record);

    static void OnBeginDrag(Scrollbar* self, PointerEventRecord* record);
    static void OnDrag(Scrollbar* self, PointerEventRecord* record);
    static void OnPointerDown(Scrollbar* self, PointerEventRecord* record);
    static void OnPointerUp(Scrollbar* self, PointerEventRecord* record);
    static void OnEnable(Scrollbar* self);
    static void OnDisable(Scrollbar* self);
    static void OnRectTransformDimensionsChange(Scrollbar* self);
};

void DeclareScrollbar(OzmirtImage* image);
} // namespace VirelEngineUI
