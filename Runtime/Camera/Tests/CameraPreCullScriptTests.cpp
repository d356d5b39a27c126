/*
 * Checks when and with what a camera's cull calls FireOnPreCull on the managed side. The fixture
 * declares a managed camera class whose hook is RecordFireOnPreCull, puts a MonoManager in its
 * slot and builds the core module's class cache through a lookup that knows that class. A cull
 * then reaches the recorder, which appends the managed camera and the probe's message count to
 * file-level vectors. SetUp clears those vectors and the tests read them after culling. The
 * manager slot, hooks and cache are process-wide, so TearDown undoes them in reverse order.
 */
#include "Runtime/Camera/Camera.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Camera/CameraCulling.h"
#include "Runtime/Camera/Tests/ManagedCameraTestClass.h"
#include "Runtime/Camera/Tests/WillRenderProbe.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// What the scripts' FireOnPreCull was called with, in order.
std::vector<OzmirtObject*> s_PreCullCameras;
// How many "OnPreCull" messages the camera's game object had been sent at each of those calls.
std::vector<int> s_PreCullMessagesBefore;
// Set by a test once its game object exists and cleared in TearDown, because the probe is a
// component and dies with that object.
WillRenderProbe* s_PreCullProbe = nullptr;

void RecordFireOnPreCull(OzmirtObject* camera)
{
    s_PreCullCameras.push_back(camera);
    // Without a probe the entry is -1, which cannot be confused with a count of zero messages.
    s_PreCullMessagesBefore.push_back(s_PreCullProbe != nullptr ? s_PreCullProbe->preCullMessages : -1);
}

OzmirtClass* s_ManagedCameraClass = nullptr;

void DeclareManagedCamera()
{
    s_ManagedCameraClass = DeclareManagedCameraClass();
    ManagedCameraPreCullHook() = &RecordFireOnPreCull;
}

ScriptingClassPtr ManagedClassOfCameras(const TypeRecord* type)
{
    return type == Camera::GetTypeStatic() ? s_ManagedCameraClass : nullptr;
}

// A script manager in its slot, the core module's class cache built over the declared Camera
// and cameras wrapped in that class.
class CameraPreCullScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The class has to be declared before the cache is built, since the lookup hook returns
        // s_ManagedCameraClass as it stands at that moment.
        DeclareManagedCamera();
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_Scripts = Object::Produce<MonoManager>();
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        m_PreviousHooks = &GetScriptingManagerHooks();
        // Static because the table is installed by address and stays in use after SetUp returns.
        static const ScriptingManagerHooks kClasses = {
            &ManagedClassOfCameras, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        SetScriptingManagerHooks(&kClasses);
        {
            // The rest of the cache's classes are not declared here.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        // If the method were missing from the cache, the test that expects no calls would pass for
        // the wrong reason, so a failure here stops the test before its body.
        ASSERT_NE(nullptr, GetCoreModuleClassCache()->m_CameraFireOnPreCull);
        s_PreCullCameras.clear();
        s_PreCullMessagesBefore.clear();
    }
    void TearDown() override
    {
        s_PreCullProbe = nullptr;
        ReleaseCoreModuleClassCache();
        SetScriptingManagerHooks(m_PreviousHooks);
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        // Deleted last, once the slot holds the previous manager again and no longer points at
        // this one.
        Object::Delete(m_Scripts);
    }

    GameManager* m_PreviousScripts = nullptr;
    MonoManager* m_Scripts = nullptr;
    const ScriptingManagerHooks* m_PreviousHooks = nullptr;
};

TEST_F(CameraPreCullScriptTest, ScriptsHearFireOnPreCullOncePerCullAfterTheGameObjectsMessage)
{
    GameObject* go = CreateGameObject("Script Camera", {"Transform", "Camera", "WillRenderProbe"});
    Camera* camera = go->QueryComponent<Camera>();
    s_PreCullProbe = go->QueryComponent<WillRenderProbe>();

    // Three culls on one probe give message counts 1, 2 and 3 at the script calls. Were the script
    // called ahead of the message, they would read 0, 1 and 2.
    for (int frame = 0; frame < 3; ++frame)
    {
        CullResults results;
        camera->CullWithFlags(results, 0);
        EXPECT_TRUE(results.isValid);
    }
    // A cull without the pre-cull step tells nobody.
    CullResults quiet;
    CameraCullInput input;
    input.camera = camera;
    camera->Cull(input, quiet, false);
    EXPECT_TRUE(quiet.isValid);

    // Four culls have run by now, so three entries show that the one without the pre-cull step
    // added none.
    ASSERT_EQ(3u, s_PreCullCameras.size());
    for (OzmirtObject* managed : s_PreCullCameras)
    {
        ASSERT_NE(nullptr, managed);
        EXPECT_EQ(s_ManagedCameraClass, ozmirt_object_get_class(managed));
        // The managed object leads back to the native camera, so the script was handed this camera
        // and not just some instance of the class.
        EXPECT_EQ(camera, ManagedRuntime::GetCachedPtr(managed));
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), s_PreCullMessagesBefore);
    DestroyObjectImmediate(go);
}

TEST_F(CameraPreCullScriptTest, ScriptsAreNotCalledWithoutAScriptManager)
{
    GameObject* go = CreateGameObject("Unscripted Camera", {"Transform", "Camera"});
    SetManagerInTable(ManagerContext::kMonoManager, nullptr);
    CullResults results;
    go->QueryComponent<Camera>()->CullWithFlags(results, 0);
    // The slot is empty for the cull alone and is filled again before the checks and the object's
    // destruction.
    SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
    EXPECT_TRUE(results.isValid);
    EXPECT_TRUE(s_PreCullCameras.empty());
    DestroyObjectImmediate(go);
}
} // namespace
