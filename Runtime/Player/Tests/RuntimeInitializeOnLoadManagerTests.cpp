/*
 * Checks how RuntimeInitializeOnLoadManager stores its method tables and runs the listed static
 * methods before and after a scene load. The fixture loads a test script assembly and puts its own
 * managers into the global slots. AddMethod fills the name, class and method tables and returns an
 * entry index; the four order lists hold such indices. Called scripts write their names to a
 * shared log, which the tests compare with the expected order. Entries that cannot be resolved
 * must be skipped while the rest of the list still runs.
 */
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/Tests/InitializeOnLoadTestScripts.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;
using initializeonloadtest::AddMethod;

// Swaps the script manager and the tested manager into the global table for one test and puts the
// previous ones back afterwards. The log belongs to the fixture, and the scripts reach it through
// a global pointer.
class InitializeOnLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The script declarations come before LoadAssemblies below, which loads the assembly that
        // the tests call into.
        initializeonloadtest::DeclareScripts();
        initializeonloadtest::Log() = &m_Log;
        m_Manager = Object::Produce<RuntimeInitializeOnLoadManager>();
        ASSERT_NE(nullptr, m_Manager);
        // The previous occupant is remembered before the slot is overwritten, so that TearDown can
        // restore it.
        m_PreviousManager = GetManagerFromTable(ManagerContext::kRuntimeInitializeOnLoadManager);
        SetManagerInTable(ManagerContext::kRuntimeInitializeOnLoadManager, m_Manager);
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        // This is the only assembly the script manager lists. The skipping test counts on that for
        // its unlisted assembly.
        names.push_back(core::string("InitTest.dll"));
        m_Scripts->SetAssemblyNames(names);
        m_Scripts->LoadAssemblies();
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
    }
    void TearDown() override
    {
        // The log dies with the fixture, so the global pointer to it is cleared.
        initializeonloadtest::Log() = nullptr;
        // Both slots get their old managers back before the test's own are deleted, so the table
        // does not hold a deleted manager.
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        SetManagerInTable(ManagerContext::kRuntimeInitializeOnLoadManager, m_PreviousManager);
        Object::Delete(m_Scripts);
        for (RuntimeInitializeOnLoadManager* manager : {m_Manager, m_Copy})
            if (manager != nullptr)
                Object::Delete(manager);
    }
    // Makes the second manager on first use and returns the same one afterwards. A test that wants
    // a fresh copy must delete it and set the pointer to null.
    RuntimeInitializeOnLoadManager& Copy()
    {
        if (m_Copy == nullptr)
            m_Copy = Object::Produce<RuntimeInitializeOnLoadManager>();
        return *m_Copy;
    }
    // Adds a method of the test class Hooks and returns its entry index, the value that the order
    // lists and ExecuteMethods take.
    int32_t Hooks(const char* method) { return AddMethod(*m_Manager, "InitTest.dll", "Tests", "Hooks", method); }

    RuntimeInitializeOnLoadManager* m_Manager = nullptr;
    RuntimeInitializeOnLoadManager* m_Copy = nullptr;
    GameManager* m_PreviousManager = nullptr;
    GameManager* m_PreviousScripts = nullptr;
    MonoManager* m_Scripts = nullptr;
    std::vector<std::string> m_Log;
};

dynamic_array<int32_t> List(std::initializer_list<int32_t> values)
{
    dynamic_array<int32_t> list(kMemTempAlloc);
    for (int32_t value : values)
        list.push_back(value);
    return list;
}

