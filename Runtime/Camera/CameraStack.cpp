/*
 * Groups neighbouring cameras that draw to the same place into stacks, then decides for the stack
 * being drawn whether it renders straight to its target or through a shared intermediate texture.
 * BuildCameraStacksFromIDs compares keys and merges the needs of the cameras; BeginStack or
 * BeginSingleCamera copies those needs into the state and fixes the target type, which the target
 * getters then switch on. Pool textures are acquired on demand and kept in the state, so later
 * requests share them. ReleaseTextures, also reached through Reset and the destructor, must run
 * before another stack begins, or that stack would inherit the earlier textures.
 */
#include "Runtime/Camera/CameraStack.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>

namespace
{
// Stacks hold IDs rather than pointers, so a camera that no longer resolves comes back as null
// here. ID 0 and objects of another type also give null; the type test has to come before the
// static_cast.
Camera* ResolveCameraID(int32_t id)
{
    Object* object = id != 0 ? Object::IDToPointer(id) : nullptr;
    return object != nullptr && object->Is<Camera>() ? static_cast<Camera*>(object) : nullptr;
}

bool TierAllowsHDR()
{
    const GraphicsSettings* settings = GetGraphicsSettingsUnchecked();
    return settings != nullptr && settings->GetCurrentTierSettings().useHDR;
}

bool IsColorFormatSupported(int format)
{
    // The range test comes first because the format indexes the capability array.
    return format >= 0 && format < GraphicsCaps::kRenderTextureFormatCount &&
           GetGraphicsCaps().supportsRenderTextureFormat[format];
}

// The intermediate's descriptor flag bits and depth buffer kind.
constexpr uint32_t kIntermediateFlags = 134;
constexpr int kIntermediateDepthFormat = 2;
} // namespace

bool CameraStackKey::operator==(const CameraStackKey& other) const
{
    // Viewports are compared exactly, without tolerance: widths of 0.5 and 0.5001 make two stacks.
    // Textures and surfaces are compared by pointer.
    if (targetDisplay != other.targetDisplay || stereo != other.stereo || viewport.x != other.viewport.x ||
        viewport.y != other.viewport.y || viewport.width != other.viewport.width ||
        viewport.height != other.viewport.height || targetTexture != other.targetTexture ||
        depthSurface != other.depthSurface)
        return false;
    for (int i = 0; i < kMaxColorSurfaces; ++i)
        if (colorSurfaces[i] != other.colorSurfaces[i])
            return false;
    return true;
}

CameraStackKey MakeCameraStackKey(const Camera& camera)
{
    CameraStackKey key;
    key.viewport = camera.GetNormalizedViewportRect();
    key.targetTexture = camera.GetTargetTexture();
    // Without a device this is null, and then every surface that is set counts as explicit.
    const RenderSurfaceBase* backBuffer = IsGfxDevicePresent() ? GetGfxDevice().GetBackBufferColorSurface() : nullptr;
    for (int i = 0; i < CameraStackKey::kMaxColorSurfaces; ++i)
    {
        key.colorSurfaces[i] = camera.GetTargetColorBuffer(i);
        // Back-buffer surfaces stay in the key but are not counted, as the count is what makes
        // ResolveTargetType draw directly. With slots holding the back buffer, one other surface
        // and nulls, the count is 1.
        if (key.colorSurfaces[i] != nullptr && key.colorSurfaces[i] != backBuffer)
            ++key.colorSurfaceCount;
    }
    key.depthSurface = camera.GetTargetDepthBuffer();
    key.targetDisplay = camera.GetTargetDisplay();
    key.stereo = camera.UsesStereoRendering() ? 1 : 0;
    return key;
}

int GetStackMSAALevel()
{
    if (!GetGraphicsCaps().hasMultisampledRenderTargets)
        return 1;
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    const int level = quality != nullptr ? quality->GetCurrent().antiAliasing : 0;
    // A quality level of 0 (off, or no settings loaded) becomes 1 and 16 becomes 8; values
    // between, such as 4, pass unchanged.
    return std::min(std::max(level, 1), 8);
}

