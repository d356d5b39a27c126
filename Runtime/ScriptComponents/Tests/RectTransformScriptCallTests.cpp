/*
 * Checks that reapplying driven properties on a rect transform ends in a script call that carries
 * the transform itself. The fixture puts a RectTransform on a game object and empties two shared
 * logs, one of call names and one of target objects. Each test then triggers the native side and
 * compares the logs, the second with the script manager taken out of the manager table.
 */
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/RectTransform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace scriptstest;

// Nothing in this suite installs the driven-properties handler: the library's start-up does.
class RectTransformScriptCallTest : public ScriptAssetTest
{
protected:
    void SetUp() override
    {
        ScriptAssetTest::SetUp();
        m_GameObject = Object::Produce<GameObject>();
        m_Transform = Object::Produce<UI::RectTransform>();
        m_GameObject->AddComponentInternal(m_Transform);
        // The logs outlive a test, so they are emptied after the setup above and hold only what
        // the test body causes.
        CallLog().clear();
        DrivenPropertiesTargets().clear();
    }
    void TearDown() override
    {
        ObjectTestSupport::DeleteGameObjectWithComponents(m_GameObject);
        ScriptAssetTest::TearDown();
    }

    GameObject* m_GameObject = nullptr;
    UI::RectTransform* m_Transform = nullptr;
};

TEST_F(RectTransformScriptCallTest, ReapplyingDrivenPropertiesTellsTheScriptsWithTheTransformsObject)
{
    m_Transform->ReapplyDrivenProperties();
    EXPECT_EQ(std::vector<std::string>{"RectTransform.SendReapplyDrivenProperties"}, CallLog());
    EXPECT_EQ(std::vector<Object*>{m_Transform}, DrivenPropertiesTargets());

    // The transform's own paths reach it too: removal of the component asks for it.
    m_Transform->Deactivate(kWillDestroySingleComponentDeactivate);
    // The log was not cleared in between: the first entry is from the direct call, the second from
    // the deactivation.
    EXPECT_EQ((std::vector<Object*>{m_Transform, m_Transform}), DrivenPropertiesTargets());
}

TEST_F(RectTransformScriptCallTest, WithoutAScriptManagerNoScriptIsCalled)
{
    GameManager* manager = GetManagerFromTableUnchecked(ManagerContext::kMonoManager);
    ASSERT_NE(nullptr, manager);
    // The assert comes before the slot is emptied and the expectations after it is refilled, so a
    // failed check cannot leave later tests without a manager.
    SetManagerInTable(ManagerContext::kMonoManager, nullptr);
    m_Transform->ReapplyDrivenProperties();
    SetManagerInTable(ManagerContext::kMonoManager, manager);
    EXPECT_TRUE(CallLog().empty());
    EXPECT_TRUE(DrivenPropertiesTargets().empty());
}
} // namespace
