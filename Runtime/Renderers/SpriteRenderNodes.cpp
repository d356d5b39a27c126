#include "Runtime/Renderers/SpriteRenderNodes.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Renderers/SpriteTiling.h"

#include <algorithm>
#include <new>

namespace
{
constexpr uint32_t kColorChannel = 1u << kShaderChannelColor;
constexpr uint32_t kBatchBlockChannels = 0x7Cu; // colour and the four texture-coordinate sets
constexpr uint32_t kMaxBatchItemIndexBytes = 64000;
constexpr int kMaskStencilRef = 1;

const char kIncompleteMeshWarning[] = "Incomplete mesh data in Sprite. Please reimport or recreate the Sprite.";
const char kTwoMaterialsWarning[] =
    "%s has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to "
    "reset the SpriteRenderer's material list.";

// The mask interactions' stencil states, made on the device that ran its created callbacks.
struct MaskStencilStates
{
    const GfxDevice* device = nullptr;
    const CachedStencilState* states[kSpriteMaskInteractionCount] = {};
};
MaskStencilStates s_MaskStencil;

// Resolved when the sprite renderer's class initialises.
FastPropertyName s_RendererColor;
FastPropertyName s_Flip;

// Distinguishes the keys of generated meshes (one per renderer) from sprite ids (24-bit).
constexpr uint32_t kOwnMeshBatchingKey = 0x80000000u;

const SpriteRenderNodeData& SpriteDataOf(const RenderNode& node)
{
    return *static_cast<const SpriteRenderNodeData*>(node.customData);
}

// The mesh's channels (with their formats) laid out for a draw that reads the requested ones,
// with the colour always written: the layout, its stride and the made-up channels' flags.
struct SpriteDrawLayout
{
    VertexChannelLayout layout;
    uint32_t stride = 0;
    uint32_t flags = 0;
    uint32_t mask = 0;
};

SpriteDrawLayout LayoutFor(const SharedMeshContents& contents, uint32_t requested)
{
    SpriteDrawLayout draw;
    // What the shader reads that the mesh has, and what it lacks as far as the device can make it
    // up; the colour always, since the node's colour goes into the vertices.
    const uint32_t present = contents.vertexData.GetChannelMask();
    const uint32_t madeUp = requested & ~present & GetGraphicsCaps().supportedVertexChannels;
    const uint32_t wanted = (requested & present) | madeUp | kColorChannel;
    draw.stride =
        BuildChannelLayoutFromTwoMasks(contents.vertexData.GetChannels(), wanted, draw.layout.channels, &draw.flags);
    draw.mask = GetChannelLayoutMask(draw.layout);
    return draw;
}

uint32_t VertexOptions(const SpriteRenderNodeData& data, uint32_t madeUp)
{
    return madeUp | kBatchSpriteSource | (data.flip[0] != 0 ? kBatchMirrorX : 0u) |
           (data.flip[1] != 0 ? kBatchMirrorY : 0u);
}

uint32_t NodeColor(const SpriteRenderNodeData& data)
{
    return SpriteColorToDevice(ColorRGBA(data.color[0], data.color[1], data.color[2], data.color[3]));
}

// Indices copied with any that point past the vertices (corrupt data) sent to vertex 0.
void CopySafeIndices(uint16_t* destination, const SharedMeshContents& contents, uint32_t vertexOffset)
{
    const uint16_t* source = contents.GetIndices();
    const uint32_t count = contents.GetIndexCount();
    const uint32_t vertices = contents.vertexData.GetVertexCount();
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = static_cast<uint16_t>((source[i] < vertices ? source[i] : 0u) + vertexOffset);
}

bool HasIndexWithin(const SharedMeshContents& contents)
{
    return contents.vertexData.GetVertexCount() != 0 && contents.GetIndexCount() != 0;
}

// A sprite without a mask interaction keeps the stencil state the pass set.
void ApplyMaskState(GfxDevice& device, int32_t maskInteraction)
{
    if (maskInteraction != 0)
        if (const CachedStencilState* state = GetSpriteMaskStencilState(maskInteraction, device))
            device.SetStencilState(state, kMaskStencilRef);
}

const SpriteRenderData* RenderDataOf(SpriteRenderer& renderer, bool inJob)
{
    // In a job the renderer was found ready, so its tiling job has finished: nothing to wait for.
    if (!inJob)
        return renderer.GetRenderData();
    if (renderer.GetSprite() == nullptr)
        return nullptr;
    return renderer.GetDrawMode() == kSpriteDrawModeSimple ? &renderer.GetSprite()->GetRenderData()
                                                           : &renderer.GetOwnRenderData();
}

// Two or more materials: warned every time a node is asked for, and nothing drawn.
bool HasSeveralMaterials(const SpriteRenderer& renderer)
{
    if (renderer.GetMaterialCount() < 2)
        return false;
    WarningStringObject(FormatString(kTwoMaterialsWarning, renderer.GetName()).c_str(), renderer.GetInstanceID());
    return true;
}

// The render data's mesh with one reference taken, when it can draw: exactly one sub-mesh, at
// least one 16-bit index and a vertex. Null, with nothing held, otherwise.
SharedMeshContents* RetainDrawableMesh(const SpriteRenderer& renderer, const SpriteRenderData& renderData)
{
    SharedMeshContents* contents = renderData.RetainContents();
    if (contents->subMeshes.size() != 1 || contents->indexBuffer.size() < 2)
    {
        contents->Release();
        WarningStringObject(kIncompleteMeshWarning, renderer.GetInstanceID());
        return nullptr;
    }
    if (contents->vertexData.GetVertexCount() == 0)
    {
        contents->Release();
        return nullptr;
    }
    return contents;
}

// The sprite part of a node whose basics and materials are filled: the per-node data carved from
// the scratch pages, holding the mesh reference given and one on the device buffers, the sprite's
// words and the sprite callbacks. False, with nothing added, when no page is left.
bool FinishSpriteNode(const SpriteRenderer& renderer, const SpriteRenderData& renderData, SharedMeshContents* contents,
                      RenderNode& node, PageScratchBuffer& scratch)
{
    void* memory = CarveRenderNodeData(scratch, sizeof(SpriteRenderNodeData));
    if (memory == nullptr)
        return false;
    SpriteRenderNodeData* data = new (memory) SpriteRenderNodeData();
    data->buffers = renderData.RetainDeviceBuffers();
    data->contents = contents;
    const ColorRGBA& color = renderer.GetColor();
    data->color[0] = color.r;
    data->color[1] = color.g;
    data->color[2] = color.b;
    data->color[3] = color.a;
    data->flip[0] = renderer.GetFlipX() ? 1 : 0;
    data->flip[1] = renderer.GetFlipY() ? 1 : 0;
    data->maskInteraction = renderer.GetMaskInteraction();
    node.customData = data;
    node.customDataCount = 1;
    const uint32_t spriteID = renderer.GetSprite()->GetSpriteID();
    node.uniqueIndex = int32_t(spriteID);
    node.batchingKey = renderer.GetDrawMode() == kSpriteDrawModeSimple
                           ? spriteID
                           : (uint32_t(renderer.GetInstanceID()) | kOwnMeshBatchingKey);
    node.renderCallback = &DrawSpriteNode;
    node.batchDrawCallback = &DrawSpriteNodes;
    node.cleanupCallback = &ReleaseSpriteNode;
    return true;
}

void AddNodes(RenderNodeFillContext& context, bool inJob)
{
    for (; context.position < context.end; ++context.position)
    {
        const SceneNode& scene = context.CurrentSceneNode();
        // A renderer pending removal may be destroyed already: the walk passes over its node.
        if (scene.renderer == nullptr || (scene.flags & SceneNode::kPendingRemovalBit) != 0 ||
            scene.renderer->GetRendererType() != SpriteRenderer::kRendererType)
            return;
        SpriteRenderer& renderer = *static_cast<SpriteRenderer*>(scene.renderer);
        if (HasSeveralMaterials(renderer) || renderer.GetSprite() == nullptr)
            continue;
        if (inJob && !renderer.IsReadyForRendering())
        {
            context.DeferNode();
            continue;
        }
        if (!inJob && !renderer.PrepareForRendering())
            continue;
        const SpriteRenderData* renderData = RenderDataOf(renderer, inJob);
        SharedMeshContents* contents = renderData != nullptr ? RetainDrawableMesh(renderer, *renderData) : nullptr;
        if (contents == nullptr)
            continue;

        RenderNode& node = context.nodes[context.nodeIndex];
        BaseRenderer::FillRenderNodeBasics(renderer, node, context.LODFadeOf(scene));
        if (context.NeedsProbeData())
            BaseRenderer::FillRenderNodeProbes(renderer, node);
        const bool materials = inJob ? BaseRenderer::FillRenderNodeMaterialsNoLoad(renderer, context.scratch, node)
                                     : BaseRenderer::FillRenderNodeMaterials(renderer, context.scratch, node);
        if (materials && FinishSpriteNode(renderer, *renderData, contents, node, context.scratch))
        {
            ++context.nodeIndex;
            continue;
        }
        contents->Release();
        ReleaseRenderNode(node);
        // Materials that are not loaded yet are the main thread's; without pages nothing helps.
        if (inJob && !materials && context.scratch.data != nullptr)
            context.DeferNode();
    }
}

// One node, alone, through the dynamic VBO under the world matrix already set.
void DrawOne(GfxDevice& device, const RenderNode& node, uint32_t channelMask)
{
    const SpriteRenderNodeData& data = SpriteDataOf(node);
    const SharedMeshContents& contents = *data.contents;
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr || !HasIndexWithin(contents) || !IsVertexDataDynamicBatchable(contents.vertexData.GetChannels()))
        return;
    const SpriteDrawLayout draw = LayoutFor(contents, channelMask);
    const uint32_t vertexCount = contents.vertexData.GetVertexCount();
    const uint32_t indexCount = contents.GetIndexCount();
    DynamicVBOChunkHandle chunk;
    if (!vbo->GetChunk(draw.stride, vertexCount, indexCount, kPrimitiveTriangles, chunk))
        return;
    CopySafeIndices(static_cast<uint16_t*>(chunk.indexWritePointer), contents, 0);
    TransformBatchVertices(static_cast<uint8_t*>(chunk.vertexWritePointer), Matrix4x4f::identity,
                           CopyVertexDataLayout(contents.vertexData), 0, vertexCount, draw.mask,
                           VertexOptions(data, draw.flags), NodeColor(data));
    vbo->ReleaseChunk(chunk, vertexCount, indexCount);