// Fills all the tables with values that differ from each other. The four order lists are all
// unlike, so a transfer that swapped two of them would be noticed, and the second method has an
// empty namespace.
void Fill(RuntimeInitializeOnLoadManager& m)
{
    AddMethod(m, "InitTest.dll", "Tests", "Hooks", "First");
    AddMethod(m, "Game.dll", "", "Loader", "Start");
    // Index 1 is the class added by the second AddMethod call. Only one of the two classes gets
    // the flag, so both of its values are stored.
    m.m_ClassInfos[1].m_IsVirelClass = true;
    m.m_BeforeVirelMethodExecutionOrders = List({1});
    m.m_AfterVirelMethodExecutionOrders = List({0, 1});
    m.m_BeforeMethodExecutionOrders = List({0});
    m.m_AfterMethodExecutionOrders = List({1, 0, 1});
}

void ExpectSameTables(const RuntimeInitializeOnLoadManager& a, const RuntimeInitializeOnLoadManager& b)
{
    // Sizes are asserted before each loop because the loop indexes both tables by the size of the
    // first. A failed assertion leaves this function only; the calling test goes on.
    ASSERT_EQ(a.m_AssemblyNames.size(), b.m_AssemblyNames.size());
    for (size_t i = 0; i < a.m_AssemblyNames.size(); ++i)
        EXPECT_EQ(a.m_AssemblyNames[i], b.m_AssemblyNames[i]);
    ASSERT_EQ(a.m_NamespaceNames.size(), b.m_NamespaceNames.size());
    for (size_t i = 0; i < a.m_NamespaceNames.size(); ++i)
        EXPECT_EQ(a.m_NamespaceNames[i], b.m_NamespaceNames[i]);
    ASSERT_EQ(a.m_ClassInfos.size(), b.m_ClassInfos.size());
    for (size_t i = 0; i < a.m_ClassInfos.size(); ++i)
    {
        EXPECT_EQ(a.m_ClassInfos[i].m_AssemblyNameIndex, b.m_ClassInfos[i].m_AssemblyNameIndex);
        EXPECT_EQ(a.m_ClassInfos[i].m_NamespaceIndex, b.m_ClassInfos[i].m_NamespaceIndex);
        EXPECT_EQ(a.m_ClassInfos[i].m_ClassName, b.m_ClassInfos[i].m_ClassName);
        EXPECT_EQ(a.m_ClassInfos[i].m_NumOfMethods, b.m_ClassInfos[i].m_NumOfMethods);
        EXPECT_EQ(a.m_ClassInfos[i].m_MethodIndex, b.m_ClassInfos[i].m_MethodIndex);
        EXPECT_EQ(a.m_ClassInfos[i].m_IsVirelClass, b.m_ClassInfos[i].m_IsVirelClass);
    }
    ASSERT_EQ(a.m_ClassMethodInfos.size(), b.m_ClassMethodInfos.size());
    for (size_t i = 0; i < a.m_ClassMethodInfos.size(); ++i)
    {
        EXPECT_EQ(a.m_ClassMethodInfos[i].m_ClassIndex, b.m_ClassMethodInfos[i].m_ClassIndex);
        EXPECT_EQ(a.m_ClassMethodInfos[i].m_MethodName, b.m_ClassMethodInfos[i].m_MethodName);
        EXPECT_EQ(a.m_ClassMethodInfos[i].m_OrderNumber, b.m_ClassMethodInfos[i].m_OrderNumber);
    }
    // Copies both lists into vectors, so that length and elements are compared in one step.
    auto same = [](const dynamic_array<int32_t>& x, const dynamic_array<int32_t>& y)
    { return std::vector<int32_t>(x.begin(), x.end()) == std::vector<int32_t>(y.begin(), y.end()); };
    EXPECT_TRUE(same(a.m_BeforeVirelMethodExecutionOrders, b.m_BeforeVirelMethodExecutionOrders));
    EXPECT_TRUE(same(a.m_AfterVirelMethodExecutionOrders, b.m_AfterVirelMethodExecutionOrders));
    EXPECT_TRUE(same(a.m_BeforeMethodExecutionOrders, b.m_BeforeMethodExecutionOrders));
    EXPECT_TRUE(same(a.m_AfterMethodExecutionOrders, b.m_AfterMethodExecutionOrders));
}
} // namespace

