#pragma once
// The records a text layout hands to its users: UIVertex (shared with the canvas renderer and the
// script side, which reads it field for field), UICharInfo and UILineInfo. Plain values.

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

struct UIVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv0;
    Vector2f uv1;
    Vector2f uv2;
    Vector2f uv3;
    Vector4f tangent;

    UIVertex()
        : position(0.0f, 0.0f, 0.0f), normal(0.0f, 0.0f, -1.0f), color(255, 255, 255, 255), uv0(0.0f, 0.0f),
          uv1(0.0f, 0.0f), uv2(0.0f, 0.0f), uv3(0.0f, 0.0f), tangent(1.0f, 0.0f, 0.0f, -1.0f)
    {
    }
};
static_assert(sizeof(UIVertex) == 76, "UIVertex is read by script code as a 76-byte record");

struct UICharInfo
{
    Vector2f cursorPos;
    float charWidth;
};
static_assert(sizeof(UICharInfo) == 12, "UICharInfo is read by script code as a 12-byte record");

struct UILineInfo
{
    int32_t startCharIdx;
    int32_t height;
    float topY;
    float leading;
};
static_assert(sizeof(UILineInfo) == 16, "UILineInfo is read by script code as a 16-byte record");
