/*
 * Tests the runtime's queue, monitors, manual reset events, thread ids, synchronization contexts
 * and collections across threads. RunManaged lets a C++ body raise managed exceptions: it stores
 * the body in s_Body and invokes the managed method Run, whose native function calls it, so the
 * exception comes back as an object that Raised turns into text. Threads started here attach to
 * the root domain before they use the runtime and detach before they end. Since s_Body is one
 * plain global, only one thread at a time may be inside RunManaged.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ozmirt_test;

// A value type holding a reference, as a queued work item does.
struct Item
{
    int32_t number;
    // Points at the header of a managed object; a string is stored by the address of its header
    // and cast back when read.
    OzmirtObject* payload;
    static OzmirtClass* s_Class;
};
OzmirtClass* Item::s_Class = nullptr;

// Both methods are declared once in SetUpTestSuite: s_Run is the way into the call boundary,
// s_NoteSent the target of the delegate in the context test.
OzmirtMethod* s_Run = nullptr;
OzmirtMethod* s_NoteSent = nullptr;
// Points at the parameter of the RunManaged call in progress and is null between calls.
std::function<void()>* s_Body = nullptr;
int s_Sent = 0;

void NoteSent(OzmirtObject* state)
{
    // Adds the boxed number instead of counting calls, so the sum also shows that the state object
    // arrived.
    s_Sent += *static_cast<int32_t*>(ozmirt_object_unbox(state));
}

void RunBody()
{
    (*s_Body)();
}

// Runs the body as managed code (under the runtime's call boundary) and gives what it raised.
OzmirtObject* RunManaged(std::function<void()> body)
{
    // body is a by-value parameter that lives until this function returns, so the pointer holds
    // for the whole invoke.
    s_Body = &body;
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(s_Run, nullptr, nullptr, &exception);
    // Reached after a raise too, because the invoke turns the exception into an out value and
    // returns.
    s_Body = nullptr;
    return exception;
}

// Gives "Namespace.Class: message", for example "System.InvalidOperationException: Queue empty.",
// and "nothing" for null, so one comparison covers both class and text.
std::string Raised(OzmirtObject* exception)
{
    if (exception == nullptr)
        return "nothing";
    OzmirtClass* klass = ozmirt_object_get_class(exception);
    return std::string(ozmirt_class_get_namespace(klass)) + "." + ozmirt_class_get_name(klass) + ": " +
           ToText(ozmirt_exception_get_message(exception));
}

// Calls a thread-attached body on a new thread and waits for it.
void OnOtherThread(const std::function<void()>& body)
{
    // Capturing the body by reference is sound only because the join below comes before the
    // return. The join also makes what the body wrote to the caller's variables visible to the
    // caller.
    std::thread thread(
        [&body]
        {
            OzmirtThread* attached = ozmirt_thread_attach(ozmirt_get_root_domain());
            body();
            ozmirt_thread_detach(attached);
        });
    thread.join();
}

class OzmirtThreadingTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("ThreadingTest.dll");
        if (image == nullptr)
            return;
        OzmirtClass* calls =
            ozmirt::DeclareClass(image, "Kit.Threading", "Calls", Corlib("System", "Object"), kOzmirtObjectHeaderSize);
        s_Run = ozmirt::AddStaticMethod<&RunBody>(calls, "Run");
        s_NoteSent = ozmirt::AddStaticMethod<&NoteSent>(calls, "NoteSent");
        // The value size leaves out the object header, unlike the field offsets below.
        Item::s_Class = ozmirt::DeclareValueType(image, "Kit.Threading", "Item", int32_t(sizeof(Item)));
        // Field offsets count from the start of a boxed object, so the header is added: number is
        // at 16 + 0 = 16, and payload at 16 + 8 = 24, as the 8-byte pointer is aligned after the
        // int32.
        ozmirt::AddField(Item::s_Class, "number", ozmirt::TypeOf(Corlib("System", "Int32")),
                         kOzmirtObjectHeaderSize + int32_t(offsetof(Item, number)));
        // Declaring the field as System.Object tells the runtime that an item holds a reference,
        // which the test with a collection depends on.
        ozmirt::AddField(Item::s_Class, "payload", ozmirt::TypeOf(Corlib("System", "Object")),
                         kOzmirtObjectHeaderSize + int32_t(offsetof(Item, payload)));
    }
};

TEST_F(OzmirtThreadingTest, AQueueGivesItsItemsInOrderAcrossWrapsAndGrowth)
{
    ASSERT_EQ(nullptr, RunManaged(
                           []
                           {
                               OzmirtObject* queue = ozmirt::QueueNew(Item::s_Class, 2);
                               // An ASSERT inside the lambda leaves only the lambda; the test
                               // itself goes on after RunManaged returns.
                               ASSERT_NE(nullptr, queue);
                               EXPECT_EQ(2, ozmirt::QueueCapacity(queue));
                               std::vector<int32_t> out;
                               int32_t next = 0;
                               // Take one for every two put, so the head wraps while the array grows.
                               for (int round = 0; round < 6; ++round)
                               {
                                   // In the first round 0 and 1 fill both slots and 0 is taken. In
                                   // the second, 2 goes into the freed slot, and 3 finds the queue
                                   // full, so it has to grow with its head away from the start.
                                   for (int i = 0; i < 2; ++i)
                                   {
                                       Item item = {next++, &ozmirt_string_new("payload")->header};
                                       ozmirt::QueueEnqueue(queue, &item);
                                   }
                                   Item taken = {};
                                   ASSERT_TRUE(ozmirt::QueueTryDequeue(queue, &taken));
                                   out.push_back(taken.number);
                                   EXPECT_EQ("payload", ToText(reinterpret_cast<OzmirtString*>(taken.payload)));
                               }
                               // Six rounds put twelve items and took six, so this loop drains the
                               // other six until TryDequeue answers false.
                               Item taken = {};
                               while (ozmirt::QueueTryDequeue(queue, &taken))
                                   out.push_back(taken.number);
                               EXPECT_EQ(0, ozmirt::QueueCount(queue));
                               std::vector<int32_t> expected;
                               // The numbers 0 to 11 in sequence show that neither wrapping nor
                               // growth lost, repeated or reordered an item.
                               for (int32_t i = 0; i < 12; ++i)
                                   expected.push_back(i);
                               EXPECT_EQ(expected, out);
                               // After the last pair of puts seven items were queued at once (five
                               // left over plus two), so the starting capacity of 2 cannot have
                               // stayed.
                               EXPECT_GE(ozmirt::QueueCapacity(queue), 6);
                           }));
}

TEST_F(OzmirtThreadingTest, QueuedValuesKeepTheirReferencesThroughACollection)
{
    OzmirtObject* queue = nullptr;
    ASSERT_EQ(nullptr, RunManaged(
                           [&queue]
                           {
                               // Capacity 0 is allowed; the first put then has to make room.
                               queue = ozmirt::QueueNew(Item::s_Class, 0);
                               for (int32_t i = 0; i < 50; ++i)
                               {
                                   Item item = {i, &ozmirt_string_new(std::to_string(i).c_str())->header};
                                   ozmirt::QueueEnqueue(queue, &item);
                               }
                           }));
    // The queue must outlive the collection, and the payload strings are meant to be reachable
    // only through it. Until this handle exists, the local variable on this attached thread's
    // stack keeps the queue alive.
    const uint32_t handle = ozmirt_gchandle_new(queue, 0);
    queue = nullptr;
    ozmirt_gc_collect();
    ASSERT_EQ(nullptr, RunManaged(
                           [handle]
                           {
                               // The queue is fetched again from the handle because the local was
                               // set to null before the collection.
                               OzmirtObject* kept = ozmirt_gchandle_get_target(handle);
                               for (int32_t i = 0; i < 50; ++i)
                               {
                                   Item item = {};
                                   ozmirt::QueueDequeue(kept, &item);
                                   // Each payload is the text of its item's number, so a lost or
                                   // swapped reference shows as a wrong text.
                                   EXPECT_EQ(std::to_string(i), ToText(reinterpret_cast<OzmirtString*>(item.payload)));
                               }
                           }));
    ozmirt_gchandle_free(handle);
}

TEST_F(OzmirtThreadingTest, QueueMisuseRaisesTheClassLibrarysExceptions)
{
    OzmirtObject* queue = nullptr;
    EXPECT_EQ("System.ArgumentOutOfRangeException: Non-negative number required.",
              Raised(RunManaged([] { ozmirt::QueueNew(Item::s_Class, -1); })));
    ASSERT_EQ(nullptr, RunManaged([&queue] { queue = ozmirt::QueueNew(Item::s_Class, 4); }));
    Item item = {};
    EXPECT_EQ("System.InvalidOperationException: Queue empty.",
              Raised(RunManaged([queue, &item] { ozmirt::QueueDequeue(queue, &item); })));
    // The first 29 characters are exactly "System.NullReferenceException", so the message is left
    // out of the comparison.
    EXPECT_EQ("System.NullReferenceException",
              Raised(RunManaged([&item] { ozmirt::QueueEnqueue(nullptr, &item); })).substr(0, 29));
    // The instance over a value type is made once and named as the class library names it.
    OzmirtClass* klass = ozmirt::QueueClassOf(Item::s_Class);
    // QueueNew and QueueClassOf must lead to the same class pointer, not merely to classes of
    // equal name.
    EXPECT_EQ(klass, ozmirt_object_get_class(queue));
    EXPECT_EQ(ozmirt::QueueDefinition(), ozmirt_class_get_generic_definition(klass));
    EXPECT_EQ(Item::s_Class, ozmirt_class_get_generic_argument(klass, 0));
}

// Every collection stops every attached thread, the main thread too, with a signal. Here the main
// thread keeps running (taking a lock, never waiting in a blocking call) while another thread
// collects, so each stop signal reaches it outside a wait; a thread left unable to take the next
// one would stall the next collection until the collector gives up and aborts the process.
TEST_F(OzmirtThreadingTest, CollectionsOnAnotherThreadStopABusyMainThreadEachTime)
{
    StartRuntime();
    // Collections stop attached threads only, so the main thread has to be attached for the test
    // to mean anything.
    ASSERT_NE(nullptr, ozmirt_thread_attach(ozmirt_get_root_domain()));
    const int kCollections = 4;
    std::mutex lock;
    // Guarded by lock on both threads.
    int collected = 0;
    std::thread collector(
        [&]
        {
            OzmirtThread* attached = ozmirt_thread_attach(ozmirt_get_root_domain());
            for (int i = 0; i < kCollections; ++i)
            {
                // The collection runs before the lock is taken. Holding the lock here would leave
                // the main thread blocked on the mutex during the collection instead of running.
                ozmirt_gc_collect();
                std::lock_guard<std::mutex> guard(lock);
                ++collected;
            }
            ozmirt_thread_detach(attached);
        });
    int seen = 0;
    // Spins without sleeping, which keeps the thread busy, and ends when the fourth collection has
    // been counted.
    while (seen < kCollections)
    {
        std::lock_guard<std::mutex> guard(lock);
        seen = collected;
    }
    collector.join();
    EXPECT_EQ(kCollections, seen);
    // The main thread's own collections still stop the world.
    ozmirt_gc_collect();
}

TEST_F(OzmirtThreadingTest, ThreadIdsDifferBetweenThreadsAndStayForAThread)
{
    const int32_t main = ozmirt::CurrentManagedThreadId();
    EXPECT_NE(0, main);
    EXPECT_EQ(main, ozmirt::CurrentManagedThreadId());
    int32_t other = 0;
    // The main thread is still alive while the other runs, so the two ids belong to threads that
    // exist together and must differ.
    OnOtherThread([&other] { other = ozmirt::CurrentManagedThreadId(); });
    EXPECT_NE(0, other);
    EXPECT_NE(main, other);

    // The managed property answers the same number.
    OzmirtClass* thread = Corlib("System.Threading", "Thread");
    OzmirtObject* exception = nullptr;
    // get_CurrentThread is static and takes no instance; get_ManagedThreadId is then called on the
    // thread object it returns.
    OzmirtObject* current =
        ozmirt_runtime_invoke(MethodNamed(thread, "get_CurrentThread"), nullptr, nullptr, &exception);
    ASSERT_NE(nullptr, current);
    OzmirtObject* id = ozmirt_runtime_invoke(MethodNamed(thread, "get_ManagedThreadId"), current, nullptr, &exception);
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(main, *static_cast<int32_t*>(ozmirt_object_unbox(id)));
}

TEST_F(OzmirtThreadingTest, AMonitorIsReenteredByItsOwnerAndRefusesExitByOthers)
{
    OzmirtObject* lock = ozmirt_object_new(Corlib("System", "Object"));
    ASSERT_EQ(nullptr, RunManaged(
                           [lock]
                           {
                               // Two entries need two exits. The first exit below leaves the
                               // monitor held, and it stays held after RunManaged returns because
                               // the thread owns it, not the call.
                               ozmirt::MonitorEnter(lock);
                               ozmirt::MonitorEnter(lock);
                               EXPECT_TRUE(ozmirt::MonitorIsEntered(lock));
                               ozmirt::MonitorExit(lock);
                               EXPECT_TRUE(ozmirt::MonitorIsEntered(lock));
                           }));
    // Starts as true, so the check below can pass only if the other thread really tried and was
    // refused.
    bool otherGotIt = true;
    std::string otherExit;
    OnOtherThread(
        [&]
        {
            otherGotIt = ozmirt::MonitorTryEnter(lock);
            // RunManaged may be used on this thread because the main thread is waiting in join and
            // is not inside it.
            otherExit = Raised(RunManaged([lock] { ozmirt::MonitorExit(lock); }));
        });
    EXPECT_FALSE(otherGotIt);
    EXPECT_EQ("System.Threading.SynchronizationLockException: Object synchronization method was called from an "
              "unsynchronized block of code.",
              otherExit);
    // The second exit matches the second entry and frees the monitor. One exit more, below, raises
    // the same exception as an exit by a thread that never entered.
    ASSERT_EQ(nullptr, RunManaged([lock] { ozmirt::MonitorExit(lock); }));
    EXPECT_FALSE(ozmirt::MonitorIsEntered(lock));
    EXPECT_EQ("System.Threading.SynchronizationLockException: Object synchronization method was called from an "
              "unsynchronized block of code.",
              Raised(RunManaged([lock] { ozmirt::MonitorExit(lock); })));
    EXPECT_EQ("System.ArgumentNullException: Value cannot be null.",
              Raised(RunManaged([] { ozmirt::MonitorEnter(nullptr); })));
}

TEST_F(OzmirtThreadingTest, AMonitorLetsOneThreadInAtATime)
{
    OzmirtObject* lock = ozmirt_object_new(Corlib("System", "Object"));
    // Keeps the object alive while the four threads lock it, whatever their stacks hold.
    const uint32_t handle = ozmirt_gchandle_new(lock, 0);
    int64_t counter = 0; // changed only under the monitor
    // The number of threads between Enter and Exit, which must never be seen above 1.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                OzmirtThread* attached = ozmirt_thread_attach(ozmirt_get_root_domain());
                for (int i = 0; i < 2000; ++i)
                {
                    ozmirt::MonitorEnter(lock);
                    // fetch_add returns the earlier value, so anything but 0 means another thread
                    // was inside as well.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    ++counter;
                    // Must come before MonitorExit; otherwise the next owner could enter, still
                    // read 1 and report an overlap that never happened.
                    inside.fetch_sub(1);
                    ozmirt::MonitorExit(lock);
                }
                ozmirt_thread_detach(attached);
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    // Four threads times 2000 rounds. The counter is not atomic, so lost updates would show here
    // as a smaller sum.
    EXPECT_EQ(8000, counter);
    // With no owner and no waiter left, the monitor word in the object's header is back to 0.
    EXPECT_EQ(0u, lock->monitor);
    ozmirt_gchandle_free(handle);
}

TEST_F(OzmirtThreadingTest, AManualResetEventReleasesAWaiterAndStaysSetUntilReset)
{
    OzmirtObject* event = nullptr;
    ASSERT_EQ(nullptr, RunManaged([&event] { event = ozmirt::ManualResetEventNew(false); }));
    const uint32_t handle = ozmirt_gchandle_new(event, 0);
    // The event starts unset: a timeout of 0 only polls, one of 20 waits that long, and both give
    // false.
    EXPECT_FALSE(ozmirt::ManualResetEventWaitOne(event, 0));
    EXPECT_FALSE(ozmirt::ManualResetEventWaitOne(event, 20));

    std::atomic<bool> released{false};
    std::thread waiter(
        [&]
        {
            OzmirtThread* attached = ozmirt_thread_attach(ozmirt_get_root_domain());
            // A timeout of -1 waits without limit, so only the Set below lets this thread end.
            released = ozmirt::ManualResetEventWaitOne(event, -1);
            ozmirt_thread_detach(attached);
        });
    // The pause gives the waiter time to reach its wait. The check after it holds on a slow
    // machine too, as nothing has set the event yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    ozmirt::ManualResetEventSet(event);
    waiter.join();
    EXPECT_TRUE(released.load());
    // Still set after a waiter was released, and still set after this successful wait; only Reset
    // clears it.
    EXPECT_TRUE(ozmirt::ManualResetEventWaitOne(event, 0));
    ozmirt::ManualResetEventReset(event);
    EXPECT_FALSE(ozmirt::ManualResetEventWaitOne(event, 0));
    ozmirt_gchandle_free(handle);

    // The managed constructor takes the initial state.
    OzmirtClass* klass = Corlib("System.Threading", "ManualResetEvent");
    // ozmirt_object_new runs no constructor, so .ctor is invoked separately, with the address of
    // the bool as its argument.
    OzmirtObject* constructed = ozmirt_object_new(klass);
    bool initial = true;
    void* args[] = {&initial};
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(MethodNamed(klass, ".ctor"), constructed, args, &exception);
    EXPECT_EQ(nullptr, exception);
    EXPECT_TRUE(ozmirt::ManualResetEventWaitOne(constructed, 0));
}

TEST_F(OzmirtThreadingTest, EachThreadHasItsOwnSynchronizationContext)
{
    OzmirtClass* contextClass = ozmirt::SynchronizationContextClass();
    ASSERT_NE(nullptr, contextClass);
    OzmirtObject* context = ozmirt_object_new(contextClass);
    ASSERT_EQ(nullptr, RunManaged([context] { ozmirt::SetSynchronizationContext(context); }));
    ozmirt_gc_collect();
    EXPECT_EQ(context, ozmirt::GetCurrentSynchronizationContext());
    // Starts as the main thread's context, so null afterwards can only be the other thread's
    // answer.
    OzmirtObject* seenElsewhere = context;
    OnOtherThread([&seenElsewhere] { seenElsewhere = ozmirt::GetCurrentSynchronizationContext(); });
    EXPECT_EQ(nullptr, seenElsewhere);

    // Only contexts are taken.
    EXPECT_EQ("System.InvalidCastException: The object is no synchronization context.",
              Raised(RunManaged([] { ozmirt::SetSynchronizationContext(&ozmirt_string_new("no")->header); })));
    // The refused string has not replaced the context set before.
    EXPECT_EQ(context, ozmirt::GetCurrentSynchronizationContext());
    // Null is accepted and clears the context, so the main thread carries none into later tests.
    ASSERT_EQ(nullptr, RunManaged([] { ozmirt::SetSynchronizationContext(nullptr); }));
    EXPECT_EQ(nullptr, ozmirt::GetCurrentSynchronizationContext());
}

TEST_F(OzmirtThreadingTest, TheBaseContextSendsAtOnceAndCannotPost)
{
    OzmirtClass* contextClass = ozmirt::SynchronizationContextClass();
    OzmirtObject* context = ozmirt_object_new(contextClass);
    OzmirtObject* callback = nullptr;
    ASSERT_EQ(
        nullptr,
        RunManaged([&callback]
                   { callback = ozmirt::CreateDelegate(ozmirt::SendOrPostCallbackClass(), nullptr, s_NoteSent); }));
    int32_t three = 3;
    OzmirtObject* state = ozmirt_value_box(Corlib("System", "Int32"), &three);
    void* args[] = {callback, state};
    OzmirtObject* exception = nullptr;
    // s_Sent is shared by the whole process, so it is reset before counting.
    s_Sent = 0;
    ozmirt_runtime_invoke(MethodNamed(contextClass, "Send"), context, args, &exception);
    EXPECT_EQ(nullptr, exception);
    // The callback has already run when Send returns, on the state 3.
    EXPECT_EQ(3, s_Sent);
    ozmirt_runtime_invoke(MethodNamed(contextClass, "Post"), context, args, &exception);
    EXPECT_EQ("System.NotSupportedException: This context has no threads to post work to.", Raised(exception));
    // Post raised without running the callback; otherwise the sum would be 6.
    EXPECT_EQ(3, s_Sent);
}
} // namespace
