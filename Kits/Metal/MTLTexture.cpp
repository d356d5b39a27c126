/*
 * Keeps Metal textures as Vulkan images and moves texels between them and the CPU. A format table
 * decides whether texels are stored as they come, widened to RGBA8, decoded to RGBA8 or kept as
 * depth and stencil. Create checks the descriptor, makes the image and puts it in the general
 * layout, which the later copies and barriers count on. ReplaceRegion and GetBytes pass
 * CheckAccess, then go through a mapped staging buffer and one immediate command buffer. Texture
 * views share the storage of the texture that owns the image and hold a reference to it.
 */
#include "Kits/Metal/MTLTexture.h"

#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <atomic>
#include <cstring>

namespace
{
// One decoder for the whole process. The release store and acquire loads let a thread that sees
// the new decoder also see whatever was set up before it was installed. While it is null, Create
// refuses the kStoreDecoded formats.
std::atomic<MTLTextureDecoder> s_Decoder{nullptr};

// The kind picks the copy path in ReplaceRegion and GetBytes. ExpandRow and PackRow treat whatever
// is neither kStoreExpandR8 nor kStoreExpandRG8 as GBGR, so a new expanding kind needs its own
// branch in both.
enum StoreKind
{
    kStoreNative,       // the bytes as they are
    kStoreExpandR8,     // one byte a texel, stored RGBA8 (r, 0, 0, 1)
    kStoreExpandRG8,    // two bytes a texel, stored RGBA8 (r, g, 0, 1)
    kStoreExpandGBGR,   // G0 B G1 R for two texels, stored RGBA8
    kStoreDecoded,      // compressed blocks, stored decoded RGBA8
    kStoreDepthStencil, // no CPU access
};

// The block fields describe the caller's data and the Vulkan format describes the image; for
// converted kinds the two differ. An R8 sRGB texel is one byte to the caller and four in the
// image. Uncompressed formats count as blocks of 1 x 1.
struct FormatInfo
{
    MTLPixelFormat metal;
    VkFormat vulkan;
    StoreKind kind;
    uint8_t blockWidth, blockHeight;
    uint8_t bytesPerBlock; // of the Metal format's own texels
    VkComponentMapping swizzle;
};

constexpr VkComponentMapping kIdentity = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                          VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
// A8 is kept in a red-only image, so a sampled view must move red into alpha and give zero for the
// colours: a stored 200 reads as (0, 0, 0, 200/255).
constexpr VkComponentMapping kAlphaFromRed = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                                              VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R};
constexpr VkComponentMapping kRedBlueSwapped = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R,
                                                VK_COMPONENT_SWIZZLE_A};

#define NATIVE(metal, vulkan, bytes)                                                                                   \
    {                                                                                                                  \
        MTLPixelFormat(metal), vulkan, kStoreNative, 1, 1, bytes, kIdentity                                            \
    }
// For compressed blocks with equal sides that stay compressed in the image. The size is in texels
// and the bytes are for a whole block, so BC1 is 4 x 4 texels in 8 bytes.
#define BLOCKS(metal, vulkan, size, bytes)                                                                             \
    {                                                                                                                  \
        MTLPixelFormat(metal), vulkan, kStoreNative, size, size, bytes, kIdentity                                      \
    }
// The decoder's RGBA8 output is stored unchanged; the srgb flag only picks the image format, and
// with it whether sampling converts the colours to linear.
#define DECODED(metal, srgb, width, height, bytes)                                                                     \
    {                                                                                                                  \
        MTLPixelFormat(metal), srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, kStoreDecoded, width,        \
            height, bytes, kIdentity                                                                                   \
    }
// Makes two table rows, the linear format and its sRGB twin. ASTC blocks take 16 bytes whatever
// their size in texels.
#define ASTC(linear, srgb, size) DECODED(linear, false, size, size, 16), DECODED(srgb, true, size, size, 16)

// FindFormat returns the first match, so a Metal format should stand here once. A format missing
// here is refused by Create and NewTextureView, and MTLGetVulkanStorageFormat answers
// VK_FORMAT_UNDEFINED for it.
const FormatInfo kFormats[] = {
    {MTLPixelFormatA8Unorm, VK_FORMAT_R8_UNORM, kStoreNative, 1, 1, 1, kAlphaFromRed},
    NATIVE(10, VK_FORMAT_R8_UNORM, 1),
    {MTLPixelFormatR8Unorm_sRGB, VK_FORMAT_R8G8B8A8_SRGB, kStoreExpandR8, 1, 1, 1, kIdentity},
    NATIVE(20, VK_FORMAT_R16_UNORM, 2),
    NATIVE(25, VK_FORMAT_R16_SFLOAT, 2),
    NATIVE(30, VK_FORMAT_R8G8_UNORM, 2),
    {MTLPixelFormatRG8Unorm_sRGB, VK_FORMAT_R8G8B8A8_SRGB, kStoreExpandRG8, 1, 1, 2, kIdentity},
    NATIVE(40, VK_FORMAT_R5G6B5_UNORM_PACK16, 2),
    {MTLPixelFormatABGR4Unorm, VK_FORMAT_B4G4R4A4_UNORM_PACK16, kStoreNative, 1, 1, 2, kRedBlueSwapped},
    NATIVE(55, VK_FORMAT_R32_SFLOAT, 4),
    NATIVE(65, VK_FORMAT_R16G16_SFLOAT, 4),
    NATIVE(70, VK_FORMAT_R8G8B8A8_UNORM, 4),
    NATIVE(71, VK_FORMAT_R8G8B8A8_SRGB, 4),
    NATIVE(80, VK_FORMAT_B8G8R8A8_UNORM, 4),
    NATIVE(81, VK_FORMAT_B8G8R8A8_SRGB, 4),
    NATIVE(90, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4),
    NATIVE(92, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4),
    NATIVE(93, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4),
    NATIVE(105, VK_FORMAT_R32G32_SFLOAT, 8),
    NATIVE(115, VK_FORMAT_R16G16B16A16_SFLOAT, 8),
    NATIVE(125, VK_FORMAT_R32G32B32A32_SFLOAT, 16),
    BLOCKS(130, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 4, 8),
    BLOCKS(131, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 4, 8),
    BLOCKS(132, VK_FORMAT_BC2_UNORM_BLOCK, 4, 16),
    BLOCKS(133, VK_FORMAT_BC2_SRGB_BLOCK, 4, 16),
    BLOCKS(134, VK_FORMAT_BC3_UNORM_BLOCK, 4, 16),
    BLOCKS(135, VK_FORMAT_BC3_SRGB_BLOCK, 4, 16),
    DECODED(160, false, 16, 8, 32),
    DECODED(161, true, 16, 8, 32),
    DECODED(162, false, 8, 8, 32),
    DECODED(163, true, 8, 8, 32),
    DECODED(164, false, 16, 8, 32),
    DECODED(165, true, 16, 8, 32),
    DECODED(166, false, 8, 8, 32),
    DECODED(167, true, 8, 8, 32),
    DECODED(170, false, 4, 4, 8),
    DECODED(172, false, 4, 4, 8),
    DECODED(174, false, 4, 4, 16),
    DECODED(176, false, 4, 4, 16),
    DECODED(178, false, 4, 4, 16),
    DECODED(179, true, 4, 4, 16),
    DECODED(180, false, 4, 4, 8),
    DECODED(181, true, 4, 4, 8),
    DECODED(182, false, 4, 4, 8),
    DECODED(183, true, 4, 4, 8),
    ASTC(204, 186, 4),
    ASTC(206, 188, 5),
    ASTC(208, 190, 6),
    ASTC(212, 194, 8),
    ASTC(216, 198, 10),
    ASTC(218, 200, 12),
    {MTLPixelFormatGBGR422, VK_FORMAT_R8G8B8A8_UNORM, kStoreExpandGBGR, 2, 1, 4, kIdentity},
    {MTLPixelFormatDepth32Float, VK_FORMAT_D32_SFLOAT, kStoreDepthStencil, 1, 1, 4, kIdentity},
    {MTLPixelFormatStencil8, VK_FORMAT_S8_UINT, kStoreDepthStencil, 1, 1, 1, kIdentity},
    {MTLPixelFormatDepth32Float_Stencil8, VK_FORMAT_D32_SFLOAT_S8_UINT, kStoreDepthStencil, 1, 1, 8, kIdentity},
};
#undef NATIVE
#undef BLOCKS
#undef DECODED
#undef ASTC

