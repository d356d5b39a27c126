/*
 * Checks the order, repetition and limits of a table of start-up and cleanup callbacks, the heap
 * holders that plug into it, and the run-once registration of libraries. The callbacks append a
 * line such as "init zero" to a shared log, and each test compares that log with the sequence it
 * expects. A fixture gives every table test a fresh table and an empty log, while a few tests look
 * at the process-wide table but only compare its count. The holder tests follow construction and
 * destruction through a live-object counter instead of the log.
 */
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The log shared by all callbacks, which are plain functions and have no fixture to write to.
// TakeEvents empties it, so each comparison sees only what happened since the previous one.
std::vector<std::string> s_Events;
// Lets a callback reach the table that is running it, since a callback receives nothing but its
// user data. It is set only between SetUp and TearDown.
RuntimeInitializeAndCleanupTable* s_Table = nullptr;

// The user data of every record below is its name.
void Init(void* userData)
{
    s_Events.push_back(std::string("init ") + static_cast<const char*>(userData));
}
void Cleanup(void* userData)
{
    s_Events.push_back(std::string("cleanup ") + static_cast<const char*>(userData));
}
// Adds a record while the table is in the middle of its init run. The order of -100 would put it
// first in a sorted run, which makes its actual place in the log telling.
void InitAndRegisterLate(void* userData)
{
    Init(userData);
    s_Table->Register(&Init, &Cleanup, -100, const_cast<char*>("late"));
}

// Each test runs on its own table, so the process-wide one is never disturbed.
class RuntimeInitialize : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table is replaced before s_Table is pointed at it, and the log is cleared so that
        // nothing from an earlier test leaks into this one.
        m_Table.reset(new RuntimeInitializeAndCleanupTable());
        s_Table = m_Table.get();
        s_Events.clear();
    }
    void TearDown() override { s_Table = nullptr; }

    // The cast only fits the void* parameter. The callbacks read the name and never write to it,
    // which matters because the names are string literals.
    void Add(const char* name, int order) { m_Table->Register(&Init, &Cleanup, order, const_cast<char*>(name)); }
    // Swapping with an empty vector returns the log and clears it in one step. A test can also
    // call this and drop the result to discard events it does not care about.
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> events;
        events.swap(s_Events);
        return events;
    }

    std::unique_ptr<RuntimeInitializeAndCleanupTable> m_Table;
};
} // namespace

TEST_F(RuntimeInitialize, RecordsOfEqualOrderRunInRegistrationOrder)
{
    // Enough records that an unstable sort would reorder them.
    static const char* const kNames[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "b0", "b1",
                                         "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "c0", "c1", "c2", "c3",
                                         "c4", "c5", "c6", "c7", "c8", "c9", "d0", "d1", "d2", "d3", "d4", "d5"};
    std::vector<std::string> expected;
    // Every third record gets order 1 and the rest order 0, so equal orders are interleaved: 24
    // records of order 0 and 12 of order 1.
    for (int i = 0; i < 36; ++i)
        Add(kNames[i], i % 3 == 0 ? 1 : 0);
    // Builds the stable result by hand. Pass 0 collects the order 0 names as they were registered
    // (a1, a2, a4, ...), and pass 1 then collects the order 1 names (a0, a3, a6, ...).
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 36; ++i)
            if ((i % 3 == 0) == (pass == 1))
                expected.push_back(std::string("init ") + kNames[i]);
    m_Table->RunInitializeCallbacks();
    EXPECT_EQ(expected, TakeEvents());
}

TEST_F(RuntimeInitialize, InitRunsByAscendingOrderAndCleanupInReverse)
{
    Add("one", 1);
    Add("minus", -1);
    Add("zero", 0);
    m_Table->RunInitializeCallbacks();
    const std::vector<std::string> inits = {"init minus", "init zero", "init one"};
    EXPECT_EQ(inits, TakeEvents());
    m_Table->RunCleanupCallbacks();
    const std::vector<std::string> cleanups = {"cleanup one", "cleanup zero", "cleanup minus"};
    EXPECT_EQ(cleanups, TakeEvents());
}

