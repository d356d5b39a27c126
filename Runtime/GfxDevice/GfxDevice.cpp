/*
 * Holds the device behaviour that does not depend on a graphics API: the render state, the
 * matrices, surface records, shared vertex buffers, statistics and the global device pointers.
 * Setters write into m_State and raise a dirty flag or a bit of m_MatrixChangeMask, while derived
 * matrices are computed either at once or on first read. Slots of the NoOp kind get their bodies
 * generated from the slot lists, and other modules are reached through hook tables that may be
 * empty. Teardown has an order: ReleaseDeviceResources runs while the device's slots still work,
 * the destructor comes after it, and the globals are cleared before the device is deleted.
 */
#include "Runtime/GfxDevice/GfxDevice.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImmediateMode.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"

#include <atomic>
#include <cstring>

// The slot numbers must run 0, 1, 2, ... in declaration order: the client, the worker and the
// back ends are written against the order.
namespace
{
// Keeps only the number of each list entry, so the array below holds the slot numbers in the order
// in which the lists declare them.
#define VIREL_GFX_SLOT_NUMBER(slot, name, result, params, args, kind, command) slot,
constexpr int kSlotNumbers[] = {VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_SLOT_NUMBER)
                                    VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_SLOT_NUMBER)};
#undef VIREL_GFX_SLOT_NUMBER

// Compares each number with its own position, so a gap, a repeat or two swapped slots all fail: 0,
// 1, 3 stops at i = 2, where 3 is found instead of 2.
constexpr bool SlotNumbersRunWithoutGap()
{
    for (int i = 0; i < static_cast<int>(sizeof(kSlotNumbers) / sizeof(kSlotNumbers[0])); ++i)
        if (kSlotNumbers[i] != i)
            return false;
    return true;
}
static_assert(SlotNumbersRunWithoutGap(), "device slots must be numbered in declaration order without a gap");
// The check above cannot notice slots missing at the end of the list, so the length is compared
// with the declared count as well.
static_assert(sizeof(kSlotNumbers) / sizeof(kSlotNumbers[0]) == kGfxThreadableDeviceSlotCount,
              "the slot list holds every slot");

// Each render-thread command replays exactly one slot.
#define VIREL_GFX_SLOT_COMMAND(slot, name, result, params, args, kind, command) command,
constexpr int kSlotCommands[] = {VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_SLOT_COMMAND)
                                     VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_SLOT_COMMAND)};
#undef VIREL_GFX_SLOT_COMMAND

// Compares every nonzero id with all later ones. The quadratic search costs nothing at run time,
// since the result is only used in a static_assert.
constexpr bool CommandIDsAreDistinctAndInRange()
{
    const int count = static_cast<int>(sizeof(kSlotCommands) / sizeof(kSlotCommands[0]));
    for (int i = 0; i < count; ++i)
    {
        // Zero is exempt from both the range check and the duplicate check, so many slots may
        // carry it.
        if (kSlotCommands[i] == 0)
            continue;
        if (kSlotCommands[i] < 10001 || kSlotCommands[i] > 10193)
            return false;
        for (int j = i + 1; j < count; ++j)
            if (kSlotCommands[j] == kSlotCommands[i])
                return false;
    }
    return true;
}
static_assert(CommandIDsAreDistinctAndInRange(), "render-thread command ids are 10001-10193, one slot each");

// T() value-initialises: numbers come back as 0, bool as false and pointers as null. A class
// result needs a default constructor, and a slot that returns a reference cannot be of the NoOp
// kind.
template <typename T> T NeutralValue()
{
    return T();
}
template <> void NeutralValue<void>() {}

// The slot lists pass args with its own parentheses, so "IgnoreArguments args;" becomes a call
// that marks all parameters as used. An empty pair of parentheses works too.
template <typename... T> void IgnoreArguments(const T&...) {}

// Device globals.
GfxDevice* g_MainGfxDevice = nullptr;
GfxDevice* g_RealGfxDevice = nullptr;
// Tells whether g_RealGfxDeviceThread holds a value yet. The id itself is not atomic, so it is
// written before this flag and read only after the flag was seen true.
std::atomic<bool> g_RealGfxDeviceThreadSet{false};
ThreadId g_RealGfxDeviceThread;
int32_t g_RealGfxDeviceOwnedByWorker = 0;

// Guards the creation of dynamic VBOs. Constant-initialised: no constructor runs.
pthread_mutex_t g_DynamicVBOMutex = PTHREAD_MUTEX_INITIALIZER;

// The counters hold the last id handed out and callers take the value after the increment, so the
// first texture id is 11, while compute buffer ids and device serials start at 1.
std::atomic<uint32_t> g_TextureIDCounter{10};
std::atomic<uint32_t> g_ComputeBufferIDCounter{0};
std::atomic<uint32_t> g_DeviceSerialCounter{0};

// The order is fixed: SkinOnGPUWithComputeShader addresses m_SkinningPropertyIDs by the same
// indices, 0 for the bones up to 4 for the vertex count.
const char* const kSkinningPropertyNames[5] = {"g_mBones", "g_SourceVBO", "g_SourceSkin", "g_MeshVertsOut",
                                               "g_VertCount"};

// Doubles from 1 until the value is reached: 5 gives 8, 8 gives 8, and zero or a negative value
// gives 1. The bound of 1 << 30 keeps the shift inside the range of int.
int NextPowerOfTwo(int value)
{
    int n = 1;
    while (n < value && n < (1 << 30))
        n <<= 1;
    return n;
}

// Allocation and copying both take their size from here, so on one device a copy of a record spans
// exactly what was allocated for that kind of surface.
size_t SurfaceRecordSize(GfxDevice& device, bool color)
{
    // A back end answering less than the common head would have the head written past its
    // record.
    const int size = device.GetRenderSurfaceRecordSize(color);
    return size > static_cast<int>(sizeof(RenderSurfaceBase)) ? static_cast<size_t>(size) : sizeof(RenderSurfaceBase);
}

// Missing player settings count as graphics jobs being off.
bool GraphicsJobsEnabled()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_GraphicsJobs;
}

