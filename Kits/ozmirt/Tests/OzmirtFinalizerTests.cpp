/*
 * Checks how the runtime finds, queues and runs Finalize methods on collected objects. C++
 * functions are bound as Finalize methods of classes declared in a test image; those that are
 * expected to run write a tag and the object's id to one mutex-guarded list, which the tests take,
 * sorted, and compare with the ids they handed out. Test objects are allocated on threads that
 * have ended before the collection starts, because a stale stack slot would keep an object alive
 * and the test would see no Finalize. SetUp starts the runtime if needed and looks the classes up
 * again, and TearDown collects and empties the shared lists, so that one test's leftovers don't
 * reach the next.
 */
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gc/gc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const char* const kImageName = "FinalizerTest.dll";

// Native layout of the finalizable test objects. The header has to come first, because pointers
// from the runtime are cast straight to Tracked and handed back as &header.
struct Tracked
{
    OzmirtObject header;
    // Written after allocation by the code that makes the object. It is what identifies an object
    // in the records, since pointers are not kept.
    int32_t id;
};

// What the Finalize methods saw: the method's tag and the object's id. Only plain values are
// kept here, never object pointers, so that nothing in the data segment keeps an object alive.
struct FinalizerRecord
{
    std::string tag;
    int32_t id;
    // Orders by tag first and by id within a tag, so {"Base", 9} comes before {"Throwing", 1}.
    // Both sides of a comparison are sorted this way, so the tests do not depend on the order in
    // which finalizers ran.
    bool operator<(const FinalizerRecord& other) const { return tag != other.tag ? tag < other.tag : id < other.id; }
    bool operator==(const FinalizerRecord& other) const { return tag == other.tag && id == other.id; }
};

// Guards both Records() and Resurrected(). The mutex is not recursive: code that holds it must not
// call FinalizerNote or TakeRecords, which lock it themselves.
std::mutex& RecordLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}
std::vector<FinalizerRecord>& Records()
{
    static std::vector<FinalizerRecord> s_Records;
    return s_Records;
}
// Strong handles made by ResurrectingFinalize. Whoever swaps them out of this list takes over
// freeing them, otherwise their objects stay alive.
std::vector<uint32_t>& Resurrected()
{
    static std::vector<uint32_t> s_Handles;
    return s_Handles;
}

// Copies the id out while the object can still be read. Finalizers may run on a different thread
// from the test's, hence the lock.
void FinalizerNote(const char* tag, Tracked* self)
{
    std::lock_guard<std::mutex> lock(RecordLock());
    Records().push_back({tag, self->id});
}

// Swapping leaves the shared list empty, so a call returns just what was recorded since the
// previous one, and a second call straight after it returns nothing.
std::vector<FinalizerRecord> TakeRecords()
{
    std::lock_guard<std::mutex> lock(RecordLock());
    std::vector<FinalizerRecord> records;
    records.swap(Records());
    std::sort(records.begin(), records.end());
    return records;
}

// Sorted like the result of TakeRecords, so the two can be compared with ==. Expected("Base", {5,
// 1}) gives Base 1, then Base 5.
std::vector<FinalizerRecord> Expected(const char* tag, std::vector<int32_t> ids)
{
    std::vector<FinalizerRecord> records;
    for (int32_t id : ids)
        records.push_back({tag, id});
    std::sort(records.begin(), records.end());
    return records;
}

