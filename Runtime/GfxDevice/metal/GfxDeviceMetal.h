#pragma once
// GfxDeviceMetal: the graphics device on Metal (the Metal kit: Vulkan on lavapipe here). It
// borrows the shell's Metal device, command queue and drawables through GfxDeviceMetalHooks.h,
// submits its work in command buffers made on the main display's queue, and keeps at most four
// frames in flight: a frame's commit waits for a free slot, and the command buffer's completion
// handler records the frame as completed and frees its slot.
//
// Made by CreateGfxDeviceMetal (the device table's Metal creator) and destroyed through its
// owner; used on the thread that owns it (the render thread behind the device client, or the
// main thread). Render passes open lazily, at the first draw or clear that needs one
// (GfxDeviceMetalPasses.cpp); draws set only the encoder state that changed
// (GfxDeviceMetalDraws.cpp). The operations not built on Metal answer as the null device
// does: they accept the call and draw nothing. Bad requests are logged and ignored.

#include "Kits/Metal/MTLObject.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/RandomWriteTargets.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"
#include "Runtime/GfxDevice/metal/MetalCommandContext.h"
#include "Runtime/GfxDevice/metal/MetalConstantBuffers.h"
#include "Runtime/GfxDevice/metal/MetalFinalBlit.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"
#include "Runtime/GfxDevice/metal/MetalPipelines.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"
#include "Runtime/GfxDevice/metal/MetalSamplers.h"
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"
#include "Runtime/GfxDevice/metal/MetalStateCaches.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <cstring>
#include <map>

class ImageBuffer;
class MTLBuffer;
class MTLCommandBuffer;
class MTLComputePipelineState;
class MTLDepthStencilState;
class MTLDevice;
class MTLLibrary;
class MTLRenderPipelineState;

// The device-wide Metal device (the shell's, taken at creation); null without a Metal device.
MTLDevice* GetMetalDevice();
// The Metal device's open command buffer (the shell presents its drawable on it); null without
// a Metal device or between a commit and the next user.
MTLCommandBuffer* GetMetalDeviceCurrentCommandBuffer();
void SetMetalDevice(MTLDevice* device);

// A compute kernel on the Metal device: its pipeline and the threadgroup size its dispatches
// run with (the last three words of its program blob).
struct MetalComputeProgram : ComputeProgram
{
    MTLStrong<MTLComputePipelineState> pipeline;
    uint32_t threadgroupSize[3] = {1, 1, 1};
};

// A buffer bound at one of a stage's buffer indices, and the offset of its bytes.
struct MetalBufferBinding
{
    MTLStrong<MTLBuffer> buffer;
    size_t offset = 0;
};

// The depth and stencil a pass clears to when its load actions say so.
struct MetalDepthStencilClear
{
    float depth = 0.0f;
    uint32_t stencil = 0;
};

// Where the stages' layouts read one builtin matrix: the stages using it, and per stage the
// matrix's byte offset in its constant buffer and that buffer's index (-1: none).
struct MetalBuiltinGroup
{
    uint32_t stageMask = 0;
    int32_t offset[6] = {};
    int32_t bufferIndex[6] = {-1, -1, -1, -1, -1, -1};
};

// Whether a program's constant buffer is the one of the name the device fills itself (the
// per-draw or a stereo buffer): never for an unnamed buffer or a name that did not resolve, both
// -1, so such a buffer keeps its own values.
inline bool IsMetalDeviceFilledBuffer(int32_t bufferName, int32_t deviceName)
{
    return deviceName != -1 && bufferName == deviceName;
}

// What an indirect draw reads of its argument block on the CPU.
struct MetalIndirectArguments
{
    uint32_t count; // vertices, or indices
    uint32_t instances;
    uint32_t first; // first vertex
};

// The clear quad's pipeline fits the pass's attachments.
struct MetalClearPipelineKey
{
    uint32_t colors[8];
    uint32_t depth, stencil, samples, writesColor;
    bool operator<(const MetalClearPipelineKey& other) const { return std::memcmp(this, &other, sizeof(*this)) < 0; }
};

