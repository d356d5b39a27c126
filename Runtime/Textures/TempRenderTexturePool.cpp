/*
 * Lends render textures by description and moves each one's entry between two lists, in use and
 * free. AcquireDesc, which the other acquire calls end in, normalises the request, then takes the
 * first matching free texture or makes a new one; Release puts the entry at the end of the free
 * list with the current frame. ReleaseUnused advances that frame and destroys free textures that
 * have waited too long, so nothing goes by age unless it is called regularly. The rendering camera
 * record supplies the sizes for relative requests.
 */
#include "Runtime/Textures/TempRenderTexturePool.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"

#include <algorithm>
#include <cstdio>

namespace
{
TempRenderTexturePool* g_TempRenderTexturePool = nullptr;

constexpr uint32_t kReuseFlagMask = 0x154;
// Hide and don't save, as every object the engine makes for itself.
constexpr uint32_t kEngineMadeHideFlags = 61;

RenderTexture* ResolveRenderTexture(int32_t instanceID)
{
    Object* object = Object::IDToPointer(instanceID);
    // The type check guards the cast, as an id alone does not say what kind of object it names.
    return object != nullptr && object->Is<RenderTexture>() ? static_cast<RenderTexture*>(object) : nullptr;
}

// The current camera's target size; false without a camera.
bool CurrentCameraTargetSize(int& width, int& height)
{
    const RenderingCameraRecord* camera = GetRenderingCameraRecord();
    // A camera whose target has no size counts as no camera, so the sizes given out are at least
    // 1.
    if (camera == nullptr || camera->targetWidth <= 0 || camera->targetHeight <= 0)
        return false;
    width = camera->targetWidth;
    height = camera->targetHeight;
    return true;
}

int RelativeSide(int requested, int cameraSide)
{
    // With a camera side of 1920, -2 gives 960 and 0 gives 1920. The division drops the remainder,
    // so -4 of 3 gives 0, which AcquireDesc raises to 1.
    return requested < 0 ? cameraSide / -requested : cameraSide;
}

// The device learns when a pooled texture's contents start and stop mattering, so that a tiled
// GPU need not load or keep them.
void HintAcquired(const RenderTexture& texture)
{
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    for (RenderSurfaceBase* color : {texture.GetColorSurface(), texture.GetResolvedColorSurface()})
        if (color != nullptr)
            device.AcquireColorSurfaceHint(color, 0, 1, 0, 1.0f);
    if (RenderSurfaceBase* depth = texture.GetDepthSurface())
        device.AcquireDepthSurfaceHint(depth, 0, 0, 1, 0, 1.0f);
}

void HintReleased(const RenderTexture& texture)
{
    // A texture acquired on demand may come back without ever having been created, and then there
    // are no contents to give up.
    if (!IsGfxDevicePresent() || !texture.IsCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    for (RenderSurfaceBase* color : {texture.GetColorSurface(), texture.GetResolvedColorSurface()})
        if (color != nullptr)
            device.ReleaseColorSurfaceHint(color, 0);
    if (RenderSurfaceBase* depth = texture.GetDepthSurface())
        device.ReleaseDepthSurfaceHint(depth, 0);
}

// Hand-out stamps for all pools: main thread only, never reused.
uint64_t g_LastHandOutStamp = 0;
uint64_t NextHandOutStamp()
{
    // Counting up before returning makes the first stamp 1, which leaves 0 free to mean no
    // hand-out.
    return ++g_LastHandOutStamp;
}
} // namespace

bool RenderTextureDesc::MatchesForReuse(const RenderTextureDesc& other) const
{
    return width == other.width && height == other.height && antiAliasing == other.antiAliasing &&
           volumeDepth == other.volumeDepth && colorFormat == other.colorFormat && depthFormat == other.depthFormat &&
           dimension == other.dimension && eyeUsage == other.eyeUsage && memoryless == other.memoryless &&
           (flags & kReuseFlagMask) == (other.flags & kReuseFlagMask);
}

TempRenderTexturePool::TempRenderTexturePool()
    : m_InUse(kMemTexture), m_Free(kMemTexture), m_CreatedCount(0), m_Frame(0)
{
}

RenderTexture* TempRenderTexturePool::Acquire(int width, int height, int depthFormat, int colorFormat,
                                              uint32_t requestFlags, int volumeDepth, int colorSpaceMode,
                                              int antiAliasing, int memoryless)
{
    RenderTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.antiAliasing = antiAliasing;
    desc.volumeDepth = volumeDepth;
    desc.colorFormat = colorFormat;
    desc.depthFormat = depthFormat;
    // The cube wins when both shape bits are set.
    desc.dimension = (requestFlags & kTempRequestCube) != 0      ? kTexDimCube
                     : (requestFlags & kTempRequest2DArray) != 0 ? kTexDim2DArray
                                                                 : kTexDim2D;
    desc.shadowSamplingMode = 2;
    desc.eyeUsage = 0;
    desc.flags = RenderTexture::kFlagGenerateMips | RenderTexture::kFlagRenderFlipped;
    // Only a wish: AcquireDesc takes the flag away again outside linear colour space and for the
    // default HDR format.
    if (colorSpaceMode != 1)
        desc.flags |= RenderTexture::kFlagSRGB;
    if ((requestFlags & kTempRequestOnDemand) != 0)
        desc.flags |= RenderTexture::kFlagCreatedFromScript;
    if ((requestFlags & kTempRequestSurfaceHint) != 0)
        desc.flags |= RenderTexture::kFlagSurfaceHint;
    if ((requestFlags & kTempRequestRandomWrite) != 0)
        desc.flags |= RenderTexture::kFlagRandomWrite;
    desc.memoryless = memoryless;
    return AcquireDesc(desc);
}

RenderTexture* TempRenderTexturePool::AcquireSimple(int width, int height, int depthFormat, int colorFormat,
                                                    uint32_t requestFlags, int colorSpaceMode, int antiAliasing,
                                                    int memoryless)
{
    return Acquire(width, height, depthFormat, colorFormat, requestFlags, 1, colorSpaceMode, antiAliasing, memoryless);
}

RenderTexture* TempRenderTexturePool::AcquireDesc(const RenderTextureDesc& request)
{
    RenderTextureDesc desc = request;
    // The resolved format only decides the sRGB flag below; the description keeps the format as
    // asked for. A request for the default format therefore matches a free texture requested the
    // same way, not one that named the concrete format.
    int resolvedFormat = desc.colorFormat;
    int defaultHDR = kRTFormatDefaultHDR;
    if (IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        defaultHDR = device.GetDefaultHDRRenderTextureFormat();
        if (resolvedFormat == kRTFormatDefaultHDR)
            resolvedFormat = defaultHDR;
        else if (resolvedFormat == kRTFormatDefault)
            resolvedFormat = device.GetDefaultRenderTextureFormat();
    }
    // Done before the search because the sRGB flag takes part in matching: requests that differ
    // only in a flag dropped here can then share a texture.
    if (GetActiveColorSpace() != kLinearColorSpace || resolvedFormat == defaultHDR)
        desc.flags &= ~RenderTexture::kFlagSRGB;

    if (desc.width < 1 || desc.height < 1)
    {
        int cameraWidth = 0, cameraHeight = 0;
        // A cube is not sized from the camera, so such a request fails even while one is current.
        if (desc.dimension == kTexDimCube || !CurrentCameraTargetSize(cameraWidth, cameraHeight))
            return nullptr;
        // From here on the description holds real pixels: a half-size request against a 1920x1080
        // target matches a free 960x540 texture, and no longer does once the target changes size.
        desc.width = RelativeSide(desc.width, cameraWidth);
        desc.height = RelativeSide(desc.height, cameraHeight);
        desc.width = std::max(desc.width, 1);
        desc.height = std::max(desc.height, 1);
    }
    if (desc.dimension == kTexDimCube &&
        (desc.width != desc.height || !IsPowerOfTwo(static_cast<uint32_t>(desc.width))))
        return nullptr;
    if (desc.antiAliasing < 1)
        return nullptr;

    const bool onDemand = (desc.flags & RenderTexture::kFlagCreatedFromScript) != 0;
    RenderTexture* texture = nullptr;
    // Searches from the oldest release on. The test on texture ends the loop after the first hit,
    // so the erase inside it cannot upset the index.
    for (size_t i = 0; i < m_Free.size() && texture == nullptr; ++i)
    {
        if (!m_Free[i].desc.MatchesForReuse(desc))
            continue;
        // An entry whose texture was destroyed elsewhere is passed over and stays listed until
        // ReleaseUnused or DestroyAll drops it.
        texture = ResolveRenderTexture(m_Free[i].instanceID);
        if (texture == nullptr)
            continue;
        m_InUse.push_back(m_Free[i]);
        // The old stamp must be saved before the new one replaces it. A texture handed out first
        // as 5 and next as 9 then reports 9 as current and 5 as previous.
        m_InUse.back().previousHandOut = m_InUse.back().handOut;
        m_InUse.back().handOut = NextHandOutStamp();
        m_Free.erase(m_Free.begin() + i);
        GLTextureSettings& settings = texture->GetSettings();
        // The last user may have changed the sampling settings, and matching does not look at
        // them, so each reuse starts from the same ones.
        settings = GLTextureSettings();
        settings.m_Aniso = 0;
        settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = 1;
        texture->ApplySettings();
        // This flag follows the request, not the texture: one made for an on-demand request may
        // now serve another kind, or the reverse.
        const uint32_t flags = texture->GetFlags() & ~RenderTexture::kFlagCreatedFromScript;
        texture->SetFlags(flags | (onDemand ? RenderTexture::kFlagCreatedFromScript : 0u));
        // Only on-demand requests drop the last user's contents here; other callers should not
        // expect a cleared texture.
        if (onDemand && texture->IsCreated())
            RenderTexture::DiscardContents(texture, true, true);
        texture->SetTexelSizeYSign(true);
    }

    if (texture == nullptr)
    {
        texture = Object::Produce<RenderTexture>(0, kMemBaseObject);
        if (texture == nullptr)
            return nullptr;
        // Counts textures made and is not lowered when one is destroyed, so the number in the name
        // tells this pool's textures apart.
        ++m_CreatedCount;
        texture->Reset();
        texture->SetHideFlags(kEngineMadeHideFlags);
        char name[64];
        std::snprintf(name, sizeof(name), "TempBuffer %d %ix%i", m_CreatedCount, desc.width, desc.height);
        texture->SetName(name);
        texture->SetRenderTextureDesc(desc);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        // An on-demand texture is handed out uncreated, so its surfaces may not exist yet when the
        // caller gets it.
        if (!onDemand)
            texture->Create();
        // Stores the normalised description, since later requests are compared after the same
        // steps. The previous stamp of 0 marks a first hand-out.
        m_InUse.push_back(Entry{m_Frame, texture->GetInstanceID(), desc, NextHandOutStamp(), 0});
    }
    HintAcquired(*texture);
    return texture;
}

void TempRenderTexturePool::GetHandOutStamps(const RenderTexture& texture, uint64_t& current, uint64_t& previous) const
{
    current = previous = 0;
    for (const Entry& entry : m_InUse)
        if (entry.instanceID == texture.GetInstanceID())
        {
            current = entry.handOut;
            previous = entry.previousHandOut;
            return;
        }
}

void TempRenderTexturePool::Release(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    for (size_t i = 0; i < m_InUse.size(); ++i)
    {
        if (m_InUse[i].instanceID != texture->GetInstanceID())
            continue;
        Entry entry = m_InUse[i];
        // Age counts from the release, not the hand-out, so a texture held for long still gets its
        // full wait in the free list.
        entry.lastUsedFrame = m_Frame;
        m_Free.push_back(entry);
        m_InUse.erase(m_InUse.begin() + i);
        HintReleased(*texture);
        return;
    }
    ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer",
                      texture->GetInstanceID());
}