TEST_F(InitializeOnLoadTest, IsTheGlobalManagerOfSlotEighteenAndListensToSceneIntegration)
{
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(300);
    ASSERT_EQ(RuntimeInitializeOnLoadManager::GetTypeStatic(), type);
    EXPECT_STREQ("RuntimeInitializeOnLoadManager", type->className);
    EXPECT_STREQ("", type->classNamespace);
    EXPECT_TRUE(type->IsDerivedFrom(GlobalGameManager::GetTypeStatic()));
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kRuntimeInitializeOnLoadManager));
    EXPECT_EQ(m_Manager, GetRuntimeInitializeOnLoadManager());
    // The listener is a static function, so it is registered without reference to a particular
    // manager; at call time it works on the one in the slot.
    EXPECT_TRUE(GetGlobalCallbackTable().duringSceneIntegration.IsRegistered(
        &RuntimeInitializeOnLoadManager::OnSceneObjectsLoaded));
}

TEST_F(InitializeOnLoadTest, EveryTransferKindGivesBackWhatWasWritten)
{
    Fill(*m_Manager);
    const std::vector<uint8_t> bytes = Write(*m_Manager);
    {
        SCOPED_TRACE("streamed read");
        ASSERT_TRUE(Read(bytes, Copy()));
        ExpectSameTables(*m_Manager, Copy());
    }
    // The copy already holds the right values from the streamed read, so the checked read needs a
    // new one to prove anything.
    Object::Delete(m_Copy);
    // Without this, Copy() would return the deleted object and TearDown would delete it a second
    // time.
    m_Copy = nullptr;
    {
        SCOPED_TRACE("checked read");
        ASSERT_TRUE(CheckedRead(bytes, Tree(*m_Manager), Copy()));
        ExpectSameTables(*m_Manager, Copy());
    }
    MapReferences functor;
    Remap(Copy(), functor);
    // The tables hold names and numbers but no object references, so the remap has nothing to
    // visit and must leave them as they were.
    EXPECT_TRUE(functor.visited.empty());
    ExpectSameTables(*m_Manager, Copy());
}

TEST_F(InitializeOnLoadTest, StoredBytesAndTypeTreeFollowTheStoredLayout)
{
    AddMethod(*m_Manager, "A.dll", "", "C", "M");
    m_Manager->m_ClassInfos[0].m_IsVirelClass = true;
    m_Manager->m_AfterMethodExecutionOrders = List({0});
    // Strings are a length and their characters, padded with zeros to a multiple of four: "A.dll"
    // takes 4 + 5 + 3 bytes, and an empty name only its length. The flag is one byte followed by
    // three of padding. The whole comes to 96 bytes.
    const uint8_t expected[] = {
        1, 0, 0, 0, 5,   0, 0, 0, 'A', '.', 'd', 'l', 'l', 0, 0, 0, // m_AssemblyNames
        1, 0, 0, 0, 0,   0, 0, 0,                                   // m_NamespaceNames: one empty name
        1, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0,   0,                 // m_ClassInfos: indices
        1, 0, 0, 0, 'C', 0, 0, 0,                                   // m_ClassName
        1, 0, 0, 0, 0,   0, 0, 0, 1,   0,   0,   0,                 // methods, first, flag, padding
        1, 0, 0, 0, 0,   0, 0, 0, 1,   0,   0,   0,   'M', 0, 0, 0, // m_ClassMethodInfos
        0, 0, 0, 0,                                                 // m_OrderNumber
        0, 0, 0, 0, 0,   0, 0, 0, 0,   0,   0,   0,                 // three empty lists
        1, 0, 0, 0, 0,   0, 0, 0,                                   // m_AfterMethodExecutionOrders
    };
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof(expected)), Write(*m_Manager));

    const TypeTree tree = Tree(*m_Manager);
    EXPECT_STREQ("RuntimeInitializeOnLoadManager", tree.Root().Type());
    EXPECT_EQ(1, tree.Root().GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"m_AssemblyNames:vector", "m_NamespaceNames:vector", "m_ClassInfos:vector",
                                        "m_ClassMethodInfos:vector", "m_BeforeVirelMethodExecutionOrders:vector",
                                        "m_AfterVirelMethodExecutionOrders:vector",
                                        "m_BeforeMethodExecutionOrders:vector", "m_AfterMethodExecutionOrders:vector"}),
              RootFields(tree));
    // Covers lists of strings, of structures and of plain numbers.
    for (const char* field : {"m_AssemblyNames", "m_NamespaceNames", "m_ClassInfos", "m_AfterMethodExecutionOrders"})
        EXPECT_TRUE(IsAligned(Child(tree.Root(), field))) << field;
}