// Relaxed order is enough because only the uniqueness of the number matters; no other data is
// published through it.
uint32_t NextDeviceSerial()
{
    return g_DeviceSerialCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

// Code below tests a hook for null before calling it, so a hook that nobody installed turns its
// call into a no-op instead of a crash.
VIREL_DEFINE_HOOK_TABLE(GfxDeviceTextureHooks, kHookTableRequired, VIREL_HOOK_SLOT(reloadAllTextures),
                        VIREL_HOOK_SLOT(recreateAllRenderTextures), VIREL_OPTIONAL_HOOK_SLOT(setNativeTexture),
                        VIREL_OPTIONAL_HOOK_SLOT(removeNativeTexture), VIREL_HOOK_SLOT(getDefaultTexEnv),
                        VIREL_HOOK_SLOT(getDefaultTextureForDimension))
VIREL_DEFINE_HOOK_TABLE(GfxDeviceAsyncUploadHooks, kHookTableRequired, VIREL_HOOK_SLOT(processAsyncUploads),
                        VIREL_HOOK_SLOT(isAsyncUploadDone))
VIREL_DEFINE_HOOK_TABLE(GfxDevicePluginHooks, kHookTableRequired, VIREL_HOOK_SLOT(getPluginRenderEvents))
VIREL_DEFINE_HOOK_TABLE(GfxDeviceComputeHooks, kHookTableRequired, VIREL_HOOK_SLOT(findBuiltinComputeShader),
                        VIREL_HOOK_SLOT(propertyNameToID), VIREL_HOOK_SLOT(setComputeValueParam),
                        VIREL_HOOK_SLOT(setComputeBufferParam), VIREL_HOOK_SLOT(dispatchComputeKernel),
                        VIREL_HOOK_SLOT(releaseComputeShaderDeviceState))
VIREL_DEFINE_HOOK_TABLE(GfxDevicePlatformHooks, kHookTableRequired, VIREL_HOOK_SLOT(getSelectedRenderingAPI),
                        VIREL_HOOK_SLOT(getPhysicalMemoryMB), VIREL_HOOK_SLOT(createLowResolutionBlit),
                        VIREL_HOOK_SLOT(graphicsDeviceCreated), VIREL_HOOK_SLOT(destroyLowResolutionBlit))
// Installed only while the device owns the texture-id map.
VIREL_DEFINE_HOOK_TABLE(GfxDeviceTextureTableHooks, kHookTableOptional, VIREL_HOOK_SLOT(destroyTextureHandleTable))
const GfxDeviceTextureTableHooks kGfxDeviceOwnedTextureTable = {&TextureHandleTable::Destroy};

// The base's no-op slots: nothing done, a neutral answer.
#define VIREL_GFX_DEFINE_Destructor(name, result, params, args)
// Slots of the Destructor, Body and Required kinds expand to nothing here, so only a NoOp slot
// gets a generated function. A Body slot needs its definition written by hand.
#define VIREL_GFX_DEFINE_Body(name, result, params, args)
#define VIREL_GFX_DEFINE_Required(name, result, params, args)
#define VIREL_GFX_DEFINE_NoOp(name, result, params, args)                                                              \
    result GfxDevice::name params                                                                                      \
    {                                                                                                                  \
        IgnoreArguments args;                                                                                          \
        return NeutralValue<result>();                                                                                 \
    }
// Pastes the slot's kind onto the macro name to choose one of the four definitions above. Macros
// are expanded where they are used, so redefining the NoOp variant between the two lists is enough
// to switch the generated functions from GfxDevice to GfxThreadableDevice.
#define VIREL_GFX_DEFINE_SLOT(slot, name, result, params, args, kind, command)                                         \
    VIREL_GFX_DEFINE_##kind(name, result, params, args)
VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_DEFINE_SLOT)
#undef VIREL_GFX_DEFINE_NoOp
#define VIREL_GFX_DEFINE_NoOp(name, result, params, args)                                                              \
    result GfxThreadableDevice::name params                                                                            \
    {                                                                                                                  \
        IgnoreArguments args;                                                                                          \
        return NeutralValue<result>();                                                                                 \
    }
VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_DEFINE_SLOT)
#undef VIREL_GFX_DEFINE_SLOT
#undef VIREL_GFX_DEFINE_Destructor
#undef VIREL_GFX_DEFINE_Body
#undef VIREL_GFX_DEFINE_Required
#undef VIREL_GFX_DEFINE_NoOp

GfxDevice::GfxDevice(MemoryLabel label)
    : m_MemoryLabel(label), m_Serial(NextDeviceSerial()), m_RenderJobFences(label), m_RenderPass(label),
      m_GeometryJobs(label), m_GeometryJobHandles(label), m_SkinningShader(nullptr), m_RanCreatedCallbacks(false)
{
    m_State.Reset();
    m_BackBufferColor = nullptr;
    m_BackBufferDepth = nullptr;
    m_RendererType = 0;
    m_MaxBufferedFrames = 0;
    // -1 marks a property id that has not been looked up; SkinOnGPUWithComputeShader resolves it
    // on first use.
    for (int& id : m_SkinningPropertyIDs)
        id = -1;
    ResetState();
    InitializeRenderPassState();
    // Created last because it receives this device, whose other members have their starting values
    // by now.
    m_Immediate = VIREL_NEW(ImmediateModeState, label)(*this);
}

// Puts the state back to its starting values. The dynamic VBO and the default vertex buffers are
// only forgotten, not deleted, so a device that has any must release them before this runs.
void GfxDevice::ResetState()
{
    m_Stats.ResetFrame();
    m_SavedStats.ResetFrame();
    m_State.globalDepthBias = 0.0f;
    m_State.globalSlopeDepthBias = 0.0f;
    m_StencilRef = 0;
    m_State.cubeFace = -1;
    m_State.mipLevel = 0;
    m_State.depthSlice = 0;
    m_State.eyeIndex = 0;
    m_State.stereoMode = kStereoRenderingOff;
    m_State.insideFrame = false;
    m_State.activeStereoEye = kStereoscopicEyeActiveBoth;
    m_IsRecordingDisplayList = false;
    m_IsThreadable = false;
    m_State.invertProjection = false;
    m_State.userBackface = false;
    m_State.forceCullMode = -1;
    m_State.stateDirty = true;
    m_MatrixChangeMask = 0;
    m_DynamicVBO = nullptr;
    for (GfxBuffer*& buffer : m_DefaultVertexBuffers)
        buffer = nullptr;
    m_StereoEnabled = false;
    m_Stereo.InitializeSinglePassStereo(nullptr, this);
    m_Stereo.SetStereoMirrorsMono(false);
}

// Releases what the base can release by itself. After ReleaseDeviceResources the immediate state
// and the dynamic VBO are null already, and both steps do nothing. Default vertex buffers and back
// buffer records are not freed here, so a device that holds them must have gone through
// ReleaseDeviceResources first.
GfxDevice::~GfxDevice()
{
    if (m_Immediate != nullptr)
        VIREL_DELETE(m_Immediate, m_MemoryLabel);
    m_Immediate = nullptr;
    ReleaseDynamicVBO();
    // Buffers still listed belong to the back end that made them; the list only forgets them.
    while (m_BufferList.IsInList())
        UnlinkBuffer(static_cast<GfxBuffer*>(m_BufferList.next));
}

// The flag is raised before the callbacks run, so a callback that leads back here does not start
// them a second time. They can run again only after ReleaseDeviceResources has lowered the flag.
void GfxDevice::RunCreatedCallbacks()
{
    if (m_RanCreatedCallbacks)
        return;
    m_RanCreatedCallbacks = true;
    GetGfxDeviceCreatedCallbacks().Invoke(*this);
}

// Users go before what they use: callbacks, immediate mode and geometry jobs first, then the
// dynamic VBO, the default buffers and the back buffer records. Each pointer is cleared once its
// object is gone, so a second call finds nothing left to free.
void GfxDevice::ReleaseDeviceResources()
{
    // What the created callbacks made on this device goes first, while every slot still works.
    if (m_RanCreatedCallbacks)
    {
        m_RanCreatedCallbacks = false;
        GetGfxDeviceReleasingCallbacks().Invoke(*this);
    }
    if (m_Immediate != nullptr)
        VIREL_DELETE(m_Immediate, m_MemoryLabel);
    m_Immediate = nullptr;
    // The tracker directly: its slot has no other implementation, and a recording device would
    // log the call as one more than its destruction.
    m_GeometryJobs.SyncAllGeometryJobs(*this);
    ReleaseDynamicVBO();
    // The vertex formats' cached declarations may be this device's.
    ForgetMeshVertexFormatDeclarations();
    for (GfxBuffer*& buffer : m_DefaultVertexBuffers)
    {
        if (buffer != nullptr)
            DeleteBuffer(buffer);
        buffer = nullptr;
    }
    if (m_BackBufferColor != nullptr)
        DeallocRenderSurface(m_BackBufferColor);
    m_BackBufferColor = nullptr;
    if (m_BackBufferDepth != nullptr)
        DeallocRenderSurface(m_BackBufferDepth);
    m_BackBufferDepth = nullptr;
}

// Does nothing without a dynamic VBO, so ReleaseDeviceResources and the destructor can both call
// it.
void GfxDevice::ReleaseDynamicVBO()
{
    if (m_DynamicVBO == nullptr)
        return;
    // Jobs may still be writing into a chunk of this VBO. The tracker waits for them and gives the
    // chunk back, which has to happen while m_DynamicVBO still points to the VBO.
    m_GeometryJobs.ReleasePendingChunk(*this);
    DynamicVBO* vbo = m_DynamicVBO;
    m_DynamicVBO = nullptr;
    delete vbo;
}