void TempRenderTexturePool::ReleaseUnused(int maxAge)
{
    // Advanced before the ages are taken: with a maxAge of 15, a texture released at frame 10 is
    // kept through frame 25 and destroyed in the step that reaches 26.
    ++m_Frame;
    for (size_t i = 0; i < m_Free.size();)
    {
        const int32_t age = m_Frame - m_Free[i].lastUsedFrame;
        if (age <= maxAge && age >= 0)
        {
            ++i;
            continue;
        }
        if (RenderTexture* texture = ResolveRenderTexture(m_Free[i].instanceID))
            Object::Delete(texture);
        // The entry goes even when its id no longer resolves. The index stays put because the next
        // entry has moved into this place.
        m_Free.erase(m_Free.begin() + i);
    }
}

void TempRenderTexturePool::DestroyAll()
{
    // Textures still handed out are destroyed too, so their holders must not use the pointers
    // afterwards. The frame and creation counts run on.
    for (dynamic_array<Entry>* list : {&m_InUse, &m_Free})
    {
        // Taken out first: destroying a texture may reach back into the pool.
        dynamic_array<Entry> entries(*list);
        list->clear();
        for (const Entry& entry : entries)
            if (RenderTexture* texture = ResolveRenderTexture(entry.instanceID))
                Object::Delete(texture);
    }
}

TempRenderTexturePool* GetTempRenderTexturePool()
{
    return g_TempRenderTexturePool;
}

void CreateTempRenderTexturePool()
{
    // A repeated call keeps the existing pool and its entries.
    if (g_TempRenderTexturePool == nullptr)
        g_TempRenderTexturePool = VIREL_NEW(TempRenderTexturePool, kMemTexture)();
}

void DestroyTempRenderTexturePool()
{
    if (g_TempRenderTexturePool != nullptr)
        VIREL_DELETE(g_TempRenderTexturePool, kMemTexture);
    // Makes the getter answer null from now on and lets a pool be created again.
    g_TempRenderTexturePool = nullptr;
}

void ReleaseUnusedTempRenderTextures()
{
    if (g_TempRenderTexturePool != nullptr)
        g_TempRenderTexturePool->ReleaseUnused(15);
}
