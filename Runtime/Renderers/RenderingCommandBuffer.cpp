/*
 * Replays a recorded byte stream of rendering commands on the graphics device. Execute saves
 * device state, lets Prepare turn recorded ids into object pointers and render nodes, walks the
 * stream and puts the saved state back. A record is a 4-byte code and a payload; ExecuteCommands
 * checks the payload's bounds and picks a handler by code range. Handlers return false for a
 * malformed payload, which ends the replay, and true when a command ran or was skipped. Temporary
 * textures stay held after Execute until they are released by ReleaseFrameResources.
 */
#include "Runtime/Renderers/RenderingCommandBuffer.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/ClearRenderTarget.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/ComputeShaderObject.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureCopy.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

// constexpr, so that each payload struct is held to its size at compile time.
constexpr uint32_t kRenderCommandPayloadSizes[kRenderCommandCount] = {
    12, 80,  88,  88, 16, 24, 12, 24, 16, 28,  // 0-9
    24, 24,  124, 8,  16, 0,  16, 68, 48, 28,  // 10-19
    56, 4,   8,   20, 68, 16, 8,  8,  8,  8,   // 20-29
    8,  132, 8,   16, 16, 8,  8,  24, 48, 16}; // 30-39

// Names the codes whose payload struct holds a raw pointer and so starts on an 8-byte boundary.
// Leaving such a code out would move its computed payload offset 4 bytes too low whenever the
// record starts on a multiple of 8.
bool RenderCommandCarriesPointer(uint32_t code)
{
    return code == kRenderCommandCopyCounterValue || code == kRenderCommandSetRandomWriteTargetBuffer ||
           code == kRenderCommandIssuePluginEvent || code == kRenderCommandInertMarkerA ||
           code == kRenderCommandInertMarkerB || code == kRenderCommandIssuePluginEventAndData ||
           code == kRenderCommandIssuePluginCustomBlit || code == kRenderCommandIssuePluginCustomTextureUpdate;
}

// Steps over the 4-byte code and rounds up to the payload's alignment, counted from the start of
// the stream. A record at 8 has its payload at (8 + 4 + 3) & ~3 = 12, or at (8 + 4 + 7) & ~7 = 16
// if it carries a pointer. A pointer record at 4 needs no padding, since 8 is aligned already.
// Whatever writes the stream must place payloads by the same rule.
size_t RenderCommandPayloadOffset(uint32_t code, size_t recordOffset)
{
    const size_t alignment = RenderCommandCarriesPointer(code) ? 8 : 4;
    return (recordOffset + 4 + alignment - 1) & ~(alignment - 1);
}

// Tells where a variable-length command keeps its element count and how many bytes one element
// takes. For other codes it returns false and leaves both outputs untouched. The offsets must
// follow the payload structs: the compute value has its count as the third 32-bit field, at 8, the
// global arrays as the second, at 4.
bool RenderCommandCountedPayload(uint32_t code, size_t& countOffset, size_t& elementBytes)
{
    switch (code)
    {
    case kRenderCommandSetComputeValueParam:
        countOffset = 8;
        elementBytes = 1;
        return true;
    case kRenderCommandSetGlobalFloatArray:
        countOffset = 4;
        elementBytes = 4;
        return true;
    case kRenderCommandSetGlobalVectorArray:
        countOffset = 4;
        elementBytes = 16;
        return true;
    // A matrix is sixteen floats, so an array of 2 adds 128 bytes to the 8 of the fixed part.
    case kRenderCommandSetGlobalMatrixArray:
        countOffset = 4;
        elementBytes = 64;
        return true;
    default:
        return false;
    }
}

// The camera code's entry points used during replay: updateClipPlanes runs after the view or
// projection was set, and the two blit slots do the drawing of a Blit command with and without a
// material. Callers here test a slot for null before they use it.
VIREL_DEFINE_HOOK_TABLE(CommandBufferCameraHooks, kHookTableRequired, VIREL_HOOK_SLOT(updateClipPlanes),
                        VIREL_HOOK_SLOT(blitMaterial), VIREL_HOOK_SLOT(blit))

namespace
{
// Copies the value out byte by byte, so the offset needs no alignment for T. It does no bounds
// check; ExecuteCommands has already made sure that the whole payload lies inside the stream.
template <typename T> T Read(const uint8_t* payload, size_t offset)
{
    T value;
    std::memcpy(&value, payload + offset, sizeof(T));
    return value;
}

Matrix4x4f ReadMatrix(const uint8_t* payload, size_t offset)
{
    Matrix4x4f matrix;
    std::memcpy(matrix.m_Data, payload + offset, sizeof(float) * 16);
    return matrix;
}

// Turns a missing name into an empty string, because the result goes straight into a %s of
// snprintf, which must not be given null.
const char* PropertyName(int32_t nameId)
{
    const char* name = FastPropertyName::GetName(nameId);
    return name != nullptr ? name : "";
}

// The keyword set a draw applies its passes with: the context's and the material's.
class DrawKeywordsScope
{
public:
    // Saves the context's keywords, then adds the material's to them. The words are combined with
    // OR, so a keyword the context has enabled stays enabled even if the material lacks it. The
    // extra keyword is the instancing one of the instanced mesh draws, or -1 for the other draws.
    DrawKeywordsScope(ShaderPassState& passState, const SharedMaterialData& material, int extraKeyword)
        : m_PassState(passState), m_Saved(passState.GetKeywords())
    {
        ShaderKeywordSet& keywords = passState.GetKeywords();
        for (int i = 0; i < 4; ++i)
            keywords.words[i] |= material.keywords.words[i];
        keywords.Enable(extraKeyword);
    }
    // Restores the saved set on whichever path leaves the draw, including the early return for an
    // invalid pass, so one draw's material keywords don't leak into the next.
    ~DrawKeywordsScope() { m_PassState.GetKeywords() = m_Saved; }
    DrawKeywordsScope(const DrawKeywordsScope&) = delete;
    DrawKeywordsScope& operator=(const DrawKeywordsScope&) = delete;

private:
    ShaderPassState& m_PassState;
    ShaderKeywordSet m_Saved;
};

const RuntimeSubShader* ActiveSubShader(Shader* shader)
{
    return shader != nullptr ? shader->GetActiveSubShader() : nullptr;
}

// The first two are the keyword indices that the instanced mesh draws enable. The last is the
// colour format a texture must have before SetShadowSamplingMode touches it.
enum
{
    kInstancingKeyword = 25,
    kProceduralInstancingKeyword = 26,
    kShadowMapFormat = 3,
};
} // namespace

// What one execution saves and notes for its end.
struct RenderingCommandBuffer::ExecutionState
{
    float depthBias = 0.0f, slopeDepthBias = 0.0f;
    Matrix4x4f world, view, projection;
    RenderSurfaceBase* colors[8] = {};
    RenderSurfaceBase* depth = nullptr;
    // Render textures behind the saved colour surfaces; the first is handed back with the surfaces
    // when the targets are restored.
    RenderTexture* owners[8] = {};
    int targetCount = 0;
    int cubeFace = 0;
    bool applyStencil = false;
    // Set by the commands that switch render targets, a blit among them, so that Execute knows it
    // has to bind the saved targets again.
    bool targetsChanged = false;
    // The texture whose shadow sampling mode a command changed, or null. Its filter mode before
    // that change is kept beside it for Execute to put back.
    RenderTexture* shadowMap = nullptr;
    int shadowMapFilterMode = 0;
};

RenderingCommandBuffer::RenderingCommandBuffer(MemoryLabel label)
    : ThreadSharedObject(label), stream(label), propertyBlocks(label), rendererEntries(label), textureIds(label),
      materialIds(label), renderTextureIds(label), m_TempRTs(label), m_MaterialData(label), m_Shaders(label),
      m_Textures(label), m_Materials(label), m_RenderTextures(label), m_NodeIndices(label), m_Name(label)
{
}

// Copies what was recorded and the name, but nothing that an execution resolves or acquires:
// temporary textures, material data and node indices start empty. The copy can therefore be
// prepared and executed on its own.
RenderingCommandBuffer::RenderingCommandBuffer(const RenderingCommandBuffer& other, MemoryLabel label)
    : RenderingCommandBuffer(label)
{
    stream = other.stream;
    propertyBlocks = other.propertyBlocks;
    // The array copy duplicates bare pointers, so the copy takes a reference of its own on each
    // block; Clear drops one per block in either buffer.
    for (ShaderPropertySheet* block : propertyBlocks)
        if (block != nullptr)
            block->AddRef();
    rendererEntries = other.rendererEntries;
    textureIds = other.textureIds;
    materialIds = other.materialIds;
    renderTextureIds = other.renderTextureIds;
    m_Name = other.m_Name;
}

// Frame resources go first, giving temporary textures back to the pool and dropping the material
// data references, which Clear does not touch.
RenderingCommandBuffer::~RenderingCommandBuffer()
{
    ReleaseFrameResources();
    Clear();
}

// Empties the recording and the object lists resolved from it. Draw records refer to blocks,
// entries and materials by index, so the stream and these tables have to be emptied together.
void RenderingCommandBuffer::Clear()
{
    stream.clear();
    rendererEntries.clear();
    for (ShaderPropertySheet* block : propertyBlocks)
        if (block != nullptr)
            block->Release();
    propertyBlocks.clear();
    textureIds.clear();
    materialIds.clear();
    renderTextureIds.clear();
    m_Textures.clear();
    m_Materials.clear();
    m_RenderTextures.clear();
}

