// The social API as scripts use it on the real engine: SocialFront and GameCenterPlatform, the
// bindings registered at start-up, the game service's bridge and the local game-service kit
// behind it, with frames run as the player runs them (the main queue drained, then the
// game-service slot).
#include "Kits/Foundation/MainQueue.h"
#include "Kits/GameKit/GameKit.h"
#include "Kits/UIKit/UIViewController.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/SocialPlatforms.h"
#include "Managed/VirelEngine/SocialResults.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/iOS/GameCenter.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace VirelEngine::social;
using virelenginetest::Call;
using virelenginetest::Utf8;

// The log the callbacks write to and the tests compare. The entries of OnSuccess and OnArray carry
// the frame number, so a comparison checks when an answer came as well as what it was. It is
// file-level state because the recording methods are static and have no target object.
std::vector<std::string> s_Events;
int s_Frame = 0;
// The array handed to the latest OnArray call, null included. A test reads it after running its
// frames and before it starts another array request.
OzmirtArray* s_LastArray = nullptr;

// Shows a null string as "(null)", so an expectation of "" passes for a real empty string and
// fails for null.
std::string Text(OzmirtString* text)
{
    return text != nullptr ? Utf8(text) : std::string("(null)");
}

// How many further score reports OnSuccess starts from inside itself.
int s_ChainedReports = 0;
// Declared ahead because OnSuccess needs a new callback for its chained report, while the callback
// is built from OnSuccess's own method.
OzmirtObject* SuccessCallback();

void OnSuccess(bool success)
{
    s_Events.push_back("frame " + std::to_string(s_Frame) + ": " + (success ? "true" : "false"));
    if (s_ChainedReports > 0)
    {
        // Lowered before the report is made. A report can be answered before it returns, for
        // instance without sign-in, and the nested OnSuccess must then find the count already
        // reduced or it would report again without end.
        --s_ChainedReports;
        GameCenterReportScore(5, "bowling.score", SuccessCallback());
    }
}
// Records no frame number, so tests that use it expect just the result and the error text, such as
// "false The network is down."
void OnSuccessError(bool success, OzmirtString* error)
{
    s_Events.push_back(std::string(success ? "true" : "false") + " " + Text(error));
}
void OnArray(OzmirtObject* object)
{
    OzmirtArray* array = reinterpret_cast<OzmirtArray*>(object);
    // A null array is logged as -1 items, which keeps it apart from an empty array's 0 items.
    s_Events.push_back("frame " + std::to_string(s_Frame) + ": " +
                       std::to_string(array != nullptr ? ozmirt_array_length(array) : -1) + " items");
    s_LastArray = array;
}

// Has no fields of its own: the class exists to carry the three static methods that the delegates
// are bound to.
struct Recorder
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};
OzmirtClass* Recorder::s_Class = nullptr;
OzmirtMethod* s_OnSuccess = nullptr;
OzmirtMethod* s_OnSuccessError = nullptr;
OzmirtMethod* s_OnArray = nullptr;

void DeclareRecorder()
{
    // The class and its methods live in statics that outlast a single test, so later tests reuse
    // the first declaration.
    if (Recorder::s_Class != nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create("SocialScriptTests.dll");
    Recorder::s_Class = ozmirt::DeclareClass(image, "Tests", "Recorder", ozmirt::CorlibClass("System", "Object"),
                                             kOzmirtObjectHeaderSize);
    s_OnSuccess = ozmirt::AddStaticMethod<&OnSuccess>(Recorder::s_Class, "OnSuccess");
    s_OnSuccessError = ozmirt::AddStaticMethod<&OnSuccessError>(Recorder::s_Class, "OnSuccessError");
    // The parameter is declared as System.Object, so this one method can serve delegates for
    // achievements, descriptions, scores and profiles, whose array types differ.
    s_OnArray = ozmirt::AddStaticMethodTyped<&OnArray>(Recorder::s_Class, "OnArray",
                                                       ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
                                                       {ozmirt::TypeOf(ozmirt::CorlibClass("System", "Object"))});
}

OzmirtObject* SuccessCallback()
{
    return ozmirt::CreateDelegate(SocialCallbacks::s_Success, nullptr, s_OnSuccess);
}
// The caller names the delegate class, since each kind of array request takes its own.
OzmirtObject* ArrayCallback(OzmirtClass* delegateClass)
{
    return ozmirt::CreateDelegate(delegateClass, nullptr, s_OnArray);
}

// Scripts find engine textures as the core module's Texture2D; declared here when the core
// module does not have it yet, so that the bridge's textures reach scripts.
void DeclareTextureClass()
{
    OzmirtImage* core = ozmirt_image_loaded("VirelEngine.CoreModule.dll");
    // Without a core image there is nothing to declare into, and an existing Texture2D is left as
    // it is. Both cases return quietly.
    if (core == nullptr || ozmirt_class_from_name(core, "VirelEngine", "Texture2D") != nullptr)
        return;
    OzmirtClass* object = ozmirt_class_from_name(core, "VirelEngine", "Object");
    if (object != nullptr)
        ozmirt::DeclareClass(core, "VirelEngine", "Texture2D", object, ozmirt_class_instance_size(object));
}

// Encodes a picture of two pixels, one red and one green. Its width of 2 is what later tests look
// for to tell a real photo from a placeholder, which is 76 wide.
std::vector<uint8_t> TestPNG()
{
    const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255};
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng just stores the number of bytes needed in size; the second call
    // writes into a vector of that length.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr);
    return bytes;
}

// The shell slot is a plain function pointer and cannot carry the fixture, so RootController
// reaches the current test's controller through this pointer.
UIViewController* s_Root = nullptr;
UIViewController* RootController()
{
    return s_Root;
}

class SocialScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        // The runtime starts before the texture class is declared, because DeclareTextureClass
        // does nothing while the core image is not loaded.
        virelenginetest::StartRuntime();
        DeclareTextureClass();
        NativeBindingsTest::SetUp();
        DeclareRecorder();
        // Work left on the main queue is run before the resets, so that an old answer does not
        // land in the state the new test starts with.
        DrainMainQueue();
        GKResetKit();
        ResetGameCenterBridgeForTests();
        ResetSocialPlatformForTests();
        ASSERT_TRUE(m_Folder.Create("social"));
        const std::vector<uint8_t> png = TestPNG();
        m_Folder.WriteFile("ben.png", png.data(), png.size());
        // The 15 bytes are the eight-byte PNG signature, the six letters of "broken" and the
        // terminator: the file looks like a PNG at its start but has no picture behind it.
        m_Folder.WriteFile("damaged.png", "\x89PNG\r\n\x1a\nbroken", 15);
        m_Store = m_Folder.PathOf("GameKit.store");
        m_Shell = GetShellSlots();
        // Changes one slot in a copy of the current table. The other slots keep working, and
        // m_Shell holds the untouched table for TearDown.
        ShellSlots slots = m_Shell;
        slots.getRootViewController = &RootController;
        InstallShellSlots(&slots);
        s_Root = &m_Root;
        s_Events.clear();
        s_LastArray = nullptr;
        s_Frame = 0;
        s_ChainedReports = 0;
        // The focus changes once the engine has its build settings.
        m_PreviousBuildSettings = GetManagerFromTable(ManagerContext::kBuildSettings);
        m_BuildSettings = Object::Produce<BuildSettings>();
        SetManagerInTable(ManagerContext::kBuildSettings, m_BuildSettings);
        // Starts from a focused application, so that a screen which takes the focus away makes a
        // visible change. The build settings have to be in the table first.
        SetApplicationFocus(true);
        // Taken last in SetUp, so the objects made above lie outside the range of ids that
        // TearDown searches.
        m_FirstInstanceId = ProbeInstanceId();
    }
    // The next instance id the object model gives out.
    static int32_t ProbeInstanceId()
    {
        Texture2D* probe = Object::Produce<Texture2D>();
        const int32_t id = probe->GetInstanceID();
        Object::Delete(probe);
        return id;
    }
    // The textures the bridge made for scripts belong to the engine until it unloads them;
    // a test unloads its own.
    void DeleteTexturesMadeSince(int32_t first)
    {
        const int32_t last = ProbeInstanceId();
        // Walks the ids between the two probes, whichever way the sequence runs. Ids with no live
        // object give null, and objects of other types are left alone.
        for (int32_t id = std::min(first, last); id <= std::max(first, last); ++id)
            if (Object* object = Object::IDToPointer(id))
                if (object->Is<Texture2D>())
                    Object::Delete(object);
    }
    // Late answers are finished before anything is reset: first the kit's thread, then the main
    // queue it may have posted to, then the callbacks which that work queued. In another order an
    // answer of this test could turn up in the next one.
    void TearDown() override
    {
        GKWaitForKitThread(5.0);
        DrainMainQueue();
        // Loops until the queue is empty, because a callback may queue another while it runs.
        while (GetQueuedGameCenterCallbackCount() != 0)
            RunQueuedGameCenterCallback();
        virelenginetest::RunAsManaged([]() { ResetSocialPlatformForTests(); });
        GKResetKit();
        ResetGameCenterBridgeForTests();
        InstallShellSlots(&m_Shell);
        s_Root = nullptr;
        // The old manager goes back into the table before the test's own is deleted, so the table
        // holds no dangling pointer.
        SetManagerInTable(ManagerContext::kBuildSettings, m_PreviousBuildSettings);
        Object::Delete(m_BuildSettings);
        DeleteTexturesMadeSince(m_FirstInstanceId);
        NativeBindingsTest::TearDown();
    }

    // Rows are tab-separated and chosen for their differences. Ben has a good photo, Cleo has
    // none, and Dan is no friend and has a damaged one; "strike" is worth 10 points and visible,
    // while "spare" is hidden and names an image file that does not exist. Tests that need the kit
    // call this before signing in.
    void Define(GKMode mode, const char* failure = nullptr)
    {
        const std::string text = "local\tP1\tAnna\t1\tben.png\n"
                                 "player\tP2\tBen\t1\tben.png\n"
                                 "player\tP3\tCleo\t1\n"
                                 "player\tP4\tDan\t0\tdamaged.png\n"
                                 "leaderboard\tbowling.score\tBest game\n"
                                 "achievement\tstrike\t10\t0\tStrike\tStruck\tStrike once\tben.png\n"
                                 "achievement\tspare\t5\t1\tSpare\tSpared\tSpare once\tmissing.png\n";
        GKLoadDefinitions(text.data(), text.size(), "GameKit.definitions", m_Folder.Path().c_str());
        GKSetMode(mode, failure);
        // Opens the store by its path in the test's folder. A test that writes its own store file
        // after this has to open the store again.
        GKOpenStore(m_Store.c_str());
    }
    // One frame of the player: the game-service slot late in the frame, then the main queue
    // drained after it (where the kit's answers run).
    void Frame()
    {
        ++s_Frame;
        RunQueuedGameCenterCallback();
        DrainMainQueue();
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }
    // Fetches the user through the script property, so tests look at the same object a script
    // would get.
    static LocalUser* FrontLocalUser()
    {
        OzmirtClass* front =
            ozmirt_class_from_name(ozmirt_image_loaded(kGameCenterModuleAssembly), kSocialNamespace, "SocialFront");
        return reinterpret_cast<LocalUser*>(Call(front, "get_localUser", nullptr).reference);
    }
    static GameCenterPlatform* Platform()
    {
        OzmirtClass* front =
            ozmirt_class_from_name(ozmirt_image_loaded(kGameCenterModuleAssembly), kSocialNamespace, "SocialFront");
        return reinterpret_cast<GameCenterPlatform*>(Call(front, "get_Active", nullptr).reference);
    }
    // Signs in through the front and runs frames until the callback came.
    void SignIn()
    {
        LocalUser* user = FrontLocalUser();
        Call(LocalUser::s_Class, "Authenticate", user, {SuccessCallback()});
        Frames(3);
        ASSERT_FALSE(s_Events.empty());
        ASSERT_NE(s_Events.back().find("true"), std::string::npos);
        s_Events.clear();
        s_Frame = 0;
    }
    // The two-result form of the platform's Authenticate.
    static void AuthenticateWithError(LocalUser* user)
    {
        OzmirtObject* callback = ozmirt::CreateDelegate(SocialCallbacks::s_SuccessError, nullptr, s_OnSuccessError);
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(GameCenterPlatform::s_Class, &iterator))
            if (strcmp(ozmirt_method_get_name(method), "Authenticate") == 0 &&
                ozmirt_type_get_class(ozmirt_method_get_param_type(method, 1)) == SocialCallbacks::s_SuccessError)
            {
                Call(method, Platform(), {user, callback});
                return;
            }
        ADD_FAILURE() << "no two-result Authenticate";
    }
    // The overload of the name whose parameter at index is of the class.
    static OzmirtMethod* PlatformOverload(const char* name, uint32_t index, OzmirtClass* klass)
    {
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(GameCenterPlatform::s_Class, &iterator))
            if (strcmp(ozmirt_method_get_name(method), name) == 0 && ozmirt_method_get_param_count(method) > index &&
                ozmirt_type_get_class(ozmirt_method_get_param_type(method, index)) == klass)
                return method;
        ADD_FAILURE() << "no overload of " << name;
        return nullptr;
    }
    // Enough where the name and the number of parameters single out one method.
    static OzmirtMethod* PlatformMethod(const char* name, int parameters)
    {
        return virelenginetest::FindMethod(GameCenterPlatform::s_Class, name, parameters);
    }

    ScopedTempDirectory m_Folder;
    std::string m_Store;
    // The shell's slots as they were before the test, put back in TearDown.
    ShellSlots m_Shell;
    UIViewController m_Root;
    BuildSettings* m_BuildSettings = nullptr;
    // The start of the id range in which the test's textures are looked for.
    int32_t m_FirstInstanceId = 0;
    GameManager* m_PreviousBuildSettings = nullptr;
};

