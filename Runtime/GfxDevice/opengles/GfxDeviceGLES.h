#pragma once
// GfxDeviceGLES: the graphics device on OpenGL ES 2, OpenGL ES 3 and desktop OpenGL core. It
// implements the device slots by driving GL through its GLApi and the cached state of
// GLDeviceState: render states are interned and reach GL only where they differ, matrices are
// mirrored into the "VirelStereoGlobals" uniform block, draws bind the vertex attributes of
// their declaration and count themselves in the frame statistics, and frames go through the
// frame-buffer manager of the current context (the headless back buffer unless the platform
// gives the context a display surface of its own).
//
// One device per process, made by CreateGfxDeviceGLES and destroyed through its owner (the
// device globals' DestroyGfxDevice, or the caller in tests). It is always used directly, on
// the thread that owns its GL context; AcquireThreadOwnership and ReleaseThreadOwnership hand
// the context over. The platform layer's part (the master context, presenting) comes through
// GfxDeviceGLESHooks.h. Bad requests are logged and ignored; the device never throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLDeviceState.h"
#include "Runtime/GfxDevice/opengles/SurfaceStorageGLES.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

class GlslGpuProgramGLES;
struct TextureUploadDesc;
class GLDeviceState;

// The device's state record while a device exists (set by Init).
extern GLDeviceState* gGLDeviceState;
struct GpuProgramBuiltinMatrixParam;

// The stereo values reach the shaders in the device's StereoSupport blocks (StereoSupport.h),
// uniform buffers "VirelStereoGlobals" (the mono values, also fed from the device's own matrices)
// and "VirelStereoGlobals_LeftRight" (per eye): the device is the blocks' implementation.

class GfxDeviceGLES : public GfxThreadableDevice, public FramebufferDeviceGLES
{
public:
    enum
    {
        kEyeLeft = 0,
        kEyeRight = 1,
        kEyeNone = 2,
        kDefaultHeadlessBackBufferSize = 64,
    };

    GfxDeviceGLES();
    ~GfxDeviceGLES() override;

    // Slot 252: takes the master context, starts GL at the level (lowered to what the context
    // gives), installs the context's back buffer and the default state, sets up the stereo
    // buffers and tells the device-event listeners. Always true.
    bool Init(int level) override;

    // The size of the headless back buffer made for a context that has no display surface of
    // the platform's (the frame a headless run renders into); read when a context is first
    // used.
    static void SetHeadlessBackBufferSize(int width, int height);
    // The framebuffer of the current context's headless back buffer; 0 where it has none.
    uint32_t GetHeadlessBackBufferFramebuffer() const;

    GLApi& GetApi() { return m_Api; }
    GLDeviceState& GetDeviceState() { return m_DeviceState; }
    ConstantBufferSetGLES& GetConstantBuffers() { return m_ConstantBuffers; }
    GLContextTable* GetContexts() { return m_Contexts; }
    FramebufferManagerGLES* GetCurrentFramebufferManager();
    int GetCurrentEye() const { return m_CurrentEye; }
    int GetEyeMask() const { return m_EyeMask; }
    bool IsStereoSaved() const { return GetStereoSupport().HasSavedConstantBuffer(); }
    // Block 0 the mono values, 1 the per-eye values, 2 the saved copy of block 1.
    const uint8_t* GetStereoBlock(int block) const { return GetStereoSupport().GetBlock(block); }
    int GetStereoBufferIndex(int which) const { return m_StereoBufferIndex[which]; }
    GlslGpuProgramGLES* GetBoundProgram() const { return m_Program; }
    ComputeGLES& GetCompute() { return m_Compute; }

    // Writes the current target's colour to a PNG file, opaque as a screen shows it (a headless
    // run's frame for people to look at); false, logged, when it cannot.
    bool WriteCurrentTargetPNG(const char* path);

    // The frame-buffer manager's calls back into the device.
    void ClearWithState(bool color, bool depth, bool stencil, const float rgba[4], float depthValue,
                        int stencilValue) override;
    void RegeneratePendingMips() override;
    void AddMipRegeneration(RenderSurfaceBase* surface) override;
    void RemoveMipRegeneration(RenderSurfaceBase* surface) override;

    // Lifetime, invalidation and plug-in hooks.
    void InvalidateState() override;
    void BeforePluginCallback() override;
    void AfterPluginCallback() override;
    int GetContextLevel() override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    // Does nothing: GL projections are never flipped by the device.
    void SetInvertProjectionMatrix(bool enable) override;
    void BlendBarrier() override;