// Gives back what executions acquired and kept: the temporary textures still on the list and the
// references on shared material data. The recording stays, so the buffer can be executed again, as
// Prepare rebuilds what is cleared here.
void RenderingCommandBuffer::ReleaseFrameResources()
{
    // The pool may be gone by the time a buffer is destroyed. The list is emptied in that case
    // too, without returning the textures.
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    for (const TempRTPair& pair : m_TempRTs)
        if (pool != nullptr && pair.texture != nullptr)
            pool->Release(pair.texture);
    m_TempRTs.clear();
    // From here until the next Prepare, a lookup of a temporary texture by name reports an error
    // instead of searching.
    m_ActiveTempRTs = nullptr;
    for (SharedMaterialData* data : m_MaterialData)
        if (data != nullptr)
            data->Release();
    m_MaterialData.clear();
    m_Shaders.clear();
    m_NodeIndices.clear();
}

// Reports the record at which the replay stops. A previous command equal to kRenderCommandCount
// means that no command ran before it; the same value as the code stands for one cut off by the
// end of the stream.
void RenderingCommandBuffer::LogUnknown(uint32_t code, uint32_t previous) const
{
    char message[512];
    std::snprintf(message, sizeof(message), "Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s",
                  int(code), int(previous), m_Name.c_str());
    LogMessageOnce(message, kLogModeError);
}

// Finds a temporary texture by the name id it was requested with; the first match on the list
// wins. The pointer goes into the list's storage, so it must not be kept across a command that
// adds or removes temporary textures.
TempRTPair* RenderingCommandBuffer::FindTempRTPair(int32_t nameId)
{
    if (m_ActiveTempRTs == nullptr)
    {
        char message[512];
        std::snprintf(message, sizeof(message),
                      "CommandBuffer %s FindTempRTPair %s called while command buffer is not setup for execution "
                      "(m_ActiveTempRTs is NULL)",
                      m_Name.c_str(), PropertyName(nameId));
        ErrorString(message);
        return nullptr;
    }
    for (TempRTPair& pair : *m_ActiveTempRTs)
        if (pair.nameId == nameId)
            return &pair;
    return nullptr;
}

// Turns a recorded target into a render texture. Type 1 is the active texture, types from 2 up to
// kBuiltinTargetCount come from the camera's targets, and other types go by name id. The texture
// argument is also an input: with name id -1 it is left as the caller set it, which is how a
// directly recorded texture gets through. True with a null texture is a valid result, so callers
// must check both.
bool RenderingCommandBuffer::ResolveRenderTarget(int32_t type, int32_t nameId, const char* operation,
                                                 RenderTexture*& texture)
{
    char message[512];
    if (type == 1)
    {
        texture = RenderTexture::GetActive();
        return true;
    }
    if (type >= 2 && type < kBuiltinTargetCount)
    {
        texture = m_BuiltinTargets[type];
        // Type 2 may be null without being an error; a null for the other built-in types is
        // reported and fails.
        if (texture != nullptr || type == 2)
            return true;
        std::snprintf(message, sizeof(message),
                      "CommandBuffer: built-in render texture type %i not found while executing %s (%s)", int(type),
                      m_Name.c_str(), operation);
        LogMessageOnce(message, kLogModeWarning);
        return false;
    }
    // No name was recorded, so the caller's texture stands.
    if (nameId == -1)
        return true;
    TempRTPair* pair = FindTempRTPair(nameId);
    if (pair != nullptr && pair->texture != nullptr)
    {
        texture = pair->texture;
        return true;
    }
    // Without an active list FindTempRTPair has already reported the error, so a second message is
    // held back.
    if (m_ActiveTempRTs != nullptr)
    {
        std::snprintf(message, sizeof(message),
                      "CommandBuffer: temporary render texture %s not found while executing %s (%s)",
                      PropertyName(nameId), m_Name.c_str(), operation);
        LogMessageOnce(message, kLogModeWarning);
    }
    // Clears whatever the caller had put in, so a failed lookup can't pass for the recorded
    // texture.
    texture = nullptr;
    return false;
}

// Resolves the targets of a plugin blit, where a non-zero instance id takes precedence over type
// and name. An object that is missing or not a render texture gives null, and so does a target
// that can't be resolved.
RenderTexture* RenderingCommandBuffer::ResolveTargetOrTexture(int32_t type, int32_t nameId, int32_t instanceId,
                                                              const char* operation)
{
    if (instanceId != 0)
    {
        Object* object = Object::ResolveWithThreadedLoad(instanceId, false);
        return object != nullptr && object->Is<RenderTexture>() ? static_cast<RenderTexture*>(object) : nullptr;
    }
    RenderTexture* texture = nullptr;
    return ResolveRenderTarget(type, nameId, operation, texture) ? texture : nullptr;
}

// Looks up a recorded texture index. Index -1 means that none was recorded and succeeds with null;
// another index outside the table returns false, which callers pass on as a malformed stream. A
// valid index can still give null when the object could not be resolved. RenderTextureAt follows
// the same rules.
bool RenderingCommandBuffer::TextureAt(int32_t index, Texture*& out) const
{
    out = nullptr;
    if (index == -1)
        return true;
    if (index < 0 || size_t(index) >= m_Textures.size())
        return false;
    out = m_Textures[size_t(index)];
    return true;
}

bool RenderingCommandBuffer::RenderTextureAt(int32_t index, RenderTexture*& out) const
{
    out = nullptr;
    if (index == -1)
        return true;
    if (index < 0 || size_t(index) >= m_RenderTextures.size())
        return false;
    out = m_RenderTextures[size_t(index)];
    return true;
}

namespace
{
// Resolves ids to objects slot by slot. An id of 0, a missing object or one of another type leaves
// null in its slot instead of being dropped, so the indices recorded in the stream still point at
// the right entries.
template <typename T> void ResolveList(const dynamic_array<int32_t>& ids, dynamic_array<T*>& out)
{
    out.resize_uninitialized(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        Object* object = ids[i] != 0 ? Object::ResolveWithThreadedLoad(ids[i], false) : nullptr;
        out[i] = object != nullptr && object->Is<T>() ? static_cast<T*>(object) : nullptr;
    }
}
} // namespace

static_assert(RenderingCommandBuffer::kBuiltinTargetCount == RenderingCameraRecord::kBuiltinTargetCount,
              "a command buffer resolves every built-in target a camera records");

// Makes the buffer ready for one execution. It has to run before any command, because handlers
// index the tables filled here and look up temporary textures through m_ActiveTempRTs. Objects are
// resolved anew each time, so one destroyed since the last execution becomes null and its draws
// are skipped.
void RenderingCommandBuffer::Prepare(RenderNodeQueue& queue)
{
    m_ActiveTempRTs = &m_TempRTs;
    const RenderingCameraRecord* camera = GetRenderingCameraRecord();
    m_CameraRendering = camera != nullptr;
    // Outside camera rendering the built-in targets are null, so a command that names one, other
    // than type 2, is skipped with a warning.
    for (int type = 0; type < kBuiltinTargetCount; ++type)
        m_BuiltinTargets[type] = camera != nullptr ? camera->builtinTargets[type] : nullptr;

    ResolveList(textureIds, m_Textures);
    ResolveList(materialIds, m_Materials);
    ResolveList(renderTextureIds, m_RenderTextures);
    // Drops the references of an earlier execution before the slots are overwritten below;
    // otherwise they would be lost.
    for (SharedMaterialData* data : m_MaterialData)
        if (data != nullptr)
            data->Release();
    m_MaterialData.resize_uninitialized(m_Materials.size());
    m_Shaders.resize_uninitialized(m_Materials.size());
    for (size_t i = 0; i < m_Materials.size(); ++i)
    {
        // Both arrays run parallel to m_Materials and get null where the material is missing. That
        // lets ExecuteDraw check a material index once and use it for the three arrays.
        m_MaterialData[i] = m_Materials[i] != nullptr ? m_Materials[i]->GetSharedMaterialDataRef() : nullptr;
        m_Shaders[i] = m_Materials[i] != nullptr ? m_Materials[i]->GetShader() : nullptr;
    }
    PrepareEntries(queue);
}

namespace
{
// Resolves one id to an object of type T, or null for id 0, a missing object or one of another
// type.
template <typename T> T* ResolveAs(uint32_t instanceId)
{
    Object* object = instanceId != 0 ? Object::ResolveWithThreadedLoad(int32_t(instanceId), false) : nullptr;
    return object != nullptr && object->Is<T>() ? static_cast<T*>(object) : nullptr;
}
} // namespace

