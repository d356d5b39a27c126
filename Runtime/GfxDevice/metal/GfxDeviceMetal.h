#pragma once
// GfxDeviceMetal: the graphics device on Metal (the Metal kit: Vulkan on lavapipe here). It
// borrows the shell's Metal device, command queue and drawables through GfxDeviceMetalHooks.h,
// submits its work in command buffers made on the main display's queue, and keeps at most four
// frames in flight: a frame's commit waits for a free slot, and the command buffer's completion
// handler records the frame as completed and frees its slot.
//
// Made by CreateGfxDeviceMetal (the device table's Metal creator) and destroyed through its
// owner; used on the thread that owns it (the render thread behind the device client, or the
// main thread). The operations of the families not yet built on Metal (render passes, draws,
// render surfaces, read-back) answer as the null device does:
// they accept the call and draw nothing. Bad requests are logged and ignored.

#include "Kits/Metal/MTLObject.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"
#include "Runtime/GfxDevice/metal/MetalCommandContext.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"
#include "Runtime/GfxDevice/metal/MetalPipelines.h"
#include "Runtime/GfxDevice/metal/MetalSamplers.h"
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"
#include "Runtime/GfxDevice/metal/MetalStateCaches.h"

#include <map>

class MTLBuffer;
class MTLCommandBuffer;
class MTLDevice;

// The device-wide Metal device (the shell's, taken at creation); null without a Metal device.
MTLDevice* GetMetalDevice();
// The Metal device's open command buffer (the shell presents its drawable on it); null without
// a Metal device or between a commit and the next user.
MTLCommandBuffer* GetMetalDeviceCurrentCommandBuffer();
void SetMetalDevice(MTLDevice* device);

// A buffer bound at one of a stage's buffer indices, and the offset of its bytes.
struct MetalBufferBinding
{
    MTLStrong<MTLBuffer> buffer;
    size_t offset = 0;
};

class GfxDeviceMetal : public NullGfxDevice
{
public:
    enum
    {
        kMaxBufferedFrames = 4,
        kBufferSlots = 31,
    };

    GfxDeviceMetal();
    ~GfxDeviceMetal() override;

    bool IsProgramTypeUnusable(int programType) const override;

    // The frame start: a new frame number, a command buffer, the shell's surfaces as the back
    // buffer, cleared by the first pass that draws to it, and the back buffer the target.
    void BeginFrameWithSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    // Submits the frame's command buffer once a frame slot is free.
    void CommitFrame();
    // The open command buffer, or null between a commit and the next user.
    MTLCommandBuffer* GetCurrentCommandBuffer() const { return m_Commands.GetCommandBuffer(); }
    MetalCommandContext& GetCommandContext() { return m_Commands; }
    const MetalFrameSemaphore& GetFrameSemaphore() const { return m_FrameSemaphore; }
    MTLBuffer* GetDefaultVertexAttributeBuffer() const { return m_DefaultVertexAttributeBuffer.Get(); }
    // The pool of the frame's constants and dynamic geometry.
    MetalScratchBuffer& GetScratchPool() { return m_ScratchPool; }
    DynamicVBO* CreateDynamicVBO() override;
    // The frame statistics handed to the shell at the last present.
    const MetalFrameStatistics& GetLastPresentStatistics() const { return m_LastPresent; }