TEST_F(InitializeOnLoadTest, EachPhaseRunsTheEngineListThenTheProjectList)
{
    const int32_t first = Hooks("First");
    const int32_t second = Hooks("Second");
    const int32_t third = Hooks("Third");
    // The lists are filled in another order than the methods were added, so the log shows that the
    // lists decide the order and not the position in the method table.
    m_Manager->m_BeforeVirelMethodExecutionOrders = List({third});
    m_Manager->m_BeforeMethodExecutionOrders = List({first, second});
    m_Manager->m_AfterVirelMethodExecutionOrders = List({second});
    // A repeated index is not merged: the method runs once for each time it is listed.
    m_Manager->m_AfterMethodExecutionOrders = List({first, first});

    m_Manager->ExecuteInitializeOnLoad(RuntimeInitializeOnLoadManager::kBeforeSceneLoad);
    EXPECT_EQ((std::vector<std::string>{"Third", "First", "Second"}), m_Log);
    // Cleared between the phases, so the second comparison holds only what the second phase ran.
    m_Log.clear();
    m_Manager->ExecuteInitializeOnLoad(RuntimeInitializeOnLoadManager::kAfterSceneLoad);
    EXPECT_EQ((std::vector<std::string>{"Second", "First", "First"}), m_Log);
}

