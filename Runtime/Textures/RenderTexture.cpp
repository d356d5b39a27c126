/*
 * Gives a texture object surfaces to draw into and makes them the device's render targets. Loading
 * and the setters mostly change plain fields; CreateWithSurfaces turns these into a colour, a
 * depth and sometimes a resolved surface, after which many setters refuse until Release. SetActive
 * creates on demand and hands over to SetActiveSurfaces, which resolves outgoing multisampled
 * targets, binds the new ones and sets viewport and projection flip. A shared list, entered in
 * AwakeFromLoad and left in MainThreadCleanup, leads from a bare surface back to its owner and
 * serves ReleaseAll and RecreateAll.
 */
#include "Runtime/Textures/RenderTexture.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(RenderTexture, "", RenderTexture::kPersistentTypeID)

namespace
{
// Surface flags that the render textures set.
constexpr uint32_t kSurfaceMips = 0x02;
constexpr uint32_t kSurfaceSRGB = 0x04;
constexpr uint32_t kSurfaceShadowMap = 0x08;
constexpr uint32_t kSurfaceRandomWrite = 0x10;
constexpr uint32_t kSurfaceHint = 0x20;
constexpr uint32_t kSurfaceNativeDepthOrNone = 0x40;
constexpr uint32_t kSurfaceAutoMips = 0x80;
constexpr uint32_t kSurfaceEyeUsage = 0x200;
constexpr uint32_t kSurfaceExtra = 0x400;
constexpr uint32_t kSurfaceNoDepthBuffer = 0x1000;
constexpr uint32_t kSurfaceMemoryless = 0x2000;
// Set by the device on a surface it could not make.
constexpr uint32_t kSurfaceFailed = 0x40;

// Every render texture that was loaded or created, most recently loaded first.
dynamic_array<RenderTexture*>& GlobalList()
{
    // The list is allocated once and not deleted, so it outlives static destruction and a texture
    // cleaned up late can still leave it.
    static dynamic_array<RenderTexture*>* s_List = new dynamic_array<RenderTexture*>();
    return *s_List;
}

bool IsPow2(int value)
{
    return value > 0 && IsPowerOfTwo(static_cast<uint32_t>(value));
}

bool IsDepthColorFormat(int format)
{
    return format == kRTFormatDepth || format == kRTFormatShadowMap;
}

// Called at creation, because what the default codes stand for depends on the device.
// m_ColorFormat keeps the code itself, so a texture that is created again asks again.
int ResolveColorFormat(GfxDevice& device, int format)
{
    if (format == kRTFormatDefault)
        return device.GetDefaultRenderTextureFormat();
    if (format == kRTFormatDefaultHDR)
        return device.GetDefaultHDRRenderTextureFormat();
    return format;
}

// The format text must hold exactly one %d. A message longer than 255 characters is cut.
void LogWithFormat(const char* format, int value, int32_t instanceID)
{
    char message[256];
    std::snprintf(message, sizeof(message), format, value);
    ErrorStringObject(message, instanceID);
}

// The device marks a surface it could not back with the same bit that a native depth texture's
// colour surface (and a depth surface with nothing behind it) is asked for, so only a bit that
// was not asked for tells of a failure.
bool SurfaceMade(const RenderSurfaceBase* surface, uint32_t requested)
{
    return surface != nullptr && (surface->flags & ~requested & kSurfaceFailed) == 0;
}

bool IsMemorylessSurface(const RenderSurfaceBase* surface)
{
    return surface != nullptr && (surface->flags & kSurfaceMemoryless) != 0;
}

// The size comes from up to three sources: the back buffer is asked when the hook is absent or
// answers false, and the frame statistics when the size so far is below 1. The last step keeps at
// least 1 x 1.
RectInt ScreenViewport(GfxDevice& device, const RenderSurfaceBase* backBuffer)
{
    int width = 0, height = 0;
    const RenderTextureScreenHooks& hooks = GetRenderTextureScreenHooks();
    if (hooks.getScreenSize == nullptr || !hooks.getScreenSize(width, height))
    {
        width = backBuffer != nullptr ? backBuffer->width : 0;
        height = backBuffer != nullptr ? backBuffer->height : 0;
    }
    if (width < 1 || height < 1)
    {
        width = static_cast<int>(device.GetFrameStats().m_ScreenWidth);
        height = static_cast<int>(device.GetFrameStats().m_ScreenHeight);
    }
    return RectInt{0, 0, std::max(width, 1), std::max(height, 1)};
}

int MipLevelCount(int width, int height)
{
    return MipLevelCountForSize(width, height, 1);
}

// The record of the camera being rendered, or null while none renders.
const RenderingCameraRecord* RenderingCamera()
{
    const RenderingCameraRecord* record = GetRenderingCameraRecord();
    return record != nullptr && record->rendering ? record : nullptr;
}

// An eye's corner in pixels: half-way values go up on either side of 0.
int RoundEyeCorner(float value)
{
    return static_cast<int>(value >= 0.0f ? value + 0.5f : value + (0.5f - 0.99999994f));
}

// Rendering in stereo, each eye's rectangle is scaled to the target and set as its viewport.
void SetEyeViewports(GfxDevice& device, int targetWidth, int targetHeight)
{
    const RenderingCameraRecord* camera = RenderingCamera();
    for (int eye = kStereoscopicEyeLeft; eye <= kStereoscopicEyeRight; ++eye)
    {
        // Without a rendering camera an eye gets the whole target. Corners are rounded instead of
        // sizes so that eyes sharing an edge meet without a gap: on a target 101 wide, halves meet
        // at 50.5, which rounds to 51, giving widths of 51 and 50.
        const Rectf rect = camera != nullptr ? camera->eyeViewportRects[eye] : Rectf(0.0f, 0.0f, 1.0f, 1.0f);
        const int x0 = RoundEyeCorner(rect.GetXMin() * targetWidth);
        const int y0 = RoundEyeCorner(rect.GetYMin() * targetHeight);
        const int x1 = RoundEyeCorner(rect.GetXMax() * targetWidth);
        const int y1 = RoundEyeCorner(rect.GetYMax() * targetHeight);
        device.SetStereoViewport(eye, RectInt{x0, y0, x1 - x0, y1 - y0});
    }
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(RenderTextureCameraHooks, kHookTableRequired, VIREL_HOOK_SLOT(surfaceReleased),
                        VIREL_HOOK_SLOT(textureDestroyed))
VIREL_DEFINE_HOOK_TABLE(RenderTextureScreenHooks, kHookTableRequired, VIREL_HOOK_SLOT(getScreenSize))

RenderTexture::RenderTexture(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // Render targets are sampled at their edges as they are.
    m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = 1;
}

// Nothing is released here: the surfaces, the secondary ID and the list entry go in
// MainThreadCleanup.
RenderTexture::~RenderTexture() = default;

// Release comes first, while the texture is still on the global list: if it is the active target,
// the switch to the back buffer looks up its owner there to resolve it. The secondary ID outlives
// the surfaces and is freed at this point, its registration before the ID itself.
void RenderTexture::MainThreadCleanup()
{
    Release();
    if (GetRenderTextureCameraHooks().textureDestroyed != nullptr)
        GetRenderTextureCameraHooks().textureDestroyed(*this);
    LeaveGlobalList();
    if (m_SecondaryTexID.IsValid())
    {
        UnregisterTextureID(m_SecondaryTexID);
        if (IsGfxDevicePresent())
            GetGfxDevice().FreeTextureID(m_SecondaryTexID);
        m_SecondaryTexID = TextureHandle();
    }
    Super::MainThreadCleanup();
}

// Leaving first means that a second load moves the texture to the front and does not enter it
// twice.
void RenderTexture::EnterGlobalList()
{
    dynamic_array<RenderTexture*>& list = GlobalList();
    LeaveGlobalList();
    list.insert(list.begin(), this);
    m_InGlobalList = true;
}

void RenderTexture::LeaveGlobalList()
{
    // The flag spares the scan of the list for a texture that is not on it, and makes repeated
    // calls harmless.
    if (!m_InGlobalList)
        return;
    dynamic_array<RenderTexture*>& list = GlobalList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_InGlobalList = false;
}

int RenderTexture::GetLiveCount()
{
    return static_cast<int>(GlobalList().size());
}

// One body serves reading and writing, so the order of the calls is the order of the stored
// fields. The three flag bits travel as separate bools, which are filled from m_Flags for writing
// and merged back when reading.
template <typename TransferFunction> void RenderTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_DepthFormat, "m_DepthFormat");
    transfer.Transfer(m_ColorFormat, "m_ColorFormat");
    bool mipMap = (m_Flags & kFlagMipMap) != 0;
    bool generateMips = (m_Flags & kFlagGenerateMips) != 0;
    bool sRGB = (m_Flags & kFlagSRGB) != 0;
    transfer.Transfer(mipMap, "m_MipMap");
    transfer.Transfer(generateMips, "m_GenerateMips");
    transfer.Transfer(sRGB, "m_SRGB");
    transfer.Align();
    if (transfer.IsReading())
    {
        // Only the three stored bits change; the others are this texture's own.
        m_Flags &= ~(kFlagMipMap | kFlagGenerateMips | kFlagSRGB);
        m_Flags |= (mipMap ? kFlagMipMap : 0u) | (generateMips ? kFlagGenerateMips : 0u) | (sRGB ? kFlagSRGB : 0u);
    }
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_Dimension, "m_Dimension");
    transfer.Transfer(m_VolumeDepth, "m_VolumeDepth");
}

