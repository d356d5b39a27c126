/*
 * Checks the value semantics of StateColorSet through the script runtime, calling its managed
 * methods by name rather than as C++ functions. The fixture starts the runtime, then gives each
 * test a fresh default set and ways to reach the equality operators and both Equals overloads.
 * Tests copy a set, change one field and compare the pair through every form of equality. The last
 * test also asks the rename registry which older field names are still accepted.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/StateColorSet.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <gtest/gtest.h>

#include <string>

using namespace virelenginetest;
using VirelEngine::Color;
using VirelEngineUI::StateColorSet;

namespace
{
class StateColorSetTest : public testing::Test
{
protected:
    void SetUp() override { StartRuntime(); }
    StateColorSet Defaults()
    {
        // A null target makes this a static call. The record comes back boxed, and returning by
        // value copies it out of the box, so a test may change its set freely.
        CallResult result = Call(StateColorSet::s_Class, "get_Defaults", nullptr);
        EXPECT_EQ(nullptr, result.exception);
        return *static_cast<StateColorSet*>(ozmirt_object_unbox(result.reference));
    }
    bool Equals(StateColorSet a, StateColorSet b)
    {
        return Call(FindMethod(StateColorSet::s_Class, "op_Equality", 2), nullptr, {&a, &b}).AsBool();
    }
    // The Equals overload taking a record (typed) or an object.
    static OzmirtMethod* EqualsTaking(bool typed)
    {
        // Both overloads share the name Equals, so they are told apart by the type of their first
        // parameter. The iterator has to start as null, and null is returned when no overload
        // matches, so callers check the result before calling it.
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(StateColorSet::s_Class, &iterator))
            if (std::string(ozmirt_method_get_name(method)) == "Equals" &&
                (ozmirt_method_get_param_type(method, 0) == ozmirt::TypeOf(StateColorSet::s_Class)) == typed)
                return method;
        return nullptr;
    }
};

TEST_F(StateColorSetTest, TheDefaultsComeFromEightBitColoursAndAreFreshEachTime)
{
    StateColorSet first = Defaults();
    EXPECT_TRUE(first.m_NormalColor.EqualsValue(Color(1.0f, 1.0f, 1.0f, 1.0f)));
    // The expected fractions are bytes over 255: 245 / 255 = 0.9607843, 200 / 255 = 0.78431374 and
    // 128 / 255 = 0.5019608.
    EXPECT_FLOAT_EQ(0.9607843f, first.m_HighlightedColor.r);
    EXPECT_FLOAT_EQ(0.78431374f, first.m_PressedColor.g);
    EXPECT_FLOAT_EQ(0.5019608f, first.m_DisabledColor.a);
    EXPECT_FLOAT_EQ(1.0f, first.m_ColorMultiplier);
    EXPECT_FLOAT_EQ(0.1f, first.m_FadeDuration);
    first.m_FadeDuration = 3.0f;
    EXPECT_FLOAT_EQ(0.1f, Defaults().m_FadeDuration);
}

TEST_F(StateColorSetTest, ColoursCompareApproximatelyAndTheRestExactly)
{
    struct Case
    {
        const char* name;
        void (*change)(StateColorSet&);
        bool equal;
    };
    // Each change is large enough to alter the stored float, so a true result can only come from
    // tolerance. Near 1.0 neighbouring floats lie about 1.2e-7 apart, so adding 1e-6 to the
    // multiplier gives a different number.
    const Case cases[] = {
        {"colours within 1e-6", [](StateColorSet& s) { s.m_PressedColor.r += 1e-6f; }, true},
        {"a colour 1e-3 away", [](StateColorSet& s) { s.m_DisabledColor.a += 1e-3f; }, false},
        {"a tiny fade difference", [](StateColorSet& s) { s.m_FadeDuration += 1e-7f; }, false},
        {"a tiny multiplier difference", [](StateColorSet& s) { s.m_ColorMultiplier += 1e-6f; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StateColorSet a = Defaults();
        StateColorSet b = a;
        c.change(b);
        EXPECT_EQ(c.equal, Equals(a, b));
        EXPECT_EQ(!c.equal, Call(FindMethod(StateColorSet::s_Class, "op_Inequality", 2), nullptr, {&a, &b}).AsBool());
        ASSERT_NE(nullptr, EqualsTaking(true));
        EXPECT_EQ(c.equal, Call(EqualsTaking(true), &a, {&b}).AsBool());
        ASSERT_NE(nullptr, EqualsTaking(false));
        // The object overload needs a reference, so b is boxed first; the record overload above
        // takes its address directly.
        EXPECT_EQ(c.equal, Call(EqualsTaking(false), &a, {ozmirt_value_box(StateColorSet::s_Class, &b)}).AsBool());
    }
}

TEST_F(StateColorSetTest, AnotherTypeIsNeverEqualAndFormerNamesAreRead)
{
    StateColorSet set = Defaults();
    OzmirtObject* text = reinterpret_cast<OzmirtObject*>(ozmirt_string_new("normal"));
    OzmirtMethod* untyped = EqualsTaking(false);
    ASSERT_NE(nullptr, untyped);
    // A string is a valid object argument but not a StateColorSet: the answer has to be false,
    // without a cast exception. The null passed below has to give false as well.
    CallResult result = Call(untyped, &set, {text});
    EXPECT_EQ(nullptr, result.exception);
    EXPECT_FALSE(result.AsBool());
    EXPECT_FALSE(Call(untyped, &set, {nullptr}).AsBool());
    const FieldRenameRegistry& renames = GetFieldRenameRegistry();
    // One field can have several former names: both m_SelectedColor and highlightedColor lead to
    // m_HighlightedColor.
    EXPECT_TRUE(renames.IsFormerName("StateColorSet", "m_HighlightedColor", "m_SelectedColor"));
    EXPECT_TRUE(renames.IsFormerName("StateColorSet", "m_HighlightedColor", "highlightedColor"));
    EXPECT_TRUE(renames.IsFormerName("StateColorSet", "m_FadeDuration", "fadeDuration"));
}
} // namespace
