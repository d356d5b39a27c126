#pragma once
// Native values that managed engine objects wrap and that the script-field kinds copy in and
// out. A managed wrapper keeps a pointer to its value right after the object header ("m_Ptr");
// the wrapper's default constructor creates the value and the wrapper owns it. Plain data,
// usable from any thread that owns the wrapper.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

// The four edge widths of a rectangle, as the immediate-mode GUI and the script API use them.
struct RectOffset
{
    int32_t m_Left = 0;
    int32_t m_Right = 0;
    int32_t m_Top = 0;
    int32_t m_Bottom = 0;
};

// One state of an immediate-mode GUI style: the background texture (an instance id, 0 for none)
// and the text colour.
struct GUIStyleStateRecord
{
    int32_t m_Background = 0;
    float m_TextColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// An immediate-mode GUI style: its name, eight states, four offsets, font and text settings, and
// the sizes and stretch flags the layout reads, in their stored order.
struct GUIStyleRecord
{
    core::string m_Name;
    GUIStyleStateRecord m_Normal;
    GUIStyleStateRecord m_Hover;
    GUIStyleStateRecord m_Active;
    GUIStyleStateRecord m_Focused;
    GUIStyleStateRecord m_OnNormal;
    GUIStyleStateRecord m_OnHover;
    GUIStyleStateRecord m_OnActive;
    GUIStyleStateRecord m_OnFocused;
    RectOffset m_Border;
    RectOffset m_Margin;
    RectOffset m_Padding;
    RectOffset m_Overflow;
    int32_t m_Font = 0;
    int32_t m_FontSize = 0;
    int32_t m_FontStyle = 0;
    int32_t m_Alignment = 0;
    bool m_WordWrap = false;
    bool m_RichText = true;
    int32_t m_TextClipping = 0;
    int32_t m_ImagePosition = 0;
    float m_ContentOffset[2] = {0.0f, 0.0f};
    float m_FixedWidth = 0.0f;
    float m_FixedHeight = 0.0f;
    bool m_StretchWidth = true;
    bool m_StretchHeight = false;

    // RectOffset number 0 border, 1 margin, 2 padding, 3 overflow; null for any other.
    RectOffset* OffsetAt(int32_t index)
    {
        switch (index)
        {
        case 0:
            return &m_Border;
        case 1:
            return &m_Margin;
        case 2:
            return &m_Padding;
        case 3:
            return &m_Overflow;
        default:
            return nullptr;
        }
    }
};

// The style's states and offsets in stored order, with their stored names.
inline constexpr GUIStyleStateRecord GUIStyleRecord::*kGUIStyleStates[] = {
    &GUIStyleRecord::m_Normal,   &GUIStyleRecord::m_Hover,   &GUIStyleRecord::m_Active,   &GUIStyleRecord::m_Focused,
    &GUIStyleRecord::m_OnNormal, &GUIStyleRecord::m_OnHover, &GUIStyleRecord::m_OnActive, &GUIStyleRecord::m_OnFocused};
inline constexpr const char* kGUIStyleStateNames[] = {"m_Normal",   "m_Hover",   "m_Active",   "m_Focused",
                                                      "m_OnNormal", "m_OnHover", "m_OnActive", "m_OnFocused"};
inline constexpr RectOffset GUIStyleRecord::*kGUIStyleOffsets[] = {
    &GUIStyleRecord::m_Border, &GUIStyleRecord::m_Margin, &GUIStyleRecord::m_Padding, &GUIStyleRecord::m_Overflow};
inline constexpr const char* kGUIStyleOffsetNames[] = {"m_Border", "m_Margin", "m_Padding", "m_Overflow"};
