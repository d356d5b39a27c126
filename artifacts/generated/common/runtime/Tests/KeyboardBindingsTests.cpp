// Keyboard, notification and preference bindings called as scripts call them.
#include "Kits/Foundation/Testing/ScopedPreferencesHome.h"
#include "Kits/Foundation/UserDefaults.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/iOS/Notifications.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/Testing/FakeKeyboard.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using bindingstest::Resolve;
using bindingstest::ToStd;

namespace
{
// A managed class whose first field is the record slot.
OzmirtObject* NewWrapper(const char* name)
{
    // Static, so the image is created once and later calls find the classes already declared in
    // it.
    static OzmirtImage* s_Image = ozmirt_image_create("PlatformBindingsTests.dll");
    OzmirtImage* image = s_Image;
    OzmirtClass* klass = ozmirt_class_from_name(image, "VirelEngine", name);
    // A class is declared on first use of its name and found by lookup afterwards. Its instances
    // are the object header plus one pointer, which is the slot that PeekRecord and SetRecord work
    // on.
    if (klass == nullptr)
        klass = ozmirt::DeclareClass(image, "VirelEngine", name, ozmirt::CorlibClass("System", "Object"),
                                     kOzmirtObjectHeaderSize + static_cast<int32_t>(sizeof(void*)));
    return ozmirt_object_new(klass);
}

// Takes the managed object, the packed open arguments, then the initial text and the placeholder,
// in that order.
typedef void (*ConstructFunction)(ScriptingObjectPtr, const KeyboardOpenArguments*, ScriptingStringPtr,
                                  ScriptingStringPtr);
typedef void (*SelfFunction)(ScriptingObjectPtr);
typedef bool (*SelfBool)(ScriptingObjectPtr);

// Shares the lookup of the keyboard constructor binding, whose full signature string is long and
// must match exactly.
class KeyboardBindingsTest : public bindingstest::BindingTest
{
protected:
    ConstructFunction Construct()
    {
        return Resolve<ConstructFunction>(
            "VirelEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper("
            "TouchScreenKeyboard_InternalConstructorHelperArguments&,string,string)");
    }
};

TEST_F(KeyboardBindingsTest, TheKeyboardObjectForwardsToTheShellsKeyboardUntilDestroyed)
{
    // The fake is not passed to any binding. Its fields show what reached the shell, and setting
    // them changes what the shell answers.
    FakeKeyboard shell;
    OzmirtObject* keyboard = NewWrapper("TouchScreenKeyboard");
    const KeyboardOpenArguments arguments = {2, 1, 0, 1, 0};
    Construct()(keyboard, &arguments, ManagedRuntime::NewString("Ann"), ManagedRuntime::NewString("name"));
    // The constructor stores its native record in the wrapper's slot. PeekRecord reads that slot
    // without taking the record out, so the bindings below still find it.
    NativeTouchScreenKeyboard* record = Bindings::PeekRecord<NativeTouchScreenKeyboard>(keyboard);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->keyboardType, 2);
    EXPECT_TRUE(record->secure);
    EXPECT_STREQ(record->placeholder.c_str(), "name");
    // Only a create call has been logged at this point, which fits the keyboard not being active
    // yet.
    EXPECT_EQ(shell.calls, std::vector<std::string>{"create"});
    EXPECT_EQ(shell.text, "Ann");

    EXPECT_EQ(ToStd(Resolve<ScriptingStringPtr (*)(ScriptingObjectPtr)>("VirelEngine.TouchScreenKeyboard::get_text()")(
                  keyboard)),
              "Ann");
    Resolve<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>("VirelEngine.TouchScreenKeyboard::set_text(string)")(
        keyboard, ManagedRuntime::NewString("Bo"));
    EXPECT_EQ(shell.text, "Bo");
    SelfBool active = Resolve<SelfBool>("VirelEngine.TouchScreenKeyboard::get_active()");
    SelfBool done = Resolve<SelfBool>("VirelEngine.TouchScreenKeyboard::get_done()");
    SelfBool cancelled = Resolve<SelfBool>("VirelEngine.TouchScreenKeyboard::get_wasCanceled()");
    typedef void (*SetActiveFunction)(ScriptingObjectPtr, bool);
    SetActiveFunction setActive = Resolve<SetActiveFunction>("VirelEngine.TouchScreenKeyboard::set_active(bool)");
    // Not shown inside the creating call; set_active(true) shows it at once.
    EXPECT_FALSE(active(keyboard));
    setActive(keyboard, true);
    EXPECT_TRUE(active(keyboard));
    setActive(keyboard, false);
    EXPECT_FALSE(active(keyboard));
    // Hiding the keyboard does not make it done. That answer follows the shell's own flag, and
    // cancelled is likewise a separate flag that being done does not set.
    EXPECT_FALSE(done(keyboard));
    shell.done = true;
    EXPECT_TRUE(done(keyboard));
    EXPECT_FALSE(cancelled(keyboard));
    shell.canceled = true;
    EXPECT_TRUE(cancelled(keyboard));

