/*
 * Gives the player's settings object its defaults, moves its stored record in and out, and hands a
 * few values on to the log and the cursor. Reading, writing and describing all go through the one
 * Transfer template, so the order of its calls is the stored format. An object from a file is
 * constructed with the defaults, filled by Transfer, normally repaired by CheckConsistency and
 * then applied by AwakeFromLoad. The field renames have to be registered by ClassInit before the
 * first read, and PostClassInit installs the cursor for settings that were loaded before a device
 * existed.
 */
#include "Runtime/Player/PlayerSettings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(PlayerSettings, "", PlayerSettings::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(PlayerSettings)

namespace
{
// Fills the places a stack-trace list lacks, in Reset, CheckConsistency and AwakeFromLoad alike,
// so that all three agree on what a missing entry means. Entries already present are not replaced
// by it.
const int32_t kNewStackTraceType = kStackTraceScriptOnly;

// One pair for ClassInit to register: data that carries the former name is read into the field
// that now has the current one.
struct FieldRename
{
    const char* formerName;
    // For a field of this record this has to equal the string Transfer passes, not the member's
    // name: m_BundleVersion is stored as bundleVersion, while m_StereoRenderingPath is stored
    // under the member's own spelling.
    const char* currentName;
};
// keepLoadedShadersAlive is no field of this record; the rename is kept for data that other
// players read.
const FieldRename kFieldRenames[] = {
    {"defaultWebScreenWidth", "defaultScreenWidthWeb"},
    {"defaultWebScreenHeight", "defaultScreenHeightWeb"},
    {"iPhoneBundleVersion", "bundleVersion"},
    {"enableHWStatistics", "submitAnalytics"},
    {"preloadShaders", "keepLoadedShadersAlive"},
    {"Override IPod Music", "muteOtherAudioSources"},
    {"singlePassStereoRendering", "m_StereoRenderingPath"},
};
} // namespace

