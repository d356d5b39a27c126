/*
 * Checks the callback table that starts and stops runtime modules, using a made-up physics module
 * whose callbacks append a word to a shared trace. Comparing the trace with an expected list
 * proves the order as well as the number of calls. The fixture gives each test its own table and
 * an empty trace, while the last test looks at the process-wide table instead.
 */
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What ran, in order, across the callbacks of one test.
std::vector<std::string> g_Trace;
// Gives RegisterPhysicsModule, which takes no argument, a way to reach the table of the running
// test.
RuntimeLifecycleCallbacks* g_Table = nullptr;

void NothingToRecord() {}
void PhysicsInitialize()
{
    g_Trace.push_back("physics init");
}
void PhysicsCleanup()
{
    g_Trace.push_back("physics cleanup");
}
void LateRegistered(RuntimeLifecycleCallbacks* table)
{
    g_Trace.push_back(table == g_Table ? "late module-register" : "late module-register, wrong table");
}
// Adds to the list that is being run at that moment; the expected trace shows that the late entry
// still runs in the same pass.
void FirstModuleRegister(RuntimeLifecycleCallbacks* table)
{
    g_Trace.push_back("module-register");
    table->moduleRegisterCallbacks.Register(&LateRegistered);
}
void RegisterPhysicsModule()
{
    g_Trace.push_back("register physics");
    g_Table->registeredCallbacks.Register(&NothingToRecord);
    g_Table->initializeCallbacks.Register(&PhysicsInitialize);
    g_Table->cleanupCallbacks.Register(&PhysicsCleanup);
    g_Table->moduleRegisterCallbacks.Register(&FirstModuleRegister);
}
void RuntimeRecordInit(void*)
{
    g_Trace.push_back("runtime record");
}

class RuntimeLifecycleCallbacksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Trace.clear();
        g_Table = &m_Table;
    }
    // Takes the registration function away again, so that a later test which sets none starts
    // without the physics module.
    void TearDown() override
    {
        SetModuleRegistrationFunction(nullptr);
        g_Table = nullptr;
    }

    RuntimeLifecycleCallbacks m_Table;
};

TEST_F(RuntimeLifecycleCallbacksTest, ModulesRegisterOnceAndTheListsRunInEngineOrder)
{
    SetModuleRegistrationFunction(&RegisterPhysicsModule);
    // A record a module adds must run between its registration and the module-register list.
    RegisterRuntimeInitializeAndCleanup::Register(&RuntimeRecordInit, nullptr, 0);

    RegisterAndInitializeModules(m_Table);
    // The second call must add nothing: each count stays at 1 and the trace holds "register
    // physics" once.
    RegisterAndInitializeModules(m_Table);
    EXPECT_TRUE(m_Table.modulesInitialized);
    EXPECT_EQ(1u, m_Table.registeredCallbacks.GetNumRegistered());
    EXPECT_EQ(1u, m_Table.initializeCallbacks.GetNumRegistered());

    m_Table.initializeCallbacks.Invoke();
    m_Table.cleanupCallbacks.Invoke();
    const std::vector<std::string> expected = {"register physics",     "runtime record", "module-register",
                                               "late module-register", "physics init",   "physics cleanup"};
    EXPECT_EQ(expected, g_Trace);
}

TEST_F(RuntimeLifecycleCallbacksTest, WithoutModulesEverythingRunsEmpty)
{
    RegisterAndInitializeModules(m_Table);
    m_Table.initializeCallbacks.Invoke();
    m_Table.cleanupCallbacks.Invoke();
    EXPECT_TRUE(m_Table.modulesInitialized);
    EXPECT_TRUE(g_Trace.empty());
}

TEST_F(RuntimeLifecycleCallbacksTest, FullListRefusesFurtherCallbacks)
{
    // Capturing has to start before the loop, or the message of the refused registration would be
    // missed.
    ConsoleCapture capture;
    // The bound is inclusive, so the loop registers one callback more than fits, and the count
    // must stop at kMaxCallback.
    for (uint32_t i = 0; i <= RuntimeLifecycleCallbackList::kMaxCallback; ++i)
        m_Table.cleanupCallbacks.Register(&PhysicsCleanup);
    EXPECT_EQ(static_cast<uint32_t>(RuntimeLifecycleCallbackList::kMaxCallback),
              m_Table.cleanupCallbacks.GetNumRegistered());
    EXPECT_TRUE(capture.Contains("Increase kMaxCallback"));
}

TEST_F(RuntimeLifecycleCallbacksTest, ProcessTableIsMadeOnceAndKept)
{
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(table, GetRuntimeLifecycleCallbacks());
}
} // namespace