// Builds one render node for each recorded renderer or mesh entry at the end of the queue, and
// notes in m_NodeIndices where entry i ended up. An index of -1 means that the entry can't be
// drawn, and ExecuteDraw skips its draws.
void RenderingCommandBuffer::PrepareEntries(RenderNodeQueue& queue)
{
    m_NodeIndices.resize_uninitialized(rendererEntries.size());
    for (int32_t& node : m_NodeIndices)
        node = -1;
    // Nodes already in a caller's queue stay in front. With 10 nodes there and 3 entries, the new
    // nodes take indices 10 to 12.
    const size_t first = queue.GetNodeArraySize();
    // If the queue can't grow, the indices stay -1 and these draws are skipped, while the other
    // commands still run.
    if (rendererEntries.empty() || !queue.ResizeNodes(first + rendererEntries.size()))
        return;
    PageScratchBuffer scratch;
    scratch.allocator = &queue.GetAllocator();
    for (size_t i = 0; i < rendererEntries.size(); ++i)
    {
        const int32_t q = int32_t(first + i);
        // The node is constructed in place before anything can skip the entry, so the clean-up
        // loop at the end finds a valid node in each slot.
        RenderNode& node = *new (&queue.GetNode(size_t(q))) RenderNode();
        const CommandBufferRendererEntry& entry = rendererEntries[i];
        Material* material = entry.materialIndex < m_Materials.size() ? m_Materials[entry.materialIndex] : nullptr;
        if (material == nullptr)
            continue;
        // The renderer is tried first; the mesh counts only if the entry has no renderer that
        // resolves.
        if (Renderer* renderer = ResolveAs<Renderer>(entry.renderer))
        {
            // The renderer's transform data and type callbacks are dealt with before the fill, so
            // that the node is built from the current state.
            renderer->GetUpdatedTransformData();
            renderer->InvokeRendererTypeCallbacks();
            RenderNodeFillArgs args;
            args.nodes = queue.GetNodes().data();
            args.nodeIndex = q;
            args.scratch = &scratch;
            m_NodeIndices[i] = renderer->FillRenderNode(args);
        }
        else if (Mesh* mesh = ResolveAs<Mesh>(entry.mesh))
        {
            // Bit 0 of the flags marks an entry recorded for an instanced draw, which needs a
            // material with instancing enabled.
            if ((entry.flags & 1) != 0 && !material->m_EnableInstancingVariants)
            {
                char message[512];
                std::snprintf(message, sizeof(message),
                              "CommandBuffer: material '%s' cannot be used with DrawMeshInstanced because it doesn't "
                              "enable instancing.",
                              material->GetName());
                LogMessageOnce(message, kLogModeError, material->GetInstanceID());
                continue;
            }
            mesh->UploadIfDirty();
            // The buffers live in scratch memory from the queue's allocator and are tied to the
            // node, not to this command buffer. If no memory can be had, the entry stays without a
            // draw.
            void* memory = CarveRenderNodeData(scratch, sizeof(PreparedMeshBuffers));
            if (memory == nullptr)
                continue;
            PreparedMeshBuffers* prepared = new (memory) PreparedMeshBuffers();
            prepared->Init(*mesh, nullptr, 0);
            // The data and its clean-up callback are set together, so the queue's release can drop
            // what the mesh preparation holds.
            node.customData = prepared;
            node.cleanupCallback = &CleanupMeshRenderNode;
            m_NodeIndices[i] = q;
        }
    }
    // Nodes left without a draw hold nothing the queue's release would drop.
    for (size_t i = 0; i < rendererEntries.size(); ++i)
    {
        if (m_NodeIndices[i] != -1)
            continue;
        RenderNode& node = queue.GetNode(first + i);
        ReleaseRenderNode(node);
        // Cleared after the release so that the node doesn't keep a pointer to data that was just
        // given up.
        node.customData = nullptr;
    }
}

// Replays the recording once. An empty stream or a missing graphics device ends it before anything
// is prepared or saved. A caller's queue receives the nodes of the recorded entries and keeps them
// afterwards; a queue made here is deleted at the end.
void RenderingCommandBuffer::Execute(ShaderPassState& passState, RenderNodeQueue* queue)
{
    if (stream.empty() || !IsGfxDevicePresent())
        return;
    // Without a queue of the caller's the entries' nodes live for this execution only.
    RenderNodeQueue* ownQueue =
        queue == nullptr ? VIREL_NEW(RenderNodeQueue, kMemTempJobAlloc)(kMemTempJobAlloc) : nullptr;
    m_Queue = queue != nullptr ? queue : ownQueue;
    Prepare(*m_Queue);
    GfxDevice& device = GetGfxDevice();
    ExecutionState state;
    device.GetGlobalDepthBias(state.depthBias, state.slopeDepthBias);
    state.world = device.GetWorldMatrix();
    state.view = device.GetViewMatrix();
    state.projection = device.GetProjectionMatrix();
    state.targetCount = device.GetActiveRenderTargets(state.colors, state.depth);
    // The saved arrays have 8 slots, so the count is capped before it is used to index them.
    if (state.targetCount > 8)
        state.targetCount = 8;
    for (int i = 0; i < state.targetCount; ++i)
        state.owners[i] = RenderTexture::GetActive(i);
    state.cubeFace = device.GetRenderTargetCubeFace();
    state.applyStencil = passState.GetApplyStencil();
    // Stencil state is applied during the replay whatever the caller had set; the old setting
    // returns below.
    passState.SetApplyStencil(true);

    // A malformed record ends this call early, but the state below is restored all the same.
    ExecuteCommands(passState, state);

    // Puts the sampling mode back to 0 and the filter mode back to the one noted when the command
    // changed it.
    if (state.shadowMap != nullptr)
    {
        state.shadowMap->SetShadowSamplingMode(0);
        state.shadowMap->SetFilterMode(state.shadowMapFilterMode);
    }
    // Runs only when a command switched targets, so other recordings leave the caller's binding
    // alone.
    if (state.targetsChanged)
        RenderTexture::SetActiveSurfaces(state.targetCount, state.colors, state.depth, state.owners[0], 0,
                                         state.cubeFace, 0, 0);
    passState.SetApplyStencil(state.applyStencil);
    device.SetGlobalDepthBias(state.depthBias, state.slopeDepthBias);
    // The matrices are put back before the hook runs, so clip planes are updated for the caller's
    // camera and not for one set by a command.
    device.SetProjectionMatrix(state.projection);
    device.SetViewMatrix(state.view);
    device.SetWorldMatrix(state.world);
    if (GetCommandBufferCameraHooks().updateClipPlanes != nullptr)
        GetCommandBufferCameraHooks().updateClipPlanes();
    // The pointer is dropped before the queue can be deleted, as it holds good for this execution
    // only.
    m_Queue = nullptr;
    if (ownQueue != nullptr)
        VIREL_DELETE(ownQueue, kMemTempJobAlloc);
}

// Walks the stream record by record. The size of a record follows from its code and count alone,
// so after an unknown code or a bad payload there is no way to find the next record; the walk logs
// it and stops.
void RenderingCommandBuffer::ExecuteCommands(ShaderPassState& passState, ExecutionState& state)
{
    const size_t used = stream.size();
    const uint8_t* data = stream.data();
    // Not a valid code, so a message about the first record shows that nothing came before it.
    uint32_t previous = kRenderCommandCount;
    size_t offset = 0;
    while (offset < used)
    {
        // Codes start on multiples of 4. If a counted payload ends at 13, the next code is read at
        // 16.
        offset = (offset + 3) & ~size_t(3);
        if (offset + 4 > used)
        {
            // A code cut off by the stream's end.
            LogUnknown(kRenderCommandCount, previous);
            return;
        }
        const uint32_t code = Read<uint32_t>(data, offset);
        if (code >= kRenderCommandCount)
        {
            LogUnknown(code, previous);
            return;
        }
        const size_t payloadOffset = RenderCommandPayloadOffset(code, offset);
        size_t payloadSize = kRenderCommandPayloadSizes[code];
        // The first test guards the second: with payloadOffset beyond used, the subtraction would
        // wrap around to a huge number and let the payload through.
        bool valid = payloadOffset <= used && payloadSize <= used - payloadOffset;
        size_t countOffset = 0, elementBytes = 0;
        if (valid && RenderCommandCountedPayload(code, countOffset, elementBytes))
        {
            const int32_t count = Read<int32_t>(data, payloadOffset + countOffset);
            // Dividing the remaining bytes avoids an overflow that multiplying the count could
            // cause. For matrices with 136 bytes left, (136 - 8) / 64 = 2, so a count of 2 fits
            // and 3 is refused; with 135 bytes left the limit is 1.
            valid = count >= 0 && size_t(count) <= (used - payloadOffset - payloadSize) / elementBytes;
            if (valid)
                payloadSize += size_t(count) * elementBytes;
        }
        const uint8_t* payload = data + payloadOffset;
        // The draw codes come first in the enumeration, so one comparison separates them from the
        // state commands.
        if (valid)
            valid = code <= kRenderCommandDrawMeshInstancedIndirect ? ExecuteDraw(code, payload, passState, state)
                                                                    : ExecuteState(code, payload, passState, state);
        if (!valid)
        {
            LogUnknown(code, previous);
            return;
        }
        // The size includes the counted elements, which puts the offset just behind the last of
        // them.
        offset = payloadOffset + payloadSize;
        previous = code;
    }
}