    Resolve<void (*)(bool)>("VirelEngine.TouchScreenKeyboard::set_hideInput(bool)")(true);
    EXPECT_TRUE(shell.inputHidden);
    EXPECT_TRUE(Resolve<bool (*)()>("VirelEngine.TouchScreenKeyboard::get_canGetSelection()")());
    // Both start at -1, so the 2 and 0 expected below must have been written by the binding.
    int32_t start = -1;
    int32_t length = -1;
    Resolve<void (*)(int32_t*, int32_t*)>("VirelEngine.TouchScreenKeyboard::GetSelectionInternal(int&,int&)")(&start,
                                                                                                              &length);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 0);

    // Destroyed: the object answers false and empty text without asking the shell.
    Resolve<SelfFunction>("VirelEngine.TouchScreenKeyboard::Destroy()")(keyboard);
    EXPECT_EQ(Bindings::PeekRecord<void>(keyboard), nullptr);
    // The log is emptied and the shell made active, so a binding that still asked the shell would
    // answer true or leave a call behind. The false answers must therefore come from the empty
    // slot.
    shell.calls.clear();
    shell.active = true;
    EXPECT_EQ(ToStd(Resolve<ScriptingStringPtr (*)(ScriptingObjectPtr)>("VirelEngine.TouchScreenKeyboard::get_text()")(
                  keyboard)),
              "");
    EXPECT_FALSE(active(keyboard));
    EXPECT_FALSE(done(keyboard));
    EXPECT_FALSE(cancelled(keyboard));
    setActive(keyboard, true);
    Resolve<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>("VirelEngine.TouchScreenKeyboard::set_text(string)")(
        keyboard, ManagedRuntime::NewString("ignored"));
    EXPECT_EQ(shell.text, "Bo");
    EXPECT_TRUE(shell.calls.empty());
    // Destroy may be called again on an object whose slot is already empty, and on a null object;
    // both do nothing.
    Resolve<SelfFunction>("VirelEngine.TouchScreenKeyboard::Destroy()")(keyboard);
    Resolve<SelfFunction>("VirelEngine.TouchScreenKeyboard::Destroy()")(nullptr);
    // Runs the deferred show step after the keyboard is gone, while the fake is still in scope.
    ShowPendingKeyboard();
}

// The finalizer thread never touches a record: it is released at the main thread's next pass.
TEST_F(KeyboardBindingsTest, DestroyingFromTheFinalizerThreadReleasesOnTheMainThread)
{
    OzmirtObject* keyboard = NewWrapper("TouchScreenKeyboard");
    OzmirtObject* local = NewWrapper("LocalNotification");
    OzmirtObject* remote = NewWrapper("RemoteNotification");
    const KeyboardOpenArguments arguments = {};
    Construct()(keyboard, &arguments, ManagedRuntime::NewString(""), ManagedRuntime::NewString(""));
    // Notification wrappers are filled directly with SetRecord here, as this test is about
    // releasing records and not about how scripts create them.
    Bindings::SetRecord(
        local, CreateLocalNotificationRecord(CreatePlatformNotification(core::string("a"), core::string("b"))));
    Bindings::SetRecord(remote,
                        CreateRemoteNotificationRecord(CreatePlatformNotification(core::string("c"), core::string("d")),
                                                       core::string("body"), core::string("sound")));
    // Empties the queue first, so the count of 3 checked later can come only from the three
    // objects destroyed below.
    RunPendingMainThreadReleases();

    SelfFunction destroyKeyboard = Resolve<SelfFunction>("VirelEngine.TouchScreenKeyboard::Destroy()");
    SelfFunction destroyLocal = Resolve<SelfFunction>("VirelEngine.iOS.LocalNotification::Destroy()");
    SelfFunction destroyRemote = Resolve<SelfFunction>("VirelEngine.iOS.RemoteNotification::Destroy()");
    // A second thread plays the finalizer. The bindings are resolved beforehand on the main
    // thread, so this thread does nothing but call the three Destroy functions.
    std::thread finalizer(
        [&]
        {
            destroyKeyboard(keyboard);
            destroyLocal(local);
            destroyRemote(remote);
        });
    // Joining first makes the other thread's writes to the slots visible to the checks that
    // follow.
    finalizer.join();
    // The slots are already empty before the queue runs: Destroy detaches the record at once and
    // only its release waits for the main thread.
    for (OzmirtObject* wrapper : {keyboard, local, remote})
        EXPECT_EQ(Bindings::PeekRecord<void>(wrapper), nullptr);
    // One release is counted for each wrapper, the keyboard and the two notifications.
    EXPECT_EQ(RunPendingMainThreadReleases(), 3);

    // On the main thread the release is immediate; nothing is queued.
    Bindings::SetRecord(local, CreateLocalNotificationRecord(nullptr));
    destroyLocal(local);
    EXPECT_EQ(Bindings::PeekRecord<void>(local), nullptr);
    EXPECT_EQ(RunPendingMainThreadReleases(), 0);
    // As with the keyboard, destroying an emptied wrapper or a null one is accepted.
    destroyLocal(local);
    destroyRemote(nullptr);
}

