/*
 * Runs CanvasRebuildQueue through whole frames and checks, from a recorded log, the order in which
 * it calls its targets. The targets are managed objects of two classes declared here, whose
 * methods are native functions that write to the QueueWorld behind s_World and may run a hook
 * inside Rebuild. A test queues targets, raises the will-render event with RunFrame and compares
 * TakeLog with the expected calls. A frame takes the layout targets through phases 0 to 2 and
 * their done calls, then the graphics through phases 3 and 4 and theirs. The queue outlives a
 * test, so TearDown runs one more frame to empty it.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Tests/ScriptLogRecorder.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace virelenginetest;
using VirelEngineUI::CanvasRebuildQueue;

namespace
{
// A rebuild target recording what the queue asks of it ("name:phase", "name:layout-done",
// "name:graphic-done"). Engine-object targets are behaviours; the others plain objects laid out
// the same way.
struct RebuildTarget : VirelEngine::MonoBehaviour
{
    // Key into the world's names and onRebuild. These fields follow the base's, and both classes
    // are declared with sizeof(RebuildTarget), so the native functions find them at the same
    // offsets in either.
    int32_t id;
    // May be null. The handle taken in TransformUnder keeps the transform alive, not this pointer.
    VirelEngine::Transform* transform;
    // The answer of IsDestroyed, kept apart from m_NativeObject, so a test can let a plain target
    // die without touching the native pointer.
    bool destroyed;
};

// The state of one test. The targets' methods are free functions that know nothing of the fixture,
// so they reach it through s_World.
struct QueueWorld
{
    std::vector<std::string> log;
    std::map<int32_t, std::string> names;
    // Run inside a target's Rebuild, by id.
    std::map<int32_t, std::function<void(int32_t phase)>> onRebuild;
    std::map<const void*, VirelEngine::Transform*> parents;
};
QueueWorld* s_World = nullptr;

// The call is logged before the hook runs, so a hook that raises still leaves its entry.
void TargetRebuild(RebuildTarget* self, int32_t phase)
{
    s_World->log.push_back(s_World->names[self->id] + ":" + std::to_string(phase));
    auto hook = s_World->onRebuild.find(self->id);
    if (hook != s_World->onRebuild.end())
        hook->second(phase);
}
VirelEngine::Transform* TargetTransform(RebuildTarget* self)
{
    return self->transform;
}
void TargetLayoutDone(RebuildTarget* self)
{
    s_World->log.push_back(s_World->names[self->id] + ":layout-done");
}
void TargetGraphicDone(RebuildTarget* self)
{
    s_World->log.push_back(s_World->names[self->id] + ":graphic-done");
}
bool TargetDestroyed(RebuildTarget* self)
{
    return self->destroyed;
}

// Stands in for the native parent lookup, which is how the queue learns a target's depth. A
// transform missing from the map counts as a root.
VirelEngine::Transform* ParentOf(VirelEngine::Transform* transform)
{
    auto found = s_World->parents.find(transform);
    return found != s_World->parents.end() ? found->second : nullptr;
}
// Serves as both BeginSample and EndSample, so the queue's profiler calls have something to land
// on.
void ProfilerSample(int32_t) {}
OzmirtString* ObjectText(VirelEngine::Object*)
{
    return ozmirt_string_new("target (UITests.EngineTarget)");
}

// Lends its address as a non-null native pointer, which makes an engine object count as live.
// Transforms and targets can share it, as the tests tell them apart by their managed pointers.
int s_LiveStandIn = 0;

class CanvasRebuildQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        AddStandIns({
            {"VirelEngine.Transform::get_parentInternal()", StandInFunction<&ParentOf>()},
            {"VirelEngine.Object::ToString()", StandInFunction<&ObjectText>()},
            {"VirelEngine.UISystemProfilerApi::BeginSample(VirelEngine.UISystemProfilerApi/SampleType)",
             StandInFunction<&ProfilerSample>()},
            {"VirelEngine.UISystemProfilerApi::EndSample(VirelEngine.UISystemProfilerApi/SampleType)",
             StandInFunction<&ProfilerSample>()},
        });
        uitest::StartLogRecording();
        s_World = &m_World;
        // Both classes are declared in one go and kept in statics, so testing one of them is
        // enough to avoid declaring them again in the next test.
        if (s_EngineTarget == nullptr)
        {
            using namespace ozmirt;
            OzmirtImage* image = ozmirt_image_create("RebuildQueueTests.dll");
            s_EngineTarget = DeclareClass(image, "UITests", "EngineTarget", VirelEngine::MonoBehaviour::s_Class,
                                          sizeof(RebuildTarget));
            // Derives from System.Object, so it is no engine object, yet has the full size of
            // RebuildTarget because the same functions read its fields.
            s_PlainTarget =
                DeclareClass(image, "UITests", "PlainTarget", CorlibClass("System", "Object"), sizeof(RebuildTarget));
            // A method has to be virtual to implement an interface method.
            const uint32_t kImplementation = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
            for (OzmirtClass* k : {s_EngineTarget, s_PlainTarget})
            {
                AddInterface(k, VirelEngineUI::CanvasRebuildTarget::s_Interface);
                // The native parameter is an int32_t while the interface takes the phase enum, so
                // the signature is spelled out to match the interface's.
                AddInstanceMethodTyped<&TargetRebuild>(k, "Rebuild", TypeOf(CorlibClass("System", "Void")),
                                                       {TypeOf(VirelEngineUI::CanvasRebuildTarget::s_PhaseClass)},
                                                       kImplementation);
                AddInstanceMethod<&TargetTransform>(k, "get_rebuildTransform", kImplementation);
                AddInstanceMethod<&TargetLayoutDone>(k, "LayoutRebuildDone", kImplementation);
                AddInstanceMethod<&TargetGraphicDone>(k, "GraphicRebuildDone", kImplementation);
                AddInstanceMethod<&TargetDestroyed>(k, "IsDestroyed", kImplementation);
            }
        }
    }
    // The frame comes first because leftover targets are still called in it: they must be rooted,
    // and s_World must be set, until it ends.
    void TearDown() override
    {
        // Whatever a test left queued goes now, so that the next starts empty.
        RunFrame();
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
        s_World = nullptr;
    }
    OzmirtObject* Keep(OzmirtObject* object)
    {
        m_Handles.push_back(ozmirt_gchandle_new(object, 0));
        return object;
    }
    VirelEngine::Transform* TransformUnder(VirelEngine::Transform* parent)
    {
        auto* transform =
            reinterpret_cast<VirelEngine::Transform*>(Keep(ozmirt_object_new(VirelEngine::Transform::s_Class)));
        transform->m_NativeObject = &s_LiveStandIn;
        m_World.parents[transform] = parent;
        return transform;
    }
    RebuildTarget* Target(const char* name, VirelEngine::Transform* transform = nullptr, bool engineObject = true)
    {
        auto* target =
            reinterpret_cast<RebuildTarget*>(Keep(ozmirt_object_new(engineObject ? s_EngineTarget : s_PlainTarget)));
        target->m_NativeObject = &s_LiveStandIn;
        // Ids run 1, 2, 3 in the order the targets are made within a test.
        target->id = int32_t(m_World.names.size()) + 1;
        target->transform = transform;
        m_World.names[target->id] = name;
        return target;
    }
    static OzmirtObject* As(RebuildTarget* target) { return reinterpret_cast<OzmirtObject*>(target); }
    // True when the target was newly queued, false when it was already there.
    bool QueueLayout(RebuildTarget* target)
    {
        return Call(CanvasRebuildQueue::s_Class, "TryQueueLayoutRebuild", nullptr, {target}).AsBool();
    }
    bool QueueGraphic(RebuildTarget* target)
    {
        return Call(CanvasRebuildQueue::s_Class, "TryQueueGraphicRebuild", nullptr, {target}).AsBool();
    }
    void Dequeue(RebuildTarget* target)
    {
        ASSERT_EQ(nullptr, Call(CanvasRebuildQueue::s_Class, "DequeueRebuild", nullptr, {target}).exception);
    }
    // The frame's will-render event, as the canvas raises it before batching.
    void RunFrame()
    {
        // A target's own exception does not surface here, since the queue logs it and goes on.
        ASSERT_EQ(nullptr, RunAsManaged([] { VirelEngine::Canvas::SendWillRenderCanvases(); }));
    }
    // The swap empties the world's log, so each check sees just the calls since the previous one.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> log;
        log.swap(m_World.log);
        return log;
    }

    static inline OzmirtClass* s_EngineTarget = nullptr;
    static inline OzmirtClass* s_PlainTarget = nullptr;
    QueueWorld m_World;
    std::vector<uint32_t> m_Handles;
};

TEST_F(CanvasRebuildQueueTest, AFrameRebuildsParentsFirstOncePerPhaseThenTheGraphics)
{
    VirelEngine::Transform* root = TransformUnder(nullptr);
    VirelEngine::Transform* middle = TransformUnder(root);
    RebuildTarget* child = Target("child", TransformUnder(middle));
    RebuildTarget* parent = Target("parent", root);
    RebuildTarget* graphic = Target("graphic", nullptr, false);
    // The child is queued before its parent on purpose. Its transform has two ancestors and the
    // parent's has none, so sorting by depth must put the parent first. A phase visits both
    // targets before the next phase starts.
    EXPECT_TRUE(QueueLayout(child));
    EXPECT_TRUE(QueueLayout(parent));
    EXPECT_FALSE(QueueLayout(child));
    EXPECT_TRUE(QueueGraphic(graphic));
    EXPECT_FALSE(QueueGraphic(graphic));
    RunFrame();
    EXPECT_EQ((std::vector<std::string>{"parent:0", "child:0", "parent:1", "child:1", "parent:2", "child:2",
                                        "parent:layout-done", "child:layout-done", "graphic:3", "graphic:4",
                                        "graphic:graphic-done"}),
              TakeLog());
    // The sets are empty after a pass, and a forced canvas update runs the queue at once.
    RunFrame();
    EXPECT_TRUE(TakeLog().empty());
    QueueGraphic(graphic);
    ASSERT_EQ(nullptr, RunAsManaged([] { VirelEngine::Canvas::UpdateCanvasesNow(); }));
    EXPECT_EQ((std::vector<std::string>{"graphic:3", "graphic:4", "graphic:graphic-done"}), TakeLog());
    EXPECT_TRUE(uitest::LoggedTypes().empty());
}

TEST_F(CanvasRebuildQueueTest, ALayoutTargetQueuedDuringTheLayoutPassJoinsThePhasesToCome)
{
    RebuildTarget* first = Target("first");
    RebuildTarget* late = Target("late");
    // The hook fires in phase 1, while the queue is walking its layout targets. The late one joins
    // behind the first and is reached in that same walk, so it gets phases 1 and 2 but has missed
    // phase 0.
    m_World.onRebuild[first->id] = [late](int32_t phase)
    {
        if (phase == VirelEngineUI::kRebuildLayout)
        {
            // The hook already runs inside the pass, under RunAsManaged, so it can call the
            // queue's functions directly instead of through Call.
            EXPECT_TRUE(CanvasRebuildQueue::IsRebuildingLayout());
            EXPECT_FALSE(CanvasRebuildQueue::IsRebuildingGraphics());
            EXPECT_TRUE(CanvasRebuildQueue::TryQueueLayoutRebuild(As(late)));
        }
    };
    QueueLayout(first);
    RunFrame();
    EXPECT_EQ((std::vector<std::string>{"first:0", "first:1", "late:1", "first:2", "late:2", "first:layout-done",
                                        "late:layout-done"}),
              TakeLog());
}

TEST_F(CanvasRebuildQueueTest, ChangesThatWouldCorruptARunningPassAreRefusedAndLogged)
{
    RebuildTarget* graphic = Target("graphic");
    RebuildTarget* layout = Target("layout");
    // A graphic queueing itself from its own rebuild, and a layout target taking itself out.
    m_World.onRebuild[graphic->id] = [graphic](int32_t phase)
    {
        if (phase == VirelEngineUI::kRebuildPreRender)
        {
            EXPECT_FALSE(CanvasRebuildQueue::TryQueueGraphicRebuild(As(graphic)));
        }
    };
    m_World.onRebuild[layout->id] = [layout](int32_t phase)
    {
        if (phase == VirelEngineUI::kRebuildPreLayout)
            CanvasRebuildQueue::DequeueRebuild(As(layout));
    };
    // The graphic is queued first, yet the layout side runs first: the order of queueing does not
    // matter between the two sides.
    QueueGraphic(graphic);
    QueueLayout(layout);
    RunFrame();
    // Refused during the layout pass, the removal still ends the graphic side, which is not
    // running; the layout target stays in its pass.
    EXPECT_EQ((std::vector<std::string>{"layout:0", "layout:graphic-done", "layout:1", "layout:2", "layout:layout-done",
                                        "graphic:3", "graphic:4", "graphic:graphic-done"}),
              TakeLog());
    // One entry for the refused removal in the layout pass and one for the refused queueing in the
    // graphic pass. Both have type 0, unlike the type 4 of a target's exception in the last test.
    EXPECT_EQ((std::vector<int32_t>{0, 0}), uitest::LoggedTypes());
    // The refused graphic is not waiting for the next frame.
    RunFrame();
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(CanvasRebuildQueueTest, DeadTargetsAreDroppedWithTheirDoneCallsAndNoRebuild)
{
    RebuildTarget* destroyedObject = Target("destroyed object");
    RebuildTarget* destroyedPlain = Target("destroyed plain", nullptr, false);
    RebuildTarget* killer = Target("killer");
    RebuildTarget* victim = Target("victim");
    QueueLayout(destroyedObject);
    QueueGraphic(destroyedPlain);
    QueueLayout(killer);
    QueueLayout(victim);
    // The engine object dies by its flag and its native pointer, the plain one by its flag alone.
    destroyedObject->destroyed = true;
    destroyedObject->m_NativeObject = nullptr;
    destroyedPlain->destroyed = true;
    // A target that dies during the pass is skipped from then on. (Dropping the first entry moved
    // the last one, the victim, into its place.)
    m_World.onRebuild[killer->id] = [victim](int32_t phase)
    {
        if (phase == VirelEngineUI::kRebuildPreLayout)
            victim->m_NativeObject = nullptr;
    };
    RunFrame();
    const std::vector<std::string> log = TakeLog();
    // The layout set starts as destroyed object, killer, victim. Dropping the first puts the
    // victim at index 0, and without transforms the sort leaves it there. So the victim gets phase
    // 0 before the killer clears its pointer, is skipped in phases 1 and 2, and still hears its
    // done call. Both sides are swept before the first phase, which is why the plain target's
    // graphic-done comes so early.
    const std::vector<std::string> expected = {"destroyed object:layout-done",
                                               "destroyed plain:graphic-done",
                                               "victim:0",
                                               "killer:0",
                                               "killer:1",
                                               "killer:2",
                                               "victim:layout-done",
                                               "killer:layout-done"};
    EXPECT_EQ(expected, log);

    // A target taken out without ever being queued still hears both done calls.
    RebuildTarget* never = Target("never");
    Dequeue(never);
    EXPECT_EQ((std::vector<std::string>{"never:layout-done", "never:graphic-done"}), TakeLog());
    // Unlike a target that was not queued, a null one is not accepted quietly: it raises.
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(CanvasRebuildQueue::s_Class, "DequeueRebuild", nullptr, {nullptr}).exception));
}

TEST_F(CanvasRebuildQueueTest, AThrowingTargetIsLoggedWithItsTransformAndThePassGoesOn)
{
    VirelEngine::Transform* transform = TransformUnder(nullptr);
    RebuildTarget* thrower = Target("thrower", transform);
    RebuildTarget* next = Target("next", TransformUnder(nullptr));
    // Raises in the first graphic phase alone, so the second shows whether the queue still calls
    // this target.
    m_World.onRebuild[thrower->id] = [](int32_t phase)
    {
        if (phase == VirelEngineUI::kRebuildPreRender)
            ozmirt::RaiseManaged("System", "ArgumentException", "bad graphic");
    };
    QueueGraphic(thrower);
    QueueGraphic(next);
    RunFrame();
    // The exception ends that single call: next still gets phase 3, and the thrower stays in the
    // set for phase 4 and its done call.
    EXPECT_EQ((std::vector<std::string>{"thrower:3", "next:3", "thrower:4", "next:4", "thrower:graphic-done",
                                        "next:graphic-done"}),
              TakeLog());
    // An assertion rather than an expectation, because the next check reads the first logged
    // context.
    ASSERT_EQ((std::vector<int32_t>{4}), uitest::LoggedTypes());
    EXPECT_EQ(reinterpret_cast<VirelEngine::Object*>(transform), uitest::LoggedContexts()[0]);
    // The running flag has to be cleared even after an exception, or later frames' graphics would
    // be refused as if a pass were still on.
    EXPECT_FALSE(CanvasRebuildQueue::IsRebuildingGraphics());
}
} // namespace
