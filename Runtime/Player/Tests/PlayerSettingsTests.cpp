/*
 * Exercises the PlayerSettings object through construction, Reset, repair of bad values, the
 * hand-over to the log and cursor after a load, and serialization. Most serialization tests write
 * one object to bytes and read those into a second, newly built one, so a value in the target
 * cannot be left over from the source. The checked read takes the bytes together with a type tree
 * and finds fields by name, while the streamed read takes the bytes alone and relies on their
 * order. The stack-trace types in the log belong to the whole process, so the fixture saves them
 * before a test and puts them back afterwards.
 */
#include "Runtime/Player/PlayerSettings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// The root fields of the type tree in the order they are stored, as "name:type" with the type
// spelled the way the tree spells it. The test compares the whole list at once, so a field added,
// dropped, moved or retyped makes it fail. The baked multithreaded-rendering flag is absent
// because the tree does not show it, although a build can store it.
const char* const kStoredFields[] = {
    "productGUID:GUID",
    "AndroidProfiler:bool",
    "AndroidFilterTouchesWhenObscured:bool",
    "defaultScreenOrientation:int",
    "targetDevice:int",
    "useOnDemandResources:bool",
    "accelerometerFrequency:int",
    "companyName:string",
    "productName:string",
    "defaultCursor:PPtr<Texture2D>",
    "cursorHotspot:Vector2f",
    "m_HolographicTrackingLossScreen:PPtr<Texture2D>",
    "defaultScreenWidth:int",
    "defaultScreenHeight:int",
    "defaultScreenWidthWeb:int",
    "defaultScreenHeightWeb:int",
    "m_StereoRenderingPath:int",
    "m_ActiveColorSpace:int",
    "m_MTRendering:bool",
    "m_StackTraceTypes:vector",
    "iosShowActivityIndicatorOnLoading:int",
    "androidShowActivityIndicatorOnLoading:int",
    "tizenShowActivityIndicatorOnLoading:int",
    "iosAppInBackgroundBehavior:int",
    "displayResolutionDialog:int",
    "iosAllowHTTPDownload:bool",
    "allowedAutorotateToPortrait:bool",
    "allowedAutorotateToPortraitUpsideDown:bool",
    "allowedAutorotateToLandscapeRight:bool",
    "allowedAutorotateToLandscapeLeft:bool",
    "useOSAutorotation:bool",
    "use32BitDisplayBuffer:bool",
    "disableDepthAndStencilBuffers:bool",
    "androidBlitType:int",
    "defaultIsFullScreen:bool",
    "defaultIsNativeResolution:bool",
    "macRetinaSupport:bool",
    "runInBackground:bool",
    "captureSingleScreen:bool",
    "muteOtherAudioSources:bool",
    "Prepare IOS For Recording:bool",
    "Force IOS Speakers When Recording:bool",
    "submitAnalytics:bool",
    "usePlayerLog:bool",
    "bakeCollisionMeshes:bool",
    "forceSingleInstance:bool",
    "resizableWindow:bool",
    "useMacAppStoreValidation:bool",
    "macAppStoreCategory:string",
    "gpuSkinning:bool",
    "graphicsJobs:bool",
    "xboxPIXTextureCapture:bool",
    "xboxEnableAvatar:bool",
    "xboxEnableKinect:bool",
    "xboxEnableKinectAutoTracking:bool",
    "xboxEnableFitness:bool",
    "visibleInBackground:bool",
    "allowFullscreenSwitch:bool",
    "graphicsJobMode:int",
    "macFullscreenMode:int",
    "d3d9FullscreenMode:int",
    "d3d11FullscreenMode:int",
    "xboxSpeechDB:unsigned int",
    "xboxEnableHeadOrientation:bool",
    "xboxEnableGuest:bool",
    "xboxEnablePIXSampling:bool",
    "metalFramebufferOnly:bool",
    "n3dsDisableStereoscopicView:bool",
    "n3dsEnableSharedListOpt:bool",
    "n3dsEnableVSync:bool",
    "ignoreAlphaClear:bool",
    "xboxOneResolution:int",
    "xboxOneMonoLoggingLevel:int",
    "xboxOneLoggingLevel:int",
    "xboxOneDisableEsram:bool",
    "xboxOnePresentImmediateThreshold:unsigned int",
    "videoMemoryForVertexBuffers:int",
    "psp2PowerMode:int",
    "psp2AcquireBGM:bool",
    "wiiUTVResolution:int",
    "wiiUGamePadMSAA:int",
    "wiiUSupportsNunchuk:bool",
    "wiiUSupportsClassicController:bool",
    "wiiUSupportsBalanceBoard:bool",
    "wiiUSupportsMotionPlus:bool",
    "wiiUSupportsProController:bool",
    "wiiUAllowScreenCapture:bool",
    "wiiUControllerCount:int",
    "m_SupportedAspectRatios:AspectRatios",
    "bundleVersion:string",
    "preloadedAssets:vector",
    "metroInputSource:int",
    "m_HolographicPauseOnTrackingLoss:bool",
    "xboxOneDisableKinectGpuReservation:bool",
    "xboxOneEnable7thCore:bool",
    "vrSettings:VRSettings",
    "protectGraphicsMemory:bool",
    "useHDRDisplay:bool",
    "m_ColorGamuts:vector",
    "targetPixelDensity:int",
    "resolutionScalingMode:int",
    "androidSupportedAspectRatio:int",
    "androidMaxAspectRatio:float",
    "cloudProjectId:string",
    "projectName:string",
    "organizationId:string",
    "cloudEnabled:bool",
    "enableNativePlatformBackendsForNewInputSystem:bool",
    "disableOldInputManagerSupport:bool",
};
// Names of the root fields whose tree node carries the alignment mark. The check runs both ways: a
// name listed here without the mark fails, and so does a marked field that is missing here. Where
// bools are stored in a row, the mark sits on the last one. The six wiiU bools, for example, end
// in wiiUAllowScreenCapture, and the int wiiUControllerCount that follows starts on a 4-byte
// boundary.
const char* const kAlignedFields[] = {
    "AndroidFilterTouchesWhenObscured",
    "useOnDemandResources",
    "accelerometerFrequency",
    "m_MTRendering",
    "androidBlitType",
    "useMacAppStoreValidation",
    "allowFullscreenSwitch",
    "d3d11FullscreenMode",
    "xboxEnableHeadOrientation",
    "xboxEnableGuest",
    "xboxEnablePIXSampling",
    "ignoreAlphaClear",
    "xboxOneDisableEsram",
    "psp2AcquireBGM",
    "wiiUAllowScreenCapture",
    "xboxOneEnable7thCore",
    "vrSettings",
    "protectGraphicsMemory",
    "useHDRDisplay",
    "androidMaxAspectRatio",
};

