// The native records of RectOffset, Gradient, AnimationCurve and CullingGroup: made by their
// creating calls, read and written through their wrappers, and freed by the destroying calls on
// the main thread, also when the collector's finalizer thread makes the call.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Gradient.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::RunAsManaged;

typedef void (*RecordCall)(OzmirtObject*);
typedef int32_t (*GetFunction)(OzmirtObject*);
typedef void (*SetFunction)(OzmirtObject*, int32_t);
typedef void (*CurveInitFunction)(OzmirtObject*, OzmirtArray*);

// A wrapper object of a native-record class: the header, then the record pointer.
OzmirtObject* NewRecordWrapper(const char* className)
{
    // The record pointer sits directly behind the object header, so the size must leave room for
    // exactly that one pointer.
    OzmirtClass* klass = scriptstest::EnsureCoreClass(className, ozmirt::CorlibClass("System", "Object"),
                                                      kOzmirtObjectHeaderSize + int32_t(sizeof(void*)));
    return ozmirt_object_new(klass);
}

void* RecordOf(OzmirtObject* wrapper)
{
    // Reads the slot directly, without going through a binding, so a missing record is seen as
    // null and not as an exception.
    return *Bindings::RecordSlot(wrapper);
}

class NativeRecordBindingsTest : public bindingstest::BindingTest
{
};

TEST_F(NativeRecordBindingsTest, RectOffsetSidesLiveInTheRecord)
{
    RecordCall init = bindingstest::Resolve<RecordCall>("VirelEngine.RectOffset::Init()");
    RecordCall cleanup = bindingstest::Resolve<RecordCall>("VirelEngine.RectOffset::Cleanup()");
    ASSERT_TRUE(init != nullptr && cleanup != nullptr);
    // The order matters for the sums: entries 0 and 1 make up the horizontal value, and entries 2
    // and 3 the vertical one.
    const char* const sides[] = {"left", "right", "top", "bottom"};
    GetFunction getters[4];
    SetFunction setters[4];
    for (int i = 0; i < 4; ++i)
    {
        getters[i] =
            bindingstest::Resolve<GetFunction>((std::string("VirelEngine.RectOffset::get_") + sides[i] + "()").c_str());
        setters[i] = bindingstest::Resolve<SetFunction>(
            (std::string("VirelEngine.RectOffset::set_") + sides[i] + "(System.Int32)").c_str());
        ASSERT_TRUE(getters[i] != nullptr && setters[i] != nullptr) << sides[i];
    }
    GetFunction horizontal = bindingstest::Resolve<GetFunction>("VirelEngine.RectOffset::get_horizontal()");
    GetFunction vertical = bindingstest::Resolve<GetFunction>("VirelEngine.RectOffset::get_vertical()");
    ASSERT_TRUE(horizontal != nullptr && vertical != nullptr);

    OzmirtObject* offset = NewRecordWrapper("RectOffset");
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                init(offset);
                                // Inside the lambda a failed ASSERT leaves only the lambda; the
                                // test itself goes on with the steps after it.
                                ASSERT_NE(nullptr, RecordOf(offset));
                                for (int i = 0; i < 4; ++i)
                                    EXPECT_EQ(0, getters[i](offset)) << sides[i];
                                // All four sides are set before any is read back, and to different
                                // values, so two sides sharing storage would show. They become 3,
                                // 4, 5 and 6, giving 3 + 4 = 7 and 5 + 6 = 11.
                                for (int i = 0; i < 4; ++i)
                                    setters[i](offset, 3 + i);
                                for (int i = 0; i < 4; ++i)
                                    EXPECT_EQ(3 + i, getters[i](offset)) << sides[i];
                                EXPECT_EQ(7, horizontal(offset));
                                EXPECT_EQ(11, vertical(offset));
                                // Sums wrap around rather than overflow.
                                setters[0](offset, INT_MAX);
                                setters[1](offset, 1);
                                // INT_MAX + 1 wraps to INT_MIN; a plain signed addition would be
                                // undefined behaviour in C++.
                                EXPECT_EQ(INT_MIN, horizontal(offset));
                            }));

    EXPECT_EQ(Raised{}, RunAsManaged([&] { cleanup(offset); }));
    // The slot is emptied as well as the record freed, which is what lets this wrapper serve below
    // as a receiver that has lost its record.
    EXPECT_EQ(nullptr, RecordOf(offset));
    // Released at once on the main thread: nothing was queued.
    EXPECT_EQ(0, RunPendingMainThreadReleases());

    // Without a record: getters and setters raise "GetRef", the destroying call does nothing.
    const Raised getRef = {"System.NullReferenceException", "GetRef", ""};
    OzmirtObject* empty = NewRecordWrapper("RectOffset");
    // Three ways to have no record: no wrapper at all, a wrapper never initialised, and one
    // already cleaned up. The cast gives the list a single element type.
    for (OzmirtObject* receiver : {static_cast<OzmirtObject*>(nullptr), empty, offset})
    {
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(getRef, RunAsManaged([&] { getters[i](receiver); })) << sides[i];
            EXPECT_EQ(getRef, RunAsManaged([&] { setters[i](receiver, 1); })) << sides[i];
        }
        EXPECT_EQ(getRef, RunAsManaged([&] { horizontal(receiver); }));
        EXPECT_EQ(getRef, RunAsManaged([&] { vertical(receiver); }));
        EXPECT_EQ(Raised{}, RunAsManaged([&] { cleanup(receiver); }));
    }
}

