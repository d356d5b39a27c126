/*
 * Turns one scratch's caster ranges into batched draws for a single split. DrawShadowCasterBatch
 * picks the split from the light's type, working out face masks first for a point light, and
 * passes control to DrawShadowCasters. That function collects the matching entries as small items,
 * sorts them by key and walks them in order, so draws that share state stand side by side and can
 * be joined. Normal bias and cull mode change in the loop only after the queued draws are flushed,
 * and both are put back at the end.
 */
#include "Runtime/Lighting/ShadowCasterDrawing.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>

namespace
{
constexpr uint32_t kCastShadowsShift = 6;
constexpr uint32_t kCastShadowsTwoSided = 2;
constexpr uint64_t kTwoSidedBit = uint64_t(1) << 63;
constexpr int kKeyBatchShift = 40;
// Up to this many draw items (and face masks) live on the stack.
constexpr size_t kStackItems = 1999 / sizeof(ShadowCasterDrawItem);
constexpr size_t kStackMasks = 2003;

// The cast-shadows mode is the two-bit field at bits 6 and 7 of the renderer flags. Flags of 0x80
// give 2 and count as two-sided; 0xC0 gives 3 and does not.
bool IsTwoSided(const RenderNode& node)
{
    return ((node.settings.rendererFlags >> kCastShadowsShift) & 3u) == kCastShadowsTwoSided;
}

// Trail, line and particle geometry faces the camera, not the light: a normal offset would move
// it off its own shadow.
bool DrawsWithoutNormalBias(const RenderNode& node)
{
    const int type = node.GetRendererType();
    return type >= 5 && type <= 8;
}

// Stays at -1 when the lookup leaves the index alone; DrawShadowCasters then draws without
// touching the bias vector.
int BiasSlot()
{
    int index = -1;
    FindBuiltinVectorParam("virel_LightShadowBias", &index);
    return index;
}

// An entry without a material gets key 0, so it can still be sorted; the draw loop skips it later.
uint32_t MaterialKeyOf(const ShadowCasterDrawEntry& entry)
{
    return entry.material != nullptr ? uint32_t(entry.material->ownerInstanceID) : 0u;
}

// Gives projection times view for the split. A split outside the range of a point or directional
// light falls back to the spot matrices instead of indexing past the arrays.
Matrix4x4f SplitViewProjection(const ShadowMapJobHeader& header, int split)
{
    Matrix4x4f vp;
    if (header.lightParameters.type == kLightPoint && split >= 0 && split < 6)
        vp = header.cubeProjection;
    else if (header.lightParameters.type == kLightDirectional && split >= 0 && split < kMaxShadowCascades)
        vp = header.splits[split].projection;
    else
        vp = header.spotProjection;
    const Matrix4x4f& view =
        header.lightParameters.type == kLightPoint && split >= 0 && split < 6 ? header.cubeViews[split]
        : header.lightParameters.type == kLightDirectional && split >= 0 && split < kMaxShadowCascades
            ? header.splits[split].view
            : header.spotView;
    vp *= view;
    return vp;
}

// Items or masks on the stack while few, else in temporary memory.
template <typename T, size_t kStack> class ScratchArray
{
public:
    // The elements start uninitialised, so write one before reading it. An instance must not be
    // copied or moved: m_Data may point into its own m_Stack, and a copy would keep pointing at
    // the old object.
    explicit ScratchArray(size_t count) : m_Heap(kMemTempAlloc)
    {
        if (count > kStack)
        {
            m_Heap.resize_uninitialized(count);
            m_Data = m_Heap.data();
        }
        else
            m_Data = m_Stack;
    }
    T* data() { return m_Data; }

private:
    T m_Stack[kStack];
    dynamic_array<T> m_Heap;
    T* m_Data;
};

// Restores the wireframe setting on every way out of the batch.
class WireframeOff
{
public:
    explicit WireframeOff(GfxDevice& device) : m_Device(device), m_Saved(device.GetWireframe())
    {
        if (m_Saved)
            device.SetWireframe(false);
    }
    ~WireframeOff()
    {
        if (m_Saved)
            m_Device.SetWireframe(true);
    }

private:
    GfxDevice& m_Device;
    bool m_Saved;
};
} // namespace