// The base runs no GPU programs, so it reports each known program type as unusable; for an unknown
// type the answer is false.
bool GfxDevice::IsProgramTypeUnusable(int programType) const
{
    return IsKnownGpuProgramType(programType);
}

// Creates the VBO on first use, with double-checked locking: once it exists, callers get it from a
// single atomic load without touching the mutex. The result is null when creation failed, and as
// null is what gets stored, the next call tries again.
DynamicVBO* GfxDevice::GetDynamicVBO()
{
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object behind it.
    DynamicVBO* vbo = __atomic_load_n(&m_DynamicVBO, __ATOMIC_ACQUIRE);
    if (vbo != nullptr)
        return vbo;
    pthread_mutex_lock(&g_DynamicVBOMutex);
    // Looked at again under the lock, because another thread may have created the VBO between the
    // first load and the lock.
    vbo = m_DynamicVBO;
    if (vbo == nullptr)
    {
        vbo = CreateDynamicVBO();
        __atomic_store_n(&m_DynamicVBO, vbo, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_DynamicVBOMutex);
    // Reported after the unlock, so logging does not run while the mutex, which all devices share,
    // is held.
    if (vbo == nullptr)
        ErrorString("The graphics device could not create its dynamic vertex buffer.");
    return vbo;
}

// Keeps one buffer per kind and replaces it when a request needs more bytes. With a stride of 8, a
// request for 5 vertices needs 40 bytes and creates 8 vertices, or 64 bytes; a later request for 8
// reuses them, and one for 9 rebuilds the buffer with 16. The device owns the buffer, and a larger
// request of the same kind deletes it, so callers must not keep the pointer.
DefaultVertexBuffer GfxDevice::GetDefaultVertexBuffer(int kind, int vertexCount)
{
    if (kind < 0 || kind >= kDefaultVertexBufferKindCount)
    {
        ErrorStringMsg("Unknown default vertex buffer kind %d.", kind);
        return DefaultVertexBuffer{nullptr, 0};
    }
    // 28 bytes are seven floats, a normal of three and a tangent of four; the other kinds use two
    // 32-bit words. These sizes must match the arrays copied into each vertex below.
    const int stride = kind == kDefaultVertexBufferNormalTangent ? 28 : 8;
    // Zero and negative counts are raised to 1, so the buffer is never empty.
    const int count = vertexCount < 2 ? 1 : vertexCount;
    GfxBuffer*& cached = m_DefaultVertexBuffers[kind];
    // The cast makes the product 64 bits wide, so a large count cannot overflow int.
    if (cached != nullptr && cached->desc.size >= static_cast<uint64_t>(count) * stride)
        return DefaultVertexBuffer{cached, stride};
    if (cached != nullptr)
        DeleteBuffer(cached);
    // Cleared before the allocation that may fail: otherwise an early return would leave the
    // deleted buffer in the cache.
    cached = nullptr;

    // Rounding up to a power of two means that slowly growing requests seldom rebuild the buffer.
    const int n = NextPowerOfTwo(count);
    const size_t bytes = static_cast<size_t>(n) * stride;
    uint8_t* data = static_cast<uint8_t*>(VIREL_MALLOC(kMemTempAlloc, bytes));
    if (data == nullptr)
        return DefaultVertexBuffer{nullptr, stride};
    for (int i = 0; i < n; ++i)
    {
        uint8_t* vertex = data + static_cast<size_t>(i) * stride;
        if (kind == kDefaultVertexBufferNormalTangent)
        {
            const float values[7] = {0.0f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, -1.0f};
            std::memcpy(vertex, values, sizeof(values));
        }
        else
        {
            // For colour and UV the first word has all bits set, which is opaque white in any
            // channel order, and the second word leaves the UV at zero.
            const uint32_t words[2] = {kind == kDefaultVertexBufferColorAndUV ? 0xFFFFFFFFu : 0x00FF0000u,
                                       kind == kDefaultVertexBufferColorAndUV ? 0u : 255u};
            std::memcpy(vertex, words, sizeof(words));
        }
    }
    GfxBufferDesc desc = {};
    desc.size = bytes;
    desc.target = kGfxBufferTargetVertex;
    desc.updateMode = 0;
    desc.stride = 1;
    // The source memory is freed on the next line, so CreateBuffer must be done with it when it
    // returns. If it returns null, the cache stays empty and the next request tries again.
    cached = CreateBuffer(desc, data, 0);
    VIREL_FREE(kMemTempAlloc, data);
    return DefaultVertexBuffer{cached, stride};
}

// Puts the buffer at the front of a circular list whose head, m_BufferList, is a node without a
// buffer. The head spares the code any special case for an empty list. A buffer that is already
// first stays as it is.
void GfxDevice::LinkBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr || m_BufferList.next == buffer)
        return;
    // A buffer further down the list is taken out first; otherwise its old neighbours would go on
    // pointing to it.
    if (buffer->IsInList())
        UnlinkBuffer(buffer);
    buffer->next = m_BufferList.next;
    buffer->prev = &m_BufferList;
    // Must come before the head's next pointer changes, as it reaches the old first node through
    // that pointer.
    m_BufferList.next->prev = buffer;
    m_BufferList.next = buffer;
}

// A removed buffer points to itself, which is how a node outside any list looks. Unlinking it a
// second time therefore does nothing.
void GfxDevice::UnlinkBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr || !buffer->IsInList())
        return;
    buffer->prev->next = buffer->next;
    buffer->next->prev = buffer->prev;
    buffer->prev = buffer;
    buffer->next = buffer;
}

// Fences pile up here until WaitForRecordedRenderJobs waits for them and empties the list.
void GfxDevice::AddRecordedRenderJobFence(const JobTicket& fence)
{
    m_RenderJobFences.push_back(fence);
}

// Makes a second record that describes the same surface under another texture. The record comes
// from AllocRenderSurface and belongs to the caller; null comes back when there is no source or no
// record.
RenderSurfaceBase* GfxDevice::CloneRenderSurfaceWithID(const RenderSurfaceBase* surface, TextureHandle newTexture)
{
    if (surface == nullptr)
        return nullptr;
    RenderSurfaceBase* copy = AllocRenderSurface(surface->colorSurface != 0);
    if (copy == nullptr)
        return nullptr;
    CopyRenderSurfaceDesc(copy, surface);
    // Set after the copy, which overwrites the whole record including this field.
    // AliasRenderSurface then gets the old texture as its source.
    copy->textureID = newTexture;
    AliasRenderSurface(copy, surface->textureID);
    return copy;
}

// The real device's rules for clip space decide, even when the call arrives at another device,
// such as one that records for it. Without a real device this one converts by itself.
GfxDevice& GfxDevice::ProjectionConverter()
{
    return g_RealGfxDevice != nullptr ? *g_RealGfxDevice : *this;
}

// Lifetime, invalidation and plug-in hooks.

void GfxDevice::InvalidateState()
{
    // Foreign code may have changed the API's state behind the device, so the cached overrides are
    // dropped and the state is marked dirty.
    m_State.userBackface = false;
    m_State.forceCullMode = -1;
    m_State.stateDirty = true;
    if (m_Immediate != nullptr)
        m_Immediate->ResetCurrentVertex();
}

// Immediate mode: the base's own, for every device.

void GfxDevice::AddImmediateVertex(float x, float y, float z)
{
    // The immediate state is gone once ReleaseDeviceResources has run; from then on this and the
    // other immediate calls do nothing.
    if (m_Immediate != nullptr)
        m_Immediate->AddVertex(x, y, z);
}

void GfxDevice::SetImmediateNormal(float x, float y, float z)
{
    if (m_Immediate != nullptr)
        m_Immediate->SetNormal(x, y, z);
}