// The lookup key contains the parameter types, so a call registered with one wrong type counts as
// absent. The lists have 18 and 3 names, which makes 21; the sum says how many are absent, not
// which.
TEST_F(SocialScriptTest, EveryInternalCallIsRegisteredUnderItsName)
{
    const char* const names[] = {"Internal_Authenticate()",
                                 "Internal_Authenticated()",
                                 "Internal_UserName()",
                                 "Internal_UserID()",
                                 "Internal_Underage()",
                                 "Internal_UserImage()",
                                 "Internal_LoadFriends(System.Object)",
                                 "Internal_LoadAchievementDescriptions(System.Object)",
                                 "Internal_LoadAchievements(System.Object)",
                                 "Internal_ReportProgress(System.String,System.Double,System.Object)",
                                 "Internal_ReportScore(System.Int64,System.String,System.Object)",
                                 "Internal_LoadScores(System.String,System.Object)",
                                 "Internal_ShowAchievementsUI()",
                                 "Internal_ShowLeaderboardUI()",
                                 "Internal_LoadUsers(System.String[],System.Object)",
                                 "Internal_ResetAllAchievements()",
                                 "Internal_ShowDefaultAchievementBanner(System.Boolean)",
                                 "Internal_ShowSpecificLeaderboardUI(System.String,System.Int32)"};
    int found = 0;
    for (const char* name : names)
    {
        const std::string signature = std::string("VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::") + name;
        found += ozmirt_resolve_internal_call(signature.c_str()) != nullptr ? 1 : 0;
    }
    const char* const leaderboard[] = {
        // One name, split over two lines (the parentheses say so to the compiler).
        ("Internal_LoadScores(System.String,System.Int32,System.Int32,System.String[],System.Int32,System.Int32,"
         "System.Object)"),
        "Loading()", "Dispose()"};
    for (const char* name : leaderboard)
    {
        const std::string signature = std::string("VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::") + name;
        found += ozmirt_resolve_internal_call(signature.c_str()) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(found, 21);
}

// No frame is run here, so both answers must come from inside Authenticate itself, and the empty
// callback queue shows that nothing was put off.
TEST_F(SocialScriptTest, WithoutTheServiceSignInAnswersFalseBeforeAuthenticateReturns)
{
    Define(kGKModeUnavailable);
    LocalUser* user = FrontLocalUser();
    AuthenticateWithError(user);
    EXPECT_EQ(s_Events, std::vector<std::string>{"false GameCenter is not supported"});
    s_Events.clear();
    Call(LocalUser::s_Class, "Authenticate", user, {SuccessCallback()});
    EXPECT_EQ(s_Events, std::vector<std::string>{"frame 0: false"});
    EXPECT_EQ(user->m_Authenticated, 0);
    // An empty string and not null, since Text would turn null into "(null)".
    EXPECT_EQ(Text(user->base.m_ID), "");
    EXPECT_EQ(GetQueuedGameCenterCallbackCount(), 0u);
}

// The first sign-in takes three frames because the local user's photo is fetched before the
// callback is queued.
TEST_F(SocialScriptTest, SigningInFillsTheLocalUserAndASecondSignInAnswersAtOnce)
{
    Define(kGKModeSignedIn);
    LocalUser* user = FrontLocalUser();
    Call(LocalUser::s_Class, "Authenticate", user, {SuccessCallback()});
    EXPECT_TRUE(s_Events.empty()) << "the kit answers in a later frame";
    Frames(3);
    EXPECT_EQ(s_Events, std::vector<std::string>{"frame 3: true"}) << "after the photo, a frame later";
    EXPECT_EQ(user->m_Authenticated, 1);
    EXPECT_EQ(Text(user->base.m_UserName), "Anna");
    EXPECT_EQ(Text(user->base.m_ID), "P1");
    EXPECT_EQ(user->m_Underage, 1);

    s_Events.clear();
    Call(LocalUser::s_Class, "Authenticate", user, {SuccessCallback()});
    // The counter still stands at 3 from the first sign-in and no frame is run in between, so
    // "frame 3" here means that the answer came during the call.
    EXPECT_EQ(s_Events, std::vector<std::string>{"frame 3: true"});
}

TEST_F(SocialScriptTest, AFailedSignInGivesFalseAndItsTextToTwoResultCallbacks)
{
    Define(kGKModeSignInFails, "The network is down.");
    LocalUser* user = FrontLocalUser();
    AuthenticateWithError(user);
    // Two frames are enough: the failure arrives in the first one's drain and the callback runs in
    // the second.
    Frames(2);
    EXPECT_EQ(s_Events, std::vector<std::string>{"false The network is down."});
    EXPECT_EQ(user->m_Authenticated, 0);
}

TEST_F(SocialScriptTest, TheSignInScreenTakesTheFocusAwayAndGivesItBack)
{
    Define(kGKModeSignInScreen);
    // The screen stays up until the test finishes it, which gives the test time to look at the
    // focus while it is shown.
    GKSetScreenFinishing(kGKScreenFinishOnRequest);
    LocalUser* user = FrontLocalUser();
    Call(LocalUser::s_Class, "Authenticate", user, {SuccessCallback()});
    Frames(3);
    EXPECT_NE(m_Root.GetPresentedViewController(), nullptr);
    EXPECT_FALSE(GetApplicationFocus());
    // Three frames have passed, enough for a sign-in without a screen, so the missing answer is
    // due to the open screen.
    EXPECT_TRUE(s_Events.empty());

    ASSERT_TRUE(GKFinishShownScreen());
    Frames(3);
    EXPECT_EQ(m_Root.GetPresentedViewController(), nullptr);
    EXPECT_TRUE(GetApplicationFocus());
    ASSERT_EQ(s_Events.size(), 1u);
    EXPECT_NE(s_Events[0].find("true"), std::string::npos);
    EXPECT_EQ(user->m_Authenticated, 1);
}

// Both answers carry frame 0, so they came before the calls returned. The achievements callback
// gets an empty array and not null, which would be logged as -1 items.
TEST_F(SocialScriptTest, RequestsBeforeSignInAreAnsweredAtOnce)
{
    Define(kGKModeSignedIn);
    ConsoleCapture capture;
    OzmirtString* id = ozmirt_string_new("bowling.score");
    int64_t value = 10;
    Call(GameCenterPlatform::s_Class, "ReportScore", Platform(), {&value, id, SuccessCallback()});
    Call(PlatformMethod("LoadAchievements", 1), Platform(), {ArrayCallback(SocialCallbacks::s_Achievements)});
    EXPECT_EQ(s_Events, (std::vector<std::string>{"frame 0: false", "frame 0: 0 items"}));
    EXPECT_NE(capture.Text().find("Not authenticated"), std::string::npos);
}

TEST_F(SocialScriptTest, ScoresBeyondThirtyTwoBitsGoAndComeBackWholeAndSurviveARestart)
{
    Define(kGKModeSignedIn);
    SignIn();
    // 3 * 2^32 + 17 = 12884901905. If the upper half were lost on the way out or back, the score
    // would read 17.
    int64_t value = (int64_t(3) << 32) + 17;
    OzmirtString* id = ozmirt_string_new("bowling.score");
    Call(GameCenterPlatform::s_Class, "ReportScore", Platform(), {&value, id, SuccessCallback()});
    Frames(2);
    EXPECT_EQ(s_Events, std::vector<std::string>{"frame 2: true"});

    // A restart: the store is read again from its file.
    GKOpenStore(m_Store.c_str());
    s_Events.clear();
    s_Frame = 0;
    Call(PlatformOverload("LoadScores", 1, SocialCallbacks::s_Scores), Platform(),
         {id, ArrayCallback(SocialCallbacks::s_Scores)});
    // One frame is enough here: this form hands over the array as the kit answers in the drain,
    // while the report's success callback above waited for frame 2.
    Frames(1);
    ASSERT_EQ(s_Events, std::vector<std::string>{"frame 1: 1 items"});
    // The array holds references, so the address of an element is dereferenced once to reach the
    // score object.
    Score* score = *static_cast<Score**>(ozmirt_array_addr(s_LastArray, sizeof(void*), 0));
    EXPECT_EQ(score->m_Value, value);
    EXPECT_EQ(score->m_Rank, 1);
    EXPECT_EQ(Text(score->m_UserID), "P1");
}

// Three scores are stored: P2 with 250 a minute ago, P3 with 300 thirty days ago and P1 with 200
// now. P3 is neither in the time scope nor in the list of users, so P2 leads and P1 ranks second;
// with P3 counted, P1 would be third.
TEST_F(SocialScriptTest, ALeaderboardLoadFillsTheBoardThenAnswersInALaterFrame)
{
    Define(kGKModeSignedIn);
    const std::string store = "GameKitStore 1\n"
                              "score\tbowling.score\tP2\t250\t" +
                              std::to_string(GKNow() - 60) + "\nscore\tbowling.score\tP3\t300\t" +
                              std::to_string(GKNow() - 30 * 86400) + "\nscore\tbowling.score\tP1\t200\t" +
                              std::to_string(GKNow()) + "\n";
    m_Folder.WriteFile("GameKit.store", store.data(), store.size());
    // Define has already opened the store, so it is opened again to take in the file just written.
    GKOpenStore(m_Store.c_str());
    SignIn();
    Leaderboard* board =
        reinterpret_cast<Leaderboard*>(Call(PlatformMethod("CreateLeaderboard", 0), Platform()).reference);
    board->m_ID = ozmirt_string_new("bowling.score");
    board->m_TimeScope = 1;
    board->m_Range = ScoreRange{1, 5};
    OzmirtClass* string = ozmirt::CorlibClass("System", "String");
    board->m_UserIDs = virelenginetest::ArrayOf(string, {reinterpret_cast<OzmirtObject*>(ozmirt_string_new("P1")),
                                                         reinterpret_cast<OzmirtObject*>(ozmirt_string_new("P2"))});
    OzmirtMethod* loadBoard = PlatformOverload("LoadScores", 1, SocialCallbacks::s_Success);
    Call(loadBoard, Platform(), {board, SuccessCallback()});
    OzmirtMethod* loading = PlatformMethod("GetLoading", 1);
    // Frame 1 brings the players and starts the score load, frame 2 brings the scores, and frame 3
    // runs the callback. Loading is therefore false at first, true after frame 1 and false again
    // at the end.
    EXPECT_FALSE(Call(loading, Platform(), {board}).AsBool()) << "the players are looked up first";
    Frame();
    EXPECT_TRUE(Call(loading, Platform(), {board}).AsBool());
    Frame();
    // Records are set when the kit answers; the answer itself comes a frame later.
    EXPECT_EQ(ozmirt_array_length(board->m_Scores), 2u);
    EXPECT_EQ(board->m_MaxRange, 2u);
    EXPECT_EQ(Text(board->m_Title), "Best game");
    EXPECT_EQ(board->m_LocalUserScore->m_Value, 200);
    EXPECT_EQ(board->m_LocalUserScore->m_Rank, 2);
    EXPECT_TRUE(s_Events.empty());
    Frame();
    EXPECT_EQ(s_Events, std::vector<std::string>{"frame 3: true"});
    EXPECT_FALSE(Call(loading, Platform(), {board}).AsBool());
    Score* best = *static_cast<Score**>(ozmirt_array_addr(board->m_Scores, sizeof(void*), 0));
    EXPECT_EQ(best->m_Value, 250);
    EXPECT_EQ(Text(best->m_UserID), "P2");
}

// Drives the loader object directly to show that a load once started still calls back after its
// loader has been replaced or dropped.
TEST_F(SocialScriptTest, DisposeOrANewLoadWhileALoadRunsKeepsTheLoaderUntilItDelivered)
{
    Define(kGKModeSignedIn);
    SignIn();
    Leaderboard* board =
        reinterpret_cast<Leaderboard*>(Call(PlatformMethod("CreateLeaderboard", 0), Platform()).reference);
    board->m_ID = ozmirt_string_new("bowling.score");
    GcLeaderboard* load = NewGcLeaderboard(board);
    // No user list is passed, so there are no players to look up first, and Loading is true as
    // soon as the call returns.
    Call(GcLeaderboard::s_Class, "Internal_LoadScores", load,
         {board->m_ID, &board->m_Range.from, &board->m_Range.count, nullptr, &board->m_UserScope, &board->m_TimeScope,
          SuccessCallback()});
    EXPECT_TRUE(Call(GcLeaderboard::s_Class, "Loading", load).AsBool());
    // A second load replaces the first loader, then Dispose drops the second; both loads deliver.
    Call(GcLeaderboard::s_Class, "Internal_LoadScores", load,
         {board->m_ID, &board->m_Range.from, &board->m_Range.count, nullptr, &board->m_UserScope, &board->m_TimeScope,
          SuccessCallback()});
    Call(GcLeaderboard::s_Class, "Dispose", load);
    // The script object lets go of its loader at once, although neither load has delivered yet.
    EXPECT_EQ(load->m_InternalLeaderboard, 0);
    EXPECT_FALSE(Call(GcLeaderboard::s_Class, "Loading", load).AsBool());
    Frames(3);
    // The kit answers both loads in frame 1, and the callbacks then run one per frame, in frames 2
    // and 3.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"frame 2: true", "frame 3: true"}));
    Call(GcLeaderboard::s_Class, "Dispose", load);
}

TEST_F(SocialScriptTest, AFailedScoreLoadIsLoggedAndAnsweredEmptyOrFalse)
{
    Define(kGKModeSignedIn);
    SignIn();
    OzmirtString* id = ozmirt_string_new("no.such.board");
    // The failure is logged when the kit answers, not when the load is called, so the capture has
    // to stay open across the frames.
    testing::internal::CaptureStderr();
    Call(PlatformOverload("LoadScores", 1, SocialCallbacks::s_Scores), Platform(),
         {id, ArrayCallback(SocialCallbacks::s_Scores)});
    Leaderboard* board =
        reinterpret_cast<Leaderboard*>(Call(PlatformMethod("CreateLeaderboard", 0), Platform()).reference);
    board->m_ID = id;
    Call(PlatformOverload("LoadScores", 1, SocialCallbacks::s_Success), Platform(), {board, SuccessCallback()});
    Frames(3);
    const std::string log = testing::internal::GetCapturedStderr();
    // The array form answers in frame 1's drain with an empty array; the leaderboard form goes
    // through the callback queue and answers false a frame later.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"frame 1: 0 items", "frame 2: false"}));
    EXPECT_NE(log.find("Failed to load scores The leaderboard does not exist.\n"), std::string::npos) << log;
    EXPECT_EQ(ozmirt_array_length(board->m_Scores), 0u) << "no records are set";
}

TEST_F(SocialScriptTest, QueuedAnswersRunOnePerFrameOldestFirstAndACallbackMayStartAnother)
{
    Define(kGKModeSignedIn);
    SignIn();
    OzmirtString* id = ozmirt_string_new("bowling.score");
    for (int64_t value : {1, 2, 3})
        Call(GameCenterPlatform::s_Class, "ReportScore", Platform(), {&value, id, SuccessCallback()});
    Frame();
    // One drain answers all three reports, but that just queues their callbacks; none has run yet.
    EXPECT_EQ(GetQueuedGameCenterCallbackCount(), 3u);
    // The first answer starts another report from inside its callback: it queues behind.
    s_ChainedReports = 1;
    // These are frames 2 to 6. The first callback runs in frame 2 and reports again; that answer
    // queues behind the two still waiting, so they run in frames 3 and 4 and the chained one in
    // frame 5. Frame 6 shows that nothing more comes.
    Frames(5);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"frame 2: true", "frame 3: true", "frame 4: true", "frame 5: true"}));
}