const FormatInfo* FindFormat(MTLPixelFormat format)
{
    for (const FormatInfo& info : kFormats)
        if (info.metal == format)
            return &info;
    return nullptr;
}

// PVRTC blocks are modelled as 8 x 8 (4 bits a texel) or 16 x 8 (2 bits) texels of 32 bytes, which
// gives its levels their sizes, the smallest included; its levels are replaced whole.
bool IsPVRTC(MTLPixelFormat format)
{
    // A range test, which holds as long as the PVRTC formats have consecutive enum values with no
    // other format among them.
    return format >= MTLPixelFormatPVRTC_RGB_2BPP && format <= MTLPixelFormatPVRTC_RGBA_4BPP_sRGB;
}

// Converted kinds are RGBA8 in the image, so a texel takes 4 bytes whatever the caller's format:
// ten RG8 sRGB texels are 20 bytes from the caller and 40 in staging. For compressed native
// formats the result is the size of a block, not of a texel, which is why the copies size native
// rows by blocks instead.
uint32_t StoredTexelBytes(const FormatInfo& info)
{
    return info.kind == kStoreNative || info.kind == kStoreDepthStencil ? info.bytesPerBlock : 4u;
}

uint32_t LevelSize(uint32_t size, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined, and CheckAccess asks for sizes before it
    // has checked the level, so such levels are caught here. A size of 20 gives 2 at level 3 and,
    // never falling below one texel, 1 at level 5.
    const uint32_t shifted = level < 32 ? size >> level : 0;
    return shifted > 0 ? shifted : 1;
}

uint32_t DivideUp(uint32_t value, uint32_t divisor)
{
    // Rounds up, so that a partial block at the edge counts as a whole one: 10 texels in blocks of
    // 4 give (10 + 3) / 4 = 3. The sum would wrap near the top of the range; the copies pass sizes
    // that CheckAccess has already bounded.
    return (value + divisor - 1) / divisor;
}

