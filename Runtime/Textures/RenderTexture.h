#pragma once
// RenderTexture: the texture the graphics device renders into. It carries a descriptor (size,
// anti-aliasing, volume depth, colour and depth formats, dimension, shadow sampling mode, eye
// usage, flags, memoryless mode) that can be changed only while it has no device surfaces.
// Create checks the descriptor against the device's capabilities, degrades what the device
// cannot do (a size too large is halved, a sample count the format lacks is lowered, mips
// without support are dropped) and makes up to three surfaces: colour, resolved colour for a
// multisampled texture that cannot be sampled directly, and depth. One set of surfaces is the
// active target (SetActive / GetActive); the back buffer stands for "no render texture".
//
// Every created or loaded render texture is in one global list (ReleaseAll walks it), and every
// surface a render texture made maps back to it, so GetActive answers from the device's targets.
// While created, the texture's memory estimate is part of the device's render-texture total.
//
// Stored form, after the NamedObject part: "m_Width", "m_Height", "m_AntiAliasing",
// "m_DepthFormat", "m_ColorFormat", "m_MipMap", "m_GenerateMips", "m_SRGB" (then aligned),
// "m_TextureSettings", "m_Dimension", "m_VolumeDepth". Surfaces are never stored.
//
// Threads: main thread, like the device it talks to. Failures (a refused setter, a descriptor
// the device cannot make, a surface it could not back) are logged with the instance id and
// answered with false; a texture whose Create failed has no surfaces.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Textures/Texture.h"

#include <cstdint>

class Camera;
class RenderTexture;
struct RenderTextureDesc;
struct RenderSurfaceBase;
class TypeRegistry;

// What render textures tell the cameras, installed by the camera layer (all null without it).
// What they need to know of the camera being rendered they read from the RenderingCameraRecord.
struct RenderTextureCameraHooks
{
    // Before a surface of the texture is destroyed: cameras drop what they cached of it.
    void (*surfaceReleased)(RenderSurfaceBase* surface, RenderTexture* owner);
    // At a render texture's cleanup: cameras that target it lose their target.
    void (*textureDestroyed)(RenderTexture& texture);
};
VIREL_DECLARE_HOOK_TABLE(RenderTextureCameraHooks);

// What render textures need of the screen, installed by the platform layer (null without it).
struct RenderTextureScreenHooks
{
    // The screen's size in pixels; false when unknown (the back buffer's own size, or the
    // device's screen parameters, stand in then).
    bool (*getScreenSize)(int& width, int& height);
};
VIREL_DECLARE_HOOK_TABLE(RenderTextureScreenHooks);

// SetActive flags.
enum RenderTextureActiveFlags : uint32_t
{
    kRTActiveKeepViewport = 1 << 0,
    kRTActiveResolveAlways = 1 << 1,
    kRTActiveClearColor = 1 << 2,
    kRTActiveClearDepth = 1 << 3,
    kRTActiveNoResolve = 1 << 5,
};

class RenderTexture : public Texture
{
    VIREL_DECLARE_OBJECT_CLASS(RenderTexture, Texture)
    VIREL_DECLARE_SERIALIZE(RenderTexture)
    static constexpr int32_t kPersistentTypeID = 84;

    // Flag bits of the descriptor.
    enum Flags : uint32_t
    {
        kFlagMipMap = 1 << 0,
        kFlagGenerateMips = 1 << 1,
        kFlagSRGB = 1 << 2,
        kFlagNoAniso = 1 << 3,
        kFlagRandomWrite = 1 << 4,
        kFlagCreatedFromScript = 1 << 5,
        kFlagSurfaceHint = 1 << 6,
        kFlagRenderFlipped = 1 << 7,
        kFlagNoResolveSurface = 1 << 8,
        kFlagBindMultisampledDepth = 1 << 9,
    };
    // Memoryless-mode bits.
    enum Memoryless : int32_t
    {
        kMemorylessColor = 1,
        kMemorylessDepth = 2,
        kMemorylessMSAA = 4,
    };

