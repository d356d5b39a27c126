/*
 * Implements the OpenGL and OpenGL ES graphics device on top of three helpers: the API wrapper
 * that issues GL calls, the device state that caches what has been applied, and one framebuffer
 * manager per GL context. Init acquires the master context, builds the context table and routes
 * through SetDisplaySurface, which is also how later context switches arrive. State setters hand
 * descriptors to the device state, while viewport, scissor and clears go to the current context's
 * framebuffer manager. Because the caches must match GL, code that may have changed GL behind them
 * ends in InvalidateState. Most methods need Init to have run and a registered context to be
 * current.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <cstring>
#include <vector>

// Points at the state of the device that ran Init last. The destructor resets it only if it still
// points at its own state, so destroying an older device does not cut off a newer one.
GLDeviceState* gGLDeviceState = nullptr;

namespace
{
// Shared by all devices and read when a context gets its headless back buffer. A later change
// leaves buffers that already exist at their old size.
int s_HeadlessWidth = GfxDeviceGLES::kDefaultHeadlessBackBufferSize;
int s_HeadlessHeight = GfxDeviceGLES::kDefaultHeadlessBackBufferSize;

// Maps a context level to the renderer family that covers it. A level outside the three ranges,
// such as kGLLevelNone, keeps the renderer passed as current.
GfxRendererType RendererForLevel(int level, GfxRendererType current)
{
    if (level == kGLLevelES20)
        return kGfxRendererOpenGLES20;
    if (level >= kGLLevelES30 && level <= kGLLevelES31AEP)
        return kGfxRendererOpenGLES3x;
    if (level >= kGLLevelGL32 && level <= kGLLevelGL45)
        return kGfxRendererOpenGLCore;
    return current;
}

const char* LevelName(int level)
{
    // The range check comes first because the level is used to look up the info table; a level
    // outside it gets a generic name instead.
    if (level < kGLLevelES20 || level > kGLLevelGL45)
        return " <OpenGL>";
    const GLLevelInfo& info = GetGLLevelInfo(level);
    return IsCommandLineSwitchSet("force-clamped") ? info.clampedDisplayName : info.displayName;
}

} // namespace

// Chooses the level to ask for, not the one the driver finally gives. Desktop GL asks for the
// highest level, 4.5, and an unknown renderer yields kGLLevelNone.
GLContextLevel GetRequestedGLContextLevel(int renderer)
{
    switch (renderer)
    {
    case kGfxRendererOpenGLES20:
        return kGLLevelES20;
    case kGfxRendererOpenGLCore:
        return kGLLevelGL45;
    case kGfxRendererOpenGLES3x:
    {
        const int api = GLESGetSelectedRenderingAPI();
        // A selected API of 2 to 5 becomes level 1 to 4, so 3 gives level 2. Other values fall
        // back to ES 3.1 with the extension pack. The cast relies on the enum's order, so
        // renumbering the levels breaks this mapping.
        return api >= 2 && api <= 5 ? static_cast<GLContextLevel>(api - 1) : kGLLevelES31AEP;
    }
    default:
        return kGLLevelNone;
    }
}

// The caller owns the returned device and must be ready for null. When Init reports failure the
// half-built device goes through the normal destructor, which therefore has to cope with members
// that Init did not set.
GfxDeviceGLES* CreateGfxDeviceGLES(int renderer)
{
    const GLContextLevel level = GetRequestedGLContextLevel(renderer);
    GfxDeviceGLES* device = VIREL_NEW(GfxDeviceGLES, kMemGfxDevice)();
    if (!device->Init(level))
    {
        VIREL_DELETE(device, kMemGfxDevice);
        return nullptr;
    }
    return device;
}

FramebufferManagerGLES* GetCurrentFramebufferManager(GfxDeviceGLES& device)
{
    return device.GetCurrentFramebufferManager();
}

// Each dimension is checked on its own: 0 by 720 gives the default width with a height of 720.
void GfxDeviceGLES::SetHeadlessBackBufferSize(int width, int height)
{
    s_HeadlessWidth = width > 0 ? width : kDefaultHeadlessBackBufferSize;
    s_HeadlessHeight = height > 0 ? height : kDefaultHeadlessBackBufferSize;
}

GfxDeviceGLES::GfxDeviceGLES()
    : GfxThreadableDevice(kMemGfxDevice), m_Contexts(nullptr), m_Compute(*this, m_Api, m_DeviceState),
      m_BuiltinMatricesDirty(true), m_ScissorOn(false), m_SRGBWriteRequested(false), m_SRGBWriteApplied(false),
      m_TargetIsLinear(0), m_Viewport{0, 0, 0, 0}, m_Scissor{0, 0, 0, 0}, m_NonStereoViewport{0, 0, 0, 0},
      m_Program(nullptr), m_Layout(nullptr), m_ParameterValues(kMemGfxDevice), m_MipRegenList(kMemGfxDevice),
      m_HeadlessBackBuffers(kMemGfxDevice), m_StereoBlocks(*this), m_CurrentEye(kEyeNone), m_EyeMask(3),
      m_TopologyWarningLogged(false), m_UploadAllMatrices(true)
{
    std::memset(m_MatrixBindings, 0, sizeof(m_MatrixBindings));
    // An index of -1 means the stereo block has no uniform buffer yet; UploadStereoValue drops
    // writes until CreateConstantBlock stores a real index.
    m_StereoBufferIndex[0] = m_StereoBufferIndex[1] = -1;
    SetThreadable(true);
}

// Teardown runs with the master context current, since GL objects can be deleted only through a
// current context. The order matters: resources first, then the per-context records, and the
// master context's own objects near the end.
GfxDeviceGLES::~GfxDeviceGLES()
{
    GLESMakeMasterContextCurrent();
    // Plug-ins hear of the shutdown before anything is released, so they can still free their own
    // GL objects in a live context.
    InvokeGfxDeviceEventCallbacks(nullptr, GetRenderer(), kGfxDeviceEventShutdown);
    ReleaseSkinningPrograms();
    ReleaseDeviceResources();
    ReleaseDynamicVBO();
    m_ConstantBuffers.Clear();
    m_Compute.Shutdown();
    // Sampler objects are released only while this device's API wrapper is the global one; the
    // next check protects another device's compute object in the same way.
    if (gGLApi == &m_Api)
        m_DeviceState.ReleaseSamplerObjects(m_Api);
    if (GetCurrentComputeGLES() == &m_Compute)
        SetCurrentComputeGLES(nullptr);
    m_VertexDeclarations.Clear();
    // The table is null if Init never got as far as making it, and then there are no headless
    // buffers or records to destroy.
    if (m_Contexts != nullptr)
    {
        // The manager is reached through the context table, so the headless buffers have to be
        // destroyed through it before DestroyContextRecords runs.
        FramebufferManagerGLES* manager = GetCurrentFramebufferManager();
        for (HeadlessBackBufferRecord& record : m_HeadlessBackBuffers)
        {
            // Another context's back buffer went with that context.
            if (manager != nullptr && record.context == m_Api.GetCurrentContext())
                DestroyHeadlessBackBuffer(*manager, record.backBuffer);
        }
        m_HeadlessBackBuffers.clear();
        DestroyContextRecords(*m_Contexts);
        VIREL_DELETE(m_Contexts, kMemGfxDevice);
        m_Contexts = nullptr;
    }
    if (DataBufferPoolGLES::Exists())
        DataBufferPoolGLES::Shutdown();
    GLESReleaseMasterContextObjects();
    if (gGLDeviceState == &m_DeviceState)
        gGLDeviceState = nullptr;
}

// Brings the device up in dependency order: a current context, the API wrapper with its
// capabilities, the context's record, then default state. Capabilities are read only after
// m_Api.Init, and the final event goes out once the rest is in place.
bool GfxDeviceGLES::Init(int requestedLevel)
{
    GLESAcquireMasterContext();
    gGLDeviceState = &m_DeviceState;
    SetRendererType(RendererForLevel(requestedLevel, GetRenderer()));

    m_Contexts = VIREL_NEW(GLContextTable, kMemGfxDevice)();
    m_Contexts->device = this;
    GLContextLevel level = static_cast<GLContextLevel>(requestedLevel);
    m_Api.Init(level);
    // GL clips depth to -1..1: projections stay in that range.
    GetGraphicsCaps().usesMinusOneToOneDepth = true;

    const EAGLContextHandle context = GLESGetCurrentContext();
    // The surface pointer here is just the context handle in disguise, and SetDisplaySurface casts
    // it back. The call must follow the creation of m_Contexts, because without a table it returns
    // at once and no framebuffer manager would be set up.
    SetDisplaySurface(reinterpret_cast<GfxDisplaySurface*>(static_cast<uintptr_t>(context)));

    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.hasKHRDebug)
        m_Api.InsertDebugMessage("OPENGL LOG: GfxDeviceGLES::Init - CreateMasterGraphicsContext\n");
    // The handle is a context address: it is printed whole, not cut to 32 bits.
    PrintConsole("OPENGL LOG: Creating OpenGL%s%d.%d graphics device ; Context level %s ; Context handle %p\n",
                 IsGLESLevel(level) ? " ES " : " ", caps.glMajorVersion, caps.glMinorVersion, LevelName(level),
                 reinterpret_cast<void*>(static_cast<uintptr_t>(context)));

    // No driver here needs the colour-mask workaround: a blend state that writes no colour
    // masks every channel.
    m_DeviceState.ResetDefaults(false);
    m_Compute.Reset();
    SetCurrentComputeGLES(&m_Compute);
    // Runs after the context is registered, so that the reset reaches the current context's record
    // and the framebuffer manager rebinds.
    InvalidateState();

    SetUserBackfaceFlag(false);
    m_DeviceState.SetInvertCulling(false);
    GfxDevice::SetGlobalDepthBias(0.0f, 0.0f);
    m_DeviceState.SetGlobalDepthBias(0.0f, 0.0f);
    SetStateDirty();

    // Stereo: the blocks become this device's uniform buffers, with the eye-index buffers.
    GetStereoSupport().InitializeSinglePassStereo(&m_StereoBlocks, this);
    m_CurrentEye = kEyeNone;

    InvokeGfxDeviceEventCallbacks(nullptr, GetRenderer(), kGfxDeviceEventInitialize);
    return true;
}

// Returns null before Init has made the context table and after the destructor has dropped it.
// Callers that can run at those times test the result; others use Framebuffers(), which
// dereferences it unchecked.
FramebufferManagerGLES* GfxDeviceGLES::GetCurrentFramebufferManager()
{
    // The leading :: is needed: inside the class the bare name finds this member, which takes no
    // argument, and hides the free function that takes the table.
    return m_Contexts != nullptr ? ::GetCurrentFramebufferManager(*m_Contexts) : nullptr;
}

FramebufferManagerGLES& GfxDeviceGLES::Framebuffers()
{
    // Init made the master context's record; every slot runs with a registered context.
    return *GetCurrentFramebufferManager();
}

uint32_t GfxDeviceGLES::GetHeadlessBackBufferFramebuffer() const
{
    const EAGLContextHandle context = GLESGetCurrentContext();
    for (const HeadlessBackBufferRecord& record : m_HeadlessBackBuffers)
        if (record.context == context)
            return record.backBuffer.framebuffer;
    // Zero is GL's name for the default framebuffer, returned when the current context has no
    // headless buffer of its own.
    return 0;
}

// Keeps at most one headless buffer per context. The context must already be current, because the
// buffer is made through the current context's manager. If creation fails no record is added, and
// the lookup above then returns 0.
void GfxDeviceGLES::EnsureHeadlessBackBuffer(EAGLContextHandle context)
{
    for (const HeadlessBackBufferRecord& record : m_HeadlessBackBuffers)
    {
        if (record.context == context)
            return;
    }
    HeadlessBackBufferRecord record;
    record.context = context;
    if (CreateHeadlessBackBuffer(Framebuffers(), s_HeadlessWidth, s_HeadlessHeight, record.backBuffer))
        m_HeadlessBackBuffers.push_back(record);
}

// Slot 171: the context (the display surface's) becomes the device's current one.
void GfxDeviceGLES::SetDisplaySurface(GfxDisplaySurface* surface)
{
    if (m_Contexts == nullptr)
        return;
    const EAGLContextHandle context = static_cast<EAGLContextHandle>(reinterpret_cast<uintptr_t>(surface));
    // Has to be read before SwitchContext, which may add the record; asked afterwards, a new
    // context would look known and miss its headless back buffer.
    const bool known = m_Contexts->records.find(context) != m_Contexts->records.end();
    SwitchContext(*m_Contexts, m_Api, context);
    // GL state belongs to a context, so what was applied in the previous one says nothing about
    // this one.
    m_DeviceState.ForgetApplied();
    RegeneratePendingMips();
    FramebufferManagerGLES& manager = Framebuffers();
    if (!known)
        EnsureHeadlessBackBuffer(context);
    SetBackBufferSurfaces(&manager.GetDefaultColor(), &manager.GetDefaultDepth());
    manager.ActivateSetup(FramebufferManagerGLES::kDefaultSetup, false);
}

// Lifetime, invalidation and plug-in hooks.

void GfxDeviceGLES::InvalidateState()
{
    GfxDevice::InvalidateState();
    m_BuiltinMatricesDirty = true;
    m_UploadAllMatrices = true;
    m_DeviceState.SetForcedCullMode(-1);
    m_DeviceState.SetInvertCulling(false);
    m_DeviceState.ForgetApplied();
    if (m_Contexts != nullptr && m_Contexts->current != nullptr)
        m_Api.ResetState(*m_Contexts->current);
    // Only the applied flag is cleared. The request survives, so the next ReapplySRGBWrite turns
    // sRGB writes back on if they were wanted.
    m_SRGBWriteApplied = false;
    m_DeviceState.ApplyFrontFace();
    if (FramebufferManagerGLES* manager = GetCurrentFramebufferManager())
        manager->ForceRebind();
}

void GfxDeviceGLES::BeforePluginCallback()
{
    // Target changes are deferred, so a waiting one is applied now; otherwise the plug-in would
    // draw into the previous target.
    if (FramebufferManagerGLES* manager = GetCurrentFramebufferManager())
        manager->ApplyPending();
    m_Api.CheckErrors("OPENGL NATIVE PLUG-IN ERROR", __FILE__, __LINE__);
}

// A plug-in may leave GL in a state the caches know nothing about. Dropping them makes later
// setters issue their calls again instead of skipping them as redundant.
void GfxDeviceGLES::AfterPluginCallback()
{
    m_Api.CheckErrors("OPENGL NATIVE PLUG-IN ERROR", __FILE__, __LINE__);
    InvalidateState();
}

int GfxDeviceGLES::GetContextLevel()
{
    return GetGraphicsCaps().glContextLevel;
}

void GfxDeviceGLES::SetInvertProjectionMatrix(bool enable)
{
    (void)enable;
}

void GfxDeviceGLES::BlendBarrier()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The barrier matters only for advanced blend modes without coherent support, where
    // overlapping draws are not ordered by the hardware.
    if (caps.hasAdvancedBlend && !caps.hasAdvancedBlendCoherent && m_Api.gl.glBlendBarrier != nullptr)
        m_Api.gl.glBlendBarrier();
}

void GfxDeviceGLES::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    Framebuffers().Clear(clearFlags, color, depth, stencil);
}

// Clears with every write mask forced on, through state objects like any other, so that the
// applied states stay what GL has.
void GfxDeviceGLES::ClearWithState(bool color, bool depth, bool stencil, const float rgba[4], float depthValue,
                                   int stencilValue)
{
    GLbitfield mask = 0;
    if (color)
    {
        // Starts from the applied description so that only the write masks differ. Mask 15 is
        // 1+2+4+8, one bit for each of the four colour channels.
        BlendStateDesc desc;
        const CachedBlendState* applied = m_DeviceState.GetAppliedBlend();
        if (applied != nullptr)
            desc = applied->desc;
        else
            desc = m_DeviceState.GetNoColorBlend()->desc;
        for (BlendTargetDesc& target : desc.renderTargets)
            target.writeMask = 15;
        m_DeviceState.SetBlendState(m_DeviceState.CreateBlendState(desc), 1, false);
        mask |= GL_COLOR_BUFFER_BIT;
        if (GetGraphicsCaps().hasNVCoverageSample)
            mask |= 0x8000;
    }
    if (depth)
    {
        const CachedDepthState* applied = m_DeviceState.GetAppliedDepth();
        // Writing is switched on while the applied compare function is kept, or 0 when no depth
        // state has been applied yet.
        DepthStateDesc desc = {1, applied != nullptr ? applied->depthFunc : uint8_t(0)};
        m_DeviceState.SetDepthState(m_DeviceState.CreateDepthState(desc), false);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil)
    {
        const CachedStencilState* applied = m_DeviceState.GetAppliedStencil();
        StencilStateDesc desc;
        std::memset(&desc, 0, sizeof(desc));
        if (applied != nullptr)
            desc = applied->desc;
        else
            desc.readMask = 255;
        // 255 opens all eight stencil bits for writing; a narrower mask would leave the remaining
        // bits uncleared. The current reference value is passed on unchanged.
        desc.writeMask = 255;
        SetStencilState(m_DeviceState.CreateStencilState(desc), m_DeviceState.GetStencilRef());
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    // The forced states stay applied after the clear. Nothing here puts the earlier ones back, so
    // a later draw must set the states it needs.
    m_Api.Clear(mask, rgba, false, stencilValue, depthValue);
}

// Pipeline state.

const CachedBlendState* GfxDeviceGLES::CreateBlendState(const BlendStateDesc& desc)
{
    return m_DeviceState.CreateBlendState(desc);
}

const CachedDepthState* GfxDeviceGLES::CreateDepthState(const DepthStateDesc& desc)
{
    return m_DeviceState.CreateDepthState(desc);
}

const CachedStencilState* GfxDeviceGLES::CreateStencilState(const StencilStateDesc& desc)
{
    return m_DeviceState.CreateStencilState(desc);
}

const CachedRasterState* GfxDeviceGLES::CreateRasterState(const RasterStateDesc& desc)
{
    return m_DeviceState.CreateRasterState(desc);
}

namespace
{
// What will be drawn into: the pending setup while a change waits, else the active one.
const RenderTargetSetup& CurrentSetup(FramebufferManagerGLES& manager)
{
    return manager.IsApplyPending() ? manager.GetPendingSetup() : manager.GetActiveSetup();
}
} // namespace

void GfxDeviceGLES::SetBlendState(const CachedBlendState* state)
{
    // A colour surface whose backing failed has no storage to write to, and the device state is
    // told so. An empty slot 0 does not count as missing. The answer is taken when the state is
    // set, from the setup that will be drawn into.
    const RenderTargetSetup& setup = CurrentSetup(Framebuffers());
    const bool firstColorMissing =
        setup.color[0] != nullptr && (setup.color[0]->flags & kSurfaceCreateBackingFailed) != 0;
    m_DeviceState.SetBlendState(state, GetActiveRenderTargetCount(), firstColorMissing);
}

void GfxDeviceGLES::SetRasterState(const CachedRasterState* state)
{
    m_DeviceState.SetRasterState(state);
}

void GfxDeviceGLES::SetDepthState(const CachedDepthState* state)
{
    const RenderTargetSetup& setup = CurrentSetup(Framebuffers());
    const bool depthMissing = setup.depth != nullptr && (setup.depth->flags & kSurfaceCreateBackingFailed) != 0;
    m_DeviceState.SetDepthState(state, depthMissing);
}

void GfxDeviceGLES::SetStencilState(const CachedStencilState* state, int stencilRef)
{
    m_DeviceState.SetStencilState(state, stencilRef);
}

// Brings GL in line with the requested flag and skips the call when nothing changed. Without write
// control there is no switch to flip, so only the applied flag follows the request.
void GfxDeviceGLES::ReapplySRGBWrite()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasSRGBTextures)
        return;
    const bool wanted = m_SRGBWriteRequested;
    if (wanted == m_SRGBWriteApplied)
        return;
    if (caps.hasSRGBWriteControl)
    {
        if (wanted)
            m_Api.EnableCapability(kGLFramebufferSRGB);
        else
            m_Api.DisableCapability(kGLFramebufferSRGB);
    }
    m_SRGBWriteApplied = wanted;
}

void GfxDeviceGLES::SetSRGBWrite(bool enable)
{
    m_SRGBWriteRequested = enable;
    ReapplySRGBWrite();
}

// Reports what can take effect, not just what was asked: a stored request still reads as false
// when either capability is absent.
bool GfxDeviceGLES::GetSRGBWrite()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.hasSRGBTextures && caps.hasSRGBWriteControl && m_SRGBWriteRequested;
}

void GfxDeviceGLES::SetUserBackfaceMode(bool enable)
{
    if (GetUserBackfaceMode() == enable)
        return;
    SetUserBackfaceFlag(enable);
    SetStateDirty();
    m_DeviceState.SetInvertCulling(enable);
}

void GfxDeviceGLES::SetInvertWinding(bool invert)
{
    m_DeviceState.SetWinding(invert);
}

void GfxDeviceGLES::SetForceCullMode(int cullMode)
{
    if (GetForceCullMode() == cullMode)
        return;
    SetForceCullModeValue(cullMode);
    SetStateDirty();
    // Re-applies the last raster state through the new filter.
    m_DeviceState.SetForcedCullMode(cullMode);
}

void GfxDeviceGLES::SetWireframe(bool enable)
{
    (void)enable;
}

bool GfxDeviceGLES::GetWireframe()
{
    return false;
}

void GfxDeviceGLES::SetGlobalDepthBias(float bias, float slopeBias)
{
    GfxDevice::SetGlobalDepthBias(bias, slopeBias);
    m_DeviceState.SetGlobalDepthBias(bias, slopeBias);
}

// Matrices: the base keeps them; the mono uniform block mirrors them for the shaders.

void GfxDeviceGLES::UploadStereoValue(int bufferIndex, uint32_t offset, const void* data, uint32_t size)
{
    // Negative means the block's buffer has not been created, so the value is dropped rather than
    // written to a wrong buffer.
    if (bufferIndex >= 0)
        m_ConstantBuffers.UpdateBytes(bufferIndex, offset, data, size);
}

void GfxDeviceGLES::StereoBlocksGLES::CreateConstantBlock(int block, int nameID, uint32_t size, const void* data)
{
    m_Device.m_StereoBufferIndex[block] = m_Device.m_ConstantBuffers.Create(nameID, size, data);
}

void GfxDeviceGLES::StereoBlocksGLES::UploadConstantBlock(int block, const void* data)
{
    m_Device.UploadStereoValue(m_Device.m_StereoBufferIndex[block], 0, data, kStereoBlockSize);
}

void GfxDeviceGLES::StereoBlocksGLES::UpdateBlockMatrix(int block, uint32_t offset, const float (&matrix)[16])
{
    // The parameter is a reference to an array, so sizeof gives the whole matrix: 16 floats of 4
    // bytes, 64 in all. With a pointer parameter it would shrink to the pointer's size.
    m_Device.UploadStereoValue(m_Device.m_StereoBufferIndex[block], offset, matrix, sizeof(matrix));
}

void GfxDeviceGLES::StereoBlocksGLES::UpdateBlockVector(int block, uint32_t offset, const float (&vector)[4])
{
    m_Device.UploadStereoValue(m_Device.m_StereoBufferIndex[block], offset, vector, sizeof(vector));
}

void GfxDeviceGLES::SetWorldMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetWorldMatrix(matrix);
    m_BuiltinMatricesDirty = true;
}

// The base runs first because the block values are read from the built-in parameters it maintains.
// A new view touches three entries: the view, its inverse and the view-projection product.
void GfxDeviceGLES::SetViewMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetViewMatrix(matrix);
    const BuiltinShaderParams& builtins = GetBuiltinParams();
    GetStereoSupport().WriteMonoBlockMatrix(kStereoBlockView, builtins.matrices[kShaderMatView]);
    GetStereoSupport().WriteMonoBlockMatrix(kStereoBlockInverseView, builtins.matrices[kShaderMatInvView]);
    GetStereoSupport().WriteMonoBlockMatrix(kStereoBlockViewProjection, builtins.matrices[kShaderMatViewProj]);
    m_BuiltinMatricesDirty = true;
}

void GfxDeviceGLES::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetProjectionMatrix(matrix);
    const BuiltinShaderParams& builtins = GetBuiltinParams();
    GetStereoSupport().WriteMonoBlockMatrix(kStereoBlockProjection, builtins.matrices[kShaderMatProj]);
    GetStereoSupport().WriteMonoBlockMatrix(kStereoBlockViewProjection, builtins.matrices[kShaderMatViewProj]);
    m_BuiltinMatricesDirty = true;
}

void GfxDeviceGLES::UpdateViewProjectionMatrix()
{
    GfxDevice::UpdateViewProjectionMatrix();
    GetStereoSupport().WriteMonoBlockMatrix(kStereoBlockViewProjection,
                                            GetBuiltinParams().matrices[kShaderMatViewProj]);
    m_BuiltinMatricesDirty = true;
}

void GfxDeviceGLES::ApplyStereoViewport(int eye)
{
    // Any eye other than the right one, kEyeNone included, uses the left viewport.
    Framebuffers().SetViewport(GetStereoViewport(eye == kEyeRight ? kEyeRight : kEyeLeft));
}

void GfxDeviceGLES::SetStereoViewport(int eye, const RectInt& rect)
{
    GfxDevice::SetStereoViewport(eye, rect);
    // In multi-pass mode the new rectangle may belong to the eye being drawn, so the current eye's
    // viewport is applied again. The other stereo modes only go back to the left eye, and with
    // stereo off the rectangle is just stored.
    if (GetStereoMode() == kStereoRenderingMultiPass)
        ApplyStereoViewport(m_CurrentEye);
    else if (GetStereoMode() != kStereoRenderingOff)
        m_CurrentEye = kEyeLeft;
}

void GfxDeviceGLES::SetStereoScissorRects(const RectInt rects[2])
{
    if (rects == nullptr)
        return;
    GfxDevice::SetStereoScissorRects(rects);
    if (!m_ScissorOn)
    {
        m_Api.EnableCapability(kGLScissorTest);
        m_ScissorOn = true;
    }
    Framebuffers().SetScissor(
        GetStereoSupport().GetScissorRect(m_CurrentEye == kEyeRight ? kStereoscopicEyeRight : kStereoscopicEyeLeft));
}

void GfxDeviceGLES::SetupStereoConstantBuffers(int leftBufferName, int rightBufferName, int sharedBufferName, int size)
{
    m_ConstantBuffers.SetStereoBuffers(leftBufferName, rightBufferName, sharedBufferName, static_cast<uint32_t>(size));
}

// The argument is a mask of the eyes later draws go to: bit 0 left, bit 1 right.
void GfxDeviceGLES::SetStereoActiveEye(int eye)
{
    m_EyeMask = eye;
    SetStateDirty();
}

void GfxDeviceGLES::SetStereoMode(int mode)
{
    const int previous = GetStereoMode();
    if (mode == previous)
        return;
    GetStereoSupport().SetSinglePassStereo(previous, mode);
    // The mode must change before the viewport is restored below: SetViewport merely records its
    // rectangle while the mode is still multi-pass, and GL would keep the eye's viewport.
    SetStereoModeValue(mode);
    if (mode == kStereoRenderingMultiPass)
    {
        // Saved because the eye viewports replace the one in GL. Leaving multi-pass for no stereo
        // brings this rectangle back, even if SetViewport recorded another one in between.
        m_NonStereoViewport = m_Viewport;
        m_CurrentEye = kEyeLeft;
        ApplyStereoViewport(kEyeLeft);
    }
    else if (mode == kStereoRenderingOff)
    {
        if (previous == kStereoRenderingMultiPass)
            SetViewport(m_NonStereoViewport);
        m_CurrentEye = kEyeNone;
    }
    else
    {
        m_CurrentEye = kEyeLeft;
    }
    SetStateDirty();
}

// Viewport and scissor.

void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    // The rectangle is recorded in all modes, but in multi-pass stereo it does not reach GL, where
    // the eye's viewport stays in force.
    m_Viewport = rect;
    if (GetStereoMode() != kStereoRenderingMultiPass)
        Framebuffers().SetViewport(rect);
}

RectInt GfxDeviceGLES::GetViewport()
{
    return m_Viewport;
}

void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    if (!m_ScissorOn)
    {
        m_Api.EnableCapability(kGLScissorTest);
        m_ScissorOn = true;
    }
    m_Scissor = rect;
    Framebuffers().SetScissor(rect);
}

// Only the test is switched off. The rectangle stays in m_Scissor, so GetScissorRect still returns
// it while scissoring is disabled.
void GfxDeviceGLES::DisableScissor()
{
    if (!m_ScissorOn)
        return;
    m_Api.DisableCapability(kGLScissorTest);
    m_ScissorOn = false;
}

bool GfxDeviceGLES::IsScissorEnabled()
{
    return m_ScissorOn;
}

RectInt GfxDeviceGLES::GetScissorRect()
{
    return m_Scissor;
}

// Frames.

int GfxDeviceGLES::GetPresentTiming()
{
    return 1;
}

void GfxDeviceGLES::BeginFrame()
{
    SetInsideFrame(true);
    SetStateDirty();
    Framebuffers().ActivateSetup(FramebufferManagerGLES::kDefaultSetup, true);
}

void GfxDeviceGLES::EndFrame()
{
    // A chunk still filled by geometry jobs is given back while its frame lasts, then the next
    // frame's chunks start over.
    GetGeometryJobTracker().ReleasePendingChunk(*this);
    if (AdvancesDynamicVBOAtFrameEnd())
    {
        DynamicVBO::AdvanceMainThreadFrame();
        AdvanceDynamicVBOFrame(static_cast<int>(DynamicVBO::GetMainThreadFrame()));
    }
    Framebuffers().InvalidateDefaultDepthStencil(true, false);
    DataBufferPoolGLES::Get().AdvanceFrame();
    SetInsideFrame(false);
    SetStateDirty();
}

void GfxDeviceGLES::PresentToScreen()
{
    GLESPresentFrame();
}

bool GfxDeviceGLES::IsValidState()
{
    return GLESIsDeviceUsable();
}

// False means the loss query itself failed. True does not mean the context was lost: resources are
// reloaded only in that case, while the cached state is dropped either way.
bool GfxDeviceGLES::HandleInvalidState()
{
    bool lost = false;
    if (!GLESQueryContextLost(lost))
        return false;
    if (lost)
        ReloadResources();
    InvalidateState();
    return true;
}

void GfxDeviceGLES::ReloadResources()
{
    // Names from a lost context no longer refer to anything, so the pool is told to forget its
    // buffers instead of being shut down.
    if (DataBufferPoolGLES::Exists())
        DataBufferPoolGLES::Get().Forget();
    ReleaseSkinningPrograms();
    ReleaseDynamicVBO();
    GetDynamicVBO();
    ReloadGraphicsResources(kGfxReloadRenderTextures | kGfxReloadShaders | kGfxReloadTextures);
    if (m_Contexts != nullptr)
    {
        // Goes through the records of all contexts, not just the current one; a record may have no
        // framebuffer manager.
        for (auto& entry : m_Contexts->records)
        {
            if (entry.second->framebuffers != nullptr)
                entry.second->framebuffers->ForgetFramebuffers();
        }
    }
    InvalidateState();
}

void GfxDeviceGLES::Flush()
{
    m_Api.Submit(0);
}

void GfxDeviceGLES::FinishRendering()
{
    // Flush passes 0 and this passes 1; that argument is the whole difference between the two.
    m_Api.Submit(1);
}

void GfxDeviceGLES::AcquireThreadOwnership()
{
    GLESMakeMasterContextCurrent();
}

// Commands are flushed while the context is still current, since GL calls have no target
// afterwards. The thread must call AcquireThreadOwnership before using the device again.
void GfxDeviceGLES::ReleaseThreadOwnership()
{
    if (IsValidState())
        Flush();
    GLESClearCurrentContext();
}

// The caller's buffer must hold width * height * 4 bytes. A null buffer or an empty size is
// refused before any GL call.
bool GfxDeviceGLES::CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    FramebufferManagerGLES& manager = Framebuffers();
    manager.ApplyPending();
    m_Api.BindFramebuffer(1, manager.GetActiveFramebuffer());
    // Alignment 1 packs the rows tightly. With an alignment of 8, a row 3 pixels wide would take
    // 16 bytes instead of 12 and overrun a buffer sized as above.
    m_Api.gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    m_Api.gl.glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return true;
}

bool GfxDeviceGLES::WriteCurrentTargetPNG(const char* path)
{
    const int width = GetCurrentTargetWidth();
    const int height = GetCurrentTargetHeight();
    if (width <= 0 || height <= 0)
    {
        ErrorStringMsg("Cannot write the frame to '%s': the current target has no size", path != nullptr ? path : "");
        return false;
    }
    // The cast makes the whole product size_t arithmetic: 32768 x 16384 x 4 is 2147483648, one
    // more than a 32-bit int can hold.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // The result can be ignored, as the size was checked above and the buffer is not empty.
    CaptureScreenshot(0, 0, width, height, pixels.data());
    return WriteOpaquePNGFile(path, width, height, pixels.data(), static_cast<size_t>(width) * 4, true);
}

// Defaults, native access and plug-in events.

int GfxDeviceGLES::GetDefaultHDRRenderTextureFormat()
{
    // Half-float RGBA usable as a render target gives the HDR format.
    static_assert(kGfxFormatRGBA16_SFloat == 48, "the half-float RGBA graphics format");
    return IsGraphicsFormatSupported(kGfxFormatRGBA16_SFloat, 0, 0) ? 2 : GetDefaultRenderTextureFormat();
}

void GfxDeviceGLES::IssuePluginEventAndData(GfxPluginEventFunc callback, int eventId, void* data, size_t dataSize)
{
    (void)dataSize;
    if (callback != nullptr)
        callback(eventId, data);
}

void GfxDeviceGLES::IssuePluginEvent(GfxPluginEventFunc callback, const void* parameterBlock)
{
    // The event number is fixed at 6. The const is cast away because the callback takes a plain
    // void pointer, and the size of 0 is not used by the callee.
    IssuePluginEventAndData(callback, 6, const_cast<void*>(parameterBlock), 0);
}

void GfxDeviceGLES::SetBackBufferEye(int eye)
{
    // GL_BACK_RIGHT and GL_BACK_LEFT (desktop GL; OpenGL ES headers lack them).
    const GLenum buffer = eye != 0 ? GLenum(0x0403) : GLenum(0x0402);
    // The entry point is null where the context does not offer it, and the eye selection is then
    // skipped.
    if (m_Api.gl.glDrawBuffers != nullptr)
        m_Api.gl.glDrawBuffers(1, &buffer);
}

void GfxDeviceGLES::InvalidateBackBufferDepthStencil(int value)
{
    (void)value;
    Framebuffers().InvalidateDefaultDepthStencil(false, false);
    Framebuffers().InvalidateDefaultDepthStencil(false, true);
}

bool GfxDeviceGLES::GetDeviceReadyFlag()
{
    return true;
}

bool GfxDeviceGLES::AdvancesDynamicVBOAtFrameEnd()
{
    return true;
}

// Hands out the source pointer itself without a copy. That is why ReleaseTransientRecord just
// clears the caller's pointer and frees nothing; the record still belongs to whoever supplied it.
void GfxDeviceGLES::FillTransientRecord(GfxTransientRecord*& out, GfxTransientRecord* source, int value)
{
    (void)value;
    out = source;
}

void GfxDeviceGLES::ReleaseTransientRecord(GfxTransientRecord*& record)
{
    record = nullptr;
}

// Capability detection leaves the packing flag clear, so every chunk gets a buffer of its own.
DynamicVBO* GfxDeviceGLES::CreateDynamicVBO()
{
    if (GetGraphicsCaps().packsDynamicVBOChunks)
        return new GenericDynamicVBO(*this, 2, 0x100000, 0x10000);
    return new GenericDynamicVBO(*this, 1, 0, 0);
}

void GfxDeviceGLES::SetBufferDebugName(GfxBuffer* buffer, const char* name)
{
    if (buffer == nullptr || name == nullptr || !GetGraphicsCaps().hasDebugLabel)
        return;
    // The cast is unchecked, so the buffer must be one of this backend's. Storage may be absent,
    // and GL name 0 stands for no object, so neither case gets a label.
    const DataBufferGLES* storage = static_cast<BufferGLES*>(buffer)->GetStorage();
    if (storage != nullptr && storage->GetGLName() != 0)
        m_Api.SetObjectLabel(kGLObjectBuffer, storage->GetGLName(), name);
}