VIREL_IMPLEMENT_SERIALIZE(RenderTexture)

void RenderTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loaded values bypass the setters, so their ranges are enforced here: a width of 0 becomes 1,
    // an anti-aliasing value of 0 becomes 1 and one of 64 becomes 32.
    m_Width = std::max(m_Width, 1);
    m_Height = std::max(m_Height, 1);
    m_VolumeDepth = std::max(m_VolumeDepth, 1);
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 32);
    // A stored value outside the known codes would reach the device and the byte tables.
    if (m_ColorFormat < 0 || m_ColorFormat >= GraphicsCaps::kRenderTextureFormatCount)
        m_ColorFormat = kRTFormatARGB32;
    m_DepthFormat = std::clamp(m_DepthFormat, 0, 2);
    if (m_Dimension < kTexDim2D || m_Dimension > kTexDimCubeArray)
        m_Dimension = kTexDim2D;
    // The format has been brought into range above, so this test sees its final value. Depth
    // formats lose their mip flag before the mip count is worked out at the end.
    if (HasDepthFormat())
        m_Flags &= ~kFlagMipMap;
    // Cube faces are square and the width decides: 256 x 128 becomes 256 x 256. CreateWithSurfaces
    // refuses a cube with unequal sides.
    if (m_Dimension == kTexDimCube)
        m_Height = m_Width;
    if (HasDepthFormat())
        m_TextureSettings.m_WrapU = m_TextureSettings.m_WrapV = m_TextureSettings.m_WrapW = 1;
    EnterGlobalList();
    UpdateTexelSizeAndMipCount((m_Flags & kFlagMipMap) != 0);
}

// A cube always counts its six faces and ignores m_VolumeDepth; a cube array reports m_VolumeDepth
// as stored.
int RenderTexture::GetDepth() const
{
    if (m_Dimension == kTexDim3D || m_Dimension == kTexDim2DArray || m_Dimension == kTexDimCubeArray)
        return m_VolumeDepth;
    return m_Dimension == kTexDimCube ? 6 : 1;
}

bool RenderTexture::HasDepthFormat() const
{
    return IsDepthColorFormat(m_ColorFormat);
}

// The mip count goes back to 1 before the size test, so a size of 0 leaves one level, keeps the
// old texel size and avoids the division. At 256 x 128 the texel size is 1/256 by 1/128.
void RenderTexture::UpdateTexelSizeAndMipCount(bool mipmaps)
{
    SetMipCount(1);
    if (m_Width == 0 || m_Height == 0)
        return;
    SetTexelSize(1.0f / static_cast<float>(m_Width), 1.0f / static_cast<float>(m_Height));
    if (mipmaps)
        SetMipCount(MipLevelCount(m_Width, m_Height));
}

// The setters' shared guard. True means that the texture has its surfaces, the error is logged and
// the caller must leave its field alone.
bool RenderTexture::RefuseOnceCreated(const char* message) const
{
    if (!IsCreated())
        return false;
    ErrorStringObject(message, GetInstanceID());
    return true;
}

// The guard runs before any comparison, so a created texture refuses even its present width. The
// range is not tested here; creation refuses a width below 1. Texel size and mip count follow the
// new width at once.
bool RenderTexture::SetWidth(int width)
{
    if (RefuseOnceCreated("Setting width of already created render texture is not supported!"))
        return false;
    m_Width = width;
    UpdateTexelSizeAndMipCount((m_Flags & kFlagMipMap) != 0);
    return true;
}