// Runs one of the six draw commands. The first switch brings their different payloads down to
// material, submesh, pass, property block and entry; the rest is shared. It returns false for an
// index outside its table and true for a draw that is skipped because its object is missing or its
// pass is invalid.
bool RenderingCommandBuffer::ExecuteDraw(uint32_t code, const uint8_t* payload, ShaderPassState& passState,
                                         ExecutionState& state)
{
    (void)state;
    // Indexed by command code, so the order must match the draw codes, which start at 0 with
    // DrawRenderer.
    static const char* const kInvalidPass[] = {
        "RenderingCommandBuffer: invalid pass index %i in DrawRenderer",
        "RenderingCommandBuffer: invalid pass index %i in DrawMesh",
        "RenderingCommandBuffer: invalid pass index %i in DrawProcedural",
        "RenderingCommandBuffer: invalid pass index %i in DrawProceduralIndirect",
        "RenderingCommandBuffer: invalid pass index %i in DrawMeshInstanced",
        "RenderingCommandBuffer: invalid pass index %i in DrawMeshInstancedIndirect"};
    // Right for the draws that begin with the material index; the ones that begin with a matrix
    // read it again from offset 64.
    uint32_t materialIndex = Read<uint32_t>(payload, 0);
    int pass = -1;
    int32_t subMesh = 0;
    // A block of -1 means that the draw has no property block.
    int32_t block = -1;
    // Wider than the recorded 32-bit value, so -1 can mean that the draw has no entry. A recorded
    // 0xFFFFFFFF becomes 4294967295 and fails the range check instead of being taken for that.
    int64_t entry = -1;
    switch (code)
    {
    case kRenderCommandDrawRenderer:
    {
        const uint32_t packed = Read<uint32_t>(payload, 4);
        // The submesh sits in the low half of the word and the pass in the high half: 0xFFFF0002
        // is submesh 2 with pass -1, which draws all passes.
        subMesh = int16_t(packed & 0xFFFF);
        pass = (packed >> 16) == 0xFFFF ? -1 : int(int16_t(packed >> 16));
        if (pass == -1 && (packed >> 16) != 0xFFFF)
            pass = -2;
        entry = Read<uint32_t>(payload, 8);
        break;
    }
    case kRenderCommandDrawMesh:
        materialIndex = Read<uint32_t>(payload, 64);
        subMesh = Read<int16_t>(payload, 68);
        pass = Read<int16_t>(payload, 70);
        block = Read<int32_t>(payload, 72);
        entry = Read<uint32_t>(payload, 76);
        break;
    case kRenderCommandDrawProcedural:
    case kRenderCommandDrawProceduralIndirect:
        // Both procedural payloads keep these three fields at the same offsets; what differs lies
        // between 72 and 84 and is read at the draw itself.
        materialIndex = Read<uint32_t>(payload, 64);
        pass = Read<int32_t>(payload, 68);
        block = Read<int32_t>(payload, 84);
        break;
    case kRenderCommandDrawMeshInstanced:
        subMesh = Read<int16_t>(payload, 4);
        pass = Read<int16_t>(payload, 6);
        block = Read<int32_t>(payload, 8);
        entry = Read<uint32_t>(payload, 12);
        break;
    default: // kRenderCommandDrawMeshInstancedIndirect
        subMesh = Read<int16_t>(payload, 4);
        pass = Read<int16_t>(payload, 6);
        block = Read<int32_t>(payload, 16);
        entry = Read<uint32_t>(payload, 20);
        break;
    }
    // The sizes of m_MaterialData and m_Shaders equal that of m_Materials, and m_NodeIndices is as
    // long as rendererEntries, so these checks cover the lookups below as well.
    if (materialIndex >= m_Materials.size() || (block != -1 && (block < 0 || size_t(block) >= propertyBlocks.size())) ||
        (entry != -1 && size_t(entry) >= rendererEntries.size()))
        return false;
    const RenderNode* node = nullptr;
    if (entry != -1)
    {
        const int32_t nodeIndex = m_NodeIndices[size_t(entry)];
        // PrepareEntries could not build a node for this entry, so the draw is skipped and the
        // stream goes on.
        if (nodeIndex == -1 || m_Queue == nullptr)
            return true;
        node = &m_Queue->GetNode(size_t(nodeIndex));
    }
    SharedMaterialData* material = m_MaterialData[materialIndex];
    Shader* shader = m_Shaders[materialIndex];
    if (material == nullptr || shader == nullptr)
        return true;
    const RuntimeSubShader* subShader = ActiveSubShader(shader);
    // Without an active subshader the count is 0. The pass loop then has nothing to do and an
    // explicit pass is refused below, so the null subShader is not dereferenced.
    const int passCount = subShader != nullptr ? int(subShader->m_Passes.size()) : 0;
    const int extraKeyword = code == kRenderCommandDrawMeshInstanced           ? kInstancingKeyword
                             : code == kRenderCommandDrawMeshInstancedIndirect ? kProceduralInstancingKeyword
                                                                               : -1;
    // Lives until the function returns, so the combined keywords are in force for each pass
    // applied in the loop.
    DrawKeywordsScope keywords(passState, *material, extraKeyword);
    // -1 asks for all passes. Another negative number, or one not below the pass count, is logged;
    // with 2 passes the valid ones are 0 and 1.
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        char message[256];
        std::snprintf(message, sizeof(message), kInvalidPass[code], pass);
        LogMessageOnce(message, kLogModeError);
        return true;
    }

    GfxDevice& device = GetGfxDevice();
    // A negative submesh is taken as the first one.
    uint32_t drawnSubMesh = uint32_t(subMesh < 0 ? 0 : subMesh);
    if (code == kRenderCommandDrawRenderer)
    {
        SetDeviceWorldMatrix(node->worldMatrix, node->transformType);
        // The submesh is recorded relative to the renderer's own range, so it is clamped to that
        // range and then shifted. With 3 submeshes starting at 4, a recorded 5 becomes 2 and is
        // drawn as 6.
        const uint32_t count = node->settings.subMeshCount;
        if (count != 0 && drawnSubMesh >= count)
            drawnSubMesh = count - 1;
        drawnSubMesh += node->settings.firstSubMesh;
    }
    else if (code == kRenderCommandDrawMesh)
        device.SetWorldMatrix(ReadMatrix(payload, 0));
    else if (code == kRenderCommandDrawProcedural || code == kRenderCommandDrawProceduralIndirect)
        device.SetWorldMatrixAndType(ReadMatrix(payload, 0), 1);
    ShaderPropertySheet* properties = block != -1 ? propertyBlocks[size_t(block)] : nullptr;
    // Only nodes built from a mesh entry hold PreparedMeshBuffers. With DrawRenderer the custom
    // data was filled in by the renderer, so it must not be cast to this type.
    const PreparedMeshBuffers* prepared = node != nullptr && code != kRenderCommandDrawRenderer
                                              ? static_cast<const PreparedMeshBuffers*>(node->customData)
                                              : nullptr;
    // The range is half open: pass -1 with 3 passes gives 0 to 3, and pass 1 gives 1 to 2.
    const int first = pass == -1 ? 0 : pass;
    const int end = pass == -1 ? passCount : pass + 1;
    for (int i = first; i < end; ++i)
    {
        ShaderSubProgram* programs[kShaderStageCount] = {};
        // Applies the pass and returns the vertex channels it needs, which select the buffers
        // below. It also fills in the shader programs, from which the instanced draw builds its
        // layout.
        const int channels = Material::ApplySharedMaterialDataPass(
            *material, passState, shader, *subShader->m_Passes[size_t(i)], nullptr, nullptr, programs);
        // -1 means that the pass was not applied, so nothing is drawn with it.
        if (channels == -1)
            continue;
        if (code == kRenderCommandDrawMeshInstanced)
        {
            // The per-instance data is the block's arrays, padded from the material's values.
            if (properties == nullptr || prepared == nullptr)
                continue;
            // Stages without a program stay null, and the layout is built from the parameters of
            // the others.
            const GpuProgramParamLayout* stages[kShaderStageCount] = {};
            for (int stage = 0; stage < kShaderStageCount; ++stage)
                stages[stage] = programs[stage] != nullptr ? &programs[stage]->m_Parameters : nullptr;
            InstancingLayout layout;
            layout.Build(stages, kShaderStageCount);
            layout.defaults = &material->properties;
            MeshBufferSet buffers;
            GfxDrawRange range;
            // The draw is dropped if the applied programs take no instanced data or the mesh has
            // no range for this submesh and these channels.
            if (!layout.IsInstanced() ||
                !prepared->GetDrawRange(uint32_t(channels), drawnSubMesh, buffers, range, false))
                continue;
            InstancedDrawBuffers instanced;
            instanced.indexBuffer = buffers.indexBuffer;
            instanced.streamCount = buffers.streamCount;
            // Copies no more than 4 streams, even if the buffer set reports more.
            for (int s = 0; s < buffers.streamCount && s < 4; ++s)
                instanced.streams[s] = buffers.streams[s];
            instanced.declaration = buffers.declaration;
            instanced.channelMask = uint32_t(channels);
            DrawMeshInstancedWithSheet(layout, *properties, instanced, range);
            // Leaves out the code below, since the block has already gone into the instanced draw
            // and must not be applied as plain properties.
            continue;
        }
        // Done within the loop, after the pass is applied, so the block's values reach the device
        // for each pass.
        if (properties != nullptr)
            device.ApplyShaderProperties(*properties);
        switch (code)
        {
        case kRenderCommandDrawRenderer:
            // The renderer's own callback draws the node; one without a callback draws nothing.
            if (node->renderCallback != nullptr)
                node->renderCallback(*node, drawnSubMesh, uint32_t(channels));
            break;
        case kRenderCommandDrawMesh:
        case kRenderCommandDrawMeshInstancedIndirect:
        {
            MeshBufferSet buffers;
            GfxDrawRange range;
            // Checked per pass, since the buffers depend on the channels that the pass asks for.
            if (prepared == nullptr || !prepared->GetDrawRange(uint32_t(channels), drawnSubMesh, buffers, range, false))
                break;
            if (code == kRenderCommandDrawMesh)
            {
                device.DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1,
                                   buffers.declaration, uint32_t(channels));
                break;
            }
            // The vertex and index counts come from this argument buffer at draw time; the mesh
            // contributes its buffers and the topology of the submesh. The handle is at payload
            // offset 8 and the byte offset into the buffer at 12.
            ComputeBufferHandle arguments;
            std::memcpy(&arguments, payload + 8, sizeof(arguments));
            device.DrawBuffersIndirect(buffers.indexBuffer, buffers.streams, buffers.streamCount, buffers.declaration,
                                       uint32_t(channels), range.topology, arguments, Read<uint32_t>(payload, 12));
            break;
        }
        case kRenderCommandDrawProcedural:
            DrawProcedural(Read<int32_t>(payload, 72), Read<int32_t>(payload, 76), Read<int32_t>(payload, 80));
            break;
        default: // kRenderCommandDrawProceduralIndirect
        {
            // The indirect payload has the buffer handle at 76 and its offset at 80, where the
            // direct one has two counts.
            ComputeBufferHandle arguments;
            std::memcpy(&arguments, payload + 76, sizeof(arguments));
            DrawProceduralIndirect(Read<int32_t>(payload, 72), arguments, Read<uint32_t>(payload, 80));
            break;
        }
        }
    }
    return true;
}

