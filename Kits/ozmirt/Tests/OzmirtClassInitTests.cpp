/*
 * Checks when and how often a class's ".cctor" runs when its static methods are invoked or its
 * initialisation is asked for directly. Each case has its own managed class, because
 * initialisation is a one-time state of a class that later tests could not undo. The initialisers
 * and methods leave their traces in counters, which the tests compare with the values taken before
 * the first call. The cases are a plain run, a failing one, one that reaches its own class again,
 * and several threads racing to the first call.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace ozmirt_test;

OzmirtClass* s_Counted = nullptr;
OzmirtClass* s_Failing = nullptr;
OzmirtClass* s_Reentrant = nullptr;
OzmirtClass* s_Slow = nullptr;
std::atomic<int> s_CountedRuns{0};
std::atomic<int> s_FailingRuns{0};
std::atomic<int> s_SlowRuns{0};
// Callers that found the slow initialiser finished. Atomic like the run counters, since the racing
// threads add to it at the same time.
std::atomic<int> s_SlowSeenByCallers{0};
// Stays at -1 unless ReentrantInit gets past its nested request.
int s_SeenInside = -1;

void CountedInit()
{
    ++s_CountedRuns;
}
// Reports the count from inside a managed call, so the value shows what had happened before the
// method body ran.
int32_t CountedRuns()
{
    return s_CountedRuns;
}
// Counts first and raises afterwards, so that a failed run is counted as well.
void FailingInit()
{
    ++s_FailingRuns;
    ozmirt::RaiseManaged("System", "InvalidOperationException", "no statics today");
}
// Empty, as calling it serves only to trigger the failing initialiser.
void FailingStatic() {}
// Reaching its own class again from the initialiser neither waits nor runs it twice.
void ReentrantInit()
{
    // Waiting here would block for ever, because the initialisation waited for is the one this
    // thread is running.
    ozmirt::EnsureClassInitialized(s_Reentrant);
    s_SeenInside = 1;
}
void SlowInit()
{
    // The pause keeps the initialiser open long enough for other threads to arrive. The count goes
    // up only after it, so a caller let through too early would still read 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++s_SlowRuns;
}
// Every caller must find the initialiser finished, never half way.
void SlowStatic()
{
    if (s_SlowRuns.load() > 0)
        ++s_SlowSeenByCallers;
}

class OzmirtClassInitTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("ClassInitTest.dll");
        if (image == nullptr)
            return;
        OzmirtClass* object = Corlib("System", "Object");
        s_Counted = ozmirt::DeclareClass(image, "Kit.Init", "Counted", object, kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&CountedInit>(s_Counted, ".cctor", kOzmirtMethodAttrPrivate);
        ozmirt::AddStaticMethod<&CountedRuns>(s_Counted, "Runs");
        s_Failing = ozmirt::DeclareClass(image, "Kit.Init", "Failing", object, kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&FailingInit>(s_Failing, ".cctor", kOzmirtMethodAttrPrivate);
        ozmirt::AddStaticMethod<&FailingStatic>(s_Failing, "Use");
        s_Reentrant = ozmirt::DeclareClass(image, "", "Reentrant", object, kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&ReentrantInit>(s_Reentrant, ".cctor", kOzmirtMethodAttrPrivate);
        s_Slow = ozmirt::DeclareClass(image, "Kit.Init", "Slow", object, kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&SlowInit>(s_Slow, ".cctor", kOzmirtMethodAttrPrivate);
        ozmirt::AddStaticMethod<&SlowStatic>(s_Slow, "Use");
    }
};

TEST_F(OzmirtClassInitTest, InitialiserRunsOnceBeforeTheFirstCall)
{
    const int before = s_CountedRuns;
    // All three rounds expect the same count, before + 1: the first call runs the initialiser and
    // the later ones find it done.
    for (int i = 0; i < 3; ++i)
    {
        OzmirtObject* exception = nullptr;
        OzmirtObject* result = ozmirt_runtime_invoke(MethodNamed(s_Counted, "Runs"), nullptr, nullptr, &exception);
        ASSERT_EQ(nullptr, exception);
        EXPECT_EQ(before + 1, *static_cast<int32_t*>(ozmirt_object_unbox(result)));
        // Asking directly after a call must not start another run either; the next round would
        // read a higher count.
        ozmirt_runtime_class_init(s_Counted, &exception);
        EXPECT_EQ(nullptr, exception);
    }
}

TEST_F(OzmirtClassInitTest, FailedInitialiserRaisesTypeInitializationEveryTime)
{
    const int before = s_FailingRuns;
    OzmirtObject* first = nullptr;
    ozmirt_runtime_invoke(MethodNamed(s_Failing, "Use"), nullptr, nullptr, &first);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("TypeInitializationException", ClassNameOf(first));
    // The message names the class with its namespace, and the exception raised by the initialiser
    // is kept inside as the inner one.
    EXPECT_EQ("The type initializer for 'Kit.Init.Failing' threw an exception.",
              ToText(ozmirt_exception_get_message(first)));
    OzmirtObject* inner = reinterpret_cast<OzmirtException*>(first)->innerException;
    EXPECT_EQ("InvalidOperationException", ClassNameOf(inner));
    EXPECT_EQ("no statics today", ToText(ozmirt_exception_get_message(inner)));

    OzmirtObject* again = nullptr;
    ozmirt_runtime_invoke(MethodNamed(s_Failing, "Use"), nullptr, nullptr, &again);
    // The very same exception object comes back, both from a second call and from a direct
    // request. The initialiser is not tried again, so its count rises by just one over all three
    // attempts.
    EXPECT_EQ(first, again);
    ozmirt_runtime_class_init(s_Failing, &again);
    EXPECT_EQ(first, again);
    EXPECT_EQ(before + 1, s_FailingRuns.load());
}

TEST_F(OzmirtClassInitTest, InitialiserReachingItsOwnClassGoesOn)
{
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_class_init(s_Reentrant, &exception);
    EXPECT_EQ(nullptr, exception);
    // A value of 1 shows that the nested request returned; a null exception alone would not show
    // that the initialiser had run.
    EXPECT_EQ(1, s_SeenInside);
}

TEST_F(OzmirtClassInitTest, ThreadsRacingToTheFirstCallRunTheInitialiserOnce)
{
    constexpr int kThreads = 6;
    const int slowBefore = s_SlowRuns;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            []
            {
                // Each new thread is attached before it touches managed code and detached when it
                // is done.
                OzmirtThread* thread = ozmirt_thread_attach(ozmirt_get_root_domain());
                OzmirtObject* exception = nullptr;
                ozmirt_runtime_invoke(MethodNamed(s_Slow, "Use"), nullptr, nullptr, &exception);
                EXPECT_EQ(nullptr, exception);
                ozmirt_thread_detach(thread);
            });
    for (std::thread& thread : threads)
        thread.join();
    // One run in total, yet all six callers saw it finished: the threads that lost the race waited
    // and did not go on early.
    EXPECT_EQ(1, s_SlowRuns.load() - slowBefore);
    EXPECT_EQ(kThreads, s_SlowSeenByCallers.load());
}
} // namespace