// Copies the engine's list into a std::vector so that EXPECT_EQ can compare it with a literal list
// and print the elements when they differ.
std::vector<int32_t> Ints(const dynamic_array<int32_t>& list)
{
    return std::vector<int32_t>(list.begin(), list.end());
}

// Leaves the list holding exactly the given values. The clear comes first because tests call this
// several times on one object, and entries from the previous step would otherwise stay in front.
void SetInts(dynamic_array<int32_t>& list, std::initializer_list<int32_t> values)
{
    list.clear();
    for (int32_t value : values)
        list.push_back(value);
}

// Owns both objects and deletes them in TearDown. A test that deletes m_Settings itself has to set
// the pointer to null, or the object would be deleted twice.
class PlayerSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The object is made but not put into the manager table, so GetPlayerSettings() still
        // gives null until a test fills the slot itself.
        m_Settings = Object::Produce<PlayerSettings>();
        // A fatal failure in SetUp makes gtest skip the test body, and the bodies use m_Settings
        // without checking it.
        ASSERT_NE(nullptr, m_Settings);
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            m_SavedStackTraces[i] = GetStackTraceLogType(i);
    }
    void TearDown() override
    {
        // AwakeFromLoad writes the object's stack-trace list into the log's process-wide settings.
        // Without this loop the values of one test would decide how later tests log.
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            SetStackTraceLogType(i, m_SavedStackTraces[i]);
        // Either pointer can be null here: m_Copy when the test did not call Fresh(), m_Settings
        // when the test deleted the object and cleared the pointer.
        for (PlayerSettings* settings : {m_Settings, m_Copy})
        {
            if (settings != nullptr)
                Object::Delete(settings);
        }
    }
    // A freshly constructed object, as a load from a file gets it.
    PlayerSettings& Fresh()
    {
        // A second call deletes the object of the first, so a reference kept from an earlier call
        // is dangling. Tests that call this repeatedly therefore hold each reference in a scope of
        // its own or in one pass of a loop.
        if (m_Copy != nullptr)
            Object::Delete(m_Copy);
        m_Copy = Object::Produce<PlayerSettings>();
        return *m_Copy;
    }

    // The object that tests edit and write. It is owned by the fixture.
    PlayerSettings* m_Settings = nullptr;
    // Null until the first call of Fresh(), and owned by the fixture from then on.
    PlayerSettings* m_Copy = nullptr;
    // Indexed by log type number, the same index that GetStackTraceLogType and
    // SetStackTraceLogType take.
    StackTraceSetting m_SavedStackTraces[kStackTraceSettingCount];
};

TEST_F(PlayerSettingsTest, IsTheGlobalManagerOfSlotZeroAndRegistersTheFieldRenames)
{
    // Looks the class up by its persistent id, then checks that the record found is a global
    // manager and is the very record the manager table expects in the player settings' slot.
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(129);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("PlayerSettings", type->className);
    EXPECT_STREQ("", type->classNamespace);
    EXPECT_TRUE(type->IsDerivedFrom(GlobalGameManager::GetTypeStatic()));
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kPlayerSettings));

    EXPECT_EQ(nullptr, GetPlayerSettings());
    EXPECT_EQ(nullptr, GetPlayerSettingsUnchecked());
    SetManagerInTable(ManagerContext::kPlayerSettings, m_Settings);
    EXPECT_EQ(m_Settings, GetPlayerSettings());
    // Deletes the object while it is still in its slot. The getter has to answer null afterwards
    // instead of handing out the address of a deleted object.
    Object::Delete(m_Settings);
    // Keeps TearDown from deleting the object again.
    m_Settings = nullptr;
    EXPECT_EQ(nullptr, GetPlayerSettings());

    // The engine's start-up ran the class initialisers.
    const char* const renames[][2] = {
        {"defaultWebScreenWidth", "defaultScreenWidthWeb"},
        {"defaultWebScreenHeight", "defaultScreenHeightWeb"},
        {"iPhoneBundleVersion", "bundleVersion"},
        {"enableHWStatistics", "submitAnalytics"},
        {"preloadShaders", "keepLoadedShadersAlive"},
        {"Override IPod Music", "muteOtherAudioSources"},
        {"singlePassStereoRendering", "m_StereoRenderingPath"},
    };
    // The pairs are written as former name, then current name, whereas IsFormerName takes the
    // current name first. That is why rename[1] comes before rename[0]; swapping them would ask
    // the opposite question.
    for (const auto& rename : renames)
        EXPECT_TRUE(GetFieldRenameRegistry().IsFormerName("PlayerSettings", rename[1], rename[0])) << rename[0];
}