TEST_F(InitializeOnLoadTest, OnlyTheStartUpLoadAndModeFourRunTheBeforePhase)
{
    m_Manager->m_BeforeMethodExecutionOrders = List({Hooks("First")});
    m_Manager->m_AfterMethodExecutionOrders = List({Hooks("Second")});
    // Single and additive loads run neither phase. The first-scene load and mode 4 run First
    // before and Second after.
    const struct
    {
        int mode;
        std::vector<std::string> before;
        std::vector<std::string> after;
    } cases[] = {
        {LoadSceneOperation::kLoadSingle, {}, {}},
        {LoadSceneOperation::kLoadAdditive, {}, {}},
        {LoadSceneOperation::kLoadFirstScene, {"First"}, {"Second"}},
        {4, {"First"}, {"Second"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        m_Log.clear();
        // Goes through the global callback table instead of calling the manager, so the
        // registration of the listener is tested as well.
        GetGlobalCallbackTable().duringSceneIntegration.Invoke(0, nullptr, c.mode);
        EXPECT_EQ(c.before, m_Log);
        m_Log.clear();
        RuntimeInitializeOnLoadManager::OnSceneActivated(c.mode);
        EXPECT_EQ(c.after, m_Log);
    }
    // Without a manager in its slot nothing runs.
    SetManagerInTable(ManagerContext::kRuntimeInitializeOnLoadManager, nullptr);
    m_Log.clear();
    RuntimeInitializeOnLoadManager::OnSceneObjectsLoaded(0, nullptr, LoadSceneOperation::kLoadFirstScene);
    EXPECT_TRUE(m_Log.empty());
}

TEST_F(InitializeOnLoadTest, EntriesThatCannotBeCalledAreSkippedSilentlyAndTheRestRun)
{
    const int32_t first = Hooks("First");
    // Each row names an entry that fails for a reason of its own, from an assembly that cannot be
    // found to a method that exists but cannot be called without arguments or without an object.
    const struct
    {
        const char* what;
        const char* assembly;
        const char* nameSpace;
        const char* className;
        const char* method;
    } skipped[] = {
        {"assembly not loaded", "Missing.dll", "Tests", "Hooks", "First"},
        {"assembly the scripts do not list", "Unlisted.dll", "Tests", "Hidden", "Run"},
        {"class library", "mscorlib.dll", "System", "Object", "ToString"},
        {"class missing", "InitTest.dll", "Tests", "Nowhere", "First"},
        {"method missing", "InitTest.dll", "Tests", "Hooks", "Fourth"},
        {"method takes parameters", "InitTest.dll", "Tests", "Hooks", "Counted"},
        {"instance method", "InitTest.dll", "Tests", "Hooks", "Member"},
    };
    for (const auto& s : skipped)
    {
        SCOPED_TRACE(s.what);
        const int32_t entry = AddMethod(*m_Manager, s.assembly, s.nameSpace, s.className, s.method);
        m_Log.clear();
        ConsoleCapture console;
        // The bad entry stands before a good one, so giving up on the whole list would show as a
        // missing First in the log.
        m_Manager->ExecuteMethods(List({entry, first}));
        EXPECT_EQ((std::vector<std::string>{"First"}), m_Log);
        EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    }
    // A method of the named class's base is found.
    m_Log.clear();
    // Derived is asked for Second, which is found on its base class, so the method search must go
    // up the hierarchy.
    m_Manager->ExecuteMethods(List({AddMethod(*m_Manager, "InitTest.dll", "Tests", "Derived", "Second")}));
    EXPECT_EQ((std::vector<std::string>{"Second"}), m_Log);
}

TEST_F(InitializeOnLoadTest, IndicesOutsideTheirTablesSkipTheEntry)
{
    const int32_t first = Hooks("First");
    // The second Hooks call fills index 1 of both the class table and the method table, although
    // it names the same class. Spoiling class entry 1 therefore affects this method and leaves
    // First callable.
    const int32_t spoilt = Hooks("Second");
    const struct
    {
        const char* what;
        // Pointer to the class field to overwrite. It is null in the rows where the entry index
        // itself is out of range and the tables stay intact.
        int32_t RuntimeInitializeOnLoadManager::ClassInfo::*classField;
        int32_t value;
        int32_t entry;
    } cases[] = {
        {"entry past the end", nullptr, 0, 99},
        {"negative entry", nullptr, 0, -1},
        {"assembly index", &RuntimeInitializeOnLoadManager::ClassInfo::m_AssemblyNameIndex, 7, spoilt},
        {"negative namespace index", &RuntimeInitializeOnLoadManager::ClassInfo::m_NamespaceIndex, -3, spoilt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The class entry is saved and put back at the end of the round, so each row tests one bad
        // index alone.
        RuntimeInitializeOnLoadManager::ClassInfo saved = m_Manager->m_ClassInfos[1];
        if (c.classField != nullptr)
            m_Manager->m_ClassInfos[1].*c.classField = c.value;
        m_Log.clear();
        // Index 99 is far past the two methods present and -1 lies below the table, so both ends
        // of the range are tested. In every row the good entry after the bad one must still run.
        m_Manager->ExecuteMethods(List({c.entry, first}));
        EXPECT_EQ((std::vector<std::string>{"First"}), m_Log);
        m_Manager->m_ClassInfos[1] = saved;
    }
    // The last link to break is the one from method to class: there are two classes, so index 5
    // points past them. It needs no restoring, as nothing after this uses the entry intact.
    m_Manager->m_ClassMethodInfos[1].m_ClassIndex = 5;
    m_Log.clear();
    m_Manager->ExecuteMethods(List({spoilt, first}));
    EXPECT_EQ((std::vector<std::string>{"First"}), m_Log);
}
