#pragma once
// VirelEngine.UI.FieldChangeHelpers: the controls' property setters store a new value only when
// it differs from the stored one, and then refresh what depends on it. SetIfChanged assigns and
// answers true only for a change: colours differ when any component differs under plain float
// comparison; value records, enumerations, numbers and booleans by their own equality (the
// record's Equals, passed in); references are unchanged when both are null or when the stored
// one equals the new one (engine objects under the engine's object equality, where a destroyed
// object equals null; other objects by identity). Main thread (the object equality is).

#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Object.h"

#include <type_traits>

namespace VirelEngineUI
{
struct FieldChangeHelpers
{
    template <typename T> static bool Same(T* a, T* b)
    {
        if constexpr (std::is_base_of_v<VirelEngine::Object, T>)
            return VirelEngine::Object::Equal(a, b);
        else
            return a == b;
    }

    static bool SetIfChanged(VirelEngine::Color& field, VirelEngine::Color value)
    {
        if (field.r == value.r && field.g == value.g && field.b == value.b && field.a == value.a)
            return false;
        field = value;
        return true;
    }

    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>>>
    static bool SetIfChanged(T& field, T value)
    {
        if (field == value)
            return false;
        field = value;
        return true;
    }

    // A value record with its type's equality.
    template <typename T, typename Equal> static bool SetIfChanged(T& field, T value, Equal&& equal)
    {
        if (equal(field, value))
            return false;
        field = value;
        return true;
    }

    template <typename T> static bool SetIfChanged(T*& field, T* value)
    {
        if (field == nullptr && value == nullptr)
            return false;
        if (field != nullptr && Same(field, value))
            return false;
        field = value;
        return true;
    }
};
} // namespace VirelEngineUI
