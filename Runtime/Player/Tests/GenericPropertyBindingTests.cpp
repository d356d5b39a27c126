/*
 * Checks that a property path registered with a binding can be found again by its hash, then read
 * and written. The fixture registers the light's fourteen paths with one getter and one setter,
 * and the slot number carried in the bound value tells those two which float to touch. A curve
 * first gets its attribute from the path, is then bound to a target object, and after that moves
 * values. The floats and the last target are globals shared by the tests, so the fixture's set-up
 * clears them.
 */
#include "Runtime/Player/GenericPropertyBinding.h"

#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace
{
// The light's animatable properties, each backed by one slot of this array.
const char* const kLightPaths[] = {"m_Color.r",
                                   "m_Color.g",
                                   "m_Color.b",
                                   "m_Color.a",
                                   "m_CookieSize",
                                   "m_DrawHalo",
                                   "m_Intensity",
                                   "m_Range",
                                   "m_Shadows.m_Strength",
                                   "m_Shadows.m_Bias",
                                   "m_Shadows.m_NormalBias",
                                   "m_Shadows.m_NearPlane",
                                   "m_SpotAngle",
                                   "m_ColorTemperature"};
const int kLightPathCount = sizeof(kLightPaths) / sizeof(kLightPaths[0]);
float s_Values[GenericPropertyBinding::kMaxProperties];
Object* s_LastTarget;

// Serves every registered property: customValue is the slot, numbered in order of registration, so
// m_Range, the eighth path, reads s_Values[7]. Keeping the target lets a test see which object
// arrived.
float GetSlot(Object& target, const BoundValue& bound)
{
    s_LastTarget = &target;
    return s_Values[bound.customValue];
}

void SetSlot(Object& target, const BoundValue& bound, float value)
{
    s_LastTarget = &target;
    s_Values[bound.customValue] = value;
}

class GenericPropertyBindingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Float = GetTypeRegistry()->FindByName("float");
        // Order matters: the first path registered gets slot 0 and the next slot 1, and the tests
        // below rely on those numbers.
        for (const char* path : kLightPaths)
            m_Binding.Register(path, m_Float, &GetSlot, &SetSlot);
        std::memset(s_Values, 0, sizeof(s_Values));
        s_LastTarget = nullptr;
        m_Target = Object::Produce<GameObject>();
    }
    void TearDown() override { Object::Delete(m_Target); }

    const TypeRecord* m_Float = nullptr;
    GenericPropertyBinding m_Binding;
    GameObject* m_Target = nullptr;
};

TEST(GenericPropertyHashTest, PathHashIsZlibsCrc32)
{
    for (const char* path : {"", "m_Intensity", "m_intensity", "m_Parameters.widthMultiplier"})
    {
        // zlib's crc32 with a null buffer returns its starting value, which the outer call then
        // carries over the path's bytes, without the terminating NUL.
        const uLong expected =
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(path), static_cast<uInt>(std::strlen(path)));
        EXPECT_EQ(static_cast<uint32_t>(expected), ComputeCRC32(path, std::strlen(path))) << path;
    }
}

TEST_F(GenericPropertyBindingTest, CurvesResolveByTheExactPath)
{
    ASSERT_NE(nullptr, m_Float);
    EXPECT_EQ(static_cast<uint32_t>(kLightPathCount), m_Binding.GetPropertyCount());
    // The near misses differ from a registered path by case, by a trailing space or by asking for
    // an object reference.
    const struct
    {
        const char* path;
        bool isPPtr;
        bool resolves;
    } cases[] = {
        {"m_Intensity", false, true},   {"m_Color.r", false, true},  {"m_intensity", false, false},
        {"m_Intensity ", false, false}, {"m_Unknown", false, false}, {"m_Intensity", true, false},
    };
    for (const auto& c : cases)
    {
        CurveBinding binding;
        // Finding 77 again afterwards shows that a refused path leaves the attribute as it was.
        binding.attribute = 77;
        EXPECT_EQ(c.resolves, m_Binding.GenerateBinding(core::string(c.path), c.isPPtr, binding)) << c.path;
        if (c.resolves)
            EXPECT_EQ(ComputeCRC32(c.path, std::strlen(c.path)), binding.attribute) << c.path;
        else
            EXPECT_EQ(77u, binding.attribute) << c.path;
    }
}

TEST_F(GenericPropertyBindingTest, BoundPropertiesReadAndWriteThroughTheirFunctions)
{
    CurveBinding binding;
    ASSERT_TRUE(m_Binding.GenerateBinding(core::string("m_Color.r"), false, binding));
    BoundValue bound;
    EXPECT_EQ(m_Float, m_Binding.BindValue(*m_Target, binding, bound));
    EXPECT_EQ(0, bound.customValue);

    ASSERT_TRUE(m_Binding.GenerateBinding(core::string("m_Range"), false, binding));
    EXPECT_EQ(m_Float, m_Binding.BindValue(*m_Target, binding, bound));
    EXPECT_EQ(7, bound.customValue);
    m_Binding.SetFloatValue(bound, 12.5f);
    EXPECT_EQ(12.5f, s_Values[7]);
    EXPECT_EQ(m_Target, s_LastTarget);
    // Changing the slot directly shows that the getter runs at the time of the read: the result is
    // 3, not the 12.5 written through the binding.
    s_Values[7] = 3.0f;
    EXPECT_EQ(3.0f, m_Binding.GetFloatValue(bound));

    // An object-reference curve is never bound, whatever its attribute.
    CurveBinding reference = binding;
    reference.isPPtrCurve = 1;
    BoundValue untouched;
    EXPECT_EQ(nullptr, m_Binding.BindValue(*m_Target, reference, untouched));
    EXPECT_EQ(0, untouched.customValue);
    EXPECT_EQ(0, m_Binding.GetPPtrValue(bound));
    EXPECT_TRUE(m_Binding.GetAttributeText(binding).empty());
}

TEST_F(GenericPropertyBindingTest, ASeventeenthPropertyIsRefused)
{
    // Fourteen light paths plus these two make sixteen, the most a binding takes.
    m_Binding.Register("m_ReceiveShadows", m_Float, &GetSlot, &SetSlot);
    m_Binding.Register("m_Parameters.widthMultiplier", m_Float, &GetSlot, &SetSlot);
    ASSERT_EQ(16u, m_Binding.GetPropertyCount());
    // Created after the accepted registrations, so the count of 1 belongs to the refused one.
    ErrorLogCounter errors;
    m_Binding.Register("m_Extra", m_Float, &GetSlot, &SetSlot);
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ(16u, m_Binding.GetPropertyCount());
    CurveBinding binding;
    EXPECT_FALSE(m_Binding.GenerateBinding(core::string("m_Extra"), false, binding));
    EXPECT_TRUE(m_Binding.GenerateBinding(core::string("m_Parameters.widthMultiplier"), false, binding));
}
} // namespace