void GfxDevice::SetImmediateColor(float r, float g, float b, float a)
{
    if (m_Immediate != nullptr)
        m_Immediate->SetColor(r, g, b, a);
}

void GfxDevice::SetImmediateTexCoordAll(float x, float y, float z)
{
    if (m_Immediate != nullptr)
        m_Immediate->SetTexCoordAll(x, y, z);
}

void GfxDevice::SetImmediateTexCoord(int unit, float x, float y, float z)
{
    if (m_Immediate != nullptr)
        m_Immediate->SetTexCoord(unit, x, y, z);
}

void GfxDevice::BeginImmediate(int topology, int channelMask)
{
    if (m_Immediate != nullptr)
        m_Immediate->Begin(topology, channelMask);
}

void GfxDevice::EndImmediate()
{
    if (m_Immediate != nullptr)
        m_Immediate->End();
}

void GfxDevice::BeforePluginCallback()
{
    InvalidateState();
}

// Whatever the plug-in did to the API's state is unknown here, so the cache is invalidated again
// after the call.
void GfxDevice::AfterPluginCallback()
{
    InvalidateState();
}

// Writes the global capabilities, not this device, so the tier changes for all devices.
void GfxDevice::SetActiveTier(int tier)
{
    GetGraphicsCaps().shaderHardwareTier = tier;
}

void GfxDevice::SetMaxBufferedFrames(int frames)
{
    m_MaxBufferedFrames = frames;
}

// Flips the device projection in place by negating its second row. Negating twice restores the
// row, so switching on and off again gives back the old matrix. The matrix the caller set stays
// unflipped in m_State.projectionMatrix.
void GfxDevice::SetInvertProjectionMatrix(bool enable)
{
    // Needed for correctness, not only for speed: a repeated call with the same value would negate
    // the row again and undo the flip.
    if (m_State.invertProjection == enable)
        return;
    m_State.invertProjection = enable;
    m_State.stateDirty = true;
    m_State.builtins.vectors[kShaderVecProjectionParams].x = enable ? -1.0f : 1.0f;
    Matrix4x4f& projection = m_State.builtins.matrices[kShaderMatProj];
    for (int column = 0; column < 4; ++column)
        projection.Get(1, column) = -projection.Get(1, column);
    // The flipped projection is a new one: devices that upload only changed matrices upload it.
    m_MatrixChangeMask |= 2;
    UpdateViewProjectionMatrix();
}

int GfxDevice::GetRenderJobCount(int nodeCount)
{
    (void)nodeCount;
    if (!GetGraphicsCaps().hasThreadedRenderJobs)
        return 1;
    // With jobs running inline there are no workers, and one job still has to run the nodes.
    const int workers = GetJobWorkerCount();
    return workers > 0 ? workers : 1;
}

int GfxDevice::GetMinRenderNodesPerJob()
{
    return 128;
}

// Only stores the value and does not mark the state dirty.
void GfxDevice::SetStencilRefWithoutState(int stencilRef)
{
    m_StencilRef = stencilRef;
}

// Matrices and stereo.

void GfxDevice::SetWorldMatrixAndType(const Matrix4x4f& matrix, int transformType)
{
    SetWorldMatrix(matrix);
    // An odd number of negative scale axes mirrors the object, which reverses the winding of its
    // triangles: a scale of (-1, 1, 1) does, (-1, -1, 1) does not. Without the inversion culling
    // would remove the wrong faces.
    SetInvertWinding((transformType & kTransformTypeOddNegativeScale) != 0);
}

// The world-view product is only marked stale here; GetWorldViewMatrix computes it when somebody
// asks, so setting many world matrices costs no multiplications.
void GfxDevice::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_State.worldMatrix = matrix;
    m_State.worldViewDirty = true;
}

// Updates what depends on the view: its inverse, the view-projection and, when stereo mirrors
// mono, the matrices of both eyes. The matrix must be affine for the inverse to be right.
void GfxDevice::SetViewMatrix(const Matrix4x4f& matrix)
{
    BuiltinShaderParams& builtins = m_State.builtins;
    builtins.dirty = true;
    m_State.worldViewDirty = true;
    builtins.matrices[kShaderMatView] = matrix;
    InvertAffineMatrix(matrix, builtins.matrices[kShaderMatInvView]);
    // Setting a view discards the world matrix, so callers must set the view first and the world
    // matrix after it.
    m_State.worldMatrix = Matrix4x4f::identity;
    builtins.matrices[kShaderMatViewProj] = builtins.matrices[kShaderMatProj] * builtins.matrices[kShaderMatView];
    // Bit 1 of the mask stands for a changed view, bit 2 for a changed projection.
    m_MatrixChangeMask |= 1;
    if (m_Stereo.GetStereoMirrorsMono())
    {
        SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatView, matrix);
        SetStereoMatrix(kStereoscopicEyeRight, kShaderMatView, matrix);
    }
}

// Keeps two forms of the matrix: the caller's own in m_State.projectionMatrix and the one
// converted for the device in the builtin parameters, which the view-projection is made from.
void GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    BuiltinShaderParams& builtins = m_State.builtins;
    builtins.dirty = true;
    builtins.matrices[kShaderMatProj] = matrix;
    // Converts the copy just stored, in place, so the argument itself stays unchanged for the
    // lines below.
    ProjectionConverter().CalculateDeviceProjectionMatrix(
        builtins.matrices[kShaderMatProj], GetGraphicsCaps().usesMinusOneToOneDepth, m_State.invertProjection);
    m_State.projectionMatrix = matrix;
    // The view-projection follows at once: a caller that puts back its view before its projection
    // must not leave shaders the old projection.
    builtins.matrices[kShaderMatViewProj] = builtins.matrices[kShaderMatProj] * builtins.matrices[kShaderMatView];
    m_MatrixChangeMask |= 2;
    if (m_Stereo.GetStereoMirrorsMono())
    {
        // Both eyes receive the caller's matrix, not the converted one.
        SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatProj, matrix);
        SetStereoMatrix(kStereoscopicEyeRight, kShaderMatProj, matrix);
    }
}

// The view is the right-hand factor, so it is applied to a position before the projection. Needed
// after the projection was changed in place, as in SetInvertProjectionMatrix.
void GfxDevice::UpdateViewProjectionMatrix()
{
    BuiltinShaderParams& builtins = m_State.builtins;
    builtins.dirty = true;
    builtins.matrices[kShaderMatViewProj] = builtins.matrices[kShaderMatProj] * builtins.matrices[kShaderMatView];
}

void GfxDevice::RecalculateStereoMatrices(int eye)
{
    m_Stereo.UpdateStereoViewProjection(eye);
}

void GfxDevice::SetStereoMatrix(int eye, int type, const Matrix4x4f& matrix)
{
    m_Stereo.SetStereoMatrix(eye, type, matrix);
}

void GfxDevice::GetStereoMatrix(int eye, int type, Matrix4x4f& out)
{
    m_Stereo.GetStereoMatrix(eye, type, out);
}

void GfxDevice::SetStereoViewport(int eye, const RectInt& rect)
{
    m_Stereo.SetStereoViewport(eye, rect, m_State.stereoMode);
}

void GfxDevice::SetStereoScissorRects(const RectInt rects[2])
{
    if (rects == nullptr)
        return;
    m_Stereo.SetStereoScissorRects(rects);
}

void GfxDevice::SetStereoActiveEye(int eye)
{
    m_State.activeStereoEye = eye;
    m_State.stateDirty = true;
}

void GfxDevice::SaveStereoMatrices()
{
    m_Stereo.SaveStereoConstantBuffer();
}

void GfxDevice::RestoreStereoMatrices()
{
    m_Stereo.RestoreStereoConstantBuffer();
}

