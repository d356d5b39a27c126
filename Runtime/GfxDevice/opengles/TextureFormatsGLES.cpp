/*
 * Translates between the engine's format codes and the names OpenGL uses for them, and holds small
 * lookup tables for sampler state. Build fills one table row per format from the context level and
 * its caps, then derives a sorted reverse map from the finished rows. Later rows copy or reuse
 * earlier ones, so the order of steps inside Build matters. GraphicsFormatFromInternalFormat
 * searches that map, so it gives useful answers only after Build. GLTexelBytes works from a row
 * alone and needs no context.
 */
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <algorithm>

#ifndef GL_ALPHA16
// Defined here for GL headers that lack the token; the alias table below needs it whether or not
// the context knows the format.
#define GL_ALPHA16 0x803E
#endif

const uint32_t kGLWrapModes[4] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_MIRRORED_REPEAT, GL_MIRROR_CLAMP_TO_EDGE_EXT};
// Magnification has no mip levels to blend, so the third filter mode falls back to the same
// GL_LINEAR as the second.
const uint32_t kGLMagFilters[3] = {GL_NEAREST, GL_LINEAR, GL_LINEAR};
// The first index is 0 without mips and 1 with them, the second is the filter mode. For example,
// [1][2] is trilinear and [0][2] plain linear. A mipmap filter on a texture without its full mip
// chain would leave it incomplete, hence the separate row.
const uint32_t kGLMinFilters[2][3] = {{GL_NEAREST, GL_LINEAR, GL_LINEAR},
                                      {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
const uint32_t kGLSwizzleSources[6] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_ZERO, GL_ONE};
// Index 0 makes the sampler return the stored sRGB values unconverted, index 1 converts them to
// linear.
const uint32_t kGLSRGBDecode[2] = {GL_SKIP_DECODE_EXT, GL_DECODE_EXT};

namespace
{
const uint32_t S = kGLFormatFlagImmutableStorage;

// Other spellings of rows the forward table spells one way for the current context: the unsized
// and older names that textures made outside the engine may carry.
const std::pair<uint32_t, GfxFormat> kAliases[] = {
    {GL_SRGB_EXT, kGfxFormatRGB8_SRGB},
    {GL_SRGB_ALPHA_EXT, kGfxFormatRGBA8_SRGB},
    {GL_ALPHA, kGfxFormatA8_UNorm},
    {GL_ALPHA8_EXT, kGfxFormatA8_UNorm},
    {GL_ALPHA16, kGfxFormatA16_UNorm},
    {GL_BGRA_EXT, kGfxFormatBGRA8_UNorm},
    {GL_BGRA8_EXT, kGfxFormatBGRA8_UNorm},
    {GL_DEPTH_COMPONENT16_NONLINEAR_NV, kGfxFormatD16_UInt},
    {GL_DEPTH_COMPONENT24, kGfxFormatD24_UInt},
    {GL_DEPTH24_STENCIL8, kGfxFormatD24_UInt_S8_UInt},
    {GL_ETC1_RGB8_OES, kGfxFormatRGB_ETC_UNorm},
};
} // namespace

// Size in bytes of one uncompressed texel as the row's external format and type lay it out in
// client memory, not as the driver stores it. Answers 0 when there is no such size, as for
// compressed and empty rows, whose type is 0, so callers must check before dividing by it or
// sizing a buffer.
uint32_t GLTexelBytes(const GLFormatDesc& row)
{
    // Packed types hold all components in one unit, so they must be settled before the component
    // count is applied. A GL_DEPTH_STENCIL row with GL_UNSIGNED_INT_24_8 is 4 bytes here;
    // multiplying by two components would make it 8.
    switch (row.type)
    {
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
        return 2;
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
    case GL_UNSIGNED_INT_24_8:
        return 4;
    // One 32-bit float for depth, then a 32-bit word of which only 8 bits are stencil.
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV:
        return 8;
    default:
        break;
    }
    uint32_t typeBytes = 0;
    switch (row.type)
    {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
        typeBytes = 1;
        break;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES:
        typeBytes = 2;
        break;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
        typeBytes = 4;
        break;
    default:
        return 0;
    }
    // Unpacked types take one unit per component: GL_RGBA with GL_HALF_FLOAT gives 2 * 4 = 8
    // bytes, GL_RGB with GL_UNSIGNED_BYTE gives 3.
    switch (row.externalFormat)
    {
    case GL_RED:
    case GL_RED_INTEGER:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX:
        return typeBytes;
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_LUMINANCE_ALPHA:
    case GL_DEPTH_STENCIL:
        return typeBytes * 2;
    case GL_RGB:
    case GL_RGB_INTEGER:
    case GL_SRGB_EXT:
        return typeBytes * 3;
    case GL_RGBA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_EXT:
    case GL_SRGB_ALPHA_EXT:
        return typeBytes * 4;
    default:
        return 0;
    }
}

// Until Build runs, the rows are all zero and the reverse map is empty, so a reverse lookup gives
// its fallback.
TextureFormatsGLES::TextureFormatsGLES() : scratchFramebuffer{kGLNoName, kGLNoContextGiven}
{
    for (GLFormatDesc& row : m_Formats)
        row = GLFormatDesc{0, 0, 0, 0};
    // This state is kept per texture dimension and is set up only here; Build leaves it and the
    // scratch framebuffer as they are.
    for (int i = 0; i < kMaxDimensions; ++i)
    {
        detectionMethod[i] = kMethodNotChosen;
        choosingMethod[i] = false;
    }
}

// Can be run again for another context, since rows and reverse map are both cleared before being
// refilled. Rows no step sets, such as 58, 78 to 83 and 140, stay zero, which marks them as having
// no GL format.
void TextureFormatsGLES::Build(const GraphicsCaps& caps, GLContextLevel level)
{
    const bool es2 = level == kGLLevelES20;
    const bool storage = caps.hasTextureStorage;
    const bool swizzle = caps.hasTextureSwizzle;
    // Without texture storage no row carries the immutable flag, so the flag can be read from the
    // row without asking the caps again.
    const uint32_t s = storage ? S : 0;
    GLFormatDesc* f = m_Formats;
    const auto set = [f](uint32_t row, uint32_t internal, uint32_t external, uint32_t type, uint32_t flags) {
        f[row] = GLFormatDesc{internal, external, type, flags};
    };
    for (GLFormatDesc& row : m_Formats)
        row = GLFormatDesc{0, 0, 0, 0};

    set(1, GL_SR8_EXT, GL_RED, GL_UNSIGNED_BYTE, s);
    set(2, GL_SRG8_EXT, GL_RG, GL_UNSIGNED_BYTE, s);
    // Sized sRGB names need ES 3, desktop GL or texture storage. Plain ES 2 takes the unsized
    // names, and its sRGB extension wants the external format to equal the internal one, hence the
    // second switch.
    const bool sizedSRGB = !es2 || storage;
    const bool srgbExternal = es2 && !storage && caps.hasSRGBTextures;
    set(3, sizedSRGB ? GL_SRGB8 : GL_SRGB_EXT, srgbExternal ? GL_SRGB_EXT : GL_RGB, GL_UNSIGNED_BYTE, s);
    set(4, sizedSRGB ? GL_SRGB8_ALPHA8 : GL_SRGB_ALPHA_EXT, srgbExternal ? GL_SRGB_ALPHA_EXT : GL_RGBA,
        GL_UNSIGNED_BYTE, s);

    const uint32_t externals[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    const uint32_t integerExternals[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
    // Each family covers four consecutive rows, for one to four components. The family starting at
    // 45 puts GL_RGBA16F at 45 + 3 = 48. Integer families need the _INTEGER external formats, as
    // GL rejects integer textures paired with the normal ones.
    const struct
    {
        uint32_t first;
        uint32_t internals[4];
        bool integer;
        uint32_t type;
    } families[] = {
        {5, {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8}, false, GL_UNSIGNED_BYTE},
        {9, {GL_R8_SNORM, GL_RG8_SNORM, GL_RGB8_SNORM, GL_RGBA8_SNORM}, false, GL_BYTE},
        {13, {GL_R8UI, GL_RG8UI, GL_RGB8UI, GL_RGBA8UI}, true, GL_UNSIGNED_BYTE},
        {17, {GL_R8I, GL_RG8I, GL_RGB8I, GL_RGBA8I}, true, GL_BYTE},
        {21, {GL_R16_EXT, GL_RG16_EXT, GL_RGB16_EXT, GL_RGBA16_EXT}, false, GL_UNSIGNED_SHORT},
        {25, {GL_R16_SNORM_EXT, GL_RG16_SNORM_EXT, GL_RGB16_SNORM_EXT, GL_RGBA16_SNORM_EXT}, false, GL_SHORT},
        {29, {GL_R16UI, GL_RG16UI, GL_RGB16UI, GL_RGBA16UI}, true, GL_UNSIGNED_SHORT},
        {33, {GL_R16I, GL_RG16I, GL_RGB16I, GL_RGBA16I}, true, GL_SHORT},
        {37, {GL_R32UI, GL_RG32UI, GL_RGB32UI, GL_RGBA32UI}, true, GL_UNSIGNED_INT},
        {41, {GL_R32I, GL_RG32I, GL_RGB32I, GL_RGBA32I}, true, GL_INT},
        {45,
         {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F},
         false,
         es2 ? uint32_t(GL_HALF_FLOAT_OES) : uint32_t(GL_HALF_FLOAT)},
        {49, {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F}, false, GL_FLOAT},
    };
    for (const auto& family : families)
    {
        for (uint32_t i = 0; i < 4; ++i)
            set(family.first + i, family.internals[i], family.integer ? integerExternals[i] : externals[i], family.type,
                s);
    }

    set(53, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, s);
    set(54, GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, s);
    set(55, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, s);
    set(56, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, s);
    set(57, GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, s);
    set(59, GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, s);
    set(60, GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, s);
    // With swizzle, alpha is kept in the red channel of a sized format. Otherwise it falls back to
    // GL_ALPHA, which is unsized and so cannot be given immutable storage; its flags are 0 even
    // when storage is available.
    if (swizzle)
        set(61, GL_R8, GL_RED, GL_UNSIGNED_BYTE, s);
    else
        set(61, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 0);
    set(62, GL_R16_EXT, GL_RED, GL_UNSIGNED_SHORT, s);

    // Copies a finished row, so row 3 must already be set; rows 64, 65 and 84 depend on earlier
    // rows in the same way.
    f[63] = f[3];
    // With swizzle the BGRA rows are uploaded under the RGBA name, so the channel order has to be
    // put right by the texture's swizzle and not by the upload.
    const uint32_t bgraExternal = swizzle ? GL_RGBA : GL_BGRA_EXT;
    set(64, f[4].internalFormat, bgraExternal, GL_UNSIGNED_BYTE, s);
    f[65] = f[7];
    // Desktop GL knows BGRA only as an external format, so the internal one stays GL_RGBA8. On ES
    // the internal format is BGRA as well, sized for texture storage and unsized for ordinary
    // allocation.
    uint32_t bgraInternal;
    if (swizzle)
        bgraInternal = es2 && !storage ? GL_RGBA : GL_RGBA8;
    else if (IsGLDesktopLevel(level))
        bgraInternal = GL_RGBA8;
    else
        bgraInternal = storage ? GL_BGRA8_EXT : GL_BGRA_EXT;
    set(66, bgraInternal, bgraExternal, GL_UNSIGNED_BYTE, s);
    set(67, GL_RGB8_SNORM, GL_RGB, GL_BYTE, s);
    set(68, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, s);
    set(69, GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE, s);
    set(70, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, s);
    set(71, GL_RGB8I, GL_RGB_INTEGER, GL_BYTE, s);
    set(72, GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, s);
    // Rows 73 to 77 repeat the packed rows 53 to 57, for example 73 - 20 = 53.
    for (uint32_t row = 73; row <= 77; ++row)
        f[row] = f[row - 20];

    set(84, f[3].internalFormat, GL_RGBA, GL_UNSIGNED_BYTE, s);
    set(85, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, s);
    set(86, GL_RGBA32F, GL_RGBA, GL_FLOAT, s);

    const uint32_t depth16 = caps.hasNVDepthNonlinear ? GL_DEPTH_COMPONENT16_NONLINEAR_NV : GL_DEPTH_COMPONENT16;
    set(87, depth16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, s);
    // Lacking 24-bit depth, the row drops to the 16-bit format, and its type changes with it, so
    // the texel size goes from 4 to 2 bytes.
    if (caps.hasDepth24)
        set(88, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, s);
    else
        set(88, depth16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, s);
    // Without packed depth-stencil the row becomes a copy of row 88, which must be set first. It
    // then holds depth only, so stencil has to come from separate storage.
    if (caps.hasPackedDepthStencil)
        set(89, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, s);
    else
        f[89] = f[88];
    set(90, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, s);
    set(91, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, s);
    set(92, GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, s);

    // On Vivante devices the S3TC rows lose the immutable flag even when texture storage exists;
    // the other compressed rows keep it.
    const uint32_t s3tcFlags = caps.vivanteWorkarounds ? 0 : s;
    const uint32_t s3tc[6] = {GL_COMPRESSED_SRGB_S3TC_DXT1_EXT,       GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                              GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                              GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
    // Compressed rows have external format and type 0, since compressed uploads take neither.
    for (uint32_t i = 0; i < 6; ++i)
        set(93 + i, s3tc[i], 0, 0, s3tcFlags);
    const uint32_t compressed[] = {
        // 99-106: RGTC, BPTC.
        GL_COMPRESSED_RED_RGTC1_EXT,
        GL_COMPRESSED_SIGNED_RED_RGTC1_EXT,
        GL_COMPRESSED_RED_GREEN_RGTC2_EXT,
        GL_COMPRESSED_SIGNED_RED_GREEN_RGTC2_EXT,
        GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT_EXT,
        GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT_EXT,
        GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM_EXT,
        GL_COMPRESSED_RGBA_BPTC_UNORM_EXT,
        // 107-114: PVRTC, sRGB then linear.
        GL_COMPRESSED_SRGB_PVRTC_2BPPV1_EXT,
        GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG,
        GL_COMPRESSED_SRGB_PVRTC_4BPPV1_EXT,
        GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG,
        GL_COMPRESSED_SRGB_ALPHA_PVRTC_2BPPV1_EXT,
        GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG,
        GL_COMPRESSED_SRGB_ALPHA_PVRTC_4BPPV1_EXT,
        GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG,
        // 115-116: ATC.
        GL_ATC_RGB_AMD,
        GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD,
        // 117-127: ETC, ETC2, EAC.
        es2 ? uint32_t(GL_ETC1_RGB8_OES) : uint32_t(GL_COMPRESSED_RGB8_ETC2),
        GL_COMPRESSED_SRGB8_ETC2,
        GL_COMPRESSED_RGB8_ETC2,
        GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2,
        GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2,
        GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC,
        GL_COMPRESSED_RGBA8_ETC2_EAC,
        GL_COMPRESSED_R11_EAC,
        GL_COMPRESSED_SIGNED_R11_EAC,
        GL_COMPRESSED_RG11_EAC,
        GL_COMPRESSED_SIGNED_RG11_EAC,
        // 128-139: ASTC, sRGB then linear (the rows' order).
        GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR,
        GL_COMPRESSED_RGBA_ASTC_4x4_KHR,
        GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5_KHR,
        GL_COMPRESSED_RGBA_ASTC_5x5_KHR,
        GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6_KHR,
        GL_COMPRESSED_RGBA_ASTC_6x6_KHR,
        GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x8_KHR,
        GL_COMPRESSED_RGBA_ASTC_8x8_KHR,
        GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x10_KHR,
        GL_COMPRESSED_RGBA_ASTC_10x10_KHR,
        GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12_KHR,
        GL_COMPRESSED_RGBA_ASTC_12x12_KHR,
    };
    // A format's position in the list decides its row, so inserting or removing an entry shifts
    // all that follow. Entry 18, the ETC one, lands on 99 + 18 = 117, and the last, entry 40, on
    // 139.
    for (uint32_t i = 0; i < sizeof(compressed) / sizeof(compressed[0]); ++i)
    {
        const uint32_t row = 99 + i;
        set(row, compressed[i], 0, 0, s);
    }
    for (uint32_t row = 141; row <= 144; ++row)
        set(row, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, s);

    // The reverse map: the first row that spells an internal format names it, except that the
    // ETC row yields where it borrows the ETC2 format of the row after it.
    m_Reverse.clear();
    for (uint32_t row = 1; row < kGfxFormatCount; ++row)
    {
        // Empty rows are left out, or an internal format of 0 would match one. Where the ETC row
        // is passed over, GL_COMPRESSED_RGB8_ETC2 resolves to row 119.
        const uint32_t internal = f[row].internalFormat;
        if (internal == 0 || (row == kGfxFormatRGB_ETC_UNorm && internal != GL_ETC1_RGB8_OES))
            continue;
        m_Reverse.push_back({internal, static_cast<GfxFormat>(row)});
    }
    // Appended after the forward rows, so that an alias wins only where no row uses that internal
    // format in this context.
    for (const auto& alias : kAliases)
        m_Reverse.push_back(alias);
    // Stable: for one internal format the forward rows stay ahead of the aliases, in row order.
    std::stable_sort(m_Reverse.begin(), m_Reverse.end(),
                     [](const std::pair<uint32_t, GfxFormat>& a, const std::pair<uint32_t, GfxFormat>& b)
                     { return a.first < b.first; });
}

// Finds the first entry with this internal format, which is the lowest row using it: GL_RGBA8 is
// spelled by rows 8 and 85, and the answer is 8. An unknown format gives RGBA8 without any error,
// so a caller cannot tell that from a real match.
GfxFormat TextureFormatsGLES::GraphicsFormatFromInternalFormat(uint32_t internalFormat) const
{
    const auto found = std::lower_bound(m_Reverse.begin(), m_Reverse.end(), internalFormat,
                                        [](const std::pair<uint32_t, GfxFormat>& entry, uint32_t value)
                                        { return entry.first < value; });
    if (found == m_Reverse.end() || found->first != internalFormat)
        return kGfxFormatRGBA8_UNorm;
    return found->second;
}