    // Frames.
    int GetPresentTiming() override { return 1; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentToScreen() override;
    bool IsValidState() override { return true; }
    void Flush() override;
    void FinishRendering() override;
    bool Init(int level) override;

    // The current target is the back buffer while render passes are not built on Metal.
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() override;
    int GetActiveRenderTargetCount() override { return 1; }
    void* GetNativeGfxDevice() override;
    int GetDefaultRenderTextureFormat() override;
    int GetDefaultHDRRenderTextureFormat() override { return 2; }

    // Buffers: vertex, index and compute buffers, compute ones also found by id.
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override;
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int flags) override;
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override;
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    void SetBufferDebugName(GfxBuffer* buffer, const char* name) override;
    void* GetNativeVertexBufferPointer(GfxBuffer* buffer) override;
    void* GetNativeIndexBufferPointer(GfxBuffer* buffer) override;
    void* GetNativeComputeBufferPointer(ComputeBufferHandle buffer) override;
    void SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset) override;
    void GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset) override;
    void SetComputeBufferCounterValue(ComputeBufferHandle buffer, uint32_t value) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout& layout) override;
    BufferMetal* FindComputeBuffer(ComputeBufferHandle buffer) const;

    // Textures.
    void RegisterNativeTexture(TextureHandle texture, void* nativeTexture, int dimension) override;
    void UnregisterNativeTexture(TextureHandle texture) override;
    void UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format) override;
    void UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureHandle texture) override;
    void UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width, int height,
                              int elementCount, int format, int mipCount, uint32_t uploadFlags) override;
    void UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size, int cubeCount,
                                int format, int mipCount, uint32_t uploadFlags) override;
    void* GetNativeTexturePointer(TextureHandle texture) override;
    void SetTextureParams(TextureHandle texture, const GfxTextureParams& params) override;
    void SetTextures(int shaderStage, int count, const GfxTextureBinding* textures) override;

    // Render states: handles of cached descriptors. Setting a depth or stencil state that
    // differs from the current one marks the depth-stencil state dirty; a new raster state
    // marks the raster state dirty. The draws read and clear the flags.
    const CachedBlendState* CreateBlendState(const BlendStateDesc& desc) override;
    const CachedDepthState* CreateDepthState(const DepthStateDesc& desc) override;
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc) override;
    const CachedRasterState* CreateRasterState(const RasterStateDesc& desc) override;
    void SetBlendState(const CachedBlendState* state) override;
    void SetRasterState(const CachedRasterState* state) override;
    void SetDepthState(const CachedDepthState* state) override;
    void SetStencilState(const CachedStencilState* state, int stencilRef) override;
    const CachedBlendState* GetCurrentBlendState() const { return m_BlendState; }
    const CachedRasterState* GetCurrentRasterState() const { return m_RasterState; }
    const CachedDepthState* GetCurrentDepthState() const { return m_DepthState; }
    const CachedStencilState* GetCurrentStencilState() const { return m_StencilState; }
    int GetCurrentStencilRef() const { return m_StencilRef; }
    bool IsRasterStateDirty() const { return m_RasterStateDirty; }
    bool IsDepthStencilStateDirty() const { return m_DepthStencilStateDirty; }
    void ClearRenderStateDirtyFlags() { m_RasterStateDirty = m_DepthStencilStateDirty = false; }
    // The depth-stencil state of the key, made on first use.
    MTLDepthStencilState* GetDepthStencilState(const MetalDepthStencilKey& key);
    size_t GetDepthStencilStateCount() const { return m_DepthStencilStates.GetCount(); }

    // The pipeline of the key, made on the first request when both programs are there; a
    // pipeline Metal refused stays null without a new message. Destroying a program takes out
    // every pipeline built with it.
    MTLRenderPipelineState* GetRenderPipeline(const MetalRenderPipelineKey& key);
    size_t GetRenderPipelineCount() const { return m_RenderPipelines.GetCount(); }
    // The kernel function's pipeline, made on the first request (null when Metal refused it).
    MTLComputePipelineState* GetComputePipeline(MTLFunction* function);
    size_t GetComputePipelineCount() const { return m_ComputePipelines.GetCount(); }
    void DestroyGpuProgram(GpuProgram* program) override;

    // The render targets the passes draw into, as the pass setup gives them; the index of their
    // format is found again at the next FindRenderPassFormat.
    void SetRenderTargetFormats(const MetalRenderTargetFormats& targets);
    int FindRenderPassFormat();
    const MetalRenderPassFormatTable& GetRenderPassFormats() const { return m_RenderPassFormats; }

    // Programs: Metal programs (types 23 and 24) from their program blobs (GpuProgramMetal.h).
    GpuProgram* CreateGpuProgram(int programType, const core::string& source,
                                 GpuProgramCreationOutput& output) override;
    void SetGpuProgramDebugName(GpuProgram* program, const char* name) override;
    // Binds a buffer at a stage's buffer index (0-30; stage 0 compute, 1 vertex, 2 fragment) on
    // the stage's open encoder, and records it with its offset. Out-of-range requests are
    // refused, logged.
    void BindBuffer(int stage, MTLBuffer* buffer, size_t offset, int index);
    // BindBuffer with a compute buffer's data; an id without a buffer is refused, logged.
    void BindComputeBuffer(int stage, int index, ComputeBufferHandle buffer);
    const MetalBufferBinding& GetBufferBinding(int stage, int index) const;

    // A render encoder opened on the frame's buffer gets the remembered textures and samplers.
    MTLRenderCommandEncoder* BeginRenderEncoder(const MTLRenderPassDescriptor* descriptor);
    void EndRenderEncoder() { m_Commands.EndRenderEncoder(); }
    MetalTextureBindings& GetTextureBindings() { return m_TextureBindings; }

private:
    static void QueueChanged(void* device);

    MetalCommandContext m_Commands;
    MetalTextureBindings m_TextureBindings;
    MetalBufferBinding m_BufferBindings[3][kBufferSlots];
    MetalFrameSemaphore m_FrameSemaphore;
    MetalScratchBuffer m_ScratchPool;
    std::map<uint32_t, BufferMetal*> m_ComputeBuffers;
    VertexDeclarationCacheMetal m_VertexDeclarations;
    MTLStrong<MTLBuffer> m_DefaultVertexAttributeBuffer;
    MetalStateHandles m_StateHandles;
    MetalDepthStencilCache m_DepthStencilStates;
    MetalRenderPassFormatTable m_RenderPassFormats;
    MetalRenderPipelineCache m_RenderPipelines;
    MetalComputePipelineCache m_ComputePipelines;
    MetalRenderTargetFormats m_RenderTargetFormats = {};
    int m_RenderPassFormatIndex = -1;
    const CachedBlendState* m_BlendState = nullptr;
    const CachedRasterState* m_RasterState = nullptr;
    const CachedDepthState* m_DepthState = nullptr;
    const CachedStencilState* m_StencilState = nullptr;
    int m_StencilRef = 0;
    bool m_RasterStateDirty = true;
    bool m_DepthStencilStateDirty = true;
    MetalFrameStatistics m_LastPresent = {};
};