void BaseFinalize(Tracked* self)
{
    FinalizerNote("Base", self);
}
// Does not go on to BaseFinalize, so an object of Overrides leaves one record, tagged Override. A
// Base record for it would mean that the parent's method ran.
void OverrideFinalize(Tracked* self)
{
    FinalizerNote("Override", self);
}
void GenericFinalize(Tracked* self)
{
    FinalizerNote("Generic", self);
}
void LateFinalize(Tracked* self)
{
    FinalizerNote("Late", self);
}
// The record is written before the exception is raised, so it proves that the method ran even
// though it never returns normally.
void ThrowingFinalize(Tracked* self)
{
    FinalizerNote("Throwing", self);
    ozmirt::RaiseManaged("System", "InvalidOperationException", "finalizer failed");
}
// The strong handle makes the dying object reachable again. It is created before the lock is
// taken, which keeps the runtime call out of the locked section.
void ResurrectingFinalize(Tracked* self)
{
    FinalizerNote("Resurrecting", self);
    const uint32_t handle = ozmirt_gchandle_new(&self->header, 0);
    std::lock_guard<std::mutex> lock(RecordLock());
    Resurrected().push_back(handle);
}
// This function and FinalizeWithArgument and ValueFinalize below are decoys: they get bound under
// the name Finalize, but the runtime must not take them for finalizers, so they record nothing.
void StaticFinalize() {}
void FinalizeWithArgument(Tracked*, int32_t) {}
struct Value
{
    int32_t value;
};
void ValueFinalize(Value*) {}

// Filled by NoteUnhandled through the hook's user data pointer, so it has to outlive the time the
// hook is installed.
struct HookLog
{
    std::vector<std::string> classes;
    std::vector<std::string> messages;
};

// Narrows each UTF-16 unit to one char, which preserves ASCII text such as the messages raised
// here and nothing beyond it.
std::string MessageText(OzmirtString* string)
{
    std::string text;
    for (int32_t i = 0; i < ozmirt_string_length(string); ++i)
        text += char(ozmirt_string_chars(string)[i]);
    return text;
}

// Takes copies of the class name and message, so the log holds no pointer to the exception object.
void NoteUnhandled(OzmirtObject* exception, void* userData)
{
    HookLog& log = *static_cast<HookLog*>(userData);
    log.classes.push_back(ozmirt_class_get_name(ozmirt_object_get_class(exception)));
    log.messages.push_back(MessageText(ozmirt_exception_get_message(exception)));
}

class OzmirtFinalizerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A runtime that is already up is reused, which lets the tests of one process share it.
        if (!ozmirt_is_running())
            ozmirt_init("Finalizer Test Domain");
        TakeRecords();
        // The image is declared once per runtime. Later calls find it by name, and after a restart
        // the lookup gives null and the classes are declared anew.
        OzmirtImage* image = ozmirt_image_loaded(kImageName);
        if (image == nullptr)
            image = Declare();
        m_Plain = Find(image, "Plain");
        m_Base = Find(image, "Base");
        m_Inherits = Find(image, "Inherits");
        m_Overrides = Find(image, "Overrides");
        m_Throwing = Find(image, "Throwing");
        m_Resurrecting = Find(image, "Resurrecting");
        m_StaticFinalize = Find(image, "StaticFinalize");
        m_FinalizeWithArgument = Find(image, "FinalizeWithArgument");
        m_Value = Find(image, "Value");
        m_GenericDefinition = Find(image, "Box`1");
        // Stops here when the definition is missing, before InflateGeneric is called with it.
        ASSERT_NE(nullptr, m_GenericDefinition);
        m_GenericInstance = ozmirt::InflateGeneric(m_GenericDefinition);
    }

    void TearDown() override
    {
        // Comes before the collection below: that may still run a throwing Finalize, and the
        // hook's user data was a local of a test body that has already ended.
        ozmirt_install_unhandled_exception_hook(nullptr, nullptr);
        // Nothing from this test may be finalized during the next one.
        Collect();
        // Drops what the collection above has just recorded.
        TakeRecords();
        // The handles are moved out under the lock and freed after it is released. This catches
        // objects that stored themselves away in a finalizer run as late as the collection above.
        std::vector<uint32_t> handles;
        {
            std::lock_guard<std::mutex> lock(RecordLock());
            handles.swap(Resurrected());
        }
        for (uint32_t handle : handles)
            ozmirt_gchandle_free(handle);
    }

    // Base is the parent of Inherits and Overrides; the other classes derive directly from
    // System.Object. A parent has to be declared before its children, since DeclareClass takes the
    // parent's pointer.
    static OzmirtImage* Declare()
    {
        OzmirtImage* image = ozmirt_image_create(kImageName);
        OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
        // The classes that tests allocate share this size, so Make can write the id into an
        // instance of any of them.
        const int32_t size = int32_t(sizeof(Tracked));
        ozmirt::DeclareClass(image, "Kit", "Plain", object, size);
        OzmirtClass* base = ozmirt::DeclareClass(image, "Kit", "Base", object, size);
        ozmirt::AddInstanceMethod<&BaseFinalize>(base, "Finalize", kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
        // Adds no method of its own, so its finalizer can be found only by walking up to Base.
        ozmirt::DeclareClass(image, "Kit", "Inherits", base, size);
        OzmirtClass* overrides = ozmirt::DeclareClass(image, "Kit", "Overrides", base, size);
        // Same name and flags as the method on Base, so that it takes that method's place for
        // Overrides objects.
        ozmirt::AddInstanceMethod<&OverrideFinalize>(overrides, "Finalize",
                                                     kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
        OzmirtClass* throwing = ozmirt::DeclareClass(image, "Kit", "Throwing", object, size);
        ozmirt::AddInstanceMethod<&ThrowingFinalize>(throwing, "Finalize");
        OzmirtClass* resurrecting = ozmirt::DeclareClass(image, "Kit", "Resurrecting", object, size);
        ozmirt::AddInstanceMethod<&ResurrectingFinalize>(resurrecting, "Finalize");
        // From here on three classes carry a method called Finalize that must not count: one is
        // static, one takes a parameter and one belongs to a value type.
        OzmirtClass* staticFinalize = ozmirt::DeclareClass(image, "Kit", "StaticFinalize", object, size);
        ozmirt::AddStaticMethod<&StaticFinalize>(staticFinalize, "Finalize");
        OzmirtClass* withArgument = ozmirt::DeclareClass(image, "Kit", "FinalizeWithArgument", object, size);
        ozmirt::AddInstanceMethod<&FinalizeWithArgument>(withArgument, "Finalize");
        OzmirtClass* value = ozmirt::DeclareValueType(image, "Kit", "Value", int32_t(sizeof(Value)));
        ozmirt::AddInstanceMethod<&ValueFinalize>(value, "Finalize");
        OzmirtClass* generic = ozmirt::DeclareGenericDefinition(image, "Kit", "Box`1", object, size);
        ozmirt::AddInstanceMethod<&GenericFinalize>(generic, "Finalize");
        return image;
    }

    static OzmirtClass* Find(OzmirtImage* image, const char* name)
    {
        return ozmirt_class_from_name(image, "Kit", name);
    }

    // Runs fn on a thread that is attached while it runs and gone afterwards, so no stack slot or
    // register of the test's thread can still point at what it allocated. A new thread may get
    // the stack memory of an old one, and the collector scans the slots its frames leave unset:
    // the stack is wiped at both ends, or a stale pointer there would keep an object alive.
    static void OnExitedThread(const std::function<void()>& fn)
    {
        // The lambda captures fn by reference, which holds because the join below waits for the
        // thread before this method returns.
        std::thread worker(
            [&]
            {
                WipeStack();
                OzmirtThread* thread = ozmirt_thread_attach(ozmirt_get_root_domain());
                // A failed ASSERT returns from this lambda alone: the test is marked as failed but
                // continues after the join.
                ASSERT_NE(nullptr, thread);
                // An ASSERT that fails inside fn leaves just fn, so the detach below still
                // happens.
                fn();
                ozmirt_thread_detach(thread);
                WipeStack();
            });
        worker.join();
    }

    // Must stay out of line, so that its array lies in a frame of its own, over the stack that
    // fn's calls use. The volatile keeps the writes, which nothing reads, from being optimized
    // away. It clears 64 KiB; deeper slots are not reached.
    __attribute__((noinline)) static void WipeStack()
    {
        volatile char area[64 * 1024];
        for (size_t i = 0; i < sizeof(area); ++i)
            area[i] = 0;
    }

    // count objects of klass with ids first, first + 1, ...; weak (when given) receives a weak
    // handle to each.
    static void Make(OzmirtClass* klass, int32_t first, int count, std::vector<uint32_t>* weak = nullptr)
    {
        OnExitedThread(
            [&]
            {
                for (int i = 0; i < count; ++i)
                {
                    Tracked* object = reinterpret_cast<Tracked*>(ozmirt_object_new(klass));
                    ASSERT_NE(nullptr, object);
                    object->id = first + i;
                    // The weak handle is made on the same short-lived thread, so the caller gets a
                    // number and never sees the object's address.
                    if (weak != nullptr)
                        weak->push_back(ozmirt_gchandle_new_weak(&object->header, 0));
                }
            });
    }

    // The tests read the records right after this, so they rely on ozmirt_gc_collect running
    // finalizers as well as finding dead objects. The second round is for objects that the first
    // had to keep for their Finalize: their memory can be reclaimed only by a later collection.
    static void Collect()
    {
        ozmirt_gc_collect();
        ozmirt_gc_collect();
    }

    // Matches the numbering in Make: Ids(10, 3) gives 10, 11, 12.
    static std::vector<int32_t> Ids(int32_t first, int count)
    {
        std::vector<int32_t> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(first + i);
        return ids;
    }

    // These pointers belong to the running runtime. After a shutdown they are dead until SetUp
    // looks them up again.
    OzmirtClass* m_Plain = nullptr;
    OzmirtClass* m_Base = nullptr;
    OzmirtClass* m_Inherits = nullptr;
    OzmirtClass* m_Overrides = nullptr;
    OzmirtClass* m_Throwing = nullptr;
    OzmirtClass* m_Resurrecting = nullptr;
    OzmirtClass* m_StaticFinalize = nullptr;
    OzmirtClass* m_FinalizeWithArgument = nullptr;
    OzmirtClass* m_Value = nullptr;
    OzmirtClass* m_GenericDefinition = nullptr;
    OzmirtClass* m_GenericInstance = nullptr;
};

// The rows vary the owner of the method, its signature and the kind of class. An array of
// finalizable objects is not finalizable itself; its elements are finalized on their own account.
TEST_F(OzmirtFinalizerTest, ClassHasFinalizerOnlyForAnInstanceFinalizeBelowObject)
{
    struct Row
    {
        const char* name;
        OzmirtClass* klass;
        bool expected;
    };
    const Row rows[] = {
        {"null", nullptr, false},
        {"System.Object, whose own Finalize does nothing", ozmirt::CorlibClass("System", "Object"), false},
        {"System.String", ozmirt::CorlibClass("System", "String"), false},
        {"System.Exception", ozmirt::CorlibClass("System", "Exception"), false},
        {"no Finalize", m_Plain, false},
        {"own Finalize", m_Base, true},
        {"inherited Finalize", m_Inherits, true},
        {"overridden Finalize", m_Overrides, true},
        {"static method named Finalize", m_StaticFinalize, false},
        {"Finalize with a parameter", m_FinalizeWithArgument, false},
        {"value type", m_Value, false},
        {"array of a finalizable class", ozmirt_array_class_get(m_Base, 1), false},
        {"instance of a generic class", m_GenericInstance, true},
    };
    // The comparison with 0 reduces the returned flag to a bool, so that it can be compared with
    // the expected one.
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, ozmirt_class_has_finalizer(row.klass) != 0) << row.name;
}

