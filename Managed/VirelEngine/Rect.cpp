/*
 * Holds the rectangle operations that cope with negative sizes and the registration of the script
 * value type. Script calls arrive at small free functions that take the rectangle by pointer and
 * forward to the inline members of Rect, so setters change the caller's own value.
 * DeclareRectClasses ties those functions to their script names.
 */
#include "Managed/VirelEngine/Rect.h"

namespace VirelEngine
{
// Each axis is handled on its own. With m_XMin 10 and m_Width -4, xMax is 6, so the result has
// m_XMin 6 and m_Width 4 and covers the same span. An axis whose size is zero or positive is left
// as it was.
Rect Rect::OrderMinMax(Rect rect)
{
    const float xMax = rect.m_XMin + rect.m_Width;
    if (rect.m_XMin > xMax)
    {
        // The width is computed before m_XMin is overwritten, because it needs the old edge.
        rect.m_Width = rect.m_XMin - xMax;
        rect.m_XMin = xMax;
    }
    const float yMax = rect.m_YMin + rect.m_Height;
    if (rect.m_YMin > yMax)
    {
        rect.m_Height = rect.m_YMin - yMax;
        rect.m_YMin = yMax;
    }
    return rect;
}

// Ordering matters for negative sizes: x 10 with width -4 against x 7 with width 1 fails the plain
// test, as 8 > 10 is false, but passes once ordered to the span 6 to 10, given that the y spans
// overlap. Both operands are copies, so neither rectangle changes.
bool Rect::Overlaps(Rect other, bool allowInverse) const
{
    if (!allowInverse)
        return Overlaps(other);
    return OrderMinMax(*this).Overlaps(OrderMinMax(other));
}
} // namespace VirelEngine

// Declaration of the script class.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
// Generates a getter and setter that touch one field and nothing else. Setting x therefore moves
// the rectangle with its width intact, unlike SetXMin, which resizes it.
#define VIREL_RECT_PROPERTY(name, member)                                                                              \
    float Get_##name(Rect* self)                                                                                       \
    {                                                                                                                  \
        return self->member;                                                                                           \
    }                                                                                                                  \
    void Set_##name(Rect* self, float value)                                                                           \
    {                                                                                                                  \
        self->member = value;                                                                                          \
    }
VIREL_RECT_PROPERTY(x, m_XMin)
VIREL_RECT_PROPERTY(y, m_YMin)
VIREL_RECT_PROPERTY(width, m_Width)
VIREL_RECT_PROPERTY(height, m_Height)
#undef VIREL_RECT_PROPERTY

Vector2 GetPosition(Rect* self)
{
    return self->position();
}
// Holds for negative sizes too: x 10 and width -4 give 8, the middle of 6 and 10.
Vector2 GetCenter(Rect* self)
{
    return self->center();
}
Vector2 GetMin(Rect* self)
{
    return self->min();
}
// With a negative size this is the smaller corner, since nothing orders the edges first.
Vector2 GetMax(Rect* self)
{
    return self->max();
}
Vector2 GetSize(Rect* self)
{
    return self->size();
}
float GetXMax(Rect* self)
{
    return self->xMax();
}
float GetYMax(Rect* self)
{
    return self->yMax();
}
// Moves the left edge and keeps the right one: x 2 and width 6 with v 5 become x 5 and width 3.
void SetXMin(Rect* self, float v)
{
    self->set_xMin(v);
}
void SetYMin(Rect* self, float v)
{
    self->set_yMin(v);
}
// Changes the width alone: x 2 and width 6 with v 5 become x 2 and width 3.
void SetXMax(Rect* self, float v)
{
    self->set_xMax(v);
}
void SetYMax(Rect* self, float v)
{
    self->set_yMax(v);
}
// A rectangle with a zero or negative size contains no point, because no coordinate can be at or
// above the minimum and below the maximum.
bool Contains2(Rect* self, Vector2 point)
{
    return self->Contains(point);
}
// The z component is ignored.
bool Contains3(Rect* self, Vector3 point)
{
    return self->Contains(point);
}
bool Overlaps(Rect* self, Rect other)
{
    return self->Overlaps(other);
}
bool OverlapsInverse(Rect* self, Rect other, bool allowInverse)
{
    return self->Overlaps(other, allowInverse);
}
} // namespace