TEST_F(PlayerSettingsTest, ConstructionLeavesListsEmptyAndResetFillsTheDefaults)
{
    // A const view of the same object, not a copy, so the checks after each Reset() see its new
    // state.
    const PlayerSettings& s = *m_Settings;
    EXPECT_TRUE(s.m_StackTraceTypes.empty());
    EXPECT_TRUE(s.m_ColorGamuts.empty());
    EXPECT_TRUE(s.m_PreloadedAssets.empty());
    // The aspect ratios differ from the lists above: construction already allows them, while the
    // lists stay empty until Reset() or a load fills them.
    for (bool allowed : s.m_SupportedAspectRatios.allowed)
        EXPECT_TRUE(allowed);
    EXPECT_TRUE(s.m_ProductGUID == GUID());
    EXPECT_EQ(0, s.m_DefaultCursor.GetInstanceID());

    // These values differ from the defaults on purpose. Afterwards the screen width 5 must have
    // become 1024, while the company name must still be "Lanes", which separates the members
    // Reset() replaces from those it leaves alone.
    m_Settings->m_CompanyName = "Lanes";
    m_Settings->m_ProductName = "Bowling";
    m_Settings->m_ProductGUID = GUID(1u, 2u, 3u, 4u);
    m_Settings->m_CloudProjectId = "cloud";
    m_Settings->m_ProjectName = "project";
    m_Settings->m_OrganizationId = "org";
    m_Settings->m_DefaultScreenWidth = 5;
    m_Settings->m_MacAppStoreCategory = "x";
    m_Settings->m_VrSettings.hololens.depthFormat = 0;
    m_Settings->m_PreloadedAssets.push_back(PPtr<Object>(42));
    m_Settings->m_SupportedAspectRatios.allowed[AspectRatios::k16by9] = false;
    // Replaces settings but keeps what identifies the project. The preloaded asset added above has
    // to go, and the 16:9 entry that was switched off has to come back on.
    m_Settings->Reset();
    EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1, 1, 1}), Ints(s.m_StackTraceTypes));
    EXPECT_EQ((std::vector<int32_t>{0}), Ints(s.m_ColorGamuts));
    EXPECT_TRUE(s.m_PreloadedAssets.empty());
    EXPECT_TRUE(s.m_SupportedAspectRatios.allowed[AspectRatios::k16by9]);
    EXPECT_EQ(1024, s.m_DefaultScreenWidth);
    EXPECT_EQ(4, s.m_DefaultScreenOrientation);
    EXPECT_EQ(60, s.m_AccelerometerFrequency);
    EXPECT_EQ(2, s.m_MacFullscreenMode);
    EXPECT_EQ(-1, s.m_IosShowActivityIndicatorOnLoading);
    EXPECT_FLOAT_EQ(2.1f, s.m_AndroidMaxAspectRatio);
    EXPECT_STREQ("public.app-category.games", s.m_MacAppStoreCategory.c_str());
    EXPECT_STREQ("1.0", s.m_BundleVersion.c_str());
    // Set to 0 above, so the 1 shows that Reset() reaches into the nested group for one device as
    // well.
    EXPECT_EQ(1, s.m_VrSettings.hololens.depthFormat);
    EXPECT_TRUE(s.m_MTRendering);
    // The project's names and ids are left as they are.
    EXPECT_STREQ("Lanes", s.m_CompanyName.c_str());
    EXPECT_STREQ("Bowling", s.m_ProductName.c_str());
    EXPECT_TRUE(s.m_ProductGUID == GUID(1u, 2u, 3u, 4u));
    EXPECT_STREQ("cloud", s.m_CloudProjectId.c_str());
    EXPECT_STREQ("project", s.m_ProjectName.c_str());
    EXPECT_STREQ("org", s.m_OrganizationId.c_str());

    // Stack-trace entries present already keep their values.
    SetInts(m_Settings->m_StackTraceTypes, {0, 2, 0, 2, 0, 2});
    // The list already has its full six entries, so Reset() has nothing to add and the mixed
    // values 0 and 2 stay.
    m_Settings->Reset();
    EXPECT_EQ((std::vector<int32_t>{0, 2, 0, 2, 0, 2}), Ints(s.m_StackTraceTypes));
    // A short list is topped up instead of being replaced: the single 2 stays in front and five
    // entries of 1 are appended, which makes six.
    SetInts(m_Settings->m_StackTraceTypes, {2});
    m_Settings->Reset();
    EXPECT_EQ((std::vector<int32_t>{2, 1, 1, 1, 1, 1}), Ints(s.m_StackTraceTypes));
}

