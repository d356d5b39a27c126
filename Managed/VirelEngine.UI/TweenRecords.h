#pragma once
// The UI library's tween records, value types that describe one animation of a colour
// (VirelEngine.UI.ColorTween) or a float (VirelEngine.UI.FloatTween): start and target values,
// the duration in seconds, whether the tween runs on unscaled time, and m_Target, the typed
// engine event (ArgumentEvent`1 over Color or float) that receives each new value, none until a
// callback is added. A fresh record is all zero. ApplyFraction clamps the fraction to 0..1,
// computes the value there and raises m_Target with it; without a target it does nothing.
// Copies of a record share its event. Main thread, under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEventTyped.h"

#include <cstdint>

namespace VirelEngineUI
{
// ColorTween.ColorTweenMode.
enum ColorTweenMode : int32_t
{
    kColorTweenAll = 0,   // all four channels move
    kColorTweenRGB = 1,   // the alpha stays at the start alpha
    kColorTweenAlpha = 2, // red, green and blue stay at the start values
};

struct ColorTween
{
    VirelEngine::Events::ArgumentEvent* m_Target;
    VirelEngine::Color m_StartColor;
    VirelEngine::Color m_TargetColor;
    int32_t m_TweenMode;
    float m_Duration;
    bool m_IgnoreTimeScale;

    static inline OzmirtClass* s_Class = nullptr;

    // The colour at the fraction, without raising anything.
    static VirelEngine::Color ValueAt(const ColorTween& tween, float fraction);
    // callback: a ListenerDelegate`1 over Color, added as a runtime listener.
    static void AddChangedCallback(ColorTween* self, OzmirtObject* callback);
    static bool HasTarget(ColorTween* self);
    static void ApplyFraction(ColorTween* self, float fraction);
    static float GetDuration(ColorTween* self);
    static bool GetIgnoreTimeScale(ColorTween* self);
};

struct FloatTween
{
    VirelEngine::Events::ArgumentEvent* m_Target;
    float m_StartValue;
    float m_TargetValue;
    float m_Duration;
    bool m_IgnoreTimeScale;

    static inline OzmirtClass* s_Class = nullptr;

    static float ValueAt(const FloatTween& tween, float fraction);
    // callback: a ListenerDelegate`1 over float, added as a runtime listener.
    static void AddChangedCallback(FloatTween* self, OzmirtObject* callback);
    static bool HasTarget(FloatTween* self);
    static void ApplyFraction(FloatTween* self, float fraction);
    static float GetDuration(FloatTween* self);
    static bool GetIgnoreTimeScale(FloatTween* self);
};

void DeclareTweenRecords(OzmirtImage* image);
} // namespace VirelEngineUI