int GetIntermediateColorFormat(bool hdr, bool deferred, bool allow10Bit)
{
    const GraphicsSettings* settings = GetGraphicsSettingsUnchecked();
    // Deferred rendering on OpenGL ES 2.0 skips the HDR formats, even when the camera and the tier
    // ask for them.
    const bool es2Deferred = deferred && IsGfxDevicePresent() && GetGfxDevice().GetRenderer() == kGfxRendererOpenGLES20;
    if (settings != nullptr && settings->GetCurrentTierSettings().useHDR && hdr && !es2Deferred)
    {
        const int mode = settings->GetCurrentTierSettings().hdrMode;
        if (mode == 1 && IsColorFormatSupported(kRTFormatARGBHalf))
            return kRTFormatARGBHalf;
        if (mode == 2 && IsColorFormatSupported(kRTFormatRGB111110Float))
            return kRTFormatRGB111110Float;
        // Fallback for other modes and for an unsupported mode 2 format. If half float is
        // unsupported too, control drops to the 10-bit and default choices below, so an HDR
        // request can still end in a format without HDR range.
        if (IsColorFormatSupported(kRTFormatARGBHalf))
            return kRTFormatARGBHalf;
    }
    if (allow10Bit && IsColorFormatSupported(kRTFormatA2R10G10B10))
        return kRTFormatA2R10G10B10;
    return kRTFormatDefault;
}

bool CameraRendersDeferred(const Camera& camera)
{
    const int path = camera.ResolveRenderingPath();
    return path == 2 || path == 3;
}

bool CameraNeedsIntermediate(const Camera& camera)
{
    const ImageFilters* filters = camera.GetImageFilters();
    // A null filter list and an empty one both mean no image effects.
    return camera.GetForceIntoRenderTexture() || (filters != nullptr && !filters->IsEmpty());
}

// Only the preceding accepted camera is compared, so list order is kept and equal keys that are
// apart do not merge: targets A, A, B, A give three stacks. Earlier contents of the output are
// discarded.
void BuildCameraStacksFromIDs(const int32_t* cameraIDs, size_t count, dynamic_array<CameraStack>& out)
{
    out.clear();
    CameraStackKey previous;
    for (size_t i = 0; i < count; ++i)
    {
        const Camera* camera = ResolveCameraID(cameraIDs[i]);
        // A skipped camera leaves the previous key alone, so it does not split a run: with the
        // middle one of three equal cameras disabled, the other two still share a stack.
        if (camera == nullptr || !camera->GetEnabled())
            continue;
        const CameraStackKey key = MakeCameraStackKey(*camera);
        if (out.empty() || key != previous)
            out.emplace_back();
        // Taken after emplace_back, which may move the array's elements.
        CameraStack& stack = out.back();
        stack.cameraIDs.push_back(cameraIDs[i]);
        // Needs are joined by OR: one camera that wants HDR or an intermediate texture decides for
        // its whole stack.
        stack.needsIntermediate |= CameraNeedsIntermediate(*camera);
        stack.hdr |= camera->GetAllowHDR();
        stack.msaa |= camera->GetAllowMSAA();
        stack.deferred |= CameraRendersDeferred(*camera);
        stack.key = key;
        previous = key;
    }
    const bool tierHDR = TierAllowsHDR();
    const int msaaLevel = GetStackMSAALevel();
    // Done in a second pass because a later camera can still turn the stack deferred, which rules
    // out MSAA for the cameras before it as well.
    for (CameraStack& stack : out)
    {
        if (stack.deferred || msaaLevel <= 1)
            stack.msaa = false;
        if (!tierHDR)
            stack.hdr = false;
    }
}

CameraStackState::~CameraStackState()
{
    ReleaseTextures();
}

