/*
 * Decides which of a camera's depth and depth-normals textures a render needs, draws them into
 * pooled temporary targets and publishes them as global shader textures. RenderDepthTextures is
 * the entry: it works out a mode from the camera's request, the rendering path, soft particles and
 * shadows, then calls one method per remaining mode bit. Each method keeps its target in a camera
 * member until the next draw replaces it or ReleaseDepthTextures hands it back. The name ids must
 * be initialised before the first publish, and the drawing itself goes through hooks that may be
 * empty.
 */
#include "Runtime/Camera/CameraDepthTextures.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Meshes/ClearRenderTarget.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

namespace
{

// Resolved once by InitializeCameraDepthTextureNames, so that publishing a texture uses ids and
// not string lookups.
FastPropertyName s_CameraDepthTexture;
FastPropertyName s_LastCameraDepthTexture;
FastPropertyName s_CameraDepthNormalsTexture;
FastPropertyName s_LastCameraDepthNormalsTexture;

// The camera events around the two textures.
constexpr int32_t kCameraEventBeforeDepthTexture = 0;
constexpr int32_t kCameraEventAfterDepthTexture = 1;
constexpr int32_t kCameraEventBeforeDepthNormalsTexture = 2;
constexpr int32_t kCameraEventAfterDepthNormalsTexture = 3;

constexpr int kDepthBufferWithStencil = 2;
constexpr int kColorFormatARGB32 = 0;
constexpr int kColorFormatDepth = 1;
constexpr int kLinearData = 1;
constexpr int kFilterPoint = 0;
constexpr int kTexDimension2D = 2;

bool IsDeferredPath(int path)
{
    return path == 2 || path == 3;
}

bool IsOpenGLFamily(GfxRendererType renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}

void SetSoftParticles(ShaderPassState& passState, bool on)
{
    // The keyword index is looked up on the first call and reused after that; the switch itself
    // lives in the pass state that is handed in.
    static const int keyword = GetShaderKeywordIndex("SOFTPARTICLES_ON");
    passState.GetKeywords().Set(keyword, on);
}

// A replacement shader whose active sub-shader casts no shadows keeps the screen-space shadows
// (and so their depth texture) out of the render.
bool ReplacementCastsNoShadows(const CullResults& results)
{
    const Shader* replacement = results.replacementShader;
    const RuntimeShader* runtime = replacement != nullptr ? replacement->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->m_SubShaders.empty())
        return false;
    // An index outside the list falls back to sub-shader 0. With 2 sub-shaders, index 5 gives 0,
    // and so would a negative index, which the cast turns into a huge value.
    const size_t active =
        size_t(runtime->m_ActiveSubShader) < runtime->m_SubShaders.size() ? size_t(runtime->m_ActiveSubShader) : 0;
    return !runtime->m_SubShaders[active]->m_CastsShadows;
}

RenderTexture* AcquireDepthTarget(int colorFormat)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr)
        return nullptr;
    // -1 by -1: the size of the current camera's target.
    return pool->Acquire(-1, -1, kDepthBufferWithStencil, colorFormat, 0, 1, kLinearData, 1, 0);
}

// Takes the pointer by reference and nulls it even when there is no pool, so a camera member does
// not go on pointing at a texture it has given up. A null texture is accepted.
void ReleaseToPool(RenderTexture*& texture)
{
    if (texture != nullptr)
        if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
            pool->Release(texture);
    texture = nullptr;
}