TEST_F(OzmirtFinalizerTest, DroppedObjectIsFinalizedExactlyOnce)
{
    constexpr int kCount = 8;
    std::vector<uint32_t> weak;
    Make(m_Base, 0, kCount, &weak);
    // Objects without a finalizer die in the same collection and must leave no trace in the
    // records.
    Make(m_Plain, 100, kCount);

    Collect();
    EXPECT_EQ(Expected("Base", Ids(0, kCount)), TakeRecords());
    for (uint32_t handle : weak)
        EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(handle));
    EXPECT_FALSE(ozmirt_gc_has_pending_finalizers());

    // Collecting again shows that a finalizer is used up by its one run: the queue stays empty, so
    // running it by hand reports 0.
    Collect();
    EXPECT_EQ(0, ozmirt_gc_run_finalizers());
    EXPECT_TRUE(TakeRecords().empty());
    // Handles have to be freed even when their target is gone, since the handle itself stays
    // allocated.
    for (uint32_t handle : weak)
        ozmirt_gchandle_free(handle);
}

// Calls the collector directly here, since ozmirt_gc_collect would run the finalizers too and hide
// the state in between, where objects are queued but not yet finalized.
TEST_F(OzmirtFinalizerTest, CollectionOnlyQueuesUntilAnAttachedThreadDrains)
{
    constexpr int kCount = 4;
    std::vector<uint32_t> weak;
    Make(m_Base, 0, kCount, &weak);

    // A bare collection: the objects are found unreachable, but nothing runs yet.
    GC_gcollect();
    EXPECT_TRUE(ozmirt_gc_has_pending_finalizers());
    EXPECT_TRUE(TakeRecords().empty());
    // A weak handle reads null as soon as the target is unreachable, before its Finalize runs.
    for (uint32_t handle : weak)
        EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(handle));

    {
        ConsoleCapture console;
        // Starts at -1, so that the 0 expected below can only have come from the call.
        int ran = -1;
        // A plain std::thread is unknown to the runtime. The call must refuse to run managed code
        // there: it returns 0, logs why and leaves the queue as it was.
        std::thread unattached([&] { ran = ozmirt_gc_run_finalizers(); });
        unattached.join();
        EXPECT_EQ(0, ran);
        EXPECT_TRUE(console.Contains("attached to the managed runtime")) << console.Text();
    }
    EXPECT_TRUE(TakeRecords().empty());
    EXPECT_TRUE(ozmirt_gc_has_pending_finalizers());

    // The test's own thread may drain the queue, and the result is the number of finalizers run:
    // the 4 that the refused call left behind.
    EXPECT_EQ(kCount, ozmirt_gc_run_finalizers());
    EXPECT_EQ(Expected("Base", Ids(0, kCount)), TakeRecords());
    EXPECT_FALSE(ozmirt_gc_has_pending_finalizers());
    for (uint32_t handle : weak)
        ozmirt_gchandle_free(handle);
}