bool RenderTexture::SetHeight(int height)
{
    if (RefuseOnceCreated("Setting height of already created render texture is not supported!"))
        return false;
    m_Height = height;
    UpdateTexelSizeAndMipCount((m_Flags & kFlagMipMap) != 0);
    return true;
}

// An unchanged value is accepted even on a created texture, because the comparison comes before
// the guard. Values the device cannot meet are stored as they are; creation looks for the nearest
// lower count that works.
bool RenderTexture::SetAntiAliasing(int samples)
{
    if (samples < 1)
    {
        ErrorStringObject("Invalid antiAliasing value (must be at least 1)", GetInstanceID());
        return false;
    }
    if (samples == m_AntiAliasing)
        return true;
    if (RefuseOnceCreated("Setting anti-aliasing of already created render texture is not supported!"))
        return false;
    m_AntiAliasing = samples;
    return true;
}

bool RenderTexture::SetVolumeDepth(int depth)
{
    if (depth == m_VolumeDepth)
        return true;
    if (RefuseOnceCreated("Setting volume depth of already created render texture is not supported!"))
        return false;
    m_VolumeDepth = depth;
    return true;
}

bool RenderTexture::SetDimension(int dimension)
{
    if (dimension < kTexDim2D || dimension > kTexDimCubeArray)
    {
        LogWithFormat("Setting unsupported RenderTexture dimension %d (only 2D, Cube, 3D, 2DArray, CubeArray are "
                      "supported)",
                      dimension, GetInstanceID());
        return false;
    }
    if (dimension == m_Dimension)
        return true;
    if (RefuseOnceCreated("Setting dimension of already created render texture is not supported!"))
        return false;
    m_Dimension = dimension;
    return true;
}

bool RenderTexture::SetColorFormat(int format)
{
    // With a device present the default code is replaced at once, so later tests and the memory
    // estimate see a concrete format. kRTFormatDefaultHDR is kept and resolved at creation.
    if (format == kRTFormatDefault && IsGfxDevicePresent())
        format = GetGfxDevice().GetDefaultRenderTextureFormat();
    if (format < 0 || format >= GraphicsCaps::kRenderTextureFormatCount)
    {
        ErrorString("Invalid RenderTextureFormat!");
        return false;
    }
    if (RefuseOnceCreated("Setting color format of already created render texture is not supported!"))
        return false;
    m_ColorFormat = format;
    // Depth formats and textures with kFlagNoAniso take no anisotropic filtering. ApplySettings
    // repeats this, since flags can change after the format is set.
    if (HasDepthFormat() || (m_Flags & kFlagNoAniso) != 0)
        m_TextureSettings.m_Aniso = 0;
    return true;
}

bool RenderTexture::SetDepthFormat(int format)
{
    if (format < 0 || format > 2)
    {
        ErrorString("Invalid DepthBufferFormat!");
        return false;
    }
    if (format == m_DepthFormat)
        return true;
    if (RefuseOnceCreated("Setting depth format of already created render texture is not supported!"))
        return false;
    m_DepthFormat = format;
    return true;
}

// A request the device cannot meet clears the flag and still returns true, so the result says just
// that the texture was not created yet. The test for volumes uses the present dimension, which
// should therefore be set first.
bool RenderTexture::SetUseMipMap(bool mipmap)
{
    if (RefuseOnceCreated("Setting mipmap mode of already created render texture is not supported!"))
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool allowed =
        caps.hasRenderTextureMipmaps && !(m_Dimension == kTexDim3D && caps.noVolumeRenderTextureMipmaps);
    m_Flags = mipmap && allowed ? (m_Flags | kFlagMipMap) : (m_Flags & ~kFlagMipMap);
    UpdateTexelSizeAndMipCount((m_Flags & kFlagMipMap) != 0);
    return true;
}

bool RenderTexture::SetAutoGenerateMips(bool generate)
{
    if (generate == ((m_Flags & kFlagGenerateMips) != 0))
        return true;
    if (RefuseOnceCreated("Setting mipmap generation of already created render texture is not supported!"))
        return false;
    // Toggling is enough, since the comparison above has shown that the bit differs from the
    // request.
    m_Flags ^= kFlagGenerateMips;
    return true;
}

bool RenderTexture::SetSRGBReadWrite(bool sRGB)
{
    if (sRGB == ((m_Flags & kFlagSRGB) != 0))
        return true;
    if (RefuseOnceCreated("Setting sRGB mode of already created render texture is not supported!"))
        return false;
    m_Flags ^= kFlagSRGB;
    return true;
}

bool RenderTexture::SetRenderTextureDesc(const RenderTextureDesc& desc)
{
    if (RefuseOnceCreated("Setting render texture desc of already created render texture is not supported!"))
        return false;
    // The fields are stored before the setters run so that these see the whole descriptor:
    // SetUseMipMap tests the new dimension, and SetColorFormat finds kFlagNoAniso in the new
    // flags. The setters then add their side effects, such as texel size, mip count and filtering.
    m_Width = desc.width;
    m_Height = desc.height;
    m_AntiAliasing = desc.antiAliasing;
    m_VolumeDepth = desc.volumeDepth;
    m_ColorFormat = desc.colorFormat;
    m_DepthFormat = desc.depthFormat;
    m_Dimension = desc.dimension;
    m_ShadowSamplingMode = desc.shadowSamplingMode;
    m_EyeUsage = desc.eyeUsage;
    m_Flags = desc.flags;
    m_MemorylessMode = desc.memoryless;
    SetWidth(desc.width);
    SetHeight(desc.height);
    SetColorFormat(desc.colorFormat);
    SetDepthFormat(desc.depthFormat);
    SetUseMipMap((desc.flags & kFlagMipMap) != 0);
    SetSRGBReadWrite((desc.flags & kFlagSRGB) != 0);
    m_Flags = (m_Flags & ~kFlagBindMultisampledDepth) | (desc.flags & kFlagBindMultisampledDepth);
    SetAntiAliasing(desc.antiAliasing);
    SetDimension(desc.dimension);
    return true;
}

// There is no guard for created textures: the flag is read when surfaces are made, so a change
// takes effect with the next creation.
void RenderTexture::SetRandomWrite(bool randomWrite)
{
    m_Flags = randomWrite ? (m_Flags | kFlagRandomWrite) : (m_Flags & ~kFlagRandomWrite);
}

// Meaningful for shadow maps alone; other formats return without a word. The mode may change on a
// created texture, but creating one puts it back to 0, so it has to be set after Create.
void RenderTexture::SetShadowSamplingMode(int mode)
{
    if (m_ColorFormat != kRTFormatShadowMap || mode == m_ShadowSamplingMode)
        return;
    m_ShadowSamplingMode = mode;
    ApplySettings();
}