    if (node.settings.customProperties != nullptr)
        device.ApplySharedShaderProperties(node.settings.customProperties);
    ApplyMaskState(device, data.maskInteraction);
    MeshVertexFormat* format = GetMeshVertexFormatManager().FindOrCreateFormat(draw.layout);
    VertexDeclaration* declaration = format->GetDeclarationForChannels(channelMask, nullptr, true);
    vbo->DrawChunk(chunk, channelMask, draw.mask, declaration, nullptr, 0);
}

// The items that may share s's batch: their layouts must copy into the same vertex format.
bool SameBatchFormat(const SharedMeshContents& first, const SharedMeshContents& other, uint32_t channels)
{
    const ChannelInfo* a = first.vertexData.GetChannels();
    const ChannelInfo* b = other.vertexData.GetChannels();
    if ((first.vertexData.GetChannelMask() & channels) != (other.vertexData.GetChannelMask() & channels))
        return false;
    for (int c = kShaderChannelColor; c <= kShaderChannelTexCoord3; ++c)
        if ((channels & (1u << c)) != 0 && (a[c].format != b[c].format || a[c].dimension != b[c].dimension))
            return false;
    return true;
}

// A device dynamic batch of the items; false when nothing could be drawn that way.
bool DrawDynamicBatch(GfxDevice& device, const RenderNode* nodes, const BatchDrawEntry* items, uint32_t count,
                      uint32_t requested, uint32_t vertexTotal, uint32_t indexTotal)
{
    if (count == 0 || device.GetDynamicVBO() == nullptr)
        return false;
    const SpriteRenderNodeData& first = SpriteDataOf(nodes[items[0].nodeIndex]);
    const SpriteDrawLayout draw = LayoutFor(*first.contents, requested);
    MeshVertexFormat* format = GetMeshVertexFormatManager().FindOrCreateFormat(draw.layout);
    VertexDeclaration* declaration = format->GetDeclarationForChannels(draw.mask, nullptr, true);
    // The batch writes the layout's channels; the shader reads what it asked for of them.
    device.BeginDynamicBatching(draw.mask, draw.mask, draw.stride, declaration, vertexTotal, indexTotal,
                                kPrimitiveTriangles);
    for (uint32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = nodes[items[i].nodeIndex];
        const SpriteRenderNodeData& data = SpriteDataOf(node);
        const SharedMeshContents& contents = *data.contents;
        device.DynamicBatchMesh(node.worldMatrix, CopyVertexDataLayout(contents.vertexData), 0,
                                contents.vertexData.GetVertexCount(), contents.GetIndices(), contents.GetIndexCount(),
                                VertexOptions(data, draw.flags), NodeColor(data));
    }
    device.EndDynamicBatching(nodes[items[0].nodeIndex].transformType & ~kRenderNodeOddNegativeScale);
    return true;
}

