// Render textures and the coroutine entry points over stand-in internal calls: the order of the
// render texture's creation calls and its colour-space rule, the one-byte answer of
// InvokeMoveNext, and InvokeMember's search of the behaviour's own classes.
#include "Managed/VirelEngine/ScreenAndRendering.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
std::vector<std::string> s_Calls;
// What get_activeColorSpace answers. With 1 the constructor is expected to switch sRGB on, with 0
// to switch it off.
int32_t s_ColorSpace = 0;

void Create(OzmirtObject*)
{
    s_Calls.push_back("create");
}
void SetWidth(OzmirtObject*, int32_t width)
{
    s_Calls.push_back("width " + std::to_string(width));
}
void SetHeight(OzmirtObject*, int32_t height)
{
    s_Calls.push_back("height " + std::to_string(height));
}
void SetDepth(OzmirtObject*, int32_t depth)
{
    s_Calls.push_back("depth " + std::to_string(depth));
}
void SetFormat(OzmirtObject*, int32_t format)
{
    s_Calls.push_back("format " + std::to_string(format));
}
void SetSRGB(OzmirtObject*, bool on)
{
    s_Calls.push_back(on ? "sRGB on" : "sRGB off");
}
int32_t ActiveColorSpace()
{
    return s_ColorSpace;
}

// A behaviour-like script class: a counting enumerator's MoveNext and two members to invoke.
struct Counter
{
    // Has to stay the first member, so that a Counter* and an OzmirtObject* to the same instance
    // can be cast into each other.
    OzmirtObject header;
    int32_t left;
};
// The decrement happens on every call, even after the end: with left at 1 the first call answers
// true and leaves 0, the second answers false and leaves -1. The test reads left to see whether a
// call took place.
bool CounterMoveNext(Counter* self)
{
    return self->left-- > 0;
}
OzmirtString* Greet(Counter*, OzmirtString* name)
{
    s_Calls.push_back("greet " + Utf8(name));
    return ozmirt_string_new("hello");
}
// Takes and returns a bare int32, so a call through InvokeMember needs the argument unboxed and
// the result boxed.
int32_t Twice(Counter*, int32_t value)
{
    return value * 2;
}
void Poke(Counter*)
{
    s_Calls.push_back("poke");
}

// Declares the class on the first call and returns the same one afterwards, so the image and its
// methods are made once for all tests. The parent is System.Object, which leaves Counter as the
// only class with methods of the script's own.
OzmirtClass* CounterClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("SetupCoroutineTests.dll");
        s_Class = ozmirt::DeclareClass(image, "SetupCoroutineTests", "Counter", ozmirt::CorlibClass("System", "Object"),
                                       sizeof(Counter));
        ozmirt::AddInstanceMethod<&CounterMoveNext>(s_Class, "MoveNext");
        // The private attribute lets the Greet call below show that InvokeMember also finds
        // methods that are not public.
        ozmirt::AddInstanceMethod<&Greet>(s_Class, "Greet", kOzmirtMethodAttrPrivate);
        ozmirt::AddInstanceMethod<&Twice>(s_Class, "Twice");
        ozmirt::AddInstanceMethod<&Poke>(s_Class, "Poke");
    }
    return s_Class;
}

class ScreenAndRendering : public testing::Test
{
protected:
    void SetUp() override
    {
        AddStandIns({{"VirelEngine.RenderTexture::Internal_CreateRenderTexture", StandInFunction<&Create>()},
                     {"VirelEngine.RenderTexture::Internal_SetWidth", StandInFunction<&SetWidth>()},
                     {"VirelEngine.RenderTexture::Internal_SetHeight", StandInFunction<&SetHeight>()},
                     {"VirelEngine.RenderTexture::set_depth", StandInFunction<&SetDepth>()},
                     {"VirelEngine.RenderTexture::set_format", StandInFunction<&SetFormat>()},
                     {"VirelEngine.RenderTexture::Internal_SetSRGBReadWrite", StandInFunction<&SetSRGB>()},
                     {"VirelEngine.QualitySettings::get_activeColorSpace", StandInFunction<&ActiveColorSpace>()}});
        // s_ColorSpace is not reset here, so a test that depends on it has to set it first.
        s_Calls.clear();
    }
};

TEST_F(ScreenAndRendering, ARenderTextureIsCreatedSizedAndReadsSRGBExactlyInALinearProject)
{
    OzmirtClass* klass = CoreClass("VirelEngine", "RenderTexture");
    OzmirtType* int32 = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
    // The constructor is looked up by its exact parameter types, three int32, rather than by name
    // and count.
    OzmirtType* three[] = {int32, int32, int32};
    OzmirtMethod* constructor =
        ozmirt_class_get_constructor(klass, kOzmirtBindingInstance | kOzmirtBindingPublic, three, 3);
    // The colour space changes between two constructions in one process, so an answer remembered
    // from the first texture would fail the second round.
    for (int32_t colorSpace : {1, 0})
    {
        s_ColorSpace = colorSpace;
        s_Calls.clear();
        OzmirtObject* texture = ozmirt_object_new(klass);
        // Value arguments are passed by address, so they need variables that live until the call
        // returns.
        int32_t width = 256, height = 128, depth = 24;
        ASSERT_EQ(nullptr, Call(constructor, texture, {&width, &height, &depth}).exception);
        // Format 7 is not among the arguments; the constructor supplies it. The sRGB switch is
        // expected last, after size, depth and format.
        EXPECT_EQ((std::vector<std::string>{"create", "width 256", "height 128", "depth 24", "format 7",
                                            colorSpace == 1 ? "sRGB on" : "sRGB off"}),
                  s_Calls);
    }
}

