#pragma once
// MTLTexture: a texture of the kit, a Vulkan image kept in the general layout. Made by
// MTLDevice::NewTexture from a descriptor (every texture type, storage mode and usage), or as a
// view of another texture (NewTextureView) sharing its image over a window of its levels and
// slices. ReplaceRegion and GetBytes copy texels in and out synchronously, as Metal's do, for
// textures the CPU may reach (shared and managed storage, one sample).
//
// Formats lavapipe lacks keep their Metal number in every query and are stored in a format it
// has: A8Unorm as R8 sampled (0, 0, 0, r); ABGR4Unorm as a 4444 format with red and blue
// swizzled back; R8 and RG8 in sRGB, and GBGR422, as RGBA8 the kit converts to and from; the
// compressed formats lavapipe cannot sample (PVRTC, ETC2 and EAC, ASTC) as RGBA8 decoded by the
// texture decoder the device layer installs (MTLSetTextureDecoder); a compressed format the
// decoder does not take cannot be made (NewTexture answers null), as on a device without it.
// GetBytes gives such a texture's decoded RGBA8 texels.
//
// Slices: array element for array textures, face for cube maps, face + 6 x cube for cube
// arrays; the depth of a 3D texture is addressed by the region's z. Bad arguments are logged
// and change nothing. Any thread, one call at a time per texture.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"

#include <cstddef>
#include <string>

class MTLDevice;
class MTLTextureDescriptor;
struct VkImage_T;
struct VkImageView_T;

// Decodes width x height texels of a compressed format's blocks (size bytes) into RGBA8 rows,
// top row first; with null blocks it only answers whether it takes the format.
typedef bool (*MTLTextureDecoder)(MTLPixelFormat format, const void* blocks, size_t size, uint32_t width,
                                  uint32_t height, uint8_t* rgba);
void MTLSetTextureDecoder(MTLTextureDecoder decoder);
// The Vulkan format (VkFormat) the kit keeps a pixel format's texels in; 0 (undefined) for a
// format the kit cannot make.
int MTLGetVulkanStorageFormat(MTLPixelFormat format);

class MTLTexture : public MTLObject
{
public:
    // Null, logged, for a descriptor Vulkan or the kit cannot make.
    static MTLTexture* Create(MTLDevice* device, const MTLTextureDescriptor& descriptor);

    void ReplaceRegion(MTLRegion region, uint32_t level, uint32_t slice, const void* bytes, size_t bytesPerRow,
                       size_t bytesPerImage);
    void ReplaceRegion(MTLRegion region, uint32_t level, const void* bytes, size_t bytesPerRow)
    {
        ReplaceRegion(region, level, 0, bytes, bytesPerRow, 0);
    }
    void GetBytes(void* bytes, size_t bytesPerRow, size_t bytesPerImage, MTLRegion region, uint32_t level,
                  uint32_t slice) const;
    // A view in a format whose texels have the same size, over levels [first, first + count)
    // and slices likewise; owned by the caller; null, logged, when it cannot be made.
    MTLTexture* NewTextureView(MTLPixelFormat format, MTLTextureType type, uint32_t firstLevel, uint32_t levelCount,
                               uint32_t firstSlice, uint32_t sliceCount);
    MTLTexture* NewTextureView(MTLPixelFormat format)
    {
        return NewTextureView(format, m_Type, 0, m_LevelCount, 0, m_ArrayLength);
    }

    MTLTextureType GetTextureType() const { return m_Type; }
    MTLPixelFormat GetPixelFormat() const { return m_Format; }
    uint32_t GetWidth() const { return m_Width; }
    uint32_t GetHeight() const { return m_Height; }
    uint32_t GetDepth() const { return m_Depth; }
    uint32_t GetMipmapLevelCount() const { return m_LevelCount; }
    uint32_t GetArrayLength() const { return m_ArrayLength; }
    uint32_t GetSampleCount() const { return m_SampleCount; }
    MTLStorageMode GetStorageMode() const { return m_StorageMode; }
    uint32_t GetUsage() const { return m_Usage; }
    MTLTexture* GetParentTexture() const { return m_Parent; }
    // A view's first level and slice in its parent's image (0 for a texture of its own).
    uint32_t GetParentRelativeLevel() const { return m_BaseLevel; }
    uint32_t GetParentRelativeSlice() const { return m_BaseSlice; }
    MTLDevice* GetDevice() const { return m_Device; }
    // A drawable's texture that only render passes may use (no read-back or copy from it).
    void SetFramebufferOnly(bool framebufferOnly) { m_FramebufferOnly = framebufferOnly; }
    bool IsFramebufferOnly() const { return m_FramebufferOnly; }
    void SetLabel(const char* label) { m_Label = label != nullptr ? label : ""; }
    const char* GetLabel() const { return m_Label.c_str(); }

    // The Metal slices of the texture (cube faces counted).
    uint32_t GetSliceCount() const;
    // The Vulkan format texels are stored in, and whether the kit converts into it.
    int GetStorageFormat() const;
    bool IsStoredConverted() const;
    VkImage_T* GetVulkanImage() const;
    // Depth, stencil or both aspects (VkImageAspectFlags) of the format; colour for the others.
    uint32_t GetVulkanAspects() const;
    // The view shaders sample the whole texture through (its swizzle applied), made on first use
    // and kept with the texture; null, logged, when Vulkan refuses it.
    VkImageView_T* GetSampledView();
    // The view a kernel writes the first level through (cube faces as array slices), made on
    // first use; null, logged, for a texture not made for shader writes, memoryless or
    // multisampled, one the kit converts, or a depth or stencil one. Another level is written
    // through a view of the texture that starts there.
    VkImageView_T* GetStorageView();
    // A new view of one level and slice (or depth plane of a 3D texture) for a render pass to
    // draw into, owned by the caller (vkDestroyImageView); null, logged, when it cannot be made.
    VkImageView_T* NewAttachmentView(uint32_t level, uint32_t slice, uint32_t depthPlane, uint32_t aspects) const;
    // A Depth32Float texture drawn together with a separate Stencil8 texture: Vulkan renders
    // both aspects into one image, this texture's own combined twin of its size, levels and
    // slices, made on first use (again for another stencil texture); null when it cannot be made.
    MTLTexture* GetDepthStencilPair(MTLTexture* stencil);

private:
    MTLTexture(MTLDevice* device, const MTLTextureDescriptor& descriptor);
    ~MTLTexture() override;
    bool CheckAccess(const char* call, const MTLRegion& region, uint32_t level, uint32_t slice) const;

    MTLDevice* m_Device;
    MTLTexture* m_Parent = nullptr; // retained by a view
    struct Storage;
    Storage* m_Storage = nullptr; // the image; shared with views through the parent
    MTLTextureType m_Type;
    MTLPixelFormat m_Format;
    uint32_t m_Width, m_Height, m_Depth;
    uint32_t m_LevelCount, m_ArrayLength, m_SampleCount;
    MTLStorageMode m_StorageMode;
    uint32_t m_Usage;
    uint32_t m_BaseLevel = 0;
    uint32_t m_BaseSlice = 0;
    bool m_FramebufferOnly = false;
    VkImageView_T* m_SampledView = nullptr;
    VkImageView_T* m_StorageView = nullptr;
    MTLTexture* m_Pair = nullptr;                // retained
    const MTLTexture* m_PairedStencil = nullptr; // compared, never used
    std::string m_Label;
};
