// Every registered internal call that is made on an object, taken from the registration table and
// called through the managed runtime without its object: with a null receiver and with a wrapper
// whose native object or record is gone. Each raises what the binding conventions give it (or
// nothing, where its family lets a missing object pass), and on null logs and crashes on nothing.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::RunAsManaged;

using bindingstest::kNothing;
const Raised kObjectGone = {"System.NullReferenceException", "", ""};
const Raised kSelfNamed = {"System.ArgumentNullException", "Value cannot be null.", "_virel_self"};
const Raised kNoRecord = {"System.NullReferenceException", "GetRef", ""};
const Raised kRequired = {"System.NullReferenceException", "(null)", ""};
const Raised kNullList = {"System.ArgumentException", "The results list cannot be null", ""};

Raised NamedNullReference(const char* message)
{
    return Raised{"System.NullReferenceException", message, ""};
}

// The newer binding form names its receiver.
const char* const kNamedReceivers[] = {
    "VirelEngine.Mesh::get_canAccess",
    "VirelEngine.Mesh::get_subMeshCount",
    "VirelEngine.Mesh::ClearImpl",
    "VirelEngine.Mesh::RecalculateBoundsImpl",
    "VirelEngine.Mesh::PrintErrorCantAccessChannel",
    "VirelEngine.Sprite::get_pixelsPerUnit",
};

// The classes whose wrappers own a native record, and what their getters and setters raise
// without one.
struct RecordClass
{
    const char* name;
    Raised withoutRecord;
};
const RecordClass kRecordClasses[] = {
    {"VirelEngine.AsyncOperation", kNoRecord},
    {"VirelEngine.Coroutine", kNoRecord},
    {"VirelEngine.RectOffset", kNoRecord},
    {"VirelEngine.Gradient", kNoRecord},
    {"VirelEngine.AnimationCurve", kNoRecord},
    {"VirelEngine.CullingGroup", kNoRecord},
    {"VirelEngine.iOS.LocalNotification", kNoRecord},
    {"VirelEngine.iOS.RemoteNotification", kNoRecord},
    {"VirelEngine.TextGenerator", kNoRecord},
    {"VirelEngine.Event", kNoRecord},
    {"VirelEngine.GUIStyle", kNoRecord},
    {"VirelEngine.GUIStyleState", kNoRecord},
    // Without a record a keyboard reads as closed and empty, a leaderboard as not loading.
    {"VirelEngine.TouchScreenKeyboard", kNothing},
    {"VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard", kNothing},
    // Web requests and their handlers say which one is gone.
    {"VirelEngine.Networking.VirelWebRequest", NamedNullReference("VirelWebRequest has already been destroyed")},
    {"VirelEngine.Networking.DownloadHandler", NamedNullReference("DownloadHandler has already been destroyed")},
    {"VirelEngine.Networking.DownloadHandlerBuffer",
     NamedNullReference("DownloadHandlerBuffer has already been destroyed")},
    {"VirelEngine.Networking.UploadHandler", NamedNullReference("UploadHandler has already been destroyed")},
};
// Releasing a record that is not there does nothing.
const char* const kReleasingMethods[] = {"Destroy",          "Cleanup",          "Dispose",    "InternalDestroy",
                                         "ReleaseCoroutine", "FinalizerFailure", "Dispose_cpp"};
// Making a record needs the wrapper that is to hold it.
const char* const kMakingMethods[] = {"Init", "InternalCreate", "InternalCreateBuffer",
                                      "TouchScreenKeyboard_InternalConstructorHelper", "Internal_LoadScores"};

// What a family decides for itself.
struct FamilyRule
{
    const char* name;
    Raised raised;
};
const FamilyRule kFamilyRules[] = {
    // A missing object describes itself as "null".
    {"VirelEngine.Object::ToString", kNothing},
    // The routine is checked before the receiver, and the walk passes none.
    {"VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal", kRequired},
    {"VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto", kRequired},
    {"VirelEngine.MonoBehaviour::StopCoroutine_Auto", kRequired},
    // A generator's results list is checked before the generator, and the walk passes none.
    {"VirelEngine.TextGenerator::GetVerticesInternal", kNullList},
    {"VirelEngine.TextGenerator::GetCharactersInternal", kNullList},
    {"VirelEngine.TextGenerator::GetLinesInternal", kNullList},
    // A one-shot without a clip plays nothing, whatever the source.
    {"VirelEngine.AudioSource::PlayOneShotHelper", kNothing},
    // Leaderboard requests never raise: without a wrapper nothing is loaded.
    {"VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores", kNothing},
};

