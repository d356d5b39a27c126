/*
 * Draws the casters of one light into a pooled texture and returns it. RenderShadowMap waits for
 * the cascade job, acquires the texture, cuts the caster ranges into parts, builds one scratch per
 * split and part, then sets matrices and bias split by split and issues one asynchronous draw over
 * that split's run of scratches. Scratches are consumed in the order they were built, so the
 * building loop and the drawing loops must visit splits alike. For directional and spot lights a
 * small file-wide table remembers which rectangles of recent maps were drawn into, which lets a
 * map that returns undisturbed skip the whole clear.
 */
#include "Runtime/Lighting/ShadowMapRendering.h"

#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ShadowCasterDrawing.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/Renderers/Billboards.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>

namespace
{
ShadowMapLightEventFunction g_LightEvents = nullptr;

// Bits 0 to 5, one per cube face, matching the 1u << face passed around each face's pass.
constexpr uint32_t kCubeFacesMask = 63;
// 64 + 128 + 256 + 512, the bits that 64u << k gives for cascades 0 to 3; they start right above
// the cube face bits so the two never overlap.
constexpr uint32_t kCascadesMask = 960;
constexpr uint32_t kSpotMask = 1024;
constexpr int kRangesPerScratch = 128;
constexpr uint32_t kClearAll = 7;
constexpr int kShadowSamplingCompare = 0;
constexpr int kShadowSamplingRaw = 1;

// The values reach the installed callback as plain integers, so renumbering them changes which
// event it sees.
enum ShadowLightEvent
{
    kEventBeforeShadowMap = 0,
    kEventAfterShadowMap = 1,
    kEventBeforeShadowMapPass = 4,
    kEventAfterShadowMapPass = 5,
};

void RunLightEvent(const ShadowMapJobHeader& header, int event, uint32_t mask)
{
    // The callback takes the light by reference, so a header without a light runs no events.
    if (g_LightEvents != nullptr && header.light != nullptr)
        g_LightEvents(*header.light, event, mask);
}

int BuiltinVector(const char* name)
{
    // Starts at -1, the value SetBuiltinVector skips, so a lookup that leaves the index alone
    // leads to no write instead of one to a wrong slot.
    int index = -1;
    FindBuiltinVectorParam(name, &index);
    return index;
}

void SetBuiltinVector(GfxDevice& device, int index, const Vector4f& value)
{
    if (index < 0)
        return;
    BuiltinShaderParams& block = device.GetBuiltinParams();
    block.vectors[index] = value;
    // The block is written directly, so the flag has to be raised by hand for the change to be
    // noticed.
    block.dirty = true;
}

bool BillboardsFaceCameraPosition()
{
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    return quality != nullptr && quality->GetCurrent().billboardsFaceCameraPosition;
}

// Bias for spot and point lights. On a device that doubles it, 0.05 becomes 0.1; directional
// splits scale the light's raw bias by their projection instead.
float DepthBias(const ShadowMapJobHeader& header)
{
    const float bias = header.lightParameters.bias;
    return GetGraphicsCaps().doublesShadowDepthBias ? bias * 2.0f : bias;
}

// The normal bias of a directional split: larger for soft shadows, whose filter reaches further.
float DirectionalNormalBias(const ShadowMapJobHeader& header)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // All of these must hold before the wider bias applies. The result is in texels: a normal bias
    // of 0.4 becomes 1.46 when soft, and the caller multiplies it by the split's texel size.
    const bool soft = header.lightParameters.shadowType == kShadowTypeSoft && caps.hasSoftShadowFiltering &&
                      header.useCascadedShadowMaps && header.hasShadows && header.hasSoftShadows &&
                      !caps.rulesOutSoftShadows && header.qualityShadows > 1 && header.qualityShadowDistance > 0.0f;
    return soft ? header.lightParameters.normalBias * 3.65f : header.lightParameters.normalBias;
}

