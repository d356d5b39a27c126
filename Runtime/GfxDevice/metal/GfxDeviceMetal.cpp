#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalDynamicVBO.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"
#include "Runtime/Player/NativePluginRegistry.h"

namespace
{
MTLDevice* s_MetalDevice = nullptr;
GfxDeviceMetal* s_Instance = nullptr;
} // namespace

MTLCommandBuffer* GetMetalDeviceCurrentCommandBuffer()
{
    return s_Instance != nullptr ? s_Instance->GetCurrentCommandBuffer() : nullptr;
}

MTLDevice* GetMetalDevice()
{
    return s_MetalDevice;
}

void SetMetalDevice(MTLDevice* device)
{
    s_MetalDevice = device;
}

GfxDeviceMetal::GfxDeviceMetal()
    : m_FrameSemaphore(kMaxBufferedFrames),
      m_ScratchPool(MetalScratchBuffer::kKindDevice, MetalScratchBuffer::kDevicePageSize,
                    MetalScratchBuffer::kDeviceMaxPages, MetalScratchBuffer::kDeviceMinPages),
      m_Uploader(m_ScratchPool), m_ParameterValues(kMemGfxDevice)
{
    s_Instance = this;
    SetRendererType(kGfxRendererMetal);
    SetMaxBufferedFrames(kMaxBufferedFrames);
    for (int i = 0; i < kMaxBufferedFrames; ++i)
        m_FrameSemaphore.Signal();
    m_Commands.SetQueueChangedFunction(&QueueChanged, this);

    // The back buffer until the shell hands over the display's surfaces.
    RenderSurfaceMetal color = {};
    color.samples = 1;
    color.dim = 2;
    color.colorSurface = 1;
    RenderSurfaceMetal depth = color;
    depth.colorSurface = 0;
    SetBackBufferSurfaces(&color, &depth);
    m_Setup.color[0] = GetBackBufferColorSurface();
    m_Setup.depth = GetBackBufferDepthSurface();
    m_Setup.colorCount = 1;
    m_Setup.cubemapFace = -1;
    m_DrawCallInfoName = FastPropertyName::FromName("VirelDrawCallInfo");

    ClearRandomWriteTargets();
    InvalidateState();
    GetFrameStats().ResetFrame();

    // Vertex channels a mesh lacks read (1, 1, 1, 1) from here.
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (MTLDevice* device = GetMetalDevice())
        m_DefaultVertexAttributeBuffer = MTLStrong<MTLBuffer>::Adopt(device->NewBuffer(ones, sizeof(ones), 0));

    InvokeGfxDeviceEventCallbacks(nullptr, kGfxRendererMetal, kGfxDeviceEventInitialize);
}

GfxDeviceMetal::~GfxDeviceMetal()
{
    InvokeGfxDeviceEventCallbacks(nullptr, kGfxRendererMetal, kGfxDeviceEventShutdown);
    ReleaseDeviceResources();
    m_VertexDeclarations.Clear();
    UnregisterAllMetalTextures();
    // Completion handlers of frames still in flight signal this device's semaphore: wait for
    // them all, through an empty buffer that runs after every buffer before it.
    MTLCommandQueue* queue = GetMainDisplayCommandQueue();
    m_Commands.EnsureCommandBuffer(queue);
    m_Commands.Commit(MetalCommandContext::kCommitWaitUntilCompleted);
    // Nothing of this device runs any more: every frame so far is complete.
    SetMetalLastCompletedFrameNumber(GetMetalCurrentFrameNumber());
    m_Uploader.ReleaseAllocation();
    m_ClearPipelines.clear();
    for (MTLStrong<MTLDepthStencilState>& state : m_ClearDepthStencil)
        state.Set(nullptr);
    m_ClearLibrary.Set(nullptr);
    m_ScratchPool.Reset();
    ReleaseRetiredScratchPages(true);
    m_Commands.Release();
    m_TextureBindings.Release();
    m_DepthStencilStates.Release();
    m_RenderPipelines.Release();
    // Kernels their shaders did not destroy go with the device.
    while (!m_ComputePrograms.empty())
        DestroyComputeProgram(m_ComputePrograms.back());
    m_ComputePipelines.Release();
    for (auto& stage : m_BufferBindings)
        for (MetalBufferBinding& binding : stage)
            binding.buffer.Set(nullptr);
    m_DefaultVertexAttributeBuffer.Set(nullptr);
    SetMetalDevice(nullptr);
    if (s_Instance == this)
        s_Instance = nullptr;
}

bool GfxDeviceMetal::IsProgramTypeUnusable(int programType) const
{
    if (programType == kGpuProgramMetalVS || programType == kGpuProgramMetalFS)
        return false;
    return GfxDevice::IsProgramTypeUnusable(programType);
}

bool GfxDeviceMetal::Init(int)
{
    return false;
}

DynamicVBO* GfxDeviceMetal::CreateDynamicVBO()
{
    return new MetalDynamicVBO(*this, m_ScratchPool);
}

