// Textures, sprites, the atlas request hook and the tracked references over stand-in internal
// calls: what the script side adds to the native calls (creation defaults, refused size
// changes, the atlas callback, pointer equality) and what it passes through.
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
std::vector<std::string> s_Calls;

// Folds all the arguments into one log line, so a single string comparison checks every default at
// once. A null native pointer is logged as "own", anything else as "external".
void Create(Texture2D*, int32_t width, int32_t height, int32_t format, bool mipMaps, bool linear, void* native)
{
    s_Calls.push_back("create " + std::to_string(width) + "x" + std::to_string(height) + " format " +
                      std::to_string(format) + (mipMaps ? " mips" : " no mips") + (linear ? " linear" : " sRGB") +
                      (native == nullptr ? " own" : " external"));
}
// Looks at the value before writing to it, so the log tells whether the caller handed over a
// zeroed vector. The two numbers differ, so swapped coordinates would show as well.
void MinSize(Sprite*, Vector2* size)
{
    s_Calls.push_back(size->x == 0.0f && size->y == 0.0f ? "min size zeroed" : "min size dirty");
    size->x = 12.0f;
    size->y = 34.0f;
}
void RegisterAtlas(U2D::SpriteAtlas* atlas)
{
    s_Calls.push_back(atlas != nullptr ? "register atlas" : "register null");
}

// The listener scripts subscribe: notes the tag and calls the callback with a new atlas.
void Listener(OzmirtString* tag, OzmirtObject* callback)
{
    s_Calls.push_back("listener " + Utf8(tag));
    OzmirtObject* atlas = ozmirt_object_new(U2D::SpriteAtlas::s_Class);
    // An atlas is a reference, so the array holds the object pointer itself and not the address of
    // a variable.
    void* arguments[] = {atlas};
    // The callback runs before the listener returns, which puts "register atlas" right after the
    // listener's entry in the log.
    ozmirt::InvokeDelegate(callback, arguments);
}

// Declares the managed method that wraps Listener, once, and keeps it for later calls. The
// signature is spelled out because the OzmirtObject* parameter does not tell which delegate class
// the callback has; it has to match the atlas request delegate that is made from this method.
OzmirtMethod* ListenerMethod()
{
    static OzmirtMethod* s_Method = nullptr;
    if (s_Method == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("SpriteAtlasTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "SpriteAtlasTests", "Listener",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Method = ozmirt::AddStaticMethodTyped<&Listener>(
            klass, "OnAtlasRequested", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
            {ozmirt::TypeOf(ozmirt::CorlibClass("System", "String")),
             ozmirt::TypeOf(U2D::SpriteAtlasManager::s_RegistrationClass)});
    }
    return s_Method;
}

// A static field of the class, read from its static data.
template <typename T> T StaticValue(OzmirtClass* klass, const char* name)
{
    // Stays zeroed when the field is not found, so the caller gets a defined value along with the
    // failed expectation.
    T value{};
    OzmirtField* field = ozmirt_class_get_field_from_name(klass, name);
    EXPECT_NE(nullptr, field) << name;
    // Copies sizeof(T) bytes from the field's offset in the static data, so T has to have the size
    // of the managed field. Nothing here runs the static constructor; a caller that needs its
    // values initialises the class first.
    if (field != nullptr)
        std::memcpy(&value, static_cast<char*>(ozmirt_class_get_static_data(klass)) + ozmirt_field_get_offset(field),
                    sizeof(T));
    return value;
}

class SpritesAndTextures : public testing::Test
{
protected:
    void SetUp() override
    {
        AddStandIns({{"VirelEngine.Texture2D::Internal_Create", StandInFunction<&Create>()},
                     {"VirelEngine.Sprites.DataUtility::Internal_GetMinSize", StandInFunction<&MinSize>()},
                     {"VirelEngine.U2D.SpriteAtlasManager::Register", StandInFunction<&RegisterAtlas>()}});
        s_Calls.clear();
    }
};