// The combined format answers both aspects, as a layout barrier for such an image needs. A view
// that shaders sample may name just one, so GetSampledView narrows the result.
VkImageAspectFlags AspectOf(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_D32_SFLOAT:
        return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT:
        return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default:
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

// A mapped host buffer for one copy between the CPU and an image, freed when it goes.
struct StagingBuffer
{
    StagingBuffer(VulkanContext& context, VkDeviceSize size, VkBufferUsageFlags usage) : vulkan(context)
    {
        // Creation can fail, so look at made before using mapped or buffer. The destructor tests
        // each handle by itself and so also cleans up after a creation that stopped halfway.
        made = vulkan.CreateHostBuffer(size, usage, &buffer, &memory, &mapped);
    }
    ~StagingBuffer()
    {
        if (buffer != VK_NULL_HANDLE)
            vkDestroyBuffer(vulkan.device, buffer, nullptr);
        // Freeing the memory also ends its mapping, so no separate unmap is needed.
        if (memory != VK_NULL_HANDLE)
            vkFreeMemory(vulkan.device, memory, nullptr);
    }
    // A copy would hold the same handles and free them a second time.
    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;

    VulkanContext& vulkan;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    bool made = false;
};

VkBufferImageCopy RegionCopy(VkFormat format, uint32_t level, uint32_t layer, const MTLRegion& region)
{
    // The buffer offset, row length and image height stay zero, which tells Vulkan that the rows
    // and planes lie tightly packed from the start of the buffer. Staging data must therefore be
    // written without padding. One call covers one level and one slice.
    VkBufferImageCopy copy = {};
    copy.imageSubresource = {AspectOf(format), level, layer, 1};
    copy.imageOffset = {int32_t(region.origin.x), int32_t(region.origin.y), int32_t(region.origin.z)};
    copy.imageExtent = {region.size.width, region.size.height, region.size.depth};
    return copy;
}

// Expands one row of the Metal format's texels into RGBA8.
void ExpandRow(StoreKind kind, const uint8_t* source, uint32_t width, uint8_t* rgba)
{
    for (uint32_t x = 0; x < width; ++x, rgba += 4)
    {
        if (kind == kStoreExpandR8)
        {
            rgba[0] = source[x];
            rgba[1] = 0;
        }
        else if (kind == kStoreExpandRG8)
        {
            rgba[0] = source[2 * x];
            rgba[1] = source[2 * x + 1];
        }
        else
        {
            // Two texels share blue and red: G0 B G1 R.
            const uint8_t* pair = source + (x / 2) * 4;
            // The bytes 10 20 30 40 give (40, 10, 20, 255) for the even texel and (40, 30, 20,
            // 255) for the odd one.
            rgba[0] = pair[3];
            rgba[1] = pair[(x & 1) != 0 ? 2 : 0];
            rgba[2] = pair[1];
            rgba[3] = 255;
            // Skips the shared ending below, which would set this texel's blue to zero.
            continue;
        }
        rgba[2] = 0;
        rgba[3] = 255;
    }
}

// The inverse, for read-backs.
void PackRow(StoreKind kind, const uint8_t* rgba, uint32_t width, uint8_t* destination)
{
    // The channels that ExpandRow filled with constants are dropped.
    for (uint32_t x = 0; x < width; ++x, rgba += 4)
    {
        if (kind == kStoreExpandR8)
            destination[x] = rgba[0];
        else if (kind == kStoreExpandRG8)
        {
            destination[2 * x] = rgba[0];
            destination[2 * x + 1] = rgba[1];
        }
        else
        {
            uint8_t* pair = destination + (x / 2) * 4;
            pair[(x & 1) != 0 ? 2 : 0] = rgba[1];
            // A pair has room for one blue and one red, so they are taken from the even texel and
            // the odd texel's are lost: (1, 2, 3) and (4, 5, 6) pack to 2 3 5 1. Regions start on
            // an even texel, as CheckAccess demands whole blocks, so x counts pairs correctly from
            // 0.
            if ((x & 1) == 0)
            {
                pair[1] = rgba[2];
                pair[3] = rgba[0];
            }
        }
    }
}
} // namespace

int MTLGetVulkanStorageFormat(MTLPixelFormat format)
{
    // Answers from the table alone without asking the device, so a format found here can still be
    // refused by Create.
    const FormatInfo* info = FindFormat(format);
    return info != nullptr ? int(info->vulkan) : int(VK_FORMAT_UNDEFINED);
}

void MTLSetTextureDecoder(MTLTextureDecoder decoder)
{
    // ReplaceRegion loads the decoder again at each upload, so a change also affects textures that
    // already exist; with null set, their uploads fail.
    s_Decoder.store(decoder, std::memory_order_release);
}

// Allocated once for a texture that owns its image and shared by pointer with the views made from
// it. The format points into kFormats, which lasts as long as the process.
struct MTLTexture::Storage
{
    const FormatInfo* format = nullptr;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageType imageType = VK_IMAGE_TYPE_2D;
};

// Copies the descriptor's values and makes nothing in Vulkan. Create and NewTextureView must set
// m_Storage afterwards, since most methods read it without a check. The device reference keeps the
// Vulkan device there for the destructor.
MTLTexture::MTLTexture(MTLDevice* device, const MTLTextureDescriptor& descriptor)
    : m_Device(device), m_Type(descriptor.textureType), m_Format(descriptor.pixelFormat), m_Width(descriptor.width),
      m_Height(descriptor.height), m_Depth(descriptor.depth), m_LevelCount(descriptor.mipmapLevelCount),
      m_ArrayLength(descriptor.arrayLength), m_SampleCount(descriptor.sampleCount),
      m_StorageMode(descriptor.storageMode), m_Usage(descriptor.usage)
{
    m_Device->Retain();
}

MTLTexture::~MTLTexture()
{
    // Image views go first, while the image they look at still exists.
    if (m_SampledView != nullptr)
        vkDestroyImageView(m_Device->GetVulkan()->device, m_SampledView, nullptr);
    if (m_StorageView != nullptr)
        vkDestroyImageView(m_Device->GetVulkan()->device, m_StorageView, nullptr);
    if (m_Pair != nullptr)
        m_Pair->Release();
    // A texture view gives up its reference and leaves the storage alone, because the parent frees
    // it. From this release on, m_Storage may be gone and must not be touched.
    if (m_Parent != nullptr)
        m_Parent->Release();
    else if (m_Storage != nullptr)
    {
        VkDevice device = m_Device->GetVulkan()->device;
        // The image goes before the memory bound to it. Either handle may be null when Create
        // stopped partway.
        if (m_Storage->image != VK_NULL_HANDLE)
            vkDestroyImage(device, m_Storage->image, nullptr);
        if (m_Storage->memory != VK_NULL_HANDLE)
            vkFreeMemory(device, m_Storage->memory, nullptr);
        delete m_Storage;
    }
    // Must come last: the calls above still need the device.
    m_Device->Release();
}