// Runs CheckConsistency() on one object with good and bad values, and checks three independent
// repairs at once: the colour space is limited to 0..1, the stack-trace list is brought to six
// entries, and the threshold is capped at 100.
TEST_F(PlayerSettingsTest, ConsistencyCheckRepairsOutOfRangeValues)
{
    struct Case
    {
        int32_t colorSpace;
        std::vector<int32_t> stackTraces;
        // Unsigned, so there is no negative input to repair and the upper limit is the one that
        // matters.
        uint32_t threshold;
        int32_t expectedColorSpace;
        std::vector<int32_t> expectedStackTraces;
        uint32_t expectedThreshold;
    };
    // In the first row 7 drops to 1, the two-entry list is filled up with 1s, and the largest
    // 32-bit value becomes 100. In the second, -3 rises to 0, the list of eight loses its last two
    // entries, and 100 stays because the limit itself is allowed. The third tries 101, just above
    // the limit, with an empty list. The last is already valid and must come back unchanged.
    const Case cases[] = {
        {7, {0, 2}, 4294967295u, 1, {0, 2, 1, 1, 1, 1}, 100},
        {-3, {0, 1, 2, 0, 1, 2, 2, 2}, 100, 0, {0, 1, 2, 0, 1, 2}, 100},
        {1, {}, 101, 1, {1, 1, 1, 1, 1, 1}, 100},
        {0, {2, 2, 2, 2, 2, 2}, 7, 0, {2, 2, 2, 2, 2, 2}, 7},
    };
    for (const Case& c : cases)
    {
        // The four rows have different colour spaces, so this number is enough to tell which row
        // failed.
        SCOPED_TRACE(c.colorSpace);
        m_Settings->m_ActiveColorSpace = c.colorSpace;
        // The object is shared by the rows, so the list repaired in the previous row has to be
        // removed before this row's values go in.
        m_Settings->m_StackTraceTypes.clear();
        for (int32_t value : c.stackTraces)
            m_Settings->m_StackTraceTypes.push_back(value);
        m_Settings->m_XboxOnePresentImmediateThreshold = c.threshold;
        m_Settings->CheckConsistency();
        EXPECT_EQ(c.expectedColorSpace, m_Settings->m_ActiveColorSpace);
        EXPECT_EQ(c.expectedStackTraces, Ints(m_Settings->m_StackTraceTypes));
        EXPECT_EQ(c.expectedThreshold, m_Settings->m_XboxOnePresentImmediateThreshold);
    }
}

TEST_F(PlayerSettingsTest, AfterLoadHandsTheStackTraceTypesToTheLog)
{
    // The hand-over to the log must not depend on how the object came to be, so the same
    // expectation is held against three load modes.
    for (AwakeFromLoadMode mode : {kDidLoadFromDisk, kDidLoadThreaded, kInstantiateOrCreateFromCodeAwakeFromLoad})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        // Stored numbers translate as 0 to no trace, 1 to script only and 2 to full. The position
        // in the list is the log type, so the fifth entry, 2, gives log type 4 a full trace.
        SetInts(m_Settings->m_StackTraceTypes, {0, 1, 2, 0, 2, 1});
        m_Settings->AwakeFromLoad(mode);
        const StackTraceSetting expected[] = {kStackTraceNone, kStackTraceScriptOnly, kStackTraceFull,
                                              kStackTraceNone, kStackTraceFull,       kStackTraceScriptOnly};
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            EXPECT_EQ(expected[i], GetStackTraceLogType(i)) << i;
    }
    // A list the consistency check did not size counts its missing entries as script traces.
    SetInts(m_Settings->m_StackTraceTypes, {0});
    // Calls AwakeFromLoad without CheckConsistency() first, so the list still has one entry. The
    // loop above left log types 2 to 4 on full or none, and finding script-only there now shows
    // that the missing entries were written and not skipped.
    m_Settings->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(kStackTraceNone, GetStackTraceLogType(kLogTypeError));
    for (int i = 1; i < kStackTraceSettingCount; ++i)
        EXPECT_EQ(kStackTraceScriptOnly, GetStackTraceLogType(i)) << i;
}