TEST_F(SocialScriptTest, DescriptionsWithImagesAndProgressWithTheCacheRule)
{
    Define(kGKModeSignedIn);
    SignIn();
    ConsoleCapture capture;
    Call(PlatformMethod("LoadAchievementDescriptions", 1), Platform(),
         {ArrayCallback(SocialCallbacks::s_Descriptions)});
    Frames(3);
    ASSERT_EQ(s_Events, std::vector<std::string>{"frame 3: 2 items"});
    // The element size of 8 is that of a reference on a 64-bit platform.
    AchievementDescription* strike = *static_cast<AchievementDescription**>(ozmirt_array_addr(s_LastArray, 8, 0));
    AchievementDescription* spare = *static_cast<AchievementDescription**>(ozmirt_array_addr(s_LastArray, 8, 1));
    EXPECT_EQ(Text(strike->m_Title), "Strike");
    EXPECT_EQ(strike->m_Points, 10);
    EXPECT_EQ(spare->m_Hidden, 1);
    EXPECT_NE(strike->m_Image, nullptr) << "the image that came";
    // The definitions name a file that is not there. The description still arrives, just without
    // an image.
    EXPECT_EQ(spare->m_Image, nullptr) << "no image came";
    if (strike->m_Image != nullptr)
    {
        Texture2D* texture = static_cast<Texture2D*>(ManagedRuntime::GetCachedPtr(strike->m_Image));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetDataWidth(), 2);
    }

    struct Report
    {
        double progress;
        const char* answer;
    };
    // The rows build on each other, since an accepted value is remembered. After 60, a report of
    // 50 is refused; 70 and 100 go up and are accepted; 120 after 100 is refused.
    const Report reports[] = {{60, "true"}, {50, "false"}, {70, "true"}, {100, "true"}, {120, "false"}};
    OzmirtString* id = ozmirt_string_new("strike");
    for (const Report& report : reports)
    {
        s_Events.clear();
        double progress = report.progress;
        Call(PlatformMethod("ReportProgress", 3), Platform(), {id, &progress, SuccessCallback()});
        Frames(3);
        ASSERT_EQ(s_Events.size(), 1u) << report.progress;
        EXPECT_NE(s_Events[0].find(report.answer), std::string::npos) << report.progress << " " << s_Events[0];
    }

    // After a reset the cache is cleared: progress reached before is sent again.
    s_Events.clear();
    OzmirtClass* platform = GameCenterPlatform::s_Class;
    Call(platform, "ResetAllAchievements", nullptr, {SuccessCallback()});
    Frames(2);
    ASSERT_EQ(s_Events.size(), 1u);
    s_Events.clear();
    // 100 was reached before the reset, so 60 would be refused if the remembered progress were
    // still there.
    double again = 60;
    Call(PlatformMethod("ReportProgress", 3), Platform(), {id, &again, SuccessCallback()});
    Frames(4);
    ASSERT_EQ(s_Events.size(), 1u);
    EXPECT_NE(s_Events[0].find("true"), std::string::npos);

    s_Events.clear();
    Call(PlatformMethod("LoadAchievements", 1), Platform(), {ArrayCallback(SocialCallbacks::s_Achievements)});
    Frames(2);
    ASSERT_EQ(s_Events.size(), 1u);
    ASSERT_EQ(ozmirt_array_length(s_LastArray), 1u);
    Achievement* achievement = *static_cast<Achievement**>(ozmirt_array_addr(s_LastArray, 8, 0));
    // The kit's own record was reset too: it shows the 60 reported since then, not completed,
    // instead of the earlier 100.
    EXPECT_EQ(achievement->m_PercentCompleted, 60.0);
    EXPECT_EQ(achievement->m_Completed, 0);
}