void ClearShadowMap(GfxDevice& device)
{
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    device.Clear(kClearAll, white, 1.0f, 0);
}

// A kept 2D map and the rectangles its casters drew into since its last whole clear: the rest
// of the map still holds the clear value, so the next light to draw into the map clears only
// those. A map is known by its instance id and the pool's stamp of the hand-out it was drawn in:
// one that somebody else had in between (or was recreated) is cleared whole.
struct WrittenShadowMap
{
    int32_t instanceID = 0;
    // 0 means no stamp. FindWrittenMap refuses a previous stamp of 0, so an emptied record can
    // never be taken for a kept map.
    uint64_t handOut = 0;
    int rectCount = 0;
    // One rectangle per cascade at most; a spot light uses the first entry only.
    RectInt rects[kMaxShadowCascades] = {};
};
// With more maps than this in circulation, records get replaced early. That costs a whole clear
// the next time such a map is drawn, not a wrong picture.
constexpr int kWrittenShadowMapCount = 8;
WrittenShadowMap g_WrittenMaps[kWrittenShadowMapCount];
int g_NextWrittenMap = 0;

// The record of the map drawn in the hand-out just before this one, else null.
const WrittenShadowMap* FindWrittenMap(const RenderTexture& map, uint64_t previousHandOut)
{
    // The id alone is not enough. If a record was filled in hand-out 12 and the map's previous
    // hand-out is 14, someone else had it in between and its contents are unknown, so nothing
    // matches.
    for (const WrittenShadowMap& written : g_WrittenMaps)
        if (written.instanceID == map.GetInstanceID() && previousHandOut != 0 && written.handOut == previousHandOut)
            return &written;
    return nullptr;
}

// The record to fill for the map (its old one, or the oldest), emptied.
WrittenShadowMap& BeginWrittenMap(const RenderTexture& map, uint64_t handOut)
{
    WrittenShadowMap* slot = nullptr;
    // Reusing the record that already has this id keeps a map from having two records, one of them
    // stale.
    for (WrittenShadowMap& written : g_WrittenMaps)
        if (written.instanceID == map.GetInstanceID())
            slot = &written;
    if (slot == nullptr)
    {
        slot = &g_WrittenMaps[g_NextWrittenMap];
        // Only a newly taken slot moves the counter, so replacement goes round in order of
        // insertion, not of last use.
        g_NextWrittenMap = (g_NextWrittenMap + 1) % kWrittenShadowMapCount;
    }
    *slot = WrittenShadowMap();
    slot->instanceID = map.GetInstanceID();
    slot->handOut = handOut;
    return *slot;
}

// Relies on the clear being confined to the scissor rectangle. With no recorded rectangles nothing
// was drawn last time, so nothing is cleared and the scissor is left alone.
void ClearWrittenRects(GfxDevice& device, const WrittenShadowMap& written)
{
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < written.rectCount; ++i)
    {
        device.SetScissorRect(written.rects[i]);
        device.Clear(kClearAll, white, 1.0f, 0);
    }
    if (written.rectCount > 0)
        device.DisableScissor();
}

void AddWrittenRect(WrittenShadowMap* written, const RectInt& rect)
{
    // A null record means the map is not being tracked. Empty rectangles are dropped because they
    // would need no clear, and the capacity suffices since each cascade adds at most one.
    if (written != nullptr && rect.width > 0 && rect.height > 0 && written->rectCount < kMaxShadowCascades)
        written->rects[written->rectCount++] = rect;
}

void SetSplitMatrices(GfxDevice& device, const Matrix4x4f& projection, const Matrix4x4f& view)
{
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(view);
    // Comes after both matrices are set, so that the clip plane parameters are refreshed with this
    // split's matrices on the device.
    UpdateCameraClipPlaneParams(device);
}