// Works in stages: look up the format, check the descriptor against the device's limits, ask what
// the device can do with the Vulkan format, then make the image, its memory and its first layout
// change. Nothing is allocated until the checks have passed, and null is returned when a stage
// fails.
MTLTexture* MTLTexture::Create(MTLDevice* device, const MTLTextureDescriptor& d)
{
    const FormatInfo* format = FindFormat(d.pixelFormat);
    if (format == nullptr)
    {
        ErrorStringMsg("Metal: pixel format %u is not one the device has", unsigned(d.pixelFormat));
        return nullptr;
    }
    if (format->kind == kStoreDecoded)
    {
        MTLTextureDecoder decoder = s_Decoder.load(std::memory_order_acquire);
        // The call without data is a question: does the decoder take this format? A decoder must
        // answer it from the format alone, without touching the null block and output pointers.
        if (decoder == nullptr || !decoder(d.pixelFormat, nullptr, 0, 0, 0, nullptr))
        {
            ErrorStringMsg("Metal: pixel format %u cannot be sampled here and has no decoder", unsigned(d.pixelFormat));
            return nullptr;
        }
    }
    const VulkanContext& vulkan = *device->GetVulkan();
    const bool cube = d.textureType == MTLTextureTypeCube || d.textureType == MTLTextureTypeCubeArray;
    const bool array = d.textureType == MTLTextureType1DArray || d.textureType == MTLTextureType2DArray ||
                       d.textureType == MTLTextureTypeCubeArray;
    const bool volume = d.textureType == MTLTextureType3D;
    const bool oneD = d.textureType == MTLTextureType1D || d.textureType == MTLTextureType1DArray;
    const bool multisample = d.textureType == MTLTextureType2DMultisample;
    // The longest mip chain the size allows, halving the largest side down to 1: for 256 x 64 that
    // is eight halvings and so 9 levels. Depth counts for 3D textures only.
    const uint32_t fullChain = [&]
    {
        uint32_t size = d.width > d.height ? d.width : d.height;
        if (volume && d.depth > size)
            size = d.depth;
        uint32_t levels = 1;
        while (size > 1)
        {
            size >>= 1;
            ++levels;
        }
        return levels;
    }();
    const uint32_t maxSize =
        volume ? vulkan.properties.limits.maxImageDimension3D
               : (cube ? vulkan.properties.limits.maxImageDimensionCube : vulkan.properties.limits.maxImageDimension2D);
    // The first test that fails gives the reason logged. Zero sizes are turned away before the
    // chain length matters. The power-of-two test relies on n & (n - 1) being zero for powers of
    // two alone: 64 & 63 is 0, but 48 & 47 is 32, so 48 is refused. Slices are limited by layers,
    // a cube counting as six.
    const char* refusal = nullptr;
    if (d.textureType > MTLTextureType3D)
        refusal = "unknown texture type";
    else if (d.width == 0 || d.height == 0 || d.depth == 0 || d.arrayLength == 0 || d.width > maxSize ||
             d.height > maxSize || d.depth > maxSize)
        refusal = "size outside the device's limits";
    else if (oneD && d.height != 1)
        refusal = "a 1D texture is one texel high";
    else if (!volume && d.depth != 1)
        refusal = "only 3D textures have depth";
    else if (!array && d.arrayLength != 1)
        refusal = "only array textures have an array length";
    else if (cube && d.width != d.height)
        refusal = "cube faces must be square";
    else if (IsPVRTC(d.pixelFormat) && (d.width != d.height || (d.width & (d.width - 1)) != 0))
        refusal = "PVRTC textures are square, of a power of two";
    else if (d.mipmapLevelCount == 0 || d.mipmapLevelCount > fullChain)
        refusal = "mip level count outside the texture's chain";
    else if (multisample ? (d.sampleCount != 4 && d.sampleCount != 1) || d.mipmapLevelCount != 1 : d.sampleCount != 1)
        refusal = "sample count not taken";
    else if (d.arrayLength * (cube ? 6u : 1u) > vulkan.properties.limits.maxImageArrayLayers)
        refusal = "too many slices";
    else if (d.storageMode == MTLStorageModeMemoryless && (d.usage & ~uint32_t(MTLTextureUsageRenderTarget)) != 0)
        refusal = "a memoryless texture is only a render target";
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: newTextureWithDescriptor: refused (%s): type %d, format %u, %u x %u x %u, %u levels, "
                       "%u slices",
                       refusal, int(d.textureType), unsigned(d.pixelFormat), d.width, d.height, d.depth,
                       d.mipmapLevelCount, d.arrayLength);
        return nullptr;
    }

    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(vulkan.physicalDevice, format->vulkan, &properties);
    // The features for optimal tiling are the ones that matter, since that is how the image is
    // made. Depth and stencil formats must be usable as attachments and the others must be
    // sampleable; this is where a compressed format the device lacks is refused.
    const VkFormatFeatureFlags features = properties.optimalTilingFeatures;
    const bool depthStencil = format->kind == kStoreDepthStencil;
    if ((features &
         (depthStencil ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) == 0)
    {
        ErrorStringMsg("Metal: pixel format %u has no storage on this device", unsigned(d.pixelFormat));
        return nullptr;
    }

    VkImageCreateInfo info = VulkanInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    const bool renderTarget = (d.usage & MTLTextureUsageRenderTarget) != 0;
    // A render pass draws into one depth plane of a 3D texture through a 2D view.
    info.flags = (cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0) |
                 ((d.usage & MTLTextureUsagePixelFormatView) != 0 ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0) |
                 (volume && renderTarget ? VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT : 0);
    info.imageType = volume ? VK_IMAGE_TYPE_3D : (oneD ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D);
    info.format = format->vulkan;
    info.extent = {d.width, d.height, d.depth};
    info.mipLevels = d.mipmapLevelCount;
    // Vulkan counts faces, so a cube array of length 2 has 12 layers.
    info.arrayLayers = d.arrayLength * (cube ? 6 : 1);
    info.samples = VkSampleCountFlagBits(d.sampleCount);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Copies and sampling are allowed whatever usage the descriptor names, as uploads and
    // read-backs need the transfer bits. For memoryless textures they are masked out again below,
    // because Vulkan does not let a transient attachment have them.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((d.usage & MTLTextureUsageRenderTarget) != 0)
    {
        if (depthStencil)
            info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        else if ((features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0)
            info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    if ((d.usage & MTLTextureUsageShaderWrite) != 0 && (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0)
        info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Memoryless: what a pass draws and drops, never read or written outside it.
    if (d.storageMode == MTLStorageModeMemoryless)
        info.usage =
            (info.usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) |
            VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    // From here on the texture owns what is made. The image and its memory are stored in m_Storage
    // as soon as they exist, so the failure paths need just Release and the destructor frees what
    // there is.
    MTLTexture* texture = new MTLTexture(device, d);
    texture->m_Storage = new Storage();
    texture->m_Storage->format = format;
    texture->m_Storage->imageType = info.imageType;
    VkImage image = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateImage(vulkan.device, &info, nullptr, &image), "vkCreateImage"))
    {
        texture->Release();
        return nullptr;
    }
    texture->m_Storage->image = image;
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(vulkan.device, image, &requirements);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (!vulkan.AllocateDeviceMemory(requirements, &memory))
    {
        texture->Release();
        return nullptr;
    }
    texture->m_Storage->memory = memory;
    vkBindImageMemory(vulkan.device, image, memory, 0);

    // Every level and slice stays in the general layout from here on.
    VkImageMemoryBarrier barrier = VulkanInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // A new image has no earlier access to wait for, so the source mask stays empty; the
    // destination covers reads and writes of every kind that may come next.
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // Leaving the undefined layout discards the contents, so a new texture's texels are
    // unspecified until something writes them.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Covers the whole image, which is why texture views sharing it need no layout change of their
    // own.
    barrier.subresourceRange = {AspectOf(format->vulkan), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    const bool transitioned = device->GetVulkan()->RunImmediate(
        [&](VkCommandBuffer commands)
        {
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
        });
    if (!transitioned)
    {
        texture->Release();
        return nullptr;
    }
    return texture;
}

// The array length counts cubes while slices count faces: a cube array of length 2 has 12 slices.
// Slice arguments in the other methods are checked against this number.
uint32_t MTLTexture::GetSliceCount() const
{
    const bool cube = m_Type == MTLTextureTypeCube || m_Type == MTLTextureTypeCubeArray;
    return m_ArrayLength * (cube ? 6u : 1u);
}

int MTLTexture::GetStorageFormat() const
{
    return int(m_Storage->format->vulkan);
}

// True when the image holds RGBA8 in place of the Metal format's own bytes, so that a raw copy of
// the image would not match what the caller uploaded. GetStorageView refuses such textures.
bool MTLTexture::IsStoredConverted() const
{
    const StoreKind kind = m_Storage->format->kind;
    return kind != kStoreNative && kind != kStoreDepthStencil;
}

VkImage_T* MTLTexture::GetVulkanImage() const
{
    return m_Storage->image;
}

uint32_t MTLTexture::GetVulkanAspects() const
{
    return AspectOf(m_Storage->format->vulkan);
}

// Made at the first call and kept until the texture goes, so the caller must not destroy it. A
// failure is not remembered: the next call tries again.
VkImageView_T* MTLTexture::GetSampledView()
{
    if (m_SampledView != nullptr)
        return m_SampledView;
    if (m_StorageMode == MTLStorageModeMemoryless)
    {
        ErrorString("Metal: a memoryless texture cannot be sampled");
        return nullptr;
    }
    // Indexed by the texture type, so the order must follow the enum. The fifth entry is the
    // multisampled 2D type, for which Vulkan uses a plain 2D view.
    static const VkImageViewType kViewTypes[] = {
        VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_VIEW_TYPE_2D,         VK_IMAGE_VIEW_TYPE_2D_ARRAY,
        VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE,     VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_3D,
    };
    const FormatInfo& format = *m_Storage->format;
    VkImageViewCreateInfo info = VulkanInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = m_Storage->image;
    info.viewType = kViewTypes[m_Type];
    info.format = format.vulkan;
    // Puts the stored channels back where shaders expect them, for the formats whose image orders
    // them differently.
    info.components = format.swizzle;
    // Shaders sample the depth of a combined depth-stencil texture.
    const VkImageAspectFlags aspects = AspectOf(format.vulkan);
    // The bases place a texture view inside the shared image: one that starts at level 2 with 3
    // levels covers the image's levels 2 to 4.
    info.subresourceRange = {(aspects & VK_IMAGE_ASPECT_DEPTH_BIT) != 0 ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                                                        : aspects,
                             m_BaseLevel, m_LevelCount, m_BaseSlice, GetSliceCount()};
    VkImageView view = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateImageView(m_Device->GetVulkan()->device, &info, nullptr, &view), "vkCreateImageView"))
        return nullptr;
    m_SampledView = view;
    return m_SampledView;
}

