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
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureCopy.h"

#include <cstdio>
#include <cstring>
#include <new>

const uint32_t kRenderCommandPayloadSizes[kRenderCommandCount] = {12, 80,  88,  88, 16, 24, 12, 24, 16, 28,  // 0-9
                                                                  24, 24,  124, 8,  16, 0,  16, 68, 48, 28,  // 10-19
                                                                  56, 4,   8,   20, 68, 16, 8,  8,  8,  8,   // 20-29
                                                                  8,  132, 8,   16, 16, 8,  8,  24, 48, 16}; // 30-39

bool RenderCommandCarriesPointer(uint32_t code)
{
    return code == kRenderCommandCopyCounterValue || code == kRenderCommandSetRandomWriteTargetBuffer ||
           code == kRenderCommandIssuePluginEvent || code == kRenderCommandInertMarkerA ||
           code == kRenderCommandInertMarkerB || code == kRenderCommandIssuePluginEventAndData ||
           code == kRenderCommandIssuePluginCustomBlit || code == kRenderCommandIssuePluginCustomTextureUpdate;
}

size_t RenderCommandPayloadOffset(uint32_t code, size_t recordOffset)
{
    const size_t alignment = RenderCommandCarriesPointer(code) ? 8 : 4;
    return (recordOffset + 4 + alignment - 1) & ~(alignment - 1);
}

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
    case kRenderCommandSetGlobalMatrixArray:
        countOffset = 4;
        elementBytes = 64;
        return true;
    default:
        return false;
    }
}

CommandBufferCameraHooks& GetCommandBufferCameraHooks()
{
    static CommandBufferCameraHooks hooks = {};
    return hooks;
}

namespace
{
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

const char* PropertyName(int32_t nameId)
{
    const char* name = FastPropertyName::GetName(nameId);
    return name != nullptr ? name : "";
}

// The keyword set a draw applies its passes with: the context's and the material's.
class DrawKeywordsScope
{
public:
    DrawKeywordsScope(ShaderPassState& passState, const SharedMaterialData& material, int extraKeyword)
        : m_PassState(passState), m_Saved(passState.GetKeywords())
    {
        ShaderKeywordSet& keywords = passState.GetKeywords();
        for (int i = 0; i < 4; ++i)
            keywords.words[i] |= material.keywords.words[i];
        keywords.Enable(extraKeyword);
    }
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
    RenderTexture* owners[8] = {};
    int targetCount = 0;
    int cubeFace = 0;
    bool applyStencil = false;
    bool targetsChanged = false;
    RenderTexture* shadowMap = nullptr;
    int shadowMapFilterMode = 0;
};

RenderingCommandBuffer::RenderingCommandBuffer(MemoryLabel label)
    : ThreadSharedObject(label), stream(label), propertyBlocks(label), rendererEntries(label), textureIds(label),
      materialIds(label), renderTextureIds(label), m_TempRTs(label), m_MaterialData(label), m_Shaders(label),
      m_Textures(label), m_Materials(label), m_RenderTextures(label), m_NodeIndices(label), m_Name(label)
{
}

RenderingCommandBuffer::RenderingCommandBuffer(const RenderingCommandBuffer& other, MemoryLabel label)
    : RenderingCommandBuffer(label)
{
    stream = other.stream;
    propertyBlocks = other.propertyBlocks;
    for (ShaderPropertySheet* block : propertyBlocks)
        if (block != nullptr)
            block->AddRef();
    rendererEntries = other.rendererEntries;
    textureIds = other.textureIds;
    materialIds = other.materialIds;
    renderTextureIds = other.renderTextureIds;
    m_Name = other.m_Name;
}

RenderingCommandBuffer::~RenderingCommandBuffer()
{
    ReleaseFrameResources();
    Clear();
}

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

void RenderingCommandBuffer::ReleaseFrameResources()
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    for (const TempRTPair& pair : m_TempRTs)
        if (pool != nullptr && pair.texture != nullptr)
            pool->Release(pair.texture);
    m_TempRTs.clear();
    m_ActiveTempRTs = nullptr;
    for (SharedMaterialData* data : m_MaterialData)
        if (data != nullptr)
            data->Release();
    m_MaterialData.clear();
    m_Shaders.clear();
    m_NodeIndices.clear();
}