// Gives each of the count scratches its own copy of the pass state as it is now, so keyword
// changes made between splits reach only the splits issued afterwards. A count of zero draws
// nothing and leaves the map as cleared.
void RunScratches(GfxDevice& device, ShadowMapJobHeader& header, const ShaderPassState& passState,
                  GfxDeviceAsyncCommand::ArgScratch** scratches, int count)
{
    if (count <= 0)
        return;
    static const int stereoKeywords[] = {GetShaderKeywordIndex("VIREL_SINGLE_PASS_STEREO"),
                                         GetShaderKeywordIndex("STEREO_INSTANCING_ON")};
    for (int i = 0; i < count; ++i)
    {
        ShadowMapJobHeaderScratch& scratch = *static_cast<ShadowMapJobHeaderScratch*>(scratches[i]);
        scratch.passState.CopyFrom(passState);
        // Disabled in the copy only; the caller's pass state keeps its stereo keywords for
        // whatever it draws next.
        for (int keyword : stereoKeywords)
            scratch.passState.GetKeywords().Disable(keyword);
    }
    // The header is handed over by pointer as the argument common to the whole command, while the
    // scratches carry what differs from part to part.
    device.ExecuteAsyncCommand(count, &DrawShadowCasterBatch, scratches,
                               static_cast<GfxDeviceAsyncCommand::Arg*>(&header), header.cascadeFence);
}
} // namespace

void SetShadowMapLightEventFunction(ShadowMapLightEventFunction function)
{
    g_LightEvents = function;
}

// Writes from the start of firstAndCount, which must have room for two integers per part. Zero
// ranges give zero parts and write nothing.
void BuildShadowCasterRanges(uint32_t rangeCount, int deviceJobCount, int32_t* firstAndCount, int& partCount)
{
    const int byRanges = int((rangeCount + kRangesPerScratch - 1) / kRangesPerScratch);
    // A device answer below 1 counts as one job, and the division rounded up above keeps small
    // casts from being cut finer than they are worth.
    partCount = std::max(0, std::min(std::max(deviceJobCount, 1), byRanges));
    if (partCount == 0)
        return;
    const uint32_t perPart = rangeCount / uint32_t(partCount);
    for (int i = 0; i < partCount; ++i)
    {
        const uint32_t first = uint32_t(i) * perPart;
        firstAndCount[2 * i] = int32_t(first);
        // The last part absorbs the remainder of the division: 260 ranges and 8 jobs give 3 parts
        // of 86, 86 and 88 ranges, starting at 0, 86 and 172.
        firstAndCount[2 * i + 1] = int32_t(i + 1 == partCount ? rangeCount - first : perPart);
    }
}

// The sign of the bias does not matter. No bias gives 2 texels, a bias of 1.46 gives 2 +
// ceil(2.92) = 5.
int CasterFootprintMargin(float normalBiasTexels)
{
    // A texel for the rasteriser's coverage of the rectangle's edges, one for rounding, and the
    // normal bias twice over: it moves vertices off the casters' boxes by up to that many texels.
    return 2 + int(std::ceil(2.0f * std::fabs(normalBiasTexels)));
}