// The view through which a kernel writes the texture, cached like the sampled one and owned by the
// texture. Refusals are logged and not remembered.
VkImageView_T* MTLTexture::GetStorageView()
{
    if (m_StorageView != nullptr)
        return m_StorageView;
    // Converted textures are refused because a kernel would be writing RGBA8 texels, not those of
    // the Metal format.
    const char* refusal = nullptr;
    if ((m_Usage & MTLTextureUsageShaderWrite) == 0)
        refusal = "it was not made for shader writes";
    else if (m_StorageMode == MTLStorageModeMemoryless || m_SampleCount > 1)
        refusal = "it is memoryless or multisampled";
    else if (IsStoredConverted() || AspectOf(m_Storage->format->vulkan) != VK_IMAGE_ASPECT_COLOR_BIT)
        refusal = "its texels are converted or not colour";
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: a texture cannot be written by a kernel: %s", refusal);
        return nullptr;
    }
    // Same order as the table in GetSampledView, but cubes are seen as 2D arrays with a layer for
    // each face, so a cube has 6 layers to write to.
    static const VkImageViewType kViewTypes[] = {
        VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_VIEW_TYPE_2D,       VK_IMAGE_VIEW_TYPE_2D_ARRAY,
        VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_3D,
    };
    VkImageViewCreateInfo info = VulkanInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = m_Storage->image;
    info.viewType = kViewTypes[m_Type];
    info.format = m_Storage->format->vulkan;
    // Just the first level of this texture can be written. To write a smaller one, make a texture
    // view that starts there and use its storage view.
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, m_BaseLevel, 1, m_BaseSlice, GetSliceCount()};
    VkImageView view = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateImageView(m_Device->GetVulkan()->device, &info, nullptr, &view), "vkCreateImageView"))
        return nullptr;
    m_StorageView = view;
    return m_StorageView;
}