void RenderingCommandBuffer::LogUnknown(uint32_t code, uint32_t previous) const
{
    char message[512];
    std::snprintf(message, sizeof(message), "Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s",
                  int(code), int(previous), m_Name.c_str());
    LogMessageOnce(message, kLogModeError);
}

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
        if (texture != nullptr || type == 2)
            return true;
        std::snprintf(message, sizeof(message),
                      "CommandBuffer: built-in render texture type %i not found while executing %s (%s)", int(type),
                      m_Name.c_str(), operation);
        LogMessageOnce(message, kLogModeWarning);
        return false;
    }
    if (nameId == -1)
        return true;
    TempRTPair* pair = FindTempRTPair(nameId);
    if (pair != nullptr && pair->texture != nullptr)
    {
        texture = pair->texture;
        return true;
    }
    if (m_ActiveTempRTs != nullptr)
    {
        std::snprintf(message, sizeof(message),
                      "CommandBuffer: temporary render texture %s not found while executing %s (%s)",
                      PropertyName(nameId), m_Name.c_str(), operation);
        LogMessageOnce(message, kLogModeWarning);
    }
    texture = nullptr;
    return false;
}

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

void RenderingCommandBuffer::Prepare(RenderNodeQueue& queue)
{
    m_ActiveTempRTs = &m_TempRTs;
    for (RenderTexture*& target : m_BuiltinTargets)
        target = nullptr;
    const CommandBufferCameraHooks& hooks = GetCommandBufferCameraHooks();
    m_CameraRendering = hooks.getBuiltinTargets != nullptr && hooks.getBuiltinTargets(m_BuiltinTargets);
    if (!m_CameraRendering)
        for (RenderTexture*& target : m_BuiltinTargets)
            target = nullptr;

    ResolveList(textureIds, m_Textures);
    ResolveList(materialIds, m_Materials);
    ResolveList(renderTextureIds, m_RenderTextures);
    for (SharedMaterialData* data : m_MaterialData)
        if (data != nullptr)
            data->Release();
    m_MaterialData.resize_uninitialized(m_Materials.size());
    m_Shaders.resize_uninitialized(m_Materials.size());
    for (size_t i = 0; i < m_Materials.size(); ++i)
    {
        m_MaterialData[i] = m_Materials[i] != nullptr ? m_Materials[i]->GetSharedMaterialDataRef() : nullptr;
        m_Shaders[i] = m_Materials[i] != nullptr ? m_Materials[i]->GetShader() : nullptr;
    }
    PrepareEntries(queue);
}

namespace
{
template <typename T> T* ResolveAs(uint32_t instanceId)
{
    Object* object = instanceId != 0 ? Object::ResolveWithThreadedLoad(int32_t(instanceId), false) : nullptr;
    return object != nullptr && object->Is<T>() ? static_cast<T*>(object) : nullptr;
}
} // namespace

void RenderingCommandBuffer::PrepareEntries(RenderNodeQueue& queue)
{
    m_NodeIndices.resize_uninitialized(rendererEntries.size());
    for (int32_t& node : m_NodeIndices)
        node = -1;
    const size_t first = queue.GetNodeArraySize();
    if (rendererEntries.empty() || !queue.ResizeNodes(first + rendererEntries.size()))
        return;
    PageScratchBuffer scratch;
    scratch.allocator = &queue.GetAllocator();
    for (size_t i = 0; i < rendererEntries.size(); ++i)
    {
        const int32_t q = int32_t(first + i);
        RenderNode& node = *new (&queue.GetNode(size_t(q))) RenderNode();
        const CommandBufferRendererEntry& entry = rendererEntries[i];
        Material* material = entry.materialIndex < m_Materials.size() ? m_Materials[entry.materialIndex] : nullptr;
        if (material == nullptr)
            continue;
        if (Renderer* renderer = ResolveAs<Renderer>(entry.renderer))
        {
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
            void* memory = CarveRenderNodeData(scratch, sizeof(PreparedMeshBuffers));
            if (memory == nullptr)
                continue;
            PreparedMeshBuffers* prepared = new (memory) PreparedMeshBuffers();
            prepared->Init(*mesh, nullptr, 0);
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
        node.customData = nullptr;
    }
}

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
    if (state.targetCount > 8)
        state.targetCount = 8;
    for (int i = 0; i < state.targetCount; ++i)
        state.owners[i] = RenderTexture::GetActive(i);
    state.cubeFace = device.GetRenderTargetCubeFace();
    state.applyStencil = passState.GetApplyStencil();
    passState.SetApplyStencil(true);

    ExecuteCommands(passState, state);

    if (state.shadowMap != nullptr)
    {
        state.shadowMap->SetShadowSamplingMode(0);
        state.shadowMap->SetFilterMode(state.shadowMapFilterMode);
    }
    if (state.targetsChanged)
        RenderTexture::SetActiveSurfaces(state.targetCount, state.colors, state.depth, state.owners[0], 0,
                                         state.cubeFace, 0, 0);
    passState.SetApplyStencil(state.applyStencil);
    device.SetGlobalDepthBias(state.depthBias, state.slopeDepthBias);
    device.SetProjectionMatrix(state.projection);
    device.SetViewMatrix(state.view);
    device.SetWorldMatrix(state.world);
    if (GetCommandBufferCameraHooks().updateClipPlanes != nullptr)
        GetCommandBufferCameraHooks().updateClipPlanes();
    m_Queue = nullptr;
    if (ownQueue != nullptr)
        VIREL_DELETE(ownQueue, kMemTempJobAlloc);
}

