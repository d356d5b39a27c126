#pragma once
// PlayerSettings: the project-wide player settings (manager-table slot 0), read first of all
// the managers from the global managers file at start-up. Its stored record is a fixed format
// of about a hundred fields, most of which only other platforms or subsystems consult; every
// field is still read and written so that the record survives a round trip unchanged. Readers
// elsewhere read the members directly through GetPlayerSettings (null before the managers are
// loaded) or GetPlayerSettingsUnchecked.
//
// Stored-format rules worth knowing: mobileMTRenderingBaked is read where it is stored but never
// described in the type tree, and written only by a write that makes a player's data
// (kTransferBuildingPlayerData, as the data builder's): a record this player writes reads it back
// as false;
// a macFullscreenMode of 0 becomes 1 after every transfer; older field names are accepted by
// the checked read through the renames ClassInit registers. An object read from a file is
// constructed and then read, never reset, so fields older data lacks keep their constructed
// values (the Reset defaults for scalars, empty lists, all aspect ratios allowed).
//
// Main thread only: created, loaded and then only read; nothing locks. Out-of-range stored
// values are repaired by CheckConsistency; an orientation outside 0..3 is a logged error.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Texture2D;
class TypeRegistry;

// The texture class lives in a higher layer; its references are kept as instance ids here.
template <> struct TransferTraits::ReferencedClass<PPtr<Texture2D>>
{
    static const char* Name() { return "Texture2D"; }
};

// The aspect ratios the standalone resolution dialog offers, indexed by AspectRatio.
struct AspectRatios
{
    enum AspectRatio
    {
        kOthers = 0,
        k4by3 = 1,
        k5by4 = 2,
        k16by10 = 3,
        k16by9 = 4,
        kCount = 5,
    };
    bool allowed[kCount] = {true, true, true, true, true};

    static const char* GetTypeString() { return "AspectRatios"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(allowed[k4by3], "4:3");
        transfer.Transfer(allowed[k5by4], "5:4");
        transfer.Transfer(allowed[k16by10], "16:10");
        transfer.Transfer(allowed[k16by9], "16:9");
        transfer.Transfer(allowed[kOthers], "Others");
        transfer.Align();
    }
};

// Settings of the virtual-reality devices; stored for the VR subsystem, which this engine has
// not got, so nothing here reads them.
struct VRSettings
{
    struct DeviceNone
    {
        static const char* GetTypeString() { return "DeviceNone"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Align(); }
    };
    struct Cardboard
    {
        int32_t depthFormat = 0;
        bool enableTransitionView = false;

        static const char* GetTypeString() { return "Google"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(depthFormat, "depthFormat");
            transfer.Align();
            transfer.Transfer(enableTransitionView, "enableTransitionView");
        }
    };
    struct Daydream
    {
        int32_t depthFormat = 0;
        bool useSustainedPerformanceMode = false;
        bool enableVideoLayer = false;
        bool useProtectedVideoMemory = false;

        static const char* GetTypeString() { return "Google"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(depthFormat, "depthFormat");
            transfer.Transfer(useSustainedPerformanceMode, "useSustainedPerformanceMode");
            transfer.Transfer(enableVideoLayer, "enableVideoLayer");
            transfer.Transfer(useProtectedVideoMemory, "useProtectedVideoMemory");
            transfer.Align();
        }
    };
    struct HoloLens
    {
        int32_t depthFormat = 1;

        static const char* GetTypeString() { return "HoloLens"; }
        template <typename TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(depthFormat, "depthFormat");
        }
    };

    DeviceNone none;
    Cardboard cardboard;
    Daydream daydream;
    HoloLens hololens;

    static const char* GetTypeString() { return "VRSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(none, "none");
        transfer.Transfer(cardboard, "cardboard");
        transfer.Align();
        transfer.Transfer(daydream, "daydream");
        transfer.Align();
        transfer.Transfer(hololens, "hololens");
        transfer.Align();
    }
};