// Friends are loaded twice, with the kit answering on the main queue and then on its own thread;
// scripts must see the same result both times.
TEST_F(SocialScriptTest, FriendsAndUsersArriveWithPhotosOrPlaceholders)
{
    Define(kGKModeSignedIn);
    SignIn();
    for (GKCompletionDelivery delivery : {kGKDeliverOnMainQueue, kGKDeliverOnKitThread})
    {
        s_Events.clear();
        GKSetCompletionDelivery(delivery, 0.005);
        ConsoleCapture capture;
        Call(PlatformMethod("LoadFriends", 2), Platform(), {FrontLocalUser(), SuccessCallback()});
        // The number of frames is not fixed when answers come from another thread, so frames run
        // until the callback has come, with 50 as the limit. Waiting for the kit's thread first
        // lets each frame pick up what it has posted.
        for (int i = 0; i < 50 && s_Events.empty(); ++i)
        {
            GKWaitForKitThread(5.0);
            Frame();
        }
        ASSERT_EQ(s_Events.size(), 1u);
        EXPECT_NE(s_Events[0].find("true"), std::string::npos);
        OzmirtArray* friends = FrontLocalUser()->m_Friends;
        ASSERT_EQ(ozmirt_array_length(friends), 2u);
        for (uint32_t i = 0; i < 2; ++i)
        {
            UserProfile* profile = *static_cast<UserProfile**>(ozmirt_array_addr(friends, 8, i));
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->m_IsFriend, 1);
            EXPECT_NE(profile->m_Image, nullptr) << "a photo or a placeholder";
            if (profile->m_Image == nullptr)
                continue;
            Texture2D* texture = static_cast<Texture2D*>(ManagedRuntime::GetCachedPtr(profile->m_Image));
            ASSERT_NE(texture, nullptr);
            // Ben (P2) has the two-pixel test photo. Cleo has no photo and gets the placeholder,
            // which is 76 wide.
            EXPECT_EQ(texture->GetDataWidth(), Text(profile->m_ID) == "P2" ? 2 : 76) << Text(profile->m_ID);
        }
    }
    // Back to the main queue, because the part below counts on a fixed number of frames.
    GKSetCompletionDelivery(kGKDeliverOnMainQueue);

    // Users: a damaged photo is logged and leaves its texture empty.
    s_Events.clear();
    ConsoleCapture capture;
    OzmirtClass* string = ozmirt::CorlibClass("System", "String");
    OzmirtArray* ids = virelenginetest::ArrayOf(string, {reinterpret_cast<OzmirtObject*>(ozmirt_string_new("P4"))});
    Call(PlatformMethod("LoadUsers", 2), Platform(), {ids, ArrayCallback(SocialCallbacks::s_Profiles)});
    Frames(4);
    ASSERT_EQ(s_Events.size(), 1u);
    ASSERT_EQ(ozmirt_array_length(s_LastArray), 1u);
    UserProfile* dan = *static_cast<UserProfile**>(ozmirt_array_addr(s_LastArray, 8, 0));
    EXPECT_EQ(Text(dan->m_UserName), "Dan");
    EXPECT_EQ(dan->m_IsFriend, 0);
    // The profile still arrives with its name; the photo that cannot be read leaves just a message
    // on the console.
    EXPECT_NE(capture.Text().find("size does not read"), std::string::npos) << capture.Text();
}