namespace
{
// The fixed payload of each state command, field by field as recorded; a counted payload's
// elements follow its fixed part. Each is read whole from the stream (which keeps no alignment
// of its own), and its size is held to the payload size table at compile time.
template <uint32_t Code> struct RenderPayload;

// Ties a command code to its payload struct by specialising RenderPayload. Several codes can share
// one struct, as the global arrays do. Calling ReadPayload for a code without a specialisation
// does not compile.
#define VIREL_RENDER_PAYLOAD(code, name)                                                                               \
    template <> struct RenderPayload<code> : name##Payload                                                             \
    {                                                                                                                  \
    }

struct SetComputeValueParamPayload
{
    int32_t shader, nameId, byteCount; // the value's bytes follow
};
// A textureId other than 0 names the texture by instance id; otherwise the target type and name
// say which render target to use.
struct SetComputeTextureParamPayload
{
    int32_t shader, kernel, nameId, textureId, targetType, targetName;
};
struct SetComputeBufferParamPayload
{
    int32_t shader, kernel, nameId;
    ComputeBufferHandle buffer;
};
// A valid arguments handle makes the dispatch indirect, and x, y and z are then unused.
struct DispatchComputePayload
{
    int32_t shader, kernel, x, y, z;
    ComputeBufferHandle arguments;
    uint32_t argumentsOffset;
};
// Holds the buffer pointers themselves. Neither copying nor clearing the stream counts references
// on them, so the buffers must stay alive as long as the recording may be executed.
struct CopyCounterValuePayload
{
    ComputeBuffer* source;
    ComputeBuffer* destination;
    uint32_t destinationOffset;
};
struct SetRenderTargetPayload
{
    int32_t renderTexture, type, nameId, mipLevel, cubeFace, depthSlice;
};
// Fixed size whatever the count is: 4 + 3 * 32 + 12 + 12 = 124 bytes, with the slots from count up
// to 8 unused.
struct SetRenderTargetMultiPayload
{
    int32_t count;
    int32_t renderTextures[8], types[8], nameIds[8];
    int32_t depthRenderTexture, depthType, depthNameId;
    int32_t mipLevel, cubeFace, depthSlice;
};
struct SetRandomWriteTargetPayload
{
    int32_t index, renderTexture;
};
// The flag is followed by 3 bytes of padding, which brings the pointer to offset 8 and the struct
// to 16 bytes.
struct SetRandomWriteTargetBufferPayload
{
    uint32_t index;
    uint8_t preserveCounter;
    ComputeBuffer* buffer;
};
struct SetViewportPayload
{
    int32_t x, y, width, height;
};
struct CopyTexturePayload
{
    int32_t source, sourceType, sourceName, sourceElement, sourceMip, sourceX, sourceY, width, height;
    int32_t destination, destinationType, destinationName, destinationElement, destinationMip, destinationX,
        destinationY;
    int32_t mode;
};
// The texture and material fields are indices into the buffer's tables, with -1 for none. Scale
// and offset are used only when there is no material.
struct BlitPayload
{
    int32_t source, sourceType, sourceName;
    int32_t destination, destinationType, destinationName;
    int32_t material;
    int16_t pass;
    float scale[2], offset[2];
};
struct ClearRenderTargetPayload
{
    float color[4];
    uint32_t flags;
    float depth;
    int32_t stencil;
};
// Thirteen 32-bit fields and one byte make 53 bytes, padded to 56 as the size table says.
struct GetTemporaryRTPayload
{
    int32_t nameId, width, height, antiAliasing, volumeDepth, colorFormat, depthFormat, dimension;
    int32_t shadowSamplingMode, eyeUsage;
    uint32_t flags;
    int32_t memoryless, filterMode;
    uint8_t stereoEyes;
};
struct ReleaseTemporaryRTPayload
{
    int32_t nameId;
};
struct SetGlobalFloatPayload
{
    int32_t nameId;
    float value;
};
struct SetGlobalVectorPayload
{
    int32_t nameId;
    float value[4];
};
struct SetGlobalMatrixPayload
{
    int32_t nameId;
    float value[16];
};
struct SetGlobalTexturePayload
{
    int32_t nameId, texture, type, targetName;
};
struct SetGlobalBufferPayload
{
    int32_t nameId;
    ComputeBufferHandle buffer;
};
// Shared by the float, vector and matrix arrays, which differ only in the size of the elements
// behind the 8 fixed bytes.
struct SetGlobalArrayPayload
{
    int32_t nameId;
    uint32_t count; // the elements follow
};
struct SetShaderKeywordPayload
{
    int32_t keyword;
    uint8_t enabled;
};
struct SetViewProjectionMatricesPayload
{
    float projection[16], view[16];
    uint8_t setProjection, setView;
};
struct SetGlobalDepthBiasPayload
{
    float bias, slopeBias;
};
struct SetShadowSamplingModePayload
{
    int32_t renderTexture, type, nameId, mode;
};
struct IssuePluginEventPayload
{
    GfxPluginEventFunc callback;
    uint32_t eventId;
};
// Still takes up a pointer in the stream although nothing reads it; the record needs its size and
// alignment so that the walk finds the next one.
struct InertMarkerPayload
{
    void* marker;
};
// The 4-byte eventId is followed by 4 bytes of padding before the data pointer, which gives 24
// bytes in all.
struct IssuePluginEventAndDataPayload
{
    GfxPluginEventFunc callback;
    uint32_t eventId;
    void* data;
};
struct IssuePluginCustomBlitPayload
{
    GfxPluginEventFunc callback;
    uint32_t command;
    int32_t sourceType, sourceName, sourceTexture;
    int32_t destinationType, destinationName, destinationTexture;
    uint32_t parameter, flags;
};
struct IssuePluginCustomTextureUpdatePayload
{
    GfxPluginEventFunc callback;
    uint32_t textureId, userData;
};

// ClearRandomWriteTargets is not on this list: its payload is 0 bytes long, which no struct can
// match, and its handler reads nothing.
VIREL_RENDER_PAYLOAD(kRenderCommandSetComputeValueParam, SetComputeValueParam);
VIREL_RENDER_PAYLOAD(kRenderCommandSetComputeTextureParam, SetComputeTextureParam);
VIREL_RENDER_PAYLOAD(kRenderCommandSetComputeBufferParam, SetComputeBufferParam);
VIREL_RENDER_PAYLOAD(kRenderCommandDispatchCompute, DispatchCompute);
VIREL_RENDER_PAYLOAD(kRenderCommandCopyCounterValue, CopyCounterValue);
VIREL_RENDER_PAYLOAD(kRenderCommandSetRenderTarget, SetRenderTarget);
VIREL_RENDER_PAYLOAD(kRenderCommandSetRenderTargetMulti, SetRenderTargetMulti);
VIREL_RENDER_PAYLOAD(kRenderCommandSetRandomWriteTarget, SetRandomWriteTarget);
VIREL_RENDER_PAYLOAD(kRenderCommandSetRandomWriteTargetBuffer, SetRandomWriteTargetBuffer);
VIREL_RENDER_PAYLOAD(kRenderCommandSetViewport, SetViewport);
VIREL_RENDER_PAYLOAD(kRenderCommandCopyTexture, CopyTexture);
VIREL_RENDER_PAYLOAD(kRenderCommandBlit, Blit);
VIREL_RENDER_PAYLOAD(kRenderCommandClearRenderTarget, ClearRenderTarget);
VIREL_RENDER_PAYLOAD(kRenderCommandGetTemporaryRT, GetTemporaryRT);
VIREL_RENDER_PAYLOAD(kRenderCommandReleaseTemporaryRT, ReleaseTemporaryRT);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalFloat, SetGlobalFloat);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalVector, SetGlobalVector);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalMatrix, SetGlobalMatrix);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalTexture, SetGlobalTexture);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalBuffer, SetGlobalBuffer);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalFloatArray, SetGlobalArray);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalVectorArray, SetGlobalArray);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalMatrixArray, SetGlobalArray);
VIREL_RENDER_PAYLOAD(kRenderCommandSetShaderKeyword, SetShaderKeyword);
VIREL_RENDER_PAYLOAD(kRenderCommandSetViewProjectionMatrices, SetViewProjectionMatrices);
VIREL_RENDER_PAYLOAD(kRenderCommandSetGlobalDepthBias, SetGlobalDepthBias);
VIREL_RENDER_PAYLOAD(kRenderCommandSetShadowSamplingMode, SetShadowSamplingMode);
VIREL_RENDER_PAYLOAD(kRenderCommandIssuePluginEvent, IssuePluginEvent);
VIREL_RENDER_PAYLOAD(kRenderCommandInertMarkerA, InertMarker);
VIREL_RENDER_PAYLOAD(kRenderCommandInertMarkerB, InertMarker);
VIREL_RENDER_PAYLOAD(kRenderCommandIssuePluginEventAndData, IssuePluginEventAndData);
VIREL_RENDER_PAYLOAD(kRenderCommandIssuePluginCustomBlit, IssuePluginCustomBlit);
VIREL_RENDER_PAYLOAD(kRenderCommandIssuePluginCustomTextureUpdate, IssuePluginCustomTextureUpdate);
#undef VIREL_RENDER_PAYLOAD