// Makes a new view at each call and keeps no record of it, so the caller has to destroy it. The
// level and slice count from this texture's own first level and slice. For 3D textures the slice
// is ignored, and for the others the depth plane is.
VkImageView_T* MTLTexture::NewAttachmentView(uint32_t level, uint32_t slice, uint32_t depthPlane,
                                             uint32_t aspects) const
{
    // Depth shrinks with the level: a 3D texture of depth 8 has just planes 0 and 1 at level 2.
    const char* refusal = nullptr;
    if (level >= m_LevelCount)
        refusal = "no such mip level";
    else if (m_Type == MTLTextureType3D ? depthPlane >= LevelSize(m_Depth, level) : slice >= GetSliceCount())
        refusal = "no such slice or depth plane";
    else if ((m_Usage & MTLTextureUsageRenderTarget) == 0)
        refusal = "the texture is not a render target";
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: a render pass attachment is refused (%s): level %u, slice %u, depth plane %u", refusal,
                       level, slice, depthPlane);
        return nullptr;
    }
    VkImageViewCreateInfo info = VulkanInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = m_Storage->image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = m_Storage->format->vulkan;
    // A depth plane is named as if it were an array layer. Vulkan allows this for 3D images made
    // with the 2D-array-compatible flag, which Create sets for 3D render targets.
    info.subresourceRange = {VkImageAspectFlags(aspects), m_BaseLevel + level, 1,
                             m_Type == MTLTextureType3D ? depthPlane : m_BaseSlice + slice, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateImageView(m_Device->GetVulkan()->device, &info, nullptr, &view), "vkCreateImageView"))
        return nullptr;
    return view;
}

// Gives one combined depth-stencil texture to stand for this depth texture and a separate stencil
// texture. It is kept for as long as the same stencil is asked for; another stencil replaces it,
// which releases the earlier one. The texture keeps ownership of the result. No contents are
// copied here from either texture.
MTLTexture* MTLTexture::GetDepthStencilPair(MTLTexture* stencil)
{
    if (m_Pair != nullptr && m_PairedStencil == stencil)
        return m_Pair;
    if (m_Pair != nullptr)
        m_Pair->Release();
    // Cleared before the checks, so a refused or failed call does not leave a released pair
    // behind.
    m_Pair = nullptr;
    m_PairedStencil = nullptr;
    if (stencil == nullptr || stencil->m_Width != m_Width || stencil->m_Height != m_Height ||
        stencil->m_SampleCount != m_SampleCount || stencil->GetSliceCount() != GetSliceCount())
    {
        ErrorString("Metal: a render pass's depth and stencil textures differ in size, samples or slices");
        return nullptr;
    }
    MTLTextureDescriptor descriptor;
    descriptor.textureType = m_Type;
    descriptor.pixelFormat = MTLPixelFormatDepth32Float_Stencil8;
    descriptor.width = m_Width;
    descriptor.height = m_Height;
    descriptor.mipmapLevelCount = m_LevelCount;
    descriptor.arrayLength = m_ArrayLength;
    descriptor.sampleCount = m_SampleCount;
    // Private storage makes CheckAccess refuse CPU copies to and from the pair.
    descriptor.storageMode = MTLStorageModePrivate;
    descriptor.usage = MTLTextureUsageRenderTarget;
    m_Pair = Create(m_Device, descriptor);
    if (m_Pair != nullptr)
        m_PairedStencil = stencil;
    return m_Pair;
}

// The common gate of ReplaceRegion and GetBytes. Once it has passed, the region is not empty, lies
// inside the level and sits on whole blocks, and the size arithmetic of both relies on that. A
// refusal is logged under the caller's name.
bool MTLTexture::CheckAccess(const char* call, const MTLRegion& region, uint32_t level, uint32_t slice) const
{
    const FormatInfo& format = *m_Storage->format;
    const char* refusal = nullptr;
    const uint32_t width = LevelSize(m_Width, level);
    const uint32_t height = LevelSize(m_Height, level);
    // Textures that are not 3D have one plane, so their regions need z 0 and depth 1.
    const uint32_t depth = m_Type == MTLTextureType3D ? LevelSize(m_Depth, level) : 1;
    // The extent is compared with what is left after the origin, as adding the two could wrap: in
    // a width of 64, origin 60 takes 4 texels and not 5. The origin is tested first, so the
    // subtraction stays positive. A partial block is accepted only at the level's edge: with
    // blocks of 4 and a width of 10, origin 8 with width 2 passes because it ends at 10, while
    // origin 4 with width 2 does not.
    if (m_StorageMode == MTLStorageModePrivate || m_StorageMode == MTLStorageModeMemoryless)
        refusal = "the CPU cannot reach its storage";
    else if (format.kind == kStoreDepthStencil || m_SampleCount > 1)
        refusal = "depth, stencil and multisampled textures are not reached by the CPU";
    else if (level >= m_LevelCount)
        refusal = "no such mip level";
    else if (slice >= GetSliceCount())
        refusal = "no such slice";
    else if (region.size.width == 0 || region.size.height == 0 || region.size.depth == 0 || region.origin.x >= width ||
             region.origin.y >= height || region.origin.z >= depth || region.size.width > width - region.origin.x ||
             region.size.height > height - region.origin.y || region.size.depth > depth - region.origin.z)
        refusal = "region outside the level";
    else if (region.origin.x % format.blockWidth != 0 || region.origin.y % format.blockHeight != 0 ||
             (region.size.width % format.blockWidth != 0 && region.origin.x + region.size.width != width) ||
             (region.size.height % format.blockHeight != 0 && region.origin.y + region.size.height != height))
        refusal = "region not on whole blocks";
    else if (IsPVRTC(m_Format) && (region.size.width != width || region.size.height != height))
        refusal = "PVRTC levels are replaced whole";
    if (refusal == nullptr)
        return true;
    ErrorStringMsg("Metal: %s refused (%s): level %u, slice %u, region %u,%u,%u %u x %u x %u", call, refusal, level,
                   slice, region.origin.x, region.origin.y, region.origin.z, region.size.width, region.size.height,
                   region.size.depth);
    return false;
}