// Each optional member of the kit is used when it answers and its older counterpart when not;
// both give scripts the same results.
TEST_F(SocialScriptTest, BothFormsOfEveryOptionalMemberGiveTheSameResults)
{
    for (uint32_t capabilities : {uint32_t(kGKAllCapabilities), 0u})
    {
        SCOPED_TRACE(capabilities);
        // Both passes run inside one fixture, so what SetUp did once is repeated here, and
        // textures from the first pass are deleted before the second.
        DeleteTexturesMadeSince(m_FirstInstanceId);
        virelenginetest::RunAsManaged([]() { ResetSocialPlatformForTests(); });
        GKResetKit();
        ResetGameCenterBridgeForTests();
        // Writes a store with nothing but its header line, 15 characters long, before Define opens
        // it. Otherwise the second pass would start with the score saved by the first.
        m_Folder.WriteFile("GameKit.store", "GameKitStore 1\n", 15);
        Define(kGKModeSignedIn);
        // Set before the sign-in, so that signing in uses the chosen forms as well.
        GKSetCapabilities(capabilities);
        s_Events.clear();
        SignIn();

        int64_t value = 300;
        OzmirtString* id = ozmirt_string_new("bowling.score");
        Call(GameCenterPlatform::s_Class, "ReportScore", Platform(), {&value, id, SuccessCallback()});
        Call(PlatformMethod("LoadFriends", 2), Platform(), {FrontLocalUser(), SuccessCallback()});
        Frames(6);
        // The older friends form looks the players up as well: its answer may come a frame later.
        ASSERT_EQ(s_Events.size(), 2u);
        // Looks for "true" without a frame number, because the two forms may need different
        // numbers of frames.
        for (const std::string& event : s_Events)
            EXPECT_NE(event.find("true"), std::string::npos) << event;
        EXPECT_EQ(ozmirt_array_length(FrontLocalUser()->m_Friends), 2u);

        s_Events.clear();
        OzmirtClass* string = ozmirt::CorlibClass("System", "String");
        OzmirtArray* ids = virelenginetest::ArrayOf(string, {reinterpret_cast<OzmirtObject*>(ozmirt_string_new("P4")),
                                                             reinterpret_cast<OzmirtObject*>(ozmirt_string_new("P2"))});
        Call(PlatformMethod("LoadUsers", 2), Platform(), {ids, ArrayCallback(SocialCallbacks::s_Profiles)});
        Frames(6);
        ASSERT_EQ(s_Events.size(), 1u);
        ASSERT_EQ(ozmirt_array_length(s_LastArray), 2u);
        // The profiles are expected in the order asked for, P4 and then P2, and just P2 is a
        // friend.
        UserProfile* dan = *static_cast<UserProfile**>(ozmirt_array_addr(s_LastArray, 8, 0));
        UserProfile* ben = *static_cast<UserProfile**>(ozmirt_array_addr(s_LastArray, 8, 1));
        EXPECT_EQ(dan->m_IsFriend, 0);
        EXPECT_EQ(ben->m_IsFriend, 1);

        s_Events.clear();
        Leaderboard* board =
            reinterpret_cast<Leaderboard*>(Call(PlatformMethod("CreateLeaderboard", 0), Platform()).reference);
        board->m_ID = id;
        board->m_UserIDs = virelenginetest::ArrayOf(string, {reinterpret_cast<OzmirtObject*>(ozmirt_string_new("P1"))});
        Call(PlatformOverload("LoadScores", 1, SocialCallbacks::s_Success), Platform(), {board, SuccessCallback()});
        Frames(4);
        ASSERT_EQ(s_Events.size(), 1u);
        ASSERT_EQ(ozmirt_array_length(board->m_Scores), 1u);
        Score* score = *static_cast<Score**>(ozmirt_array_addr(board->m_Scores, 8, 0));
        EXPECT_EQ(score->m_Value, 300);
        EXPECT_EQ(Text(score->m_UserID), "P1");
        EXPECT_EQ(Text(score->m_LeaderboardID), "bowling.score");
    }
}