TEST_F(PlayerSettingsTest, TheDefaultCursorIsInstalledAfterALoadFromDiskWithADeviceAndAtPostInitialisation)
{
    // Any object stands in for the texture: the cursor state keeps only its instance id.
    PlayerSettings* settings = Object::Produce<PlayerSettings>();
    // Static because the hooks are handed over by address and have to stay alive until the null
    // call that removes them.
    static const PlayerDeviceHooks kDevice = {
        [] { return 1; },
        [] { return true; },
        [] { return true; },
        [] { return false; },
        [] {},
        [] {},
        [] {},
        [] {},
        [] {},
        [] { return false; },
        [](bool) {},
        nullptr,
        nullptr,
        nullptr,
    };
    // One way for the cursor to be installed, or not. The mode picks the call, device says whether
    // the hooks are set during it, and cursor says whether the settings refer to a texture at all.
    struct Case
    {
        const char* what;
        int32_t mode; // -1: the post-initialise step with the settings in slot 0
        bool device;
        bool cursor;
        bool installed;
    };
    // After a load, the cursor is installed in the two modes that read from disk, and there it
    // needs a device. The post-initialise step installs it without one, which covers settings that
    // were loaded before the device existed. Threaded loads, objects made by code and an empty
    // reference leave the previous cursor in place.
    const Case cases[] = {
        {"load from disk with a device", kDidLoadFromDisk, true, true, true},
        {"the second load mode with a device", 2, true, true, true},
        {"load from disk before the device", kDidLoadFromDisk, false, true, false},
        {"threaded load", kDidLoadThreaded, true, true, false},
        {"made by code", kInstantiateOrCreateFromCodeAwakeFromLoad, true, true, false},
        {"post-initialise without a device", -1, false, true, true},
        {"no cursor", kDidLoadFromDisk, true, false, false},
    };
    float hotspot = 1.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PlayerSettings* texture = Object::Produce<PlayerSettings>();
        // Instance id 0 is the empty reference, which is how a project without a default cursor
        // looks.
        settings->m_DefaultCursor = PPtr<Texture2D>(c.cursor ? texture->GetInstanceID() : 0);
        // Raised in each pass, so the first case uses (2, -2) and the second (3, -3). A hotspot
        // left over from an earlier case cannot match by accident.
        hotspot += 1.0f;
        settings->m_CursorHotspot = Vector2f(hotspot, -hotspot);
        // A marker the case must replace, or keep when nothing is installed.
        SetDefaultCursor(m_Settings, 0.0f, 0.0f);
        // Set after the marker is installed and removed right after the step under test, so the
        // device is present just for the call being tested.
        SetPlayerDeviceHooks(c.device ? &kDevice : nullptr);
        if (c.mode < 0)
        {
            // PostClassInit() is static and finds the settings through their slot. The slot is
            // filled for this call alone and emptied again, because the check after the loop
            // relies on it being empty.
            SetManagerInTable(ManagerContext::kPlayerSettings, settings);
            PlayerSettings::PostClassInit();
            SetManagerInTable(ManagerContext::kPlayerSettings, nullptr);
        }
        else
            settings->AwakeFromLoad(static_cast<AwakeFromLoadMode>(c.mode));
        SetPlayerDeviceHooks(nullptr);
        const CursorState* state = GetCursorState();
        ASSERT_NE(nullptr, state);
        // Either the case's own texture or the marker, m_Settings. Comparing with the marker
        // proves that nothing was installed, which a check for "not the texture" would not show.
        const int32_t expected = c.installed ? texture->GetInstanceID() : m_Settings->GetInstanceID();
        EXPECT_EQ(expected, state->requestedTextureInstanceId);
        EXPECT_EQ(expected, state->currentTextureInstanceId);
        // One coordinate is read from the current state and the other from the requested state.
        // Their opposite signs would reveal swapped axes.
        EXPECT_EQ(c.installed ? hotspot : 0.0f, state->currentHotspot[0]);
        EXPECT_EQ(c.installed ? -hotspot : 0.0f, state->requestedHotspot[1]);
        Object::Delete(texture);
    }
    // Without settings in their slot the post-initialise step has nothing to install.
    SetDefaultCursor(m_Settings, 0.0f, 0.0f);
    // The slot is empty by now, so the marker set on the line before has to survive this call.
    PlayerSettings::PostClassInit();
    EXPECT_EQ(m_Settings->GetInstanceID(), GetCursorState()->currentTextureInstanceId);
    Object::Delete(settings);
}

TEST_F(PlayerSettingsTest, AutorotationPerOrientation)
{
    m_Settings->m_AllowedAutorotateToPortrait = true;
    m_Settings->m_AllowedAutorotateToPortraitUpsideDown = false;
    m_Settings->m_AllowedAutorotateToLandscapeRight = true;
    m_Settings->m_AllowedAutorotateToLandscapeLeft = false;
    // Indexed by orientation number: 0 portrait, 1 portrait upside down, 2 landscape right, 3
    // landscape left.
    const bool expected[] = {true, false, true, false};
    for (int orientation = 0; orientation < 4; ++orientation)
        EXPECT_EQ(expected[orientation], m_Settings->GetAutorotationAllowed(orientation)) << orientation;

    // With all four flags on, a false answer for 4 or -1 can come from the range check alone and
    // not from a flag that happens to be off.
    m_Settings->m_AllowedAutorotateToPortraitUpsideDown = true;
    m_Settings->m_AllowedAutorotateToLandscapeLeft = true;
    for (int orientation : {4, -1})
    {
        // A new capture for each value, so the message logged for 4 cannot satisfy the check for
        // -1.
        ConsoleCapture console;
        EXPECT_FALSE(m_Settings->GetAutorotationAllowed(orientation));
        EXPECT_TRUE(console.Contains("orientation out of range")) << console.Text();
    }
}

// Gives the object values that differ from what construction leaves, so a field lost on the way
// through a read would show. It starts from Reset() to get valid lists, and then changes a
// selection of members of the various kinds: numbers, strings, references, lists and nested
// groups.
void FillWithOtherValues(PlayerSettings& s)
{
    s.Reset();
    s.m_ProductGUID = GUID(9u, 8u, 7u, 6u);
    s.m_AndroidFilterTouchesWhenObscured = true;
    s.m_DefaultScreenOrientation = 2;
    s.m_CompanyName = "Lanes";
    s.m_ProductName = "Ten Pin";
    s.m_DefaultCursor = PPtr<Texture2D>(14);
    s.m_CursorHotspot = Vector2f(3.5f, -1.0f);
    s.m_HolographicTrackingLossScreen = PPtr<Texture2D>(16);
    s.m_DefaultScreenHeightWeb = 480;
    s.m_MTRendering = false;
    SetInts(s.m_StackTraceTypes, {0, 0, 2, 2, 1, 1});
    s.m_PrepareIOSForRecording = true;
    s.m_ForceIOSSpeakersWhenRecording = true;
    s.m_MacAppStoreCategory = "public.app-category.sports-games";
    // Non-zero on purpose: a transfer turns 0 into 1, so 0 would not come back as it was set.
    s.m_MacFullscreenMode = 3;
    s.m_XboxSpeechDB = 0xDEADBEEFu;
    s.m_XboxOnePresentImmediateThreshold = 50;
    s.m_WiiUControllerCount = 4;
    s.m_SupportedAspectRatios.allowed[AspectRatios::k5by4] = false;
    s.m_BundleVersion = "2.0.1";
    s.m_PreloadedAssets.push_back(PPtr<Object>(20));
    // An empty reference between two real ones, which has to keep its place in the list.
    s.m_PreloadedAssets.push_back(PPtr<Object>(0));
    s.m_PreloadedAssets.push_back(PPtr<Object>(22));
    s.m_VrSettings.cardboard.depthFormat = 2;
    s.m_VrSettings.cardboard.enableTransitionView = true;
    s.m_VrSettings.daydream.enableVideoLayer = true;
    s.m_VrSettings.hololens.depthFormat = 0;
    s.m_UseHDRDisplay = true;
    SetInts(s.m_ColorGamuts, {3, 0});
    s.m_AndroidMaxAspectRatio = 2.5f;
    s.m_CloudProjectId = "cloud-id";
    s.m_OrganizationId = "org";
    s.m_DisableOldInputManagerSupport = true;
}

