/*
 * Declares Vector2, Vector3 and Vector4 to the managed runtime and builds their ToString text. For
 * each type, ValueType creates the class and stores it in s_Class; fields, static values,
 * constructors, the indexer and operators are then attached, with bodies taken from the structs,
 * the declare templates or small wrappers here. The static tables are used twice: for names and
 * offsets while the class is declared, and for the values when its initialiser runs. Vector2 has
 * to be declared before Vector3, which adds conversions to it.
 */
#include "Managed/VirelEngine/Vector3.h"

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

#include <cmath>

namespace VirelEngine
{
namespace
{
using declare::StaticValue;

// Row order is the storage layout: row i is stored at i * sizeof(Vector2), and its getter reads
// the same index. rightVector is row 5, so it sits at byte 40 of the 64-byte static block.
const StaticValue<Vector2> kVector2Statics[] = {
    {"zeroVector", "get_zero", Vector2(0, 0)},
    {"oneVector", "get_one", Vector2(1, 1)},
    {"upVector", "get_up", Vector2(0, 1)},
    {"downVector", nullptr, Vector2(0, -1)},
    {"leftVector", nullptr, Vector2(-1, 0)},
    {"rightVector", "get_right", Vector2(1, 0)},
    {"positiveInfinityVector", nullptr, Vector2(INFINITY, INFINITY)},
    {"negativeInfinityVector", nullptr, Vector2(-INFINITY, -INFINITY)},
};
// Ten rows of 12 bytes each; get_forward belongs to row 6 and reads from byte 72. The two infinity
// rows get a private field but no getter.
const StaticValue<Vector3> kVector3Statics[] = {
    {"zeroVector", "get_zero", Vector3(0, 0, 0)},
    {"oneVector", "get_one", Vector3(1, 1, 1)},
    {"upVector", "get_up", Vector3(0, 1, 0)},
    {"downVector", "get_down", Vector3(0, -1, 0)},
    {"leftVector", "get_left", Vector3(-1, 0, 0)},
    {"rightVector", "get_right", Vector3(1, 0, 0)},
    {"forwardVector", "get_forward", Vector3(0, 0, 1)},
    {"backVector", "get_back", Vector3(0, 0, -1)},
    {"positiveInfinityVector", nullptr, Vector3(INFINITY, INFINITY, INFINITY)},
    {"negativeInfinityVector", nullptr, Vector3(-INFINITY, -INFINITY, -INFINITY)},
};
// Just the zero row has a getter; the other three still take up static data and get a field.
const StaticValue<Vector4> kVector4Statics[] = {
    {"zeroVector", "get_zero", Vector4(0, 0, 0, 0)},
    {"oneVector", nullptr, Vector4(1, 1, 1, 1)},
    {"positiveInfinityVector", nullptr, Vector4(INFINITY, INFINITY, INFINITY, INFINITY)},
    {"negativeInfinityVector", nullptr, Vector4(-INFINITY, -INFINITY, -INFINITY, -INFINITY)},
};

// The indexers: components by number; any other index raises IndexOutOfRangeException.
template <typename T> float GetItem(T* self, int32_t index)
{
    // At gives null for a negative index as well as for one past the end, so one test covers both:
    // for Vector2, 0 and 1 pass while -1 and 2 raise.
    const float* component = self->At(index);
    if (component == nullptr)
    {
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", T::kIndexError);
        return 0.0f;
    }
    return *component;
}
template <typename T> void SetItem(T* self, int32_t index, float value)
{
    float* component = self->At(index);
    if (component == nullptr)
    {
        // The return keeps the null component from being written through if RaiseManaged comes
        // back here.
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", T::kIndexError);
        return;
    }
    *component = value;
}
template <typename T> void AddIndexer(OzmirtClass* klass)
{
    ozmirt::AddInstanceMethod<&GetItem<T>>(klass, "get_Item");
    ozmirt::AddInstanceMethod<&SetItem<T>>(klass, "set_Item");
}

// The wrappers from here on take the value as an explicit self pointer, the same shape as the
// other bodies given to AddInstanceMethod, and forward to the struct's member function.
float Vector2Magnitude(Vector2* self)
{
    return self->Magnitude();
}
float Vector2SqrMagnitude(Vector2* self)
{
    return self->SqrMagnitude();
}
float Vector3MagnitudeOf(Vector3* self)
{
    return self->magnitude();
}
float Vector3SqrMagnitudeOf(Vector3* self)
{
    return self->sqrMagnitude();
}
// Returns a new vector and leaves self unchanged.
Vector3 Vector3NormalizedOf(Vector3* self)
{
    return self->normalized();
}
float Vector4SqrMagnitudeOf(Vector4* self)
{
    return self->sqrMagnitude();
}

void DeclareVector2(OzmirtImage* image)
{
    using namespace declare;
    // Has to come first: it sets Vector2::s_Class, which EqualsObject and the static getters read
    // at run time.
    OzmirtClass* k = ValueType<Vector2>(image, "Vector2");
    // The names must follow the struct's member order, and 4 is the size of each float.
    PackedFields(k, Single(), 4, {"x", "y"});
    // The row count is computed from the table, so an added row enlarges the static block without
    // a change here.
    AddStatics<Vector2, kVector2Statics, sizeof(kVector2Statics) / sizeof(kVector2Statics[0])>(k);
    ozmirt::AddInstanceMethod<&Construct<Vector2, float, float>>(k, ".ctor");
    AddIndexer<Vector2>(k);
    AddHashAndEquals<Vector2>(k);
    AddToString<Vector2>(k);
    // Multiplies component by component, unlike the declare template Scale<Vector2, float> used
    // for op_Multiply below, which multiplies both components by one number.
    ozmirt::AddStaticMethod<&Vector2::Scale>(k, "Scale");
    ozmirt::AddStaticMethod<&Vector2::Dot>(k, "Dot");
    ozmirt::AddStaticMethod<&Vector2::Distance>(k, "Distance");
    ozmirt::AddInstanceMethod<&Vector2Magnitude>(k, "get_magnitude");
    ozmirt::AddInstanceMethod<&Vector2SqrMagnitude>(k, "get_sqrMagnitude");
    ozmirt::AddStaticMethod<&Add<Vector2>>(k, "op_Addition");
    ozmirt::AddStaticMethod<&Subtract<Vector2>>(k, "op_Subtraction");
    ozmirt::AddStaticMethod<&Scale<Vector2, float>>(k, "op_Multiply");
    ozmirt::AddStaticMethod<&Divide<Vector2, float>>(k, "op_Division");
    ozmirt::AddStaticMethod<&Equal<Vector2>>(k, "op_Equality");
    ozmirt::AddStaticMethod<&Unequal<Vector2>>(k, "op_Inequality");
}

void DeclareVector3(OzmirtImage* image)
{
    using namespace declare;
    OzmirtClass* k = ValueType<Vector3>(image, "Vector3");
    PackedFields(k, Single(), 4, {"x", "y", "z"});
    AddStatics<Vector3, kVector3Statics, sizeof(kVector3Statics) / sizeof(kVector3Statics[0])>(k);
    ozmirt::AddInstanceMethod<&Construct<Vector3, float, float, float>>(k, ".ctor");
    // Shares the name .ctor with the constructor above and differs by its parameters; z becomes 0.
    ozmirt::AddInstanceMethod<&Construct<Vector3, float, float>>(k, ".ctor");
    AddIndexer<Vector3>(k);
    AddHashAndEquals<Vector3>(k);
    AddToString<Vector3>(k);
    ozmirt::AddStaticMethod<&Vector3::Lerp>(k, "Lerp");
    // Changes nothing in its argument; get_normalized gives the same result, since normalized()
    // calls Normalize.
    ozmirt::AddStaticMethod<&Vector3::Normalize>(k, "Normalize");
    ozmirt::AddInstanceMethod<&Vector3NormalizedOf>(k, "get_normalized");
    ozmirt::AddStaticMethod<&Vector3::Dot>(k, "Dot");
    ozmirt::AddStaticMethod<&Vector3::Distance>(k, "Distance");
    ozmirt::AddStaticMethod<&Vector3::Magnitude>(k, "Magnitude");
    ozmirt::AddInstanceMethod<&Vector3MagnitudeOf>(k, "get_magnitude");
    ozmirt::AddStaticMethod<&Vector3::SqrMagnitude>(k, "SqrMagnitude");
    ozmirt::AddInstanceMethod<&Vector3SqrMagnitudeOf>(k, "get_sqrMagnitude");
    ozmirt::AddStaticMethod<&Vector3::Min>(k, "Min");
    ozmirt::AddStaticMethod<&Vector3::Max>(k, "Max");
    ozmirt::AddStaticMethod<&Add<Vector3>>(k, "op_Addition");
    ozmirt::AddStaticMethod<&Subtract<Vector3>>(k, "op_Subtraction");
    ozmirt::AddStaticMethod<&Negate<Vector3>>(k, "op_UnaryNegation");
    ozmirt::AddStaticMethod<&Scale<Vector3, float>>(k, "op_Multiply");
    ozmirt::AddStaticMethod<&Divide<Vector3, float>>(k, "op_Division");
    ozmirt::AddStaticMethod<&Equal<Vector3>>(k, "op_Equality");
    ozmirt::AddStaticMethod<&Unequal<Vector3>>(k, "op_Inequality");
    // The conversions with Vector2 belong to Vector2 (declared once Vector3 exists).
    ozmirt::AddStaticMethod<&Convert<Vector3, Vector2>>(Vector2::s_Class, "op_Implicit");
    // Convert picks Vector2's constructor for the direction above and its conversion operator for
    // this one, so (1, 2, 3) becomes (1, 2) and, turned back, (1, 2, 0).
    ozmirt::AddStaticMethod<&Convert<Vector2, Vector3>>(Vector2::s_Class, "op_Implicit");
}

void DeclareVector4(OzmirtImage* image)
{
    using namespace declare;
    OzmirtClass* k = ValueType<Vector4>(image, "Vector4");
    // The fourth float puts w at header + 12.
    PackedFields(k, Single(), 4, {"x", "y", "z", "w"});
    AddStatics<Vector4, kVector4Statics, sizeof(kVector4Statics) / sizeof(kVector4Statics[0])>(k);
    ozmirt::AddInstanceMethod<&Construct<Vector4, float, float, float, float>>(k, ".ctor");
    AddIndexer<Vector4>(k);
    AddHashAndEquals<Vector4>(k);
    AddToString<Vector4>(k);
    ozmirt::AddStaticMethod<&Vector4::Dot>(k, "Dot");
    ozmirt::AddStaticMethod<&Vector4::SqrMagnitude>(k, "SqrMagnitude");
    ozmirt::AddInstanceMethod<&Vector4SqrMagnitudeOf>(k, "get_sqrMagnitude");
    ozmirt::AddStaticMethod<&Subtract<Vector4>>(k, "op_Subtraction");
    ozmirt::AddStaticMethod<&Divide<Vector4, float>>(k, "op_Division");
    ozmirt::AddStaticMethod<&Equal<Vector4>>(k, "op_Equality");
}
} // namespace

// The component addresses and the classes are matched by position, and each value is boxed as a
// Single. With a point as decimal separator, (1, 2.5) reads "(1.0, 2.5)".
OzmirtString* Vector2::ToManagedString() const
{
    OzmirtClass* single = declare::SingleClass();
    return declare::FormatBoxed("({0:F1}, {1:F1})", {&x, &y}, {single, single});
}

// Placeholders, addresses and classes have to stay equal in number, here three of each.
OzmirtString* Vector3::ToManagedString() const
{
    OzmirtClass* single = declare::SingleClass();
    return declare::FormatBoxed("({0:F1}, {1:F1}, {2:F1})", {&x, &y, &z}, {single, single, single});
}

// The result is null if FormatBoxed could not get its argument array.
OzmirtString* Vector4::ToManagedString() const
{
    OzmirtClass* single = declare::SingleClass();
    return declare::FormatBoxed("({0:F1}, {1:F1}, {2:F1}, {3:F1})", {&x, &y, &z, &w}, {single, single, single, single});
}
} // namespace VirelEngine

void DeclareVectorClasses(OzmirtImage* image)
{
    // Vector2 goes before Vector3 because DeclareVector3 adds op_Implicit to Vector2::s_Class,
    // which is null until DeclareVector2 has run.
    VirelEngine::DeclareVector2(image);
    VirelEngine::DeclareVector3(image);
    VirelEngine::DeclareVector4(image);
}