TEST_F(SocialScriptTest, TheServiceScreensTakeTheFocusUntilTheBackEndFinishesThem)
{
    Define(kGKModeSignedIn);
    SignIn();
    GKSetScreenFinishing(kGKScreenFinishOnRequest);
    for (const char* method : {"ShowAchievementsUI", "ShowLeaderboardUI"})
    {
        Call(PlatformMethod(method, 0), Platform());
        GKGameCenterViewController* screen =
            static_cast<GKGameCenterViewController*>(m_Root.GetPresentedViewController());
        ASSERT_NE(screen, nullptr) << method;
        // The view state tells which page was opened: 1 for achievements and 0 for leaderboards.
        // The name is compared as a std::string because comparing char pointers would compare
        // addresses.
        EXPECT_EQ(screen->GetViewState(), std::string(method) == "ShowAchievementsUI" ? 1 : 0);
        EXPECT_FALSE(GetApplicationFocus());
        ASSERT_TRUE(GKFinishShownScreen());
        // No frame runs between finishing the screen and these checks, so the controller is
        // dismissed and the focus returned during the call itself.
        EXPECT_EQ(m_Root.GetPresentedViewController(), nullptr);
        EXPECT_TRUE(GetApplicationFocus());
    }
    OzmirtString* id = ozmirt_string_new("bowling.score");
    int32_t week = 1;
    // The method is static, so there is no instance to pass.
    Call(GameCenterPlatform::s_Class, "ShowSpecificLeaderboardUI", nullptr, {id, &week});
    GKGameCenterViewController* screen = static_cast<GKGameCenterViewController*>(m_Root.GetPresentedViewController());
    ASSERT_NE(screen, nullptr);
    EXPECT_STREQ(screen->GetLeaderboardIdentifier(), "bowling.score");
    EXPECT_EQ(screen->GetLeaderboardTimeScope(), 1);
    ASSERT_TRUE(GKFinishShownScreen());
}

