#pragma once
// Native values that managed engine objects wrap and that the script-field kinds copy in and
// out. A managed wrapper keeps a pointer to its value right after the object header ("m_Ptr");
// the wrapper's default constructor creates the value and the wrapper owns it. Plain data,
// usable from any thread that owns the wrapper.

#include <cstdint>

// The four edge widths of a rectangle, as the immediate-mode GUI and the script API use them.
struct RectOffset
{
    int32_t m_Left = 0;
    int32_t m_Right = 0;
    int32_t m_Top = 0;
    int32_t m_Bottom = 0;
};