TEST_F(RuntimeInitialize, ASecondRunExecutesOnlyNewRecords)
{
    Add("early", 0);
    m_Table->RunInitializeCallbacks();
    // Its order is lower than that of the record that already ran, but sorting cannot move it into
    // the past: it runs second, and "early" is not run again.
    Add("module", -2);
    m_Table->RunInitializeCallbacks();
    const std::vector<std::string> expected = {"init early", "init module"};
    EXPECT_EQ(expected, TakeEvents());
    // Records stay in the table after they have run; cleanup still needs them.
    EXPECT_EQ(2, m_Table->GetCount());
}

TEST_F(RuntimeInitialize, RecordsRegisteredByAnInitRunInTheSamePass)
{
    m_Table->Register(&InitAndRegisterLate, &Cleanup, 0, const_cast<char*>("registrar"));
    Add("after", 1);
    m_Table->RunInitializeCallbacks();
    // The late record is appended after the sorted records whatever its order.
    const std::vector<std::string> expected = {"init registrar", "init after", "init late"};
    EXPECT_EQ(expected, TakeEvents());
}

TEST_F(RuntimeInitialize, ARecordWithoutInitTakesPartInCleanupOnceARunPassedIt)
{
    // With no init to call, only the run itself can mark this record as started. A cleanup before
    // any run must therefore leave it alone, and the same cleanup after a run must call it.
    m_Table->Register(nullptr, &Cleanup, 0, const_cast<char*>("cleanup only"));
    m_Table->RunCleanupCallbacks();
    EXPECT_TRUE(TakeEvents().empty());

    m_Table->RunInitializeCallbacks();
    m_Table->RunCleanupCallbacks();
    const std::vector<std::string> expected = {"cleanup cleanup only"};
    EXPECT_EQ(expected, TakeEvents());
}

TEST_F(RuntimeInitialize, CleanupRunsOnlyForRecordsThatWereInitialised)
{
    Add("started", 0);
    m_Table->RunInitializeCallbacks();
    Add("never started", 1);
    // Drops "init started" from the log so that the comparison below sees cleanup events only.
    TakeEvents();
    m_Table->RunCleanupCallbacks();
    const std::vector<std::string> expected = {"cleanup started"};
    EXPECT_EQ(expected, TakeEvents());

    // Torn-down state is not torn down twice.
    m_Table->RunCleanupCallbacks();
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(RuntimeInitialize, NullCallbacksAreSkipped)
{
    m_Table->Register(nullptr, nullptr, 0, nullptr);
    m_Table->Register(&Init, nullptr, 1, const_cast<char*>("init only"));
    m_Table->RunInitializeCallbacks();
    m_Table->RunCleanupCallbacks();
    const std::vector<std::string> expected = {"init init only"};
    EXPECT_EQ(expected, TakeEvents());
}

TEST_F(RuntimeInitialize, TheFiveHundredAndFirstRecordEndsTheProcess)
{
    // Fills the table to exactly its limit of 500. The registration that reaches the limit still
    // succeeds; the next one is fatal.
    for (int i = 0; i < RuntimeInitializeAndCleanupTable::kMaxRecords; ++i)
        m_Table->Register(nullptr, nullptr, i, nullptr);
    EXPECT_EQ(500, m_Table->GetCount());

    // The report goes to the console; the death test looks for it on standard error.
    EXPECT_EXIT(
        {
            ConsoleCapture console(ConsoleCapture::kEchoStderr);
            m_Table->Register(nullptr, nullptr, 0, nullptr);
        },
        ::testing::ExitedWithCode(255),
        "RegisterRuntimeInitializeAndCleanup::Register has reached the limit 500 MaxLimit 500");
    // A death test runs its statement in a child process, so this process still has its full table
    // and carries on.
    EXPECT_EQ(500, m_Table->GetCount());
}

TEST(RuntimeInitializeProcessTable, RegistrationObjectsAddToTheProcessWideTable)
{
    // Only the count is checked: running the process-wide table here would start other units'
    // state outside the runtime's own start-up and shutdown.
    RuntimeInitializeAndCleanupTable& table = GetRuntimeInitializeAndCleanupTable();
    const int before = table.GetCount();
    // Null callbacks leave a later run of the process-wide table with nothing to call for this
    // record.
    RegisterRuntimeInitializeAndCleanup registration(nullptr, nullptr, 0);
    EXPECT_EQ(before + 1, table.GetCount());
}

namespace
{
// Counts its living instances, so a test can tell a missing destruction or a second construction
// apart from a correct one. The value 7 shows that the constructor ran and the memory is not
// merely allocated.
struct TrackedRecord
{
    static int s_Alive;
    TrackedRecord() : value(7) { ++s_Alive; }
    ~TrackedRecord() { --s_Alive; }
    int value;
};
int TrackedRecord::s_Alive = 0;
} // namespace

TEST_F(RuntimeInitialize, ALazyHolderIsCreatedByTheInitRunAndDestroyedByCleanup)
{
    StaticHeapHolder<TrackedRecord> holder(kMemUtility);
    // A lazy holder only adds a record here, so the pointer stays null until the init run reaches
    // it.
    StaticHeapHolderBase::Register(*m_Table, &holder, "Area", "Object", kStaticHeapLazy, 0);
    EXPECT_EQ(nullptr, holder.Get());

    m_Table->RunInitializeCallbacks();
    ASSERT_NE(nullptr, holder.Get());
    EXPECT_EQ(7, holder->value);
    EXPECT_EQ(1, TrackedRecord::s_Alive);
    // No alignment was passed to this holder, so the default one applies.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(holder.Get()) % kDefaultMemoryAlignment);

    m_Table->RunCleanupCallbacks();
    EXPECT_EQ(nullptr, holder.Get());
    EXPECT_EQ(0, TrackedRecord::s_Alive);
}

TEST_F(RuntimeInitialize, AnImmediateHolderIsCreatedAtRegistration)
{
    // The explicit alignment of 64 must hold for the object itself, which the address check below
    // confirms.
    StaticHeapHolder<TrackedRecord> holder(kMemUtility, 64);
    StaticHeapHolderBase::Register(*m_Table, &holder, "Area", "Object", kStaticHeapImmediate, 0);
    ASSERT_NE(nullptr, holder.Get());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(holder.Get()) % 64);
    // Remembered so that the init run can be shown to keep this very object. The live count of 1
    // then rules out a second one created on the side.
    TrackedRecord* created = holder.Get();

    // The init run neither recreates it nor leaks a second object.
    m_Table->RunInitializeCallbacks();
    EXPECT_EQ(created, holder.Get());
    EXPECT_EQ(1, TrackedRecord::s_Alive);
    m_Table->RunCleanupCallbacks();
    EXPECT_EQ(0, TrackedRecord::s_Alive);
}

