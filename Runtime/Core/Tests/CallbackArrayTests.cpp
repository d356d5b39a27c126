/*
 * Drives the fixed-capacity callback lists: adding a plain function or one with user data,
 * removing entries, calling them in order, and changing a list from inside a running callback.
 * Most callbacks append a word to s_Calls, which the fixture empties before each test, so a whole
 * pass is checked by comparing one vector. The last test checks the layout and the clearing of the
 * process-wide table built from such lists.
 */
#include "Runtime/Core/Containers/CallbackArray.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> s_Calls;

void Record(const char* what)
{
    s_Calls.push_back(what);
}

void First()
{
    Record("first");
}
void Second()
{
    Record("second");
}
void Third()
{
    Record("third");
}
void WithData(void* userData)
{
    Record(static_cast<const char*>(userData));
}

class CallbackArrayTest : public ::testing::Test
{
protected:
    void SetUp() override { s_Calls.clear(); }
};

} // namespace

TEST_F(CallbackArrayTest, InvokesInRegistrationOrderWithOrWithoutUserData)
{
    CallbackArray0 array;
    char one[] = "data one";
    array.Register(&First);
    array.Register(&WithData, one);
    array.Register(&Second);
    EXPECT_EQ(3u, array.GetNumRegistered());
    array.Invoke();
    const std::vector<std::string> expected = {"first", "data one", "second"};
    EXPECT_EQ(expected, s_Calls);
}

TEST_F(CallbackArrayTest, ArgumentsReachBothKinds)
{
    // Static because the member functions of a local struct cannot use the automatic variables of
    // the enclosing function. It keeps its value if the test runs again in the same process, hence
    // the reset below.
    static int s_Sum = 0;
    struct Local
    {
        static void Plain(int a, int b, int c, int d, int e) { s_Sum += a + b + c + d + e; }
        static void Data(void* userData, int a, int, int, int, int e)
        {
            s_Sum += *static_cast<int*>(userData) * (a + e);
        }
    };
    s_Sum = 0;
    CallbackArray5<int, int, int, int, int> array;
    int factor = 100;
    array.Register(&Local::Plain);
    array.Register(&Local::Data, &factor);
    // Plain adds 1+2+3+4+5 = 15. Data gets its user data ahead of the same five arguments and adds
    // 100 * (1+5) = 600.
    array.Invoke(1, 2, 3, 4, 5);
    EXPECT_EQ(15 + 600, s_Sum);
}

TEST_F(CallbackArrayTest, UnregisterMatchesFunctionAndUserDataAndKeepsOrder)
{
    CallbackArray0 array;
    char a[] = "a";
    char b[] = "b";
    array.Register(&WithData, a);
    array.Register(&WithData, b);
    array.Register(&First);
    array.Register(&First);
    array.Register(&Second);

    array.Unregister(&WithData, b);
    // First was registered twice, and one call removes just one of the two. Five entries less this
    // one and (WithData, b) leaves three.
    array.Unregister(&First);
    array.Unregister(&Third);             // never registered
    array.Unregister(&WithData, nullptr); // function matches, user data does not
    EXPECT_EQ(3u, array.GetNumRegistered());
    EXPECT_TRUE(array.IsRegistered(&WithData, a));
    EXPECT_FALSE(array.IsRegistered(&WithData, b));
    array.Invoke();
    const std::vector<std::string> expected = {"a", "first", "second"};
    EXPECT_EQ(expected, s_Calls);
}

TEST_F(CallbackArrayTest, UnregisteringEntryZeroShiftsTheRestDown)
{
    CallbackArray0 array;
    array.Register(&First);
    array.Register(&Second);
    array.Register(&Third);
    array.Unregister(&First);
    array.Invoke();
    const std::vector<std::string> expected = {"second", "third"};
    EXPECT_EQ(expected, s_Calls);
}

namespace
{
// The callbacks take no arguments, so they reach the list they change through this pointer. It
// points at a test's local array and must be set before that test calls Invoke.
CallbackArray0* s_Target = nullptr;
void UnregisterSelf()
{
    Record("self");
    s_Target->Unregister(&UnregisterSelf);
}
void RegisterThird()
{
    Record("registering");
    s_Target->Register(&Third);
}
} // namespace

