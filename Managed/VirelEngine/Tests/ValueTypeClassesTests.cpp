// The value types as scripts and the bridge reach them: declared into the core module by name,
// with their fields in layout order, their class initialisers' static values, and members
// invoked through the runtime (boxed Equals, indexers' range errors).
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// Starts the runtime on every call, so each test can begin with a class lookup and needs no
// fixture or set order. The result may be null, which some callers assert on before using it.
OzmirtClass* CoreClass(const char* name)
{
    virelenginetest::StartRuntime();
    return ManagedRuntime::FindClass(kCoreModuleAssembly, "VirelEngine", name);
}

// The method of that name and parameter count whose first parameter (when given) is of that class.
OzmirtMethod* Method(OzmirtClass* klass, const char* name, uint32_t parameters, OzmirtClass* first = nullptr)
{
    // The iterator must start as null; the runtime advances it on each call and returns null after
    // the last method, which ends the loop.
    void* iter = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iter))
        if (strcmp(ozmirt_method_get_name(method), name) == 0 && ozmirt_method_get_param_count(method) == parameters &&
            (first == nullptr || ozmirt_type_get_class(ozmirt_method_get_param_type(method, 0)) == first))
            return method;
    // This records a failure without leaving the test. The null that follows is accepted by
    // Invoke, which then returns an empty Call, so the remaining checks still run.
    ADD_FAILURE() << "no method " << name;
    return nullptr;
}

struct Call
{
    // The boxed return value, or null when the method was not found or returned nothing.
    OzmirtObject* result = nullptr;
    // Namespace and name of the exception's class, as in "System.IndexOutOfRangeException", and
    // empty when nothing was raised.
    std::string raised;
};

Call Invoke(OzmirtMethod* method, void* instance, std::initializer_list<void*> args)
{
    Call call;
    if (method == nullptr)
        return call;
    // The runtime reads its arguments from an array of pointers: the address of the data for a
    // value type, the object itself for a reference. There is room for eight, and the loop does
    // not check the count, so callers must stay within it.
    void* slots[8] = {};
    size_t i = 0;
    for (void* arg : args)
        slots[i++] = arg;
    OzmirtObject* exception = nullptr;
    call.result = ozmirt_runtime_invoke(method, instance, slots, &exception);
    if (exception != nullptr)
    {
        OzmirtClass* klass = ozmirt_object_get_class(exception);
        call.raised = std::string(ozmirt_class_get_namespace(klass)) + "." + ozmirt_class_get_name(klass);
    }
    return call;
}

template <typename T> T Unboxed(const Call& call)
{
    // A missing result leaves the value-initialised T, so it reads as false or zero. Otherwise the
    // bytes after the object header are copied, which needs T to match the managed layout.
    T value{};
    if (call.result != nullptr)
        memcpy(&value, ozmirt_object_unbox(call.result), sizeof(T));
    return value;
}

TEST(ScriptValueTypes, FieldsLieInLayoutOrder)
{
    // The matrix rows pin column-major storage: m10 is the next float after m00, at 4, while m01
    // starts the second column after four floats, at 16, and m33 is the sixteenth float, at 15 * 4
    // = 60.
    struct Case
    {
        const char* className;
        const char* field;
        // Counted from the start of the value's own data, as in the native struct.
        int32_t offset;
    } cases[] = {
        {"Vector2", "y", 4},         {"Vector3", "z", 8},       {"Vector4", "w", 12},
        {"Quaternion", "w", 12},     {"Color", "a", 12},        {"Color32", "a", 3},
        {"Matrix4x4", "m10", 4},     {"Matrix4x4", "m01", 16},  {"Matrix4x4", "m33", 60},
        {"Bounds", "m_Extents", 12}, {"Rect", "m_Height", 12},  {"Ray", "m_Direction", 12},
        {"Plane", "m_Distance", 12}, {"RangeInt", "length", 4}, {"LayerMask", "m_Mask", 0},
    };
    for (const Case& c : cases)
    {
        OzmirtClass* klass = CoreClass(c.className);
        ASSERT_NE(nullptr, klass) << c.className;
        EXPECT_TRUE(ozmirt_class_is_valuetype(klass)) << c.className;
        OzmirtField* field = ozmirt_class_get_field_from_name(klass, c.field);
        ASSERT_NE(nullptr, field) << c.className << "." << c.field;
        // The runtime reports field offsets as in a boxed object, so the header size is added to
        // the expected value.
        EXPECT_EQ(kOzmirtObjectHeaderSize + c.offset, ozmirt_field_get_offset(field)) << c.className << "." << c.field;
    }
    EXPECT_EQ(int32_t(sizeof(VirelEngine::Matrix4x4)), ozmirt_class_value_size(CoreClass("Matrix4x4")));
}