    // Pipeline state.
    const CachedBlendState* CreateBlendState(const BlendStateDesc& desc) override;
    const CachedDepthState* CreateDepthState(const DepthStateDesc& desc) override;
    const CachedStencilState* CreateStencilState(const StencilStateDesc& desc) override;
    const CachedRasterState* CreateRasterState(const RasterStateDesc& desc) override;
    void SetBlendState(const CachedBlendState* state) override;
    void SetRasterState(const CachedRasterState* state) override;
    void SetDepthState(const CachedDepthState* state) override;
    void SetStencilState(const CachedStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(int cullMode) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() override;

    // Matrices and stereo.
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void UpdateViewProjectionMatrix() override;
    void SetStereoViewport(int eye, const RectInt& rect) override;
    void SetStereoScissorRects(const RectInt rects[2]) override;
    void SetupStereoConstantBuffers(int leftBufferName, int rightBufferName, int sharedBufferName, int size) override;
    void SetStereoActiveEye(int eye) override;
    void SetStereoMode(int mode) override;

    // Winding, viewport, scissor, textures and shader parameters.
    void SetInvertWinding(bool invert) override;
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override;
    RectInt GetScissorRect() override;
    void SetTextures(int shaderStage, int count, const GfxTextureBinding* textures) override;
    void SetTextureParams(TextureHandle texture, const GfxTextureParams& params) override;
    void ApplyShaderProperties(const ShaderPropertySheet& properties) override;

    // GPU programs, buffers and draws.
    GpuProgram* CreateGpuProgram(int programType, const core::string& source,
                                 GpuProgramCreationOutput& output) override;
    bool IsProgramTypeUnusable(int programType) const override;
    bool IsShaderStageActive(int stage) override;
    void DestroySubProgram(ShaderSubProgram* subProgram) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    void UpdateConstantBuffer(int bufferName, int size, const void* data) override;
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override;
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int flags) override;
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override;
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout& layout) override;
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override;
    void DrawBuffersIndirect(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                             VertexDeclaration* declaration, uint32_t channelMask, int topology,
                             ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset) override;

    // GPU skinning through transform feedback (GfxDeviceGLESSkinning.cpp): pose buffers only
    // where the capabilities offer GPU skinning.
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, SkinningJobRecord* record) override;
    void SkinOnGPU(const GPUSkinningInfo& info) override;

    // Render surfaces.
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    void DiscardContents(RenderSurfaceBase*& surface) override;
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() override;
    int GetActiveRenderTargetCount() override;
    void SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    int GetRenderSurfaceRecordSize(bool color) override;
    bool CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat) override;
    bool CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat) override;
    void DestroyRenderSurfaceBacking(RenderSurfaceBase* surface) override;
    void AliasRenderSurface(RenderSurfaceBase* copy, TextureHandle sourceTexture) override;
    bool IsRenderTargetSizeSupported(int width, int height) override;

    // Textures.
    void UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format) override;
    void UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureHandle texture) override;
    void RegisterNativeTexture(TextureHandle texture, void* nativeTexture, int dimension) override;
    void UnregisterNativeTexture(TextureHandle texture) override;
    void UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width, int height,
                              int elementCount, int format, int mipCount, uint32_t uploadFlags) override;
    // elementSize: the bytes of one face's levels.
    void UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size, int cubeCount,
                                int format, int mipCount, uint32_t uploadFlags) override;
    void GenerateMips(RenderSurfaceBase* color) override;
    // Copies need copy-image support; without it they check and log but copy nothing.
    void CopyTexture(TextureHandle source, TextureHandle destination) override;
    void CopyTextureElement(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                            TextureHandle destination, int destinationElement, int destinationMip,
                            int destinationExtra) override;
    void CopyTextureRegion(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra, int sourceX,
                           int sourceY, int width, int height, TextureHandle destination, int destinationElement,
                           int destinationMip, int destinationExtra, int destinationX, int destinationY) override;
    SparseTextureInfo CreateSparseTexture(TextureHandle texture, int width, int height, int format,
                                          int mipCount) override;
    void UpdateSparseTextureTile(TextureHandle texture, int tileX, int tileY, int mip, const uint8_t* data,
                                 int dataSize, int value) override;
    void SetTextureDebugName(TextureHandle texture, const char* name) override;
    void SetRenderSurfaceDebugName(RenderSurfaceBase* surface, const char* name) override;
    // The GL name; null for an unknown id.
    void* GetNativeTexturePointer(TextureHandle texture) override;
    void IssuePluginCustomTextureUpdate(GfxPluginEventFunc callback, GfxPluginTextureUpdateParams& params) override;

    // Frames, validity and thread ownership.
    int GetPresentTiming() override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentToScreen() override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void Flush() override;
    void FinishRendering() override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    // Read-back, draw hooks.
    bool CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba) override;
    bool ReadbackImage(ImageRef& image, int x, int y, int width, int height, int destinationX,
                       int destinationY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                               int height) override;
    void BeforeDrawCall() override;
    void AfterDrawCall() override;
    void SetDisplaySurface(GfxDisplaySurface* surface) override;

    // Statistics, depth bias, debug names.
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    void SetBufferDebugName(GfxBuffer* buffer, const char* name) override;
    void SetGpuProgramDebugName(GpuProgram* program, const char* name) override;
    void ReloadResources() override;

    // Defaults, native access and plug-in events.
    int GetDefaultHDRRenderTextureFormat() override;
    void* GetNativeVertexBufferPointer(GfxBuffer* buffer) override;
    void* GetNativeIndexBufferPointer(GfxBuffer* buffer) override;
    void IssuePluginEventAndData(GfxPluginEventFunc callback, int eventId, void* data, size_t dataSize) override;
    void IssuePluginEvent(GfxPluginEventFunc callback, const void* parameterBlock) override;

    // Geometry-less draws, stereo eyes, displays.
    void DrawNullGeometry(int topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(int topology, ComputeBufferHandle arguments, uint32_t argumentsOffset) override;
    void DrawNullGeometryIndexed(int topology, GfxBuffer* indexBuffer, int indexCount, int instanceCount,
                                 int baseVertex) override;
    void DrawNullGeometryIndexedIndirect(int topology, GfxBuffer* indexBuffer, ComputeBufferHandle arguments,
                                         uint32_t argumentsOffset) override;
    void SetBackBufferEye(int eye) override;
    void InvalidateBackBufferDepthStencil(int value) override;
    bool GetDeviceReadyFlag() override;
    bool AdvancesDynamicVBOAtFrameEnd() override;
    void FillTransientRecord(GfxTransientRecord*& out, GfxTransientRecord* source, int value) override;
    void ReleaseTransientRecord(GfxTransientRecord*& record) override;
    DynamicVBO* CreateDynamicVBO() override;

    // Render passes.
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override;

    // Compute buffers, random-write targets, compute programs and dispatch (ComputeGLES).
    void* GetNativeComputeBufferPointer(ComputeBufferHandle buffer) override;
    void SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset) override;
    void GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset) override;
    void SetComputeBufferCounterValue(ComputeBufferHandle buffer, uint32_t value) override;
    void CopyComputeBufferCount(ComputeBufferHandle source, ComputeBufferHandle destination,
                                uint32_t destinationOffset) override;
    void SetRandomWriteTargetTexture(int index, TextureHandle texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferHandle buffer) override;
    void ClearRandomWriteTargets() override;
    bool HasRandomWriteTargets() override;
    ComputeProgram* CreateComputeProgram(const uint8_t* code, size_t size) override;
    void DestroyComputeProgram(ComputeProgram* program) override;
    void ReflectComputeProgram(ComputeProgram* program, ComputeProgramParamDesc& params,
                               ComputeProgramReflection& output, bool keepExisting) override;
    void CreateComputeConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* outBuffers) override;
    void DestroyComputeConstantBuffers(int count, ComputeBufferHandle* buffers) override;
    void SetComputeUniform(ComputeProgram* program, const ComputeProgramParam& param, int byteSize,
                           const void* data) override;
    void UpdateComputeConstantBuffers(int count, ComputeBufferHandle* buffers, uint32_t dirtyMask, const uint8_t* data,
                                      const uint32_t* sizes, const uint32_t* offsets, const int* bindings) override;
    void SetComputeResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                             const ComputeRandomWriteBindings& randomWrites) override;
    void SetComputeProgram(ComputeProgram* program) override;
    void DispatchComputeProgram(ComputeProgram* program, int x, int y, int z) override;
    void DispatchComputeProgramIndirect(ComputeProgram* program, ComputeBufferHandle arguments,
                                        uint32_t argumentsOffset) override;

    // Threadable slots.
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParamLayout* const* layouts,
                              const uint8_t* parameterBuffer) override;

