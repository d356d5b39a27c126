// The playable handle queries over nodes of a graph: validity by version, and the type query's
// three refusals word for word.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Animation/Playables/DirectorManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Bindings::ManagedPlayableHandle;
using bindingstest::Raised;
using bindingstest::RunAsManaged;

// A managed by-reference parameter, written with & in the lookup key, arrives as a pointer to the
// handle.
typedef bool (*IsValidFunction)(const ManagedPlayableHandle*);
typedef OzmirtObject* (*TypeOfFunction)(const ManagedPlayableHandle*);

// A playable whose script class the test chooses.
class ClassedPlayable : public Playable
{
public:
    // A null class is allowed and gives the tests a playable that is valid but has no script
    // class.
    explicit ClassedPlayable(ScriptingClassPtr klass) : Playable(kPlayableKindGeneric), m_Class(klass) {}
    ScriptingClassPtr GetScriptClass() const override { return m_Class; }
    ScriptingClassPtr m_Class;
};

// Gives each test a fresh graph, with helpers to add a playable and to delete it at once.
class PlayableBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        bindingstest::BindingTest::SetUp();
        // TearDown calls through this same manager without checking it.
        ASSERT_NE(nullptr, GetDirectorManager());
        m_Graph = CreatePlayableGraph();
    }
    void TearDown() override
    {
        DestroyGraph(GetPlayableGraphHandle(m_Graph));
        // Applying the commands right after DestroyGraph lets queued work on the graph finish
        // before the base fixture is taken down.
        GetDirectorManager()->ApplyCommands();
        bindingstest::BindingTest::TearDown();
    }
    // Returns a handle, which pairs a node with a version, and not the playable itself. The
    // playable is added to the graph first, and the tests delete it only through the graph.
    PlayableHandle Add(ScriptingClassPtr klass)
    {
        ClassedPlayable* playable = VIREL_NEW(ClassedPlayable, kMemDirector)(klass);
        AddPlayable(m_Graph, playable);
        return GetPlayableHandle(playable);
    }
    // Deletes the playable now, as the director's late processing would.
    void Delete(const PlayableHandle& handle)
    {
        // Two steps are needed: the first requests the destruction, the second carries out pending
        // deletions. Callers rely on the handle being dead when this returns.
        DestroyPlayable(m_Graph, handle);
        DeletePendingPlayables(m_Graph);
    }
    PlayableGraph* m_Graph = nullptr;
};

TEST_F(PlayableBindingsTest, HandlesAreValidWhileTheirNodeKeepsTheirVersion)
{
    IsValidFunction isValid = bindingstest::Resolve<IsValidFunction>(
        "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal(VirelEngine.Playables.PlayableHandle&)");
    ASSERT_NE(nullptr, isValid);
    const PlayableHandle live = Add(nullptr);
    const uint32_t version = live.m_Version;
    // A handle is valid only if it has a node and its version equals the node's. One version too
    // low fails, and without a node even the live version does not help.
    const struct
    {
        ManagedPlayableHandle handle;
        bool valid;
    } cases[] = {
        {{live.m_Node, version}, true},
        {{live.m_Node, version - 1}, false},
        {{nullptr, version}, false},
        {{nullptr, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, isValid(&c.handle)) << c.handle.node << " " << c.handle.version;
    // Deleting the playable bumps its node's version: the old handle is no longer valid.
    Delete(live);
    // The stored handle still has its old node pointer and version; only the node has changed. The
    // query reads that node, so the node has to outlast its playable.
    EXPECT_FALSE(isValid(&cases[0].handle));
}

TEST_F(PlayableBindingsTest, TypeQueryAnswersTheNodesClassOrRaisesWhatTheCheckRaises)
{
    TypeOfFunction typeOf = bindingstest::Resolve<TypeOfFunction>(
        "VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf(VirelEngine.Playables.PlayableHandle&)");
    ASSERT_NE(nullptr, typeOf);
    // System.Object is no playable class, which does not matter: the query reports whatever class
    // the playable returns.
    OzmirtClass* playableClass = ozmirt::CorlibClass("System", "Object");
    const PlayableHandle classed = Add(playableClass);
    const PlayableHandle classless = Add(nullptr);
    // The handle is copied before the deletion, so it keeps the version that was current then.
    const PlayableHandle deletedHandle = Add(playableClass);
    Delete(deletedHandle);

    const Raised invalid = {"System.ArgumentException",
                            "The playable passed as an argument is invalid. To create a valid playable, please use the "
                            "appropriate Create method",
                            ""};
    const Raised deleted = {"System.InvalidOperationException",
                            "The playable passed as an argument is invalid. It may have been deleted.", ""};
    // Here the long text sits in the third field, the one for the parameter name, while the
    // message is the standard one for a null argument.
    const Raised missing = {"System.ArgumentNullException", "Value cannot be null.",
                            "The playable passed as an argument is null. Call IsValid() on playables to verify that "
                            "they are valid before you use them."};
    // The rows pin the order of the checks. Version 0 is refused first, with or without a node;
    // then a missing node, so {nullptr, 5} gets past the first check and fails the second; last, a
    // version that no longer matches its node.
    const struct
    {
        const char* what;
        ManagedPlayableHandle handle;
        Raised raised;
    } refusals[] = {
        {"default handle", {nullptr, 0}, invalid},
        {"version 0 on a node", {classed.m_Node, 0}, invalid},
        {"deleted node", {deletedHandle.m_Node, deletedHandle.m_Version}, deleted},
        {"no node", {nullptr, 5}, missing},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(r.raised, RunAsManaged([&] { EXPECT_EQ(nullptr, typeOf(&r.handle)); })) << r.what;

    OzmirtObject* type = nullptr;
    const ManagedPlayableHandle live = {classed.m_Node, classed.m_Version};
    // A live playable without a script class is no error: the query answers null and raises
    // nothing.
    const ManagedPlayableHandle noClass = {classless.m_Node, classless.m_Version};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                type = typeOf(&live);
                                EXPECT_EQ(nullptr, typeOf(&noClass));
                            }));
    EXPECT_EQ(ozmirt_class_get_type_object(playableClass), type);
}
// Calls the native check directly, with its second argument true to let null handles pass.
// {nullptr, 7} is then accepted, whereas the type query above refuses {nullptr, 5}; version 0 and
// a deleted node are refused either way.
TEST_F(PlayableBindingsTest, AllowingNullStillRefusesDefaultAndDeletedHandles)
{
    const PlayableHandle live = Add(nullptr);
    const PlayableHandle gone = Add(nullptr);
    Delete(gone);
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
        {"live handle", live, true, Raised{}},
        {"deleted node", gone, false, deleted},
    };
    for (const auto& c : cases)
    {
        // Starts as false so that a refused row also reads as not passed when the exception keeps
        // the assignment from happening.
        bool passed = false;
        EXPECT_EQ(c.raised, RunAsManaged([&] { passed = CheckPlayableArgument(c.handle, true); })) << c.what;
        EXPECT_EQ(c.passes, passed) << c.what;
    }
}
} // namespace