void GfxDeviceMetal::QueueChanged(void* device)
{
    static_cast<GfxDeviceMetal*>(device)->InvalidateState();
}

void GfxDeviceMetal::BeginFrameWithSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    AdvanceMetalFrameNumber();
    m_ScratchPool.FrameUpdate();
    ReleaseRetiredScratchPages(false);
    m_Uploader.FrameReset();
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    // New back-buffer surfaces end the pass drawing into the old ones.
    m_Commands.EndRenderEncoder();
    SetBackBufferSurfaces(color, depth);
    m_DisplayFrameStarted = m_DisplayFrameStarted || color != nullptr;
    // The first pass of the frame on the drawable clears it.
    RenderSurfaceBase* backColor = GetBackBufferColorSurface();
    RenderSurfaceBase* backDepth = GetBackBufferDepthSurface();
    for (RenderSurfaceBase* surface : {backColor, backDepth})
    {
        if (surface == nullptr)
            continue;
        surface->loadAction = 1;
        if (GetGraphicsCaps().hasMSAADepthResolve)
            MetalSurface(surface)->metalFlags = 0;
    }
    // The back buffer is the target, with its records' own actions.
    RenderTargetSetup setup = {};
    setup.color[0] = backColor;
    setup.depth = backDepth;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    setup.colorLoadAction[0] = backColor != nullptr ? backColor->loadAction : 0;
    setup.colorStoreAction[0] = backColor != nullptr ? backColor->storeAction : 0;
    setup.depthLoadAction = backDepth != nullptr ? backDepth->loadAction : 0;
    setup.depthStoreAction = backDepth != nullptr ? backDepth->storeAction : 0;
    SetRenderTargets(setup);
    // The display's size may have changed under the same records.
    ResetViewportToTarget(true);
}

void GfxDeviceMetal::CommitFrame()
{
    EndRenderPass(true);
    // Constants of a committed buffer are never extended.
    m_Uploader.ReleaseAllocation();
    m_FrameSemaphore.Wait(GetMetalCurrentFrameNumber());
    if (MTLCommandBuffer* buffer = m_Commands.GetCommandBuffer())
    {
        const int32_t frame = GetMetalCurrentFrameNumber();
        MetalFrameSemaphore* semaphore = &m_FrameSemaphore;
        buffer->AddCompletedHandler(
            [frame, semaphore](MTLCommandBuffer*)
            {
                SetMetalLastCompletedFrameNumber(frame);
                semaphore->Signal();
            });
    }
    else
    {
        // Nothing runs for this frame: its slot is free at once.
        m_FrameSemaphore.Signal();
    }
    m_Commands.Commit(MetalCommandContext::kCommitNoWait);
}

void GfxDeviceMetal::BeginFrame()
{
    // Frames start at the present before them; the first one, before any present, starts here,
    // or it would draw into no drawable and show nothing (a run's first rendered frame is often
    // later than its first, such as one that renders only its kept frames).
    if (!m_DisplayFrameStarted && GetMainDisplayColorSurface() != nullptr)
    {
        StartFrameRendering();
        BeginFrameWithSurfaces(GetMainDisplayColorSurface(), GetMainDisplayDepthSurface());
    }
    SetInsideFrame(true);
    SetStateDirty();
}

void GfxDeviceMetal::EndFrame()
{
    SetInsideFrame(false);
    SetStateDirty();
}

void GfxDeviceMetal::PresentToScreen()
{
    const GfxDeviceStats& stats = GetFrameStats();
    MetalFrameStatistics statistics = {};
    statistics.frameNumber = GetMetalCurrentFrameNumber();
    statistics.drawCalls = stats.m_Draw.drawCalls;
    statistics.primitives = stats.m_Draw.primitives;
    statistics.vertices = stats.m_Draw.vertices;
    statistics.setPassCalls = stats.m_Draw.setPassCalls;
    statistics.renderTargetSwitches = stats.m_Draw.renderTargetSwitches;
    statistics.frameCPUTime = stats.m_FrameCPUTime;
    statistics.renderThreadTime = stats.m_RenderThreadTime;
    m_LastPresent = statistics;
    NotifyAppControllerPresent(statistics);
    EndFrameRendering();
    CommitFrame();
    StartFrameRendering();
    BeginFrameWithSurfaces(GetMainDisplayColorSurface(), GetMainDisplayDepthSurface());
}

void GfxDeviceMetal::Flush()
{
    EndRenderPass(true);
    m_Uploader.ReleaseAllocation();
    m_Commands.Commit(MetalCommandContext::kCommitNoWait);
}

void GfxDeviceMetal::FinishRendering()
{
    Flush();
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
}

void* GfxDeviceMetal::GetNativeGfxDevice()
{
    return GetMetalDevice();
}

int GfxDeviceMetal::GetDefaultRenderTextureFormat()
{
    return MetalUsesWideColorGamut() ? 27 : 0;
}