// Higher fields decide the order first, so depth only ranks draws whose material, drawing word and
// sub-mesh agree. For example, a one-sided caster with material key 5, drawing word 0, sub-mesh 2
// and depth 0.5 gets 5 << 40 | 2 << 16 | 8191. The draw loop compares the key shifted right by 40,
// here 5, which is the material plus the two-sided bit.
uint64_t MakeShadowCasterSortKey(const RenderNode& node, uint32_t materialKey, uint32_t subMeshIndex,
                                 const Matrix4x4f& splitViewProjection)
{
    uint64_t key = IsTwoSided(node) ? kTwoSidedBit : 0;
    key |= uint64_t(materialKey & 0x7FFFFFu) << kKeyBatchShift;
    key |= uint64_t(node.drawFlags & 0xFFFFu) << 24;
    // A static-batched node needs all the low 24 bits for its sub-mesh range, so it returns here
    // without a depth and ignores subMeshIndex.
    if (node.IsStaticBatched())
    {
        key |= uint64_t(node.settings.firstSubMesh);
        key |= uint64_t(node.settings.subMeshCount & 0xFFu) << 16;
        return key;
    }
    key |= uint64_t(subMeshIndex & 0xFFu) << 16;
    const Vector3f c = node.worldAABB.GetCenter();
    const Vector4f p = splitViewProjection.MultiplyVector4(Vector4f(c.x, c.y, c.z, 1.0f));
    // A zero w would divide by zero, so such a centre sorts as depth 0. Centres outside the depth
    // range are clamped to its ends, which keeps the value within its 14 bits.
    float depth = p.w != 0.0f ? p.z / p.w : 0.0f;
    depth = std::clamp(depth, 0.0f, 1.0f);
    key |= uint64_t(depth * 16383.0f) & 0x3FFFu;
    return key;
}

// The sort is not stable, so draws with equal keys may come out in any order.
void SortCasterDrawItems(ShadowCasterDrawItem* first, ShadowCasterDrawItem* last, size_t count)
{
    if (first == nullptr || count < 2)
        return;
    std::sort(first, last, [](const ShadowCasterDrawItem& a, const ShadowCasterDrawItem& b) { return a.key < b.key; });
}

void DrawShadowCasters(const ShadowMapJobHeader& header, ShadowMapJobHeaderScratch& scratch, ShaderPassState& passState,
                       int split, const uint8_t* faceMasks)
{
    GfxDevice& device = *scratch.device;
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetViewMatrix();

    const RenderNode* nodes = header.casterNodes.GetNodes().data();
    const size_t nodeCount = header.casterNodes.GetNodeArraySize();
    const Matrix4x4f viewProjection = SplitViewProjection(header, split);
    // Cascade masks and face masks use the same layout, bit n for split or face n, so one test
    // serves both.
    const uint32_t splitBit = 1u << split;

    // This sums every range, including those the mask will reject, so it is an upper bound and the
    // writes through count below stay inside the array.
    size_t itemCount = 0;
    for (const ShadowCasterRange& range : scratch.ranges)
        itemCount += range.endEntry - range.firstEntry;
    ScratchArray<ShadowCasterDrawItem, kStackItems> items(itemCount);
    size_t count = 0;
    for (size_t i = 0; i < scratch.ranges.size(); ++i)
    {
        const ShadowCasterRange& range = scratch.ranges[i];
        const uint32_t mask = faceMasks != nullptr ? faceMasks[i] : range.cascadeMask;
        if ((mask & splitBit) == 0 || range.nodeIndex >= nodeCount)
            continue;
        const RenderNode& node = nodes[range.nodeIndex];
        for (uint32_t e = range.firstEntry; e < range.endEntry && e < header.casterDraws.size(); ++e)
        {
            const ShadowCasterDrawEntry& entry = header.casterDraws[e];
            items.data()[count++] = ShadowCasterDrawItem{
                MakeShadowCasterSortKey(node, MaterialKeyOf(entry), entry.subMeshIndex, viewProjection), uint32_t(i),
                e};
        }
    }
    SortCasterDrawItems(items.data(), items.data() + count, count);
    device.GetFrameStats().AddShadowCasters(uint32_t(count));
    // Leaving here is fine without restoring anything, because no device state has been changed
    // yet.
    if (count == 0)
        return;

    device.SetGlobalDepthBias(1.0f, 1.0f);
    RenderNodeBatcher batcher(&scratch, nodes, scratch.dynamicBatching, true, false);
    LODFadeCache lodFade;
    lodFade.Init(batcher);

    // Looked up once, on the first call that gets this far, and shared by later calls on whichever
    // thread they run.
    static const int biasSlot = BiasSlot();
    BuiltinShaderParams& block = device.GetBuiltinParams();
    // The z component carries the normal bias, so the second vector differs only there. The first
    // is also the saved value that is written back after the loop.
    const Vector4f bias = biasSlot >= 0 ? block.vectors[biasSlot] : Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector4f biasWithoutNormal(bias.x, bias.y, 0.0f, bias.w);

    uint64_t lastBatchBits = 0;
    int lastSign = 0;
    bool lastNoNormalBias = false;
    bool haveLast = false;
    bool cullingOff = false;
    ShaderPass* pass = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const ShadowCasterDrawItem& item = items.data()[i];
        const ShadowCasterRange& range = scratch.ranges[item.rangeIndex];
        const ShadowCasterDrawEntry& entry = header.casterDraws[item.entryIndex];
        const RenderNode& node = nodes[range.nodeIndex];
        if (entry.material == nullptr || entry.shader == nullptr)
            continue;
        const int sign = LODFadeSign(node.lodFade);
        lodFade.Apply(node.lodFade);
        const bool noNormalBias = DrawsWithoutNormalBias(node);
        const uint64_t batchBits = item.key >> kKeyBatchShift;
        const BatchDrawEntry draw{range.nodeIndex, entry.subMeshIndex};
        // A draw joins the open batch only if the material and two-sided bits, the fade sign and
        // the normal-bias choice all match the previous draw and the batcher accepts the node. In
        // every other case the queued draws are flushed first, since they still rely on the state
        // set up for them.
        if (haveLast && batchBits == lastBatchBits)
        {
            if (sign == lastSign && noNormalBias == lastNoNormalBias)
            {
                if (batcher.BreaksBatch(node, 0) == 0)
                {
                    batcher.Add(draw);
                    continue;
                }
                batcher.Flush();
            }
            else
                batcher.Flush();
        }
        else
            batcher.Flush();

        const bool biasChanged = !haveLast || noNormalBias != lastNoNormalBias;
        if (biasChanged && biasSlot >= 0)
        {
            block.vectors[biasSlot] = noNormalBias ? biasWithoutNormal : bias;
            block.dirty = true;
        }
        SetLODFadeKeywords(passState, sign);
        const bool twoSided = (item.key & kTwoSidedBit) != 0;
        // Two-sided casters sort last, so the cull mode is set at most twice in a call: once for
        // the first draw and once where the two-sided ones begin.
        if (twoSided != cullingOff || !haveLast)
        {
            device.SetForceCullMode(twoSided ? 0 : -1);
            cullingOff = twoSided;
        }
        // A new fade sign or a break asked for by the batcher alone keeps the pass already found;
        // SetupPass below still runs again for it.
        if (!haveLast || batchBits != lastBatchBits || biasChanged)
        {
            int passIndex = 0;
            pass = entry.shader->GetShadowCasterPass(entry.subShaderIndex, passIndex);
        }
        haveLast = true;
        lastBatchBits = batchBits;
        lastSign = sign;
        lastNoNormalBias = noNormalBias;
        if (pass == nullptr)
            continue;
        batcher.SetupPass(passState, *entry.material, entry.shader, *pass, 0, false, nullptr, nullptr);
        batcher.Add(draw);
    }
    // The last batch is still queued when the loop ends. It must go out before the bias, culling
    // and matrices are restored, or it would be drawn with the wrong state.
    batcher.Flush();

    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
    device.SetGlobalDepthBias(0.0f, 0.0f);
    device.SetForceCullMode(-1);
    if (biasSlot >= 0)
    {
        block.vectors[biasSlot] = bias;
        block.dirty = true;
    }
    // Leaves the scratch's pass state with instancing off, so a later use of it does not inherit
    // the keyword from a batch.
    static const int instancing = GetShaderKeywordIndex("INSTANCING_ON");
    passState.GetKeywords().Disable(instancing);
}

