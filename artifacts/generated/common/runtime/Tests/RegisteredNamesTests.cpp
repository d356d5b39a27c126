// Every internal call the engine serves is registered exactly once by the one start-up step,
// and the managed runtime started by the tests has them all. Add the names of a new area here.
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
const char* const kRegisteredNames[] = {
    // Coroutines.
    "VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal",
    "VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto",
    "VirelEngine.MonoBehaviour::StopCoroutine_Auto",
    "VirelEngine.Coroutine::ReleaseCoroutine",
    // Object.
    "VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject",
    // Resources.
    "VirelEngine.Resources::Load",
    "VirelEngine.Resources::GetBuiltinResource",
    // Scene loads and asynchronous operations.
    "VirelEngine.SceneManagement.SceneManager::LoadSceneAsyncNameIndexInternal",
    "VirelEngine.AsyncOperation::InternalDestroy",
    "VirelEngine.AsyncOperation::get_progress",
    "VirelEngine.AsyncOperation::set_allowSceneActivation",
};

std::map<std::string, int>* s_Recorded = nullptr;

void Record(const char* name)
{
    ++(*s_Recorded)[name];
}

TEST(RegisteredInternalCalls, TheStartedRuntimeResolvesEveryNameByItsSignature)
{
    // The tests' runtime was started through ManagedRuntime::Initialize, which ran the step.
    for (const char* name : kRegisteredNames)
        EXPECT_NE(nullptr, bindingstest::ResolveOrFail((std::string(name) + "()").c_str())) << name;
}
TEST(RegisteredInternalCalls, EachNameIsRegisteredOnceByTheStartUpStep)
{
    std::map<std::string, int> recorded;
    s_Recorded = &recorded;
    Bindings::SetInternalCallRecorder(&Record);
    RegisterAllInternalCalls();
    Bindings::SetInternalCallRecorder(nullptr);
    s_Recorded = nullptr;

    for (const char* name : kRegisteredNames)
    {
        EXPECT_EQ(1, recorded[name]) << name;
        recorded.erase(name);
    }
    for (const auto& extra : recorded)
        ADD_FAILURE() << "registered but not in the table: " << extra.first;
}

} // namespace