TEST_F(OzmirtFinalizerTest, StrongHandleKeepsObjectFromFinalization)
{
    std::vector<uint32_t> strong;
    OnExitedThread(
        [&]
        {
            for (int32_t id = 0; id < 6; ++id)
            {
                Tracked* object = reinterpret_cast<Tracked*>(ozmirt_object_new(m_Base));
                ASSERT_NE(nullptr, object);
                object->id = id;
                // Even ids get a strong handle and odd ones nothing, so the first collection may
                // finalize 1, 3 and 5, while 0, 2 and 4 have to wait until their handles are
                // freed.
                if (id % 2 == 0)
                    strong.push_back(ozmirt_gchandle_new(&object->header, 0));
            }
        });
    Collect();
    EXPECT_EQ(Expected("Base", {1, 3, 5}), TakeRecords());

    // Freed on another exited thread, so no register here still holds a target.
    OnExitedThread(
        [&]
        {
            for (uint32_t handle : strong)
                ozmirt_gchandle_free(handle);
        });
    Collect();
    EXPECT_EQ(Expected("Base", {0, 2, 4}), TakeRecords());
}

// The tag in the record shows which method body was chosen. Rows can reuse ids 10 to 12, because
// TakeRecords empties the list between them.
TEST_F(OzmirtFinalizerTest, MostDerivedFinalizeRuns)
{
    struct Row
    {
        const char* name;
        OzmirtClass* klass;
        const char* tag;
    };
    const Row rows[] = {
        {"inherits the parent's", m_Inherits, "Base"},
        {"overrides the parent's", m_Overrides, "Override"},
        {"instance of a generic class", m_GenericInstance, "Generic"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Make(row.klass, 10, 3);
        Collect();
        EXPECT_EQ(Expected(row.tag, {10, 11, 12}), TakeRecords());
    }
}

TEST_F(OzmirtFinalizerTest, FinalizeDeclaredAfterFirstUseIsFound)
{
    // Its own image each time: the classes must be new to show the late declaration.
    static int s_Run = 0;
    // The counter gives a new name when the test is repeated in one process: LateFinalizer1.dll,
    // then LateFinalizer2.dll.
    const std::string name = "LateFinalizer" + std::to_string(++s_Run) + ".dll";
    OzmirtImage* image = ozmirt_image_create(name.c_str());
    ASSERT_NE(nullptr, image);
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    OzmirtClass* late = ozmirt::DeclareClass(image, "Kit", "Late", object, int32_t(sizeof(Tracked)));
    OzmirtClass* child = ozmirt::DeclareClass(image, "Kit", "LateChild", late, int32_t(sizeof(Tracked)));
    // Asking before the method exists matters: if the runtime remembers this "no", adding Finalize
    // has to overturn it, for the child class too.
    EXPECT_FALSE(ozmirt_class_has_finalizer(late));
    EXPECT_FALSE(ozmirt_class_has_finalizer(child));

    ozmirt::AddInstanceMethod<&LateFinalize>(late, "Finalize");
    EXPECT_TRUE(ozmirt_class_has_finalizer(late));
    EXPECT_TRUE(ozmirt_class_has_finalizer(child));
    // Allocated from the child, which declares nothing itself, so the Late tag shows that the
    // parent's late method was found.
    Make(child, 0, 2);
    Collect();
    EXPECT_EQ(Expected("Late", {0, 1}), TakeRecords());
}

TEST_F(OzmirtFinalizerTest, ExceptionInFinalizeIsReportedAndTheRestStillRun)
{
    struct Row
    {
        const char* name;
        bool hook;
    };
    const Row rows[] = {{"to the unhandled-exception hook", true}, {"to the log without a hook", false}};
    // Grows by 10 for each row, so ids 0 to 2 of the first row cannot be mistaken for 10 to 12 of
    // the second.
    int32_t first = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HookLog hook;
        // The log is passed even without a hook function; it must then stay empty.
        ozmirt_install_unhandled_exception_hook(row.hook ? NoteUnhandled : nullptr, &hook);
        ConsoleCapture console;
        Make(m_Throwing, first, 3);
        // Ordinary objects with the same ids die together with the throwing ones. If an exception
        // stopped the queue, some of their records would be missing.
        Make(m_Base, first, 3);
        Collect();

        std::vector<FinalizerRecord> expected = Expected("Base", Ids(first, 3));
        for (const FinalizerRecord& record : Expected("Throwing", Ids(first, 3)))
            expected.push_back(record);
        // The two sorted lists were just joined end to end, so the result has to be sorted again
        // to match TakeRecords.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, TakeRecords());
        if (row.hook)
        {
            EXPECT_EQ(std::vector<std::string>(3, "InvalidOperationException"), hook.classes);
            EXPECT_EQ(std::vector<std::string>(3, "finalizer failed"), hook.messages);
            // An exception goes to one place: with a hook installed, the log must not report it as
            // well.
            EXPECT_FALSE(console.Contains("escaped")) << console.Text();
        }
        else
        {
            EXPECT_TRUE(hook.classes.empty());
            EXPECT_EQ(3, console.Count("InvalidOperationException escaped Kit.Throwing::Finalize")) << console.Text();
        }
        // Removed before the end of the loop body, where the HookLog it points to is destroyed.
        ozmirt_install_unhandled_exception_hook(nullptr, nullptr);
        first += 10;
    }
}