TEST_F(ScreenAndRendering, InvokeMoveNextStoresTheAnswerAsOneByteAndRefusesAZeroAddress)
{
    OzmirtClass* setup = CoreClass("VirelEngine", "SetupCoroutine");
    Counter* counter = reinterpret_cast<Counter*>(ozmirt_object_new(CounterClass()));
    counter->left = 1;
    // Both bytes start at 0xAA, which is neither 0 nor 1. A changed answer[0] proves that the
    // result was written, and an untouched answer[1] proves that the store was no wider than one
    // byte.
    uint8_t answer[2] = {0xAA, 0xAA};
    // An address travels as the argument itself, as the native caller passes it.
    ASSERT_EQ(nullptr, Call(setup, "InvokeMoveNext", nullptr, {counter, answer}).exception);
    EXPECT_EQ(1, answer[0]);
    ASSERT_EQ(nullptr, Call(setup, "InvokeMoveNext", nullptr, {counter, answer}).exception);
    EXPECT_EQ(0, answer[0]);
    EXPECT_EQ(0xAA, answer[1]) << "one byte only";

    // The two calls above left the counter at -1. One more MoveNext would make it -2, so the check
    // below shows that the address is refused before the enumerator is advanced.
    const CallResult refused = Call(setup, "InvokeMoveNext", nullptr, {counter, nullptr});
    EXPECT_EQ("System.ArgumentException", ClassNameOf(refused.exception));
    EXPECT_EQ(-1, counter->left) << "MoveNext is not called";
}

TEST_F(ScreenAndRendering, InvokeMemberCallsTheBehavioursOwnMethodsOnly)
{
    OzmirtClass* setup = CoreClass("VirelEngine", "SetupCoroutine");
    OzmirtObject* counter = ozmirt_object_new(CounterClass());

    const CallResult greeted =
        Call(setup, "InvokeMember", nullptr, {counter, ozmirt_string_new("Greet"), ozmirt_string_new("Ada")});
    ASSERT_EQ(nullptr, greeted.exception) << MessageOf(greeted.exception);
    EXPECT_EQ("hello", Utf8(reinterpret_cast<OzmirtString*>(greeted.reference)));
    int32_t seven = 7;
    // InvokeMember takes its argument as an object, so the int has to be boxed. Here 7 goes in
    // boxed, Twice computes 14, and the answer comes back in a box that has to be unboxed.
    OzmirtObject* boxed = ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &seven);
    const CallResult doubled = Call(setup, "InvokeMember", nullptr, {counter, ozmirt_string_new("Twice"), boxed});
    ASSERT_EQ(nullptr, doubled.exception) << MessageOf(doubled.exception);
    ASSERT_NE(nullptr, doubled.reference);
    EXPECT_EQ(14, *static_cast<int32_t*>(ozmirt_object_unbox(doubled.reference)));
    // A null argument means a call without arguments, which is what lets Poke be found although it
    // takes none.
    ASSERT_EQ(nullptr, Call(setup, "InvokeMember", nullptr, {counter, ozmirt_string_new("Poke"), nullptr}).exception);
    // Twice writes nothing to the log, so three successful calls leave two entries.
    EXPECT_EQ((std::vector<std::string>{"greet Ada", "poke"}), s_Calls);

    struct Refusal
    {
        const char* name;
        OzmirtObject* argument;
        const char* exception;
    };
    // The last two rows separate two kinds of failure. Poke takes no parameter, so offering it a
    // boxed int finds no method at all. Twice does take one argument, so a string gets as far as
    // the type mismatch and raises ArgumentException instead.
    const Refusal refusals[] = {
        // The class library's own methods are not the behaviour's.
        {"GetHashCode", nullptr, "System.MissingMethodException"},
        {"ToString", nullptr, "System.MissingMethodException"},
        {"Missing", nullptr, "System.MissingMethodException"},
        {"Poke", boxed, "System.MissingMethodException"},
        {"Twice", reinterpret_cast<OzmirtObject*>(ozmirt_string_new("x")), "System.ArgumentException"},
    };
    for (const Refusal& r : refusals)
    {
        const CallResult result =
            Call(setup, "InvokeMember", nullptr, {counter, ozmirt_string_new(r.name), r.argument});
        EXPECT_EQ(r.exception, ClassNameOf(result.exception)) << r.name;
    }
}
} // namespace