private:
    // A builtin matrix the bound program reads: where (a loose uniform's location, or a byte
    // offset in one of constantBuffers) and how (as four vectors or one matrix).
    struct BuiltinMatrixBinding
    {
        bool present;
        const GpuProgramBuiltinMatrixParam* record;
        int bufferIndex; // -1: a loose uniform
    };

    struct HeadlessBackBufferRecord
    {
        EAGLContextHandle context;
        HeadlessBackBufferGLES backBuffer;
    };

    FramebufferManagerGLES& Framebuffers();
    void UploadStereoValue(int bufferIndex, uint32_t offset, const void* data, uint32_t size);
    void UploadBuiltinMatrix(const BuiltinMatrixBinding& binding, const Matrix4x4f& matrix);
    void ApplyStereoViewport(int eye);
    void SwitchEye(int eye);
    void DrawRanges(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount, const GfxDrawRange* ranges,
                    int rangeCount, const VertexDeclarationGLES& declaration, uint32_t channelMask,
                    bool attributesBound, bool instancedStereo);
    void BindAttributes(const GfxVertexStream* streams, int streamCount, const VertexDeclarationGLES& declaration,
                        uint32_t channelMask, uint32_t baseVertex, int vertexCount);
    void CheckGeometryTopology(int topology);
    void MarkBuffersUsed(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount);
    void ReapplySRGBWrite();
    void EnsureHeadlessBackBuffer(EAGLContextHandle context);
    void UploadWholeTexture(TextureHandle texture, GLenum target, const TextureUploadDesc& desc);

    GLContextTable* m_Contexts;
    GLApi m_Api;
    GLDeviceState m_DeviceState;
    ConstantBufferSetGLES m_ConstantBuffers;
    ComputeGLES m_Compute;
    bool m_BuiltinMatricesDirty;
    bool m_ScissorOn;
    bool m_SRGBWriteRequested;
    bool m_SRGBWriteApplied;
    int m_TargetIsLinear;
    RectInt m_Viewport;
    RectInt m_Scissor;
    RectInt m_NonStereoViewport;
    VertexDeclarationCacheGLES m_VertexDeclarations;

    GlslGpuProgramGLES* m_Program;
    const GpuProgramParamLayout* m_Layout;
    dynamic_array<uint8_t> m_ParameterValues;
    BuiltinMatrixBinding m_MatrixBindings[6];

    dynamic_array<RenderSurfaceBase*> m_MipRegenList;
    dynamic_array<HeadlessBackBufferRecord> m_HeadlessBackBuffers;

    // The stereo blocks' uniform buffers, written as StereoSupport writes the blocks.
    class StereoBlocksGLES : public ISinglePassStereoImpl
    {
    public:
        explicit StereoBlocksGLES(GfxDeviceGLES& device) : m_Device(device) {}
        void ApplyViewport(const RectInt&) override {}
        void ScissorRectsChanged(const RectInt&, const RectInt&) override {}
        void ApplyScissor(const RectInt&) override {}
        void CreateConstantBlock(int block, int nameID, uint32_t size, const void* data) override;
        void UploadConstantBlock(int block, const void* data) override;
        void UpdateBlockMatrix(int block, uint32_t offset, const float (&matrix)[16]) override;
        void UpdateBlockVector(int block, uint32_t offset, const float (&vector)[4]) override;

    private:
        GfxDeviceGLES& m_Device;
    };
    StereoBlocksGLES m_StereoBlocks;
    int m_StereoBufferIndex[2];
    int m_CurrentEye;
    int m_EyeMask;
    bool m_TopologyWarningLogged;
    // A newly bound program has not received the builtin matrices yet.
    bool m_UploadAllMatrices;
};

// The device factory's entry for renderers 8 (OpenGL ES 2.0), 11 (OpenGL ES 3.x) and 17 (desktop
// OpenGL core): made under the label GfxDevice and initialised; null when Init fails.
GfxDeviceGLES* CreateGfxDeviceGLES(int renderer);
// The context level a renderer asks for.
GLContextLevel GetRequestedGLContextLevel(int renderer);
// The frame-buffer manager of the device's current context.
FramebufferManagerGLES* GetCurrentFramebufferManager(GfxDeviceGLES& device);