// What one texture copy takes: slices [firstSlice, + sliceCount) and levels [firstLevel, +
// levelCount) of the source at the origin, width x height x depth at the first level (halved
// per level after it, at least a block), into the destination's slices and levels from its
// own first ones.
struct MetalCopyRange
{
    uint32_t firstSlice = 0, sliceCount = 1, firstLevel = 0, levelCount = 1;
    uint32_t destinationSlice = 0, destinationLevel = 0;
    uint32_t x = 0, y = 0, z = 0;
    uint32_t destinationX = 0, destinationY = 0, destinationZ = 0;
    uint32_t width = 0, height = 0, depth = 1;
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

    // Render targets and passes (GfxDeviceMetalPasses.cpp). Setting targets that differ from
    // the current ones in their surfaces, mip level, face or slice ends the open pass; the same
    // targets with other actions change an unopened pass's actions and leave an open one alone.
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override;
    void ApplyRenderTargets(const RenderTargetSetup& setup, const float (*clearColors)[4],
                            const MetalDepthStencilClear* depthClear);
    void BeginRenderPassImpl(const RenderPassSetup& setup) override;
    void NextSubPassImpl() override;
    void EndRenderPassImpl() override;
    using GfxDevice::BeginRenderPass;
    using GfxDevice::EndRenderPass;
    // Opens the pass with the targets' actions, the clear flags' targets cleared instead.
    void BeginRenderPass(uint32_t clearFlags, const float* color, float depth, uint32_t stencil);
    // Ends the open pass (auto-mipmapped targets get their mips); unless keeping the targets,
    // the back buffer becomes the target again.
    void EndRenderPass(bool keepTargets);
    void EnsureRenderPass();
    bool IsRenderPassOpen() const { return m_PassOpen; }
    const RenderTargetSetup& GetCurrentSetup() const { return m_Setup; }
    // The subpass remap words the next draws' fragment functions are specialised by.
    uint32_t GetInputRemap() const { return m_InputRemap; }
    uint32_t GetOutputRemap() const { return m_OutputRemap; }
    // Clears through the load actions before any draw, else with a quad over the viewport at
    // the requested depth and stencil.
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() override;
    int GetActiveRenderTargetCount() override { return m_Setup.colorCount; }
    void SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    // Metal records (MetalRenderSurfaces.h) copy their textures with references of their own.
    void CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source) override;
    int GetRenderSurfaceRecordSize(bool color) override;
    void DeallocRenderSurface(RenderSurfaceBase* surface) override;
    // Viewport and scissor in the engine's terms (y up); on the back buffer the device's are
    // flipped into Metal's (y down).
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override { return m_ScissorEnabled; }
    RectInt GetScissorRect() override { return m_EngineScissor; }
    const RectInt& GetDeviceViewport() const { return m_DeviceViewport; }
    const RectInt& GetDeviceScissor() const { return m_DeviceScissor; }
    void SetInvertWinding(bool invert) override;

    // Shaders, constants and draws (GfxDeviceMetalDraws.cpp).
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParamLayout* const* layouts,
                              const uint8_t* parameterBuffer) override;
    void ApplyShaderProperties(const ShaderPropertySheet& properties) override;
    bool IsShaderStageActive(int stage) override;
    void DestroySubProgram(ShaderSubProgram* subProgram) override;
    void BeforeDrawCall() override;
    // The pipeline of the current programs, targets and vertex layout set on the encoder with
    // the state that changed; false (the draw skipped) when there is none.
    bool PrepareDraw(VertexDeclaration* declaration, const GfxVertexStream* streams, int streamCount,
                     uint32_t channelMask);
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override;
    void DrawBuffersIndirect(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                             VertexDeclaration* declaration, uint32_t channelMask, int topology,
                             ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset) override;
    void DrawNullGeometry(int topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(int topology, ComputeBufferHandle arguments, uint32_t argumentsOffset) override;
    void DrawNullGeometryIndexed(int topology, GfxBuffer* indexBuffer, int indexCount, int instanceCount,
                                 int baseVertex) override;
    void DrawNullGeometryIndexedIndirect(int topology, GfxBuffer* indexBuffer, ComputeBufferHandle arguments,
                                         uint32_t argumentsOffset) override;
    void SetInvertProjectionMatrix(bool enable) override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(int cullMode) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() override { return m_Wireframe; }
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    MetalConstantBufferUploader& GetConstantUploader() { return m_Uploader; }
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
    void CopyComputeBufferCount(ComputeBufferHandle source, ComputeBufferHandle destination,
                                uint32_t destinationOffset) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout& layout) override;
    BufferMetal* FindComputeBuffer(ComputeBufferHandle buffer) const;

    // Compute (GfxDeviceMetalCompute.cpp). A program's blob is the kit's kernel source
    // ("computeMain") followed by its threadgroup size as three little-endian 32-bit words; a
    // blob shorter than those words, a source that does not compile or a size beyond the
    // pipeline's threads gives no program, logged. Each dispatch needs its own
    // SetComputeProgram, which opens the compute encoder that the dispatch ends. A buffer's
    // counter (its hidden first word) is bound where a slot's counter binding says.
    ComputeProgram* CreateComputeProgram(const uint8_t* code, size_t size) override;
    void DestroyComputeProgram(ComputeProgram* program) override;
    void SetComputeProgram(ComputeProgram* program) override;
    void UpdateComputeConstantBuffers(int count, ComputeBufferHandle* buffers, uint32_t dirtyMask, const uint8_t* data,
                                      const uint32_t* sizes, const uint32_t* offsets, const int* bindings) override;
    void SetComputeResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                             const ComputeRandomWriteBindings& randomWrites) override;
    void DispatchComputeProgram(ComputeProgram* program, int x, int y, int z) override;
    void DispatchComputeProgramIndirect(ComputeProgram* program, ComputeBufferHandle arguments,
                                        uint32_t argumentsOffset) override;
    // Random-write targets, bound to the fragment stage before each draw.
    void SetRandomWriteTargetTexture(int index, TextureHandle texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferHandle buffer) override;
    void ClearRandomWriteTargets() override;
    bool HasRandomWriteTargets() override { return m_RandomWrites.HasAny(); }
    const RandomWriteTargets& GetRandomWriteTargets() const { return m_RandomWrites; }
    MetalComputeProgram* GetCurrentComputeProgram() const { return m_ComputeProgram; }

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
    // Copies, mips, resolves and labels (GfxDeviceMetalCopies.cpp). A copy of a missing texture
    // does nothing; slices or levels outside either texture, and formats neither blit nor draw
    // converts between, are refused, logged.
    void CopyTexture(TextureHandle source, TextureHandle destination) override;
    void CopyTextureElement(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                            TextureHandle destination, int destinationElement, int destinationMip,
                            int destinationExtra) override;
    void CopyTextureRegion(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra, int sourceX,
                           int sourceY, int width, int height, TextureHandle destination, int destinationElement,
                           int destinationMip, int destinationExtra, int destinationX, int destinationY) override;
    // False when nothing was copied.
    bool CopyTextureRange(const MetalTextureCopyPair& pair, const MetalCopyRange& range);
    // The levels of a mipmapped colour surface from its first.
    void GenerateMips(RenderSurfaceBase* color) override;
    // The current depth target's first level copied into the depth surface's texture.
    void ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    // The surface's next pass does not load what it holds.
    void DiscardContents(RenderSurfaceBase*& surface) override;
    // Labels: " MSAA" after the name of a multisampled texture, "<label> resolved" on the
    // texture it resolves into. A surface whose backing failed keeps its labels.
    void SetTextureDebugName(TextureHandle texture, const char* name) override;
    void SetRenderSurfaceDebugName(RenderSurfaceBase* surface, const char* name) override;
    // The callback fills the texture's first level (event 7, begin) when it gives texels in
    // the format it was told; it always gets event 8 (end).
    void IssuePluginCustomTextureUpdate(GfxPluginEventFunc callback, GfxPluginTextureUpdateParams& params) override;
    MetalFinalBlit& GetFinalBlit() { return m_FinalBlit; }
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

    // Render surfaces and read-back (GfxDeviceMetalSurfaces.cpp). Surfaces get their textures
    // from their descriptions (MetalSurfaceTextures.h). Reading pixels ends the pass and waits
    // for the GPU to finish the frame's work so far; a rectangle is clipped to the surface (and
    // to the image or texture written), nothing being read or written outside them, and one
    // that keeps nothing is refused, logged.
    bool CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat) override;
    bool CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat) override;
    void DestroyRenderSurfaceBacking(RenderSurfaceBase* surface) override;
    // The Metal flags of the surface (bit 2: keep its contents, single-sample).
    void SetRenderSurfaceBackendValue(RenderSurfaceBase* surface, int value) override;
    // The pass's store action resolves multisampled colour: the destination only takes the
    // texture the source resolves into (or the source's own), under its texture id.
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    // The back buffer's pixels as RGBA32, bottom row first.
    bool CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba) override;
    // The current colour target's pixels, bottom row first, converted into the image's format at
    // its (destinationX, destinationY); false for a memoryless target.
    bool ReadbackImage(ImageRef& image, int x, int y, int width, int height, int destinationX,
                       int destinationY) override;
    // The current colour target's pixels into the render texture's surface at its origin.
    void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                               int height) override;
    // The surface's pixels in the rectangle (the engine's, y up unless the projection is
    // inverted) in its read-back format, top row first; the rectangle is clipped to the surface
    // in place. False (logged) when nothing could be read.
    bool ReadSurfacePixels(RenderSurfaceBase* surface, RectInt& rect, ImageBuffer& image);

    // Stereo (GfxDeviceMetalStereo.cpp). Multi-pass stereo starts at the left eye, in its
    // viewport; leaving it gives the viewport from before it back.
    void SetStereoMode(int mode) override;
    void SetStereoViewport(int eye, const RectInt& rect) override;
    // Kept per eye, and the current eye's scissor turned on.
    void SetStereoScissorRects(const RectInt rects[2]) override;
    // The eye draws go to: 0 left, 1 right, 2 not drawing per eye.
    int GetCurrentEye() const { return m_CurrentEye; }
    // The 1088-byte "VirelStereoGlobals" values: per eye while drawing per eye (the inactive
    // eye's projections zero in single-pass stereo), else the mono matrices for both eyes.
    void FillStereoGlobals(uint8_t* block);

