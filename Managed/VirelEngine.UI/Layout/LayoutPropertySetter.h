#pragma once
// The layout groups' property setter: a new value is stored, and the group marked dirty once,
// only when it differs from the stored one by the value's own equality. References compare by
// identity (two nulls are equal); floats compare as the class library's Single.Equals does, so
// a not-a-number over not-a-number changes nothing; enumerations, integers, booleans and vectors
// by value (Vector2 by its exact component equality). Main thread.

#include "Managed/VirelEngine/Vector3.h"

#include <cmath>
#include <type_traits>

namespace VirelEngineUI
{
namespace layout
{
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
} // namespace VirelEngineUI