// Whether an item may be merged at all.
bool CanMerge(const SharedMeshContents& contents, uint32_t channelCount)
{
    const uint32_t vertices = contents.vertexData.GetVertexCount();
    return vertices <= kBatchMaxVertices && contents.GetIndexCount() != 0 &&
           vertices * channelCount <= kBatchMaxVertexChannelProduct &&
           contents.indexBuffer.size() < kMaxBatchItemIndexBytes &&
           IsVertexDataDynamicBatchable(contents.vertexData.GetChannels()) && HasIndexWithin(contents);
}

bool IndicesWithinVertices(const SharedMeshContents& contents)
{
    const uint16_t* indices = contents.GetIndices();
    const uint32_t vertices = contents.vertexData.GetVertexCount();
    for (uint32_t i = 0; i < contents.GetIndexCount(); ++i)
        if (indices[i] >= vertices)
            return false;
    return true;
}
} // namespace

void AddSpriteNodes(RenderNodeFillContext& context, void*)
{
    AddNodes(context, false);
}

int32_t FillSpriteRenderNode(SpriteRenderer& renderer, const RenderNodeFillArgs& args)
{
    if (args.scratch == nullptr || HasSeveralMaterials(renderer) || !renderer.PrepareForRendering())
        return -1;
    const SpriteRenderData* renderData = renderer.GetRenderData();
    SharedMeshContents* contents = renderData != nullptr ? RetainDrawableMesh(renderer, *renderData) : nullptr;
    if (contents == nullptr)
        return -1;
    const int32_t index = renderer.BaseRenderer::FillRenderNode(args);
    if (index == -1)
    {
        contents->Release();
        return -1;
    }
    RenderNode& node = args.nodes[index];
    // Sprites take no probe lighting.
    node.ClearProbeUsage();
    if (!FinishSpriteNode(renderer, *renderData, contents, node, *args.scratch))
    {
        contents->Release();
        ReleaseRenderNode(node);
        return -1;
    }
    return index;
}