void CameraStackState::Reset()
{
    // Textures go back to the pool before the state is cleared.
    ReleaseTextures();
    m_TargetType = kStackTargetBackBuffer;
    m_Key = CameraStackKey();
    currentCamera = firstCamera = lastCamera = nullptr;
    firstStack = needsIntermediate = hdr = deferred = msaa = commandBuffers = false;
}

void CameraStackState::BeginStack(const CameraStack& stack, bool firstOfFrame)
{
    needsIntermediate = stack.needsIntermediate;
    hdr = stack.hdr;
    deferred = stack.deferred;
    msaa = stack.msaa;
    commandBuffers = stack.commandBuffers;
    m_Key = stack.key;
    firstStack = firstOfFrame;
    // ResolveTargetType reads the key and the hdr, deferred and needsIntermediate flags, so all of
    // them must be set by now.
    m_TargetType = ResolveTargetType();
    firstCamera = stack.cameraIDs.empty() ? nullptr : ResolveCameraID(stack.cameraIDs.front());
    lastCamera = stack.cameraIDs.empty() ? nullptr : ResolveCameraID(stack.cameraIDs.back());
    // No camera is drawing yet. Until this is set, GetFinalTarget and the destination of an
    // intermediate stack have no camera to take a target from.
    currentCamera = nullptr;
}

void CameraStackState::BeginSingleCamera(Camera& camera)
{
    firstStack = true;
    needsIntermediate = CameraNeedsIntermediate(camera);
    hdr = camera.GetAllowHDR() && TierAllowsHDR();
    deferred = CameraRendersDeferred(camera);
    msaa = !deferred && camera.GetAllowMSAA() && GetStackMSAALevel() > 1;
    commandBuffers = false;
    m_Key = MakeCameraStackKey(camera);
    // The camera is made current before its target is requested, since an intermediate texture is
    // sized from the current camera's target.
    currentCamera = firstCamera = lastCamera = &camera;
    m_TargetType = ResolveTargetType();
    camera.SetCurrentTargetTexture(GetTargetForCamera(camera));
}

// Checks run from most to least specific: target texture, deferred, explicit surfaces, then the
// back buffer. needsIntermediate counts only in the last case, so image effects alone do not move
// a stack with its own target texture off the direct path.
int32_t CameraStackState::ResolveTargetType() const
{
    if (RenderTexture* target = m_Key.targetTexture)
    {
        const int format = target->GetColorFormat();
        const bool colorTarget = format != kRTFormatDepth && format != kRTFormatShadowMap;
        // An HDR stack cannot keep its range in a non-float colour target, so it renders into the
        // intermediate first. Depth and shadow map targets are exempt, having no colour to
        // preserve.
        if (!IsFloatRenderTextureFormat(static_cast<RenderTextureFormat>(format)) && hdr &&
            format != kRTFormatDefaultHDR && colorTarget)
            return kStackTargetIntermediate;
        // A deferred stack with a target of, say, 4 samples goes through the intermediate, which
        // is single-sampled because msaa is off for deferred stacks.
        if (deferred && target->GetAntiAliasing() > 1)
            return kStackTargetIntermediate;
        return kStackTargetDirect;
    }
    if (deferred)
        return kStackTargetIntermediate;
    if (m_Key.colorSurfaceCount > 0)
        return kStackTargetDirect;
    return needsIntermediate || hdr ? kStackTargetIntermediate : kStackTargetBackBuffer;
}

RenderTexture* CameraStackState::GetOrCreateIntermediate()
{
    // All cameras of the stack share this one texture. Its size and format are fixed by the first
    // request; later flag changes do not rebuild it.
    if (m_Intermediate != nullptr)
        return m_Intermediate;
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr)
        return nullptr;
    RenderTextureDesc desc;
    // Sizes of -1: the whole of the current camera's target.
    desc.width = -1;
    desc.height = -1;
    desc.antiAliasing = msaa ? GetStackMSAALevel() : 1;
    desc.volumeDepth = 1;
    desc.colorFormat = GetIntermediateColorFormat(hdr, deferred, true);
    desc.depthFormat = kIntermediateDepthFormat;
    desc.dimension = 2;
    desc.flags = kIntermediateFlags;
    desc.memoryless = 0;
    m_Intermediate = pool->AcquireDesc(desc);
    return m_Intermediate;
}

