#include "Managed/VirelEngine/Playables.h"

#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Tests/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Playables;
using virelenginetest::Call;
using virelenginetest::CoreClass;

SystemType* s_Kind = nullptr;
char s_NativeStandIn[16];

bool NothingIsValid(const PlayableHandle*)
{
    return false;
}
SystemType* KindOf(const PlayableHandle* handle)
{
    return handle->m_NativeHandle != nullptr ? s_Kind : nullptr;
}
void BindScriptableObject(ScriptableObject* self)
{
    self->m_NativeObject = s_NativeStandIn;
}

void Start()
{
    virelenginetest::StartRuntime();
    virelenginetest::AddStandIns(
        {{"VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal(VirelEngine.Playables.PlayableHandle&)",
          virelenginetest::StandInFunction(&NothingIsValid)},
         {"VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf(VirelEngine.Playables.PlayableHandle&"
          ")",
          virelenginetest::StandInFunction(&KindOf)},
         {"VirelEngine.ScriptableObject::Internal_CreateScriptableObject(VirelEngine.ScriptableObject)",
          virelenginetest::StandInFunction(&BindScriptableObject)}});
}

TEST(Playables, NullHandlesDifferOnlyInTheirVersions)
{
    Start();
    const PlayableHandle none = PlayableHandle::Null();
    const PlayableOutputHandle noOutput = PlayableOutputHandle::Null();
    EXPECT_EQ(nullptr, none.m_NativeHandle);
    EXPECT_EQ(10, none.m_Version);
    EXPECT_EQ(nullptr, noOutput.m_NativeHandle);
    EXPECT_EQ(INT_MAX, noOutput.m_Version);
    const PlayableHandle zero = {nullptr, 0};
    EXPECT_FALSE(zero.EqualsValue(none));
    EXPECT_FALSE((PlayableOutputHandle{nullptr, 0}).EqualsValue(noOutput));
    EXPECT_TRUE(Playable::Null().EqualsValue(Playable{none}));
    EXPECT_TRUE(PlayableOutput::Null().EqualsValue(PlayableOutput{noOutput}));

    const struct
    {
        uintptr_t pointer;
        int32_t version;
        int32_t hash;
    } cases[] = {{0, 10, 10}, {0x12345678u, 3, int32_t(0x12345678u ^ 3u)}, {0x1ffffffffull, 1, int32_t(0xfffffffeu)}};
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, (PlayableHandle{reinterpret_cast<void*>(c.pointer), c.version}).GetHashCode()) << c.pointer;
    EXPECT_EQ(int32_t(INT_MAX), noOutput.GetHashCode());
}

TEST(Playables, ScriptMembersCompareByHandleAndVersion)
{
    Start();
    OzmirtClass* handleClass = CoreClass("VirelEngine.Playables", "PlayableHandle");
    ASSERT_EQ(PlayableHandle::s_Class, handleClass);
    PlayableHandle a = {reinterpret_cast<void*>(0x40), 2};
    PlayableHandle b = a;
    PlayableHandle c = {reinterpret_cast<void*>(0x40), 3};
    EXPECT_TRUE(Call(handleClass, "op_Equality", nullptr, {&a, &b}).AsBool());
    EXPECT_FALSE(Call(handleClass, "op_Equality", nullptr, {&a, &c}).AsBool());
    EXPECT_TRUE(Call(handleClass, "op_Inequality", nullptr, {&a, &c}).AsBool());
    // Equals(object) needs a boxed handle of exactly this class.
    OzmirtObject* boxed = ozmirt_value_box(handleClass, &b);
    EXPECT_TRUE(Call(handleClass, "Equals", &a, {boxed}).AsBool());
    PlayableOutputHandle sameBits = {a.m_NativeHandle, a.m_Version};
    OzmirtObject* other = ozmirt_value_box(PlayableOutputHandle::s_Class, &sameBits);
    EXPECT_FALSE(Call(handleClass, "Equals", &a, {other}).AsBool());
    EXPECT_EQ(a.GetHashCode(), Call(handleClass, "GetHashCode", &a).AsInt32());
}