RectInt ShadowCasterFootprint(const ShadowCasterRange* ranges, size_t count, uint32_t mask,
                              const Matrix4x4f& viewProjection, const RectInt& viewport, bool flipY, int margin,
                              const RectInt& limit)
{
    // Inverted infinities, so the first projected corner sets all four bounds.
    float lowX = HUGE_VALF, lowY = HUGE_VALF, highX = -HUGE_VALF, highY = -HUGE_VALF;
    bool any = false;
    for (size_t i = 0; i < count; ++i)
    {
        const ShadowCasterRange& range = ranges[i];
        // A mask of ~0u skips the test altogether, so even a range whose cascade mask is 0 counts.
        if (mask != ~0u && (range.cascadeMask & mask) == 0)
            continue;
        any = true;
        const Vector3f low = range.bounds.GetMin(), high = range.bounds.GetMax();
        // The three bits of the corner number pick the low or high side of x, y and z: corner 5,
        // binary 101, is high x, low y, high z.
        for (int corner = 0; corner < 8; ++corner)
        {
            // The check on w that follows is written as a negation so that a NaN fails it too and
            // falls back to the whole limit.
            const Vector4f p = viewProjection.MultiplyVector4(Vector4f((corner & 1) != 0 ? high.x : low.x,
                                                                       (corner & 2) != 0 ? high.y : low.y,
                                                                       (corner & 4) != 0 ? high.z : low.z, 1.0f));
            // A corner at or behind a perspective eye projects nowhere useful: the caster may
            // cover anything.
            if (!(p.w > 1e-6f) || !std::isfinite(p.x) || !std::isfinite(p.y))
                return limit;
            lowX = std::min(lowX, p.x / p.w);
            highX = std::max(highX, p.x / p.w);
            lowY = std::min(lowY, p.y / p.w);
            highY = std::max(highY, p.y / p.w);
        }
    }
    // Zero-sized, which AddWrittenRect drops, so a split without casters leaves nothing to clear.
    if (!any)
        return RectInt{limit.x, limit.y, 0, 0};
    // Far outside the view the coordinates only need to stay beyond the viewport.
    const auto toPixels = [](float ndc, int origin, int size)
    {
        // Keeps the later conversion to int in range. For a viewport from 0 to 1024 the extremes
        // -2 and 2 land on -512 and 1536, still well outside it.
        const float clamped = std::max(-2.0f, std::min(2.0f, ndc));
        return float(origin) + (clamped * 0.5f + 0.5f) * float(size);
    };
    // Floor for the low edges and ceil for the high ones, so rounding can only widen the
    // rectangle.
    int x0 = int(std::floor(toPixels(lowX, viewport.x, viewport.width))) - margin;
    int x1 = int(std::ceil(toPixels(highX, viewport.x, viewport.width))) + margin;
    int y0 = int(std::floor(toPixels(lowY, viewport.y, viewport.height))) - margin;
    int y1 = int(std::ceil(toPixels(highY, viewport.y, viewport.height))) + margin;
    if (flipY)
    {
        // Mirroring swaps the two edges, which keeps y0 the lower one. In a viewport with y 1024
        // and height 1024, rows 1100 to 1300 become 1772 to 1972.
        const int top = viewport.y + viewport.height;
        const int mirrored0 = viewport.y + (top - y1), mirrored1 = viewport.y + (top - y0);
        y0 = mirrored0;
        y1 = mirrored1;
    }
    RectInt rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    // Clamped after the margin was added, so the widening cannot spill into a neighbouring
    // cascade's tile or past the limit.
    rect.Clamp(viewport);
    rect.Clamp(limit);
    return rect;
}

