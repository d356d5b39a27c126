/*
 * Checks that pause, resume and display-change notices are only noted when queued and reach their
 * receivers in the next frame's application-events phase. The fixture installs its own message
 * table, script manager and managed display class around one game object. Tests queue notices, run
 * the phase and then compare what the receivers recorded in the file's static variables. The
 * global tables it replaces are put back afterwards.
 */
#include "Runtime/iOS/DeferredApplicationEvents.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Receivers are plain functions without access to the fixture, so results go into statics that
// SetUp clears before each test.
std::vector<std::string> s_Pauses;
bool s_PauseAgain = false;

void ReceivePause(Virel::Component* receiver, int32_t, MessageData& data)
{
    // Records who got the message and its value: pausing the object "Lane" gives "Lane:true",
    // resuming it "Lane:false".
    s_Pauses.push_back(std::string(receiver->GetGameObject().GetName()) + (data.GetBool() ? ":true" : ":false"));
    // A notice queued while its kind is being delivered waits for the next frame.
    if (s_PauseAgain)
    {
        // Cleared before queueing, so that the notice delivered in the next frame does not queue
        // yet another.
        s_PauseAgain = false;
        QueueApplicationPause();
    }
}

int s_DisplayUpdates = 0;

void FireDisplaysUpdatedStandIn()
{
    ++s_DisplayUpdates;
}

// The core module's Display class with the entry point the frame calls, declared once.
void DeclareDisplayClass()
{
    // The class outlives each fixture, so a second declaration in the same process is skipped.
    static bool s_Declared = false;
    if (s_Declared)
        return;
    s_Declared = true;
    // Another test in the same program may have started the runtime already.
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtImage* image = ozmirt_image_create(kCoreModuleAssembly);
    OzmirtClass* display =
        ozmirt::DeclareClass(image, "VirelEngine", "Display", ozmirt::CorlibClass("System", "Object"),
                             static_cast<int32_t>(sizeof(OzmirtObject)));
    ozmirt::AddStaticMethod<&FireDisplaysUpdatedStandIn>(display, "FireDisplaysUpdated");
}

class DeferredApplicationEventsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The type registry may already hold these classes, so each group is registered only if
        // one of its types is missing.
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(
                      [](TypeRegistry& registry)
                      {
                          if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
                              RegisterTransformClasses(registry);
                          if (registry.FindByPersistentId(MonoManager::kPersistentTypeID) == nullptr)
                              RegisterScriptClasses(registry);
                      }),
                  nullptr);
        // The order counts: the messages are registered before a handler refers to one, and the
        // table is built after its handler is in and before it is installed. The handler sits on
        // Transform, which the game object carries, so the object receives the message without any
        // script.
        RegisterPlayerMessages();
        m_Table.Init(GetTypeRegistry(), Object::GetTypeStatic());
        m_Table.RegisterHandler(Transform::GetTypeStatic(), kOnApplicationPause, &ReceivePause,
                                kOnApplicationPause.GetParameterType());
        m_Table.Build();
        m_Previous = SetMessageDispatchTable(&m_Table);
        m_Object = CreateGameObjectForScript("Lane");
        s_Pauses.clear();
        RegisterPlayerLoopPhases();

        DeclareDisplayClass();
        // Kept so that TearDown can put back whatever manager was there.
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_Scripts = Object::Produce<MonoManager>();
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        {
            // The rest of the cache's classes are not declared here.
            ConsoleCapture quiet;
            // Has to follow the declaration of Display, since the cache looks its classes up when
            // it is built.
            BuildCoreModuleClassCache();
        }
        s_DisplayUpdates = 0;
    }
    void TearDown() override
    {
        // The cache and the manager slot are released before the manager is deleted, so neither is
        // left pointing at it.
        ReleaseCoreModuleClassCache();
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        Object::Delete(m_Scripts);
        UnregisterPlayerLoopPhases();
        ObjectTestSupport::DeleteGameObjectWithComponents(m_Object);
        // What the receiver queued goes with no one left to receive it.
        RunDeferredApplicationEvents();
        // Comes last, because the deferred events above still dispatch through m_Table, which goes
        // away with the fixture.
        SetMessageDispatchTable(m_Previous);
    }

    // The frame's application-events phase, as the player loop calls it.
    static void RunApplicationEventsPhase() { GetPlayerLoopCallbacks().slots[31](); }

    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
    GameObject* m_Object = nullptr;
    GameManager* m_PreviousScripts = nullptr;
    MonoManager* m_Scripts = nullptr;
};

TEST_F(DeferredApplicationEventsTest, ANoticeReachesScriptsOnceInTheNextFrame)
{
    // Queueing sets a mark and does not count, so two calls before a frame make one delivery.
    QueueApplicationPause();
    QueueApplicationPause();
    EXPECT_TRUE(IsApplicationPauseQueued());
    EXPECT_FALSE(IsApplicationResumeQueued());
    EXPECT_TRUE(s_Pauses.empty());

    RunApplicationEventsPhase();
    EXPECT_EQ(s_Pauses, std::vector<std::string>{"Lane:true"});
    EXPECT_FALSE(IsApplicationPauseQueued());
    s_Pauses.clear();
    RunApplicationEventsPhase();
    EXPECT_TRUE(s_Pauses.empty());

    // The receiver queues a new pause while the first is being delivered. The mark must therefore
    // be cleared before the delivery: cleared afterwards, it would wipe out the new notice;
    // checked again in the same frame, it would deliver twice.
    s_PauseAgain = true;
    QueueApplicationPause();
    RunApplicationEventsPhase();
    EXPECT_EQ(s_Pauses, std::vector<std::string>{"Lane:true"});
    EXPECT_TRUE(IsApplicationPauseQueued());
    s_Pauses.clear();
    RunApplicationEventsPhase();
    EXPECT_EQ(s_Pauses, std::vector<std::string>{"Lane:true"});
}

TEST_F(DeferredApplicationEventsTest, AResignAndAReturnBeforeAFrameArriveAsTrueThenFalse)
{
    // Resume is queued first on purpose. The phase delivers pause before resume whatever the order
    // of the calls, so scripts end up in the resumed state.
    QueueApplicationResume();
    QueueApplicationPause();
    RunApplicationEventsPhase();
    EXPECT_EQ(s_Pauses, (std::vector<std::string>{"Lane:true", "Lane:false"}));
    EXPECT_EQ(s_DisplayUpdates, 0);
}

TEST_F(DeferredApplicationEventsTest, ADisplayChangeReachesTheDisplayClassOnceInTheNextFrame)
{
    // Display changes merge in the same way, but go to a static method of the managed class and
    // not to game objects, which is why s_Pauses stays empty.
    QueueDisplaysChanged();
    QueueDisplaysChanged();
    EXPECT_EQ(s_DisplayUpdates, 0);
    RunApplicationEventsPhase();
    EXPECT_EQ(s_DisplayUpdates, 1);
    RunApplicationEventsPhase();
    EXPECT_EQ(s_DisplayUpdates, 1);
    EXPECT_TRUE(s_Pauses.empty());
}
} // namespace