TEST(Playables, HandleQueriesAnswerNoneWithoutAGraph)
{
    Start();
    OzmirtClass* handleClass = PlayableHandle::s_Class;
    PlayableHandle none = PlayableHandle::Null();
    EXPECT_FALSE(Call(handleClass, "IsValid", &none).AsBool());
    OzmirtClass* assetClass = PlayableAsset::s_Class;
    s_Kind = reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(assetClass));
    PlayableHandle some = {reinterpret_cast<void*>(0x80), 1};
    SystemType* scriptable = reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(ScriptableObject::s_Class));
    // The exact kind only: the playable's kind derives from ScriptableObject, which does not count.
    EXPECT_TRUE(some.IsPlayableOfType(s_Kind));
    EXPECT_FALSE(some.IsPlayableOfType(scriptable));
    EXPECT_FALSE(none.IsPlayableOfType(s_Kind));
}

TEST(Playables, AssetsDefaultToAnEndlessDurationAndNoPlayable)
{
    Start();
    OzmirtClass* assetClass = CoreClass("VirelEngine.Playables", "PlayableAsset");
    ASSERT_NE(nullptr, assetClass);
    OzmirtObject* asset = ozmirt_object_new(assetClass);
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_object_init(asset, &exception);
    ASSERT_EQ(nullptr, exception);

    double duration = 0;
    void* durationAddress = &duration;
    ASSERT_EQ(nullptr,
              Call(assetClass, "Internal_GetPlayableAssetDuration", nullptr, {asset, &durationAddress}).exception);
    EXPECT_TRUE(std::isinf(duration) && duration > 0);
    const virelenginetest::CallResult nullAsset =
        Call(assetClass, "Internal_GetPlayableAssetDuration", nullptr, {nullptr, &durationAddress});
    EXPECT_EQ("System.NullReferenceException", virelenginetest::ClassNameOf(nullAsset.exception));

    // A destroyed asset (no native object) gives the null playable.
    Playable result = {{reinterpret_cast<void*>(0x99), 99}};
    void* resultAddress = &result;
    PlayableGraph graph = {nullptr, 0};
    reinterpret_cast<Object*>(asset)->m_NativeObject = nullptr;
    ASSERT_EQ(nullptr,
              Call(assetClass, "Internal_CreatePlayable", nullptr, {asset, &graph, nullptr, &resultAddress}).exception);
    EXPECT_TRUE(result.EqualsValue(Playable::Null()));
}

TEST(Playables, BindingsHaveTheirNoneValueDefaultDurationAndRefuseMarshalling)
{
    Start();
    OzmirtClass* bindingClass = CoreClass("VirelEngine.Playables", "PlayableBinding");
    ASSERT_EQ(PlayableBinding::s_Class, bindingClass);
    OzmirtArray* none = nullptr;
    double duration = 0;
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               none = PlayableBinding::None();
                               duration = PlayableBinding::DefaultDuration();
                           }));
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, ozmirt_array_length(none));
    EXPECT_EQ(bindingClass, ozmirt_class_get_element_class(none->header.klass));
    EXPECT_TRUE(std::isinf(duration) && duration > 0);
    // The statics are the class's fields, as scripts read them.
    OzmirtField* noneField = ozmirt_class_get_field_from_name(bindingClass, "None");
    ASSERT_NE(nullptr, noneField);
    EXPECT_EQ(none, *reinterpret_cast<OzmirtArray**>(static_cast<char*>(ozmirt_class_get_static_data(bindingClass)) +
                                                     ozmirt_field_get_offset(noneField)));

    for (void (*direction)(const ReferenceFieldRecord&) : {&MarshalToNative, &MarshalFromNative})
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged([&] { direction(kPlayableBindingRecord); });
        EXPECT_EQ("System.Runtime.InteropServices.MarshalDirectiveException", virelenginetest::ClassNameOf(raised));
        EXPECT_EQ("Cannot marshal field '<sourceBindingType>k__BackingField' of type 'PlayableBinding': Reference "
                  "type field marshaling is not supported.",
                  virelenginetest::MessageOf(raised));
    }
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { MarshalCleanup(kPlayableBindingRecord); }));
}
} // namespace
