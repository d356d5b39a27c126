#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GfxDevicePlayerHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"

#include <cstring>

namespace
{
int32_t s_ThreadingMode = kGfxThreadingNotForced;

// The renderer types that may sit behind the recording client. Besides the null renderer and
// Metal they are the devices of other platforms, which this engine does not build; their numbers
// are kept as the data knows them.
constexpr int kDeviceClientRenderers[] = {
    kGfxRendererNull, kGfxRendererMetal, 1, 2, 12, 13, 14, 18, 20, 21, 22,
};

constexpr uint32_t RendererBits(const int* types, size_t count)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < count; ++i)
        bits |= 1u << (types[i] - 1);
    return bits;
}

// Bit (type - 1) set: the renderer may sit behind the recording client.
constexpr uint32_t kDeviceClientRendererBits =
    RendererBits(kDeviceClientRenderers, sizeof(kDeviceClientRenderers) / sizeof(kDeviceClientRenderers[0]));

// The capability record is filled by the back end as it starts; what remains is the rendering
// paths' support, which then tells the modules that cache capabilities.
void CompleteGraphicsCaps()
{
    GetGraphicsCaps().ResolveRenderingPathSupport();
}

} // namespace

void ParseGfxThreadingOptions()
{
    if (IsCommandLineSwitchSet("force-gfx-direct"))
        s_ThreadingMode = kGfxThreadingDirect;
    else if (IsCommandLineSwitchSet("force-gfx-st"))
        s_ThreadingMode = kGfxThreadingSingleThreaded;
    else if (IsCommandLineSwitchSet("force-gfx-mt"))
        s_ThreadingMode = kGfxThreadingMultiThreaded;
}

int GetGfxThreadingMode()
{
    return s_ThreadingMode;
}

void SetGfxThreadingMode(int mode)
{
    s_ThreadingMode = mode;
}

int GetRendererTypeForRenderingAPI(int renderingAPI)
{
    switch (renderingAPI)
    {
    case 2:
        return kGfxRendererOpenGLES20;
    case 3:
        return kGfxRendererOpenGLES3x;
    case 4:
        return kGfxRendererMetal;
    default:
        return kGfxRendererNull;
    }
}

bool CanRendererUseDeviceClient(int rendererType)
{
    return rendererType >= 1 && rendererType <= 32 && (kDeviceClientRendererBits >> (rendererType - 1) & 1u) != 0;
}

void ApplyForceGfxJobsOption(bool& graphicsJobs, int32_t& graphicsJobMode)
{
    if (!IsCommandLineSwitchSet("force-gfx-jobs"))
        return;
    const core::string value = GetCommandLineSwitchValue("force-gfx-jobs");
    if (value == "native")
    {
        graphicsJobs = true;
        graphicsJobMode = 0;
    }
    else if (value == "legacy")
    {
        graphicsJobs = true;
        graphicsJobMode = 1;
    }
    else if (value == "off")
        graphicsJobs = false;
    else
    {
        // Kept as it always was (graphics jobs on, mode unchanged), but a mistyped value should
        // not pass unseen.
        WarningStringMsg("Unknown -force-gfx-jobs value \"%s\" (expected native, legacy or off); graphics jobs "
                         "are turned on in the mode of the player settings",
                         value.c_str());
        graphicsJobs = true;
    }
}

GfxDeviceCreationChoice DecideGfxDeviceCreation(const GfxDeviceCreationInputs& inputs)
{
    uint32_t flags = 0;
    // Data written by this player stores the baked flag as false: such projects render directly.
    if (inputs.hasPlayerSettings && !inputs.settingsAllowThreading)
        s_ThreadingMode = kGfxThreadingDirect;
    else if (s_ThreadingMode == kGfxThreadingMultiThreaded ||
             (inputs.interactiveRun && inputs.processorCount > 1 && s_ThreadingMode != kGfxThreadingSingleThreaded))
        flags |= kGfxCreateThreaded;
    if (s_ThreadingMode == kGfxThreadingDirect)
        flags |= kGfxCreateRealDeviceOnly;

    GfxDeviceCreationChoice choice;
    choice.rendererType = GetRendererTypeForRenderingAPI(inputs.renderingAPI);
    // The render-thread bit stays, without effect once the real device is made alone.
    if (!CanRendererUseDeviceClient(choice.rendererType))
        flags |= kGfxCreateRealDeviceOnly;
    choice.flags = flags;
    return choice;
}