TEST_F(PlayerSettingsTest, StreamedAndCheckedReadsGiveBackEveryWrittenField)
{
    FillWithOtherValues(*m_Settings);
    // Set on the source although a player's own write leaves this flag out. The check at the end
    // of the loop shows that it did not reach the bytes.
    m_Settings->m_MobileMTRenderingBaked = true;
    const std::vector<uint8_t> bytes = Write(*m_Settings);
    const TypeTree tree = Tree(*m_Settings);
    for (int checked = 0; checked < 2; ++checked)
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        PlayerSettings& copy = Fresh();
        // Starts as true so that the two reads can be told apart. The streamed read overwrites it
        // with the zero padding byte and it turns false, while the checked read finds no such
        // field in the tree and leaves it true.
        copy.m_MobileMTRenderingBaked = true;
        if (checked)
            ASSERT_TRUE(CheckedRead(bytes, tree, copy));
        else
            ASSERT_TRUE(Read(bytes, copy));
        // Equal bytes written back: every stored field came through.
        EXPECT_EQ(bytes, Write(copy));
        // Members are also looked at directly, because a field that both the write and the read
        // passed over would still give equal bytes.
        EXPECT_STREQ("Ten Pin", copy.m_ProductName.c_str());
        EXPECT_EQ(16, copy.m_HolographicTrackingLossScreen.GetInstanceID());
        EXPECT_FALSE(copy.m_SupportedAspectRatios.allowed[AspectRatios::k5by4]);
        EXPECT_TRUE(copy.m_VrSettings.cardboard.enableTransitionView);
        EXPECT_EQ(0xDEADBEEFu, copy.m_XboxSpeechDB);
        EXPECT_EQ((std::vector<int32_t>{3, 0}), Ints(copy.m_ColorGamuts));
        // Never written: the streamed read finds the padding, the checked read no field at all.
        EXPECT_EQ(checked != 0, copy.m_MobileMTRenderingBaked);
    }
}

TEST_F(PlayerSettingsTest, TheStreamedReadTakesTheByteAfterMultithreadedRenderingAsTheBakedFlag)
{
    m_Settings->Reset();
    m_Settings->m_MTRendering = false;
    // Two writes that differ in m_MTRendering alone. The first byte in which they differ is
    // therefore that field's position, and the test needs no fixed offset.
    const std::vector<uint8_t> off = Write(*m_Settings);
    m_Settings->m_MTRendering = true;
    std::vector<uint8_t> bytes = Write(*m_Settings);
    // Equal sizes let the loop below index both buffers with one counter.
    ASSERT_EQ(off.size(), bytes.size());
    size_t at = 0;
    while (at < bytes.size() && bytes[at] == off[at])
        ++at;
    // Fails if the buffers turned out equal, since the loop then stops at the end, and also makes
    // sure the three bytes after the flag exist before they are read.
    ASSERT_LT(at + 3, bytes.size());
    // m_MTRendering, then three bytes of padding.
    EXPECT_EQ(0, bytes[at + 1] | bytes[at + 2] | bytes[at + 3]);
    // The field starts on a 4-byte boundary, so one byte of value and three of padding fill
    // exactly one 4-byte unit.
    EXPECT_EQ(0u, at % 4);
    // Changes a single padding byte. The read must still take the field before it as true and set
    // the baked flag from this byte.
    bytes[at + 1] = 1;
    PlayerSettings& copy = Fresh();
    ASSERT_TRUE(Read(bytes, copy));
    EXPECT_TRUE(copy.m_MTRendering);
    EXPECT_TRUE(copy.m_MobileMTRenderingBaked);
}

// A build's write stores the baked flag in the byte the streamed read takes for it, where a
// player's own write leaves padding; the record keeps its size and its type tree.
TEST_F(PlayerSettingsTest, ABuildsWriteStoresTheBakedFlagThatThePlayersWriteLeavesOut)
{
    m_Settings->Reset();
    m_Settings->m_MobileMTRenderingBaked = true;
    const std::vector<uint8_t> own = Write(*m_Settings);
    const std::vector<uint8_t> built = WriteWith(
        [&](BinaryWriteTransfer& transfer)
        {
            // The flag has to be on the transfer before the object is written, since that is when
            // the baked byte is either stored or left as padding.
            transfer.AddFlags(kTransferBuildingPlayerData);
            m_Settings->VirtualTransferWrite(transfer);
        });
    EXPECT_EQ(own.size(), built.size());
    for (const std::vector<uint8_t>* bytes : {&own, &built})
    {
        PlayerSettings& copy = Fresh();
        ASSERT_TRUE(Read(*bytes, copy));
        // The loop runs over addresses, so comparing with &built tells which buffer this is: false
        // is expected for the player's own write and true for the build's.
        EXPECT_EQ(bytes == &built, copy.m_MobileMTRenderingBaked);
    }
}