// The stored flag counts only in linear colour space and not for the default HDR format. The
// answer can thus change with the colour space while the flag stays, and creation asks for it
// afresh.
bool RenderTexture::UsesSRGBReadWrite() const
{
    return (m_Flags & kFlagSRGB) != 0 && GetActiveColorSpace() == kLinearColorSpace &&
           m_ColorFormat != kRTFormatDefaultHDR;
}

bool RenderTexture::NeedsProjectionFlip() const
{
    return (m_Flags & kFlagRenderFlipped) != 0 && !GetGraphicsCaps().renderTargetsNeverFlipped;
}

// For a native depth texture the depth surface is what gets sampled: creation gives the main
// texture ID to it and none to the colour surface, and the estimate counts no colour bytes.
bool RenderTexture::IsNativeDepthTexture() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return (m_ColorFormat == kRTFormatShadowMap && caps.hasNativeShadowMaps) ||
           (m_ColorFormat == kRTFormatDepth && caps.hasNativeDepthTextures);
}

// Feeds the memory estimate. Codes without a case of their own count as four bytes.
int RenderTexture::GetColorBytesPerPixel(int format)
{
    switch (format)
    {
    case 2:
    case 9:
    case 10:
    case 12:
    case 18:
    case 24:
    case 26:
        return 8;
    case 4:
    case 5:
    case 6:
    case 15:
    case 25:
        return 2;
    case 11:
    case 17:
        return 16;
    case 16:
        return 1;
    default:
        return 4;
    }
}

// Adds colour, mips and depth for one sample. At 256 x 256 with 4 bytes of colour, mips and depth
// format 2: 262144 for colour, 87381 for mips and 262144 for depth make 611669. Faces and slices
// multiply the colour part, while depth is counted once.
int64_t RenderTexture::ComputeMemoryEstimate(bool mipmaps) const
{
    // Both factors are widened first, so that the product of two large sides does not overflow an
    // int.
    const int64_t pixels = int64_t(m_Width) * int64_t(m_Height);
    int64_t bytes = IsNativeDepthTexture() ? 0 : GetColorBytesPerPixel(m_ColorFormat) * pixels;
    if (m_Dimension == kTexDimCube)
        bytes *= 6;
    if (m_Dimension == kTexDim3D || m_Dimension == kTexDim2DArray || m_Dimension == kTexDimCubeArray)
        bytes *= m_VolumeDepth;
    if (mipmaps && GetGraphicsCaps().hasRenderTextureMipmaps)
        bytes += bytes / 3;
    static const int kDepthBytes[3] = {0, 2, 4};
    bytes += pixels * kDepthBytes[std::clamp(m_DepthFormat, 0, 2)];
    return bytes;
}

int64_t RenderTexture::GetRuntimeMemorySize() const
{
    // Multiplies by the sample count asked for, which can be higher than the one the device
    // granted. With 4 samples, an estimate of 611669 becomes 2446676.
    return ComputeMemoryEstimate((m_Flags & kFlagMipMap) != 0) * m_AntiAliasing;
}

// Pushes the sampler settings to the main ID and, when the depth can be sampled too, to the
// secondary one. Creation ends with this call because both IDs must exist by then. Bindable depth
// also rules out anisotropy, as the two IDs share the settings.
void RenderTexture::ApplySettings()
{
    if (HasDepthFormat() || m_DepthIsBindable || (m_Flags & kFlagNoAniso) != 0)
        m_TextureSettings.m_Aniso = 0;
    m_TextureSettings.InvalidateForRenderTextureFormat(m_ColorFormat);
    const bool npot = !IsPow2(m_Width) || !IsPow2(m_Height);
    ApplySettingsToID(GetStoredTextureID(), HasMipMap(), npot);
    if (m_DepthIsBindable)
        ApplySettingsToID(m_SecondaryTexID, HasMipMap(), npot);
}