RenderTexture* RenderShadowMap(ShadowMapJobHeader& header, ShaderPassState& passState, uint32_t renderTargetFlags)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr || !IsGfxDevicePresent())
        return nullptr;
    GfxDevice& device = GetGfxDevice();
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The cascade job writes the light's parameters and the splits into the header.
    WaitForJobTicket(header.cascadeFence);
    const int lightType = header.lightParameters.type;

    const int depth = ShadowMapDepthSetting(header.depthFormat, device.GetRenderer());
    RenderTexture* map = pool->AcquireSimple(header.width, header.height, depth, header.colorFormat,
                                             header.isCube ? kTempRequestCube : 0u);
    if (map == nullptr)
        return nullptr;
    map->SetName("Shadowmap");
    map->SetShadowSamplingMode(
        UsesShadowComparison(header.colorFormat, header.lightParameters.shadowType, header.useCascadedShadowMaps, caps)
            ? kShadowSamplingCompare
            : kShadowSamplingRaw);
    map->ApplySettings();
    // Read before Create, because a texture created just now has no earlier contents worth
    // keeping.
    const bool wasCreated = map->IsCreated();
    if (!wasCreated && !map->Create())
    {
        // The pool has already handed the map out, so a failure from here on must give it back.
        pool->Release(map);
        return nullptr;
    }

    const uint32_t eventMask =
        lightType == kLightPoint ? kCubeFacesMask : (lightType == kLightDirectional ? kCascadesMask : kSpotMask);

    static const int lightPos = BuiltinVector("_WorldSpaceLightPos0");
    static const int positionRange = BuiltinVector("_LightPositionRange");
    static const int shadowBias = BuiltinVector("virel_LightShadowBias");
    const ShadowLightParameters& light = header.lightParameters;
    const Vector3f& p = light.position;
    // The w component tells shaders the kind of light: 0 for a direction, 1 for a position.
    if (lightType == kLightDirectional)
        SetBuiltinVector(device, lightPos, Vector4f(light.direction.x, light.direction.y, light.direction.z, 0.0f));
    else
        SetBuiltinVector(device, lightPos, Vector4f(p.x, p.y, p.z, 1.0f));
    if (lightType == kLightPoint)
    {
        // w holds the reciprocal of the range, 0.1 for a range of 10, and 0 instead of a division
        // by zero when the range is not positive.
        SetBuiltinVector(device, positionRange,
                         Vector4f(p.x, p.y, p.z, light.range > 0.0f ? 1.0f / light.range : 0.0f));
        // Set once because it is the same for all six faces; the other light types set their bias
        // in their own branches.
        SetBuiltinVector(device, shadowBias, Vector4f(DepthBias(header), 0.0f, 0.0f, 0.0f));
    }

    // Scratches: the ranges of each split in parts, one scratch a part.
    const uint32_t rangeCount = uint32_t(header.casterRanges.size());
    dynamic_array<int32_t> parts(kMemTempAlloc);
    // At most this many parts a split, whatever job count the device answers.
    constexpr int kMaxParts = 8 * kMaxShadowCascades;
    // Two integers per part. Pairs beyond partCount stay uninitialised and must not be read.
    parts.resize_uninitialized(2 * kMaxParts);
    int partCount = 0;
    BuildShadowCasterRanges(rangeCount, std::min(device.GetRenderJobCount(int(rangeCount)), kMaxParts), parts.data(),
                            partCount);
    // Point lights use the identity list for their six faces and a spot light its first entry. A
    // directional light overwrites it with its used cascades: with 0 and 2 in use it starts 0, 2
    // and splitCount is 2.
    int splitIds[6] = {0, 1, 2, 3, 4, 5};
    int splitCount = 1;
    if (lightType == kLightDirectional)
    {
        splitCount = 0;
        for (int k = 0; k < kMaxShadowCascades; ++k)
            if (header.splits[k].used)
                splitIds[splitCount++] = k;
    }
    else if (lightType == kLightPoint)
        splitCount = 6;
    dynamic_array<GfxDeviceAsyncCommand::ArgScratch*> scratches(kMemTempAlloc);
    // Lays the scratches out split after split, each split's parts side by side: with 3 parts, the
    // second split starts at scratch 3.
    for (int s = 0; s < splitCount; ++s)
        for (int part = 0; part < partCount; ++part)
        {
            ShadowMapJobHeaderScratch* scratch =
                VIREL_NEW(ShadowMapJobHeaderScratch, kMemTempJobAlloc)(kMemTempJobAlloc);
            scratch->split = splitIds[s];
            const int32_t first = parts[size_t(2 * part)];
            const int32_t count = parts[size_t(2 * part + 1)];
            // Each split receives the same ranges; they are not filtered by cascade here, only
            // tagged with the split number.
            scratch->ranges.assign(header.casterRanges.begin() + first, header.casterRanges.begin() + first + count);
            scratch->dynamicBatching = header.dynamicBatching;
            scratches.push_back(scratch);
        }

    const bool savedBackface = device.GetUserBackfaceMode();
    device.SetUserBackfaceMode(lightType == kLightPoint);

    // A light's command buffers may draw anywhere into its map.
    const bool casterDrawsOnly = header.light == nullptr || header.light->m_CommandBuffers.GetCommandBufferCount() == 0;
    // Stays null for point lights and for maps that must not be remembered, which turns off the
    // footprint work below.
    WrittenShadowMap* written = nullptr;
    if (lightType != kLightPoint)
    {
        uint64_t handOut = 0, previousHandOut = 0;
        pool->GetHandOutStamps(*map, handOut, previousHandOut);
        // Command buffers matter twice: they block reuse of old contents here and keep this
        // drawing from being remembered below.
        const WrittenShadowMap* kept = wasCreated && casterDrawsOnly ? FindWrittenMap(*map, previousHandOut) : nullptr;
        // A kept map is bound with its contents: only what casters wrote into it is cleared.
        RenderTexture::SetActive(map, 0, -1, -1, renderTargetFlags | (kept != nullptr ? 0u : 0xcu));
        if (kept != nullptr)
            ClearWrittenRects(device, *kept);
        else
            ClearShadowMap(device);
        // Must come after the clear: kept points into the same table, and starting a new record
        // empties that very entry.
        WrittenShadowMap& record = BeginWrittenMap(*map, handOut);
        // Without a stamp the pool did not hand the map out: nothing is known of it next time.
        if (casterDrawsOnly && handOut != 0)
            written = &record;
        else
            record = WrittenShadowMap();
    }

    if (lightType == kLightDirectional)
    {
        RunLightEvent(header, kEventBeforeShadowMap, kCascadesMask);
        BillboardParamsScope billboards(passState.GetKeywords(), device.GetBuiltinParams());

        const bool single = header.cascadeCount == 1;
        int scratchIndex = 0;
        for (int row = 0; row < header.rows; ++row)
            for (int column = 0; column < header.columns; ++column)
            {
                const int k = row * header.columns + column;
                // Skipped cascades have no scratches, so scratchIndex must not advance for them.
                if (k >= kMaxShadowCascades || !header.splits[k].used)
                    continue;
                const ShadowSplit& split = header.splits[k];
                SetSplitMatrices(device, split.projection, split.view);
                Matrix4x4f cameraToWorld;
                InvertAffineMatrix(split.view, cameraToWorld);
                // The scope was built on passState's keywords, which RunScratches copies, so this
                // has to precede the split's draw. The eye position comes from the inverted view
                // matrix, as a directional light has no position to use.
                billboards.Set(BillboardsFaceCameraPosition(), split.view, cameraToWorld.GetPosition());
                // The coarser axis, so that the normal bias is large enough in both directions.
                const float texel = std::max(split.texelSize.x, split.texelSize.y);
                // The casters add the bias to their clip depth as the device's projection gives
                // it: scaled from that projection, so reversed depth pushes them away too.
                Matrix4x4f deviceProjection = split.projection;
                device.CalculateDeviceProjectionMatrix(deviceProjection, GetGraphicsCaps().usesMinusOneToOneDepth,
                                                       false);
                const float depthScale = deviceProjection.Get(2, 2);
                // A bias of 0.05 with a depth scale of -0.02 stores 0.001 in x, and the opposite
                // scale flips the sign. y is 1 here and 0 for the other light types.
                SetBuiltinVector(device, shadowBias,
                                 Vector4f(-light.bias * depthScale, 1.0f, DirectionalNormalBias(header) * texel, 0.0f));
                const RectInt tile{column * header.tileWidth, row * header.tileHeight, header.tileWidth,
                                   header.tileHeight};
                device.SetViewport(tile);
                // One cascade keeps a border of the clear value: samples outside the map read
                // as unshadowed.
                const RectInt inside = single ? RectInt{1, 1, header.tileWidth - 2, header.tileHeight - 2} : tile;
                // The scissor matches the limit given to the footprint below, so the border is
                // neither drawn into nor recorded as written.
                if (single)
                    device.SetScissorRect(inside);
                if (written != nullptr)
                    AddWrittenRect(written,
                                   ShadowCasterFootprint(header.casterRanges.data(), header.casterRanges.size(),
                                                         ShadowCascadeBit(k), split.projection * split.view, tile,
                                                         device.GetInvertProjectionMatrix(),
                                                         CasterFootprintMargin(DirectionalNormalBias(header)), inside));
                RunLightEvent(header, kEventBeforeShadowMapPass, 64u << k);
                RunScratches(device, header, passState, scratches.data() + scratchIndex, partCount);
                scratchIndex += partCount;
                RunLightEvent(header, kEventAfterShadowMapPass, 64u << k);
                if (single)
                    device.DisableScissor();
            }
    }
    else if (lightType == kLightPoint)
    {
        BillboardParamsScope billboards(passState.GetKeywords(), device.GetBuiltinParams());
        // Each face is bound, cleared and drawn in turn, since binding the next face replaces the
        // target of the previous one.
        for (int face = 0; face < 6; ++face)
        {
            // Slice 0 names the one face: without a slice every face would be bound at once.
            RenderTexture::SetActive(map, 0, face, 0, renderTargetFlags | 0xc);
            ClearShadowMap(device);
            // Fires once for the whole map, when the first face is already bound and cleared.
            if (face == 0)
                RunLightEvent(header, kEventBeforeShadowMap, kCubeFacesMask);
            SetSplitMatrices(device, header.cubeProjection, header.cubeViews[face]);
            billboards.Set(BillboardsFaceCameraPosition(), header.cubeViews[face], light.position);
            RunLightEvent(header, kEventBeforeShadowMapPass, 1u << face);
            // Each face has scratches whatever its contents, so the offset is a plain product:
            // with 3 parts, face 2 starts at scratch 6.
            RunScratches(device, header, passState, scratches.data() + face * partCount, partCount);
            RunLightEvent(header, kEventAfterShadowMapPass, 1u << face);
        }
    }
    else
    {
        RunLightEvent(header, kEventBeforeShadowMap, kSpotMask);
        SetSplitMatrices(device, header.spotProjection, header.spotView);
        BillboardParamsScope billboards(passState.GetKeywords(), device.GetBuiltinParams());
        billboards.Set(BillboardsFaceCameraPosition(), header.spotView, light.position);
        // Reversed depth grows towards the light, so the sign has to flip for the bias to still
        // push casters away from it.
        SetBuiltinVector(device, shadowBias,
                         Vector4f(DepthBias(header) * (header.reversedDepth ? -1.0f : 1.0f), 0.0f, 0.0f, 0.0f));
        if (written != nullptr)
        {
            const RectInt whole{0, 0, header.width, header.height};
            // A spot light has no cascades, hence ~0u to count every caster, and it stores no
            // normal bias, hence the bare margin of 2 texels.
            AddWrittenRect(written, ShadowCasterFootprint(header.casterRanges.data(), header.casterRanges.size(), ~0u,
                                                          header.spotProjection * header.spotView, whole,
                                                          device.GetInvertProjectionMatrix(),
                                                          CasterFootprintMargin(0.0f), whole));
        }
        RunLightEvent(header, kEventBeforeShadowMapPass, kSpotMask);
        RunScratches(device, header, passState, scratches.data(), partCount);
        RunLightEvent(header, kEventAfterShadowMapPass, kSpotMask);
    }

    // Puts back the caller's mode, which only point lights may have changed to true.
    device.SetUserBackfaceMode(savedBackface);
    RunLightEvent(header, kEventAfterShadowMap, eventMask);
    // Released through the device instead of deleted, because the draws that use them were issued
    // asynchronously.
    for (GfxDeviceAsyncCommand::ArgScratch* scratch : scratches)
        device.ReleaseAsyncCommandArg(scratch);
    return map;
}
