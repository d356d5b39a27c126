// Asynchronous scene loads and the managed AsyncOperation, with a stand-in for the scene manager.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/SceneLoadRequest.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
using bindingstest::Raised;
using bindingstest::RunAsManaged;

// The arguments are the scene name, the build index, additive and must complete, in the order of
// the signature string in SetUp. The two flags are both bool, so swapping them would still
// compile.
typedef OzmirtObject* (*LoadSceneFunction)(OzmirtString*, int32_t, bool, bool);
typedef void (*DestroyFunction)(OzmirtObject*);
typedef float (*ProgressFunction)(OzmirtObject*);
typedef void (*AllowFunction)(OzmirtObject*, bool);

// An operation that never finishes and gives fixed answers, so a test can tell that a call reached
// this object and not a default.
class StandInOperation : public AsyncOperation
{
public:
    explicit StandInOperation(MemoryLabel label) : AsyncOperation(label) {}
    bool IsDone() const override { return false; }
    // Neither 0 nor 1, so it cannot be mistaken for the zero that the test's variable starts with.
    float GetProgress() const override { return 0.25f; }
    bool GetAllowSceneActivation() const override { return m_Allow; }
    void SetAllowSceneActivation(bool allow) override { m_Allow = allow; }
    // Starts as true so that passing false from the managed side leaves a visible change.
    bool m_Allow = true;
};

// What the stand-in scene manager was asked, and the operation it answered with.
std::string s_Request;
// Not an owning pointer. It names the operation of the last load that succeeded, and it may dangle
// once that operation's references are gone; tests that look at the operation after a destroy take
// a reference first.
StandInOperation* s_Operation = nullptr;

// Installed by SetUp as the function that the binding calls for a scene load. It stands for both
// outcomes: the name "missing" gives no operation, any other name a new one.
AsyncOperation* StandInLoad(const core::string& name, int buildIndex, bool additive, bool mustComplete)
{
    // Written before the outcome is decided, so a refused load is recorded too. The arguments
    // "Lanes", -1, true, false give "Lanes,-1,additive,in time".
    s_Request = std::string(name.c_str()) + "," + std::to_string(buildIndex) + "," +
                (additive ? "additive" : "single") + "," + (mustComplete ? "must complete" : "in time");
    // Returns without touching s_Operation, which keeps pointing to the operation of the earlier
    // load. The first test relies on that.
    if (name == "missing")
        return nullptr;
    s_Operation = AsyncOperation::Make<StandInOperation>(kMemDefault);
    return s_Operation;
}

// The fixture declares the managed AsyncOperation class, installs StandInLoad and resolves the
// bindings. A load then runs from the binding into StandInLoad, and the operation made there comes
// back wrapped in a managed object.
class SceneLoadBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        OzmirtClass* systemObject = ozmirt::CorlibClass("System", "Object");
        // The instance is an object header plus one pointer, the link to the native operation. The
        // class has to exist before the class cache is built below, because the cache looks its
        // classes up by name.
        m_OperationClass = scriptstest::EnsureCoreClass("AsyncOperation", systemObject,
                                                        kOzmirtObjectHeaderSize + int32_t(sizeof(void*)));
        {
            // The other classes the cache asks for are not the test's.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        SetLoadSceneAsyncFunction(&StandInLoad);
        // These are statics and outlive the fixture, so values from an earlier test are cleared
        // here.
        s_Request.clear();
        s_Operation = nullptr;
        m_LoadScene = bindingstest::Resolve<LoadSceneFunction>(
            "VirelEngine.SceneManagement.SceneManager::LoadSceneAsyncNameIndexInternal(System.String,System.Int32,"
            "System.Boolean,System.Boolean)");
        m_Destroy = bindingstest::Resolve<DestroyFunction>("VirelEngine.AsyncOperation::InternalDestroy()");
        m_Progress = bindingstest::Resolve<ProgressFunction>("VirelEngine.AsyncOperation::get_progress()");
        m_Allow = bindingstest::Resolve<AllowFunction>(
            "VirelEngine.AsyncOperation::set_allowSceneActivation(System.Boolean)");
    }
    void TearDown() override
    {
        SetLoadSceneAsyncFunction(nullptr);
        // Releases still queued are run now; otherwise they would be counted in a later test, and
        // the finalizer test expects exact numbers.
        RunPendingMainThreadReleases();
        BindingTest::TearDown();
    }
    // For loads that must not raise; null means that no operation was started. The request as the
    // scene manager saw it is left in s_Request.
    OzmirtObject* LoadScene(const char* name, int32_t index, bool additive, bool mustComplete)
    {
        OzmirtObject* result = nullptr;
        EXPECT_EQ(Raised{},
                  RunAsManaged([&] { result = m_LoadScene(ozmirt_string_new(name), index, additive, mustComplete); }));
        return result;
    }

    OzmirtClass* m_OperationClass = nullptr;
    LoadSceneFunction m_LoadScene = nullptr;
    DestroyFunction m_Destroy = nullptr;
    ProgressFunction m_Progress = nullptr;
    AllowFunction m_Allow = nullptr;
};
} // namespace