TEST_F(SocialScriptTest, RecordsConvertAsScriptsReadThem)
{
    VirelEngine::social::GcScoreData score = {};
    // The low half counts as unsigned: all bits set with a high half of 0 is 4294967295, where
    // sign extension would give -1. The second case has the high half at -1 and the low at 0,
    // which is -1 * 2^32 = -4294967296.
    score.m_ValueLow = -1;
    score.m_ValueHigh = 0;
    score.m_Date = 86400;
    EXPECT_EQ(ScoreValueOf(score), 4294967295LL);
    score.m_ValueLow = 0;
    score.m_ValueHigh = -1;
    EXPECT_EQ(ScoreValueOf(score), -4294967296LL);
    EXPECT_EQ(EpochPlusSeconds(0), kEpochTicks);
    // A tick is 100 nanoseconds, so a second has 10000000 of them and one day of 86400 seconds
    // adds 864000000000.
    EXPECT_EQ(EpochPlusSeconds(86400), kEpochTicks + 86400LL * 10000000LL);
    // The record's date has 32 bits. Values of 2^40 seconds either way are held at the nearest
    // limit instead of wrapping, and a value in range passes unchanged.
    EXPECT_EQ(ClampDateToRecord(int64_t(1) << 40), INT32_MAX);
    EXPECT_EQ(ClampDateToRecord(-(int64_t(1) << 40)), INT32_MIN);
    EXPECT_EQ(ClampDateToRecord(1234), 1234);

    OzmirtMethod* toProfile =
        virelenginetest::FindMethod(VirelEngine::social::GcUserProfileData::s_Class, "ToUserProfile", 0);
    // Just the value 1 makes a friend: 2 is not treated as true. The null name stays null in the
    // profile and does not become an empty string.
    for (int32_t isFriend : {0, 1, 2})
    {
        VirelEngine::social::GcUserProfileData record = {nullptr, ozmirt_string_new("P9"), isFriend, nullptr};
        UserProfile* profile = reinterpret_cast<UserProfile*>(Call(toProfile, &record).reference);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->m_IsFriend, isFriend == 1 ? 1 : 0) << isFriend;
        EXPECT_EQ(profile->m_State, 3);
        EXPECT_EQ(profile->m_UserName, nullptr);
    }

    Leaderboard* board =
        reinterpret_cast<Leaderboard*>(Call(PlatformMethod("CreateLeaderboard", 0), Platform()).reference);
    // A new board starts with ranks from 1, ten scores and time scope 2. Its local score has rank
    // -1 and user id "0" until a load fills it in.
    EXPECT_EQ(board->m_Range.from, 1);
    EXPECT_EQ(board->m_Range.count, 10);
    EXPECT_EQ(board->m_TimeScope, 2);
    EXPECT_EQ(board->m_LocalUserScore->m_Rank, -1);
    EXPECT_EQ(Text(board->m_LocalUserScore->m_UserID), "0");
    const std::string text =
        Text(reinterpret_cast<OzmirtString*>(Call(Leaderboard::s_Class, "ToString", board).reference));
    EXPECT_NE(text.find("[1,10]"), std::string::npos) << text;
    Achievement* made =
        reinterpret_cast<Achievement*>(Call(PlatformMethod("CreateAchievement", 0), Platform()).reference);
    EXPECT_EQ(made->m_Completed, 0);
    EXPECT_EQ(made->m_LastReportedDate, 0);
    EXPECT_EQ(made->m_PercentCompleted, 0.0);
}

// With three friends the valid indexes are 0 to 2, so the calls try 5, -1 and 3, the last being
// the first index past the end.
TEST_F(SocialScriptTest, OutOfRangeEntryPointsLogAndChangeNothing)
{
    ConsoleCapture capture;
    int32_t three = 3;
    Call(PlatformMethod("ClearFriends", 1), nullptr, {&three});
    OzmirtArray* first = GameCenterPlatform::Statics()->s_Friends;
    Call(PlatformMethod("ClearFriends", 1), nullptr, {&three});
    // Clearing to the same size keeps the array object, so the pointer in first is still the live
    // array in the checks below.
    EXPECT_EQ(GameCenterPlatform::Statics()->s_Friends, first);
    int32_t five = 5;
    Call(PlatformMethod("SetFriendImage", 2), nullptr, {nullptr, &five});
    VirelEngine::social::GcUserProfileData record = {nullptr, nullptr, 1, nullptr};
    int32_t minusOne = -1;
    Call(PlatformMethod("SetFriends", 2), nullptr, {&record, &minusOne});
    Call(PlatformMethod("SetFriends", 2), nullptr, {&record, &three});
    // The slots are still null, so none of the refused calls wrote to the array.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(*static_cast<UserProfile**>(ozmirt_array_addr(first, 8, i)), nullptr);
    EXPECT_EQ(capture.Lines().size(), 4u) << capture.Text();
}

TEST_F(SocialScriptTest, TheModuleFillsThePlayerLoopSlotWhenTheEngineInitialises)
{
    PlayerLoopCallback& slot = GetPlayerLoopCallbacks().slots[kPlayerLoopGameCenterSlot];
    const PlayerLoopCallback previous = slot;
    // Emptied first, so that finding the callback there afterwards is the work of the initialise
    // step and not left from an earlier registration.
    slot = nullptr;
    RegisterGameCenterModule();
    GetRuntimeLifecycleCallbacks()->initializeCallbacks.Invoke();
    EXPECT_EQ(slot, &RunQueuedGameCenterCallback);
    // The slot table is shared by the whole process, so the earlier entry is put back for other
    // tests.
    slot = previous;
}
} // namespace
