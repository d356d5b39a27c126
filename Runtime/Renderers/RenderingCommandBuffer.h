#pragma once
// RenderingCommandBuffer: a recorded stream of rendering commands that the engine runs at fixed
// points of a camera's or a light's rendering (RenderEventCommandBuffers.h holds the per-event
// lists). Execute walks the stream once on the main-thread device inside the current camera's
// state: draws of renderers (through the node each renderer fills for the execution), meshes,
// instanced meshes and procedural geometry with a material pass, render targets, viewports,
// clears, blits and copies, temporary render textures by name, global shader values, keywords,
// matrices, the depth bias, shadow sampling modes, compute buffers and plug-in events. The
// matrices, the depth bias, the render targets and a touched shadow map are put back after the
// buffer, also when it ends early.
//
// Stream format: each record starts at a 4-byte boundary with a uint32 command code; its payload
// follows at the next 4-byte boundary, or 8-byte boundary for the codes that carry pointers (10,
// 14, 34, 37, 38, 39). Payload sizes and fields are those of the engine's command table
// (kRenderCommandPayloadSizes, with the counted sizes of codes 6 and 27 to 29). Nothing in the
// engine records: whoever fills a buffer writes the stream and the lists below in that format.
// Every record's payload must end within the stream and every list index must name an entry of
// its list; a record that does not is reported like an unknown code and ends the buffer.
//
// Ownership: created with one reference (VIREL_NEW(RenderingCommandBuffer, label)(label)); the last
// Release frees it with its label. Property blocks in the list are held by one reference each.
// Threads: executed on the main thread; references may be dropped from any thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"

#include <cstdint>

class Material;
class Mesh;
class RenderNodeQueue;
struct Matrix4x4f;
class RenderTexture;
class Shader;
class ShaderPassState;
class ShaderPropertySheet;
class SharedMaterialData;
class Texture;
struct PreparedMeshBuffers;

enum RenderCommandType : uint32_t
{
    kRenderCommandDrawRenderer = 0,
    kRenderCommandDrawMesh = 1,
    kRenderCommandDrawProcedural = 2,
    kRenderCommandDrawProceduralIndirect = 3,
    kRenderCommandDrawMeshInstanced = 4,
    kRenderCommandDrawMeshInstancedIndirect = 5,
    kRenderCommandSetComputeValueParam = 6,
    kRenderCommandSetComputeTextureParam = 7,
    kRenderCommandSetComputeBufferParam = 8,
    kRenderCommandDispatchCompute = 9,
    kRenderCommandCopyCounterValue = 10,
    kRenderCommandSetRenderTarget = 11,
    kRenderCommandSetRenderTargetMulti = 12,
    kRenderCommandSetRandomWriteTarget = 13,
    kRenderCommandSetRandomWriteTargetBuffer = 14,
    kRenderCommandClearRandomWriteTargets = 15,
    kRenderCommandSetViewport = 16,
    kRenderCommandCopyTexture = 17,
    kRenderCommandBlit = 18,
    kRenderCommandClearRenderTarget = 19,
    kRenderCommandGetTemporaryRT = 20,
    kRenderCommandReleaseTemporaryRT = 21,
    kRenderCommandSetGlobalFloat = 22,
    kRenderCommandSetGlobalVector = 23,
    kRenderCommandSetGlobalMatrix = 24,
    kRenderCommandSetGlobalTexture = 25,
    kRenderCommandSetGlobalBuffer = 26,
    kRenderCommandSetGlobalFloatArray = 27,
    kRenderCommandSetGlobalVectorArray = 28,
    kRenderCommandSetGlobalMatrixArray = 29,
    kRenderCommandSetShaderKeyword = 30,
    kRenderCommandSetViewProjectionMatrices = 31,
    kRenderCommandSetGlobalDepthBias = 32,
    kRenderCommandSetShadowSamplingMode = 33,
    kRenderCommandIssuePluginEvent = 34,
    kRenderCommandInertMarkerA = 35,
    kRenderCommandInertMarkerB = 36,
    kRenderCommandIssuePluginEventAndData = 37,
    kRenderCommandIssuePluginCustomBlit = 38,
    kRenderCommandIssuePluginCustomTextureUpdate = 39,
    kRenderCommandCount = 40,
};

// The fixed payload bytes of each code; for 6 and 27 to 29 the size before the counted values.
extern const uint32_t kRenderCommandPayloadSizes[kRenderCommandCount];
// Whether the code's payload holds a pointer (and starts at an 8-byte boundary).
bool RenderCommandCarriesPointer(uint32_t code);
// Where the payload of a record starting at offset begins.
size_t RenderCommandPayloadOffset(uint32_t code, size_t recordOffset);
// Whether the code ends in counted values (codes 6 and 27 to 29): where in the payload the int32 count
// sits and the bytes of one value.
bool RenderCommandCountedPayload(uint32_t code, size_t& countOffset, size_t& elementBytes);

struct CommandBufferRendererEntry
{
    uint32_t renderer = 0; // instance id of a renderer component, 0 for none
    uint32_t mesh = 0;     // instance id of a mesh
    uint32_t materialIndex = 0;
    uint8_t flags = 0; // bit 0: drawn instanced
};