void PublishTexture(ShaderPassState& passState, const FastPropertyName& name, const FastPropertyName& lastName,
                    const RenderTexture& texture)
{
    // Both names get the same texture. A camera render that draws no texture does not come here,
    // so the globals then keep whatever was published before.
    ShaderPropertySheet& globals = passState.GetProperties();
    globals.SetTextureFromID(name.index, texture.GetTextureID(), kTexDimension2D, 0);
    globals.SetTextureFromID(lastName.index, texture.GetTextureID(), kTexDimension2D, 0);
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(CameraDepthTextureHooks, kHookTableRequired, VIREL_HOOK_SLOT(renderDepthPass),
                        VIREL_HOOK_SLOT(renderReplacementPass), VIREL_HOOK_SLOT(areShadowsEnabled))

void InitializeCameraDepthTextureNames()
{
    s_CameraDepthTexture.SetFromName("_CameraDepthTexture");
    s_LastCameraDepthTexture.SetFromName("_LastCameraDepthTexture");
    s_CameraDepthNormalsTexture.SetFromName("_CameraDepthNormalsTexture");
    s_LastCameraDepthNormalsTexture.SetFromName("_LastCameraDepthNormalsTexture");
}

bool Camera::IsScreenSpaceShadowsActive()
{
    // The hook is tested here because the return below calls it without a check. Passing true
    // makes a shadow distance of 0 count as no shadows.
    const GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr || GetCameraDepthTextureHooks().areShadowsEnabled == nullptr)
        return false;
    return settings->GetCurrentTierSettings().useCascadedShadowMaps &&
           settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Mode != 0 &&
           GetCameraDepthTextureHooks().areShadowsEnabled(true);
}

// Works on a local copy of the mode, so bits added for this render do not stick to the camera. For
// example, a forward camera with mode 0 and a shadowed directional light gains the depth bit when
// screen-space shadows are active, while a deferred camera whose device flag is set loses both
// bits and returns before drawing. The results' lights must already be culled, since they are read
// here.
void Camera::RenderDepthTextures(CullResults& results, CullResultsSharedData& sharedData, ShaderPassState& passState,
                                 uint32_t renderFlags)
{
    // Cleared first because the pass state may still carry the keyword from an earlier render, and
    // the early return below would otherwise leave it on.
    SetSoftParticles(passState, false);
    const QualitySettings* quality = GetQualitySettings();
    const bool soft = !GetOrthographic() && quality != nullptr && quality->GetCurrent().softParticles;
    int32_t mode = m_DepthTextureMode;
    const bool deferred = IsDeferredPath(ResolveRenderingPath());
    if (soft && deferred)
        SetSoftParticles(passState, true);
    // Where the deferred path makes the depth texture itself, it is not drawn again here.
    const bool deferredHasDepth = GetGraphicsCaps().deferredPathFlag;
    // Without the device flag the deferred path has no depth texture of its own, so one is
    // requested here even if the camera did not ask for it.
    if (deferred && !deferredHasDepth)
        mode |= kDepthTextureDepth;
    // Only the forward side needs depth for screen-space shadows. The cheap tests come first, and
    // the settings and hook are asked only when a directional light does cast shadows.
    if (!deferred && !ReplacementCastsNoShadows(results) && results.activeLights.hasShadowedDirectionalLight &&
        IsScreenSpaceShadowsActive())
        mode |= kDepthTextureDepth;
    if (deferred && deferredHasDepth)
        mode &= ~kDepthTextureDepth;
    // The deferred paths have normals of their own.
    if (deferred)
        mode &= ~kDepthTextureDepthNormals;
    if (mode == 0 || !GetGraphicsCaps().hasDepthTextures || !IsValidToRender())
        return;
    // Soft particles do not request a depth texture themselves: off the deferred path they are
    // switched on only when the camera's own mode or the shadows already brought in the depth bit.
    if (soft && (mode & kDepthTextureDepth) != 0)
        SetSoftParticles(passState, true);
    if ((mode & kDepthTextureDepth) != 0)
        RenderDepthTexture(results, sharedData, passState, renderFlags);
    if ((mode & kDepthTextureDepthNormals) != 0)
        RenderDepthNormalsTexture(sharedData, passState, renderFlags);
    // The depth passes leave their texture bound on these devices.
    if ((m_DepthTexture != nullptr || m_DepthNormalsTexture != nullptr) && IsOpenGLFamily(GetGfxDevice().GetRenderer()))
        RenderTexture::SetActive(m_CurrentTargetTexture);
}