// The scalars need values here because a load does not call Reset: whatever the constructor sets
// is what a field keeps when the data has no entry for it.
PlayerSettings::PlayerSettings(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_StackTraceTypes(kMemManager), m_PreloadedAssets(kMemManager), m_ColorGamuts(kMemManager)
{
    // Lists stay empty until a reset or a read fills them.
    ResetScalarsAndGroups();
}

PlayerSettings::~PlayerSettings() = default;

// Shared by the constructor and Reset, so a new object and a reset one agree on every value set
// here. The three lists, the project's names and the ids are left alone; of the strings only the
// bundle version and the store category are set. A new scalar member needs a line here, or it
// stays uninitialised until a read supplies it.
void PlayerSettings::ResetScalarsAndGroups()
{
    m_AndroidProfiler = false;
    m_AndroidFilterTouchesWhenObscured = false;
    m_DefaultScreenOrientation = 4;
    m_TargetDevice = 2;
    m_UseOnDemandResources = false;
    m_AccelerometerFrequency = 60;
    m_DefaultCursor = PPtr<Texture2D>();
    m_CursorHotspot = Vector2f(0.0f, 0.0f);
    m_HolographicTrackingLossScreen = PPtr<Texture2D>();
    m_DefaultScreenWidth = 1024;
    m_DefaultScreenHeight = 768;
    m_DefaultScreenWidthWeb = 960;
    m_DefaultScreenHeightWeb = 600;
    m_StereoRenderingPath = 0;
    m_ActiveColorSpace = 0;
    m_MTRendering = true;
    m_MobileMTRenderingBaked = false;
    m_IosShowActivityIndicatorOnLoading = -1;
    m_AndroidShowActivityIndicatorOnLoading = -1;
    m_TizenShowActivityIndicatorOnLoading = -1;
    m_IosAppInBackgroundBehavior = 0;
    m_DisplayResolutionDialog = 1;
    m_IosAllowHTTPDownload = true;
    m_AllowedAutorotateToPortrait = true;
    m_AllowedAutorotateToPortraitUpsideDown = true;
    m_AllowedAutorotateToLandscapeRight = true;
    m_AllowedAutorotateToLandscapeLeft = true;
    m_UseOSAutorotation = true;
    m_Use32BitDisplayBuffer = true;
    m_DisableDepthAndStencilBuffers = false;
    m_AndroidBlitType = 0;
    m_DefaultIsFullScreen = true;
    m_DefaultIsNativeResolution = true;
    m_MacRetinaSupport = true;
    m_RunInBackground = false;
    m_CaptureSingleScreen = false;
    m_MuteOtherAudioSources = false;
    m_PrepareIOSForRecording = false;
    m_ForceIOSSpeakersWhenRecording = false;
    m_SubmitAnalytics = true;
    m_UsePlayerLog = true;
    m_BakeCollisionMeshes = false;
    m_ForceSingleInstance = false;
    m_ResizableWindow = false;
    m_UseMacAppStoreValidation = false;
    m_MacAppStoreCategory = "public.app-category.games";
    m_GpuSkinning = false;
    m_GraphicsJobs = false;
    m_XboxPIXTextureCapture = false;
    m_XboxEnableAvatar = false;
    m_XboxEnableKinect = false;
    m_XboxEnableKinectAutoTracking = false;
    m_XboxEnableFitness = false;
    m_VisibleInBackground = true;
    m_AllowFullscreenSwitch = true;
    m_GraphicsJobMode = 0;
    // Not the value Transfer puts in place of a stored 0: a record without the field leaves this 2
    // standing, while a record that stores 0 ends up with 1.
    m_MacFullscreenMode = 2;
    m_D3d9FullscreenMode = 1;
    m_D3d11FullscreenMode = 1;
    m_XboxSpeechDB = 0u;
    m_XboxEnableHeadOrientation = false;
    m_XboxEnableGuest = false;
    m_XboxEnablePIXSampling = false;
    m_MetalFramebufferOnly = false;
    m_N3dsDisableStereoscopicView = false;
    m_N3dsEnableSharedListOpt = true;
    m_N3dsEnableVSync = false;
    m_IgnoreAlphaClear = false;
    m_XboxOneResolution = 0;
    m_XboxOneMonoLoggingLevel = 0;
    m_XboxOneLoggingLevel = 1;
    m_XboxOneDisableEsram = false;
    m_XboxOnePresentImmediateThreshold = 0u;
    m_VideoMemoryForVertexBuffers = 0;
    m_Psp2PowerMode = 0;
    m_Psp2AcquireBGM = true;
    m_WiiUTVResolution = 0;
    m_WiiUGamePadMSAA = 1;
    m_WiiUSupportsNunchuk = false;
    m_WiiUSupportsClassicController = false;
    m_WiiUSupportsBalanceBoard = false;
    m_WiiUSupportsMotionPlus = false;
    m_WiiUSupportsProController = false;
    m_WiiUAllowScreenCapture = true;
    m_WiiUControllerCount = 0;
    m_BundleVersion = "1.0";
    m_MetroInputSource = 0;
    m_HolographicPauseOnTrackingLoss = true;
    m_XboxOneDisableKinectGpuReservation = false;
    m_XboxOneEnable7thCore = false;
    m_ProtectGraphicsMemory = false;
    m_UseHDRDisplay = false;
    m_TargetPixelDensity = 0;
    m_ResolutionScalingMode = 0;
    m_AndroidSupportedAspectRatio = 1;
    m_AndroidMaxAspectRatio = 2.1f;
    m_CloudEnabled = false;
    m_EnableNativePlatformBackendsForNewInputSystem = false;
    m_DisableOldInputManagerSupport = false;
    // A fresh value carries the member initialisers of the struct, so all five ratios are allowed
    // again whatever was set before.
    m_SupportedAspectRatios = AspectRatios();
    // Replaces the settings of every device at once with their member initialisers: depth format 0
    // for cardboard and daydream, 1 for hololens, and all the flags off.
    m_VrSettings = VRSettings();
}

// Adds to the shared defaults what the constructor leaves out, namely the contents of the three
// lists. After it the stack-trace list has six entries, the gamut list one and the preloaded
// assets none.
void PlayerSettings::Reset()
{
    Super::Reset();
    ResetScalarsAndGroups();
    // Only places beyond the current length get the new value. An empty list becomes six entries
    // of kNewStackTraceType, while a list of four keeps its four and gains two.
    m_StackTraceTypes.resize_initialized(kStackTraceTypeCount, kNewStackTraceType);
    // Cleared first so that repeated resets still leave exactly one entry, 0, instead of adding
    // another each time.
    m_ColorGamuts.clear();
    m_ColorGamuts.push_back(0);
    m_PreloadedAssets.clear();
}

// Brings values that a file may hold out of range back to what the rest of the code expects. It
// changes the members in place and reports nothing, so a repaired value is what the next write
// stores.
void PlayerSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // Clamps at both ends: a stored -3 becomes 0 and a stored 5 becomes 1, while 0 and 1 pass
    // unchanged.
    if (m_ActiveColorSpace < 0)
        m_ActiveColorSpace = 0;
    else if (m_ActiveColorSpace > 1)
        m_ActiveColorSpace = 1;
    // Works in both directions: a list of eight is cut to its first six entries, and a list of
    // three keeps them and gains three new ones.
    if (m_StackTraceTypes.size() != kStackTraceTypeCount)
        m_StackTraceTypes.resize_initialized(kStackTraceTypeCount, kNewStackTraceType);
    // The value is unsigned, so only the upper end needs a test: 250 becomes 100, and 100 itself
    // stays.
    if (m_XboxOnePresentImmediateThreshold > kMaxPresentImmediateThreshold)
        m_XboxOnePresentImmediateThreshold = kMaxPresentImmediateThreshold;
}