struct TempRTPair
{
    int32_t nameId;
    RenderTexture* texture;
};

// What execution has the cameras do, installed by the camera layer (all null without it). The
// built-in targets of the camera being rendered are read from its RenderingCameraRecord.
struct CommandBufferCameraHooks
{
    // Recomputes the camera clip-plane values from the device's matrices.
    void (*updateClipPlanes)();
    // The material blit of the built data's pass (-1 all) with the blit flags.
    void (*blitMaterial)(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                         const SharedMaterialData& material, Shader* shader, int pass, uint32_t flags);
    // The plain copy; a null source copies the current target into the destination.
    void (*blit)(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                 const Vector2f& scale, const Vector2f& offset);
};
VIREL_DECLARE_HOOK_TABLE(CommandBufferCameraHooks);

class RenderingCommandBuffer : public ThreadSharedObject
{
public:
    static constexpr int kBuiltinTargetCount = 20;

    explicit RenderingCommandBuffer(MemoryLabel label);
    // A deep copy under the label: the stream and lists duplicated, the property blocks shared
    // with one more reference each, one reference of its own.
    RenderingCommandBuffer(const RenderingCommandBuffer& other, MemoryLabel label);

    // Runs the stream once. The pass state's keywords and global sheet receive the keyword and
    // global-value commands (those changes stay). The queue receives one node per renderer entry
    // (a renderer's own node, or a mesh's prepared buffers), which it holds until it is released;
    // without a queue the nodes live in one of the execution's own. An empty stream returns at
    // once.
    void Execute(ShaderPassState& passState, RenderNodeQueue* queue);

    // The temporary textures go back to the pool, the material data references are dropped.
    void ReleaseFrameResources();
    // Empties the stream and every list, releasing the property blocks.
    void Clear();

    // The first pair of the active temporary list with the name, or null (logged when no list is
    // active).
    TempRTPair* FindTempRTPair(int32_t nameId);
    // Resolves a render-target identifier; texture is preset to the texture the record lists.
    bool ResolveRenderTarget(int32_t type, int32_t nameId, const char* operation, RenderTexture*& texture);
    RenderTexture* ResolveTargetOrTexture(int32_t type, int32_t nameId, int32_t instanceId, const char* operation);

    const core::string& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }

    // The recorded form, written by whoever fills the buffer.
    dynamic_array<uint8_t> stream;
    dynamic_array<ShaderPropertySheet*> propertyBlocks; // one reference held on each
    dynamic_array<CommandBufferRendererEntry> rendererEntries;
    dynamic_array<int32_t> textureIds;       // Texture instance ids
    dynamic_array<int32_t> materialIds;      // Material instance ids
    dynamic_array<int32_t> renderTextureIds; // RenderTexture instance ids

    // Per execution; exposed for tests.
    const dynamic_array<TempRTPair>& GetTemporaryTextures() const { return m_TempRTs; }
    size_t GetMaterialDataCount() const { return m_MaterialData.size(); }
    // Per renderer entry, the node of the last execution in its queue, or -1.
    const dynamic_array<int32_t>& GetEntryNodes() const { return m_NodeIndices; }

protected:
    ~RenderingCommandBuffer() override;

private:
    struct ExecutionState;
    void Prepare(RenderNodeQueue& queue);
    void PrepareEntries(RenderNodeQueue& queue);
    void ExecuteCommands(ShaderPassState& passState, ExecutionState& state);
    bool ExecuteDraw(uint32_t code, const uint8_t* payload, ShaderPassState& passState, ExecutionState& state);
    // The state commands by group; each reads its payload whole (already held to its size).
    bool ExecuteState(uint32_t code, const uint8_t* payload, ShaderPassState& passState, ExecutionState& state);
    bool ExecuteCompute(uint32_t code, const uint8_t* payload);
    bool ExecuteTargets(uint32_t code, const uint8_t* payload, ExecutionState& state);
    bool ExecuteTextures(uint32_t code, const uint8_t* payload, ShaderPassState& passState, ExecutionState& state);
    bool ExecuteGlobals(uint32_t code, const uint8_t* payload, ShaderPassState& passState, ExecutionState& state);
    bool ExecutePlugin(uint32_t code, const uint8_t* payload);
    bool TextureAt(int32_t index, Texture*& out) const;
    bool RenderTextureAt(int32_t index, RenderTexture*& out) const;
    void LogUnknown(uint32_t code, uint32_t previous) const;

    dynamic_array<TempRTPair> m_TempRTs;
    dynamic_array<TempRTPair>* m_ActiveTempRTs = nullptr;
    dynamic_array<SharedMaterialData*> m_MaterialData;
    dynamic_array<Shader*> m_Shaders;
    dynamic_array<Texture*> m_Textures;
    dynamic_array<Material*> m_Materials;
    dynamic_array<RenderTexture*> m_RenderTextures;
    dynamic_array<int32_t> m_NodeIndices; // per renderer entry, its node in m_Queue or -1
    RenderNodeQueue* m_Queue = nullptr;   // during an execution
    RenderTexture* m_BuiltinTargets[kBuiltinTargetCount] = {};
    bool m_CameraRendering = false;
    core::string m_Name;
};