void RenderingCommandBuffer::ExecuteCommands(ShaderPassState& passState, ExecutionState& state)
{
    const size_t used = stream.size();
    const uint8_t* data = stream.data();
    uint32_t previous = kRenderCommandCount;
    size_t offset = 0;
    while (offset < used)
    {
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
        bool valid = payloadOffset <= used && payloadSize <= used - payloadOffset;
        size_t countOffset = 0, elementBytes = 0;
        if (valid && RenderCommandCountedPayload(code, countOffset, elementBytes))
        {
            const int32_t count = Read<int32_t>(data, payloadOffset + countOffset);
            valid = count >= 0 && size_t(count) <= (used - payloadOffset - payloadSize) / elementBytes;
            if (valid)
                payloadSize += size_t(count) * elementBytes;
        }
        const uint8_t* payload = data + payloadOffset;
        if (valid)
            valid = code <= kRenderCommandDrawMeshInstancedIndirect
                        ? ExecuteDraw(code, payload, passState, state)
                        : ExecuteState(code, payload, uint32_t(payloadSize), passState, state);
        if (!valid)
        {
            LogUnknown(code, previous);
            return;
        }
        offset = payloadOffset + payloadSize;
        previous = code;
    }
}

bool RenderingCommandBuffer::ExecuteDraw(uint32_t code, const uint8_t* payload, ShaderPassState& passState,
                                         ExecutionState& state)
{
    (void)state;
    static const char* const kInvalidPass[] = {
        "RenderingCommandBuffer: invalid pass index %i in DrawRenderer",
        "RenderingCommandBuffer: invalid pass index %i in DrawMesh",
        "RenderingCommandBuffer: invalid pass index %i in DrawProcedural",
        "RenderingCommandBuffer: invalid pass index %i in DrawProceduralIndirect",
        "RenderingCommandBuffer: invalid pass index %i in DrawMeshInstanced",
        "RenderingCommandBuffer: invalid pass index %i in DrawMeshInstancedIndirect"};
    uint32_t materialIndex = Read<uint32_t>(payload, 0);
    int pass = -1;
    int32_t subMesh = 0;
    int32_t block = -1;
    int64_t entry = -1;
    switch (code)
    {
    case kRenderCommandDrawRenderer:
    {
        const uint32_t packed = Read<uint32_t>(payload, 4);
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
    if (materialIndex >= m_Materials.size() || (block != -1 && (block < 0 || size_t(block) >= propertyBlocks.size())) ||
        (entry != -1 && size_t(entry) >= rendererEntries.size()))
        return false;
    const RenderNode* node = nullptr;
    if (entry != -1)
    {
        const int32_t nodeIndex = m_NodeIndices[size_t(entry)];
        if (nodeIndex == -1 || m_Queue == nullptr)
            return true;
        node = &m_Queue->GetNode(size_t(nodeIndex));
    }
    SharedMaterialData* material = m_MaterialData[materialIndex];
    Shader* shader = m_Shaders[materialIndex];
    if (material == nullptr || shader == nullptr)
        return true;
    const RuntimeSubShader* subShader = ActiveSubShader(shader);
    const int passCount = subShader != nullptr ? int(subShader->m_Passes.size()) : 0;
    const int extraKeyword = code == kRenderCommandDrawMeshInstanced           ? kInstancingKeyword
                             : code == kRenderCommandDrawMeshInstancedIndirect ? kProceduralInstancingKeyword
                                                                               : -1;
    DrawKeywordsScope keywords(passState, *material, extraKeyword);
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        char message[256];
        std::snprintf(message, sizeof(message), kInvalidPass[code], pass);
        LogMessageOnce(message, kLogModeError);
        return true;
    }

    GfxDevice& device = GetGfxDevice();
    uint32_t drawnSubMesh = uint32_t(subMesh < 0 ? 0 : subMesh);
    if (code == kRenderCommandDrawRenderer)
    {
        SetDeviceWorldMatrix(node->worldMatrix, node->transformType);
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
    const PreparedMeshBuffers* prepared = node != nullptr && code != kRenderCommandDrawRenderer
                                              ? static_cast<const PreparedMeshBuffers*>(node->customData)
                                              : nullptr;
    const int first = pass == -1 ? 0 : pass;
    const int end = pass == -1 ? passCount : pass + 1;
    for (int i = first; i < end; ++i)
    {
        ShaderSubProgram* programs[kShaderStageCount] = {};
        const int channels = Material::ApplySharedMaterialDataPass(
            *material, passState, shader, *subShader->m_Passes[size_t(i)], nullptr, nullptr, programs);
        if (channels == -1)
            continue;
        if (code == kRenderCommandDrawMeshInstanced)
        {
            // The per-instance data is the block's arrays, padded from the material's values.
            if (properties == nullptr || prepared == nullptr)
                continue;
            const GpuProgramParamLayout* stages[kShaderStageCount] = {};
            for (int stage = 0; stage < kShaderStageCount; ++stage)
                stages[stage] = programs[stage] != nullptr ? &programs[stage]->m_Parameters : nullptr;
            InstancingLayout layout;
            layout.Build(stages, kShaderStageCount);
            layout.defaults = &material->properties;
            MeshBufferSet buffers;
            GfxDrawRange range;
            if (!layout.IsInstanced() ||
                !prepared->GetDrawRange(uint32_t(channels), drawnSubMesh, buffers, range, false))
                continue;
            InstancedDrawBuffers instanced;
            instanced.indexBuffer = buffers.indexBuffer;
            instanced.streamCount = buffers.streamCount;
            for (int s = 0; s < buffers.streamCount && s < 4; ++s)
                instanced.streams[s] = buffers.streams[s];
            instanced.declaration = buffers.declaration;
            instanced.channelMask = uint32_t(channels);
            DrawMeshInstancedWithSheet(layout, *properties, instanced, range);
            continue;
        }
        if (properties != nullptr)
            device.ApplyShaderProperties(*properties);
        switch (code)
        {
        case kRenderCommandDrawRenderer:
            if (node->renderCallback != nullptr)
                node->renderCallback(*node, drawnSubMesh, uint32_t(channels));
            break;
        case kRenderCommandDrawMesh:
        case kRenderCommandDrawMeshInstancedIndirect:
        {
            MeshBufferSet buffers;
            GfxDrawRange range;
            if (prepared == nullptr || !prepared->GetDrawRange(uint32_t(channels), drawnSubMesh, buffers, range, false))
                break;
            if (code == kRenderCommandDrawMesh)
            {
                device.DrawBuffers(buffers.indexBuffer, buffers.streams, buffers.streamCount, &range, 1,
                                   buffers.declaration, uint32_t(channels));
                break;
            }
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
            ComputeBufferHandle arguments;
            std::memcpy(&arguments, payload + 76, sizeof(arguments));
            DrawProceduralIndirect(Read<int32_t>(payload, 72), arguments, Read<uint32_t>(payload, 80));
            break;
        }
        }
    }
    return true;
}

bool RenderingCommandBuffer::ExecuteState(uint32_t code, const uint8_t* payload, uint32_t payloadSize,
                                          ShaderPassState& passState, ExecutionState& state)
{
    (void)payloadSize;
    GfxDevice& device = GetGfxDevice();
    ShaderPropertySheet& globals = passState.GetProperties();
    switch (code)
    {
    case kRenderCommandSetComputeValueParam:
        if (ComputeShader* shader = ResolveComputeShader(Read<int32_t>(payload, 0)))
            shader->SetValue(Read<int32_t>(payload, 4), Read<int32_t>(payload, 8), payload + 12);
        return true;
    case kRenderCommandSetComputeTextureParam:
    {
        ComputeShader* shader = ResolveComputeShader(Read<int32_t>(payload, 0));
        if (shader == nullptr)
            return true;
        const int32_t textureId = Read<int32_t>(payload, 12);
        Texture* texture = nullptr;
        if (textureId != 0)
        {
            Object* object = Object::ResolveWithThreadedLoad(textureId, false);
            texture = object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
        }
        else
        {
            RenderTexture* target = nullptr;
            if (ResolveRenderTarget(Read<int32_t>(payload, 16), Read<int32_t>(payload, 20), "SetComputeTextureParam",
                                    target))
                texture = target;
        }
        if (texture != nullptr)
            shader->SetTextureParam(Read<int32_t>(payload, 4), Read<int32_t>(payload, 8), texture->GetTextureID(),
                                    texture->GetDimension());
        return true;
    }
    case kRenderCommandSetComputeBufferParam:
        if (ComputeShader* shader = ResolveComputeShader(Read<int32_t>(payload, 0)))
            shader->SetBuffer(Read<int32_t>(payload, 4), Read<int32_t>(payload, 8),
                              Read<ComputeBufferHandle>(payload, 12));
        return true;
    case kRenderCommandDispatchCompute:
    {
        ComputeShader* shader = ResolveComputeShader(Read<int32_t>(payload, 0));
        if (shader == nullptr)
            return true;
        const int32_t kernel = Read<int32_t>(payload, 4);
        const ComputeBufferHandle arguments = Read<ComputeBufferHandle>(payload, 20);
        if (arguments.IsValid())
            shader->DispatchIndirect(kernel, arguments, Read<uint32_t>(payload, 24));
        else
            shader->Dispatch(kernel, Read<int32_t>(payload, 8), Read<int32_t>(payload, 12), Read<int32_t>(payload, 16));
        return true;
    }
    case kRenderCommandCopyCounterValue:
        ComputeBuffer::CopyCount(Read<ComputeBuffer*>(payload, 0), Read<ComputeBuffer*>(payload, 8),
                                 Read<uint32_t>(payload, 16));
        return true;
    case kRenderCommandSetRenderTarget:
    {
        RenderTexture* texture = nullptr;
        if (!RenderTextureAt(Read<int32_t>(payload, 0), texture))
            return false;
        if (ResolveRenderTarget(Read<int32_t>(payload, 4), Read<int32_t>(payload, 8), "SetRenderTarget", texture))
        {
            RenderTexture::SetActive(texture, Read<int32_t>(payload, 12), Read<int32_t>(payload, 16),
                                     Read<int32_t>(payload, 20));
            state.targetsChanged = true;
        }
        return true;
    }
    case kRenderCommandSetRenderTargetMulti:
    {
        const int32_t count = Read<int32_t>(payload, 0);
        if (count < 0 || count > 8)
            return false;
        RenderSurfaceBase* colors[8] = {};
        RenderTexture* owners[8] = {};
        bool resolved = true;
        for (int i = 0; i < count; ++i)
        {
            RenderTexture* texture = nullptr;
            if (!RenderTextureAt(Read<int32_t>(payload, 4 + 4 * size_t(i)), texture))
                return false;
            if (!ResolveRenderTarget(Read<int32_t>(payload, 36 + 4 * size_t(i)),
                                     Read<int32_t>(payload, 68 + 4 * size_t(i)), "SetRenderTarget color buffer",
                                     texture))
            {
                resolved = false;
                continue;
            }
            texture = RenderTexture::EnsureCreated(texture);
            owners[i] = texture;
            colors[i] = texture != nullptr ? texture->GetColorSurface() : device.GetBackBufferColorSurface();
        }
        RenderTexture* depthTexture = nullptr;
        if (!RenderTextureAt(Read<int32_t>(payload, 100), depthTexture))
            return false;
        if (!ResolveRenderTarget(Read<int32_t>(payload, 104), Read<int32_t>(payload, 108),
                                 "SetRenderTarget depth buffer", depthTexture))
            resolved = false;
        if (!resolved)
            return true;
        depthTexture = RenderTexture::EnsureCreated(depthTexture);
        RenderSurfaceBase* depth =
            depthTexture != nullptr ? depthTexture->GetDepthSurface() : device.GetBackBufferDepthSurface();
        RenderTexture::SetActiveSurfaces(count, colors, depth, count > 0 ? owners[0] : depthTexture,
                                         Read<int32_t>(payload, 112), Read<int32_t>(payload, 116),
                                         Read<int32_t>(payload, 120), 0);
        state.targetsChanged = true;
        return true;
    }
    case kRenderCommandSetRandomWriteTarget:
    {
        RenderTexture* texture = nullptr;
        if (!RenderTextureAt(Read<int32_t>(payload, 4), texture))
            return false;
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
        device.SetRandomWriteTargetTexture(Read<int32_t>(payload, 0), id);
        return true;
    }
    case kRenderCommandSetRandomWriteTargetBuffer:
    {
        ComputeBuffer* buffer = Read<ComputeBuffer*>(payload, 8);
        if (buffer != nullptr && Read<uint8_t>(payload, 4) == 0)
            buffer->SetCounterValue(0);
        device.SetRandomWriteTargetBuffer(int(Read<uint32_t>(payload, 0)),
                                          buffer != nullptr ? buffer->GetHandle() : ComputeBufferHandle());
        return true;
    }
    case kRenderCommandClearRandomWriteTargets:
        device.ClearRandomWriteTargets();
        return true;
    case kRenderCommandSetViewport:
        device.SetViewport(RectInt{Read<int32_t>(payload, 0), Read<int32_t>(payload, 4), Read<int32_t>(payload, 8),
                                   Read<int32_t>(payload, 12)});
        return true;
    case kRenderCommandCopyTexture:
    {
        Texture* source = nullptr;
        Texture* destination = nullptr;
        if (!TextureAt(Read<int32_t>(payload, 0), source) || !TextureAt(Read<int32_t>(payload, 36), destination))
            return false;
        if (source == nullptr)
        {
            RenderTexture* target = nullptr;
            if (!ResolveRenderTarget(Read<int32_t>(payload, 4), Read<int32_t>(payload, 8), "Copy source", target))
                return true;
            source = target;
        }
        if (destination == nullptr)
        {
            RenderTexture* target = nullptr;
            if (!ResolveRenderTarget(Read<int32_t>(payload, 40), Read<int32_t>(payload, 44), "Copy destination",
                                     target))
                return true;
            destination = target;
        }
        switch (Read<int32_t>(payload, 64))
        {
        case 1:
            CopyTexture(source, destination);
            break;
        case 2:
            CopyTexture(source, Read<int32_t>(payload, 12), destination, Read<int32_t>(payload, 48));
            break;
        case 3:
            CopyTexture(source, Read<int32_t>(payload, 12), Read<int32_t>(payload, 16), destination,
                        Read<int32_t>(payload, 48), Read<int32_t>(payload, 52));
            break;
        case 4:
            CopyTexture(source, Read<int32_t>(payload, 12), Read<int32_t>(payload, 16), Read<int32_t>(payload, 20),
                        Read<int32_t>(payload, 24), Read<int32_t>(payload, 28), Read<int32_t>(payload, 32), destination,
                        Read<int32_t>(payload, 48), Read<int32_t>(payload, 52), Read<int32_t>(payload, 56),
                        Read<int32_t>(payload, 60));
            break;
        default:
            break;
        }
        return true;
    }
    case kRenderCommandBlit:
    {
        Texture* source = nullptr;
        if (!TextureAt(Read<int32_t>(payload, 0), source))
            return false;
        const int32_t sourceType = Read<int32_t>(payload, 4);
        const int32_t materialIndex = Read<int32_t>(payload, 24);
        if (materialIndex != -1 && (materialIndex < 0 || size_t(materialIndex) >= m_Materials.size()))
            return false;
        RenderTexture* destination = nullptr;
        if (!RenderTextureAt(Read<int32_t>(payload, 12), destination))
            return false;
        if (source == nullptr && sourceType != 1)
        {
            RenderTexture* target = nullptr;
            ResolveRenderTarget(sourceType, Read<int32_t>(payload, 8), "Blit source", target);
            source = target;
        }
        static const int32_t kMainTex = FastPropertyName::FromName("_MainTex");
        SharedMaterialData* material = materialIndex >= 0 ? m_MaterialData[size_t(materialIndex)] : nullptr;
        const uint32_t flags = source != nullptr && material != nullptr &&
                                       material->properties.FindPropertyIndex(kMainTex, kShaderPropTexture) >= 0
                                   ? 3u
                                   : 1u;
        if (source == nullptr && sourceType == 1)
            source = RenderTexture::GetActive();
        const int32_t destinationType = Read<int32_t>(payload, 16);
        if (!ResolveRenderTarget(destinationType, Read<int32_t>(payload, 20), "Blit destination", destination))
            return true;
        int depthSlice = 0;
        RenderTexture* sourceTarget =
            source != nullptr && source->Is<RenderTexture>() ? static_cast<RenderTexture*>(source) : nullptr;
        if (destinationType == 1)
            depthSlice = device.GetRenderTargetDepthSlice();
        else if (sourceTarget != nullptr && destination != nullptr && sourceTarget->GetDimension() == 5 &&
                 destination->GetDimension() == 5 && sourceTarget->GetEyeUsage() == 2 &&
                 destination->GetEyeUsage() == 2)
            depthSlice = -1;
        const CommandBufferCameraHooks& hooks = GetCommandBufferCameraHooks();
        if (material != nullptr && hooks.blitMaterial != nullptr)
            hooks.blitMaterial(passState, source, destination, depthSlice, *material, m_Shaders[size_t(materialIndex)],
                               Read<int16_t>(payload, 28), flags);
        else if (material == nullptr && hooks.blit != nullptr)
            hooks.blit(passState, source, destination, depthSlice,
                       Vector2f(Read<float>(payload, 32), Read<float>(payload, 36)),
                       Vector2f(Read<float>(payload, 40), Read<float>(payload, 44)));
        state.targetsChanged = true;
        return true;
    }
    case kRenderCommandClearRenderTarget:
    {
        float color[4];
        std::memcpy(color, payload, sizeof(color));
        ClearRenderTarget(Read<uint32_t>(payload, 16), color, Read<int32_t>(payload, 24), passState,
                          Read<float>(payload, 20));
        return true;
    }
    case kRenderCommandGetTemporaryRT:
    {
        RenderTextureDesc desc;
        desc.width = Read<int32_t>(payload, 4);
        desc.height = Read<int32_t>(payload, 8);
        desc.antiAliasing = Read<int32_t>(payload, 12);
        desc.volumeDepth = Read<int32_t>(payload, 16);
        desc.colorFormat = Read<int32_t>(payload, 20);
        desc.depthFormat = Read<int32_t>(payload, 24);
        desc.dimension = Read<int32_t>(payload, 28);
        desc.shadowSamplingMode = Read<int32_t>(payload, 32);
        desc.eyeUsage = Read<int32_t>(payload, 36);
        desc.flags = Read<uint32_t>(payload, 40);
        desc.memoryless = Read<int32_t>(payload, 44);
        if (Read<uint8_t>(payload, 52) != 0)
            desc.eyeUsage = device.GetStereoMode() != 0 ? 2 : 0;
        TempRenderTexturePool* pool = GetTempRenderTexturePool();
        RenderTexture* texture = pool != nullptr ? pool->AcquireDesc(desc) : nullptr;
        if (texture != nullptr && m_ActiveTempRTs != nullptr)
        {
            const int32_t nameId = Read<int32_t>(payload, 0);
            texture->SetFilterMode(Read<int32_t>(payload, 48));
            m_ActiveTempRTs->push_back(TempRTPair{nameId, texture});
            globals.SetTextureFromID(nameId, texture->GetTextureID(), texture->GetDimension(), 0);
        }
        return true;
    }
    case kRenderCommandReleaseTemporaryRT:
    {
        const int32_t nameId = Read<int32_t>(payload, 0);
        if (m_ActiveTempRTs == nullptr)
            return true;
        dynamic_array<TempRTPair>& list = *m_ActiveTempRTs;
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (list[i].nameId != nameId)
                continue;
            if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
                pool->Release(list[i].texture);
            list[i] = list.back();
            list.pop_back();
            break;
        }
        return true;
    }
    case kRenderCommandSetGlobalFloat:
        globals.SetFloat(Read<int32_t>(payload, 0), 0, Read<float>(payload, 4));
        return true;
    case kRenderCommandSetGlobalVector:
    {
        const int32_t nameId = Read<int32_t>(payload, 0);
        float value[4];
        std::memcpy(value, payload + 4, sizeof(value));
        const uint32_t kind = uint32_t(nameId) >> 30;
        const uint32_t index = uint32_t(nameId) & 0x3FFFFFFFu;
        if (kind == 1)
        {
            if (index < kBuiltinVectorCount)
            {
                BuiltinShaderParams& builtins = device.GetBuiltinParams();
                builtins.vectors[index] = Vector4f(value[0], value[1], value[2], value[3]);
                builtins.dirty = true;
            }
            return true;
        }
        globals.SetVector(nameId, value, 0);
        return true;
    }
    case kRenderCommandSetGlobalMatrix:
    {
        const int32_t nameId = Read<int32_t>(payload, 0);
        const Matrix4x4f matrix = ReadMatrix(payload, 4);
        const uint32_t kind = uint32_t(nameId) >> 30;
        const uint32_t index = uint32_t(nameId) & 0x3FFFFFFFu;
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
        globals.SetMatrix(nameId, &matrix, 0);
        return true;
    }
    case kRenderCommandSetGlobalTexture:
    {
        Texture* texture = nullptr;
        if (!TextureAt(Read<int32_t>(payload, 4), texture))
            return false;
        const int32_t type = Read<int32_t>(payload, 8);
        if (type != -1)
        {
            RenderTexture* target = nullptr;
            if (!ResolveRenderTarget(type, Read<int32_t>(payload, 12), "SetGlobalTexture", target))
                return true;
            texture = target;
        }
        const int32_t nameId = Read<int32_t>(payload, 0);
        if (texture != nullptr)
            globals.SetTextureFromID(nameId, texture->GetTextureID(), texture->GetDimension(), 0);
        else
            globals.SetTextureFromID(nameId, TextureHandle(), 2, 0);
        return true;
    }
    case kRenderCommandSetGlobalBuffer:
    {
        ComputeBufferHandle buffer;
        std::memcpy(&buffer, payload + 4, sizeof(buffer));
        globals.SetBuffer(Read<int32_t>(payload, 0), buffer, 0);
        return true;
    }
    case kRenderCommandSetGlobalFloatArray:
    case kRenderCommandSetGlobalVectorArray:
    case kRenderCommandSetGlobalMatrixArray:
    {
        const int kind = int(code - kRenderCommandSetGlobalFloatArray);
        const uint32_t count = Read<uint32_t>(payload, 4);
        if (count > 0)
            globals.SetArrayProperty(Read<int32_t>(payload, 0), kind, payload + 8, count);
        return true;
    }
    case kRenderCommandSetShaderKeyword:
        passState.GetKeywords().Set(Read<int32_t>(payload, 0), Read<uint8_t>(payload, 4) != 0);
        return true;
    case kRenderCommandSetViewProjectionMatrices:
    {
        const bool setProjection = Read<uint8_t>(payload, 128) != 0;
        const bool setView = Read<uint8_t>(payload, 129) != 0;
        if (setProjection)
            device.SetProjectionMatrix(ReadMatrix(payload, 0));
        if (setView)
            device.SetViewMatrix(ReadMatrix(payload, 64));
        else if (setProjection)
            device.UpdateViewProjectionMatrix();
        if (GetCommandBufferCameraHooks().updateClipPlanes != nullptr)
            GetCommandBufferCameraHooks().updateClipPlanes();
        return true;
    }
    case kRenderCommandSetGlobalDepthBias:
        device.SetGlobalDepthBias(Read<float>(payload, 0), Read<float>(payload, 4));
        return true;
    case kRenderCommandSetShadowSamplingMode:
    {
        RenderTexture* texture = nullptr;
        if (!RenderTextureAt(Read<int32_t>(payload, 0), texture))
            return false;
        if (!ResolveRenderTarget(Read<int32_t>(payload, 4), Read<int32_t>(payload, 8), "Shadowmap", texture) ||
            texture == nullptr || texture->GetColorFormat() != kShadowMapFormat)
            return true;
        const int mode = Read<int32_t>(payload, 12);
        texture->SetShadowSamplingMode(mode);
        state.shadowMapFilterMode = texture->GetFilterMode();
        if (mode == 1)
            texture->SetFilterMode(0);
        state.shadowMap = texture;
        return true;
    }
    case kRenderCommandIssuePluginEvent:
        device.IssuePluginEventAndData(Read<GfxPluginEventFunc>(payload, 0), int(Read<uint32_t>(payload, 8)), nullptr,
                                       0);
        return true;
    case kRenderCommandInertMarkerA:
    case kRenderCommandInertMarkerB:
        return true;
    case kRenderCommandIssuePluginEventAndData:
        device.IssuePluginEventAndData(Read<GfxPluginEventFunc>(payload, 0), int(Read<uint32_t>(payload, 8)),
                                       Read<void*>(payload, 16), 0);
        return true;
    case kRenderCommandIssuePluginCustomBlit:
    {
        RenderTexture* source = ResolveTargetOrTexture(Read<int32_t>(payload, 12), Read<int32_t>(payload, 16),
                                                       Read<int32_t>(payload, 20), "Plugin Custom Blit Source");
        RenderTexture* destination =
            ResolveTargetOrTexture(Read<int32_t>(payload, 24), Read<int32_t>(payload, 28), Read<int32_t>(payload, 32),
                                   "Plugin Custom Blit Destination");
        struct
        {
            uint32_t source;
            RenderSurfaceBase* destination;
            uint32_t command, parameter, flags;
        } block = {source != nullptr ? uint32_t(source->GetTextureID().m_ID) : 0u,
                   destination != nullptr ? destination->GetColorSurface() : nullptr, Read<uint32_t>(payload, 8),
                   Read<uint32_t>(payload, 36), Read<uint32_t>(payload, 40)};
        device.IssuePluginEvent(Read<GfxPluginEventFunc>(payload, 0), &block);
        return true;
    }
    default: // kRenderCommandIssuePluginCustomTextureUpdate
    {
        GfxPluginTextureUpdateParams params;
        std::memset(&params, 0, sizeof(params));
        params.userData = Read<uint32_t>(payload, 12);
        params.textureID.m_ID = Read<uint32_t>(payload, 8);
        device.IssuePluginCustomTextureUpdate(Read<GfxPluginEventFunc>(payload, 0), params);
        return true;
    }
    }
}
