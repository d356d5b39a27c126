#pragma once
// Texture: the base of every texture kind. It holds what they share: the sampler settings
// (GLTextureSettings, which it turns into the device's sampler state), the texture's id on the
// device (taken from the device's id counter when the texture is made, given back when it is
// cleaned up), the stored texel size and mip count, the colour space of the data, the usage mode
// and the reference to pixels kept in a resource file (m_StreamData). It also holds the
// engine-wide texture state: the registry from device id to texture, the global mip limit (the
// number of top levels uploads leave out), the anisotropic-filtering mode with its limits, and
// the default texture of each dimension with the binding a shader takes from it when a property
// holds no texture (GetDefaultTexEnv).
//
// The setters apply the settings to the device only when a value really changes, so that a
// repeated value costs nothing. Texture serializes no field of its own: each kind writes its
// settings and stream reference itself.
//
// Threads: everything here is main-thread state and is not locked, except the id counter,
// which the device makes safe from any thread. Failures are logged; nothing throws.

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Serialize/StreamingInfo.h"

#include <cstdint>

class GfxDevice;
class TexturePixelData;
struct AsyncUploadTextureRequest;
struct ImageRef;
struct ShaderPropertyTexture;

// The sampler settings every texture stores (serialized as "GLTextureSettings", version 2).
struct GLTextureSettings
{
    int32_t m_FilterMode = 1; // 0 point, 1 bilinear, 2 trilinear
    int32_t m_Aniso = 1;      // 0 none
    float m_MipBias = 0.0f;
    int32_t m_WrapU = 0; // 0 repeat, 1 clamp, 2 mirror, 3 mirror once
    int32_t m_WrapV = 0;
    int32_t m_WrapW = 0;

    // Sends the settings to the device as the sampler state of the id, adjusted to what the
    // device and the texture can do: clamped on a device without full non-power-of-two support
    // (npot, 2D), mirror for an unsupported mirror once (with a warning), bilinear for trilinear
    // without mips, and the anisotropy within the engine's limits.
    void Apply(GfxDevice& device, TextureHandle texture, int dimension, bool hasMips, int colorSpace,
               int shadowSamplingMode, bool npot) const;
    // Filter and wrap codes into their ranges (after loading).
    void CheckConsistency();
    // Point filtering for the formats the device cannot filter.
    void InvalidateForTextureFormat(int textureFormat);
    void InvalidateForRenderTextureFormat(int renderTextureFormat);

    static const char* GetTypeString() { return "GLTextureSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapU, "m_WrapU");
        transfer.Transfer(m_WrapV, "m_WrapV");
        transfer.Transfer(m_WrapW, "m_WrapW");
    }
};