TEST_F(CallbackArrayTest, SelfUnregisterSkipsTheNextEntryForThatPassOnly)
{
    CallbackArray0 array;
    s_Target = &array;
    array.Register(&First);
    array.Register(&UnregisterSelf);
    array.Register(&Second);
    array.Register(&Third);
    // UnregisterSelf runs at index 1 and removes itself, so Second moves from index 2 to 1 and
    // Third from 3 to 2. The pass goes on with index 2, which is now Third, and Second is not
    // called until the next pass.
    array.Invoke();
    const std::vector<std::string> firstPass = {"first", "self", "third"};
    EXPECT_EQ(firstPass, s_Calls);

    s_Calls.clear();
    array.Invoke();
    const std::vector<std::string> secondPass = {"first", "second", "third"};
    EXPECT_EQ(secondPass, s_Calls);
}

TEST_F(CallbackArrayTest, ACallbackRegisteredDuringInvokeRunsInTheSamePass)
{
    CallbackArray0 array;
    s_Target = &array;
    array.Register(&RegisterThird);
    array.Register(&First);
    // The pass must follow the current count, not the one it started with: the list grows from 2
    // to 3 during the first callback, and index 2 is then still to come.
    array.Invoke();
    const std::vector<std::string> expected = {"registering", "first", "third"};
    EXPECT_EQ(expected, s_Calls);
    EXPECT_EQ(3u, array.GetNumRegistered());
}

TEST_F(CallbackArrayTest, TheSixtySixthRegistrationIsRefused)
{
    CallbackArray1<int> array;
    static int s_Total = 0;
    struct Local
    {
        static void Add(void* userData, int) { s_Total += static_cast<int>(reinterpret_cast<intptr_t>(userData)); }
        static void Extra(int) { s_Total += 100000; }
    };
    s_Total = 0;
    // The user data is a small integer carried in the pointer and is never dereferenced. Each
    // entry has its own number, so a skipped or repeated entry changes the sum.
    for (intptr_t i = 1; i <= 65; ++i)
        array.Register(&Local::Add, reinterpret_cast<void*>(i));

    std::vector<std::string> logged;
    {
        ConsoleCapture capture;
        array.Register(&Local::Extra);
        // Copied out while the capture is still alive, because the checks come after its scope has
        // ended.
        logged = capture.Lines();
    }

    // ASSERT rather than EXPECT, since logged[0] is read next and must exist.
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(0u, logged[0].find("Callback registration failed. Increase kMaxCallback.\n")) << logged[0];
    EXPECT_EQ(65u, array.GetNumRegistered());
    array.Invoke(0);
    // 1 + 2 + ... + 65 = 2145. Had Extra been stored, it would have added another 100000.
    EXPECT_EQ(65 * 66 / 2, s_Total);
}

TEST_F(CallbackArrayTest, RegistrationNeedsExactlyOneFunction)
{
    CallbackArray0 array;
    char data[] = "x";
    {
        ConsoleCapture capture;
        // First neither function is given, then both. Each call must log one message and leave the
        // list empty.
        array.Register(nullptr, nullptr, data);
        array.Register(&First, &WithData, data);
        EXPECT_EQ(2u, capture.Size());
    }
    EXPECT_EQ(0u, array.GetNumRegistered());
}

TEST(GlobalCallbackTable, HasItsMembersInOrderAndClears)
{
    GlobalCallbacks& table = GetGlobalCallbackTable();
    // Member 54 (the log callbacks) sits after the 42 single lists before the array of 12.
    const size_t single = sizeof(CallbackArray0);
    EXPECT_EQ(reinterpret_cast<const char*>(&table.rendererTypeCulling[0]) - reinterpret_cast<const char*>(&table),
              static_cast<ptrdiff_t>(42 * single));
    EXPECT_EQ(reinterpret_cast<const char*>(&table.logMessage) - reinterpret_cast<const char*>(&table),
              static_cast<ptrdiff_t>(54 * single));
    // The GI-data-changed list is the last member.
    EXPECT_EQ(reinterpret_cast<const char*>(&table.giDataChanged) - reinterpret_cast<const char*>(&table),
              static_cast<ptrdiff_t>(62 * single));
    // The last list starts at 62 and takes one more slot, giving 63. This holds only while each
    // list has the size of CallbackArray0 whatever its argument types, so adding, removing or
    // moving a member means updating these numbers.
    EXPECT_EQ(63 * single, sizeof(GlobalCallbacks));

    table.playerShutdown.Register(&First);
    // An element inside the array of lists is filled as well, so a clear that handled only the
    // single lists would fail. The clear also keeps these callbacks from staying in the
    // process-wide table for later tests.
    table.rendererTypeCulling[6].Register([](void*, int, void*, void*) {});
    ClearGlobalCallbackTable();
    EXPECT_EQ(0u, table.playerShutdown.GetNumRegistered());
    EXPECT_EQ(0u, table.rendererTypeCulling[6].GetNumRegistered());
}