TEST_F(SpritesAndTextures, ANewTexture2DAsksForFormat4WithMipMapsAndSRGBSampling)
{
    OzmirtClass* texture2D = CoreClass("VirelEngine", "Texture2D");
    OzmirtObject* texture = ozmirt_object_new(texture2D);
    int32_t width = 2, height = 3;
    ASSERT_EQ(nullptr, Call(texture2D, ".ctor", texture, {&width, &height}).exception);
    // Only 2 and 3 were passed in. The format, the mip maps, the sRGB sampling and the null native
    // pointer come from the constructor.
    EXPECT_EQ(std::vector<std::string>{"create 2x3 format 4 mips sRGB own"}, s_Calls);
}

TEST_F(SpritesAndTextures, TheSizeOfAnExistingTextureCannotBeSet)
{
    OzmirtClass* texture = CoreClass("VirelEngine", "Texture");
    OzmirtObject* object = ozmirt_object_new(CoreClass("VirelEngine", "Texture2D"));
    int32_t size = 64;
    for (const char* setter : {"set_width", "set_height"})
    {
        const CallResult result = Call(texture, setter, object, {&size});
        EXPECT_EQ("System.Exception", ClassNameOf(result.exception)) << setter;
        // Only the presence of a message is checked, not its wording.
        EXPECT_FALSE(MessageOf(result.exception).empty()) << setter;
    }
    EXPECT_TRUE(s_Calls.empty());
}

TEST_F(SpritesAndTextures, MinSizeIsWhatTheNativeSideWroteIntoAZeroedValue)
{
    Vector2 size;
    Sprite* sprite = reinterpret_cast<Sprite*>(ozmirt_object_new(Sprite::s_Class));
    // GetMinSize is called directly as a C++ function here. RunAsManaged hands back the exception
    // raised inside, null for none, and the result leaves the lambda through the captured
    // variable.
    ASSERT_EQ(nullptr, RunAsManaged([&] { size = Sprites::DataUtility::GetMinSize(sprite); }));
    EXPECT_EQ(std::vector<std::string>{"min size zeroed"}, s_Calls);
    EXPECT_EQ(12.0f, size.x);
    EXPECT_EQ(34.0f, size.y);
}

TEST_F(SpritesAndTextures, AnAtlasRequestReachesTheListenersWithACallbackThatRegisters)
{
    OzmirtClass* manager = CoreClass("VirelEngine.U2D", "SpriteAtlasManager");
    // This is the address of the static slot that holds the subscribed delegate, so the test
    // subscribes by writing to it. The slot outlives the test and is therefore set to null both
    // before the first request and at the end.
    OzmirtObject** listeners = U2D::SpriteAtlasManager::AtlasRequestedField();
    *listeners = nullptr;
    OzmirtString* tag = ozmirt_string_new("pins");
    CallResult answer = Call(manager, "RequestAtlas", nullptr, {tag});
    ASSERT_EQ(nullptr, answer.exception);
    EXPECT_FALSE(answer.AsBool()) << "nobody listens";
    // Has to be read before the request that has a listener, because the field is static and that
    // request needs a callback.
    EXPECT_EQ(nullptr, StaticValue<OzmirtObject*>(manager, "registration")) << "no callback is made for nobody";

    OzmirtObject* listener = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&] {
                               // The target is null because the listener is a static method.
                               listener = ozmirt::CreateDelegate(U2D::SpriteAtlasManager::s_AtlasRequestClass, nullptr,
                                                                 ListenerMethod());
                           }));
    *listeners = listener;
    answer = Call(manager, "RequestAtlas", nullptr, {tag});
    ASSERT_EQ(nullptr, answer.exception) << MessageOf(answer.exception);
    EXPECT_TRUE(answer.AsBool());
    // Two entries in this order show the whole round trip: the request passes the tag to the
    // listener, and the atlas given to the callback reaches the native Register.
    EXPECT_EQ((std::vector<std::string>{"listener pins", "register atlas"}), s_Calls);
    *listeners = nullptr;
}