TEST_F(NativeRecordBindingsTest, GradientRecordIsADefaultGradient)
{
    RecordCall init = bindingstest::Resolve<RecordCall>("VirelEngine.Gradient::Init()");
    RecordCall cleanup = bindingstest::Resolve<RecordCall>("VirelEngine.Gradient::Cleanup()");
    ASSERT_TRUE(init != nullptr && cleanup != nullptr);
    OzmirtObject* wrapper = NewRecordWrapper("Gradient");
    EXPECT_EQ(Raised{}, RunAsManaged([&] { init(wrapper); }));
    // The slot holds an untyped pointer, so this cast is correct only for a wrapper filled by
    // Gradient's own Init.
    const Gradient* gradient = static_cast<const Gradient*>(RecordOf(wrapper));
    ASSERT_NE(nullptr, gradient);
    // Comparing with a default-constructed Gradient keeps the test valid if the defaults change.
    const Gradient defaults;
    EXPECT_EQ(defaults.GetNumColorKeys(), gradient->GetNumColorKeys());
    EXPECT_EQ(defaults.GetNumAlphaKeys(), gradient->GetNumAlphaKeys());
    EXPECT_EQ(defaults.GetMode(), gradient->GetMode());
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                cleanup(wrapper);
                                // The second call finds an empty slot and the third has no
                                // wrapper; neither may raise or free anything again.
                                cleanup(wrapper);
                                cleanup(nullptr);
                            }));
    EXPECT_EQ(nullptr, RecordOf(wrapper));
    // Released at once on the main thread: nothing was queued.
    EXPECT_EQ(0, RunPendingMainThreadReleases());
}

