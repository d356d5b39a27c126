#pragma once
// GfxDevice: the one graphics device through which every rendering part of the engine draws.
// Its operations are the slots of GfxDeviceSlots.h, declared here in their fixed order; the
// slots with a base body or no-op are implemented by this class, the required ones by every
// concrete device (the OpenGL ES and Metal back ends, the render-thread client and the
// recording device of the tests).
//
// Threads: the main-thread device (GetGfxDevice) is used by the main thread only; the real
// device belongs to the thread recorded in the device globals (the render thread while the
// client runs threaded). The texture-id and compute-buffer-id counters and GetDynamicVBO are
// safe from any thread.
// Ownership: objects the device returns (state objects, vertex declarations, render surfaces,
// buffers) belong to the device until given back through the matching slot. The device is
// created under a memory label and destroyed with it (DestroyGfxDevice).
// Failure: operations never throw; bad requests are logged and ignored or answered with a
// neutral value.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDeviceSlots.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/RenderPassSetup.h"
#include "Runtime/GfxDevice/StereoSupport.h"

// The renderer types this engine makes a device for, numbered as the data and the shell know
// them: X(name, number) gives kGfxRenderer<name>. The device creators (CreateGfxDevice.cpp)
// are checked against this list when they compile.
// clang-format off
#define VIREL_GFX_RENDERER_TYPES(X) \
    X(Null, 4) \
    X(OpenGLES20, 8) \
    X(OpenGLES3x, 11) \
    X(Metal, 16) \
    X(OpenGLCore, 17)
// clang-format on

#define VIREL_GFX_RENDERER_ENUMERATOR(name, number) kGfxRenderer##name = number,
enum GfxRendererType : int32_t
{
    VIREL_GFX_RENDERER_TYPES(VIREL_GFX_RENDERER_ENUMERATOR)
};
#undef VIREL_GFX_RENDERER_ENUMERATOR

// The default vertex buffers serve vertex channels a mesh lacks.
enum DefaultVertexBufferKind
{
    kDefaultVertexBufferColorAndUV = 0,
    kDefaultVertexBufferBlack = 1,
    kDefaultVertexBufferNormalTangent = 2,
    kDefaultVertexBufferKindCount = 3,
};
struct DefaultVertexBuffer
{
    GfxBuffer* buffer;
    int stride;
};

class ImmediateModeState;

#define VIREL_GFX_DECLARE_Destructor(name, result, params)
#define VIREL_GFX_DECLARE_Body(name, result, params) virtual result name params;
#define VIREL_GFX_DECLARE_NoOp(name, result, params) virtual result name params;
#define VIREL_GFX_DECLARE_Required(name, result, params) virtual result name params = 0;
#define VIREL_GFX_DECLARE_SLOT(slot, name, result, params, args, kind, command)                                        \
    VIREL_GFX_DECLARE_##kind(name, result, params)

class GfxDevice
{
public:
    explicit GfxDevice(MemoryLabel label);
    // Slots 0 and 1. Finishes with the dynamic VBO and the buffer list; a concrete device calls
    // ReleaseDeviceResources from its own destructor first, while its slots are in effect.
    virtual ~GfxDevice();
    GfxDevice(const GfxDevice&) = delete;
    GfxDevice& operator=(const GfxDevice&) = delete;

    VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_DECLARE_SLOT)

    // The checked entry points of render targets and render passes. A request that fails its
    // checks is logged as an error and dropped; a failed BeginRenderPass leaves the device
    // outside any pass. Otherwise they keep the pass bookkeeping and call slots 246-249.
    void SetRenderTargets(const RenderTargetSetup& setup);
    void BeginRenderPass(const RenderPassSetup& setup);
    void NextSubPass();
    void EndRenderPass();
    // The state behind the immediate-mode slots 159-165; null once the device resources are
    // released.
    ImmediateModeState* GetImmediateMode() { return m_Immediate; }
    // The sub-pass being drawn, -1 outside a pass.
    int GetCurrentSubPass() const { return m_RenderPass.currentSubPass; }
    const GfxRenderPassState& GetRenderPassState() const { return m_RenderPass; }
    int GetRenderTargetMipLevel() const { return m_State.mipLevel; }
    int GetRenderTargetCubeFace() const { return m_State.cubeFace; }
    int GetRenderTargetDepthSlice() const { return m_State.depthSlice; }

    // Whether programs of the type cannot be made on this device (the shader loader then drops
    // the variant). The base makes no programs: every known type is unusable, and a type outside
    // the known range is left for CreateGpuProgram to report.
    virtual bool IsProgramTypeUnusable(int programType) const;

    // The next id of the process-wide texture-id counter that CreateTextureID draws from; any
    // thread, with or without a device.
    static TextureHandle NextTextureID();

    MemoryLabel GetMemoryLabel() const { return m_MemoryLabel; }
    // A number no other device of the process has had (never 0): what keeps the state objects it
    // made can tell them from those of a device made later at the same address.
    uint32_t GetSerial() const { return m_Serial; }
    GfxRendererType GetRenderer() const { return static_cast<GfxRendererType>(m_RendererType); }
    bool IsThreadable() const { return m_IsThreadable; }
    bool IsRecordingDisplayList() const { return m_IsRecordingDisplayList; }
    int GetMaxBufferedFrames() const { return m_MaxBufferedFrames; }
    int GetStencilRefWithoutState() const { return m_StencilRef; }
    bool IsInsideFrame() const { return m_State.insideFrame; }
    bool GetInvertProjectionMatrix() const { return m_State.invertProjection; }
    bool GetUserBackfaceMode() const { return m_State.userBackface; }
    int GetForceCullMode() const { return m_State.forceCullMode; }
    bool IsStateDirty() const { return m_State.stateDirty; }
    void ClearStateDirty() { m_State.stateDirty = false; }
    int GetStereoMode() const { return m_State.stereoMode; }
    uint8_t GetMatrixChangeMask() const { return m_MatrixChangeMask; }
    void ClearMatrixChangeMask() { m_MatrixChangeMask = 0; }

    BuiltinShaderParams& GetBuiltinParams() { return m_State.builtins; }
    GfxDeviceStats& GetFrameStats() { return m_Stats; }
    GfxDeviceStats& GetSavedFrameStats() { return m_SavedStats; }
    StereoSupport& GetStereoSupport() { return m_Stereo; }
    const StereoSupport& GetStereoSupport() const { return m_Stereo; }

    // The device's dynamic VBO, created through CreateDynamicVBO on first use (once, even when
    // several threads ask at the same time); null when the device could not create one.
    DynamicVBO* GetDynamicVBO();
    // Gives back the pending geometry-job chunk first.
    void ReleaseDynamicVBO();
    // The geometry jobs of slots 75-78, and the pool their handles come from.
    GeometryJobTracker& GetGeometryJobTracker() { return m_GeometryJobs; }
    GenerationIndexPool& GetGeometryJobHandles() { return m_GeometryJobHandles; }
    // A buffer of at least vertexCount vertices of the kind's default values, grown to powers of
    // two and reused while large enough; {null, 0} for an unknown kind.
    DefaultVertexBuffer GetDefaultVertexBuffer(int kind, int vertexCount);
    RectInt GetStereoViewport(int eye) const { return m_Stereo.GetViewport(eye); }
    int GetStereoActiveEye() const { return m_State.activeStereoEye; }
    // Whether a camera renders both eyes (the per-eye matrices are kept around full-screen draws).
    void SetStereoEnabled(bool enabled) { m_StereoEnabled = enabled; }
    bool IsStereoEnabled() const { return m_StereoEnabled; }
    // While set, SetViewMatrix and SetProjectionMatrix also set both eyes' view or projection.
    void SetStereoMirrorsMono(bool mirror) { m_Stereo.SetStereoMirrorsMono(mirror); }
    bool GetStereoMirrorsMono() const { return m_Stereo.GetStereoMirrorsMono(); }
    // The builtin stereo vectors: 0 and 1 the eyes' viewports, 2 and 3 their scissor rectangles.
    RectInt GetBuiltinVectorParam(int index) const { return m_Stereo.GetBuiltinVectorParam(index); }
    // A projection as given to SetProjectionMatrix, turned into the device's clip space.
    void AdjustProjectionForDevice(Matrix4x4f& matrix);

    // The device's list of live buffers: the back ends link each buffer they create and unlink
    // it when deleted.
    void LinkBuffer(GfxBuffer* buffer);
    void UnlinkBuffer(GfxBuffer* buffer);
    const ListElement& GetBufferList() const { return m_BufferList; }

    // A fence of a render job that WaitForRecordedRenderJobs waits for.
    void AddRecordedRenderJobFence(const JobTicket& fence);
    size_t GetRecordedRenderJobFenceCount() const { return m_RenderJobFences.size(); }

    // A new record of the surface's kind holding a copy of it with a new texture id, sharing the
    // surface's backing.
    RenderSurfaceBase* CloneRenderSurfaceWithID(const RenderSurfaceBase* surface, TextureHandle newTexture);

    // Runs the device-created callbacks (GfxDeviceResetCallbacks.h) on this device, once; what
    // makes the main-thread device calls it when the device is ready to draw.
    void RunCreatedCallbacks();
    bool HasRunCreatedCallbacks() const { return m_RanCreatedCallbacks; }

    // Releases what the base built with the device's own slots: after the device-releasing
    // callbacks (when the created ones ran), it finishes the geometry jobs, then frees the
    // dynamic VBO, the default vertex buffers and the back-buffer records. Every concrete device
    // calls it from its destructor.
    void ReleaseDeviceResources();

protected:
    void SetRendererType(GfxRendererType type) { m_RendererType = type; }
    void SetThreadable(bool threadable) { m_IsThreadable = threadable; }
    void SetRecordingDisplayList(bool recording) { m_IsRecordingDisplayList = recording; }
    void SetInsideFrame(bool inside) { m_State.insideFrame = inside; }
    void SetStateDirty() { m_State.stateDirty = true; }
    void SetUserBackfaceFlag(bool enable) { m_State.userBackface = enable; }
    void SetForceCullModeValue(int cullMode) { m_State.forceCullMode = cullMode; }
    void SetStereoModeValue(int mode) { m_State.stereoMode = mode; }