TEST_F(SceneLoadBindingsTest, ALoadGivesAManagedOperationThatTheOperationHoldsStrongly)
{
    ASSERT_TRUE(m_LoadScene != nullptr && m_Destroy != nullptr);
    OzmirtObject* managed = LoadScene("Lanes", -1, true, false);
    EXPECT_EQ("Lanes,-1,additive,in time", s_Request);
    ASSERT_NE(nullptr, managed);
    ASSERT_NE(nullptr, s_Operation);
    EXPECT_EQ(m_OperationClass, ozmirt_object_get_class(managed));
    // The link is checked in both directions: from the managed object to the operation, and from
    // the operation back to the same managed object.
    EXPECT_EQ(s_Operation, AsyncOperation::FromManaged(managed));
    EXPECT_EQ(managed, s_Operation->GetManagedObject());
    // The creation reference is the managed object's.
    EXPECT_EQ(1, s_Operation->GetReferenceCount());

    // A null operation comes back as null, not as a wrapper with nothing in it.
    EXPECT_EQ(nullptr, LoadScene("missing", 3, false, true));
    EXPECT_EQ("missing,3,single,must complete", s_Request);
    // With no load function installed the binding also gives null, and no scene manager is asked.
    SetLoadSceneAsyncFunction(nullptr);
    EXPECT_EQ(nullptr, LoadScene("Lanes", 0, false, false));

    StandInOperation* operation = s_Operation;
    // Raises the count from 1 to 2. Destroying the managed side takes back its own reference, 2 to
    // 1, so the operation can still be examined below; the final Release then drops the last one.
    operation->Retain();
    EXPECT_EQ(Raised{}, RunAsManaged([&] { m_Destroy(managed); }));
    EXPECT_FALSE(operation->HasManagedObject());
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
}

// Off the main thread, the destroy cuts the wrapper's link at once but only queues the release of
// the operation. The operation therefore keeps its managed object and its count until the main
// thread runs the queue.
TEST_F(SceneLoadBindingsTest, TheFinalizerReleaseReachesTheOperationOnlyOnTheMainThread)
{
    OzmirtObject* managed = LoadScene("Lanes", -1, false, false);
    ASSERT_NE(nullptr, managed);
    StandInOperation* operation = s_Operation;
    // The test's own reference, making two, keeps the operation alive after the queued release has
    // run.
    operation->Retain();
    // The collector's finalizer thread.
    std::thread finalizer([&] { m_Destroy(managed); });
    // Joined before the checks, so the release is already queued and the thread no longer touches
    // either object.
    finalizer.join();
    EXPECT_TRUE(operation->HasManagedObject());
    EXPECT_EQ(2, operation->GetReferenceCount());
    EXPECT_EQ(nullptr, AsyncOperation::FromManaged(managed));
    // The return value is the number of releases run. The one queued by the thread takes the count
    // from 2 to 1.
    EXPECT_EQ(1, RunPendingMainThreadReleases());
    EXPECT_FALSE(operation->HasManagedObject());
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
    // A wrapper without its operation, and none at all, give nothing back.
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                m_Destroy(managed);
                                m_Destroy(nullptr);
                            }));
    // Neither call above may leave a release in the queue, or the operation would lose a reference
    // twice.
    EXPECT_EQ(0, RunPendingMainThreadReleases());
}

TEST_F(SceneLoadBindingsTest, ProgressAndActivationGoToTheOperationAndNeedIt)
{
    ASSERT_TRUE(m_Progress != nullptr && m_Allow != nullptr);
    OzmirtObject* managed = LoadScene("Lanes", -1, false, false);
    ASSERT_NE(nullptr, managed);
    float progress = 0.0f;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                progress = m_Progress(managed);
                                m_Allow(managed, false);
                            }));
    EXPECT_FLOAT_EQ(0.25f, progress);
    EXPECT_FALSE(s_Operation->m_Allow);

    // An object of the right class whose link to a native operation was never filled in. It must
    // raise just as a null receiver does.
    OzmirtObject* empty = ozmirt_object_new(m_OperationClass);
    const Raised getRef = {"System.NullReferenceException", "GetRef", ""};
    EXPECT_EQ(getRef, RunAsManaged([&] { m_Progress(empty); }));
    EXPECT_EQ(getRef, RunAsManaged([&] { m_Allow(empty, true); }));
    EXPECT_EQ(getRef, RunAsManaged([&] { m_Progress(nullptr); }));
    EXPECT_EQ(getRef, RunAsManaged([&] { m_Allow(nullptr, true); }));
    // Still false from the successful call above: the attempts to set true raised before they
    // reached the operation.
    EXPECT_FALSE(s_Operation->m_Allow);
    EXPECT_EQ(Raised{}, RunAsManaged([&] { m_Destroy(managed); }));
}
