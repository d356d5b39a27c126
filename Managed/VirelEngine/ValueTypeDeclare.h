#pragma once
// Declaring the script value types into the core module image from the C++ structs that
// implement them: the fields in layout order, the static values their class initialisers set,
// and the members every value type has (constructors, operators, GetHashCode, Equals). The
// functions here run on the main thread while the image is declared; the templates they
// instantiate are the methods' bodies and run wherever managed code calls them.

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace VirelEngine
{
namespace declare
{
OzmirtType* Single();
OzmirtType* Int32();

template <typename T> OzmirtClass* ValueType(OzmirtImage* image, const char* name)
{
    T::s_Class = ozmirt::DeclareValueType(image, "VirelEngine", name, int32_t(sizeof(T)));
    return T::s_Class;
}

// Fields of one type, one after another from the value's start (offset counts the header).
void PackedFields(OzmirtClass* klass, OzmirtType* type, int32_t width, std::initializer_list<const char*> names,
                  uint32_t flags = kOzmirtFieldAttrPublic);

// Equals(object): only a boxed value whose class is exactly T compares, then field by field.
template <typename T> bool EqualsObject(T* self, OzmirtObject* other)
{
    if (other == nullptr || ozmirt_object_get_class(other) != T::s_Class)
        return false;
    return self->EqualsValue(*static_cast<const T*>(ozmirt_object_unbox(other)));
}
// The engine's string formatting of boxed values: FormatBoxed("({0:F1}, {1:F1})", {&x, &y},
// {single, single}) boxes each value as the class given and formats them.
OzmirtString* FormatBoxed(const char* format, std::initializer_list<const void*> values,
                          std::initializer_list<OzmirtClass*> classes);
OzmirtClass* SingleClass();

// ToString of a value type whose struct answers ToManagedString().
template <typename T> OzmirtString* ToStringOf(T* self)
{
    return self->ToManagedString();
}
template <typename T> void AddToString(OzmirtClass* klass)
{
    ozmirt::AddInstanceMethod<&ToStringOf<T>>(klass, "ToString", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
}

template <typename T> int32_t HashCodeOf(T* self)
{
    return self->GetHashCode();
}
template <typename T> void AddHashAndEquals(OzmirtClass* klass)
{
    const uint32_t flags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    ozmirt::AddInstanceMethod<&HashCodeOf<T>>(klass, "GetHashCode", flags);
    ozmirt::AddInstanceMethod<&EqualsObject<T>>(klass, "Equals", flags);
}

template <typename T, typename... A> void Construct(T* self, A... arguments)
{
    *self = T(arguments...);
}

template <typename T> T Add(T a, T b)
{
    return a + b;
}
template <typename T> T Subtract(T a, T b)
{
    return a - b;
}
template <typename T> T Negate(T a)
{
    return -a;
}
template <typename T, typename S> T Scale(T a, S factor)
{
    return a * factor;
}
template <typename T, typename S> T Divide(T a, S divisor)
{
    return a / divisor;
}
template <typename T> bool Equal(T a, T b)
{
    return a == b;
}
template <typename T> bool Unequal(T a, T b)
{
    return a != b;
}
template <typename From, typename To> To Convert(From value)
{
    return To(value);
}

// Static values: a table of the values the class initialiser stores, in declaration order,
// and their getters, which make sure the initialiser has run.
template <typename T> struct StaticValue
{
    const char* field;
    const char* getter;
    T value;
};
template <typename T, const StaticValue<T>* Table, size_t Count> void InitializeStatics()
{
    T* data = static_cast<T*>(ozmirt_class_get_static_data(T::s_Class));
    for (size_t i = 0; i < Count; ++i)
        data[i] = Table[i].value;
}
template <typename T, size_t Index> T GetStatic()
{
    ozmirt::EnsureClassInitialized(T::s_Class);
    return static_cast<const T*>(ozmirt_class_get_static_data(T::s_Class))[Index];
}
template <typename T, const StaticValue<T>* Table, size_t Count, size_t... I>
void AddStaticsImpl(OzmirtClass* klass, std::index_sequence<I...>)
{
    ozmirt::SetStaticDataSize(klass, int32_t(sizeof(T) * Count));
    for (size_t i = 0; i < Count; ++i)
        ozmirt::AddField(klass, Table[i].field, ozmirt::TypeOf(klass), int32_t(sizeof(T) * i),
                         kOzmirtFieldAttrStatic | kOzmirtFieldAttrPrivate);
    ozmirt::AddStaticMethod<&InitializeStatics<T, Table, Count>>(klass, ".cctor", kOzmirtMethodAttrPrivate);
    ((Table[I].getter != nullptr ? (void)ozmirt::AddStaticMethod<&GetStatic<T, I>>(klass, Table[I].getter) : (void)0),
     ...);
}
// Entries with a null getter are stored but not offered (their getters come with other Parts).
template <typename T, const StaticValue<T>* Table, size_t Count> void AddStatics(OzmirtClass* klass)
{
    AddStaticsImpl<T, Table, Count>(klass, std::make_index_sequence<Count>{});
}
} // namespace declare
} // namespace VirelEngine
