/*
 * Follows a layout rebuild from the request, through the canvas rebuild queue, to the passes that
 * run when a frame is simulated. The tests check which ancestor is queued as the root, that a root
 * waits only once, the order in which components are asked to compute and apply, and when a
 * LayoutHints setter asks for a rebuild. The queue and the task pool outlive a single test, so
 * leftovers are flushed by running a frame and pool use is compared with a count taken beforehand.
 * Passes are observed through the log that the test components write to the scene.
 */
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"

#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/Tests/Layout/LayoutTestHierarchy.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cmath>
#include <cstring>

using namespace virelenginetest;
using VirelEngine::RectTransform;
using VirelEngineUI::CanvasRebuildQueue;
using VirelEngineUI::LayoutRebuildTask;

namespace
{
// Stands in for both profiler calls and ignores the sample type, so a rebuild can run with no
// profiler behind it.
void NoProfilerSample(int32_t) {}

class LayoutRebuildTaskTest : public uitest::LayoutSceneTest
{
protected:
    void SetUp() override
    {
        LayoutSceneTest::SetUp();
        AddStandIns({
            {"VirelEngine.UISystemProfilerApi::BeginSample(VirelEngine.UISystemProfilerApi/SampleType)",
             StandInFunction<&NoProfilerSample>()},
            {"VirelEngine.UISystemProfilerApi::EndSample(VirelEngine.UISystemProfilerApi/SampleType)",
             StandInFunction<&NoProfilerSample>()},
        });
    }
    void TearDown() override
    {
        // Must come before the base TearDown. Tasks still queued reach their rects through the
        // current scene, which the base deletes and then resets to null.
        RunFrame();
        LayoutSceneTest::TearDown();
    }
    void Request(RectTransform* rect)
    {
        // A failed ASSERT leaves only this helper; the test that called it carries on.
        ASSERT_EQ(nullptr, Call(LayoutRebuildTask::s_Class, "RequestLayoutRebuild", nullptr, {rect}).exception);
    }
    void RunFrame()
    {
        // Raises the event on which the queue performs its waiting rebuilds, so one call stands
        // for one frame.
        ASSERT_EQ(nullptr, RunAsManaged([] { VirelEngine::Canvas::SendWillRenderCanvases(); }));
    }
    // The roots of the tasks waiting in the queue, in queue order.
    std::vector<RectTransform*> QueuedRoots()
    {
        std::vector<RectTransform*> roots;
        CanvasRebuildQueue* queue = nullptr;
        EXPECT_EQ(nullptr, RunAsManaged([&] { queue = CanvasRebuildQueue::Instance(); }));
        // Reads the queue's backing list directly, so looking at it neither runs nor removes a
        // task.
        VirelEngine::Events::ManagedList* items = queue->m_LayoutRebuildQueue->items;
        for (int32_t i = 0; i < items->size; ++i)
            roots.push_back(
                reinterpret_cast<LayoutRebuildTask*>(VirelEngine::Events::ManagedListAt(items, i))->m_ToRebuild);
        return roots;
    }
    int32_t TasksInUse()
    {
        // Initialisation has to come first, because the pool pointer is read straight from the
        // start of the class's static data and is not set before then.
        ozmirt::EnsureClassInitialized(LayoutRebuildTask::s_Class);
        auto* pool =
            *static_cast<VirelEngineUI::RecyclingPool**>(ozmirt_class_get_static_data(LayoutRebuildTask::s_Class));
        return VirelEngineUI::RecyclingPool::GetActiveCount(pool);
    }
};

TEST_F(LayoutRebuildTaskTest, ARequestClimbsToTheTopmostGroupDrivenAncestor)
{
    // In the case {1, 0, 1} the climb from the leaf reaches level 2 and stops at the plain level
    // 1, so the enabled group at level 0 is never reached and the root is index 2. With {1, 2} the
    // disabled group directly above stops the climb at once, and the leaf is queued only because
    // it drives itself.
    struct Case
    {
        const char* name;
        // Each level from the top: 0 nothing, 1 an enabled group, 2 a disabled group; the leaf
        // last: 0 a plain source, 1 an enabled self driver.
        std::vector<int> levels;
        int leaf;
        int expectedRoot; // index into the levels, the leaf's own index, or -1 for none
    };
    const Case cases[] = {
        {"two group-driven parents", {1, 1}, 0, 0},
        {"a chain broken by a plain parent", {1, 0, 1}, 0, 2},
        {"a disabled group and a self-driven leaf", {1, 2}, 1, 2},
        {"a plain graphic under a plain parent", {0}, 0, -1},
        {"a disabled group and a plain leaf", {2}, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RectTransform*> chain;
        for (int level : c.levels)
        {
            // The first level has no parent and so becomes the root of a new hierarchy; each later
            // one hangs below the level before it.
            chain.push_back(Rect("level", chain.empty() ? nullptr : chain.back()));
            if (level != 0)
                Add(chain.back(), classes.bareGroup, "group", level == 1);
        }
        RectTransform* leaf = Rect("leaf", chain.back());
        Add(leaf, c.leaf == 0 ? classes.source : classes.self, "leaf");
        // Added last, so the leaf's index equals the number of levels, as expectedRoot assumes.
        chain.push_back(leaf);
        Request(leaf);
        const std::vector<RectTransform*> expected = c.expectedRoot < 0
                                                         ? std::vector<RectTransform*>{}
                                                         : std::vector<RectTransform*>{chain[size_t(c.expectedRoot)]};
        EXPECT_EQ(expected, QueuedRoots());
        // Empties the queue, so the next case sees only its own request.
        RunFrame();
    }
    // Null and destroyed rects ask for nothing.
    RectTransform* dead = Rect("dead");
    // Alive, this self driver would make the rect its own root, so an empty queue can only come
    // from the destruction.
    Add(dead, classes.self, "self");
    Destroy(dead);
    Request(dead);
    Request(nullptr);
    EXPECT_TRUE(QueuedRoots().empty());
}

TEST_F(LayoutRebuildTaskTest, OneTaskWaitsPerRootAndTasksKnowTheirRootByIdentity)
{
    RectTransform* first = Rect("first");
    RectTransform* second = Rect("second");
    Add(first, classes.self, "first");
    Add(second, classes.self, "second");
    // The pool is shared by all tests in the process, so only the difference from this count has
    // meaning.
    const int32_t before = TasksInUse();
    Request(first);
    Request(first);
    Request(second);
    EXPECT_EQ((std::vector<RectTransform*>{first, second}), QueuedRoots());
    // Three requests leave two tasks in use: the task for the repeated request on the first root
    // is not kept.
    EXPECT_EQ(before + 2, TasksInUse());

    // Two tasks whose roots share a hash code are still two tasks.
    CanvasRebuildQueue* queue = CanvasRebuildQueue::Instance();
    auto* a =
        reinterpret_cast<LayoutRebuildTask*>(VirelEngine::Events::ManagedListAt(queue->m_LayoutRebuildQueue->items, 0));
    auto* b =
        reinterpret_cast<LayoutRebuildTask*>(VirelEngine::Events::ManagedListAt(queue->m_LayoutRebuildQueue->items, 1));
    const int32_t hashOfFirst = a->m_CachedHashFromTransform;
    // Forces a hash collision that two distinct roots would rarely produce, so Equals has to tell
    // the tasks apart by their roots.
    b->m_CachedHashFromTransform = hashOfFirst;
    EXPECT_FALSE(Call(LayoutRebuildTask::s_Class, "Equals", a, {b}).AsBool());
    EXPECT_EQ(hashOfFirst, Call(LayoutRebuildTask::s_Class, "GetHashCode", b).AsInt32());
    // A different object with the same root and hash must compare equal, which shows that equality
    // does not rest on the task's own address.
    LayoutRebuildTask copy = *a;
    EXPECT_TRUE(LayoutRebuildTask::Equals(a, &copy.header));

    RunFrame();
    // The first root finishes both axes before the second one starts. Self drivers are no sources,
    // so no inputs are logged.
    EXPECT_EQ((std::vector<std::string>{"first:apply-h", "first:apply-v", "second:apply-h", "second:apply-v"}),
              m_Scene.log);
    EXPECT_EQ(before, TasksInUse());
    EXPECT_TRUE(QueuedRoots().empty());
    // Done, the root may be queued again.
    Request(first);
    EXPECT_EQ((std::vector<RectTransform*>{first}), QueuedRoots());
}

TEST_F(LayoutRebuildTaskTest, FourPassesRunInputsUpwardAndDriversDownwardSelfDriversFirst)
{
    // At the root the group is added before the fitter, yet the fitter must apply first, so the
    // expected order cannot come from the order of adding.
    RectTransform* root = Rect("root");
    Add(root, classes.group, "group");
    Add(root, classes.self, "fitter");
    RectTransform* child1 = Rect("child1", root);
    Add(child1, classes.source, "child1");
    // Only a disabled group driver and no sources: visited when computing inputs, not when driving.
    RectTransform* child2 = Rect("child2", root);
    Add(child2, classes.bareGroup, "child2", false);
    RectTransform* grandchild = Rect("grandchild", child2);
    Add(grandchild, classes.source, "grandchild");
    // This driver never shows up in the log. Its parent child2 has no enabled driver, so the
    // downward walk ends there, although the upward walk still goes through child2 to reach the
    // grandchild's source.
    Add(grandchild, classes.driver, "grandchild-driver");
    RectTransform* child3 = Rect("child3", root);
    // A disabled source is expected to log nothing in either input pass.
    Add(child3, classes.source, "child3", false);

    Request(root);
    RunFrame();
    // Children report inputs before their parent, and the whole horizontal axis, applying
    // included, is done before vertical inputs start. Vertical inputs can therefore depend on
    // widths already applied.
    const std::vector<std::string> expected = {
        "child1:inputs-h", "grandchild:inputs-h", "group:inputs-h", "fitter:apply-h", "group:apply-h",
        "child1:inputs-v", "grandchild:inputs-v", "group:inputs-v", "fitter:apply-v", "group:apply-v"};
    EXPECT_EQ(expected, m_Scene.log);

    // Right away, without the queue; and only the Layout phase does anything.
    m_Scene.log.clear();
    ASSERT_EQ(nullptr, Call(LayoutRebuildTask::s_Class, "RebuildNow", nullptr, {root}).exception);
    EXPECT_EQ(expected, m_Scene.log);
    EXPECT_TRUE(QueuedRoots().empty());
    m_Scene.log.clear();
    Request(root);
    auto* task = reinterpret_cast<LayoutRebuildTask*>(
        VirelEngine::Events::ManagedListAt(CanvasRebuildQueue::Instance()->m_LayoutRebuildQueue->items, 0));
    // Phase 1, the Layout phase, is the one left out. The calls go straight to the task, so it
    // stays in the queue for the destruction check below.
    for (int32_t phase : {0, 2, 3, 4})
        ASSERT_EQ(nullptr, Call(LayoutRebuildTask::s_Class, "Rebuild", task, {&phase}).exception);
    EXPECT_TRUE(m_Scene.log.empty());
    // A root destroyed while queued is dropped without a rebuild.
    Destroy(root);
    // The log was last cleared before this request, so its being empty after the frame shows that
    // no pass ran for the dead root.
    EXPECT_TRUE(Call(LayoutRebuildTask::s_Class, "IsDestroyed", task).AsBool());
    RunFrame();
    EXPECT_TRUE(m_Scene.log.empty());
}

// The layout hints component, under a parent whose group lays it out: a rebuild request for it
// queues the parent.
class LayoutHintsTest : public LayoutRebuildTaskTest
{
protected:
    VirelEngineUI::LayoutHints* AddHints(RectTransform* rect, bool enabled = true)
    {
        using VirelEngineUI::LayoutHints;
        // This is the real component class, not a LayoutComponent, so Add cannot be used: it would
        // write hints and an id into fields this object does not have.
        auto* hints = reinterpret_cast<LayoutHints*>(Keep(ozmirt_object_new(LayoutHints::s_Class)));
        // Set before the constructor runs, so the component already counts as alive when its own
        // code looks.
        hints->m_NativeObject = &uitest::g_LiveStandIn;
        EXPECT_EQ(nullptr, RunAsManaged([&] { LayoutHints::Construct(hints); }));
        // These three entries do by hand what Add does: the component is found on its rect, leads
        // back to its node and has an enabled state.
        uitest::NodeOf(rect)->components.push_back(reinterpret_cast<OzmirtObject*>(hints));
        m_Scene.byObject[hints] = uitest::NodeOf(rect);
        m_Scene.enabled[reinterpret_cast<OzmirtObject*>(hints)] = enabled;
        return hints;
    }
    static float Query(const char* query, RectTransform* rect)
    {
        const CallResult result = Call(VirelEngineUI::LayoutQuery::s_Class, query, nullptr, {rect});
        EXPECT_EQ(nullptr, result.exception) << query;
        float value = 0.0f;
        std::memcpy(&value, &result.value, sizeof(value));
        return value;
    }
};

TEST_F(LayoutHintsTest, AFreshComponentChangesNoSizeAndASetHintBeatsAGraphicsOwn)
{
    RectTransform* parent = Rect("parent");
    RectTransform* element = Rect("element", parent);
    uitest::LayoutComponent* text = Add(element, classes.source, "text");
    text->priority = 0;
    // The text answers at priority 0 and the new component at priority 1, but a fresh component
    // has no hints set, so the text's 300 still stands. Once 120 is set it wins despite being
    // smaller, because priority comes before size.
    text->hints[1] = 300.0f; // preferred width
    text->hints[0] = 40.0f;  // min width
    VirelEngineUI::LayoutHints* hints = AddHints(element);
    EXPECT_FALSE(hints->m_Excluded);
    EXPECT_EQ(1, hints->m_LayoutPriority);
    for (const char* query : {"QueryMinHeight", "QueryPreferredHeight", "QueryFlexibleWidth", "QueryFlexibleHeight"})
        EXPECT_EQ(0.0f, Query(query, element)) << query;
    EXPECT_EQ(300.0f, Query("QueryPreferredWidth", element)) << "the text's own";
    EXPECT_FALSE(Call(VirelEngineUI::LayoutHints::s_Class, "get_ExcludedFromLayout", hints).AsBool());

    float preferred = 120.0f;
    ASSERT_EQ(nullptr, Call(VirelEngineUI::LayoutHints::s_Class, "set_PreferredWidth", hints, {&preferred}).exception);
    EXPECT_EQ(120.0f, Query("QueryPreferredWidth", element)) << "priority 1 beats 0";
    // The component's minimum of 150 outranks the text's 40, and the preferred width becomes the
    // larger of 150 and 120.
    float minimum = 150.0f;
    ASSERT_EQ(nullptr, Call(VirelEngineUI::LayoutHints::s_Class, "set_MinWidth", hints, {&minimum}).exception);
    EXPECT_EQ(150.0f, Query("QueryPreferredWidth", element)) << "never below the minimum";
    RunFrame();
}

TEST_F(LayoutHintsTest, OnlyAChangeWhileActiveAsksForALayout)
{
    RectTransform* parent = Rect("parent");
    Add(parent, classes.bareGroup, "group");
    RectTransform* element = Rect("element", parent);
    VirelEngineUI::LayoutHints* hints = AddHints(element);
    // The steps share one component, so each value is compared with what the step before it
    // stored. The first expects no request because a fresh component already holds -1.
    struct Step
    {
        const char* name;
        bool active;
        float flexibleHeight;
        bool queues;
    };
    const Step steps[] = {
        {"the value it holds", true, -1.0f, false},
        {"a new value", true, 2.0f, true},
        {"a new value while disabled", false, 3.0f, false},
        {"a NaN, never the value held", true, std::nanf(""), true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        m_Scene.enabled[reinterpret_cast<OzmirtObject*>(hints)] = step.active;
        float value = step.flexibleHeight;
        ASSERT_EQ(nullptr, Call(VirelEngineUI::LayoutHints::s_Class, "set_FlexibleHeight", hints, {&value}).exception);
        // Compares bytes because a NaN never equals itself. The disabled step is checked too: its
        // value is stored even though no rebuild is queued.
        EXPECT_EQ(0, std::memcmp(&value, &hints->m_FlexibleHeight, sizeof(float))) << "stored";
        EXPECT_EQ(step.queues ? std::vector<RectTransform*>{parent} : std::vector<RectTransform*>{}, QueuedRoots());
        RunFrame();
    }
    // A NaN hint is no hint: the query answers its fallback.
    EXPECT_EQ(0.0f, Query("QueryFlexibleHeight", element));
}
} // namespace
