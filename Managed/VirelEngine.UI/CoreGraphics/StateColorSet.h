#pragma once
// VirelEngine.UI.StateColorSet: the value record of a selectable's colour-tint transition: one
// colour per state (normal, highlighted, pressed, disabled), a multiplier applied to the chosen
// colour and the seconds of the cross-fade between them. Copied on assignment and stored inline
// in its owner; stored data under the former field names (the plain names, and
// "m_SelectedColor" for the highlighted colour) is read into the fields.
//
// Defaults (get_Defaults, a fresh record each call): white, 245/255 grey, 200/255 grey, 200/255
// grey at 128/255 alpha, multiplier 1, fade 0.1 s. Two records are equal when their colours are
// approximately equal (the squared distance of each pair below 9.9999994e-11) and multiplier and
// fade duration are exactly equal; a record never equals an object of another type. Pure value
// code, callable from any thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"

#include <cstdint>

namespace VirelEngineUI
{
struct StateColorSet
{
    VirelEngine::Color m_NormalColor;
    VirelEngine::Color m_HighlightedColor;
    VirelEngine::Color m_PressedColor;
    VirelEngine::Color m_DisabledColor;
    float m_ColorMultiplier;
    float m_FadeDuration;

    static inline OzmirtClass* s_Class = nullptr;

    static StateColorSet Defaults();
    static bool Equal(StateColorSet a, StateColorSet b);
    static bool NotEqual(StateColorSet a, StateColorSet b) { return !Equal(a, b); }
    static bool EqualsRecord(StateColorSet* self, StateColorSet other);
    // False for null and for an object that is not a boxed StateColorSet.
    static bool EqualsObject(StateColorSet* self, OzmirtObject* other);
    static int32_t GetHashCode(StateColorSet* self);
};

void DeclareStateColorSet(OzmirtImage* image);
} // namespace VirelEngineUI