private:
    // The open batch of slots 80-82.
    struct DynamicBatchingState
    {
        double startTime = 0.0;
        uint32_t shaderChannels = 0;
        uint32_t channelMask = 0;
        uint32_t stride = 0;
        VertexDeclaration* declaration = nullptr;
        uint32_t maxVertices = 0;
        uint32_t maxIndices = 0; // quads counted as their triangles
        int topology = 0;
        uint32_t meshes = 0;
        uint32_t indices = 0;
        uint32_t vertices = 0;
        bool open = false;
        DynamicVBOChunkHandle chunk;
        uint8_t* vertexWrite = nullptr;
        uint16_t* indexWrite = nullptr;
    };

    void ResetState();
    void InitializeRenderPassState();
    GfxDevice& ProjectionConverter();
    RenderSurfaceBase* CreateRenderSurface(bool color, TextureHandle texture, int width, int height, int samples,
                                           int depth, int dimension, int format, uint32_t createFlags);

    StereoSupport m_Stereo;
    bool m_StereoEnabled;
    MemoryLabel m_MemoryLabel;
    uint32_t m_Serial;
    GfxRenderStateSnapshot m_State;
    uint8_t m_MatrixChangeMask; // bit 0 view changed, bit 1 projection changed
    GfxDeviceStats m_Stats;
    GfxDeviceStats m_SavedStats;
    bool m_IsRecordingDisplayList;
    bool m_IsThreadable;
    GfxBuffer* m_DefaultVertexBuffers[kDefaultVertexBufferKindCount];
    int32_t m_StencilRef;
    int32_t m_RendererType;
    int32_t m_MaxBufferedFrames;
    RenderSurfaceBase* m_BackBufferColor;
    RenderSurfaceBase* m_BackBufferDepth;
    ImmediateModeState* m_Immediate;
    dynamic_array<JobTicket> m_RenderJobFences;
    GfxRenderPassState m_RenderPass;
    DynamicVBO* m_DynamicVBO;
    GeometryJobTracker m_GeometryJobs;
    DynamicBatchingState m_DynamicBatching;
    GenerationIndexPool m_GeometryJobHandles;
    ListElement m_BufferList;
    ComputeShader* m_SkinningShader;
    int m_SkinningPropertyIDs[5];
    // "_VirelFBInput0" to "_VirelFBInput7": the textures through which sub-passes read their
    // input attachments.
    int32_t m_FramebufferInputIDs[8];
    bool m_RanCreatedCallbacks;
};

// The base of the devices that may run on the render thread (the two real back ends). It
// refuses SetShadersMainThread: its shaders come through SetShadersThreadable.
class GfxThreadableDevice : public GfxDevice
{
public:
    explicit GfxThreadableDevice(MemoryLabel label);

    void SetShadersMainThread(const GfxShaderPrograms& programs, const ShaderPropertySheet& properties,
                              const GfxPassParameters& passParameters) override;

    VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_DECLARE_SLOT)
};

#undef VIREL_GFX_DECLARE_SLOT
#undef VIREL_GFX_DECLARE_Destructor
#undef VIREL_GFX_DECLARE_Body
#undef VIREL_GFX_DECLARE_NoOp
#undef VIREL_GFX_DECLARE_Required

// The front face is clockwise exactly when one of the two winding flips is in effect: the
// user's back-face mode or the current object's odd negative scale.
inline bool IsFrontFaceClockwise(bool userBackface, bool invertWinding)
{
    return userBackface != invertWinding;
}

// Device globals, written at device creation and shutdown on the main thread.
GfxDevice& GetGfxDevice();
bool IsGfxDevicePresent();
void SetGfxDevice(GfxDevice* device);
GfxDevice& GetRealGfxDevice();
bool IsRealGfxDevicePresent();
void SetRealGfxDevice(GfxDevice* device);
void SetRealGfxDeviceThreadOwnership(ThreadId thread);
bool IsRealGfxDeviceThread();
void SetRealGfxDeviceOwnedByWorker(bool owned);
bool IsRealGfxDeviceOwnedByWorker();
// Destroys the main-thread device (then the compute shaders' device state, the texture-id map,
// the low-resolution blit helper and the capability record's strings); DestroyRealGfxDevice
// destroys the real device.
void DestroyGfxDevice();
void DestroyRealGfxDevice();
// WaitForRecordedRenderJobs on the main-thread device.
void CompleteGfxDeviceJobs();

// Converts a rectangle between bottom-left and top-left origins inside a target of the given
// height, clipping what reaches past the top.
void FlipRectVertically(RectInt& rect, int targetHeight);
// The largest rectangle with the source's proportions centred in the destination.
RectInt FitRectPreservingAspect(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight);

enum GfxReloadFlags : uint32_t
{
    kGfxReloadRenderTextures = 1 << 0,
    kGfxReloadShaders = 1 << 1,
    kGfxReloadTextures = 1 << 2,
};
// Textures first, then the shader-reload error, then render textures.
void ReloadGraphicsResources(uint32_t flags);