class PlayerSettings : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(PlayerSettings, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(PlayerSettings)
    static constexpr int32_t kPersistentTypeID = 129;
    static constexpr int kSerializedVersion = 13;
    // One stack-trace setting per log type (error, assert, warning, log, exception) and one the
    // log never selects.
    static constexpr size_t kStackTraceTypeCount = 6;
    static constexpr uint32_t kMaxPresentImmediateThreshold = 100;
    static constexpr uint32_t kCursorHotspotMetaFlag = 0x200000;

    PlayerSettings(MemoryLabel label, ObjectCreationMode mode);
    ~PlayerSettings() override;

    // The defaults of every stored field but the project's names and ids (company, product,
    // product GUID, cloud project, project name, organisation), which stay as they are. Stack
    // trace entries already present keep their values.
    void Reset() override;
    // Clamps the colour space to 0..1, sizes the stack-trace list to six entries (new ones 1)
    // and caps the present-immediate threshold at 100.
    void CheckConsistency() override;
    // Applies the stack-trace types to the log; on a load from disk with a graphics device
    // present the default cursor is installed as well.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The default cursor and its hotspot become the cursor state's (a null cursor changes nothing).
    void InstallDefaultCursor() const;

    // Whether auto-rotation may turn the screen to an orientation: 0 portrait, 1 portrait upside
    // down, 2 landscape right, 3 landscape left. Any other value is a logged error and false.
    bool GetAutorotationAllowed(int orientation) const;

    // Class callbacks: the field renames, registered before any settings are read; and the
    // post-initialise step run once the global managers are loaded.
    static void ClassInit();
    static void PostClassInit();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Stored fields, in their stored order.
    GUID m_ProductGUID;
    bool m_AndroidProfiler;
    bool m_AndroidFilterTouchesWhenObscured;
    int32_t m_DefaultScreenOrientation;
    int32_t m_TargetDevice;
    bool m_UseOnDemandResources;
    int32_t m_AccelerometerFrequency;
    core::string m_CompanyName;
    core::string m_ProductName;
    PPtr<Texture2D> m_DefaultCursor;
    Vector2f m_CursorHotspot;
    PPtr<Texture2D> m_HolographicTrackingLossScreen;
    int32_t m_DefaultScreenWidth;
    int32_t m_DefaultScreenHeight;
    int32_t m_DefaultScreenWidthWeb;
    int32_t m_DefaultScreenHeightWeb;
    int32_t m_StereoRenderingPath;
    int32_t m_ActiveColorSpace;
    bool m_MTRendering;
    bool m_MobileMTRenderingBaked;
    dynamic_array<int32_t> m_StackTraceTypes;
    int32_t m_IosShowActivityIndicatorOnLoading;
    int32_t m_AndroidShowActivityIndicatorOnLoading;
    int32_t m_TizenShowActivityIndicatorOnLoading;
    int32_t m_IosAppInBackgroundBehavior;
    int32_t m_DisplayResolutionDialog;
    bool m_IosAllowHTTPDownload;
    bool m_AllowedAutorotateToPortrait;
    bool m_AllowedAutorotateToPortraitUpsideDown;
    bool m_AllowedAutorotateToLandscapeRight;
    bool m_AllowedAutorotateToLandscapeLeft;
    bool m_UseOSAutorotation;
    bool m_Use32BitDisplayBuffer;
    bool m_DisableDepthAndStencilBuffers;
    int32_t m_AndroidBlitType;
    bool m_DefaultIsFullScreen;
    bool m_DefaultIsNativeResolution;
    bool m_MacRetinaSupport;
    bool m_RunInBackground;
    bool m_CaptureSingleScreen;
    bool m_MuteOtherAudioSources;
    bool m_PrepareIOSForRecording;
    bool m_ForceIOSSpeakersWhenRecording;
    bool m_SubmitAnalytics;
    bool m_UsePlayerLog;
    bool m_BakeCollisionMeshes;
    bool m_ForceSingleInstance;
    bool m_ResizableWindow;
    bool m_UseMacAppStoreValidation;
    core::string m_MacAppStoreCategory;
    bool m_GpuSkinning;
    bool m_GraphicsJobs;
    bool m_XboxPIXTextureCapture;
    bool m_XboxEnableAvatar;
    bool m_XboxEnableKinect;
    bool m_XboxEnableKinectAutoTracking;
    bool m_XboxEnableFitness;
    bool m_VisibleInBackground;
    bool m_AllowFullscreenSwitch;
    int32_t m_GraphicsJobMode;
    int32_t m_MacFullscreenMode;
    int32_t m_D3d9FullscreenMode;
    int32_t m_D3d11FullscreenMode;
    uint32_t m_XboxSpeechDB;
    bool m_XboxEnableHeadOrientation;
    bool m_XboxEnableGuest;
    bool m_XboxEnablePIXSampling;
    bool m_MetalFramebufferOnly;
    bool m_N3dsDisableStereoscopicView;
    bool m_N3dsEnableSharedListOpt;
    bool m_N3dsEnableVSync;
    bool m_IgnoreAlphaClear;
    int32_t m_XboxOneResolution;
    int32_t m_XboxOneMonoLoggingLevel;
    int32_t m_XboxOneLoggingLevel;
    bool m_XboxOneDisableEsram;
    uint32_t m_XboxOnePresentImmediateThreshold;
    int32_t m_VideoMemoryForVertexBuffers;
    int32_t m_Psp2PowerMode;
    bool m_Psp2AcquireBGM;
    int32_t m_WiiUTVResolution;
    int32_t m_WiiUGamePadMSAA;
    bool m_WiiUSupportsNunchuk;
    bool m_WiiUSupportsClassicController;
    bool m_WiiUSupportsBalanceBoard;
    bool m_WiiUSupportsMotionPlus;
    bool m_WiiUSupportsProController;
    bool m_WiiUAllowScreenCapture;
    int32_t m_WiiUControllerCount;
    AspectRatios m_SupportedAspectRatios;
    core::string m_BundleVersion;
    dynamic_array<PPtr<Object>> m_PreloadedAssets;
    int32_t m_MetroInputSource;
    bool m_HolographicPauseOnTrackingLoss;
    bool m_XboxOneDisableKinectGpuReservation;
    bool m_XboxOneEnable7thCore;
    VRSettings m_VrSettings;
    bool m_ProtectGraphicsMemory;
    bool m_UseHDRDisplay;
    dynamic_array<int32_t> m_ColorGamuts;
    int32_t m_TargetPixelDensity;
    int32_t m_ResolutionScalingMode;
    int32_t m_AndroidSupportedAspectRatio;
    float m_AndroidMaxAspectRatio;
    core::string m_CloudProjectId;
    core::string m_ProjectName;
    core::string m_OrganizationId;
    bool m_CloudEnabled;
    bool m_EnableNativePlatformBackendsForNewInputSystem;
    bool m_DisableOldInputManagerSupport;

private:
    void ResetScalarsAndGroups();
};

// The manager in slot 0, or null before the global managers are loaded (or when the slot holds
// another class).
PlayerSettings* GetPlayerSettings();
// The same slot, for readers that expect it may be empty.
PlayerSettings* GetPlayerSettingsUnchecked();

void RegisterPlayerSettingsClasses(TypeRegistry& registry);