TEST_F(OzmirtFinalizerTest, ObjectStoredAwayByItsFinalizeLivesAndIsNotFinalizedAgain)
{
    std::vector<uint32_t> weak;
    Make(m_Resurrecting, 7, 1, &weak);
    // Everything that touches the object runs on exited threads, so that the second collection
    // below can really free it.
    OnExitedThread(Collect);
    EXPECT_EQ(Expected("Resurrecting", {7}), TakeRecords());
    // Taken out of the shared list because this test frees the handle itself; TearDown would
    // otherwise free it a second time.
    std::vector<uint32_t> handles;
    {
        std::lock_guard<std::mutex> lock(RecordLock());
        handles.swap(Resurrected());
    }
    // One handle means that Finalize ran once, and handles[0] is used below.
    ASSERT_EQ(1u, handles.size());
    // The weak handle let go when the object first became unreachable; the strong one keeps it.
    EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(weak[0]));
    uint32_t weakAgain = 0;
    OnExitedThread(
        [&]
        {
            Tracked* kept = reinterpret_cast<Tracked*>(ozmirt_gchandle_get_target(handles[0]));
            ASSERT_NE(nullptr, kept);
            EXPECT_EQ(m_Resurrecting, ozmirt_object_get_class(&kept->header));
            EXPECT_EQ(7, kept->id);
            // The new weak handle has to be made before the strong one is freed, while the object
            // is still certain to be alive.
            weakAgain = ozmirt_gchandle_new_weak(&kept->header, 0);
            ozmirt_gchandle_free(handles[0]);
        });

    // Dropped once more, it is collected without a second Finalize.
    OnExitedThread(Collect);
    // The null target shows that the object is really gone, so the empty record list below means
    // no second Finalize rather than an object that is still alive.
    EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(weakAgain));
    EXPECT_TRUE(TakeRecords().empty());
    ozmirt_gchandle_free(weak[0]);
    ozmirt_gchandle_free(weakAgain);
}