// The user data must have been handed over as an Arg pointer. The header has two bases, so the
// cast goes back through Arg and lets the compiler find the header's real start.
void DrawShadowCasterBatch(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
{
    ShadowMapJobHeaderScratch& scratch = *static_cast<ShadowMapJobHeaderScratch*>(base);
    const ShadowMapJobHeader& header =
        *static_cast<const ShadowMapJobHeader*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
    WireframeOff wireframe(*scratch.device);
    ShaderPassState& passState = scratch.passState;
    switch (header.lightParameters.type)
    {
    case kLightDirectional:
        DrawShadowCasters(header, scratch, passState, scratch.split, nullptr);
        break;
    case kLightPoint:
    {
        // A caster is drawn into a face when its bounds reach into the face's four side planes.
        const int face = std::clamp(int(scratch.split), 0, 5);
        Matrix4x4f faceMatrix = header.cubeProjection;
        faceMatrix *= header.cubeViews[face];
        Frustum frustum;
        frustum.SetFromMatrix(faceMatrix);
        const size_t rangeCount = scratch.ranges.size();
        // One mask per scratch range, in the same order, as DrawShadowCasters looks them up by
        // range index. Only this face's bit can be set: face 3 gives 8, or 0 when the bounds miss
        // the side planes (plane bits 0 to 3, hence 15).
        ScratchArray<uint8_t, kStackMasks> masks(rangeCount);
        for (size_t i = 0; i < rangeCount; ++i)
            masks.data()[i] =
                AABBInsidePlanesMask(scratch.ranges[i].bounds, frustum.planes, 15u) ? uint8_t(1u << face) : 0;
        DrawShadowCasters(header, scratch, passState, face, masks.data());
        break;
    }
    // Other light types have a single view, so casters need bit 0 of their cascade mask to be
    // drawn.
    default:
        DrawShadowCasters(header, scratch, passState, 0, nullptr);
        break;
    }
}