template <size_t N> bool Contains(const char* const (&names)[N], const std::string& name)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

struct Verdict
{
    Raised raised;
    bool makesRecord;
};

Verdict Expected(const std::string& name)
{
    const size_t split = name.find("::");
    const std::string klass = name.substr(0, split);
    const std::string method = name.substr(split + 2);
    const RecordClass* record = nullptr;
    for (const RecordClass& candidate : kRecordClasses)
        if (klass == candidate.name)
            record = &candidate;
    const bool makes = record != nullptr && Contains(kMakingMethods, method);
    for (const FamilyRule& rule : kFamilyRules)
        if (name == rule.name)
            return {rule.raised, makes};
    if (Contains(kNamedReceivers, name))
        return {kSelfNamed, false};
    if (record == nullptr)
        return {kObjectGone, false};
    if (Contains(kReleasingMethods, method))
        return {kNothing, false};
    return {makes ? kRequired : record->withoutRecord, makes};
}

std::vector<Bindings::InternalCallBinding>* s_Rows = nullptr;

void Collect(const Bindings::InternalCallBinding& call)
{
    s_Rows->push_back(call);
}

// The rows the start-up step registers.
std::vector<Bindings::InternalCallBinding> RegisteredRows()
{
    std::vector<Bindings::InternalCallBinding> rows;
    s_Rows = &rows;
    Bindings::SetInternalCallRecorder(&Collect);
    RegisterAllInternalCalls();
    Bindings::SetInternalCallRecorder(nullptr);
    s_Rows = nullptr;
    return rows;
}

// A managed object whose first field, the native object or record of a wrapper, is null.
OzmirtObject* NewGoneWrapper()
{
    OzmirtClass* klass =
        scriptstest::EnsureCoreClass("ReceiverRulesGoneWrapper", ozmirt::CorlibClass("System", "Object"),
                                     kOzmirtObjectHeaderSize + int32_t(2 * sizeof(void*)));
    return ozmirt_object_new(klass);
}

class BindingReceiverTest : public bindingstest::BindingTest
{
};

TEST_F(BindingReceiverTest, EveryCallOnAnObjectRaisesWhatTheConventionsGiveWhenTheObjectIsMissing)
{
    const std::vector<Bindings::InternalCallBinding> rows = RegisteredRows();
    std::vector<std::string> walked;
    OzmirtObject* gone = NewGoneWrapper();
    ASSERT_NE(nullptr, gone);
    for (const Bindings::InternalCallBinding& row : rows)
    {
        if (row.callOnReceiver == nullptr)
            continue;
        walked.push_back(row.name);
        // Called as managed code calls it: through the function the runtime resolves.
        const void* function = bindingstest::ResolveOrFail((std::string(row.name) + "()").c_str());
        ASSERT_EQ(row.function, function) << row.name;
        const Verdict verdict = Expected(row.name);
        {
            bindingstest::LogRecord log;
            EXPECT_EQ(verdict.raised, RunAsManaged([&] { row.callOnReceiver(function, nullptr); }))
                << row.name << " on null";
            EXPECT_EQ(std::vector<std::string>{}, log.entries) << row.name << " on null";
        }
        // A making call would make its record in the wrapper; the other calls see nothing there.
        if (!verdict.makesRecord)
        {
            // A wrapper of another class than the call's may be told off in the log.
            bindingstest::LogRecord quiet;
            EXPECT_EQ(verdict.raised, RunAsManaged([&] { row.callOnReceiver(function, gone); }))
                << row.name << " on a wrapper without its native part";
        }
    }
    EXPECT_EQ(nullptr, *Bindings::RecordSlot(gone));

    // The walk covers instance calls and the forms that pass their object first, and leaves out
    // the static calls whose first argument is an ordinary one.
    for (const char* name :
         {"VirelEngine.Sprite::get_pixelsPerUnit", "VirelEngine.Transform::INTERNAL_CALL_TransformPoint",
          "VirelEngine.RectOffset::get_left", "VirelEngine.Coroutine::ReleaseCoroutine"})
        EXPECT_NE(walked.end(), std::find(walked.begin(), walked.end(), name)) << name;
    for (const char* name : {"VirelEngine.Object::Destroy", "VirelEngine.GameObject::Internal_CreateGameObject",
                             "VirelEngine.Input::GetKeyUpInt", "VirelEngine.Application::Quit"})
        EXPECT_EQ(walked.end(), std::find(walked.begin(), walked.end(), name)) << name;
}
} // namespace