RenderTexture* CameraStackState::GetTargetForCamera(Camera& /*camera*/)
{
    switch (m_TargetType)
    {
    case kStackTargetDirect:
        return m_Key.targetTexture;
    case kStackTargetBackBuffer:
    case kStackTargetStereoDirect:
        return nullptr;
    default:
        return GetOrCreateIntermediate();
    }
}

RenderTexture* CameraStackState::GetTarget(bool source)
{
    switch (m_TargetType)
    {
    case kStackTargetBackBuffer:
        return nullptr;
    case kStackTargetDirect:
        if (m_Key.targetTexture != nullptr)
            return m_Key.targetTexture;
        // Explicit surfaces without a target texture: cameras before the last get the owner of
        // their buffers, the last gets null.
        return currentCamera != nullptr && !IsLastCamera() ? currentCamera->GetTargetBufferOwner() : nullptr;
    case kStackTargetIntermediate:
        // The last camera's effects write out of the intermediate into its real target, null when
        // it has none. Earlier cameras both read and write the intermediate; a stack of one camera
        // reads it and writes the target at once.
        if (!source && IsLastCamera())
            return currentCamera != nullptr ? currentCamera->GetTargetTexture() : nullptr;
        return GetOrCreateIntermediate();
    default:
        ErrorString(FormatString("Unknown camera stack stereo target type: %d.", m_TargetType).c_str());
        return nullptr;
    }
}

RenderTexture* CameraStackState::GetFinalTarget() const
{
    if (m_TargetType == kStackTargetBackBuffer || currentCamera == nullptr)
        return nullptr;
    return currentCamera->GetTargetTexture();
}

RenderTexture* CameraStackState::GetTemporaryBuiltin(int type, int width, int height, int depthFormat, int colorFormat,
                                                     uint32_t flags, int colorSpaceMode, int antiAliasing)
{
    // Answered before the cache is consulted, so the slot of this type stays null.
    if (type == kBuiltinActive)
        return RenderTexture::GetActive();
    if (type < 0 || type >= kBuiltinTextureCount)
        return nullptr;
    // The first request decides size and format: asking for 512x512 after 256x256 returns the
    // 256x256 texture.
    if (m_Builtins[type] != nullptr)
        return m_Builtins[type];
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    RenderTexture* texture = pool != nullptr ? pool->Acquire(width, height, depthFormat, colorFormat, flags, 1,
                                                             colorSpaceMode, antiAliasing, 0)
                                             : nullptr;
    if (texture == nullptr)
        LogMessageOnce(FormatString("Failed to create temporary builtin render texture (type %i size %ix%i color "
                                    "format %i depth format %i)",
                                    type, width, height, colorFormat, depthFormat)
                           .c_str(),
                       kLogModeWarning);
    // A failed acquire stores null, so the next request of this type tries again.
    m_Builtins[type] = texture;
    RefreshRenderingCameraRecordOfStack(*this);
    return texture;
}

// Releases no textures; they stay valid until ReleaseTextures, Reset or the destructor.
void CameraStackState::EndStack() {}

void CameraStackState::ReleaseTextures()
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    for (RenderTexture*& texture : m_Builtins)
    {
        // If the pool is already gone, the pointers are just dropped. Clearing each one makes a
        // repeated call harmless, which matters because Reset and the destructor both come here.
        if (texture != nullptr && pool != nullptr)
            pool->Release(texture);
        texture = nullptr;
    }
    if (m_Intermediate != nullptr && pool != nullptr)
        pool->Release(m_Intermediate);
    m_Intermediate = nullptr;
    RefreshRenderingCameraRecordOfStack(*this);
}