private:
    static void QueueChanged(void* device);
    // Reads the surface's texels in the rectangle of texture rows (top row first) of the level,
    // ending the pass and waiting for the GPU first; the rectangle must lie inside the level.
    bool ReadTexturePixels(RenderSurfaceBase* surface, const RectInt& rect, ImageBuffer& image, uint32_t level);
    // The level of the surface's texture that read-backs take: the bound mip of the current
    // colour target, else 0.
    uint32_t ReadLevel(RenderSurfaceBase* surface, const MTLTexture* source);
    // The engine rectangle of the surface into the image at (destinationX, destinationY), rows
    // flipped and converted into the image's format; clipped to both.
    bool ReadSurfaceIntoImage(RenderSurfaceBase* surface, int x, int y, int width, int height, const ImageRef& image,
                              int destinationX, int destinationY);
    // The current targets keep what was drawn when their pass opens again.
    void ResetTargetLoadActions();
    // The stereo values into the current programs' "VirelStereoGlobals" and
    // "VirelStereoEyeIndex" buffers in the block.
    void WriteStereoConstantBuffers();
    void ResetViewportToTarget(bool byMip);
    void ApplyViewportAndScissor();
    void ApplyViewport();
    void ApplyScissor();
    void InvalidateEncoderState();
    bool TargetIsBackBuffer() const;
    int TargetHeight() const;
    void DrawClearQuad(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil);
    void ForgetProgram(const GpuProgram* program);
    void WriteBuiltinGroup(int group, const Matrix4x4f& matrix);
    void BindConstantBuffers();
    bool WriteDrawCallInfo(uint32_t firstInstance, uint32_t instanceCount);
    bool HasDrawCallInfo() const;
    void BindStreams(const GfxVertexStream* streams, int streamCount, uint32_t baseVertex);
    void IssueRanges(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, bool doubleInstances);
    void SwitchEye();
    // The compute encoder with the current program's pipeline set; null when there is none.
    MTLComputeCommandEncoder* ReadyComputeEncoder();
    void BindRandomWriteTargets();
    bool ReadIndirectArguments(BufferMetal& buffer, uint32_t offset, bool indexed, MetalIndirectArguments* arguments);
    // Through the GPU's indirect-buffer draws, or with the arguments read on the CPU.
    void DrawIndirect(GfxBuffer* indexBuffer, int topology, BufferMetal& arguments, uint32_t argumentsOffset,
                      const MetalIndirectArguments* cpuArguments);

    MetalCommandContext m_Commands;
    MetalTextureBindings m_TextureBindings;
    MetalBufferBinding m_BufferBindings[3][kBufferSlots];
    MetalFrameSemaphore m_FrameSemaphore;
    MetalScratchBuffer m_ScratchPool;
    MetalConstantBufferUploader m_Uploader;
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
    // Whether a frame was started on the shell's display surfaces: each present starts the next,
    // and the first frame begun before any present starts its own.
    bool m_DisplayFrameStarted = false;

    // The pass: the targets, their clear values, the viewport and scissor (the engine's and the
    // device's), and the remap words of a native render pass's subpass.
    RenderTargetSetup m_Setup = {};
    float m_ClearColors[8][4] = {};
    MetalDepthStencilClear m_DepthClear;
    RectInt m_EngineViewport = {0, 0, 0, 0};
    RectInt m_EngineScissor = {0, 0, 0, 0};
    RectInt m_DeviceViewport = {0, 0, 0, 0};
    RectInt m_DeviceScissor = {0, 0, 0, 0};
    bool m_ScissorEnabled = false;
    bool m_PassOpen = false;
    bool m_InvertWinding = false;
    bool m_DrawsIntoDrawable = false;
    uint32_t m_InputRemap = 0x01234567u;
    uint32_t m_OutputRemap = 0x01234567u;
    int m_DepthAttachmentIndex = -1;
    MTLStrong<MTLLibrary> m_ClearLibrary;
    std::map<MetalClearPipelineKey, MTLStrong<MTLRenderPipelineState>> m_ClearPipelines;
    MTLStrong<MTLDepthStencilState> m_ClearDepthStencil[4];
    // Grabs and copies into textures of another format.
    MetalFinalBlit m_FinalBlit;

    // Shaders and draws.
    GpuProgramMetal* m_Programs[6] = {};
    const GpuProgramParamLayout* m_Layouts[6] = {};
    MetalBuiltinGroup m_BuiltinGroups[6];
    bool m_WriteAllBuiltinGroups = true;
    dynamic_array<uint8_t> m_ParameterValues;
    int32_t m_DrawCallInfoName = -1;
    MTLRenderPipelineState* m_LastRenderPipeline = nullptr; // compared, never used
    int m_EncoderStencilRef = -1;
    uint32_t m_FirstStreamIndex = 0;
    bool m_DrawUsesDefaultStream = false;
    bool m_Wireframe = false;
    int m_CurrentEye = 2;

    // Compute and random-write targets.
    MetalComputeProgram* m_ComputeProgram = nullptr;
    dynamic_array<MetalComputeProgram*> m_ComputePrograms{kMemGfxDevice}; // every one made and not destroyed
    MTLComputePipelineState* m_LastComputePipeline = nullptr;             // compared, never used
    RandomWriteTargets m_RandomWrites;
};