TEST_F(NativeRecordBindingsTest, CurveKeysAreCopiedFiniteAndSortedStably)
{
    CurveInitFunction init =
        bindingstest::Resolve<CurveInitFunction>("VirelEngine.AnimationCurve::Init(VirelEngine.Keyframe[])");
    RecordCall cleanup = bindingstest::Resolve<RecordCall>("VirelEngine.AnimationCurve::Cleanup()");
    ASSERT_TRUE(init != nullptr && cleanup != nullptr);

    OzmirtImage* core = scriptstest::Get().core.image;
    // The class is declared only when the image does not have it yet, with the size of the native
    // mirror struct so that array elements line up with it.
    OzmirtClass* keyframe = ozmirt_class_from_name(core, "VirelEngine", "Keyframe");
    if (keyframe == nullptr)
        keyframe =
            ozmirt::DeclareValueType(core, "VirelEngine", "Keyframe", int32_t(sizeof(Bindings::ManagedKeyframe)));
    ASSERT_NE(nullptr, keyframe);
    // Of the six keys, the one with a NaN time and the one with an infinite value are dropped. The
    // rest are sorted by time, and the two at time 1 keep their given order, 10 before 11.
    const Bindings::ManagedKeyframe given[] = {
        {2.0f, 20.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f},  {1.0f, 10.0f, 0.0f, 0.0f},
        {NAN, 5.0f, 0.0f, 0.0f},   {1.0f, 11.0f, 0.0f, 0.0f}, {3.0f, INFINITY, 0.0f, 0.0f},
    };
    OzmirtArray* keys = ozmirt_array_new(keyframe, 6);
    ASSERT_NE(nullptr, keys);
    for (uint32_t i = 0; i < 6; ++i)
        *static_cast<Bindings::ManagedKeyframe*>(ozmirt_array_addr(keys, int32_t(sizeof(given[0])), i)) = given[i];

    OzmirtObject* curveWrapper = NewRecordWrapper("AnimationCurve");
    OzmirtObject* emptyWrapper = NewRecordWrapper("AnimationCurve");
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                init(curveWrapper, keys);
                                // A null key array still makes a record, namely a curve without
                                // keys.
                                init(emptyWrapper, nullptr);
                            }));
    AnimationCurve* curve = static_cast<AnimationCurve*>(RecordOf(curveWrapper));
    ASSERT_NE(nullptr, curve);
    const float times[] = {0.0f, 1.0f, 1.0f, 2.0f};
    const float values[] = {0.0f, 10.0f, 11.0f, 20.0f};
    ASSERT_EQ(4, curve->GetKeyCount());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(times[i], curve->GetKey(i).time) << i;
        EXPECT_EQ(values[i], curve->GetKey(i).value) << i;
    }
    // The key at time 0 was given second with a slope of 1, so this shows that sorting moves the
    // whole key and not just its time and value.
    EXPECT_EQ(1.0f, curve->GetKey(0).inSlope);
    EXPECT_EQ(kCurveWrapClamp, curve->GetPreInfinityInternal());
    EXPECT_EQ(kCurveWrapClamp, curve->GetPostInfinityInternal());
    EXPECT_EQ(4, curve->GetRotationOrder());
    // A new curve has nothing cached: with the start time at infinity, no finite time such as 0.5
    // falls inside the cache.
    EXPECT_FALSE(curve->GetEvalCache().Contains(0.5f));
    EXPECT_EQ(INFINITY, curve->GetEvalCache().timeStart);

    const AnimationCurve* empty = static_cast<const AnimationCurve*>(RecordOf(emptyWrapper));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->GetKeyCount());

    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                cleanup(curveWrapper);
                                cleanup(emptyWrapper);
                                cleanup(emptyWrapper);
                            }));
    EXPECT_EQ(nullptr, RecordOf(curveWrapper));
    // Released at once on the main thread: nothing was queued.
    EXPECT_EQ(0, RunPendingMainThreadReleases());
}