// Copies the caller's rows into a staging buffer in the form the image stores, converting where
// needed, then has the GPU copy that buffer into the level and slice. A refusal or a failed
// conversion leaves the image as it was.
void MTLTexture::ReplaceRegion(MTLRegion region, uint32_t level, uint32_t slice, const void* bytes, size_t bytesPerRow,
                               size_t bytesPerImage)
{
    // Logged ahead of the checks, so refused calls appear in the call log too.
    m_Device->GetCallLog().Add("replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:bytesPerImage: %u %u %zu %zu",
                               level, slice, bytesPerRow, bytesPerImage);
    if (bytes == nullptr)
    {
        ErrorString("Metal: replaceRegion: without bytes refused");
        return;
    }
    if (!CheckAccess("replaceRegion:", region, level, slice))
        return;
    const FormatInfo& format = *m_Storage->format;
    const uint32_t blocksWide = DivideUp(region.size.width, format.blockWidth);
    const uint32_t blockRows = DivideUp(region.size.height, format.blockHeight);
    // The fewest bytes a row can take: a BC1 region 10 texels wide has 3 blocks of 8 bytes, so 24.
    const size_t sourceRow = size_t(blocksWide) * format.bytesPerBlock;
    const bool pvrtc = IsPVRTC(m_Format);
    // PVRTC levels come whole, with no row or image pitch.
    const size_t rowPitch = pvrtc || bytesPerRow == 0 ? sourceRow : bytesPerRow;
    // The image pitch matters only between depth planes; for a single plane the caller's value is
    // ignored.
    const size_t imagePitch = bytesPerImage != 0 && region.size.depth > 1 ? bytesPerImage : rowPitch * blockRows;
    // The last row need not be padded out to the pitch: 3 rows of 24 bytes at a pitch of 32 need 2
    // * 32 + 24 = 88 bytes. The block row count is at least 1 here, so subtracting 1 cannot wrap.
    if (rowPitch < sourceRow || imagePitch < rowPitch * (blockRows - 1) + sourceRow)
    {
        ErrorStringMsg("Metal: replaceRegion: refused: %zu bytes a row (%zu needed) and %zu an image", bytesPerRow,
                       sourceRow, bytesPerImage);
        return;
    }

    const uint32_t texel = StoredTexelBytes(format);
    // Staging rows are tight, as RegionCopy requires: blocks for native formats, otherwise RGBA8
    // texels. A 10 x 10 region of 4 x 4 ASTC arrives as 3 rows of 48 bytes and is staged as 10
    // rows of 40.
    const size_t storedRow = format.kind == kStoreNative ? sourceRow : size_t(region.size.width) * texel;
    const size_t storedRows = format.kind == kStoreNative ? blockRows : region.size.height;
    const size_t storedImage = storedRow * storedRows;
    VulkanContext& vulkan = *m_Device->GetVulkan();
    StagingBuffer staging(vulkan, storedImage * region.size.depth, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (!staging.made)
        return;
    void* mapped = staging.mapped;
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    bool converted = true;
    core::vector<uint8_t> blocks;
    for (uint32_t z = 0; z < region.size.depth && converted; ++z)
    {
        const uint8_t* image = source + imagePitch * z;
        uint8_t* stored = static_cast<uint8_t*>(mapped) + storedImage * z;
        if (format.kind == kStoreDecoded)
        {
            // The decoder takes no row pitch, so the block rows are first gathered without the
            // caller's padding.
            blocks.resize(sourceRow * blockRows);
            for (uint32_t row = 0; row < blockRows; ++row)
                std::memcpy(blocks.data() + sourceRow * row, image + rowPitch * row, sourceRow);
            MTLTextureDecoder decoder = s_Decoder.load(std::memory_order_acquire);
            // The decoder may have been replaced or removed since Create, so null is treated as a
            // failed conversion, which also ends the loop over the planes.
            converted = decoder != nullptr &&
                        decoder(m_Format, blocks.data(), blocks.size(), region.size.width, region.size.height, stored);
            continue;
        }
        // For native formats a row is a row of blocks. The expanding formats have blocks one texel
        // high, so there the same index counts texel rows in both source and staging.
        for (uint32_t row = 0; row < storedRows; ++row)
        {
            if (format.kind == kStoreNative)
                std::memcpy(stored + storedRow * row, image + rowPitch * row, sourceRow);
            else
                ExpandRow(format.kind, image + rowPitch * row, region.size.width, stored + storedRow * row);
        }
    }
    if (!converted)
        ErrorStringMsg("Metal: replaceRegion: the blocks of format %u could not be decoded", unsigned(m_Format));
    else
    {
        // The caller's level and slice are relative to this texture, so the bases are added to
        // reach the shared image.
        const VkBufferImageCopy copy = RegionCopy(format.vulkan, m_BaseLevel + level, m_BaseSlice + slice, region);
        const VkImage target = m_Storage->image;
        // The staging buffer is destroyed when this function returns, so the copy must have
        // finished by the time RunImmediate does.
        vulkan.RunImmediate(
            [&](VkCommandBuffer commands)
            { vkCmdCopyBufferToImage(commands, staging.buffer, target, VK_IMAGE_LAYOUT_GENERAL, 1, &copy); });
    }
}

// The reverse of ReplaceRegion: the GPU copies the region into a staging buffer, and its rows are
// then packed or copied out at the caller's pitch. Compressed formats that were decoded come back
// as RGBA8, not as blocks, though their region must still sit on whole blocks.
void MTLTexture::GetBytes(void* bytes, size_t bytesPerRow, size_t bytesPerImage, MTLRegion region, uint32_t level,
                          uint32_t slice) const
{
    m_Device->GetCallLog().Add("getBytes:bytesPerRow:bytesPerImage:fromRegion:mipmapLevel:slice: %u %u", level, slice);
    if (bytes == nullptr || !CheckAccess("getBytes:", region, level, slice))
        return;
    const FormatInfo& format = *m_Storage->format;
    const bool packed =
        format.kind == kStoreExpandR8 || format.kind == kStoreExpandRG8 || format.kind == kStoreExpandGBGR;
    // What the caller receives: the Metal format's own texels, or decoded RGBA8.
    const uint32_t blockWidth = format.kind == kStoreDecoded ? 1 : format.blockWidth;
    const uint32_t blockHeight = format.kind == kStoreDecoded ? 1 : format.blockHeight;
    // A 10-texel row of a decoded format is 40 bytes; a 10-texel row of GBGR is 5 pairs of 4
    // bytes, so 20.
    const uint32_t blockBytes = format.kind == kStoreDecoded ? 4 : format.bytesPerBlock;
    const uint32_t blockRows = DivideUp(region.size.height, blockHeight);
    const size_t outRow = size_t(DivideUp(region.size.width, blockWidth)) * blockBytes;
    const size_t rowPitch = bytesPerRow != 0 ? bytesPerRow : outRow;
    const size_t imagePitch = bytesPerImage != 0 && region.size.depth > 1 ? bytesPerImage : rowPitch * blockRows;
    // As in ReplaceRegion, the last row may stop short of the full pitch.
    if (rowPitch < outRow || imagePitch < rowPitch * (blockRows - 1) + outRow)
    {
        ErrorStringMsg("Metal: getBytes: refused: %zu bytes a row (%zu needed)", bytesPerRow, outRow);
        return;
    }
    const size_t storedRow =
        format.kind == kStoreNative ? outRow : size_t(region.size.width) * StoredTexelBytes(format);
    const size_t storedRows = format.kind == kStoreNative ? blockRows : region.size.height;
    const size_t storedImage = storedRow * storedRows;
    VulkanContext& vulkan = *m_Device->GetVulkan();
    StagingBuffer staging(vulkan, storedImage * region.size.depth, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (!staging.made)
        return;
    const void* mapped = staging.mapped;
    const VkBufferImageCopy copy = RegionCopy(format.vulkan, m_BaseLevel + level, m_BaseSlice + slice, region);
    const VkImage source = m_Storage->image;
    const bool copied = vulkan.RunImmediate(
        [&](VkCommandBuffer commands)
        {
            vkCmdCopyImageToBuffer(commands, source, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &copy);
            VkMemoryBarrier barrier = VulkanInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
            // Makes the copied bytes visible to the CPU; without this the mapped memory could
            // still show old contents.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                                 0, nullptr, 0, nullptr);
        });
    // When the copy fails, the caller's memory is left untouched.
    if (copied)
    {
        for (uint32_t z = 0; z < region.size.depth; ++z)
        {
            uint8_t* image = static_cast<uint8_t*>(bytes) + imagePitch * z;
            const uint8_t* stored = static_cast<const uint8_t*>(mapped) + storedImage * z;
            // One loop serves all kinds: the block height is 1 for decoded and packed formats, so
            // these are texel rows, while compressed native formats count rows of blocks.
            for (uint32_t row = 0; row < blockRows; ++row)
            {
                if (packed)
                    PackRow(format.kind, stored + storedRow * row, region.size.width, image + rowPitch * row);
                else
                    std::memcpy(image + rowPitch * row, stored + storedRow * row, outRow);
            }
        }
    }
}

// Makes a texture without an image of its own, a window on some levels and slices of this one. The
// caller owns the result, which keeps the texture that owns the image alive.
MTLTexture* MTLTexture::NewTextureView(MTLPixelFormat pixelFormat, MTLTextureType type, uint32_t firstLevel,
                                       uint32_t levelCount, uint32_t firstSlice, uint32_t sliceCount)
{
    m_Device->GetCallLog().Add("newTextureViewWithPixelFormat:textureType:levels:slices: %u %d %u %u %u %u",
                               unsigned(pixelFormat), int(type), firstLevel, levelCount, firstSlice, sliceCount);
    const FormatInfo* format = FindFormat(pixelFormat);
    const FormatInfo& own = *m_Storage->format;
    // Counts are compared with what is left after the first level or slice, so large values cannot
    // wrap. A cube takes exactly 6 slices and a cube array a multiple of 6. 3D textures and other
    // types cannot be viewed as one another.
    const char* refusal = nullptr;
    if (format == nullptr)
        refusal = "unknown pixel format";
    else if (pixelFormat != m_Format && ((m_Usage & MTLTextureUsagePixelFormatView) == 0 || own.kind != kStoreNative ||
                                         format->kind != kStoreNative || format->bytesPerBlock != own.bytesPerBlock ||
                                         format->blockWidth != own.blockWidth))
        refusal = "the formats' texels differ, or the texture takes no format views";
    else if (levelCount == 0 || firstLevel >= m_LevelCount || levelCount > m_LevelCount - firstLevel)
        refusal = "levels outside the texture";
    else if (sliceCount == 0 || firstSlice >= GetSliceCount() || sliceCount > GetSliceCount() - firstSlice)
        refusal = "slices outside the texture";
    else if ((type == MTLTextureType3D) != (m_Type == MTLTextureType3D) ||
             (type == MTLTextureTypeCube && sliceCount != 6) ||
             (type == MTLTextureTypeCubeArray && sliceCount % 6 != 0) ||
             ((type == MTLTextureType2D || type == MTLTextureType1D) && sliceCount != 1))
        refusal = "the type does not fit the slices";
    if (refusal != nullptr)
    {
        ErrorStringMsg("Metal: newTextureView refused (%s)", refusal);
        return nullptr;
    }
    MTLTextureDescriptor descriptor;
    descriptor.textureType = type;
    descriptor.pixelFormat = pixelFormat;
    // The view's level 0 is this texture's firstLevel, so the size is taken from there: 256 wide
    // seen from level 2 is 64.
    descriptor.width = LevelSize(m_Width, firstLevel);
    descriptor.height = LevelSize(m_Height, firstLevel);
    descriptor.depth = type == MTLTextureType3D ? LevelSize(m_Depth, firstLevel) : 1;
    descriptor.mipmapLevelCount = levelCount;
    const bool cube = type == MTLTextureTypeCube || type == MTLTextureTypeCubeArray;
    // Turns faces back into cubes: 12 slices of a cube array give length 2, from which
    // GetSliceCount answers 12 again.
    descriptor.arrayLength = cube ? sliceCount / 6 : sliceCount;
    descriptor.sampleCount = m_SampleCount;
    // The storage mode and usage carry over, so the view meets the same refusals for CPU access,
    // rendering and kernel writes.
    descriptor.storageMode = m_StorageMode;
    descriptor.usage = m_Usage;
    MTLTexture* view = new MTLTexture(m_Device, descriptor);
    // A view of a view refers straight to the texture that owns the image, so the view in between
    // can go away first.
    view->m_Parent = m_Parent != nullptr ? m_Parent : this;
    view->m_Parent->Retain();
    view->m_Storage = m_Storage;
    // Bases add up: starting at level 1 of a view that itself starts at level 2 reaches the
    // image's level 3.
    view->m_BaseLevel = m_BaseLevel + firstLevel;
    view->m_BaseSlice = m_BaseSlice + firstSlice;
    return view;
}