TEST(ScriptValueTypes, StaticValuesComeFromTheClassInitialisers)
{
    using VirelEngine::Vector3;
    OzmirtClass* vector3 = CoreClass("Vector3");
    ASSERT_NE(nullptr, vector3);
    // The getters are static, hence the null instance.
    EXPECT_TRUE(Unboxed<Vector3>(Invoke(Method(vector3, "get_back", 0), nullptr, {})).EqualsValue(Vector3(0, 0, -1)));
    EXPECT_TRUE(Unboxed<Vector3>(Invoke(Method(vector3, "get_one", 0), nullptr, {})).EqualsValue(Vector3(1, 1, 1)));
    // The values no getter offers are stored too, in declaration order.
    const Vector3* statics = static_cast<const Vector3*>(ozmirt_class_get_static_data(vector3));
    // Index 9 is the tenth stored Vector3, so adding or reordering static fields in the class
    // would move it. The getters invoked above come first, so the class has been used before its
    // storage is read directly.
    EXPECT_EQ(-INFINITY, statics[9].x);

    const VirelEngine::Quaternion identity =
        Unboxed<VirelEngine::Quaternion>(Invoke(Method(CoreClass("Quaternion"), "get_identity", 0), nullptr, {}));
    EXPECT_TRUE(identity.EqualsValue(VirelEngine::Quaternion(0, 0, 0, 1)));

    OzmirtClass* matrix = CoreClass("Matrix4x4");
    EXPECT_TRUE(Unboxed<VirelEngine::Matrix4x4>(Invoke(Method(matrix, "get_identity", 0), nullptr, {}))
                    .EqualsValue(VirelEngine::Matrix4x4::identity()));
    EXPECT_TRUE(Unboxed<VirelEngine::Matrix4x4>(Invoke(Method(matrix, "get_zero", 0), nullptr, {}))
                    .EqualsValue(VirelEngine::Matrix4x4::zero()));

    OzmirtClass* mathf = CoreClass("Mathf");
    OzmirtObject* exception = nullptr;
    // No Mathf method is invoked here, so the class initialiser has to be run by hand before its
    // static storage is read. The comparison below takes epsilon to be the first value stored
    // there.
    ozmirt_runtime_class_init(mathf, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(VirelEngine::Mathf::epsilon, *static_cast<const float*>(ozmirt_class_get_static_data(mathf)));
}

TEST(ScriptValueTypes, BoxedEqualsNeedsTheSameClass)
{
    OzmirtClass* quaternion = CoreClass("Quaternion");
    OzmirtClass* vector4 = CoreClass("Vector4");
    // NaN is never equal to itself under ==, so a true result shows that Equals compares
    // components by the rule of float's own Equals, where NaN matches NaN.
    VirelEngine::Quaternion q(NAN, 1, NAN, 2);
    // The same four numbers in another class, so only the class can make the comparison false.
    const VirelEngine::Vector4 sameNumbers(NAN, 1, NAN, 2);
    OzmirtObject* boxedQuaternion = ozmirt_value_box(quaternion, &q);
    OzmirtObject* boxedVector = ozmirt_value_box(vector4, &sameNumbers);
    OzmirtMethod* equals = Method(quaternion, "Equals", 1);
    EXPECT_TRUE(Unboxed<bool>(Invoke(equals, &q, {boxedQuaternion})));
    EXPECT_FALSE(Unboxed<bool>(Invoke(equals, &q, {boxedVector})));
    EXPECT_FALSE(Unboxed<bool>(Invoke(equals, &q, {nullptr})));

    VirelEngine::Rect r(NAN, 0, 1, 1);
    OzmirtClass* rect = CoreClass("Rect");
    EXPECT_TRUE(Unboxed<bool>(Invoke(Method(rect, "Equals", 1), &r, {ozmirt_value_box(rect, &r)})));
    // The operator compares with ==, so the NaN in x makes this rectangle unequal to itself,
    // although Equals has just called it equal. Both answers are expected.
    EXPECT_TRUE(Unboxed<bool>(Invoke(Method(rect, "op_Inequality", 2), nullptr, {&r, &r})));
}

TEST(ScriptValueTypes, IndexersRaiseOutsideTheirComponents)
{
    struct Case
    {
        const char* className;
        int32_t index;
        bool raises;
    } cases[] = {{"Vector2", 1, false}, {"Vector2", 2, true},  {"Vector3", 3, true},
                 {"Vector4", 3, false}, {"Vector4", -1, true}, {"Vector3", 2, false}};
    for (const Case& c : cases)
    {
        // Four floats stand in as the instance for all three vector types. Index 2 on Vector2
        // therefore has a real float behind it, and only the indexer's range check can raise.
        float components[4] = {1, 2, 3, 4};
        int32_t index = c.index;
        const Call call = Invoke(Method(CoreClass(c.className), "get_Item", 1), components, {&index});
        EXPECT_EQ(c.raises ? "System.IndexOutOfRangeException" : "", call.raised) << c.className << " " << c.index;
        // The array may be read only for an index that is in range, since one of the cases is -1.
        if (!c.raises)
        {
            EXPECT_EQ(components[c.index], Unboxed<float>(call));
        }
    }
    VirelEngine::Matrix4x4 m = VirelEngine::Matrix4x4::identity();
    // Columns run from 0 to 3, so 4 is the first index outside.
    int32_t column = 4;
    EXPECT_EQ("System.IndexOutOfRangeException",
              Invoke(Method(CoreClass("Matrix4x4"), "ColumnAt", 1), &m, {&column}).raised);
}

TEST(ScriptValueTypes, ConversionsGoThroughTheSaturatingHelper)
{
    OzmirtClass* color32 = CoreClass("Color32");
    OzmirtClass* color = CoreClass("Color");
    VirelEngine::Color c(1.2f, -0.1f, 0.5f, NAN);
    // The parameter class is given because conversion operators share the name op_Implicit and
    // differ only in what they take.
    const VirelEngine::Color32 converted =
        Unboxed<VirelEngine::Color32>(Invoke(Method(color32, "op_Implicit", 1, color), nullptr, {&c}));
    EXPECT_EQ(255, converted.r);
    EXPECT_EQ(0, converted.g);
    // 0.5 * 255 is 127.5, and the fraction is cut off, where rounding would give 128. The other
    // channels are clamped first, 1.2 to 255 and -0.1 to 0, and NaN becomes 0.
    EXPECT_EQ(127, converted.b);
    EXPECT_EQ(0, converted.a);
    float value = 2.5f;
    // The halfway value 2.5 goes to the even neighbour 2; rounding halves up would give 3.
    EXPECT_EQ(2, Unboxed<int32_t>(Invoke(Method(CoreClass("Mathf"), "RoundAsInt", 1), nullptr, {&value})));
}
} // namespace
