#pragma once
// VirelEngine.UI.Slider ("UI/Slider" 33, needs a rect transform): a selectable that chooses a
// number between a minimum and a maximum by dragging a handle or pressing along its track. It
// shows the value by driving the anchors of a fill and a handle inside their parents (or the
// fill fraction of a filled image), reports every change of the value through its changed event
// (one float), and along its own axis takes the navigation keys for itself: with automatic
// navigation they step the value by a tenth of the range (1 for whole numbers) instead of moving
// the selection.
//
// The value is always clamped to the range and, for integersOnly, rounded to the nearest whole
// number with halves to the even one. Setting the value it has does nothing; enabling re-clamps
// without a report. A press on the handle keeps its grab point under the pointer while dragged;
// a press elsewhere on the track jumps there.
//
// Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Camera;
struct RectTransform;
struct Transform;
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{

enum SliderDirection : int32_t
{
    kSliderRightward = 0,
    kSliderLeftward = 1,
    kSliderUpward = 2,
    kSliderDownward = 3,
};

struct Slider : Selectable
{
    VirelEngine::RectTransform* m_FillRect;
    VirelEngine::RectTransform* m_HandleRect;
    int32_t m_Direction;
    float m_MinValue;
    float m_MaxValue;
    bool m_WholeNumbers;
    float m_Value;
    VirelEngine::Events::ArgumentEvent* m_OnValueChanged;
    Image* m_FillImage;
    VirelEngine::Transform* m_FillTransform;
    VirelEngine::RectTransform* m_FillContainerRect;
    VirelEngine::Transform* m_HandleTransform;
    VirelEngine::RectTransform* m_HandleContainerRect;
    VirelEngine::Vector2 m_Offset;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_EventClass;

    static void Construct(Slider* self);
    static float GetValue(Slider* self);
    // With notification.
    static void SetValue(Slider* self, float value);
    static void SetValue(Slider* self, float value, bool notify);
    static float GetValueFraction(Slider* self);
    static void SetValueFraction(Slider* self, float fraction);
    static float ConformValue(Slider* self, float value);
    static float KeyStep(Slider* self);
    static int32_t AxisIndex(Slider* self);
    static bool IsReversed(Slider* self);
    static void SetMinValue(Slider* self, float value);
    static void SetMaxValue(Slider* self, float value);
    static void SetWholeNumbers(Slider* self, bool whole);
    static void SetDirection(Slider* self, int32_t direction);
    static void SetFillRect(Slider* self, VirelEngine::RectTransform* rect);
    static void SetHandleRect(Slider* self, VirelEngine::RectTransform* rect);
    static void ChangeDirection(Slider* self, int32_t direction, bool includeRectLayouts);
    static void RefreshReferences(Slider* self);
    static void ApplyVisuals(Slider* self);
    static void DragTo(Slider* self, PointerEventRecord* record, VirelEngine::Camera* camera);

    static void OnPointerDown(Slider* self, PointerEventRecord* record);
    static void OnDrag(Slider* self, PointerEventRecord* record);
    static void OnEnable(Slider* self);
    static void OnDisable(Slider* self);
    static void OnRectTransformDimensionsChange(Slider* self);
    static void OnDidApplyAnimationProperties(Slider* self);
};

void DeclareSlider(OzmirtImage* image);
} // namespace VirelEngineUI