OzmirtString* Rect::ToManagedString() const
{
    OzmirtClass* single = declare::SingleClass();
    // The value and class lists run in parallel, and their order must match the numbered
    // placeholders.
    return declare::FormatBoxed("(x:{0:F2}, y:{1:F2}, width:{2:F2}, height:{3:F2})",
                                {&m_XMin, &m_YMin, &m_Width, &m_Height}, {single, single, single, single});
}
} // namespace VirelEngine

void DeclareRectClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtClass* k = ValueType<Rect>(image, "Rect");
    // The names must follow the order of the floats in the C++ struct, because scripts and C++
    // share this memory layout.
    PackedFields(k, Single(), 4, {"m_XMin", "m_YMin", "m_Width", "m_Height"}, kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&Construct<Rect, float, float, float, float>>(k, ".ctor");
    AddHashAndEquals<Rect>(k);
    AddToString<Rect>(k);
    ozmirt::AddInstanceMethod<&Get_x>(k, "get_x");
    ozmirt::AddInstanceMethod<&Set_x>(k, "set_x");
    ozmirt::AddInstanceMethod<&Get_y>(k, "get_y");
    ozmirt::AddInstanceMethod<&Set_y>(k, "set_y");
    ozmirt::AddInstanceMethod<&Get_width>(k, "get_width");
    ozmirt::AddInstanceMethod<&Set_width>(k, "set_width");
    ozmirt::AddInstanceMethod<&Get_height>(k, "get_height");
    ozmirt::AddInstanceMethod<&Set_height>(k, "set_height");
    ozmirt::AddInstanceMethod<&GetPosition>(k, "get_position");
    ozmirt::AddInstanceMethod<&GetCenter>(k, "get_center");
    ozmirt::AddInstanceMethod<&GetMin>(k, "get_min");
    ozmirt::AddInstanceMethod<&GetMax>(k, "get_max");
    ozmirt::AddInstanceMethod<&GetSize>(k, "get_size");
    // The minimum edges reuse the x and y getters, but their setters differ because they keep the
    // opposite edge.
    ozmirt::AddInstanceMethod<&Get_x>(k, "get_xMin");
    ozmirt::AddInstanceMethod<&Get_y>(k, "get_yMin");
    ozmirt::AddInstanceMethod<&SetXMin>(k, "set_xMin");
    ozmirt::AddInstanceMethod<&SetYMin>(k, "set_yMin");
    ozmirt::AddInstanceMethod<&GetXMax>(k, "get_xMax");
    ozmirt::AddInstanceMethod<&GetYMax>(k, "get_yMax");
    ozmirt::AddInstanceMethod<&SetXMax>(k, "set_xMax");
    ozmirt::AddInstanceMethod<&SetYMax>(k, "set_yMax");
    // Overloads share a script name and are told apart by their parameter types.
    ozmirt::AddInstanceMethod<&Contains2>(k, "Contains");
    ozmirt::AddInstanceMethod<&Contains3>(k, "Contains");
    ozmirt::AddStaticMethod<&Rect::OrderMinMax>(k, "OrderMinMax");
    ozmirt::AddInstanceMethod<&Overlaps>(k, "Overlaps");
    ozmirt::AddInstanceMethod<&OverlapsInverse>(k, "Overlaps");
    ozmirt::AddStaticMethod<&Equal<Rect>>(k, "op_Equality");
    ozmirt::AddStaticMethod<&Unequal<Rect>>(k, "op_Inequality");
}