TEST_F(SpritesAndTextures, TrackedReferencesCompareByTheirNativePointer)
{
    TrackedReference* a = reinterpret_cast<TrackedReference*>(ozmirt_object_new(TrackedReference::s_Class));
    TrackedReference* b = reinterpret_cast<TrackedReference*>(ozmirt_object_new(TrackedReference::s_Class));
    // m_Ptr is left unset here, and the null it holds from allocation makes this object compare
    // equal to a null reference.
    TrackedReference* gone = reinterpret_cast<TrackedReference*>(ozmirt_object_new(TrackedReference::s_Class));
    // Only the address of this variable matters. Two distinct objects share it, so their equality
    // cannot come from comparing object identity.
    int native = 0;
    a->m_Ptr = &native;
    b->m_Ptr = &native;
    struct Case
    {
        TrackedReference* x;
        TrackedReference* y;
        bool equal;
    };
    // Null is tried on the left, on the right and on both sides, since the operators are static
    // and must cope with a missing operand in either place.
    const Case cases[] = {
        {a, b, true},          {a, gone, false},    {gone, nullptr, true},
        {nullptr, gone, true}, {a, nullptr, false}, {nullptr, nullptr, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.equal, Call(TrackedReference::s_Class, "op_Equality", nullptr, {c.x, c.y}).AsBool());
        // Inequality is checked on the same pairs and has to be the exact opposite, including the
        // pairs with null.
        EXPECT_EQ(!c.equal, Call(TrackedReference::s_Class, "op_Inequality", nullptr, {c.x, c.y}).AsBool());
    }
    EXPECT_TRUE(Call(TrackedReference::s_Class, "Equals", a, {b}).AsBool());
    // A plain object is treated like null by Equals. That makes it unequal to the reference with a
    // live pointer, but equal to the one whose pointer is null.
    OzmirtObject* notTracked = ozmirt_object_new(ozmirt::CorlibClass("System", "Object"));
    EXPECT_FALSE(Call(TrackedReference::s_Class, "Equals", a, {notTracked}).AsBool());
    EXPECT_TRUE(Call(TrackedReference::s_Class, "Equals", gone, {notTracked}).AsBool())
        << "what is no tracked reference compares as null";
    // The hash is the pointer cut to its low 32 bits: an address of 0x00007FFF12345678 would give
    // 0x12345678.
    EXPECT_EQ(int32_t(reinterpret_cast<intptr_t>(&native)),
              Call(TrackedReference::s_Class, "GetHashCode", a).AsInt32());
}

TEST_F(SpritesAndTextures, MathConstantsAndAttributeDefaults)
{
    OzmirtClass* constants = CoreClass("VirelEngine", "InternalMathConstants");
    // StaticValue reads raw memory and does not trigger the static constructor, so without this
    // step the constants could still be unset.
    ozmirt::EnsureClassInitialized(constants);
    // This is the smallest normal float, 2^-126. The literal in the next check rounds to the
    // smallest denormal, 2^-149.
    EXPECT_EQ(1.17549435e-38f, StaticValue<float>(constants, "FloatMinNormal"));
    EXPECT_EQ(1.4e-45f, StaticValue<float>(constants, "FloatMinDenormal"));
    EXPECT_TRUE(StaticValue<bool>(constants, "IsFlushToZeroEnabled"));

    OzmirtClass* spacing = CoreClass("VirelEngine", "InspectorSpacingAttribute");
    OzmirtObject* attribute = ozmirt_object_new(spacing);
    ASSERT_EQ(nullptr, Call(spacing, ".ctor", attribute).exception);
    float height = 0;
    // For an instance field the offset counts from the start of the object, header included, so it
    // is added to the object pointer itself.
    std::memcpy(&height,
                reinterpret_cast<char*>(attribute) +
                    ozmirt_field_get_offset(ozmirt_class_get_field_from_name(spacing, "height")),
                sizeof(height));
    // The constructor was called without arguments, so 8 is its own default.
    EXPECT_EQ(8.0f, height);

    OzmirtClass* rule = CoreClass("VirelEngine", "TypeInferenceRuleTextAttribute");
    OzmirtObject* text = ozmirt_object_new(rule);
    OzmirtType* string = ozmirt::TypeOf(ozmirt::CorlibClass("System", "String"));
    // The address of the single type serves as a one-element array of parameter types, which
    // selects the constructor that takes one string.
    ASSERT_EQ(nullptr,
              Call(ozmirt_class_get_constructor(rule, kOzmirtBindingInstance | kOzmirtBindingPublic, &string, 1), text,
                   {ozmirt_string_new("first argument")})
                  .exception);
    EXPECT_EQ("first argument", Utf8(reinterpret_cast<OzmirtString*>(Call(rule, "ToString", text).reference)));
}
} // namespace