TEST_F(PlayerSettingsTest, TypeTreeMatchesTheStoredFieldList)
{
    const TypeTree tree = Tree(*m_Settings);
    EXPECT_STREQ("Base", tree.Root().Name());
    EXPECT_STREQ("PlayerSettings", tree.Root().Type());
    EXPECT_EQ(13, tree.Root().GetNode()->m_Version);
    EXPECT_EQ(std::vector<std::string>(std::begin(kStoredFields), std::end(kStoredFields)), RootFields(tree));

    const std::set<std::string> aligned(std::begin(kAlignedFields), std::end(kAlignedFields));
    // Visits the direct children of the root. Fields inside groups are not reached here, which is
    // why the alignment within vrSettings is checked separately at the end.
    for (TypeTreeIterator it = tree.Root().Children(); !it.IsNull(); it = it.Next())
        EXPECT_EQ(aligned.count(it.Name()) != 0, IsAligned(it)) << it.Name();

    EXPECT_NE(0u, Child(tree.Root(), "cursorHotspot").GetNode()->m_MetaFlag & 0x200000u);
    EXPECT_EQ(0u, Child(tree.Root(), "defaultCursor").GetNode()->m_MetaFlag & 0x200000u);

    std::vector<std::string> ratios;
    for (TypeTreeIterator it = Child(tree.Root(), "m_SupportedAspectRatios").Children(); !it.IsNull(); it = it.Next())
        ratios.push_back(std::string(it.Name()) + ":" + it.Type());
    // The member names contain colons themselves: "4:3:bool" is the member "4:3" of type bool.
    EXPECT_EQ((std::vector<std::string>{"4:3:bool", "5:4:bool", "16:10:bool", "16:9:bool", "Others:bool"}), ratios);

    std::vector<std::string> devices;
    const TypeTreeIterator vr = Child(tree.Root(), "vrSettings");
    for (TypeTreeIterator it = vr.Children(); !it.IsNull(); it = it.Next())
        devices.push_back(std::string(it.Name()) + ":" + it.Type());
    // Cardboard and daydream are two members that share one type, Google, so a change to that type
    // alters the stored form of both.
    EXPECT_EQ((std::vector<std::string>{"none:DeviceNone", "cardboard:Google", "daydream:Google", "hololens:HoloLens"}),
              devices);
    EXPECT_TRUE(IsAligned(Child(vr, "cardboard")));
    EXPECT_TRUE(IsAligned(Child(vr, "daydream")));
    EXPECT_TRUE(IsAligned(Child(vr, "hololens")));
    EXPECT_TRUE(IsAligned(Child(Child(vr, "cardboard"), "depthFormat")));
    EXPECT_TRUE(IsAligned(Child(Child(vr, "daydream"), "useProtectedVideoMemory")));
}

TEST_F(PlayerSettingsTest, TheAspectRatioGroupStoresTheOthersEntryLast)
{
    AspectRatios ratios;
    // With one entry off, the only 0 among the first five bytes marks its place. The three zeros
    // after it are padding that brings 5 bytes up to 8.
    ratios.allowed[AspectRatios::kOthers] = false;
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}),
              WriteWith([&](BinaryWriteTransfer& transfer) { ratios.Transfer(transfer); }));
}

TEST_F(PlayerSettingsTest, MacFullscreenModeZeroBecomesOneAfterEveryTransfer)
{
    m_Settings->m_MacFullscreenMode = 0;
    const std::vector<uint8_t> bytes = Write(*m_Settings);
    // The write changes the source object too: the 0 set above is already 1 when Write returns.
    EXPECT_EQ(1, m_Settings->m_MacFullscreenMode);
    {
        PlayerSettings& copy = Fresh();
        ASSERT_TRUE(Read(bytes, copy));
        EXPECT_EQ(1, copy.m_MacFullscreenMode);
    }
    {
        PlayerSettings& copy = Fresh();
        ASSERT_TRUE(CheckedRead(bytes, Tree(*m_Settings), copy));
        EXPECT_EQ(1, copy.m_MacFullscreenMode);
    }
    m_Settings->m_MacFullscreenMode = 0;
    // Called for its side effect, and the tree is thrown away. Building a type tree runs the same
    // transfer code, so it corrects the value as well.
    Tree(*m_Settings);
    EXPECT_EQ(1, m_Settings->m_MacFullscreenMode);
    m_Settings->m_MacFullscreenMode = 0;
    // Visiting the references is a transfer too, even though this field is not a reference.
    MapReferences functor;
    Remap(*m_Settings, functor);
    EXPECT_EQ(1, m_Settings->m_MacFullscreenMode);
    // A non-zero value has to pass through unchanged, so the correction applies to 0 and not to
    // the whole field.
    m_Settings->m_MacFullscreenMode = 2;
    PlayerSettings& copy = Fresh();
    ASSERT_TRUE(Read(Write(*m_Settings), copy));
    EXPECT_EQ(2, copy.m_MacFullscreenMode);
}