// Works in stages: test the request against the device, settle size, memoryless mode, mips and
// samples, hand out texture IDs, make the surfaces and then publish the result. Some stages change
// the fields themselves (size, depth format, memoryless mode), and those changes stay even if a
// later stage fails. A texture that is already created returns true and ignores the preferred
// surfaces.
bool RenderTexture::CreateWithSurfaces(RenderSurfaceBase* preferredColor, RenderSurfaceBase* preferredDepth)
{
    if (IsCreated())
        return true;
    ReleaseSurfaces();
    const int32_t id = GetInstanceID();
    if (!IsGfxDevicePresent())
    {
        ErrorStringObject("RenderTexture.Create failed: there is no graphics device", id);
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (m_Width < 1 || m_Height < 1)
    {
        ErrorStringObject("RenderTexture.Create failed: width & height must be larger than 0", id);
        return false;
    }
    const bool pow2 = IsPow2(m_Width) && IsPow2(m_Height);
    if (m_Dimension == kTexDimCube && (!pow2 || m_Width != m_Height))
    {
        ErrorStringObject("RenderTexture.Create failed: cube maps must be power of two and width must match height",
                          id);
        return false;
    }
    if (!device.IsRenderTargetSizeSupported(m_Width, m_Height))
    {
        // Only power-of-two sizes are reduced to fit, since halving keeps them powers of two;
        // other sizes are refused outright.
        if (!pow2)
        {
            ErrorStringObject("RenderTexture.Create failed: requested size is too large.", id);
            return false;
        }
        if (caps.maxRenderTextureSize < 4)
        {
            LogWithFormat("RenderTexture.Create failed: maxRenderTextureSize(%d) is too small",
                          static_cast<int>(caps.maxRenderTextureSize), id);
            return false;
        }
        while (!device.IsRenderTargetSizeSupported(m_Width, m_Height))
        {
            // A device that takes no size down to 4 x 4 would keep the halving going for ever.
            if (m_Width <= 4 && m_Height <= 4)
            {
                ErrorStringObject("RenderTexture.Create failed: requested size is too large.", id);
                return false;
            }
            // With a device limit of 4096, 16384 x 8 becomes 8192 x 4 and then 4096 x 4: the short
            // side stops at 4 while the long one goes on. The new size is stored in the texture,
            // so GetRuntimeMemorySize and the surfaces use it.
            m_Width = std::max(m_Width / 2, 4);
            m_Height = std::max(m_Height / 2, 4);
        }
    }
    // The range test has to come first because the format is an index into the table tested after
    // it.
    if (m_ColorFormat < 0 || m_ColorFormat >= GraphicsCaps::kRenderTextureFormatCount ||
        !caps.supportsRenderTextureFormat[m_ColorFormat])
    {
        LogWithFormat("RenderTexture.Create failed: format unsupported - %d.", m_ColorFormat, id);
        return false;
    }
    const bool randomWrite = (m_Flags & kFlagRandomWrite) != 0;
    if (caps.randomWriteFormatsRestricted && randomWrite && !caps.supportsRenderTextureFormatAlt[m_ColorFormat])
    {
        LogWithFormat("RenderTexture.Create failed: format unsupported for random writes - %d.", m_ColorFormat, id);
        return false;
    }
    // Support is graded: 0 refuses such sizes here, 1 allows them without mips, and 2 or more
    // allows mips too, as the test for mips below shows.
    if (!pow2 && caps.npotRenderTargetSupport == 0)
    {
        ErrorStringObject("RenderTexture.Create failed: non-power-of-two sizes not supported.", id);
        return false;
    }
    if (m_Dimension == kTexDimCube && (!caps.hasCubeRenderTextures || HasDepthFormat()))
    {
        ErrorStringObject("RenderTexture.Create failed: cubemap not supported.", id);
        return false;
    }
    if (m_Dimension == kTexDimCubeArray && !caps.hasCubemapArrays)
    {
        ErrorStringObject("RenderTexture.Create failed: CubeArray textures are not supported.", id);
        return false;
    }
    if (m_Dimension == kTexDim2DArray && !caps.hasTexture2DArrays)
    {
        ErrorStringObject("RenderTexture.Create failed: 2DArray textures are not supported.", id);
        return false;
    }
    // A device may take volume targets only together with random writes, so the texture's own flag
    // can decide whether the request passes.
    if (m_Dimension == kTexDim3D &&
        !(caps.hasVolumeRenderTextures && (caps.hasVolumeRenderTexturesWithoutRandomWrite || randomWrite)))
    {
        ErrorStringObject("RenderTexture.Create failed: volume texture not supported.", id);
        return false;
    }

    if (randomWrite && (m_MemorylessMode & kMemorylessColor) != 0)
    {
        WarningStringObject("RenderTexture.Create: enableRandomWrite and RenderTextureMemoryless.Color are not "
                            "compatible, excluding RenderTextureMemoryles.Color.",
                            id);
        m_MemorylessMode &= ~kMemorylessColor;
    }
    // What is left depends on the sample count: more than one sample rules out memoryless colour,
    // and fewer than two rule out memoryless MSAA. With 4 samples and device support, a request
    // for both keeps the MSAA bit alone.
    if (m_AntiAliasing > 1)
        m_MemorylessMode &= ~kMemorylessColor;
    if (m_AntiAliasing < 2 || !caps.hasMemorylessMultisampling)
        m_MemorylessMode &= ~kMemorylessMSAA;

    const bool nativeDepth = IsNativeDepthTexture();
    if (nativeDepth && m_DepthFormat == 0)
    {
        WarningStringObject("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. "
                            "Changing to a 16 bit depth buffer.",
                            id);
        // The depth surface is the texture itself in this case, so it cannot be left out. The
        // change is made before the sample search and the surface flags, both of which read
        // m_DepthFormat.
        m_DepthFormat = 1;
    }

    // Mips in effect may differ from the flag: the device, the dimension and the size can each
    // rule them out, and multisampling does so below. The flag itself is left as set.
    bool mips = (m_Flags & kFlagMipMap) != 0 && caps.hasRenderTextureMipmaps &&
                !(m_Dimension == kTexDim3D && caps.noVolumeRenderTextureMipmaps) &&
                (pow2 || caps.npotRenderTargetSupport >= 2);
    const int surfaceFormat = ResolveColorFormat(device, m_ColorFormat);
    const bool sRGB = UsesSRGBReadWrite();

    int samples = 1;
    bool sampledDirectly = true;
    const bool msaaDimension =
        m_Dimension == kTexDim2D || (m_Dimension == kTexDim2DArray && caps.hasMultisampledArrayRenderTargets);
    // Dimensions other than 2D and, where the device allows it, 2D arrays stay at one sample
    // whatever was asked for.
    if (caps.hasMultisampledRenderTargets && msaaDimension && m_AntiAliasing >= 2)
    {
        const int format = std::clamp(surfaceFormat, 0, GraphicsCaps::kRenderTextureFormatCount - 1);
        const uint64_t colorMask =
            sRGB ? caps.renderTextureSampleCountsAlt[format] : caps.renderTextureSampleCounts[format];
        const uint64_t depthMask = caps.depthSampleCounts[std::clamp(m_DepthFormat, 0, 2)];
        // Bit n of a mask means that n samples are supported, and colour and depth must agree.
        // With 8 asked for, a colour mask for 2 and 4 and a depth mask for 2, 4 and 8, the search
        // passes 8 to 5 and stops at 4. With no common count it stays at 1. The bit is 64 bits
        // wide, which leaves room for n = 32.
        for (int n = std::min(m_AntiAliasing, 32); n >= 2; --n)
        {
            const uint64_t bit = uint64_t(1) << n;
            if ((colorMask & bit) != 0 && (depthMask & bit) != 0)
            {
                samples = n;
                break;
            }
        }
        if (samples > 1)
        {
            mips = false;
            // False means that shaders cannot read the multisampled surface, so a resolved copy
            // has to carry the texture ID.
            sampledDirectly =
                m_Dimension == kTexDim2DArray ? caps.samplesMultisampledArrays : caps.samplesMultisampledTextures;
        }
    }
    const bool multisampled = samples > 1;
    m_MipsInEffect = mips;

    // The ID is made once and kept through Release, so whoever holds it finds the new surfaces
    // under the same handle after another Create.
    if (!GetStoredTextureID().IsValid())
        SetStoredTextureID(device.CreateTextureID());
    const TextureHandle mainID = GetStoredTextureID();
    TextureHandle colorTexture = mainID;
    TextureHandle resolvedTexture{};
    TextureHandle depthTexture{};
    m_DepthIsBindable = false;
    if (nativeDepth)
    {
        colorTexture = TextureHandle();
        // Multisampled depth gets the main ID only on request through kFlagBindMultisampledDepth;
        // otherwise no texture handle is passed for it.
        if (!multisampled || (m_Flags & kFlagBindMultisampledDepth) != 0)
            depthTexture = mainID;
    }
    else
    {
        if (multisampled && !sampledDirectly)
        {
            // The ID moves from the multisampled surface to the resolved one, so sampling reads
            // what ResolveColorSurface last wrote there.
            colorTexture = TextureHandle();
            resolvedTexture = mainID;
        }
        const bool bindableShape =
            (m_Dimension == kTexDim2D && !multisampled) ||
            (m_Dimension == kTexDim2DArray && (!multisampled || (sampledDirectly && m_EyeUsage != 0)));
        // Depth beside a colour texture gets an ID of its own, provided the device can sample
        // depth and the shape allows it. m_DepthIsBindable records this for ApplySettings, for the
        // registration below and for ReleaseSurfaces.
        if (m_DepthFormat != 0 && caps.hasDepthTextures && bindableShape)
        {
            if (!m_SecondaryTexID.IsValid())
                m_SecondaryTexID = device.CreateTextureID();
            depthTexture = m_SecondaryTexID;
            m_DepthIsBindable = true;
        }
    }

    uint32_t colorFlags = 0;
    colorFlags |= (m_Flags & kFlagGenerateMips) != 0 ? kSurfaceAutoMips : 0;
    colorFlags |= mips ? kSurfaceMips : 0;
    colorFlags |= sRGB ? kSurfaceSRGB : 0;
    colorFlags |= randomWrite ? kSurfaceRandomWrite : 0;
    colorFlags |= (m_MemorylessMode & (kMemorylessColor | kMemorylessMSAA)) != 0 ? kSurfaceMemoryless : 0;
    colorFlags |= nativeDepth ? kSurfaceNativeDepthOrNone : 0;
    colorFlags |= m_ColorSurfaceExtraFlag ? kSurfaceExtra : 0;
    colorFlags |= m_EyeUsage != 0 ? kSurfaceEyeUsage : 0;
    // A preferred surface marked with the failure bit is passed over and a new one made. One that
    // is taken belongs to this texture from here on: ReleaseSurfaces destroys it like any other,
    // also when creation fails further down.
    if (preferredColor != nullptr && (preferredColor->flags & kSurfaceFailed) == 0)
        m_ColorSurface = preferredColor;
    else
        m_ColorSurface = device.CreateRenderColorSurface(colorTexture, m_Width, m_Height, samples, m_VolumeDepth,
                                                         m_Dimension, surfaceFormat, colorFlags);
    if (multisampled && !sampledDirectly && (m_Flags & kFlagNoResolveSurface) == 0)
        m_ResolvedColorSurface = device.CreateRenderColorSurface(resolvedTexture, m_Width, m_Height, 1, m_VolumeDepth,
                                                                 m_Dimension, surfaceFormat, colorFlags);

    uint32_t depthFlags = 0;
    if (m_ColorFormat == kRTFormatShadowMap)
    {
        // Each creation starts a shadow map at sampling mode 0, whatever the descriptor or an
        // earlier call had set.
        m_ShadowSamplingMode = 0;
        depthFlags |= kSurfaceShadowMap;
    }
    depthFlags |= (m_Flags & kFlagSurfaceHint) != 0 ? kSurfaceHint : 0;
    depthFlags |= (m_MemorylessMode & kMemorylessDepth) != 0 ? kSurfaceMemoryless : 0;
    depthFlags |= m_DepthFormat == 0 ? kSurfaceNoDepthBuffer : 0;
    depthFlags |= !depthTexture.IsValid() && m_DepthFormat == 0 ? kSurfaceNativeDepthOrNone : 0;
    depthFlags |= m_EyeUsage != 0 ? kSurfaceEyeUsage : 0;
    if (preferredDepth != nullptr && (preferredDepth->flags & kSurfaceFailed) == 0)
        m_DepthSurface = preferredDepth;
    else
        m_DepthSurface = device.CreateRenderDepthSurface(depthTexture, m_Width, m_Height, samples, m_VolumeDepth,
                                                         m_Dimension, m_DepthFormat, depthFlags);

    // Reused surfaces skip the test of flags, because they were made earlier with flags that need
    // not match the ones worked out here.
    const bool colorReused = preferredColor != nullptr && m_ColorSurface == preferredColor;
    const bool depthReused = preferredDepth != nullptr && m_DepthSurface == preferredDepth;
    const bool resolvedOk = m_ResolvedColorSurface == nullptr || SurfaceMade(m_ResolvedColorSurface, colorFlags);
    if (!(colorReused || SurfaceMade(m_ColorSurface, colorFlags)) ||
        !(depthReused || SurfaceMade(m_DepthSurface, depthFlags)) || !resolvedOk)
    {
        ErrorStringObject("RenderTexture.Create failed", id);
        // Gives back whatever part was made, so a failed creation leaves no surfaces behind and
        // Create can be called again.
        ReleaseSurfaces();
        return false;
    }
    // The amount is remembered because the fields it is worked out from can change later.
    // ReleaseSurfaces subtracts this stored figure, which keeps the device's total balanced.
    m_EstimatedSize = GetRuntimeMemorySize();
    device.GetFrameStats().m_RenderTextureBytes += m_EstimatedSize;
    RegisterTextureID(mainID, this);
    if (m_DepthIsBindable)
        RegisterTextureID(m_SecondaryTexID, this);
    device.SetRenderSurfaceDebugName(m_ColorSurface, GetName());
    device.SetRenderSurfaceDebugName(m_DepthSurface, GetName());
    SetStoredColorSpaceNoDirty(sRGB ? 1 : 0);
    // Takes the mips in effect, not the flag: a multisampled texture ends with a mip count of 1
    // even if mips were asked for.
    UpdateTexelSizeAndMipCount(mips);
    ApplySettings();
    return true;
}

// Null stands for both no texture and a failed creation. SetActive relies on this and falls back
// to the back buffer in either case.
RenderTexture* RenderTexture::EnsureCreated(RenderTexture* texture)
{
    if (texture == nullptr)
        return nullptr;
    if (!texture->IsCreated())
        texture->Create();
    return texture->IsCreated() ? texture : nullptr;
}

void RenderTexture::Release()
{
    // A surface must not be destroyed while the device still draws into it. Any colour slot or the
    // depth slot counts as active; the texture is then reported and the back buffer bound before
    // the surfaces go.
    if (IsCreated() && IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        bool active = false;
        for (int i = 0; i < device.GetActiveRenderTargetCount() && !active; ++i)
            active = device.GetActiveRenderColorSurface(i) == m_ColorSurface;
        active = active || (m_DepthSurface != nullptr && device.GetActiveRenderDepthSurface() == m_DepthSurface);
        if (active && (m_ColorSurface != nullptr || m_DepthSurface != nullptr))
        {
            ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", GetInstanceID());
            // This may resolve the outgoing target, so it has to run while the surfaces still
            // exist.
            SetActive(nullptr);
        }
    }
    ReleaseSurfaces();
}

void RenderTexture::ReleaseAll()
{
    SetActive(nullptr);
    // Iterates over a copy, so that changes to the global list during the calls do not disturb the
    // loop.
    dynamic_array<RenderTexture*> list = GlobalList();
    for (RenderTexture* texture : list)
        texture->Release();
}

void RenderTexture::RecreateAll()
{
    SetActive(nullptr);
    dynamic_array<RenderTexture*> list = GlobalList();
    for (RenderTexture* texture : list)
    {
        // Textures without surfaces stay that way; they are created when first needed. For the
        // others Create starts from the fields as they stand, including a size that an earlier
        // creation reduced.
        if (!texture->IsCreated())
            continue;
        texture->Release();
        texture->Create();
    }
}

// Undoes a creation but keeps both texture IDs for the next one. With no surfaces at all it
// returns at once, so calling it twice does not touch the byte count again.
void RenderTexture::ReleaseSurfaces()
{
    if (m_ColorSurface == nullptr && m_ResolvedColorSurface == nullptr && m_DepthSurface == nullptr)
        return;
    const bool device = IsGfxDevicePresent();
    if (device)
        GetGfxDevice().GetFrameStats().m_RenderTextureBytes -= m_EstimatedSize;
    m_EstimatedSize = 0;
    UnregisterTextureID(GetStoredTextureID());
    // The flag tells whether the secondary ID was given to the depth surface, so it must be read
    // before it is cleared at the end.
    if (m_DepthIsBindable)
        UnregisterTextureID(m_SecondaryTexID);
    for (RenderSurfaceBase** surface : {&m_ColorSurface, &m_ResolvedColorSurface, &m_DepthSurface})
    {
        if (*surface == nullptr)
            continue;
        // The hook runs while the surface still exists, so its receiver can drop references before
        // the device destroys it. Without a device the pointers are cleared and nothing is
        // destroyed.
        if (GetRenderTextureCameraHooks().surfaceReleased != nullptr)
            GetRenderTextureCameraHooks().surfaceReleased(*surface, this);
        if (device)
            GetGfxDevice().DestroyRenderSurface(*surface);
        *surface = nullptr;
    }
    m_DepthIsBindable = false;
}

// Walks the whole list and compares all three surfaces. Back buffer surfaces belong to no texture
// and give null, which callers take as no render texture.
RenderTexture* RenderTexture::FindSurfaceOwner(const RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return nullptr;
    for (RenderTexture* texture : GlobalList())
    {
        if (texture->m_ColorSurface == surface || texture->m_DepthSurface == surface ||
            texture->m_ResolvedColorSurface == surface)
            return texture;
    }
    return nullptr;
}

// Null selects the back buffer, and so does a texture that could not be created; the call can
// still return true then. The mip level counts only for a texture with mips.
bool RenderTexture::SetActive(RenderTexture* texture, int mipLevel, int cubeFace, int depthSlice, uint32_t flags)
{
    if (!IsGfxDevicePresent())
        return false;
    texture = EnsureCreated(texture);
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    if (texture != nullptr)
    {
        color = texture->m_ColorSurface;
        depth = texture->m_DepthSurface;
        if (!texture->HasMipMap())
            mipLevel = 0;
    }
    else
    {
        GfxDevice& device = GetGfxDevice();
        color = device.GetBackBufferColorSurface();
        depth = device.GetBackBufferDepthSurface();
        mipLevel = 0;
    }
    return SetActiveSurfaces(1, &color, depth, texture, mipLevel, cubeFace, depthSlice, flags);
}

// The one path on which targets are bound here. Its order matters: the load actions are taken, the
// outgoing targets resolved while the device still reports them, the new ones bound, and viewport
// and projection flip set last.
bool RenderTexture::SetActiveSurfaces(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                                      RenderTexture* owner, int mipLevel, int cubeFace, int depthSlice, uint32_t flags)
{
    if (!IsGfxDevicePresent())
        return false;
    GfxDevice& device = GetGfxDevice();
    // At least one colour slot is always filled, also for a count of 0, and at most eight. Empty
    // slots and a missing depth take the back buffer's surfaces.
    count = std::clamp(count, 1, 8);
    RenderTargetSetup setup;
    std::memset(&setup, 0, sizeof(setup));
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceBase* color = colors != nullptr ? colors[i] : nullptr;
        setup.color[i] = color != nullptr ? color : device.GetBackBufferColorSurface();
    }
    setup.depth = depth != nullptr ? depth : device.GetBackBufferDepthSurface();
    setup.colorCount = count;
    setup.cubemapFace = cubeFace;
    setup.depthSlice = depthSlice;
    for (int i = 0; i < count; ++i)
    {
        RenderSurfaceBase* color = setup.color[i];
        if (color == nullptr)
            continue;
        // A clear request overrides the surface's own load action. The action is then put back to
        // 0, so that a value set for one bind does not carry over to the next; memoryless surfaces
        // keep theirs. Store actions are left unchanged.
        setup.colorLoadAction[i] = (flags & kRTActiveClearColor) != 0 ? 2 : color->loadAction;
        setup.colorStoreAction[i] = color->storeAction;
        if (!IsMemorylessSurface(color))
            color->loadAction = 0;
    }
    if (setup.depth != nullptr)
    {
        setup.depthLoadAction = (flags & kRTActiveClearDepth) != 0 ? 2 : setup.depth->loadAction;
        setup.depthStoreAction = setup.depth->storeAction;
        if (!IsMemorylessSurface(setup.depth))
            setup.depth->loadAction = 0;
    }
    RenderSurfaceBase* first = setup.color[0];
    const bool firstIsBackBuffer = first == nullptr || first->backBuffer != 0;
    // The first colour surface sets the limit for the whole setup: with 9 levels the mip runs from
    // 0 to 8, and a request for 12 becomes 8. The back buffer has level 0 only.
    setup.mipLevel =
        firstIsBackBuffer ? 0 : std::clamp(mipLevel, 0, std::max(MipLevelCount(first->width, first->height) - 1, 0));
    // Repacks the caller's bits for the device: bits 2 and 3 move down to 0 and 1, and bits 4 and
    // 5 stay. Without kRTActiveResolveAlways, 0x14 becomes 0x01 | 0x10 = 0x11.
    setup.flags = ((flags & kRTActiveResolveAlways) != 0 ? 0x08u : 0u) | ((flags >> 2) & 0x03u) | (flags & 0x30u);

    // Multisampled textures that stop being targets are resolved so that they can be sampled.
    if ((flags & kRTActiveNoResolve) == 0)
    {
        for (int i = 0; i < device.GetActiveRenderTargetCount(); ++i)
        {
            RenderSurfaceBase* active = device.GetActiveRenderColorSurface(i);
            bool inNew = false;
            for (int j = 0; j < count; ++j)
                inNew = inNew || setup.color[j] == active;
            // A target that stays bound is still being drawn to, so it is resolved only when
            // kRTActiveResolveAlways asks for it.
            if (inNew && (flags & kRTActiveResolveAlways) == 0)
                continue;
            RenderTexture* activeOwner = FindSurfaceOwner(active);
            if (activeOwner != nullptr && activeOwner->m_ColorSurface == active && activeOwner->m_AntiAliasing > 1 &&
                (activeOwner->m_Flags & kFlagNoResolveSurface) == 0 && activeOwner->m_ResolvedColorSurface != nullptr)
                device.ResolveColorSurface(activeOwner->m_ColorSurface, activeOwner->m_ResolvedColorSurface);
        }
    }
    device.SetRenderTargets(setup);

    // Multiple colour targets may come without an owner, in which case the first surface's texture
    // is looked up. Null means the back buffer or a surface that no texture owns, and neither
    // flips the projection.
    RenderTexture* target = firstIsBackBuffer ? nullptr : (owner != nullptr ? owner : FindSurfaceOwner(first));
    if ((flags & kRTActiveKeepViewport) == 0)
    {
        const int targetWidth = first != nullptr ? first->width : 0;
        const int targetHeight = first != nullptr ? first->height : 0;
        // The viewport shrinks with the mip level: 256 x 128 at level 3 gives 32 x 16, and at
        // level 8 gives 1 x 1, since 128 >> 8 is 0 and is raised to 1.
        const int width = std::max(1, targetWidth >> setup.mipLevel);
        const int height = std::max(1, targetHeight >> setup.mipLevel);
        RectInt viewport = {0, 0, width, height};
        // Inside this block the name target means the full rectangle that the eye viewports are
        // scaled to, and hides the texture pointer of the same name. It stays the whole screen
        // even when the camera's rectangle narrows the viewport.
        RectInt target = viewport;
        // A render texture is always drawn whole; only the back buffer follows the camera.
        if (firstIsBackBuffer)
        {
            viewport = target = ScreenViewport(device, first);
            if (const RenderingCameraRecord* camera = RenderingCamera())
            {
                const Rectf& rect = camera->pixelRect;
                viewport = RectInt{RoundfToInt(rect.x), RoundfToInt(rect.y), RoundfToInt(rect.width),
                                   RoundfToInt(rect.height)};
            }
        }
        device.SetViewport(viewport);
        if (device.GetStereoMode() != kStereoRenderingOff)
            SetEyeViewports(device, target.width, target.height);
    }
    device.SetInvertProjectionMatrix(target != nullptr && target->NeedsProjectionFlip());
    return true;
}