// Pushes the loaded values out to the systems that keep their own copy of them. The cursor depends
// on the load mode and on a device being present; the stack-trace settings are applied on every
// call.
void PlayerSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Settings read before the device exists get their cursor from PostClassInit instead.
    if ((mode == kDidLoadFromDisk || static_cast<int32_t>(mode) == 2) && HasPlayerDeviceHooks())
        InstallDefaultCursor();
    // Runs over the log types and not over the list, so every type receives a setting even from a
    // short list, and entries past the sixth are ignored. With four stored entries, types 4 and 5
    // get kNewStackTraceType.
    for (size_t type = 0; type < kStackTraceTypeCount; ++type)
    {
        // CheckConsistency leaves six entries, but a load that skips it may not.
        const int32_t setting = type < m_StackTraceTypes.size() ? m_StackTraceTypes[type] : kNewStackTraceType;
        // The position in the list is the log type itself, so reordering the stored entries would
        // give each setting to another type.
        SetStackTraceLogType(static_cast<int>(type), static_cast<StackTraceSetting>(setting));
    }
}

// Looks at the four per-orientation flags alone. Neither m_UseOSAutorotation nor
// m_DefaultScreenOrientation affects the answer, so a caller that cares about those has to test
// them itself.
bool PlayerSettings::GetAutorotationAllowed(int orientation) const
{
    switch (orientation)
    {
    case 0:
        return m_AllowedAutorotateToPortrait;
    case 1:
        return m_AllowedAutorotateToPortraitUpsideDown;
    // Landscape right comes before landscape left in this numbering; swapping the two would turn
    // the screen the wrong way without any error.
    case 2:
        return m_AllowedAutorotateToLandscapeRight;
    case 3:
        return m_AllowedAutorotateToLandscapeLeft;
    default:
        // Reached for negative values as well as for 4 and above. The message is logged and the
        // call still returns, so the caller simply sees an orientation that is not allowed.
        ErrorString("orientation out of range");
        return false;
    }
}

// Called through the type registry's class initialisers in InitializeEngine, which the player
// start-up runs before it loads the first managers. Registered any later, the renames would miss
// the settings record, and the renamed fields would keep their constructed values.
void PlayerSettings::ClassInit()
{
    // Each rename is filed under this class's name, so the same former name in another class's
    // data is not affected.
    for (const FieldRename& rename : kFieldRenames)
        RegisterFieldRename(PlayerSettings::GetTypeStatic()->className, rename.formerName, rename.currentName);
}

// Covers settings whose AwakeFromLoad ran before there was a device and therefore skipped the
// cursor. InitializeEngineGraphics triggers it through the class post-initialisers; with no
// settings in the slot it does nothing.
void PlayerSettings::PostClassInit()
{
    if (const PlayerSettings* settings = GetPlayerSettingsUnchecked())
        settings->InstallDefaultCursor();
}

void PlayerSettings::InstallDefaultCursor() const
{
    // Texture2D is only declared at this layer, so the reference is resolved by its instance id as
    // a plain Object.
    SetDefaultCursor(PPtr<Object>::Resolve(m_DefaultCursor.GetInstanceID()), m_CursorHotspot.x, m_CursorHotspot.y);
}