TEST_F(PlayerSettingsTest, RemapVisitsTheCursorsThenThePreloadedAssets)
{
    m_Settings->Reset();
    m_Settings->m_DefaultCursor = PPtr<Texture2D>(2);
    m_Settings->m_HolographicTrackingLossScreen = PPtr<Texture2D>(4);
    m_Settings->m_PreloadedAssets.push_back(PPtr<Object>(6));
    m_Settings->m_PreloadedAssets.push_back(PPtr<Object>(8));
    MapReferences functor;
    // Id 4 is left out of the table on purpose: it must still be visited, but keep its value,
    // while 2, 6 and 8 become 102, 106 and 108.
    functor.table = {{2, 102}, {6, 106}, {8, 108}};
    Remap(*m_Settings, functor);
    EXPECT_EQ((std::vector<int32_t>{2, 4, 6, 8}), functor.visited);
    EXPECT_EQ(102, m_Settings->m_DefaultCursor.GetInstanceID());
    EXPECT_EQ(4, m_Settings->m_HolographicTrackingLossScreen.GetInstanceID());
    EXPECT_EQ(106, m_Settings->m_PreloadedAssets[0].GetInstanceID());
    EXPECT_EQ(108, m_Settings->m_PreloadedAssets[1].GetInstanceID());
}

// What an older build stored: former field names, a mac full-screen mode of 0, an aspect-ratio
// group with one member, and no colour gamuts.
struct OlderRecord
{
    // Reports the type name of the present group but holds one of its five members, so the read
    // has to match members by name within the group.
    struct OlderAspectRatios
    {
        // False because construction allows the ratios: finding it off in the copy shows that it
        // came from the data.
        bool fourByThree = false;
        static const char* GetTypeString() { return "AspectRatios"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(fourByThree, "4:3");
            transfer.Align();
        }
    };

    int32_t defaultWebScreenWidth = 1280;
    int32_t defaultWebScreenHeight = 720;
    bool overrideIPodMusic = true;
    bool enableHWStatistics = false;
    int32_t singlePassStereoRendering = 2;
    int32_t macFullscreenMode = 0;
    OlderAspectRatios ratios;
    core::string iPhoneBundleVersion = "3.2";

    // A template because StoredForm gets both the bytes and the type tree from this one record,
    // which keeps the two in step.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // Uses the current version number, so what the read has to bridge is the old names and the
        // missing fields, not a difference in version.
        transfer.SetVersion(PlayerSettings::kSerializedVersion);
        transfer.Transfer(defaultWebScreenWidth, "defaultWebScreenWidth");
        transfer.Transfer(defaultWebScreenHeight, "defaultWebScreenHeight");
        transfer.Transfer(overrideIPodMusic, "Override IPod Music");
        transfer.Transfer(enableHWStatistics, "enableHWStatistics");
        // Closes the pair of bools so that the next int starts on a 4-byte boundary.
        transfer.Align();
        transfer.Transfer(singlePassStereoRendering, "singlePassStereoRendering");
        transfer.Transfer(macFullscreenMode, "macFullscreenMode");
        transfer.Transfer(ratios, "m_SupportedAspectRatios");
        transfer.Transfer(iPhoneBundleVersion, "iPhoneBundleVersion");
    }
};

TEST_F(PlayerSettingsTest, OlderDataReadsThroughFormerNamesAndKeepsWhatItLacks)
{
    OlderRecord record;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    // The record is described under the type name PlayerSettings, so the tree looks like that of a
    // real object with fewer fields. CheckedRead then fills a present-day object from it.
    StoredForm(record, "PlayerSettings", bytes, tree);
    PlayerSettings& copy = Fresh();
    ASSERT_TRUE(CheckedRead(bytes, tree, copy));

    EXPECT_EQ(1280, copy.m_DefaultScreenWidthWeb);
    EXPECT_EQ(720, copy.m_DefaultScreenHeightWeb);
    EXPECT_TRUE(copy.m_MuteOtherAudioSources);
    EXPECT_FALSE(copy.m_SubmitAnalytics);
    EXPECT_EQ(2, copy.m_StereoRenderingPath);
    EXPECT_STREQ("3.2", copy.m_BundleVersion.c_str());
    EXPECT_EQ(1, copy.m_MacFullscreenMode);
    // The group's missing members keep their values.
    EXPECT_FALSE(copy.m_SupportedAspectRatios.allowed[AspectRatios::k4by3]);
    for (int ratio : {AspectRatios::kOthers, AspectRatios::k5by4, AspectRatios::k16by10, AspectRatios::k16by9})
        EXPECT_TRUE(copy.m_SupportedAspectRatios.allowed[ratio]) << ratio;
    // Fields the record lacks keep what construction gave them.
    EXPECT_TRUE(copy.m_ColorGamuts.empty());
    EXPECT_TRUE(copy.m_StackTraceTypes.empty());
    // The default that construction gives. Reset() was not called on this copy.
    EXPECT_EQ(1024, copy.m_DefaultScreenWidth);
    EXPECT_TRUE(copy.m_ProductName.empty());
    EXPECT_FALSE(copy.m_MobileMTRenderingBaked);
}

// Data that stores the read-only flag, as the build tools write it.
struct BakedRecord
{
    // The two flags have opposite values, so a read that mixed them up would fail both checks.
    bool mtRendering = false;
    bool baked = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(PlayerSettings::kSerializedVersion);
        transfer.Transfer(mtRendering, "m_MTRendering");
        transfer.Transfer(baked, "mobileMTRenderingBaked");
        transfer.Align();
    }
};

TEST_F(PlayerSettingsTest, StoredReadOnlyBakedFlagIsReadByTheCheckedRead)
{
    BakedRecord record;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(record, "PlayerSettings", bytes, tree);
    PlayerSettings& copy = Fresh();
    // The record has two fields, so it can be read by name through its tree. A streamed read goes
    // by position and would expect the whole field list.
    ASSERT_TRUE(CheckedRead(bytes, tree, copy));
    EXPECT_FALSE(copy.m_MTRendering);
    EXPECT_TRUE(copy.m_MobileMTRenderingBaked);
}
} // namespace