// Copies a whole payload into a typed struct. The code is a template argument, so the struct's
// size is compared with the table when the handler is compiled. The sizes with pointers in them
// assume 8-byte pointers, so a 32-bit build would stop at the first check.
template <uint32_t Code> RenderPayload<Code> ReadPayload(const uint8_t* payload)
{
    static_assert(sizeof(RenderPayload<Code>) == kRenderCommandPayloadSizes[Code],
                  "a payload struct differs from its code's size in the payload size table");
    static_assert(std::is_trivially_copyable<RenderPayload<Code>>::value, "payloads are copied from the stream");
    RenderPayload<Code> value;
    std::memcpy(static_cast<void*>(&value), payload, sizeof(value));
    return value;
}

Matrix4x4f ToMatrix(const float (&values)[16])
{
    Matrix4x4f matrix;
    std::memcpy(matrix.m_Data, values, sizeof(values));
    return matrix;
}
} // namespace

// Sends a state command to the handler for its group by comparing against the last code of the
// group. This relies on the order of the enumeration: a new code must be placed inside the right
// range and get a case of its own, or it runs as the default case, which stands for the last code
// of that group.
bool RenderingCommandBuffer::ExecuteState(uint32_t code, const uint8_t* payload, ShaderPassState& passState,
                                          ExecutionState& state)
{
    if (code <= kRenderCommandCopyCounterValue)
        return ExecuteCompute(code, payload);
    if (code <= kRenderCommandSetViewport)
        return ExecuteTargets(code, payload, state);
    if (code <= kRenderCommandReleaseTemporaryRT)
        return ExecuteTextures(code, payload, passState, state);
    if (code <= kRenderCommandSetShadowSamplingMode)
        return ExecuteGlobals(code, payload, passState, state);
    return ExecutePlugin(code, payload);
}

// Runs the compute commands. A shader that can't be resolved makes the command do nothing, and the
// stream goes on in each case, since ExecuteCommands has already checked the only variable length.
bool RenderingCommandBuffer::ExecuteCompute(uint32_t code, const uint8_t* payload)
{
    switch (code)
    {
    case kRenderCommandSetComputeValueParam:
    {
        const auto p = ReadPayload<kRenderCommandSetComputeValueParam>(payload);
        // The value's bytes start right behind the 12 fixed ones, and byteCount was checked
        // against the end of the stream before this call.
        if (ComputeShader* shader = ResolveComputeShader(p.shader))
            shader->SetValue(p.nameId, p.byteCount, payload + sizeof(p));
        return true;
    }
    case kRenderCommandSetComputeTextureParam:
    {
        const auto p = ReadPayload<kRenderCommandSetComputeTextureParam>(payload);
        ComputeShader* shader = ResolveComputeShader(p.shader);
        if (shader == nullptr)
            return true;
        Texture* texture = nullptr;
        if (p.textureId != 0)
        {
            // This is an instance id resolved on the spot, unlike the texture commands further
            // down, which hold an index into the resolved tables.
            Object* object = Object::ResolveWithThreadedLoad(p.textureId, false);
            texture = object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
        }
        else
        {
            // The target starts as null, so a resolve that succeeds without finding a texture
            // leaves the shader's parameter as it was.
            RenderTexture* target = nullptr;
            if (ResolveRenderTarget(p.targetType, p.targetName, "SetComputeTextureParam", target))
                texture = target;
        }
        if (texture != nullptr)
            shader->SetTextureParam(p.kernel, p.nameId, texture->GetTextureID(), texture->GetDimension());
        return true;
    }
    case kRenderCommandSetComputeBufferParam:
    {
        const auto p = ReadPayload<kRenderCommandSetComputeBufferParam>(payload);
        if (ComputeShader* shader = ResolveComputeShader(p.shader))
            shader->SetBuffer(p.kernel, p.nameId, p.buffer);
        return true;
    }
    case kRenderCommandDispatchCompute:
    {
        const auto p = ReadPayload<kRenderCommandDispatchCompute>(payload);
        ComputeShader* shader = ResolveComputeShader(p.shader);
        if (shader == nullptr)
            return true;
        if (p.arguments.IsValid())
            shader->DispatchIndirect(p.kernel, p.arguments, p.argumentsOffset);
        else
            shader->Dispatch(p.kernel, p.x, p.y, p.z);
        return true;
    }
    default: // kRenderCommandCopyCounterValue
    {
        const auto p = ReadPayload<kRenderCommandCopyCounterValue>(payload);
        ComputeBuffer::CopyCount(p.source, p.destination, p.destinationOffset);
        return true;
    }
    }
}

// Runs the commands that bind render targets, random write targets and the viewport. Table indices
// out of range make the stream malformed, while a target that can't be found leaves the current
// binding in place.
bool RenderingCommandBuffer::ExecuteTargets(uint32_t code, const uint8_t* payload, ExecutionState& state)
{
    GfxDevice& device = GetGfxDevice();
    switch (code)
    {
    case kRenderCommandSetRenderTarget:
    {
        const auto p = ReadPayload<kRenderCommandSetRenderTarget>(payload);
        RenderTexture* texture = nullptr;
        if (!RenderTextureAt(p.renderTexture, texture))
            return false;
        // Starts from the recorded texture, which survives when the type is not a special one and
        // the name id is -1. Otherwise the active, built-in or temporary texture replaces it.
        if (ResolveRenderTarget(p.type, p.nameId, "SetRenderTarget", texture))
        {
            RenderTexture::SetActive(texture, p.mipLevel, p.cubeFace, p.depthSlice);
            state.targetsChanged = true;
        }
        return true;
    }
    case kRenderCommandSetRenderTargetMulti:
    {
        const auto p = ReadPayload<kRenderCommandSetRenderTargetMulti>(payload);
        // The count is checked before it is used as an index, because the payload and the local
        // arrays have 8 slots.
        if (p.count < 0 || p.count > 8)
            return false;
        RenderSurfaceBase* colors[8] = {};
        RenderTexture* owners[8] = {};
        bool resolved = true;
        for (int i = 0; i < p.count; ++i)
        {
            RenderTexture* texture = nullptr;
            if (!RenderTextureAt(p.renderTextures[i], texture))
                return false;
            if (!ResolveRenderTarget(p.types[i], p.nameIds[i], "SetRenderTarget color buffer", texture))
            {
                // The loop goes on after a miss, so each missing buffer gets its own warning and
                // the remaining indices are still checked.
                resolved = false;
                continue;
            }
            // The surfaces are taken after this call because the texture may not have been created
            // yet.
            texture = RenderTexture::EnsureCreated(texture);
            owners[i] = texture;
            // A null texture stands for the back buffer, here and for the depth surface below.
            colors[i] = texture != nullptr ? texture->GetColorSurface() : device.GetBackBufferColorSurface();
        }
        RenderTexture* depthTexture = nullptr;
        if (!RenderTextureAt(p.depthRenderTexture, depthTexture))
            return false;
        if (!ResolveRenderTarget(p.depthType, p.depthNameId, "SetRenderTarget depth buffer", depthTexture))
            resolved = false;
        // The targets are bound together or not at all; one missing buffer leaves the previous set
        // active.
        if (!resolved)
            return true;
        depthTexture = RenderTexture::EnsureCreated(depthTexture);
        RenderSurfaceBase* depth =
            depthTexture != nullptr ? depthTexture->GetDepthSurface() : device.GetBackBufferDepthSurface();
        // The first colour texture acts as owner of the set, or the depth texture when the count
        // is 0.
        RenderTexture::SetActiveSurfaces(p.count, colors, depth, p.count > 0 ? owners[0] : depthTexture, p.mipLevel,
                                         p.cubeFace, p.depthSlice, 0);
        state.targetsChanged = true;
        return true;
    }
    case kRenderCommandSetRandomWriteTarget:
    {
        const auto p = ReadPayload<kRenderCommandSetRandomWriteTarget>(payload);
        RenderTexture* texture = nullptr;
        if (!RenderTextureAt(p.renderTexture, texture))
            return false;
        // Stays a default handle for a null texture or one without random write, so the slot is
        // still set below and does not keep an earlier texture.
        TextureHandle id;
        if (texture != nullptr && (texture->GetFlags() & RenderTexture::kFlagRandomWrite) == 0)
        {
            char message[512];
            std::snprintf(message, sizeof(message),
                          "CommandBuffer: RenderTexture '%s' cannot be used with SetRandomWriteTarget because it does "
                          "not have random write enabled",
                          texture->GetName());
            LogMessageOnce(message, kLogModeError);
        }
        else if (texture != nullptr)
        {
            id = texture->GetTextureID();
        }
        device.SetRandomWriteTargetTexture(p.index, id);
        return true;
    }
    case kRenderCommandSetRandomWriteTargetBuffer:
    {
        const auto p = ReadPayload<kRenderCommandSetRandomWriteTargetBuffer>(payload);
        // The counter starts again from 0 unless the recording asked to keep it, and this happens
        // before the buffer is bound.
        if (p.buffer != nullptr && p.preserveCounter == 0)
            p.buffer->SetCounterValue(0);
        device.SetRandomWriteTargetBuffer(int(p.index),
                                          p.buffer != nullptr ? p.buffer->GetHandle() : ComputeBufferHandle());
        return true;
    }
    case kRenderCommandClearRandomWriteTargets:
        device.ClearRandomWriteTargets();
        return true;
    default: // kRenderCommandSetViewport
    {
        const auto p = ReadPayload<kRenderCommandSetViewport>(payload);
        device.SetViewport(RectInt{p.x, p.y, p.width, p.height});
        return true;
    }
    }
}