class Texture : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Texture, NamedObject)
    static constexpr int32_t kPersistentTypeID = 27;

    Texture(MemoryLabel label, ObjectCreationMode mode);
    ~Texture() override;
    // Removes the id from the registry and from the global shader properties and gives it back.
    void MainThreadCleanup() override;
    void CheckConsistency() override;
    void Reset() override;
    // A changed name becomes the device texture's debug name.
    void SetName(const char* name) override;
    bool HasAssetClassFlag() const override { return true; }

    // Pushes the settings to the device.
    virtual void ApplySettings();
    // The id a shader binds; the stored main id unless a kind says otherwise.
    virtual TextureHandle GetTextureID() const { return m_TexID; }
    TextureHandle GetStoredTextureID() const { return m_TexID; }
    void SetStoredTextureID(TextureHandle texture) { m_TexID = texture; }
    virtual int GetSecondaryTextureID() const { return 0; }
    virtual int GetGPUWidth() const { return GetDataWidth(); }
    virtual int GetGPUHeight() const { return GetDataHeight(); }
    // 1 / GPU width and 1 / GPU height (1 for an empty side) unless a kind stores its own.
    virtual Vector2f GetTexelSize() const;
    virtual bool HasMipMap() const { return m_MipCount > 1; }
    virtual int GetMipmapCount() const { return m_MipCount; }
    // 2 (leave the comparison as it is) for everything but shadow-map render textures.
    virtual int GetShadowSamplingMode() const { return 2; }
    virtual bool HasDepthFormat() const { return false; }
    virtual bool IsNonPowerOfTwoSupported() const { return false; }
    // Whether the GPU copy can be rebuilt once dropped.
    virtual bool IsReloadable() const { return true; }
    virtual int GetDataWidth() const = 0;
    virtual int GetDataHeight() const = 0;
    virtual int GetDepth() const { return 1; }
    virtual int GetDimension() const = 0;
    virtual int GetEyeUsage() const { return 0; }
    // Finishes an upload of pixels kept in a resource file; false when the texture has none.
    virtual bool CompleteAsyncUpload();
    // Adds the kind's file range, sizes and layout to a request the base has filled; false when
    // the kind cannot be uploaded through the queue (nothing is submitted then).
    virtual bool PrepareAsyncUpload(AsyncUploadTextureRequest& /*request*/, int /*levelsToSkip*/) { return false; }
    virtual bool GetIsReadable() const { return true; }
    // Drops and rebuilds the GPU copy; kinds without one do nothing.
    virtual void UnloadFromGfxDevice(bool /*force*/) {}
    virtual void UploadToGfxDevice() {}
    // Copies one image into a CPU image (the best-fitting level when chooseLevel is set).
    virtual bool ExtractImage(ImageRef& /*destination*/, int /*blitMode*/, bool /*chooseLevel*/, int /*image*/)
    {
        return false;
    }

    // The texel size with its sign: negative Y while the texture is marked flipped.
    float GetTexelSizeX() const { return GetTexelSize().x; }
    float GetTexelSizeY() const;
    // positive false marks the texture's rows as flipped, as a render texture's are on a device
    // that flips texture coordinates; a device that never flips them keeps the sign positive.
    void SetTexelSizeYSign(bool positive);
    // True when the texture binds as none (no data on the device).
    virtual bool BindsNothing() const { return false; }

    // Each stores the value and applies the settings only when it changed.
    void SetFilterMode(int mode);
    void SetAnisoLevel(int level);
    // U, V and W together.
    void SetWrapMode(int mode);
    void SetUsageMode(int usageMode);
    void SetColorSpaceOfData(int colorSpace);
    // Stores the colour space without applying anything.
    void SetStoredColorSpaceNoDirty(int colorSpace) { m_ColorSpace = colorSpace; }
    int GetFilterMode() const { return m_TextureSettings.m_FilterMode; }
    int GetAnisoLevel() const { return m_TextureSettings.m_Aniso; }
    int GetWrapMode() const { return m_TextureSettings.m_WrapU; }
    int GetUsageMode() const { return m_UsageMode; }
    // 1 when the data is sRGB-encoded.
    int GetStoredColorSpace() const { return m_ColorSpace; }
    // The colour space the device is told: the stored one under a linear project, else 0.
    int GetActiveTextureColorSpace() const;
    GLTextureSettings& GetSettings() { return m_TextureSettings; }
    const GLTextureSettings& GetSettings() const { return m_TextureSettings; }
    const StreamingInfo& GetStreamData() const { return m_StreamData; }

    // Queues the upload of pixels kept in a resource file (the threaded part of after-load);
    // nothing for an empty stream path.
    void QueueAsyncUpload(int kind, int count);
    // The submitted request and the fence it had then (null and 0 when none was submitted).
    const AsyncUploadTextureRequest* GetAsyncUploadRequest() const { return m_AsyncUploadRequest; }
    uint32_t GetAsyncUploadFence() const { return m_AsyncUploadFence; }

    // The id registry: every uploaded id (main and secondary) and every created render texture.
    static Texture* FindTextureByID(TextureHandle texture);
    static void RegisterTextureID(TextureHandle texture, Texture* owner);
    static void UnregisterTextureID(TextureHandle texture);
    static size_t GetRegisteredTextureIDCount();

    // The number of top mip levels uploads leave out (the quality settings set it). A changed
    // limit with reupload rebuilds every reloadable texture's GPU copy and refreshes the sprites.
    static int GetGlobalMipmapLimit();
    static void SetGlobalMipmapLimit(int limit, bool reupload);
    // Rebuilds the GPU copies of every loaded texture (a device reset): unload (forced as
    // given) and reload, in instance-id order, then the sprites' refresh.
    static void ReloadAll(bool unload, bool reload, bool force);
    // 0 off, 1 per texture, 2 forced on; every loaded texture applies its settings again.
    static void SetAnisotropicMode(int mode);
    static void SetAnisotropicMode(int mode, bool force);
    static int GetAnisotropicMode();
    static void SetAnisoLimits(int minimum, int maximum);
    static void GetAnisoLimits(int& minimum, int& maximum);
    // Called for every loaded sprite after the GPU copies were rebuilt; the sprites' library
    // installs it (null: nothing to refresh).
    typedef void (*RefreshSpritesFunction)();
    static void SetRefreshSpritesHook(RefreshSpritesFunction hook);

    // True when the texture is stored in a file the persistent manager still has open.
    bool CanReloadFromDisk() const;
    // Reads the texture again from its file, keeping its settings, usage mode and colour space;
    // false (the caller uploads from memory) when it has CPU pixels or is readable.
    bool ReloadFromDiskKeepingSettings(bool hasCPUPixels, bool readable);

    static Texture* GetDefaultTexture(int dimension);
    // Registers (or with null clears) the default texture of a dimension.
    static void SetDefaultTexture(int dimension, Texture* texture);

    // The engine-wide state back to its start (the library's cleanup record and tests).
    static void ResetGlobalTextureState();

protected:
    void SetTexelSize(float x, float y)
    {
        m_TexelSize.x = x;
        m_TexelSize.y = y;
    }
    Vector2f GetStoredTexelSize() const { return m_TexelSize; }
    void SetMipCount(int count) { m_MipCount = count; }
    // Stores the usage mode without applying anything (reads of the stored form).
    void SetStoredUsageMode(int usageMode) { m_UsageMode = usageMode; }
    // Applies the settings to one id: npot, the dimension and has-mips as the caller knows them.
    void ApplySettingsToID(TextureHandle texture, bool hasMips, bool npot);
    // Lets a still pending streamed upload finish (before the device copies are deleted).
    void FinishPendingAsyncUpload();

    GLTextureSettings m_TextureSettings;
    StreamingInfo m_StreamData;
    AsyncUploadTextureRequest* m_AsyncUploadRequest = nullptr;
    uint32_t m_AsyncUploadFence = 0;

private:
    TextureHandle m_TexID = TextureHandle();
    int m_UsageMode = 0;
    int m_ColorSpace = 0;
    Vector2f m_TexelSize;
    int m_MipCount = 1;
    bool m_TexelSizeYFlipped = false;
};

// The texture value a shader parameter of the dimension binds when nothing holds a texture: the
// registered default texture's id with the dimension, or id 0 (the device binds none) when no
// default is registered. Dimension 1 (any) takes the 2D default. The record stays valid until the
// next call for the same dimension; main thread.
const ShaderPropertyTexture* GetDefaultTexEnv(int dimension);
// The id of the registered default texture of the dimension, none when there is none.
TextureHandle GetDefaultTextureIDForDimension(int dimension);
// Points the device's default-texture hooks at the table above, or takes them away again.
void InstallDefaultTextureHooks();
void RemoveDefaultTextureHooks();