GfxDevice* InitializeGfxDeviceFromOptions(uint32_t flags)
{
    PlayerSettings* settings = GetPlayerSettingsUnchecked();
    if (settings != nullptr)
        ApplyForceGfxJobsOption(settings->m_GraphicsJobs, settings->m_GraphicsJobMode);

    const bool secondary = (flags & kGfxCreateSecondary) != 0;
    bool madeTextureTable = false;
    if (!secondary)
    {
        GetGlobalCallbackTable().beforeGfxDeviceCreation.Invoke();
        if (!TextureHandleTable::IsCreated())
        {
            madeTextureTable = TextureHandleTable::Create();
            if (madeTextureTable)
                SetGfxDeviceTextureTableHooks(&kGfxDeviceOwnedTextureTable);
        }
    }

    GfxDeviceCreationInputs inputs;
    inputs.hasPlayerSettings = settings != nullptr;
    inputs.settingsAllowThreading = settings != nullptr && settings->m_MobileMTRenderingBaked;
    inputs.interactiveRun = IsInteractiveRun();
    inputs.processorCount = GetProcessorCount();
    inputs.renderingAPI = GetGfxDevicePlatformHooks().getSelectedRenderingAPI != nullptr
                              ? GetGfxDevicePlatformHooks().getSelectedRenderingAPI()
                              : 0;
    const GfxDeviceCreationChoice choice = DecideGfxDeviceCreation(inputs);

    // A shell that selected no rendering interface gets no device: the null device is made only
    // when asked for by its type.
    GfxDevice* device =
        choice.rendererType != kGfxRendererNull ? CreateGfxDevice(choice.rendererType, choice.flags | flags) : nullptr;
    if (device == nullptr)
    {
        // Nothing of this attempt stays behind: the next one starts over.
        if (madeTextureTable)
        {
            TextureHandleTable::Destroy();
            if (&GetGfxDeviceTextureTableHooks() == &kGfxDeviceOwnedTextureTable)
                SetGfxDeviceTextureTableHooks(nullptr);
        }
        ErrorStringMsg("Failed to create the graphics device (renderer %i)", choice.rendererType);
        return nullptr;
    }

    if (secondary)
    {
        CompleteGraphicsCaps();
    }
    else
    {
        SetGfxDevice(device);
        if (!IsRealGfxDeviceOwnedByWorker())
        {
            SetRealGfxDevice(device);
            SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
        }
        CompleteGraphicsCaps();
        if (GetGfxDevicePlatformHooks().createLowResolutionBlit != nullptr)
            GetGfxDevicePlatformHooks().createLowResolutionBlit();
        ActivateBackBuffer(*device);
        GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot] = &GraphicsJobsFrameSync;
        SetPlayerDeviceHooks(&GetGfxDevicePlayerHooks());
    }
    if (GetGfxDevicePlatformHooks().graphicsDeviceCreated != nullptr)
        GetGfxDevicePlatformHooks().graphicsDeviceCreated();
    return device;
}

void GraphicsJobsFrameSync()
{
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    if (device.AdvancesDynamicVBOAtFrameEnd())
        return;
    device.WaitForRecordedRenderJobs();
    DynamicVBO::AdvanceMainThreadFrame();
    device.AdvanceDynamicVBOFrame(static_cast<int>(DynamicVBO::GetMainThreadFrame()));
}