// Applies the same conversion as SetProjectionMatrix to a matrix of the caller, without touching
// the device's own matrices.
void GfxDevice::AdjustProjectionForDevice(Matrix4x4f& matrix)
{
    ProjectionConverter().CalculateDeviceProjectionMatrix(matrix, GetGraphicsCaps().usesMinusOneToOneDepth,
                                                          m_State.invertProjection);
}

// Recomputes the product only after the world or the view matrix has changed. The reference points
// to the cached matrix, so its contents change with a later recomputation.
const Matrix4x4f& GfxDevice::GetWorldViewMatrix()
{
    if (m_State.worldViewDirty)
    {
        m_State.worldViewMatrix = m_State.builtins.matrices[kShaderMatView] * m_State.worldMatrix;
        m_State.worldViewDirty = false;
    }
    return m_State.worldViewMatrix;
}

const Matrix4x4f& GfxDevice::GetWorldMatrix()
{
    return m_State.worldMatrix;
}

const Matrix4x4f& GfxDevice::GetViewMatrix()
{
    return m_State.builtins.matrices[kShaderMatView];
}

// Returns the matrix as the caller set it; the converted one comes from GetDeviceProjectionMatrix.
const Matrix4x4f& GfxDevice::GetProjectionMatrix()
{
    return m_State.projectionMatrix;
}

const Matrix4x4f& GfxDevice::GetDeviceProjectionMatrix()
{
    return m_State.builtins.matrices[kShaderMatProj];
}

void GfxDevice::CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool glClipSpace, bool invertY)
{
    const bool reversedDepth = GetGraphicsCaps().usesReversedDepth;
    // Clip space with depth from -1 to 1 keeps its range: reversed depth only negates the depth
    // row, and invertY has no effect on this path.
    if (glClipSpace)
    {
        if (reversedDepth)
            for (int column = 0; column < 4; ++column)
                matrix.Get(2, column) = -matrix.Get(2, column);
        return;
    }
    if (invertY)
        for (int column = 0; column < 4; ++column)
            matrix.Get(1, column) = -matrix.Get(1, column);
    // Clip depth -1..1 becomes 0..1, or 1..0 under reversed depth.
    const float scale = reversedDepth ? -0.5f : 0.5f;
    // Changing the rows of the matrix changes the clip coordinates it produces: z becomes scale *
    // z + 0.5 * w. With w = 1 and a scale of 0.5, z = -1 gives 0 and z = 1 gives 1; with -0.5 the
    // results are 1 and 0.
    for (int column = 0; column < 4; ++column)
        matrix.Get(2, column) = scale * matrix.Get(2, column) + 0.5f * matrix.Get(3, column);
}

// Viewport and shader parameters.

RectInt GfxDevice::GetNonStereoViewport()
{
    return GetViewport();
}

void GfxDevice::ApplySharedShaderProperties(const ShaderPropertySheet* properties)
{
    if (properties != nullptr)
        ApplyShaderProperties(*properties);
}

// GPU programs, jobs and shared data.

void GfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    delete program;
}

// Blocks until the jobs behind all recorded fences are done. Each fence is waited for before the
// list is cleared, so going from the newest to the oldest does not change the result.
void GfxDevice::WaitForRecordedRenderJobs()
{
    for (size_t i = m_RenderJobFences.size(); i > 0; --i)
        WaitForJobTicket(m_RenderJobFences[i - 1]);
    m_RenderJobFences.clear();
    // Runs even when no fence was recorded, as long as graphics jobs are enabled.
    if (GraphicsJobsEnabled())
        OnRenderJobsCompleted();
}

void GfxDevice::RecordSetPassCall()
{
    m_Stats.AddSetPassCall();
}

void GfxDevice::ReleaseSharedMeshContents(GfxSharedMeshContents* contents)
{
    if (contents != nullptr)
        contents->Release();
}

void GfxDevice::ReleaseSharedTextureData(SharedTextureData* data)
{
    if (data != nullptr)
        data->Release();
}

void GfxDevice::ReleaseAsyncCommandArg(GfxDeviceAsyncCommand::Arg* arg)
{
    if (arg != nullptr)
        arg->Release();
}

// GPU skinning.

void GfxDevice::SkinOnGPUWithComputeShader(ComputeBufferHandle sourceVertices, ComputeBufferHandle skinWeights,
                                           ComputeBufferHandle bones, ComputeBufferHandle destination, int vertexCount,
                                           int bonesPerVertex, uint32_t channelMask)
{
    // Without these four hooks nothing can be dispatched, so the call returns and leaves the
    // destination buffer untouched.
    if (GetGfxDeviceComputeHooks().findBuiltinComputeShader == nullptr ||
        GetGfxDeviceComputeHooks().setComputeValueParam == nullptr ||
        GetGfxDeviceComputeHooks().setComputeBufferParam == nullptr ||
        GetGfxDeviceComputeHooks().dispatchComputeKernel == nullptr)
        return;
    // Looked up once and kept; a failed lookup is tried again on the next call.
    if (m_SkinningShader == nullptr)
    {
        m_SkinningShader = GetGfxDeviceComputeHooks().findBuiltinComputeShader("internalskinning.compute");
        if (m_SkinningShader == nullptr)
            return;
    }
    for (int i = 0; i < 5; ++i)
        if (m_SkinningPropertyIDs[i] == -1 && GetGfxDeviceComputeHooks().propertyNameToID != nullptr)
            m_SkinningPropertyIDs[i] = GetGfxDeviceComputeHooks().propertyNameToID(kSkinningPropertyNames[i]);

    const uint32_t kNormalBit = 1u << 1;
    const uint32_t kTangentBit = 1u << 7;
    // Bit 0 must be set, and besides it only the normal and tangent bits are allowed. The masks
    // 0x01, 0x03, 0x81 and 0x83 pass; with any other mask nothing is skinned.
    if ((channelMask & ~(kNormalBit | kTangentBit)) != 1u)
        return;
    // Kernels come in groups of four per bone count: 1, 2 and 4 bones give groups 0, 1 and 2.
    // Inside a group normals add 1 and tangents add 2, so 4 bones with both give 2 * 4 + 1 + 2 =
    // 11. The shader must declare its kernels in this order.
    const int kernel =
        (bonesPerVertex / 2) * 4 + ((channelMask & kNormalBit) ? 1 : 0) + ((channelMask & kTangentBit) ? 2 : 0);
    GetGfxDeviceComputeHooks().setComputeValueParam(m_SkinningShader, m_SkinningPropertyIDs[4], sizeof(vertexCount),
                                                    &vertexCount);
    GetGfxDeviceComputeHooks().setComputeBufferParam(m_SkinningShader, kernel, m_SkinningPropertyIDs[0], bones);
    GetGfxDeviceComputeHooks().setComputeBufferParam(m_SkinningShader, kernel, m_SkinningPropertyIDs[1],
                                                     sourceVertices);
    GetGfxDeviceComputeHooks().setComputeBufferParam(m_SkinningShader, kernel, m_SkinningPropertyIDs[2], skinWeights);
    GetGfxDeviceComputeHooks().setComputeBufferParam(m_SkinningShader, kernel, m_SkinningPropertyIDs[3], destination);
    // Rounds up to whole groups of 64 vertices: 64 vertices make one group, 65 make two and 0 make
    // none.
    GetGfxDeviceComputeHooks().dispatchComputeKernel(m_SkinningShader, kernel, (vertexCount + 63) / 64, 1, 1);
}

void GfxDevice::UpdateSkinBonesForCompute(ComputeBufferHandle boneBuffer, SkinningJobRecord* record)
{
    if (record == nullptr)
        return;
    // The job behind the fence has to finish before the bone matrices are read, and the record is
    // released only after the upload has used them.
    WaitForJobTicket(record->fence);
    SetComputeBufferData(boneBuffer, record->boneMatrices, sizeof(Matrix4x4f) * record->boneCount, 0);
    record->Release();
}

// Render surfaces.