// Runs the preference bindings inside a scoped preferences home, opened after the base setup and
// closed before the base teardown.
class PlayerPrefsBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // A fatal failure here makes gtest skip the test body but still run TearDown, so Close can
        // be reached after an Open that failed.
        ASSERT_TRUE(m_Home.Open("prefs-bindings"));
    }
    void TearDown() override
    {
        m_Home.Close();
        BindingTest::TearDown();
    }
    // Scripts pass managed strings, so each key and text literal is turned into one before the
    // call.
    static ScriptingStringPtr S(const char* text) { return ManagedRuntime::NewString(text); }

    ScopedPreferencesHome m_Home;
};

TEST_F(PlayerPrefsBindingsTest, ValuesKeepTheirKindAndKeysTheirAtSigns)
{
    typedef bool (*SetInt)(ScriptingStringPtr, int32_t);
    typedef bool (*SetFloat)(ScriptingStringPtr, float);
    typedef bool (*SetString)(ScriptingStringPtr, ScriptingStringPtr);
    typedef int32_t (*GetInt)(ScriptingStringPtr, int32_t);
    typedef float (*GetFloat)(ScriptingStringPtr, float);
    typedef ScriptingStringPtr (*GetString)(ScriptingStringPtr, ScriptingStringPtr);
    typedef bool (*HasKey)(ScriptingStringPtr);
    SetInt setInt = Resolve<SetInt>("VirelEngine.PlayerPrefs::TrySetInt(string,int)");
    SetFloat setFloat = Resolve<SetFloat>("VirelEngine.PlayerPrefs::TrySetFloat(string,single)");
    SetString setString = Resolve<SetString>("VirelEngine.PlayerPrefs::TrySetSetString(string,string)");
    GetInt getInt = Resolve<GetInt>("VirelEngine.PlayerPrefs::GetInt(string,int)");
    GetFloat getFloat = Resolve<GetFloat>("VirelEngine.PlayerPrefs::GetFloat(string,single)");
    GetString getString = Resolve<GetString>("VirelEngine.PlayerPrefs::GetString(string,string)");
    HasKey hasKey = Resolve<HasKey>("VirelEngine.PlayerPrefs::HasKey(string)");

    // The key with an at sign and the one with an underscore must stay two entries. Before
    // best_lane is set it reads as the default 0 and HasKey denies it; storing 9 there leaves the
    // 5 under best@lane unchanged.
    EXPECT_TRUE(setInt(S("best@lane"), 5));
    EXPECT_TRUE(setFloat(S("volume"), 2.5f));
    // The two escaped bytes are one accented letter in UTF-8, which checks that text outside ASCII
    // survives the trip through managed strings and storage.
    EXPECT_TRUE(setString(S("name"), S("Ann \xC3\xA9")));
    EXPECT_EQ(getInt(S("best@lane"), 0), 5);
    EXPECT_EQ(getInt(S("best_lane"), 0), 0);
    EXPECT_FALSE(hasKey(S("best_lane")));
    EXPECT_TRUE(setInt(S("best_lane"), 9));
    EXPECT_EQ(getInt(S("best@lane"), 0), 5);

    // Reading a value as another kind gives the caller's default, not a conversion: volume holds
    // 2.5 but reads as the int 7, not 2, and best@lane holds 5 but reads as the float 1.5, not 5.
    EXPECT_EQ(getInt(S("volume"), 7), 7);
    EXPECT_EQ(getFloat(S("best@lane"), 1.5f), 1.5f);
    EXPECT_EQ(getFloat(S("volume"), 0.0f), 2.5f);
    EXPECT_EQ(getInt(S("name"), 7), 7);
    EXPECT_EQ(ToStd(getString(S("name"), S("none"))), "Ann \xC3\xA9");
    EXPECT_EQ(ToStd(getString(S("best@lane"), S("none"))), "none");
    // A null default comes back as empty text when the key is missing.
    EXPECT_EQ(ToStd(getString(S("missing"), nullptr)), "");
    EXPECT_TRUE(hasKey(S("best@lane")));
    EXPECT_FALSE(hasKey(S("missing")));
    // A null key is the empty key.
    EXPECT_TRUE(setInt(nullptr, 1));
    // The value was stored under a null key and is found under the empty one, so both name the
    // same entry.
    EXPECT_TRUE(hasKey(S("")));

    // A float keeps its bits.
    const float nan = std::nanf("0x12345");
    EXPECT_TRUE(setFloat(S("nan"), nan));
    const float read = getFloat(S("nan"), 0.0f);
    // The bytes are compared because a NaN is not equal even to itself, so EXPECT_EQ on the two
    // floats would fail for a perfect copy.
    EXPECT_EQ(std::memcmp(&read, &nan, sizeof(float)), 0);
}
} // namespace
