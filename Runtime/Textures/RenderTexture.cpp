#include "Runtime/Textures/RenderTexture.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(RenderTexture, "", RenderTexture::kPersistentTypeID)

namespace
{
// The instance id of the active render texture, 0 for the back buffer.
int32_t s_ActiveRenderTexture = 0;

int ResolveColorFormat(GfxDevice& device, int format)
{
    if (format == kRTFormatDefault)
        return device.GetDefaultRenderTextureFormat();
    if (format == kRTFormatDefaultHDR)
        return device.GetDefaultHDRRenderTextureFormat();
    return format;
}

bool RefuseOnceCreated(const RenderTexture& texture, const char* what)
{
    if (!texture.IsCreated())
        return false;
    ErrorStringObject(what, texture.GetInstanceID());
    return true;
}
} // namespace

RenderTexture::RenderTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

RenderTexture::~RenderTexture() = default;

void RenderTexture::MainThreadCleanup()
{
    Release();
    if (GetStoredTextureID().IsValid() && IsGfxDevicePresent())
        GetGfxDevice().FreeTextureID(GetStoredTextureID());
    SetStoredTextureID(TextureHandle());
    Super::MainThreadCleanup();
}

bool RenderTexture::SetWidth(int width)
{
    if (RefuseOnceCreated(*this, "Setting width of already created render texture is not supported!"))
        return false;
    m_Width = width;
    return true;
}

bool RenderTexture::SetHeight(int height)
{
    if (RefuseOnceCreated(*this, "Setting height of already created render texture is not supported!"))
        return false;
    m_Height = height;
    return true;
}

bool RenderTexture::SetColorFormat(int format)
{
    if (RefuseOnceCreated(*this, "Setting color format of already created render texture is not supported!"))
        return false;
    m_ColorFormat = format;
    return true;
}

bool RenderTexture::SetDepthFormat(int format)
{
    if (RefuseOnceCreated(*this, "Setting depth format of already created render texture is not supported!"))
        return false;
    m_DepthFormat = format;
    return true;
}

bool RenderTexture::Create()
{
    if (IsCreated())
        return true;
    if (!IsGfxDevicePresent())
    {
        ErrorStringObject("RenderTexture.Create failed: there is no graphics device", GetInstanceID());
        return false;
    }
    if (m_Width < 1 || m_Height < 1)
    {
        ErrorStringObject("RenderTexture.Create failed: width and height must be larger than 0", GetInstanceID());
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    if (!GetStoredTextureID().IsValid())
        SetStoredTextureID(device.CreateTextureID());
    m_ColorSurface = device.CreateRenderColorSurface(GetStoredTextureID(), m_Width, m_Height, 1, 1, kTexDim2D,
                                                     ResolveColorFormat(device, m_ColorFormat), 0);
    if (m_DepthFormat != 0)
        m_DepthSurface =
            device.CreateRenderDepthSurface(TextureHandle(), m_Width, m_Height, 1, 1, kTexDim2D, m_DepthFormat, 0);
    const bool colorMade = m_ColorSurface != nullptr && (m_ColorSurface->flags & kSurfaceCreateBackingFailed) == 0;
    const bool depthMade =
        m_DepthFormat == 0 || (m_DepthSurface != nullptr && (m_DepthSurface->flags & kSurfaceCreateBackingFailed) == 0);
    if (!colorMade || !depthMade)
    {
        ErrorStringObject("RenderTexture.Create failed", GetInstanceID());
        ReleaseSurfaces();
        return false;
    }
    return true;
}

void RenderTexture::Release()
{
    if (s_ActiveRenderTexture != 0 && s_ActiveRenderTexture == GetInstanceID())
    {
        ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", GetInstanceID());
        if (!SetActive(nullptr))
            s_ActiveRenderTexture = 0;
    }
    ReleaseSurfaces();
}

void RenderTexture::ReleaseSurfaces()
{
    if (m_ColorSurface == nullptr && m_DepthSurface == nullptr)
        return;
    if (IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        device.DestroyRenderSurface(m_ColorSurface);
        device.DestroyRenderSurface(m_DepthSurface);
    }
    m_ColorSurface = nullptr;
    m_DepthSurface = nullptr;
}

bool RenderTexture::SetActive(RenderTexture* texture)
{
    if (!IsGfxDevicePresent())
        return false;
    if (texture != nullptr && !texture->Create())
        return false;
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceBase* color = texture != nullptr ? texture->m_ColorSurface : device.GetBackBufferColorSurface();
    RenderSurfaceBase* depth = texture != nullptr ? texture->m_DepthSurface : device.GetBackBufferDepthSurface();
    RenderTargetSetup setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.color[0] = color;
    setup.colorCount = color != nullptr ? 1 : 0;
    setup.depth = depth;
    setup.cubemapFace = -1;
    setup.depthSlice = -1;
    if (color != nullptr)
    {
        setup.colorLoadAction[0] = color->loadAction;
        setup.colorStoreAction[0] = color->storeAction;
    }
    if (depth != nullptr)
    {
        setup.depthLoadAction = depth->loadAction;
        setup.depthStoreAction = depth->storeAction;
    }
    device.SetRenderTargets(setup);
    s_ActiveRenderTexture = texture != nullptr ? texture->GetInstanceID() : 0;
    return true;
}

RenderTexture* RenderTexture::GetActive()
{
    if (s_ActiveRenderTexture == 0)
        return nullptr;
    Object* object = Object::IDToPointer(s_ActiveRenderTexture);
    if (object == nullptr || !object->Is<RenderTexture>())
    {
        // Destroyed while active: the target it named is gone with it.
        s_ActiveRenderTexture = 0;
        return nullptr;
    }
    return static_cast<RenderTexture*>(object);
}

void RenderTexture::CopyFromCurrentTarget(RenderTexture& texture, int x, int y, int width, int height)
{
    if (!texture.Create())
        return;
    GetGfxDevice().GrabIntoRenderTexture(texture.m_ColorSurface, texture.m_DepthSurface, x, y, width, height);
}

void RegisterRenderTextureClass(TypeRegistry& registry)
{
    RenderTexture::RegisterClassType(registry);
}