RenderSurfaceBase* GfxDevice::CreateRenderSurface(bool color, TextureHandle texture, int width, int height, int samples,
                                                  int depth, int dimension, int format, uint32_t createFlags)
{
    // The record arrives zeroed, so a back end's own fields start at zero. The common fields are
    // filled before the backing is created, because that step gets only the record and the format.
    RenderSurfaceBase* surface = AllocRenderSurface(color);
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->depth = depth;
    surface->samples = samples;
    surface->flags = createFlags;
    surface->dim = dimension;
    surface->backBuffer = 0;
    // Where the condition fails the flag still stays in the record's flags, but the load and store
    // actions keep their zero values.
    if ((createFlags & kSurfaceCreateMemoryless) && GetGraphicsCaps().isOS10OrLater)
    {
        surface->loadAction = 2;
        surface->storeAction = 3;
    }
    const bool created =
        color ? CreateColorSurfaceBacking(surface, format) : CreateDepthSurfaceBacking(surface, format);
    // A failure does not yield null: the caller still gets a record and must look for this flag to
    // learn that the surface has no backing.
    if (!created)
        surface->flags |= kSurfaceCreateBackingFailed;
    return surface;
}

RenderSurfaceBase* GfxDevice::CreateRenderColorSurface(TextureHandle texture, int width, int height, int samples,
                                                       int depth, int dimension, int colorFormat, uint32_t createFlags)
{
    return CreateRenderSurface(true, texture, width, height, samples, depth, dimension, colorFormat, createFlags);
}

RenderSurfaceBase* GfxDevice::CreateRenderDepthSurface(TextureHandle texture, int width, int height, int samples,
                                                       int depth, int dimension, int depthFormat, uint32_t createFlags)
{
    return CreateRenderSurface(false, texture, width, height, samples, depth, dimension, depthFormat, createFlags);
}

// Ignores null and back buffer surfaces; for a back buffer the caller's pointer stays as it was.
// In the other cases the backing goes first, since the record describes it, and the pointer passed
// in is cleared. Other copies of that pointer must not be used afterwards.
void GfxDevice::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    if (surface == nullptr || surface->backBuffer)
        return;
    // The render jobs recorded on the main thread may still read the surface.
    GfxDevice& mainDevice = g_MainGfxDevice != nullptr ? *g_MainGfxDevice : *this;
    mainDevice.WaitForRecordedRenderJobs();
    DestroyRenderSurfaceBacking(surface);
    DeallocRenderSurface(surface);
    surface = nullptr;
}

// The array must have room for as many entries as there are active colour targets; its size is not
// passed in.
int GfxDevice::GetActiveRenderTargets(RenderSurfaceBase** colors, RenderSurfaceBase*& depth)
{
    const int count = GetActiveRenderTargetCount();
    for (int i = 0; i < count; ++i)
        colors[i] = GetActiveRenderColorSurface(i);
    depth = GetActiveRenderDepthSurface();
    return count;
}

// Colour target 0 stands for the whole set of targets. Without it the width is 0, as is the height
// below, and the target does not count as the back buffer.
int GfxDevice::GetCurrentTargetWidth()
{
    const RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    return surface != nullptr ? surface->width : 0;
}

int GfxDevice::GetCurrentTargetHeight()
{
    const RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    return surface != nullptr ? surface->height : 0;
}

bool GfxDevice::IsCurrentTargetBackBuffer()
{
    const RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    return surface != nullptr && surface->backBuffer != 0;
}

RenderSurfaceBase* GfxDevice::GetBackBufferColorSurface()
{
    return m_BackBufferColor;
}

RenderSurfaceBase* GfxDevice::GetBackBufferDepthSurface()
{
    return m_BackBufferDepth;
}

// Copies the descriptions into records that the device owns and reuses, so the pointers handed out
// by the getters stay the same from one update to the next. A null argument leaves the matching
// record unchanged.
void GfxDevice::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (color != nullptr)
    {
        if (m_BackBufferColor == nullptr)
            m_BackBufferColor = AllocRenderSurface(true);
        CopyRenderSurfaceDesc(m_BackBufferColor, color);
        // Set on each update, because the copy just replaced this field with the source's value.
        m_BackBufferColor->backBuffer = 1;
    }
    if (depth != nullptr)
    {
        if (m_BackBufferDepth == nullptr)
            m_BackBufferDepth = AllocRenderSurface(false);
        CopyRenderSurfaceDesc(m_BackBufferDepth, depth);
        m_BackBufferDepth->backBuffer = 1;
    }
}

// The record is as large as the back end asks for, with the common part at its head. It is freed
// with DeallocRenderSurface, which uses the same memory label.
RenderSurfaceBase* GfxDevice::AllocRenderSurface(bool color)
{
    const size_t size = SurfaceRecordSize(*this, color);
    RenderSurfaceBase* surface =
        static_cast<RenderSurfaceBase*>(NewWithLabel(size, kMemGfxDevice, kDefaultMemoryAlignment, __FILE__, __LINE__));
    std::memset(static_cast<void*>(surface), 0, size);
    surface->samples = 1;
    // CopyRenderSurfaceDesc and CloneRenderSurfaceWithID read this later to tell which size and
    // kind of record they deal with.
    surface->colorSurface = color ? 1 : 0;
    return surface;
}

void GfxDevice::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    if (surface != nullptr)
        FreeWithLabel(surface, kMemGfxDevice);
}

// Copies the whole record, the back end's part included. The size follows the source's kind, so
// the destination must have been allocated for the same kind. A copy onto itself returns early, as
// memcpy does not allow overlapping memory.
void GfxDevice::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    std::memcpy(static_cast<void*>(destination), source, SurfaceRecordSize(*this, source->colorSurface != 0));
}

bool GfxDevice::IsRenderTargetSizeSupported(int width, int height)
{
    const uint32_t limit = GetGraphicsCaps().maxRenderTextureSize;
    // The sign is tested before the casts: -1 would turn into a huge unsigned number. A size of
    // zero is accepted.
    return width >= 0 && height >= 0 && static_cast<uint32_t>(width) <= limit && static_cast<uint32_t>(height) <= limit;
}

// Textures.

TextureHandle GfxDevice::NextTextureID()
{
    return TextureHandle(g_TextureIDCounter.fetch_add(1, std::memory_order_seq_cst) + 1);
}

TextureHandle GfxDevice::CreateTextureID()
{
    return NextTextureID();
}

void GfxDevice::RegisterNativeTexture(TextureHandle texture, void* nativeTexture, int dimension)
{
    if (GetGfxDeviceTextureHooks().setNativeTexture != nullptr)
        GetGfxDeviceTextureHooks().setNativeTexture(texture, nativeTexture, dimension);
}

void GfxDevice::UnregisterNativeTexture(TextureHandle texture)
{
    if (GetGfxDeviceTextureHooks().removeNativeTexture != nullptr)
        GetGfxDeviceTextureHooks().removeNativeTexture(texture);
}

SparseTextureInfo GfxDevice::CreateSparseTexture(TextureHandle texture, int width, int height, int format, int mipCount)
{
    IgnoreArguments(texture, width, height, format, mipCount);
    return SparseTextureInfo{1, 1};
}

// Frames and validity.

void GfxDevice::PresentFrameWithArgument(int argument)
{
    (void)argument;
    PresentToScreen();
}

// Geometry jobs: the tracker's bookkeeping is the only implementation (no back end replaces it).

void GfxDevice::ScheduleGeometryJobs(GeometryJobFunc jobFunction, const GeometryJobInstruction* instructions, int count)
{
    m_GeometryJobs.ScheduleGeometryJobs(*this, jobFunction, instructions, count);
}

