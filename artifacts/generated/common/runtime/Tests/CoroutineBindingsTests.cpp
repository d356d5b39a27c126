// The receiver rules of the coroutine bindings: the routine is checked first, then the receiver,
// which must be a script component.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/Tests/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Tests/ScriptsTestSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using bindingstest::Raised;
using bindingstest::RunAsManaged;

typedef OzmirtObject* (*StartFunction)(OzmirtObject*, OzmirtObject*);
typedef void (*StopFunction)(OzmirtObject*, OzmirtObject*);
typedef void (*ReleaseFunction)(OzmirtObject*);

class CoroutineBindingsTest : public bindingstest::BindingTest
{
};

TEST_F(CoroutineBindingsTest, TheRoutineIsCheckedBeforeTheReceiverAndTheReceiverMustBeAScript)
{
    StartFunction start = bindingstest::Resolve<StartFunction>(
        "VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal(System.Collections.IEnumerator)");
    StopFunction stopByEnumerator = bindingstest::Resolve<StopFunction>(
        "VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto(System.Collections.IEnumerator)");
    StopFunction stop =
        bindingstest::Resolve<StopFunction>("VirelEngine.MonoBehaviour::StopCoroutine_Auto(VirelEngine.Coroutine)");
    ASSERT_TRUE(start != nullptr && stopByEnumerator != nullptr && stop != nullptr);

    const scriptstest::Assemblies& classes = scriptstest::Get();
    GameObject* go = MakeGameObject("Holder");
    OzmirtObject* script = Managed(scriptstest::AddScriptComponent(*go, classes.game.mover));
    ASSERT_NE(nullptr, script);
    OzmirtObject* notAScript = Managed(go);
    OzmirtObject* routine = ozmirt_object_new(classes.game.plain);
    // A Coroutine wrapper whose record is gone counts as no coroutine.
    OzmirtObject* emptyCoroutine = ozmirt_object_new(scriptstest::EnsureCoreClass(
        "Coroutine", ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize + int32_t(sizeof(void*))));

    const Raised nullArgument = {"System.NullReferenceException", "(null)", ""};
    const Raised nullReceiver = {"System.NullReferenceException", "", ""};
    const Raised notStarted = {"System.ArgumentException", "Coroutines can only be started from a MonoBehaviour", ""};
    const Raised notStopped = {"System.ArgumentException", "Coroutines can only be stopped on a MonoBehaviour", ""};
    struct Case
    {
        const char* what;
        std::function<void()> call;
        Raised expected;
    };
    const Case cases[] = {
        {"start, nothing given", [&] { start(nullptr, nullptr); }, nullArgument},
        {"start, no receiver", [&] { start(nullptr, routine); }, nullReceiver},
        {"start, a game object", [&] { start(notAScript, routine); }, notStarted},
        {"stop by enumerator, nothing given", [&] { stopByEnumerator(nullptr, nullptr); }, nullArgument},
        {"stop by enumerator, no receiver", [&] { stopByEnumerator(nullptr, routine); }, nullReceiver},
        {"stop by enumerator, a game object", [&] { stopByEnumerator(notAScript, routine); }, notStopped},
        {"stop by enumerator, a script", [&] { stopByEnumerator(script, routine); }, Raised{}},
        {"stop, null coroutine on a script", [&] { stop(script, nullptr); }, nullArgument},
        {"stop, coroutine without record on a script", [&] { stop(script, emptyCoroutine); }, nullArgument},
        {"stop, coroutine without record, no receiver", [&] { stop(nullptr, emptyCoroutine); }, nullArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RunAsManaged(c.call)) << c.what;
}

TEST_F(CoroutineBindingsTest, ReleasingAWrapperWithoutRecordDoesNothing)
{
    ReleaseFunction release = bindingstest::Resolve<ReleaseFunction>("VirelEngine.Coroutine::ReleaseCoroutine()");
    ASSERT_NE(nullptr, release);
    OzmirtObject* emptyCoroutine = ozmirt_object_new(scriptstest::EnsureCoreClass(
        "Coroutine", ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize + int32_t(sizeof(void*))));
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                release(nullptr);
                                release(emptyCoroutine);
                            }));
    EXPECT_EQ(0, RunPendingMainThreadReleases());
}
} // namespace
