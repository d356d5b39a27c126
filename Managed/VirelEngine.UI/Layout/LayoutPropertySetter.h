#pragma once
// The layout groups' property setter: a new value is stored, and the group marked dirty once,
// only when it differs from the stored one by the value's own equality. References compare by
// identity (two nulls are equal); floats compare as the class library's Single.Equals does, so
// a not-a-number over not-a-number changes nothing; enumerations, integers, booleans and vectors
// by value (Vector2 by its exact component equality). Main thread.
//
// GetLayoutField and SetLayoutField are the script getter and setter of one stored field of a
// layout component, the setter going through SetLayoutProperty with the component's own dirty
// call, so each component declares its properties without accessors of its own.

#include "Managed/VirelEngine/Vector3.h"

#include <cmath>
#include <type_traits>

namespace VirelEngineUI
{
namespace layout
{
template <typename> struct FieldOf;
template <typename C, typename T> struct FieldOf<T C::*>
{
    using Owner = C;
    using Value = T;
};

template <typename T> bool SameValue(const T& current, const T& next)
{
    if constexpr (std::is_floating_point_v<T>)
        return current == next || (std::isnan(current) && std::isnan(next));
    else if constexpr (std::is_same_v<T, VirelEngine::Vector2>)
        return SameValue(current.x, next.x) && SameValue(current.y, next.y);
    else
        return current == next;
}
} // namespace layout

// markDirty: the group's MarkLayoutDirty, called with no arguments.
template <typename T, typename MarkDirty> void SetLayoutProperty(T& current, T next, MarkDirty&& markDirty)
{
    if (layout::SameValue(current, next))
        return;
    current = next;
    markDirty();
}

template <auto Field>
typename layout::FieldOf<decltype(Field)>::Value GetLayoutField(typename layout::FieldOf<decltype(Field)>::Owner* self)
{
    return self->*Field;
}

// MarkDirty: a function of the component (or a base of it).
template <auto Field, auto MarkDirty>
void SetLayoutField(typename layout::FieldOf<decltype(Field)>::Owner* self,
                    typename layout::FieldOf<decltype(Field)>::Value value)
{
    SetLayoutProperty(self->*Field, value, [self] { MarkDirty(self); });
}
} // namespace VirelEngineUI