// Runs texture copies, blits, clears and the handling of temporary render textures. Temporary
// textures are acquired and released at their place in the stream, so a name can be resolved only
// between those two commands.
bool RenderingCommandBuffer::ExecuteTextures(uint32_t code, const uint8_t* payload, ShaderPassState& passState,
                                             ExecutionState& state)
{
    GfxDevice& device = GetGfxDevice();
    switch (code)
    {
    case kRenderCommandCopyTexture:
    {
        const auto p = ReadPayload<kRenderCommandCopyTexture>(payload);
        Texture* source = nullptr;
        Texture* destination = nullptr;
        if (!TextureAt(p.source, source) || !TextureAt(p.destination, destination))
            return false;
        // A texture from the table has priority; the recorded type and name are tried only if
        // there is none, and a failed lookup skips the copy.
        if (source == nullptr)
        {
            RenderTexture* target = nullptr;
            if (!ResolveRenderTarget(p.sourceType, p.sourceName, "Copy source", target))
                return true;
            source = target;
        }
        if (destination == nullptr)
        {
            RenderTexture* target = nullptr;
            if (!ResolveRenderTarget(p.destinationType, p.destinationName, "Copy destination", target))
                return true;
            destination = target;
        }
        // The mode says how much of the recorded region counts: 1 copies the whole texture, 2 one
        // element, 3 one mip level of an element and 4 a rectangle of it. The fields a mode
        // doesn't use are ignored, and an unknown mode copies nothing.
        switch (p.mode)
        {
        case 1:
            CopyTexture(source, destination);
            break;
        case 2:
            CopyTexture(source, p.sourceElement, destination, p.destinationElement);
            break;
        case 3:
            CopyTexture(source, p.sourceElement, p.sourceMip, destination, p.destinationElement, p.destinationMip);
            break;
        case 4:
            CopyTexture(source, p.sourceElement, p.sourceMip, p.sourceX, p.sourceY, p.width, p.height, destination,
                        p.destinationElement, p.destinationMip, p.destinationX, p.destinationY);
            break;
        default:
            break;
        }
        return true;
    }
    case kRenderCommandBlit:
    {
        const auto p = ReadPayload<kRenderCommandBlit>(payload);
        Texture* source = nullptr;
        if (!TextureAt(p.source, source))
            return false;
        if (p.material != -1 && (p.material < 0 || size_t(p.material) >= m_Materials.size()))
            return false;
        RenderTexture* destination = nullptr;
        if (!RenderTextureAt(p.destination, destination))
            return false;
        // Type 1 waits until the flags are worked out below. The result of the lookup is ignored,
        // so a source that isn't found becomes null and the blit still goes ahead.
        if (source == nullptr && p.sourceType != 1)
        {
            RenderTexture* target = nullptr;
            ResolveRenderTarget(p.sourceType, p.sourceName, "Blit source", target);
            source = target;
        }
        static const int32_t kMainTex = FastPropertyName::FromName("_MainTex");
        SharedMaterialData* material = p.material >= 0 ? m_MaterialData[size_t(p.material)] : nullptr;
        // The flags are 3 when a source is known here and the material has a _MainTex texture
        // property, otherwise 1. A blit from the active target has no source yet at this point, so
        // it gets 1 even with such a material.
        const uint32_t flags = source != nullptr && material != nullptr &&
                                       material->properties.FindPropertyIndex(kMainTex, kShaderPropTexture) >= 0
                                   ? 3u
                                   : 1u;
        // Read before the blit can change the active target.
        if (source == nullptr && p.sourceType == 1)
            source = RenderTexture::GetActive();
        if (!ResolveRenderTarget(p.destinationType, p.destinationName, "Blit destination", destination))
            return true;
        int depthSlice = 0;
        RenderTexture* sourceTarget =
            source != nullptr && source->Is<RenderTexture>() ? static_cast<RenderTexture*>(source) : nullptr;
        // A blit to the active target keeps the slice that is bound now. Slice -1 is passed when
        // source and destination both have dimension 5 and eye usage 2, and 0 in the remaining
        // cases.
        if (p.destinationType == 1)
            depthSlice = device.GetRenderTargetDepthSlice();
        else if (sourceTarget != nullptr && destination != nullptr && sourceTarget->GetDimension() == 5 &&
                 destination->GetDimension() == 5 && sourceTarget->GetEyeUsage() == 2 &&
                 destination->GetEyeUsage() == 2)
            depthSlice = -1;
        const CommandBufferCameraHooks& hooks = GetCommandBufferCameraHooks();
        if (material != nullptr && hooks.blitMaterial != nullptr)
            hooks.blitMaterial(passState, source, destination, depthSlice, *material, m_Shaders[size_t(p.material)],
                               p.pass, flags);
        else if (material == nullptr && hooks.blit != nullptr)
            hooks.blit(passState, source, destination, depthSlice, Vector2f(p.scale[0], p.scale[1]),
                       Vector2f(p.offset[0], p.offset[1]));
        // Set even if the hook was null, which costs no more than binding the saved targets again
        // at the end.
        state.targetsChanged = true;
        return true;
    }
    case kRenderCommandClearRenderTarget:
    {
        const auto p = ReadPayload<kRenderCommandClearRenderTarget>(payload);
        ClearRenderTarget(p.flags, p.color, p.stencil, passState, p.depth);
        return true;
    }
    case kRenderCommandGetTemporaryRT:
    {
        const auto p = ReadPayload<kRenderCommandGetTemporaryRT>(payload);
        RenderTextureDesc desc;
        desc.width = p.width;
        desc.height = p.height;
        desc.antiAliasing = p.antiAliasing;
        desc.volumeDepth = p.volumeDepth;
        desc.colorFormat = p.colorFormat;
        desc.depthFormat = p.depthFormat;
        desc.dimension = p.dimension;
        desc.shadowSamplingMode = p.shadowSamplingMode;
        desc.eyeUsage = p.eyeUsage;
        desc.flags = p.flags;
        desc.memoryless = p.memoryless;
        // The recorded eye usage is overridden by the device's stereo mode at the time of
        // execution, so one recording works with and without stereo.
        if (p.stereoEyes != 0)
            desc.eyeUsage = device.GetStereoMode() != 0 ? 2 : 0;
        TempRenderTexturePool* pool = GetTempRenderTexturePool();
        RenderTexture* texture = pool != nullptr ? pool->AcquireDesc(desc) : nullptr;
        if (texture != nullptr && m_ActiveTempRTs != nullptr)
        {
            texture->SetFilterMode(p.filterMode);
            // The list owns the texture from here on: it returns to the pool through a release
            // command or, failing that, in ReleaseFrameResources.
            m_ActiveTempRTs->push_back(TempRTPair{p.nameId, texture});
            // Also set as a global texture under the same name, so shaders can sample it without a
            // further command.
            passState.GetProperties().SetTextureFromID(p.nameId, texture->GetTextureID(), texture->GetDimension(), 0);
        }
        return true;
    }
    default: // kRenderCommandReleaseTemporaryRT
    {
        const auto p = ReadPayload<kRenderCommandReleaseTemporaryRT>(payload);
        if (m_ActiveTempRTs == nullptr)
            return true;
        dynamic_array<TempRTPair>& list = *m_ActiveTempRTs;
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (list[i].nameId != p.nameId)
                continue;
            if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
                pool->Release(list[i].texture);
            // The last pair fills the gap, so the list doesn't keep its order. The loop ends right
            // after, as one command releases one texture, and an unknown name does nothing.
            list[i] = list.back();
            list.pop_back();
            break;
        }
        return true;
    }
    }
}