// Visits the fields in stored order for whichever transfer type it is instantiated with. The
// strings are the names stored data is matched by, and the Align calls belong to the layout, so
// moving, renaming or dropping a call changes the format. Values go through as they are; range
// repairs are left to CheckConsistency, apart from the full-screen mode handled after the last
// field.
template <typename TransferFunction> void PlayerSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Declared before any field so that the version is known while they are transferred. It
    // belongs with the layout below and has to be considered whenever that changes.
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_ProductGUID, "productGUID");
    transfer.Transfer(m_AndroidProfiler, "AndroidProfiler");
    transfer.Transfer(m_AndroidFilterTouchesWhenObscured, "AndroidFilterTouchesWhenObscured");
    transfer.Align();
    transfer.Transfer(m_DefaultScreenOrientation, "defaultScreenOrientation");
    transfer.Transfer(m_TargetDevice, "targetDevice");
    transfer.Transfer(m_UseOnDemandResources, "useOnDemandResources");
    transfer.Align();
    transfer.Transfer(m_AccelerometerFrequency, "accelerometerFrequency");
    transfer.Align();
    transfer.Transfer(m_CompanyName, "companyName");
    transfer.Transfer(m_ProductName, "productName");
    transfer.Transfer(m_DefaultCursor, "defaultCursor");
    // The one field here passed with a meta flag; the two-argument form used for the others would
    // lose it.
    transfer.Transfer(m_CursorHotspot, "cursorHotspot", kCursorHotspotMetaFlag);
    transfer.Transfer(m_HolographicTrackingLossScreen, "m_HolographicTrackingLossScreen");
    transfer.Transfer(m_DefaultScreenWidth, "defaultScreenWidth");
    transfer.Transfer(m_DefaultScreenHeight, "defaultScreenHeight");
    transfer.Transfer(m_DefaultScreenWidthWeb, "defaultScreenWidthWeb");
    transfer.Transfer(m_DefaultScreenHeightWeb, "defaultScreenHeightWeb");
    transfer.Transfer(m_StereoRenderingPath, "m_StereoRenderingPath");
    transfer.Transfer(m_ActiveColorSpace, "m_ActiveColorSpace");
    transfer.Transfer(m_MTRendering, "m_MTRendering");
    // Read where it is stored, never described, and written only into a build's data: see the
    // header.
    if (transfer.IsReading() || (transfer.IsWriting() && (transfer.GetFlags() & kTransferBuildingPlayerData) != 0))
        transfer.Transfer(m_MobileMTRenderingBaked, "mobileMTRenderingBaked");
    // Closes the flag group whether or not the baked flag went through, so the list that follows
    // starts at an aligned position in both cases.
    transfer.Align();
    // Read at whatever length was stored; nothing here enforces six entries.
    transfer.Transfer(m_StackTraceTypes, "m_StackTraceTypes");
    transfer.Transfer(m_IosShowActivityIndicatorOnLoading, "iosShowActivityIndicatorOnLoading");
    transfer.Transfer(m_AndroidShowActivityIndicatorOnLoading, "androidShowActivityIndicatorOnLoading");
    transfer.Transfer(m_TizenShowActivityIndicatorOnLoading, "tizenShowActivityIndicatorOnLoading");
    transfer.Transfer(m_IosAppInBackgroundBehavior, "iosAppInBackgroundBehavior");
    transfer.Transfer(m_DisplayResolutionDialog, "displayResolutionDialog");
    transfer.Transfer(m_IosAllowHTTPDownload, "iosAllowHTTPDownload");
    transfer.Transfer(m_AllowedAutorotateToPortrait, "allowedAutorotateToPortrait");
    transfer.Transfer(m_AllowedAutorotateToPortraitUpsideDown, "allowedAutorotateToPortraitUpsideDown");
    transfer.Transfer(m_AllowedAutorotateToLandscapeRight, "allowedAutorotateToLandscapeRight");
    transfer.Transfer(m_AllowedAutorotateToLandscapeLeft, "allowedAutorotateToLandscapeLeft");
    transfer.Transfer(m_UseOSAutorotation, "useOSAutorotation");
    transfer.Transfer(m_Use32BitDisplayBuffer, "use32BitDisplayBuffer");
    transfer.Transfer(m_DisableDepthAndStencilBuffers, "disableDepthAndStencilBuffers");
    // Eight flags come directly before this 32-bit value with no Align between. At a byte each
    // they fill two four-byte words exactly, so one flag more or fewer in that run would put this
    // value off its boundary.
    transfer.Transfer(m_AndroidBlitType, "androidBlitType");
    transfer.Align();
    transfer.Transfer(m_DefaultIsFullScreen, "defaultIsFullScreen");
    transfer.Transfer(m_DefaultIsNativeResolution, "defaultIsNativeResolution");
    transfer.Transfer(m_MacRetinaSupport, "macRetinaSupport");
    transfer.Transfer(m_RunInBackground, "runInBackground");
    transfer.Transfer(m_CaptureSingleScreen, "captureSingleScreen");
    transfer.Transfer(m_MuteOtherAudioSources, "muteOtherAudioSources");
    // The spaces and capitals in this name and the next are part of the stored names; tidying them
    // would stop existing data from matching.
    transfer.Transfer(m_PrepareIOSForRecording, "Prepare IOS For Recording");
    transfer.Transfer(m_ForceIOSSpeakersWhenRecording, "Force IOS Speakers When Recording");
    transfer.Transfer(m_SubmitAnalytics, "submitAnalytics");
    transfer.Transfer(m_UsePlayerLog, "usePlayerLog");
    transfer.Transfer(m_BakeCollisionMeshes, "bakeCollisionMeshes");
    transfer.Transfer(m_ForceSingleInstance, "forceSingleInstance");
    transfer.Transfer(m_ResizableWindow, "resizableWindow");
    transfer.Transfer(m_UseMacAppStoreValidation, "useMacAppStoreValidation");
    transfer.Align();
    transfer.Transfer(m_MacAppStoreCategory, "macAppStoreCategory");
    transfer.Transfer(m_GpuSkinning, "gpuSkinning");
    transfer.Transfer(m_GraphicsJobs, "graphicsJobs");
    transfer.Transfer(m_XboxPIXTextureCapture, "xboxPIXTextureCapture");
    transfer.Transfer(m_XboxEnableAvatar, "xboxEnableAvatar");
    transfer.Transfer(m_XboxEnableKinect, "xboxEnableKinect");
    transfer.Transfer(m_XboxEnableKinectAutoTracking, "xboxEnableKinectAutoTracking");
    transfer.Transfer(m_XboxEnableFitness, "xboxEnableFitness");
    transfer.Transfer(m_VisibleInBackground, "visibleInBackground");
    transfer.Transfer(m_AllowFullscreenSwitch, "allowFullscreenSwitch");
    transfer.Align();
    transfer.Transfer(m_GraphicsJobMode, "graphicsJobMode");
    // A write stores the member as it stands, because a 0 is replaced only after the last field: a
    // 0 in memory is written as 0 this time and as 1 the next.
    transfer.Transfer(m_MacFullscreenMode, "macFullscreenMode");
    transfer.Transfer(m_D3d9FullscreenMode, "d3d9FullscreenMode");
    transfer.Transfer(m_D3d11FullscreenMode, "d3d11FullscreenMode");
    transfer.Align();
    transfer.Transfer(m_XboxSpeechDB, "xboxSpeechDB");
    transfer.Transfer(m_XboxEnableHeadOrientation, "xboxEnableHeadOrientation");
    transfer.Align();
    // This flag and the ones on either side each have their own Align, so each takes a padded slot
    // to itself. Gathering them into one group, as is done elsewhere, would move every later
    // field.
    transfer.Transfer(m_XboxEnableGuest, "xboxEnableGuest");
    transfer.Align();
    transfer.Transfer(m_XboxEnablePIXSampling, "xboxEnablePIXSampling");
    transfer.Align();
    transfer.Transfer(m_MetalFramebufferOnly, "metalFramebufferOnly");
    transfer.Transfer(m_N3dsDisableStereoscopicView, "n3dsDisableStereoscopicView");
    transfer.Transfer(m_N3dsEnableSharedListOpt, "n3dsEnableSharedListOpt");
    transfer.Transfer(m_N3dsEnableVSync, "n3dsEnableVSync");
    transfer.Transfer(m_IgnoreAlphaClear, "ignoreAlphaClear");
    transfer.Align();
    transfer.Transfer(m_XboxOneResolution, "xboxOneResolution");
    transfer.Transfer(m_XboxOneMonoLoggingLevel, "xboxOneMonoLoggingLevel");
    transfer.Transfer(m_XboxOneLoggingLevel, "xboxOneLoggingLevel");
    transfer.Transfer(m_XboxOneDisableEsram, "xboxOneDisableEsram");
    transfer.Align();
    transfer.Transfer(m_XboxOnePresentImmediateThreshold, "xboxOnePresentImmediateThreshold");
    transfer.Transfer(m_VideoMemoryForVertexBuffers, "videoMemoryForVertexBuffers");
    transfer.Transfer(m_Psp2PowerMode, "psp2PowerMode");
    transfer.Transfer(m_Psp2AcquireBGM, "psp2AcquireBGM");
    transfer.Align();
    transfer.Transfer(m_WiiUTVResolution, "wiiUTVResolution");
    transfer.Transfer(m_WiiUGamePadMSAA, "wiiUGamePadMSAA");
    transfer.Transfer(m_WiiUSupportsNunchuk, "wiiUSupportsNunchuk");
    transfer.Transfer(m_WiiUSupportsClassicController, "wiiUSupportsClassicController");
    transfer.Transfer(m_WiiUSupportsBalanceBoard, "wiiUSupportsBalanceBoard");
    transfer.Transfer(m_WiiUSupportsMotionPlus, "wiiUSupportsMotionPlus");
    transfer.Transfer(m_WiiUSupportsProController, "wiiUSupportsProController");
    transfer.Transfer(m_WiiUAllowScreenCapture, "wiiUAllowScreenCapture");
    transfer.Align();
    transfer.Transfer(m_WiiUControllerCount, "wiiUControllerCount");
    // The struct transfers its own entries, 4:3 first and Others last, which is not the order of
    // the enum's indices, and closes with its own Align.
    transfer.Transfer(m_SupportedAspectRatios, "m_SupportedAspectRatios");
    transfer.Transfer(m_BundleVersion, "bundleVersion");
    transfer.Transfer(m_PreloadedAssets, "preloadedAssets");
    transfer.Transfer(m_MetroInputSource, "metroInputSource");
    transfer.Transfer(m_HolographicPauseOnTrackingLoss, "m_HolographicPauseOnTrackingLoss");
    transfer.Transfer(m_XboxOneDisableKinectGpuReservation, "xboxOneDisableKinectGpuReservation");
    transfer.Transfer(m_XboxOneEnable7thCore, "xboxOneEnable7thCore");
    transfer.Align();
    transfer.Transfer(m_VrSettings, "vrSettings");
    transfer.Align();
    transfer.Transfer(m_ProtectGraphicsMemory, "protectGraphicsMemory");
    transfer.Align();
    transfer.Transfer(m_UseHDRDisplay, "useHDRDisplay");
    transfer.Align();
    transfer.Transfer(m_ColorGamuts, "m_ColorGamuts");
    transfer.Transfer(m_TargetPixelDensity, "targetPixelDensity");
    transfer.Transfer(m_ResolutionScalingMode, "resolutionScalingMode");
    transfer.Transfer(m_AndroidSupportedAspectRatio, "androidSupportedAspectRatio");
    transfer.Transfer(m_AndroidMaxAspectRatio, "androidMaxAspectRatio");
    transfer.Align();
    transfer.Transfer(m_CloudProjectId, "cloudProjectId");
    transfer.Transfer(m_ProjectName, "projectName");
    transfer.Transfer(m_OrganizationId, "organizationId");
    // The record ends with these three flags and no closing Align, so a wider field appended after
    // them would start unaligned unless one were added.
    transfer.Transfer(m_CloudEnabled, "cloudEnabled");
    transfer.Transfer(m_EnableNativePlatformBackendsForNewInputSystem, "enableNativePlatformBackendsForNewInputSystem");
    transfer.Transfer(m_DisableOldInputManagerSupport, "disableOldInputManagerSupport");

    // Zero is no mode of the mac full-screen setting; older data stored it for the default.
    if (m_MacFullscreenMode == 0)
        m_MacFullscreenMode = 1;
}

PlayerSettings* GetPlayerSettings()
{
    // The typed lookup turns a slot holding another class into null, so callers need only the null
    // test.
    return GetManagerFromTableAs<PlayerSettings>(ManagerContext::kPlayerSettings);
}

PlayerSettings* GetPlayerSettingsUnchecked()
{
    // The cast checks nothing and passes null through. It relies on the slot holding nothing but
    // player settings, which is the difference from GetPlayerSettings.
    return static_cast<PlayerSettings*>(GetManagerFromTableUnchecked(ManagerContext::kPlayerSettings));
}

// Ties the two static callbacks to the class: the first runs with the class initialisers before
// any settings are read, the second with the post-initialisers when the engine's graphics come up.
// InitializeEngine calls this before the runtime type indices are assigned.
void RegisterPlayerSettingsClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &PlayerSettings::ClassInit;
    callbacks.postInitializer = &PlayerSettings::PostClassInit;
    PlayerSettings::RegisterClassType(registry, callbacks);
}
