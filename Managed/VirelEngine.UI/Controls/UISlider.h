#pragma once
// VirelEngine.UI.UISlider ("UI/Slider" 33, needs a rect transform): a selectable that chooses a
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

#include "Managed/VirelEngine.UI/Controls/UISelectable.h"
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

struct UISlider : UISelectable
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

    static void Construct(UISlider* self);
    static float GetValue(UISlider* self);
    // With notification.
    static void SetValue(UISlider* self, float value);
    static void SetValue(UISlider* self, float value, bool notify);
    static float GetValueFraction(UISlider* self);
    static void SetValueFraction(UISlider* self, float fraction);
    static float ConformValue(UISlider* self, float value);
    static float KeyStep(UISlider* self);
    static int32_t AxisIndex(UISlider* self);
    static bool IsReversed(UISlider* self);
    static void SetMinValue(UISlider* self, float value);
    static void SetMaxValue(UISlider* self, float value);
    static void SetWholeNumbers(UISlider* self, bool whole);
    static void SetDirection(UISlider* self, int32_t direction);
    static void SetFillRect(UISlider* self, VirelEngine::RectTransform* rect);
    static void SetHandleRect(UISlider* self, VirelEngine::RectTransform* rect);
    static void ChangeDirection(UISlider* self, int32_t direction, bool includeRectLayouts);
    static void RefreshReferences(UISlider* self);
    static void ApplyVisuals(UISlider* self);
    static void DragTo(UISlider* self, PointerEventRecord* record, VirelEngine::Camera* camera);

    static void OnPointerDown(UISlider* self, PointerEventRecord* record);
    static void OnDrag(UISlider* self, PointerEventRecord* record);
    static void OnEnable(UISlider* self);
    static void OnDisable(UISlider* self);
    static void OnRectTransformDimensionsChange(UISlider* self);
    static void OnDidApplyAnimationProperties(UISlider* self);
};

void DeclareSlider(OzmirtImage* image);
} // namespace VirelEngineUI
