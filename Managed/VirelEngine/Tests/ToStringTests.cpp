// The texts of the value types' ToString: their components through the engine's formatting
// (invariant culture), boxed vectors through their own ToString.
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Bounds.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using namespace VirelEngine;

// Calls the parameterless ToString with the address of the plain C++ value as its instance. An
// exception is reported with EXPECT, because the ASSERT forms of the test library cannot be used
// in a function that returns a value.
std::string TextOf(const char* className, void* value)
{
    OzmirtClass* klass = virelenginetest::CoreClass("VirelEngine", className);
    const virelenginetest::CallResult result =
        virelenginetest::Call(virelenginetest::FindMethod(klass, "ToString", 0), value);
    EXPECT_EQ(nullptr, result.exception) << className << ": " << virelenginetest::MessageOf(result.exception);
    return virelenginetest::Utf8(reinterpret_cast<OzmirtString*>(result.reference));
}

TEST(ScriptValueTypes, ToStringFormatsTheComponents)
{
    virelenginetest::StartRuntime();
    // 1.25 is exact in binary and prints as 1.3, so a half is rounded away from zero. In the next
    // vector 2.04 rounds down to 2.0 and -3.06 to -3.1.
    Vector2 v2(1.25f, -2);
    Vector3 v3(1, 2.04f, -3.06f);
    Vector4 v4(0, 0.5f, 1, 2);
    Quaternion q(0, 0, 0, 1);
    Color c(1, 0.5f, 0.25f, 1);
    Color32 c32(255, 0, 127, 1);
    Rect r(1, 2, 3.5f, 4);
    // The direction is brought to length 1, so (0, 0, 2) prints as (0.0, 0.0, 1.0).
    Ray ray(Vector3(1, 2, 3), Vector3(0, 0, 2));
    // Made from a normal and a point on the plane. The distance is the negated dot product of the
    // two: -(1 * 2) = -2.
    Plane plane(Vector3(0, 1, 0), Vector3(0, 2, 0));
    // The second argument is the full size, while the text shows the extents, which are half of
    // it: (2, 4, 6) becomes (1, 2, 3).
    Bounds bounds(Vector3(1, 1, 1), Vector3(2, 4, 6));
    Matrix4x4 identity = Matrix4x4::identity();
    const struct
    {
        const char* className;
        void* value;
        std::string expected;
    } cases[] = {
        {"Vector2", &v2, "(1.3, -2.0)"},
        {"Vector3", &v3, "(1.0, 2.0, -3.1)"},
        {"Vector4", &v4, "(0.0, 0.5, 1.0, 2.0)"},
        {"Quaternion", &q, "(0.0, 0.0, 0.0, 1.0)"},
        {"Color", &c, "RGBA(1.000, 0.500, 0.250, 1.000)"},
        {"Color32", &c32, "RGBA(255, 0, 127, 1)"},
        {"Rect", &r, "(x:1.00, y:2.00, width:3.50, height:4.00)"},
        {"Ray", &ray, "Origin: (1.0, 2.0, 3.0), Dir: (0.0, 0.0, 1.0)"},
        {"Plane", &plane, "(normal:(0.0, 1.0, 0.0), distance:-2.0)"},
        {"Bounds", &bounds, "Center: (1.0, 1.0, 1.0), Extents: (1.0, 2.0, 3.0)"},
        {"Matrix4x4", &identity,
         "1.00000\t0.00000\t0.00000\t0.00000\n0.00000\t1.00000\t0.00000\t0.00000\n"
         "0.00000\t0.00000\t1.00000\t0.00000\n0.00000\t0.00000\t0.00000\t1.00000\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, TextOf(c.className, c.value)) << c.className;
}
} // namespace