void Camera::RenderDepthTexture(CullResults& results, CullResultsSharedData& sharedData, ShaderPassState& passState,
                                uint32_t /*renderFlags*/)
{
    // The old texture goes back before a new one is requested, so a failed request leaves the
    // member null and not pointing at last render's texture. In that case no event fires and
    // nothing is published.
    ReleaseToPool(m_DepthTexture);
    RenderTexture* texture = AcquireDepthTarget(kColorFormatDepth);
    if (texture == nullptr)
        return;
    m_DepthTexture = texture;
    // Runs after the member holds the new texture, just as ReleaseDepthTextures refreshes the
    // record after clearing its members.
    RefreshRenderingCameraRecord(*this);
    texture->SetName("Camera DepthTexture");
    texture->SetFilterMode(kFilterPoint);
    RenderTexture::SetActive(texture);
    GfxDevice& device = GetGfxDevice();
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The clear needs the texture active, so it follows SetActive. Pixels that no node covers keep
    // the cleared depth of 1.
    device.Clear(kGfxClearAll, white, 1.0f, 0);
    SetupRender(passState, 0);

    InvokeRenderEventCallbacks(kCameraEventBeforeDepthTexture);
    // Without the hook the texture is still published, holding just its cleared contents and
    // whatever the event callbacks drew.
    if (GetCameraDepthTextureHooks().renderDepthPass != nullptr)
        GetCameraDepthTextureHooks().renderDepthPass(*this, sharedData, results.replacementShader,
                                                     results.replacementTag, passState);
    // The pass may leave the winding inverted, which would flip face culling for whatever is drawn
    // next.
    device.SetInvertWinding(false);
    PublishTexture(passState, s_CameraDepthTexture, s_LastCameraDepthTexture, *texture);
    // Fired after publishing, so callbacks on this event can already read the new texture through
    // its global names.
    InvokeRenderEventCallbacks(kCameraEventAfterDepthTexture);
}

void Camera::RenderDepthNormalsTexture(CullResultsSharedData& sharedData, ShaderPassState& passState,
                                       uint32_t /*renderFlags*/)
{
    GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr)
        return;
    // The shader is settled before the pool is touched: a mode of 0 or a missing shader ends the
    // method with no target acquired and no event fired.
    const BuiltinShaderSettings& depthNormals = settings->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals);
    Shader* shader = depthNormals.m_Mode != 0 ? depthNormals.m_Shader.Get() : nullptr;
    if (shader == nullptr)
        return;
    ReleaseToPool(m_DepthNormalsTexture);
    RenderTexture* texture = AcquireDepthTarget(kColorFormatARGB32);
    if (texture == nullptr)
        return;
    m_DepthNormalsTexture = texture;
    RefreshRenderingCameraRecord(*this);
    texture->SetName("Camera DepthNormalsTexture");
    texture->SetFilterMode(kFilterPoint);
    RenderTexture::SetActive(texture);
    // Depth 1 and a view-space normal facing the camera.
    const float facing[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    // Goes through the pass state, unlike the plain device clear of the depth texture, and must
    // also come after the target is active.
    ClearRenderTarget(kGfxClearAll, facing, 0, passState, 1.0f);
    SetupRender(passState, 0);

    InvokeRenderEventCallbacks(kCameraEventBeforeDepthNormalsTexture);
    if (GetCameraDepthTextureHooks().renderReplacementPass != nullptr)
        GetCameraDepthTextureHooks().renderReplacementPass(*this, sharedData, shader, "RenderType", passState);
    GetGfxDevice().SetInvertWinding(false);
    PublishTexture(passState, s_CameraDepthNormalsTexture, s_LastCameraDepthNormalsTexture, *texture);
    // As with the depth texture, the after event comes once the globals are set.
    InvokeRenderEventCallbacks(kCameraEventAfterDepthNormalsTexture);
}

// Null members are accepted, so this can be called when neither texture was drawn, or twice in a
// row.
void Camera::ReleaseDepthTextures()
{
    ReleaseToPool(m_DepthTexture);
    ReleaseToPool(m_DepthNormalsTexture);
    RefreshRenderingCameraRecord(*this);
}