// Runs the commands that change shader globals, keywords, matrices, depth bias and shadow
// sampling. Matrices, bias and sampling mode are put back by Execute; property values and keywords
// are not, so they stay in effect for what is drawn afterwards.
bool RenderingCommandBuffer::ExecuteGlobals(uint32_t code, const uint8_t* payload, ShaderPassState& passState,
                                            ExecutionState& state)
{
    GfxDevice& device = GetGfxDevice();
    ShaderPropertySheet& globals = passState.GetProperties();
    switch (code)
    {
    case kRenderCommandSetGlobalFloat:
    {
        const auto p = ReadPayload<kRenderCommandSetGlobalFloat>(payload);
        globals.SetFloat(p.nameId, 0, p.value);
        return true;
    }
    case kRenderCommandSetGlobalVector:
    {
        const auto p = ReadPayload<kRenderCommandSetGlobalVector>(payload);
        // The top two bits of the name id tell built-in parameters from named properties, and the
        // other 30 are the index. 0x40000003 gives kind 1, index 3, which is a built-in vector;
        // matrices use kind 2, as in 0x80000003.
        const uint32_t kind = uint32_t(p.nameId) >> 30;
        const uint32_t index = uint32_t(p.nameId) & 0x3FFFFFFFu;
        if (kind == 1)
        {
            // An index past the end is ignored and does not fall through to the property sheet.
            if (index < kBuiltinVectorCount)
            {
                BuiltinShaderParams& builtins = device.GetBuiltinParams();
                builtins.vectors[index] = Vector4f(p.value[0], p.value[1], p.value[2], p.value[3]);
                // The values were written straight into the device's array, so the flag is what
                // marks them as changed.
                builtins.dirty = true;
            }
            return true;
        }
        globals.SetVector(p.nameId, p.value, 0);
        return true;
    }
    case kRenderCommandSetGlobalMatrix:
    {
        const auto p = ReadPayload<kRenderCommandSetGlobalMatrix>(payload);
        const Matrix4x4f matrix = ToMatrix(p.value);
        const uint32_t kind = uint32_t(p.nameId) >> 30;
        const uint32_t index = uint32_t(p.nameId) & 0x3FFFFFFFu;
        if (kind == 2)
        {
            if (index < kBuiltinMatrixCount)
            {
                BuiltinShaderParams& builtins = device.GetBuiltinParams();
                builtins.matrices[index] = matrix;
                builtins.dirty = true;
            }
            return true;
        }
        globals.SetMatrix(p.nameId, &matrix, 0);
        return true;
    }
    case kRenderCommandSetGlobalTexture:
    {
        const auto p = ReadPayload<kRenderCommandSetGlobalTexture>(payload);
        Texture* texture = nullptr;
        if (!TextureAt(p.texture, texture))
            return false;
        // Type -1 means that the texture from the table is used, even if it is null. With another
        // type the resolved target takes its place.
        if (p.type != -1)
        {
            RenderTexture* target = nullptr;
            if (!ResolveRenderTarget(p.type, p.targetName, "SetGlobalTexture", target))
                return true;
            texture = target;
        }
        // A null texture clears the property by setting an empty handle, with dimension 2 as a
        // stand-alone default, since there is no texture to ask.
        if (texture != nullptr)
            globals.SetTextureFromID(p.nameId, texture->GetTextureID(), texture->GetDimension(), 0);
        else
            globals.SetTextureFromID(p.nameId, TextureHandle(), 2, 0);
        return true;
    }
    case kRenderCommandSetGlobalBuffer:
    {
        const auto p = ReadPayload<kRenderCommandSetGlobalBuffer>(payload);
        globals.SetBuffer(p.nameId, p.buffer, 0);
        return true;
    }
    case kRenderCommandSetGlobalFloatArray:
    case kRenderCommandSetGlobalVectorArray:
    case kRenderCommandSetGlobalMatrixArray:
    {
        // The three share one layout; the table holds each to it.
        const auto p = ReadPayload<kRenderCommandSetGlobalFloatArray>(payload);
        static_assert(sizeof(p) == kRenderCommandPayloadSizes[kRenderCommandSetGlobalVectorArray] &&
                          sizeof(p) == kRenderCommandPayloadSizes[kRenderCommandSetGlobalMatrixArray],
                      "the global arrays share one payload layout");
        // The three codes must stay consecutive and in this order, as their distance gives the
        // kind: 0 for floats, 1 for vectors, 2 for matrices.
        const int kind = int(code - kRenderCommandSetGlobalFloatArray);
        // An empty array leaves the property's former values in place.
        if (p.count > 0)
            globals.SetArrayProperty(p.nameId, kind, payload + sizeof(p), p.count);
        return true;
    }
    case kRenderCommandSetShaderKeyword:
    {
        const auto p = ReadPayload<kRenderCommandSetShaderKeyword>(payload);
        // Made outside the scope of a draw, so later draws start from this set and add their
        // material's keywords to it.
        passState.GetKeywords().Set(p.keyword, p.enabled != 0);
        return true;
    }
    case kRenderCommandSetViewProjectionMatrices:
    {
        const auto p = ReadPayload<kRenderCommandSetViewProjectionMatrices>(payload);
        // Either matrix can be set without the other. With a projection alone, the combined matrix
        // needs the explicit update below.
        if (p.setProjection != 0)
            device.SetProjectionMatrix(ToMatrix(p.projection));
        if (p.setView != 0)
            device.SetViewMatrix(ToMatrix(p.view));
        else if (p.setProjection != 0)
            device.UpdateViewProjectionMatrix();
        if (GetCommandBufferCameraHooks().updateClipPlanes != nullptr)
            GetCommandBufferCameraHooks().updateClipPlanes();
        return true;
    }
    case kRenderCommandSetGlobalDepthBias:
    {
        const auto p = ReadPayload<kRenderCommandSetGlobalDepthBias>(payload);
        device.SetGlobalDepthBias(p.bias, p.slopeBias);
        return true;
    }
    default: // kRenderCommandSetShadowSamplingMode
    {
        const auto p = ReadPayload<kRenderCommandSetShadowSamplingMode>(payload);
        RenderTexture* texture = nullptr;
        if (!RenderTextureAt(p.renderTexture, texture))
            return false;
        // A target that can't be found, is null or has another colour format is skipped without
        // ending the replay.
        if (!ResolveRenderTarget(p.type, p.nameId, "Shadowmap", texture) || texture == nullptr ||
            texture->GetColorFormat() != kShadowMapFormat)
            return true;
        texture->SetShadowSamplingMode(p.mode);
        // The filter mode must be read before mode 1 sets it to 0 below, because Execute puts this
        // value back.
        state.shadowMapFilterMode = texture->GetFilterMode();
        if (p.mode == 1)
            texture->SetFilterMode(0);
        state.shadowMap = texture;
        return true;
    }
    }
}

// Passes commands on to native plugin callbacks. The callback and data pointers come straight from
// the stream, so they must still be valid when the buffer is executed, not just when it was
// recorded.
bool RenderingCommandBuffer::ExecutePlugin(uint32_t code, const uint8_t* payload)
{
    GfxDevice& device = GetGfxDevice();
    switch (code)
    {
    case kRenderCommandIssuePluginEvent:
    {
        const auto p = ReadPayload<kRenderCommandIssuePluginEvent>(payload);
        device.IssuePluginEventAndData(p.callback, int(p.eventId), nullptr, 0);
        return true;
    }
    // These have no effect when executed; the walk simply moves past their payload.
    case kRenderCommandInertMarkerA:
    case kRenderCommandInertMarkerB:
        return true;
    case kRenderCommandIssuePluginEventAndData:
    {
        const auto p = ReadPayload<kRenderCommandIssuePluginEventAndData>(payload);
        device.IssuePluginEventAndData(p.callback, int(p.eventId), p.data, 0);
        return true;
    }
    case kRenderCommandIssuePluginCustomBlit:
    {
        const auto p = ReadPayload<kRenderCommandIssuePluginCustomBlit>(payload);
        RenderTexture* source =
            ResolveTargetOrTexture(p.sourceType, p.sourceName, p.sourceTexture, "Plugin Custom Blit Source");
        RenderTexture* destination = ResolveTargetOrTexture(p.destinationType, p.destinationName, p.destinationTexture,
                                                            "Plugin Custom Blit Destination");
        // The parameter block handed to the plugin: the source as a plain texture id, 0 if there
        // is none, and the destination as a surface pointer or null. It sits on this stack frame,
        // so its address is good only until the case ends.
        struct
        {
            uint32_t source;
            RenderSurfaceBase* destination;
            uint32_t command, parameter, flags;
        } block = {source != nullptr ? uint32_t(source->GetTextureID().m_ID) : 0u,
                   destination != nullptr ? destination->GetColorSurface() : nullptr, p.command, p.parameter, p.flags};
        device.IssuePluginEvent(p.callback, &block);
        return true;
    }
    default: // kRenderCommandIssuePluginCustomTextureUpdate
    {
        const auto p = ReadPayload<kRenderCommandIssuePluginCustomTextureUpdate>(payload);
        GfxPluginTextureUpdateParams params;
        // Zeroed first, so the fields that aren't set here have a defined value when the callback
        // reads them.
        std::memset(&params, 0, sizeof(params));
        params.userData = p.userData;
        params.textureID.m_ID = p.textureId;
        device.IssuePluginCustomTextureUpdate(p.callback, params);
        return true;
    }
    }
}