TEST_F(NativeRecordBindingsTest, CullingGroupIsReleasedByDisposeOrTheFinalizerFailure)
{
    RecordCall dispose = bindingstest::Resolve<RecordCall>("VirelEngine.CullingGroup::Dispose()");
    RecordCall failure = bindingstest::Resolve<RecordCall>("VirelEngine.CullingGroup::FinalizerFailure()");
    ASSERT_TRUE(dispose != nullptr && failure != nullptr);

    OzmirtObject* disposed = NewRecordWrapper("CullingGroup");
    OzmirtObject* forgotten = NewRecordWrapper("CullingGroup");
    // The groups are made natively and stored in the wrappers by hand. From then on the releasing
    // calls are responsible for freeing them, so the test must not delete them itself.
    Bindings::SetRecord(disposed, VIREL_NEW(CullingGroup, kMemCulling)());
    Bindings::SetRecord(forgotten, VIREL_NEW(CullingGroup, kMemCulling)());

    std::vector<std::string> logged;
    {
        // The log is recorded only around the four calls, and its entries are copied out because
        // the record ends with this block.
        bindingstest::LogRecord log;
        EXPECT_EQ(Raised{}, RunAsManaged(
                                [&]
                                {
                                    dispose(disposed);
                                    // Repeated disposal and a null wrapper must stay silent; only
                                    // the finalizer failure logs, which is why exactly one entry
                                    // is expected below.
                                    dispose(disposed);
                                    dispose(nullptr);
                                    failure(forgotten);
                                }));
        logged = log.entries;
    }

    EXPECT_EQ(nullptr, RecordOf(disposed));
    EXPECT_EQ(nullptr, RecordOf(forgotten));
    // Released at once on the main thread: nothing was queued.
    EXPECT_EQ(0, RunPendingMainThreadReleases());
    ASSERT_EQ(1u, logged.size());
    // The entry begins with a colon because its file part is empty; the line, the type and the
    // message follow.
    EXPECT_EQ(":232:" + std::to_string(int(kLogTypeError)) +
                  ":Culling group was not disposed. You have to call Dispose explicitly from the main thread. This "
                  "will likely result in a crash.",
              logged[0]);
}

TEST_F(NativeRecordBindingsTest, ReleasesFromTheFinalizerThreadWaitForTheMainThread)
{
    // CullingGroup is released here through FinalizerFailure instead of Dispose, so its release
    // also logs an error.
    struct Release
    {
        const char* className;
        const char* signature;
    } releases[] = {
        {"RectOffset", "VirelEngine.RectOffset::Cleanup()"},
        {"Gradient", "VirelEngine.Gradient::Cleanup()"},
        {"AnimationCurve", "VirelEngine.AnimationCurve::Cleanup()"},
        {"CullingGroup", "VirelEngine.CullingGroup::FinalizerFailure()"},
    };
    RecordCall rectInit = bindingstest::Resolve<RecordCall>("VirelEngine.RectOffset::Init()");
    RecordCall gradientInit = bindingstest::Resolve<RecordCall>("VirelEngine.Gradient::Init()");
    CurveInitFunction curveInit =
        bindingstest::Resolve<CurveInitFunction>("VirelEngine.AnimationCurve::Init(VirelEngine.Keyframe[])");
    ASSERT_TRUE(rectInit != nullptr && gradientInit != nullptr && curveInit != nullptr);
    // Entry i must make the kind of record that releases[i] frees. The untyped slot would not
    // reveal a mismatch, and the wrong release function would then be run on the record.
    const std::function<void(OzmirtObject*)> make[] = {
        [&](OzmirtObject* w) { rectInit(w); }, [&](OzmirtObject* w) { gradientInit(w); },
        [&](OzmirtObject* w) { curveInit(w, nullptr); },
        [&](OzmirtObject* w) { Bindings::SetRecord(w, VIREL_NEW(CullingGroup, kMemCulling)()); }};

    // Collects the error that the CullingGroup release logs; its entries are not checked here.
    bindingstest::LogRecord quiet;
    for (int i = 0; i < 4; ++i)
    {
        RecordCall release = bindingstest::Resolve<RecordCall>(releases[i].signature);
        ASSERT_NE(nullptr, release);
        OzmirtObject* wrapper = NewRecordWrapper(releases[i].className);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { make[i](wrapper); }));
        ASSERT_NE(nullptr, RecordOf(wrapper)) << releases[i].className;

        // The release runs directly on a second thread, standing in for the collector's finalizer
        // thread. Joining first means that the slot and the queue are read only after the call has
        // finished.
        std::thread finalizer([&] { release(wrapper); });
        finalizer.join();
        // Detached at once; the freeing waits in the main thread's queue (nothing else is queued).
        EXPECT_EQ(nullptr, RecordOf(wrapper)) << releases[i].className;
        // Running the queue performs the one waiting release and reports it. It also empties the
        // queue, so the next round's count starts from zero again.
        EXPECT_EQ(1, RunPendingMainThreadReleases()) << releases[i].className;
    }
}
} // namespace