void GfxDevice::ScheduleDynamicVBOGeometryJobs(DynamicVBOGeometryJobFunc jobFunction, GeometryJobFunc combineFunction,
                                               JobTicket* ticketHook, void* userData, int count, int topology,
                                               DynamicVBOChunkHandle& chunk)
{
    m_GeometryJobs.ScheduleDynamicVBOGeometryJobs(*this, jobFunction, combineFunction, ticketHook, userData, count,
                                                  topology, chunk);
}

void GfxDevice::SyncGeometryJob(uint32_t jobHandle)
{
    m_GeometryJobs.SyncGeometryJob(*this, jobHandle);
}

void GfxDevice::SyncAllGeometryJobs()
{
    m_GeometryJobs.SyncAllGeometryJobs(*this);
}

void GfxDevice::AdvanceDynamicVBOFrame(int frameIndex)
{
    // Asking for the VBO creates it when there is none yet; the test covers a failed creation.
    if (DynamicVBO* vbo = GetDynamicVBO())
        vbo->NewFrame(frameIndex);
}

bool GfxDevice::HandleInvalidState()
{
    return true;
}

// Statistics and depth bias.

void GfxDevice::ResetFrameStats()
{
    m_Stats.ResetFrame();
}

void GfxDevice::BeginFrameStats()
{
    m_Stats.BeginFrameTimer();
}

void GfxDevice::EndFrameStats()
{
    m_Stats.EndFrameTimer();
}

// There is one saved set, so a second save overwrites the first and pairs of save and restore
// cannot be nested. Only the values covered by the two copy functions are kept.
void GfxDevice::SaveFrameStats()
{
    GfxDeviceStats::CopyDrawStats(m_SavedStats, m_Stats);
    GfxDeviceStats::CopyClientStats(m_SavedStats, m_Stats);
}

void GfxDevice::RestoreFrameStats()
{
    GfxDeviceStats::CopyDrawStats(m_Stats, m_SavedStats);
    GfxDeviceStats::CopyClientStats(m_Stats, m_SavedStats);
}

void GfxDevice::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_State.globalDepthBias = bias;
    m_State.globalSlopeDepthBias = slopeBias;
    m_State.stateDirty = true;
}

void GfxDevice::GetGlobalDepthBias(float& bias, float& slopeBias)
{
    bias = m_State.globalDepthBias;
    slopeBias = m_State.globalSlopeDepthBias;
}

// Defaults, native access and plug-in events.

int GfxDevice::GetDefaultHDRRenderTextureFormat()
{
    return 2;
}

RenderSurfaceBase* GfxDevice::GetRealRenderSurface(RenderSurfaceBase* surface)
{
    return surface;
}

// The callback runs at once with the caller's own pointer, so nothing is copied and the size is
// not needed here.
void GfxDevice::IssuePluginEventAndData(GfxPluginEventFunc callback, int eventId, void* data, size_t dataSize)
{
    (void)dataSize;
    if (callback != nullptr)
        callback(eventId, data);
}

void GfxDevice::IssuePluginEvent(GfxPluginEventFunc callback, const void* parameterBlock)
{
    const int kPluginEventKindBlock = 6;
    // The size is passed as 0, so the block is not described by length and must stay valid until
    // the callback has run.
    IssuePluginEventAndData(callback, kPluginEventKindBlock, const_cast<void*>(parameterBlock), 0);
}

void GfxDevice::IssuePluginEventToAllPlugins(int eventId)
{
    if (!IsGfxDevicePresent() || GetGfxDevicePluginHooks().getPluginRenderEvents == nullptr)
        return;
    enum
    {
        kMaxPlugins = 64
    };
    GfxPluginRenderEventFunc entries[kMaxPlugins];
    int count = GetGfxDevicePluginHooks().getPluginRenderEvents(entries, kMaxPlugins);
    // The hook's answer is clamped to 0 through 64, so the loop stays inside the array whatever
    // number comes back.
    count = count < 0 ? 0 : (count > kMaxPlugins ? kMaxPlugins : count);
    for (int i = 0; i < count; ++i)
    {
        if (entries[i] == nullptr)
            continue;
        // The state is invalidated around each entry separately, so one plug-in's changes are not
        // taken for known state when the next one runs.
        BeforePluginCallback();
        entries[i](eventId);
        AfterPluginCallback();
    }
}

// The state is invalidated before and after even when the callback is null.
void GfxDevice::RunPluginCallback(GfxPluginCallbackFunc callback, int32_t userData)
{
    BeforePluginCallback();
    if (callback != nullptr)
        callback(userData);
    AfterPluginCallback();
}

// Compute.

ComputeBufferHandle GfxDevice::CreateComputeBufferID()
{
    return ComputeBufferHandle(g_ComputeBufferIDCounter.fetch_add(1, std::memory_order_seq_cst) + 1);
}

// Stereo mode, displays and asynchronous work.

void GfxDevice::SetStereoMode(int mode)
{
    if (mode == m_State.stereoMode)
        return;
    const int previous = m_State.stereoMode;
    // Gets both the old and the new mode, which is why it is called before the state takes the new
    // one.
    m_Stereo.SetSinglePassStereo(previous, mode);
    m_State.stereoMode = mode;
    m_State.stateDirty = true;
}

void GfxDevice::ForwardToVRModule(intptr_t first, intptr_t second)
{
    // The values would go to the VR module, and this engine registers none
    // (GetVRDeviceInterface is always null), so they go nowhere.
    IgnoreArguments(first, second);
}

bool GfxDevice::GetDeviceReadyFlag()
{
    return true;
}

void GfxDevice::ProcessAsyncTextureUploads(int timeSliceMs, int bufferSize, TextureHandle stopAfter)
{
    if (GetGfxDeviceAsyncUploadHooks().processAsyncUploads != nullptr)
        GetGfxDeviceAsyncUploadHooks().processAsyncUploads(*this, timeSliceMs, bufferSize, stopAfter);
}

void GfxDevice::WaitForAsyncTextureUpload(TextureHandle texture, AsyncUploadRequest request, int bufferSize)
{
    // Without the queue nothing was queued, so nothing can be pending.
    if (GetGfxDeviceAsyncUploadHooks().isAsyncUploadDone == nullptr ||
        GetGfxDeviceAsyncUploadHooks().processAsyncUploads == nullptr)
        return;
    // This thread drives the queue itself, in slices of 2 milliseconds, instead of sleeping until
    // somebody else does it. The texture is passed as the point to stop after, and the loop ends
    // only when the request is reported as done.
    while (!GetGfxDeviceAsyncUploadHooks().isAsyncUploadDone(request.record, request.version))
        GetGfxDeviceAsyncUploadHooks().processAsyncUploads(*this, 2, bufferSize, texture);
}

bool GfxDevice::AdvancesDynamicVBOAtFrameEnd()
{
    return true;
}

// Copies m_State as a whole. Values kept outside it, such as the stencil reference, the matrix
// change mask and the stereo data, are not part of the snapshot.
void GfxDevice::SaveRenderState(GfxRenderStateSnapshot& snapshot)
{
    snapshot = m_State;
}

// Brings back the dirty flags too, with the values they had when the snapshot was taken.
void GfxDevice::RestoreRenderState(const GfxRenderStateSnapshot& snapshot)
{
    m_State = snapshot;
}

void GfxDevice::CopyRenderStateFrom(GfxDevice& other)
{
    GfxRenderStateSnapshot snapshot;
    // Gives each field a defined value before the other device writes its state into the snapshot.
    snapshot.Reset();
    other.SaveRenderState(snapshot);
    RestoreRenderState(snapshot);
}

// Runs the command right here instead of as jobs: it waits for the dependency, then calls the
// function once for each scratch in order. When it returns, the work is finished.
void GfxDevice::ExecuteAsyncCommand(int count, GfxDeviceAsyncCommand::Function function,
                                    GfxDeviceAsyncCommand::ArgScratch** scratches, void* userData,
                                    const JobTicket& dependency)
{
    JobTicket ticket = dependency;
    WaitForJobTicket(ticket);
    if (function == nullptr || scratches == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        GfxDeviceAsyncCommand::ArgScratch* scratch = scratches[i];
        if (scratch == nullptr)
            continue;
        // Set before the call, since the function receives only the scratch and the user data and
        // finds the device through the scratch.
        scratch->device = this;
        function(scratch, userData);
        scratch->ReleaseExecutionReferences();
    }
}