// An index outside the bound colour slots, or an empty slot, falls through to the depth surface's
// owner. A colour surface that no texture owns gives null without looking at depth.
RenderTexture* RenderTexture::GetActive(int index)
{
    if (!IsGfxDevicePresent())
        return nullptr;
    GfxDevice& device = GetGfxDevice();
    if (index >= 0 && index < device.GetActiveRenderTargetCount())
    {
        if (RenderSurfaceBase* color = device.GetActiveRenderColorSurface(index))
            return FindSurfaceOwner(color);
    }
    return FindSurfaceOwner(device.GetActiveRenderDepthSurface());
}

// Null means the back buffer. A texture that is not created has nothing to discard, and it is not
// created for the purpose.
void RenderTexture::DiscardContents(RenderTexture* texture, bool color, bool depth)
{
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    if (texture == nullptr)
    {
        RenderSurfaceBase* backColor = device.GetBackBufferColorSurface();
        RenderSurfaceBase* backDepth = device.GetBackBufferDepthSurface();
        if (color && backColor != nullptr)
            device.DiscardContents(backColor);
        if (depth && backDepth != nullptr)
            device.DiscardContents(backDepth);
        return;
    }
    if (!texture->IsCreated())
        return;
    // The colour contents may lie in two surfaces, the multisampled one and its resolved copy, and
    // both are dropped.
    if (color)
    {
        if (texture->m_ColorSurface != nullptr)
            device.DiscardContents(texture->m_ColorSurface);
        if (texture->m_ResolvedColorSurface != nullptr)
            device.DiscardContents(texture->m_ResolvedColorSurface);
    }
    if (depth && texture->m_DepthSurface != nullptr)
        device.DiscardContents(texture->m_DepthSurface);
}