TEST_F(RuntimeInitialize, HolderNamesAreCutToThirtyOneCharacters)
{
    StaticHeapHolder<TrackedRecord> holder(kMemUtility);
    StaticHeapHolderBase::Register(*m_Table, &holder, "An area name that is longer than thirty-one", nullptr,
                                   kStaticHeapLazy, 0);
    // 31 characters are kept, and the cut falls inside the word "than", after "tha". A null name
    // is stored as an empty string, so both getters can be read without a null check.
    EXPECT_STREQ("An area name that is longer tha", holder.GetAreaName());
    EXPECT_STREQ("", holder.GetObjectName());
    EXPECT_FALSE(holder.IsCreated());
}

namespace
{
// Each step appends its word and a space, so both the order and the number of calls can be read
// from one string.
std::string s_RegistrationTrace;
void TraceFirst()
{
    s_RegistrationTrace += "first ";
}
void TraceSecond()
{
    s_RegistrationTrace += "second ";
}
} // namespace

TEST(LibraryRegistration, StepsRunInOrderOnlyTheFirstTimeAFlagIsSeen)
{
    s_RegistrationTrace.clear();
    bool registered = false;
    // The flag is passed in by the caller and set by the first call. If the second call ignored
    // it, the trace would read "first second first second ".
    RegisterLibraryOnce(registered, {&TraceFirst, &TraceSecond});
    RegisterLibraryOnce(registered, {&TraceFirst, &TraceSecond});
    EXPECT_TRUE(registered);
    EXPECT_EQ("first second ", s_RegistrationTrace);
}

TEST(LibraryRegistration, RegisteringTheCoreAgainAddsNoRecords)
{
    // The test main registered the core already; a library reached again through another
    // path must not add its records twice, or their state would start twice.
    RuntimeInitializeAndCleanupTable& table = GetRuntimeInitializeAndCleanupTable();
    // The table already holds the core's records at this point, so the test compares with a
    // starting count instead of a fixed number.
    const int before = table.GetCount();
    RegisterCoreLibrary();
    EXPECT_EQ(before, table.GetCount());
}