    RenderTexture(MemoryLabel label, ObjectCreationMode mode);
    ~RenderTexture() override;
    // Releases the surfaces, tells the cameras, leaves the global list and the id registry.
    void MainThreadCleanup() override;
    // Clamps the stored descriptor into range and enters the global list; makes no surface.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // The memory estimate times the samples.
    int64_t GetRuntimeMemorySize() const override;
    void ApplySettings() override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Refused, with a logged error, once the texture has surfaces (see the source for which
    // ones refuse an unchanged value too).
    bool SetWidth(int width);
    bool SetHeight(int height);
    bool SetAntiAliasing(int samples);
    bool SetVolumeDepth(int depth);
    bool SetDimension(int dimension);
    // A render-texture format code (7 and 9: the device's default and default HDR formats).
    bool SetColorFormat(int format);
    // 0 none, 1 16-bit, 2 24-bit with stencil.
    bool SetDepthFormat(int format);
    bool SetUseMipMap(bool mipmap);
    bool SetAutoGenerateMips(bool generate);
    bool SetSRGBReadWrite(bool sRGB);
    // Only for a shadow-map texture; allowed after creation.
    void SetShadowSamplingMode(int mode);
    void SetEyeUsage(int usage) { m_EyeUsage = usage; }
    void SetMemorylessMode(int mode) { m_MemorylessMode = mode; }
    void SetRandomWrite(bool randomWrite);
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    // Takes the whole descriptor, through the setters so that their checks apply; refused once
    // the texture has surfaces.
    bool SetRenderTextureDesc(const RenderTextureDesc& desc);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetAntiAliasing() const { return m_AntiAliasing; }
    int GetVolumeDepth() const { return m_VolumeDepth; }
    int GetColorFormat() const { return m_ColorFormat; }
    int GetDepthFormat() const { return m_DepthFormat; }
    uint32_t GetFlags() const { return m_Flags; }
    int GetMemorylessMode() const { return m_MemorylessMode; }
    bool IsDepthBindable() const { return m_DepthIsBindable; }
    TextureHandle GetSecondaryTexture() const { return m_SecondaryTexID; }
    int64_t GetEstimatedMemorySize() const { return m_EstimatedSize; }

    int GetDimension() const override { return m_Dimension; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int GetDepth() const override;
    int GetShadowSamplingMode() const override { return m_ShadowSamplingMode; }
    int GetEyeUsage() const override { return m_EyeUsage; }
    bool HasDepthFormat() const override;
    bool IsColorMemoryless() const { return (m_MemorylessMode & kMemorylessColor) != 0; }
    bool GetIsReadable() const override { return true; }

    // Creates the surfaces when there are none (true at once when there are).
    bool Create() { return CreateWithSurfaces(nullptr, nullptr); }
    // The same, reusing the given surfaces where they are usable (one whose flags carry 0x40,
    // a failed creation, is not).
    bool CreateWithSurfaces(RenderSurfaceBase* preferredColor, RenderSurfaceBase* preferredDepth);
    // The texture once it has surfaces (created first when needed), else null.
    static RenderTexture* EnsureCreated(RenderTexture* texture);
    // Destroys the surfaces; the back buffer becomes the target first when this one is active.
    void Release();
    // The back buffer becomes the target and every render texture is released.
    static void ReleaseAll();
    // After the device lost its objects: the back buffer becomes the target and every render
    // texture that had surfaces is released and created again; the others stay without.
    static void RecreateAll();
    bool IsCreated() const { return m_ColorSurface != nullptr || m_DepthSurface != nullptr; }
    RenderSurfaceBase* GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceBase* GetResolvedColorSurface() const { return m_ResolvedColorSurface; }
    RenderSurfaceBase* GetDepthSurface() const { return m_DepthSurface; }

    // Makes the texture's surfaces (created first when needed), or with null (or a texture that
    // cannot be created) the back buffer's, the device's render targets. False when there is no
    // device.
    static bool SetActive(RenderTexture* texture, int mipLevel = 0, int cubeFace = -1, int depthSlice = -1,
                          uint32_t flags = 0);
    static bool SetActiveSurfaces(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                                  RenderTexture* owner, int mipLevel, int cubeFace, int depthSlice, uint32_t flags);
    // The render texture owning the active colour target at the index (or, with none there, the
    // active depth target); null for the back buffer.
    static RenderTexture* GetActive(int index = 0);
    // The render texture a surface belongs to, or null.
    static RenderTexture* FindSurfaceOwner(const RenderSurfaceBase* surface);

    // Asks the device to drop the contents of the colour (and resolved) and/or depth surfaces;
    // null stands for the back buffer.
    static void DiscardContents(RenderTexture* texture, bool color, bool depth);
    // Resolves this texture's multisampled colour surface into the target's colour surface.
    void ResolveAntiAliasedSurface(RenderTexture& target);
    // Copies the rectangle of the current target into the texture (created first when needed).
    static void CopyFromCurrentTarget(RenderTexture& texture, int x, int y, int width, int height);
    // The same device grab into given surfaces, without any check.
    static void GrabPixels(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width, int height);
    // A negative origin shortens the side and becomes 0; each side is limited to the texture's.
    void ClipRect(int& x, int& y, int& width, int& height) const;
    // sRGB reads and writes: the flag set, a linear project, and not the default HDR format.
    bool UsesSRGBReadWrite() const;
    // Whether the device's projection is inverted while this texture is the target.
    bool NeedsProjectionFlip() const;
    // Colour bytes per pixel of a render-texture format code (4 for an unknown one).
    static int GetColorBytesPerPixel(int format);
    // The number of render textures in the global list (tests and statistics).
    static int GetLiveCount();

private:
    void ReleaseSurfaces();
    void UpdateTexelSizeAndMipCount(bool mipmaps);
    bool RefuseOnceCreated(const char* message) const;
    bool IsNativeDepthTexture() const;
    int64_t ComputeMemoryEstimate(bool mipmaps) const;
    void EnterGlobalList();
    void LeaveGlobalList();

    int m_Width = 256;
    int m_Height = 256;
    int m_AntiAliasing = 1;
    int m_VolumeDepth = 1;
    int m_ColorFormat = 0;
    int m_DepthFormat = 2;
    int m_Dimension = kTexDim2D;
    int m_ShadowSamplingMode = 2;
    int m_EyeUsage = 0;
    uint32_t m_Flags = kFlagGenerateMips | kFlagRenderFlipped;
    int m_MemorylessMode = 0;
    TextureHandle m_SecondaryTexID = TextureHandle();
    RenderSurfaceBase* m_ColorSurface = nullptr;
    RenderSurfaceBase* m_ResolvedColorSurface = nullptr;
    RenderSurfaceBase* m_DepthSurface = nullptr;
    int64_t m_EstimatedSize = 0;
    bool m_InGlobalList = false;
    bool m_DepthIsBindable = false;
    bool m_ColorSurfaceExtraFlag = false;
    bool m_MipsInEffect = false;
};

void RegisterRenderTextureClass(TypeRegistry& registry);