// Writes into the target's main colour surface, not its resolved one. Neither texture is created
// on demand; if one has no surfaces, nothing happens.
void RenderTexture::ResolveAntiAliasedSurface(RenderTexture& target)
{
    if (target.m_ColorSurface == nullptr || m_ColorSurface == nullptr || !IsGfxDevicePresent())
        return;
    GetGfxDevice().ResolveColorSurface(m_ColorSurface, target.m_ColorSurface);
}

void RenderTexture::ClipRect(int& x, int& y, int& width, int& height) const
{
    // A negative start is cut off together with the part of the size that lies before 0: x = -10
    // with width 100 becomes x = 0 with width 90.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
}

// Creates the texture if need be, then copies from whatever target is bound. With anti-aliasing
// above 1 the copy goes to the resolved surface, and nothing is copied when there is none.
void RenderTexture::CopyFromCurrentTarget(RenderTexture& texture, int x, int y, int width, int height)
{
    if (!texture.Create())
        return;
    RenderSurfaceBase* destination =
        texture.m_AntiAliasing > 1 ? texture.m_ResolvedColorSurface : texture.m_ColorSurface;
    if (destination == nullptr)
        return;
    texture.ClipRect(x, y, width, height);
    GrabPixels(destination, texture.m_DepthSurface, x, y, width, height);
}

void RenderTexture::GrabPixels(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width, int height)
{
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    device.GrabIntoRenderTexture(color, depth, x, y, width, height);
    // The copy is counted in the frame statistics as a render target switch.
    ++device.GetFrameStats().m_Draw.renderTargetSwitches;
}

void RegisterRenderTextureClass(TypeRegistry& registry)
{
    RenderTexture::RegisterClassType(registry);
}