// The base makes no copy: out names the same record as source. ReleaseTransientRecord accordingly
// only clears the pointer and frees nothing.
void GfxDevice::FillTransientRecord(GfxTransientRecord*& out, GfxTransientRecord* source, int value)
{
    (void)value;
    out = source;
}

void GfxDevice::ReleaseTransientRecord(GfxTransientRecord*& record)
{
    record = nullptr;
}

// The devices that may run on the render thread.

GfxThreadableDevice::GfxThreadableDevice(MemoryLabel label) : GfxDevice(label)
{
    // Comes after the base constructor, because ResetState in there sets the flag to false.
    SetThreadable(true);
}

void GfxThreadableDevice::SetShadersMainThread(const GfxShaderPrograms& programs, const ShaderPropertySheet& properties,
                                               const GfxPassParameters& passParameters)
{
    IgnoreArguments(programs, properties, passParameters);
    ErrorString("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}

// Device globals.

GfxDevice& GetGfxDevice()
{
    // The device must exist: a caller that is not sure asks IsGfxDevicePresent first, and
    // IsRealGfxDevicePresent for the real device below.
    return *g_MainGfxDevice;
}

bool IsGfxDevicePresent()
{
    return g_MainGfxDevice != nullptr;
}

// Only swaps the pointer. The previous device is not deleted and remains the caller's to handle.
void SetGfxDevice(GfxDevice* device)
{
    g_MainGfxDevice = device;
}

GfxDevice& GetRealGfxDevice()
{
    return *g_RealGfxDevice;
}

bool IsRealGfxDevicePresent()
{
    return g_RealGfxDevice != nullptr;
}

void SetRealGfxDevice(GfxDevice* device)
{
    g_RealGfxDevice = device;
}

// The id is stored before the flag, and the release order makes it visible to any thread that sees
// the flag set.
void SetRealGfxDeviceThreadOwnership(ThreadId thread)
{
    g_RealGfxDeviceThread = thread;
    g_RealGfxDeviceThreadSet.store(true, std::memory_order_release);
}

// False until an owner was set. The flag is tested first, so the id is not read before it has been
// published.
bool IsRealGfxDeviceThread()
{
    return g_RealGfxDeviceThreadSet.load(std::memory_order_acquire) &&
           pthread_equal(g_RealGfxDeviceThread, CurrentThread::GetID()) != 0;
}

void SetRealGfxDeviceOwnedByWorker(bool owned)
{
    g_RealGfxDeviceOwnedByWorker = owned ? 1 : 0;
}

bool IsRealGfxDeviceOwnedByWorker()
{
    return g_RealGfxDeviceOwnedByWorker != 0;
}

namespace
{
void DestroyDevice(GfxDevice*& global)
{
    // Copied to a local first, because the parameter refers to one of the two globals and is
    // cleared before the delete.
    GfxDevice* device = global;
    if (device == nullptr)
        return;
    // Without a client the two globals name the same device: neither may keep it.
    if (g_MainGfxDevice == device)
        g_MainGfxDevice = nullptr;
    if (g_RealGfxDevice == device)
        g_RealGfxDevice = nullptr;
    global = nullptr;
    // The globals are already null here, so code that runs during the destruction finds no device
    // present instead of a half-destroyed one.
    VIREL_DELETE(device, kMemGfxDevice);
}
} // namespace

// The device goes before the tables and strings shared with other modules, so it can still use
// them during its own destruction. Each hook is optional, and the calls are made even if there was
// no device.
void DestroyGfxDevice()
{
    // The player's frames stop reaching the device before it goes.
    if (g_MainGfxDevice != nullptr)
        SetPlayerDeviceHooks(nullptr);
    DestroyDevice(g_MainGfxDevice);
    if (GetGfxDeviceComputeHooks().releaseComputeShaderDeviceState != nullptr)
        GetGfxDeviceComputeHooks().releaseComputeShaderDeviceState();
    if (GetGfxDeviceTextureTableHooks().destroyTextureHandleTable != nullptr)
        GetGfxDeviceTextureTableHooks().destroyTextureHandleTable();
    if (GetGfxDevicePlatformHooks().destroyLowResolutionBlit != nullptr)
        GetGfxDevicePlatformHooks().destroyLowResolutionBlit();
    ReleaseGraphicsCapsStrings();
}

// Does nothing when the main device was also the real one and DestroyGfxDevice has already cleared
// both globals.
void DestroyRealGfxDevice()
{
    DestroyDevice(g_RealGfxDevice);
}

void CompleteGfxDeviceJobs()
{
    if (g_MainGfxDevice != nullptr)
        g_MainGfxDevice->WaitForRecordedRenderJobs();
}

// Mirrors the rectangle between top-left and bottom-left origins. For a target 100 high, y = 10
// with height 20 becomes y = 70 with height 20. A negative height is straightened by sorting the
// two edges, and a part below 0 is cut off: y = 90 with height 20 spans -10 to 10 and becomes y =
// 0 with height 10.
void FlipRectVertically(RectInt& rect, int targetHeight)
{
    const int top = targetHeight - rect.y - rect.height;
    const int bottom = targetHeight - rect.y;
    const int minY = top < bottom ? top : bottom;
    const int maxY = top < bottom ? bottom : top;
    const int newY = minY > 0 ? minY : 0;
    const int newHeight = maxY - newY > 0 ? maxY - newY : 0;
    rect.y = newY;
    rect.height = newHeight;
}

RectInt FitRectPreservingAspect(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight)
{
    RectInt rect = {0, 0, 0, 0};
    // Compares the aspect ratios by cross-multiplication, which needs no division and so no test
    // for zero. The products are 64 bits wide because two sizes of 65536 already exceed int.
    if (static_cast<int64_t>(sourceWidth) * destinationHeight < static_cast<int64_t>(sourceHeight) * destinationWidth)
    {
        rect.height = destinationHeight;
        rect.width = sourceHeight != 0
                         ? static_cast<int>(static_cast<int64_t>(sourceWidth) * destinationHeight / sourceHeight)
                         : 0;
        // The source is narrower than the destination, so it takes the full height and the space
        // left over is split between the two sides.
        rect.x = (destinationWidth - rect.width) / 2;
        rect.y = 0;
    }
    else
    {
        rect.width = destinationWidth;
        // The source is at least as wide as the destination: 1920 x 1080 into 1000 x 1000 gives a
        // height of 562, rounded down from 562.5, and y = (1000 - 562) / 2 = 219. A source width
        // of zero gives a height of zero.
        rect.height = sourceWidth != 0
                          ? static_cast<int>(static_cast<int64_t>(sourceHeight) * destinationWidth / sourceWidth)
                          : 0;
        rect.x = 0;
        rect.y = (destinationHeight - rect.height) / 2;
    }
    return rect;
}

// The flags are independent, and one call may carry several. Asking for shaders only logs an error
// and does not stop the render textures from being recreated.
void ReloadGraphicsResources(uint32_t flags)
{
    if ((flags & kGfxReloadTextures) && GetGfxDeviceTextureHooks().reloadAllTextures != nullptr)
        GetGfxDeviceTextureHooks().reloadAllTextures(true, true, true);
    if (flags & kGfxReloadShaders)
        ErrorString("Cannot reload shaders on this platform");
    if ((flags & kGfxReloadRenderTextures) && GetGfxDeviceTextureHooks().recreateAllRenderTextures != nullptr)
        GetGfxDeviceTextureHooks().recreateAllRenderTextures();
}