TEST_F(OzmirtFinalizerTest, ShutdownWithPendingFinalizersRunsNoneOfThem)
{
    std::vector<uint32_t> weak;
    // Some queued by a collection, some still only registered.
    Make(m_Base, 0, 4, &weak);
    GC_gcollect();
    EXPECT_TRUE(ozmirt_gc_has_pending_finalizers());
    // No collection runs between here and the shutdown, so these four stay registered, while the
    // four Base objects are already queued.
    Make(m_Overrides, 10, 4, &weak);

    ozmirt_shutdown();
    EXPECT_FALSE(ozmirt_is_running());
    // Their class records are gone; a Finalize reaching them would read freed memory.
    ASSERT_NE(nullptr, ozmirt_init("Finalizer Test Domain"));
    Collect();
    EXPECT_FALSE(ozmirt_gc_has_pending_finalizers());
    EXPECT_TRUE(TakeRecords().empty());
    for (uint32_t handle : weak)
    {
        // Handles of both groups, made in the old runtime, must read null in the new one.
        EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(handle));
        ozmirt_gchandle_free(handle);
    }

    // The new runtime finalizes its own objects as before.
    SetUp();
    // Works because SetUp has just refreshed m_Base; the pointer from before the shutdown belongs
    // to a class that no longer exists.
    Make(m_Base, 20, 2);
    Collect();
    EXPECT_EQ(Expected("Base", {20, 21}), TakeRecords());
}
} // namespace
