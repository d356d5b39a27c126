// The playable handle queries over nodes of a graph: validity by version, and the type query's
// three refusals word for word.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Animation/Playables/PlayableNode.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Bindings::ManagedPlayableHandle;
using bindingstest::Raised;
using bindingstest::RunAsManaged;

typedef bool (*IsValidFunction)(const ManagedPlayableHandle*);
typedef OzmirtObject* (*TypeOfFunction)(const ManagedPlayableHandle*);

class PlayableBindingsTest : public bindingstest::BindingTest
{
};

TEST_F(PlayableBindingsTest, HandlesAreValidWhileTheirNodeKeepsTheirVersion)
{
    IsValidFunction isValid = bindingstest::Resolve<IsValidFunction>(
        "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal(VirelEngine.Playables.PlayableHandle&)");
    ASSERT_NE(nullptr, isValid);
    PlayableNode node = {3, nullptr};
    const struct
    {
        ManagedPlayableHandle handle;
        bool valid;
    } cases[] = {
        {{&node, 3}, true},
        {{&node, 2}, false},
        {{nullptr, 3}, false},
        {{nullptr, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, isValid(&c.handle)) << c.handle.node << " " << c.handle.version;
    // Destroying a node bumps its version: the old handle is no longer valid.
    ++node.m_Version;
    EXPECT_FALSE(isValid(&cases[0].handle));
}

TEST_F(PlayableBindingsTest, TypeQueryAnswersTheNodesClassOrRaisesWhatTheCheckRaises)
{
    TypeOfFunction typeOf = bindingstest::Resolve<TypeOfFunction>(
        "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf(VirelEngine.Playables.PlayableHandle&)");
    ASSERT_NE(nullptr, typeOf);
    OzmirtClass* playableClass = ozmirt::CorlibClass("System", "Object");
    PlayableNode node = {5, playableClass};
    PlayableNode classless = {1, nullptr};

    const Raised invalid = {"System.ArgumentException",
                            "The playable passed as an argument is invalid. To create a valid playable, please use the "
                            "appropriate Create method",
                            ""};
    const Raised deleted = {"System.InvalidOperationException",
                            "The playable passed as an argument is invalid. It may have been deleted.", ""};
    const Raised missing = {"System.ArgumentNullException", "Value cannot be null.",
                            "The playable passed as an argument is null. Call IsValid() on playables to verify that "
                            "they are valid before you use them."};
    const struct
    {
        const char* what;
        ManagedPlayableHandle handle;
        Raised raised;
    } refusals[] = {
        {"default handle", {nullptr, 0}, invalid},
        {"version 0 on a node", {&node, 0}, invalid},
        {"deleted node", {&node, 4}, deleted},
        {"no node", {nullptr, 5}, missing},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(r.raised, RunAsManaged([&] { EXPECT_EQ(nullptr, typeOf(&r.handle)); })) << r.what;

    OzmirtObject* type = nullptr;
    const ManagedPlayableHandle live = {&node, 5};
    const ManagedPlayableHandle noClass = {&classless, 1};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                type = typeOf(&live);
                                EXPECT_EQ(nullptr, typeOf(&noClass));
                            }));
    EXPECT_EQ(ozmirt_class_get_type_object(playableClass), type);
}
TEST_F(PlayableBindingsTest, AllowingNullStillRefusesDefaultAndDeletedHandles)
{
    PlayableNode node = {2, nullptr};
    const Raised invalid = {"System.ArgumentException",
                            "The playable passed as an argument is invalid. To create a valid playable, please use the "
                            "appropriate Create method",
                            ""};
    const Raised deleted = {"System.InvalidOperationException",
                            "The playable passed as an argument is invalid. It may have been deleted.", ""};
    const struct
    {
        const char* what;
        PlayableHandle handle;
        bool passes;
        Raised raised;
    } cases[] = {
        {"default handle: the version is checked first", {nullptr, 0}, false, invalid},
        {"null handle with a version", {nullptr, 7}, true, Raised{}},
        {"live handle", {&node, 2}, true, Raised{}},
        {"deleted node", {&node, 1}, false, deleted},
    };
    for (const auto& c : cases)
    {
        bool passed = false;
        EXPECT_EQ(c.raised, RunAsManaged([&] { passed = CheckPlayableArgument(c.handle, true); })) << c.what;
        EXPECT_EQ(c.passes, passed) << c.what;
    }
}
} // namespace