void AddSpriteNodesJob(RenderNodeFillContext& context, void*)
{
    AddNodes(context, true);
}

void DrawSpriteNode(const RenderNode& node, uint32_t, uint32_t channelMask)
{
    DrawOne(GetGfxDevice(), node, channelMask);
}

void DrawSpriteNodes(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count, bool allowDynamicBatching,
                     uint32_t channelMask)
{
    if (count == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    const RenderNode& firstNode = nodes[batch[0].nodeIndex];
    if (firstNode.settings.customProperties != nullptr)
        device.ApplySharedShaderProperties(firstNode.settings.customProperties);
    // Colour and flips are in the vertices: shaders see neutral values.
    FlatShaderPropertySheet neutral(kMemTempAlloc);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float noFlip[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    neutral.SetVector(s_RendererColor.index, white, 0);
    neutral.SetVector(s_Flip.index, noFlip, 0);
    device.ApplyShaderProperties(neutral);

    const uint32_t channels = FillChannelMaskGaps(channelMask);
    const uint32_t channelCount = static_cast<uint32_t>(__builtin_popcount(channels));
    // Each node draws with the channels the pass asked for.
    auto drawAlone = [&](uint32_t from, uint32_t n)
    {
        for (uint32_t i = from; i < from + n; ++i)
        {
            const RenderNode& node = nodes[batch[i].nodeIndex];
            SetDeviceWorldMatrix(node.worldMatrix, node.transformType);
            DrawOne(device, node, channelMask);
        }
    };
    uint32_t s = 0;
    while (s < count)
    {
        const SpriteRenderNodeData& start = SpriteDataOf(nodes[batch[s].nodeIndex]);
        const SharedMeshContents& first = *start.contents;
        if (!allowDynamicBatching || !CanMerge(first, channelCount) || !IndicesWithinVertices(first))
        {
            drawAlone(s, 1);
            ++s;
            continue;
        }
        uint32_t vertexTotal = first.vertexData.GetVertexCount();
        uint32_t indexTotal = first.GetIndexCount();
        uint32_t end = s + 1;
        for (; end < count; ++end)
        {
            const SpriteRenderNodeData& item = SpriteDataOf(nodes[batch[end].nodeIndex]);
            const SharedMeshContents& contents = *item.contents;
            const uint32_t vertices = vertexTotal + contents.vertexData.GetVertexCount();
            const uint32_t indices = indexTotal + contents.GetIndexCount();
            if (item.maskInteraction != start.maskInteraction || !CanMerge(contents, channelCount) ||
                vertices >= kBatchMaxChunkVertices || indices > kBatchMaxChunkIndices ||
                !SameBatchFormat(first, contents, channels & kBatchBlockChannels) ||
                (contents.vertexData.GetChannelMask() & channels) != (first.vertexData.GetChannelMask() & channels) ||
                !IndicesWithinVertices(contents))
                break;
            vertexTotal = vertices;
            indexTotal = indices;
        }
        ApplyMaskState(device, start.maskInteraction);
        if (!DrawDynamicBatch(device, nodes, batch + s, end - s, channelMask, vertexTotal, indexTotal))
            drawAlone(s, end - s);
        s = end;
    }
}

void ReleaseSpriteNode(RenderNode& node)
{
    SpriteRenderNodeData* data = static_cast<SpriteRenderNodeData*>(node.customData);
    if (data == nullptr)
        return;
    if (data->contents != nullptr)
        data->contents->Release();
    if (data->buffers != nullptr)
        data->buffers->Release();
    data->contents = nullptr;
    data->buffers = nullptr;
}

bool SpriteNodeInstancedSetup(const RenderNode& node, uint32_t channelMask, uint32_t, InstancedDrawBuffers& outBuffers,
                              GfxDrawRange& outRange)
{
    if (node.GetRendererType() != SpriteRenderer::kRendererType || node.customData == nullptr)
        return false;
    const SpriteRenderNodeData& data = SpriteDataOf(node);
    const MeshBuffers& buffers = *data.buffers;
    const SharedMeshContents& contents = *data.contents;
    if (buffers.vertexFormat == nullptr || contents.vertexData.GetVertexCount() == 0 ||
        buffers.indexBuffer == nullptr || contents.subMeshes.empty())
        return false;
    outBuffers.indexBuffer = buffers.indexBuffer;
    outBuffers.streamCount = 0;
    for (int s = 0; s < kMaxVertexStreams && buffers.vertexStreams[s].buffer != nullptr; ++s)
        outBuffers.streams[outBuffers.streamCount++] = buffers.vertexStreams[s];
    const uint32_t present = contents.vertexData.GetChannelMask();
    AddDefaultVertexStreams(GetGfxDevice(), outBuffers.streams, outBuffers.streamCount,
                            contents.vertexData.GetVertexCount(),
                            channelMask & GetGraphicsCaps().supportedVertexChannels, present, true);
    if (outBuffers.streamCount == 0)
        return false;
    outBuffers.declaration = buffers.vertexFormat->GetDeclarationForChannels(channelMask, nullptr, true);
    outBuffers.channelMask = channelMask;
    outRange = GetSubMeshDrawRange(contents.subMeshes[0], false);
    return true;
}

uint32_t SpriteColorToDevice(const ColorRGBA& color)
{
    if (GetActiveColorSpace() != kLinearColorSpace)
        return ColorRGBA32(color).rgba;
    const ColorRGBA linear(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b),
                           color.a);
    return ColorRGBA32(linear).rgba;
}

StencilStateDesc SpriteMaskStencilDesc(int maskInteraction)
{
    // Inside: where a mask wrote 1 or more (1 <= stored); outside: where none did (1 > stored);
    // no interaction: stencil off, the stored values left alone.
    const uint8_t kLessEqual = 4;
    const uint8_t kGreater = 5;
    const uint8_t kAlways = 8;
    StencilStateDesc desc = {};
    desc.stencilEnable = maskInteraction == 0 ? 0 : 1;
    desc.readMask = 0xFF;
    desc.writeMask = maskInteraction == 0 ? 0xFF : 0;
    const uint8_t func = maskInteraction == 1 ? kLessEqual : maskInteraction == 2 ? kGreater : kAlways;
    desc.front = StencilFaceDesc{func, 0, 0, 0};
    desc.back = desc.front;
    return desc;
}

void CreateSpriteMaskStencilStates(GfxDevice& device)
{
    for (int mask = 0; mask < kSpriteMaskInteractionCount; ++mask)
        s_MaskStencil.states[mask] = device.CreateStencilState(SpriteMaskStencilDesc(mask));
    s_MaskStencil.device = &device;
}

void ForgetSpriteMaskStencilStates(GfxDevice& device)
{
    if (s_MaskStencil.device != &device)
        return;
    s_MaskStencil = MaskStencilStates();
}

const CachedStencilState* GetSpriteMaskStencilState(int maskInteraction, const GfxDevice& device)
{
    // A state object belongs to the device that made it: another device would read it as one
    // of its own.
    if (maskInteraction < 0 || maskInteraction >= kSpriteMaskInteractionCount || s_MaskStencil.device != &device)
        return nullptr;
    return s_MaskStencil.states[maskInteraction];
}

void RegisterSpriteRenderNodeCallbacks()
{
    s_RendererColor.SetFromName("_RendererColor");
    s_Flip.SetFromName("_Flip");
    RegisterRenderNodeCallbacks(SpriteRenderer::kRendererType, &AddSpriteNodes, &AddSpriteNodesJob);
}
