// What an OpenGL ES (or desktop GL) context can do, read once when the GL device starts: the
// context level obtained, vendor flags that switch driver workarounds, and feature flags and
// limits, all into GraphicsCaps. With "-force-clamped" the device keeps to what its level
// guarantees and consults almost no extension.
#include "Runtime/GfxDevice/opengles/GLCapabilities.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"
#include "Runtime/GfxDevice/opengles/GLStringParsing.h"

#include <initializer_list>

namespace
{
uint32_t Min(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Negative answers become 0, because a cast to unsigned would turn -1 into a huge limit that the
// Min calls then cut to their full cap.
uint32_t QueryCount(const GLApi& api, GLenum pname)
{
    const int value = api.GetInteger(pname);
    return value > 0 ? static_cast<uint32_t>(value) : 0u;
}

// Both ends are included. The test relies on the order of the level enumerators: ES 2.0 first,
// then the other ES levels, then the desktop levels, so a plain L >= kGLLevelGL43 also excludes
// ES.
bool InRange(int level, int first, int last)
{
    return level >= first && level <= last;
}

// Switching off clears a bit that was already there: 0x4010 with bit 0x10 off becomes 0x4000. That
// lets detection take back a bit the level's requirement mask brought in.
void SetBit(uint32_t& mask, uint32_t bit, bool on)
{
    mask = on ? (mask | bit) : (mask & ~bit);
}

// The extension questions of one detection run.
class Extensions
{
public:
    // Holds a reference to the GLApi, so an object must not outlive it; DetectCapabilities keeps
    // one as a local for its own run.
    Extensions(const GLApi& api, bool clamped) : m_Api(api), m_Clamped(clamped) {}
    // One listed name is enough, and an empty list answers false.
    bool Any(std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
        {
            if (m_Api.HasExtension(name))
                return true;
        }
        return false;
    }
    // Consults the driver even when the device is clamped. Choosing between Has and Unclamped
    // therefore decides whether "-force-clamped" switches a feature off.
    bool Has(const char* name) const { return m_Api.HasExtension(name); }
    // False whenever the device is clamped.
    bool Unclamped(std::initializer_list<const char*> names) const { return !m_Clamped && Any(names); }
    bool Unclamped(const char* name) const { return !m_Clamped && Has(name); }

private:
    const GLApi& m_Api;
    bool m_Clamped;
};

// OpenGL ES 3 compares depth in its core (sampler2DShadow, GL_TEXTURE_COMPARE_MODE); ES 2
// needs the extension.
bool HasDepthComparison(int level, const Extensions& ext)
{
    return InRange(level, kGLLevelES30, kGLLevelES31AEP) || ext.Has("GL_EXT_shadow_samplers");
}

// Fills one usage mask per graphics format row. Bit 2 stands for sampling and bit 8 for rendering,
// so 10 is both; 4 is added only with compute. The masks are built by addition, which works
// because the terms of a row never share a bit. It reads the swizzle, depth, compute and vendor
// fields of caps, which must already be final.
void FillFormatUsage(GraphicsCaps& caps, int level, bool clamped, const Extensions& ext)
{
    const bool es2 = level == kGLLevelES20;
    const bool desktop = IsGLDesktopLevel(level);
    const bool es3x = InRange(level, kGLLevelES30, kGLLevelES31AEP);
    const bool compute = (caps.shaderCapabilityBits & 0x4000u) != 0;
    // S and R drop to 0 on ES 2.0, so rows built from them alone are unsupported there.
    const uint32_t S = es2 ? 0 : 2;
    const uint32_t R = es2 ? 0 : 10;
    const uint32_t W = desktop && compute ? 4 : 0;
    const uint32_t C = compute ? 4 : 0;
    // The conditional applies to the whole || expression: 10 when either the level or the
    // extension provides sRGB, else 0.
    const uint32_t srgb8 = level >= kGLLevelES30 || ext.Has("GL_EXT_sRGB") ? 10 : 0;
    const bool rg = !es2 || ext.Has("GL_EXT_texture_rg");
    // 16-bit normalized textures and float colour buffers are ES 3 extensions: an ES 2.0
    // context's formats (unsized) do not gain them when the driver lists them anyway.
    const bool norm16 = !es2 && ext.Has("GL_EXT_texture_norm16");
    // A 0 or 1 factor, doubled where it is used to become the sampling bit. ES 3.x needs the
    // extension, desktop has the formats anyway, and ES 2.0 never gets them.
    const uint32_t n16s = es3x ? (norm16 ? 1 : 0) : (es2 ? 0 : 1);
    const uint32_t n16r = desktop || norm16 ? 8 : 0;
    const uint32_t snormR = desktop || ext.Has("GL_EXT_render_snorm") ? 8 : 0;
    const bool half = !es2 || ext.Unclamped("GL_OES_texture_half_float");
    const bool flt = !es2 || ext.Unclamped("GL_OES_texture_float");
    const bool packed = !es2 || ext.Unclamped({"GL_APPLE_texture_packed_float", "GL_NV_packed_float"});
    const bool full = desktop || level == kGLLevelES31AEP;
    const bool colorFloat = !es2 && ext.Unclamped("GL_EXT_color_buffer_float");
    const bool colorHalf = ext.Unclamped("GL_EXT_color_buffer_half_float");
    // Rendering to half-float formats with fewer than four channels. It starts from what the level
    // guarantees, and only an unclamped device can gain it from extensions.
    bool halfR = full;
    if (!full && !clamped)
    {
        // The float extension is not believed for these formats on Adreno 3xx. On an ES 3.0
        // "Adreno (TM) 330" listing it, halfR is false but halfR4 true, so row 45 gets 2 (sampling
        // only) while row 48 gets 10.
        if (colorFloat)
            halfR =
                !(IsGLESLevel(level) && caps.isAdreno && GLStringContains(caps.rendererName.c_str(), "Adreno (TM) 3"));
        else if (colorHalf)
            halfR = es3x || (ext.Has("GL_EXT_texture_rg") && ext.Has("GL_OES_texture_half_float"));
    }
    const bool halfR4 = full || colorFloat || colorHalf;
    const bool fltR = full || colorFloat;
    // The WebGL extension counts for the four-channel float row only; fltR, used by rows 49 and
    // 50, does not look at it.
    const bool fltR4 = full || colorFloat || ext.Unclamped("WEBGL_color_buffer_float");
    bool packedR = full;
    if (!full && !clamped)
    {
        // On ES 3.x one colour-buffer extension is enough, since sampling is core there. On ES 2.0
        // the Apple route needs the texture extension as well, while the NV extension covers both
        // uses alone.
        packedR = es3x ? ext.Any({"GL_EXT_color_buffer_float", "GL_APPLE_color_buffer_packed_float"})
                       : (ext.Has("GL_APPLE_texture_packed_float") && ext.Has("GL_APPLE_color_buffer_packed_float")) ||
                             ext.Has("GL_NV_packed_float");
    }
    const uint32_t e5R =
        !clamped && (es3x || ext.Has("GL_APPLE_texture_packed_float")) && ext.Has("GL_APPLE_color_buffer_packed_float")
            ? 8
            : 0;
    // Swizzling also qualifies, because it lets BGRA data be sampled through a texture with its
    // red and blue exchanged.
    const uint32_t bgra = desktop || caps.hasTextureSwizzle ||
                                  ext.Any({"GL_APPLE_texture_format_BGRA8888", "GL_EXT_texture_format_BGRA8888",
                                           "GL_IMG_texture_format_BGRA8888"})
                              ? 2
                              : 0;
    const uint32_t swz = caps.hasTextureSwizzle ? 2 : 0;
    // On ES 2.0 the extension gives 10-bit texels to sample, not to render to.
    const uint32_t rgb10 = !es2 ? 10 : ext.Has("GL_EXT_texture_type_2_10_10_10_REV") ? 2 : 0;

    // Compressed formats can be sampled but not rendered to, so their rows hold either 2 or 0.
    const auto present = [](bool on) { return on ? 2u : 0u; };
    const uint32_t dxt =
        present(desktop || ext.Unclamped({"GL_EXT_texture_compression_s3tc", "WEBGL_compressed_texture_s3tc",
                                          "WEBKIT_WEBGL_compressed_texture_s3tc"}));
    const uint32_t dxtSRGB =
        present(desktop || (!clamped && caps.isIntel) ||
                ext.Unclamped({"GL_EXT_sRGB", "GL_NV_sRGB_formats", "WEBGL_compressed_texture_s3tc_srgb"}));
    const uint32_t rgtc =
        present(desktop || ext.Unclamped({"GL_ARB_texture_compression_rgtc", "GL_EXT_texture_compression_rgtc"}));
    const uint32_t bptc = present(level >= kGLLevelGL42 || ext.Unclamped("GL_ARB_texture_compression_bptc"));
    const uint32_t pvrtc =
        present(ext.Unclamped({"GL_IMG_texture_compression_pvrtc", "WEBGL_compressed_texture_pvrtc"}));
    const uint32_t pvrtcSRGB = present(ext.Unclamped("GL_EXT_pvrtc_sRGB"));
    const uint32_t atc = present(ext.Unclamped(
        {"GL_AMD_compressed_ATC_texture", "GL_ATI_texture_compression_atitc", "WEBGL_compressed_texture_atc"}));
    // AMD is excluded even where the level has ETC2 in its core.
    const bool etc2On = !caps.isAMD && (level >= kGLLevelGL43 || es3x ||
                                        ext.Unclamped({"GL_ARB_ES3_compatibility", "WEBGL_compressed_texture_es3"}));
    const uint32_t etc2 = present(etc2On);
    // ETC2 decoders also read ETC1 data, so ETC2 support implies this one. With ETC2 switched off
    // for AMD, the ETC1 extensions can still turn it on.
    const uint32_t etc1 =
        present(etc2On || ext.Unclamped({"GL_OES_compressed_ETC1_RGB8_texture", "WEBGL_compressed_texture_etc1"}));
    // A clamped device may use ASTC at the AEP level only, and even there the driver has to list
    // the extension.
    const uint32_t astc =
        present((!clamped || level == kGLLevelES31AEP) &&
                ext.Any({"GL_KHR_texture_compression_astc_ldr", "WEBGL_compressed_texture_astc_ldr"}));
    const uint32_t desktop8 = desktop ? 8 : 0;

    uint32_t* u = caps.formatUsageBits;
    // Rows not assigned below, such as 58 and 75, stay 0 and count as unsupported, whatever the
    // array held before.
    for (int row = 0; row < GraphicsCaps::kGraphicsFormatCount; ++row)
        u[row] = 0;
    u[1] = ext.Has("GL_EXT_texture_sRGB_R8") ? 2 : 0;
    u[2] = ext.Has("GL_EXT_texture_sRGB_RG8") ? 2 : 0;
    u[3] = u[4] = srgb8;
    u[5] = u[6] = W + (rg ? 10 : 0);
    u[7] = 10;
    u[8] = 10 + C;
    u[9] = u[10] = snormR + S + W;
    u[11] = S + desktop8;
    u[12] = snormR + S + C;
    for (int row : {13, 14, 17, 18, 29, 30, 33, 34, 38, 42})
        u[row] = R + W;
    for (int row : {15, 19, 31, 35, 39, 43})
        u[row] = R;
    for (int row : {16, 20, 32, 36, 37, 41, 40, 44})
        u[row] = R + C;
    // On desktop with compute this is 8 + 2 + 4 = 14; on ES 3.x it is 10 with the norm16 extension
    // and 0 without it.
    for (int row : {21, 22, 24})
        u[row] = n16r + 2 * n16s + W;
    u[23] = u[27] = 2 * n16s + desktop8;
    for (int row : {25, 26, 28})
        u[row] = snormR + 2 * n16s + W;
    u[45] = u[46] = (half && rg ? 2 : 0) + (halfR ? 8 : 0) + W;
    u[47] = (half ? 2 : 0) + desktop8;
    u[48] = (half ? 2 : 0) + (halfR4 ? 8 : 0) + C;
    u[49] = (flt && rg ? 2 : 0) + (fltR ? 8 : 0) + C;
    u[50] = (flt && rg ? 2 : 0) + (fltR ? 8 : 0) + W;
    u[51] = (flt ? 2 : 0) + desktop8;
    u[52] = (flt ? 2 : 0) + (fltR4 ? 8 : 0) + C;
    // These three rows do not depend on the level or on any extension.
    u[53] = u[54] = u[55] = 10;
    // OpenGL ES 2.0 has no integer textures: its 2-10-10-10 extension packs normalized texels only.
    u[56] = rgb10 + W;
    u[57] = es2 ? 0 : rgb10 + W;
    u[59] = e5R + (packed ? 2 : 0);
    u[60] = (packed ? 2 : 0) + (packedR ? 8 : 0) + W;
    u[61] = es2 || (rg && caps.hasTextureSwizzle) ? 2 : 0;
    // Needs both 16-bit normalized sampling and swizzling; one without the other leaves the row at
    // 0.
    u[62] = n16s != 0 && caps.hasTextureSwizzle ? 2 : 0;
    u[63] = u[65] = swz;
    u[64] = u[66] = bgra;
    for (int row : {67, 68, 69, 70, 71, 72, 73, 74, 76, 77})
        u[row] = S;
    u[87] = 10;
    u[88] = caps.hasDepth24 ? 10 : 0;
    u[89] = caps.hasPackedDepthStencil ? 10 : 0;
    u[90] = u[91] = u[92] = R;
    u[93] = u[95] = u[97] = dxtSRGB;
    u[94] = u[96] = u[98] = dxt;
    for (int row = 99; row <= 102; ++row)
        u[row] = rgtc;
    for (int row = 103; row <= 106; ++row)
        u[row] = bptc;
    u[107] = u[109] = u[111] = u[113] = pvrtcSRGB;
    u[108] = u[110] = u[112] = u[114] = pvrtc;
    u[115] = u[116] = atc;
    u[117] = etc1;
    for (int row = 118; row <= 127; ++row)
        u[row] = etc2;
    for (int row = 128; row <= 139; ++row)
        u[row] = astc;
    u[141] = u[142] = 8;
    u[143] = caps.hasDepthTextures ? 8 : 0;
    // Asks the same function that sets hasShadowComparison, so this row and the flag cannot
    // disagree.
    u[144] = HasDepthComparison(level, ext) ? 8 : 0;
}
} // namespace

// Estimates video memory as a quarter of physical memory rounded up to a power of two: 3000 MB
// rounds to 4096 and gives 1024, and exactly 4096 gives 1024 too. Zero or negative input, an
// unknown size, gives 0. The upper bound in the loop keeps the shift from overflowing to 0.
float VideoMemoryFromPhysical(int physicalMB)
{
    if (physicalMB <= 0)
        return 0.0f;
    uint32_t rounded = 1;
    while (rounded < static_cast<uint32_t>(physicalMB) && rounded < 0x80000000u)
        rounded <<= 1;
    return static_cast<float>(rounded) / 4.0f;
}

bool MultisampledRenderToTextureSupported(const GLApi& api, bool clamped)
{
    return !clamped && (api.HasExtension("GL_EXT_multisampled_render_to_texture") ||
                        api.HasExtension("GL_IMG_multisampled_render_to_texture"));
}

// The level is asked before the clamp, because a clamped device keeps what its level guarantees;
// extensions come last.
bool TextureStorageSupported(const GLApi& api, int level, bool clamped, int glesVersionFromString)
{
    if (InRange(level, kGLLevelGL42, kGLLevelGL45) || InRange(level, kGLLevelES30, kGLLevelES31AEP))
        return true;
    if (clamped)
        return false;
    if (api.HasExtension("GL_ARB_texture_storage"))
        return true;
    // On ES 2.0 the extension alone is not enough: the driver must also have the max-level
    // extension, or its version string must name ES 3 or later, as when a 3.2 context serves the
    // request.
    if (api.HasExtension("GL_EXT_texture_storage"))
        return level != kGLLevelES20 || api.HasExtension("GL_APPLE_texture_max_level") || glesVersionFromString > 2;
    return false;
}

// The range takes in every level above ES 2.0. On ES 2.0 the two NV extensions count only
// together, as one gives the draw call and the other the extra attachments.
bool DrawBuffersSupported(const GLApi& api, int level)
{
    if (InRange(level, kGLLevelES30, kGLLevelGL45))
        return true;
    if (level != kGLLevelES20)
        return false;
    return api.HasExtension("WEBGL_draw_buffers") ||
           (api.HasExtension("GL_NV_draw_buffers") && api.HasExtension("GL_NV_fbo_color_attachments"));
}

// These vendors are refused even when the driver lists the extension. The vendor flags in caps
// must be filled before this is called.
bool DisjointTimerQuerySupported(const GLApi& api, const GraphicsCaps& caps, bool clamped)
{
    if (caps.isNVIDIA || caps.isTegra || caps.isAdreno || clamped)
        return false;
    return api.HasExtension("GL_EXT_disjoint_timer_query");
}

// On entry level holds the requested level, on return the one in use. The order of the sections
// matters: level and vendor flags come first, many later fields are derived from earlier ones, and
// FillFormatUsage runs at the end on the finished fields. The context must be current, since
// nearly everything is a GL query.
void GLApi::DetectCapabilities(GraphicsCaps& caps, GLContextLevel& level)
{
    // The level: what the context reports, never above the request.
    const GLContextLevel requested = level;
    int detected = kGLLevelES20;
    if (requested == kGLLevelES20)
    {
        caps.glMajorVersion = 2;
        caps.glMinorVersion = 0;
    }
    else
    {
        const int major = GetInteger(GL_MAJOR_VERSION);
        const int minor = GetInteger(GL_MINOR_VERSION);
        caps.glMajorVersion = major;
        caps.glMinorVersion = minor;
        // kGLLevelGL45 acts here as "no limit", because the lower of request and result is taken
        // next. An ES 3.1 request on a 3.0 context drops to ES 3.0; on a 3.2 context it stays ES
        // 3.1. For desktop, minor + 7 relies on the 4.x enumerators being consecutive from 7, so
        // 4.3 gives 10.
        if (IsGLESLevel(requested))
            detected = major == 2 ? kGLLevelES20 : (major == 3 && minor == 0) ? kGLLevelES30 : kGLLevelGL45;
        else
            detected = major == 4                   ? minor + 7
                       : (major == 3 && minor >= 3) ? kGLLevelGL33
                       : major == 3                 ? kGLLevelGL32
                                                    : kGLLevelGL45;
    }
    const int L = requested < detected ? requested : detected;
    // The lowered level goes back to the caller, into m_Level and into caps, and the three must
    // agree.
    level = static_cast<GLContextLevel>(L);
    m_Level = level;
    caps.glContextLevel = L;
    const bool es = IsGLESLevel(L);
    const bool es2 = L == kGLLevelES20;
    const bool es3x = InRange(L, kGLLevelES30, kGLLevelES31AEP);
    const bool desktop = IsGLDesktopLevel(L);
    const bool clamped = IsCommandLineSwitchSet("force-clamped");
    const Extensions ext(*this, clamped);

    caps.supportedVertexChannels = 0x86;
    // The bits begin with what the level requires. The reference below means that each SetBit
    // edits caps directly, so reading the field midway gives a partial result.
    caps.shaderCapabilityBits = GetGLLevelInfo(L).shaderRequirementMask;
    uint32_t& mask = caps.shaderCapabilityBits;
    caps.deviceIdPair = 0;
    const char* renderer = GetString(kGLStringRenderer);
    const char* vendor = GetString(kGLStringVendor);
    const char* version = GetString(kGLStringVersion);
    // GL may return null for these strings, for instance without a current context. The empty
    // string keeps the parsers and the printing below working.
    caps.rendererName = renderer != nullptr ? renderer : "";
    caps.vendorName = vendor != nullptr ? vendor : "";
    caps.driverVersion = version != nullptr ? version : "";
    caps.forceClamped = clamped;

    GLVersionInfo versionInfo;
    ParseVersionString(caps.driverVersion.c_str(), versionInfo);
    // Kept apart from the level: an ES 2.0 device may run on a driver whose string says 3, and
    // TextureStorageSupported makes use of that.
    caps.glesVersionFromString = versionInfo.glesVersion;
    // ES 2.0 has no version queries: the version string names the context's version (Mesa
    // serves the ES 2.0 request with a 3.2 context); 2.0 stands when it names none.
    if (requested == kGLLevelES20 && versionInfo.glesVersion >= 2)
    {
        caps.glMajorVersion = versionInfo.glesVersion;
        caps.glMinorVersion = versionInfo.glesMinorVersion;
    }
    caps.driverBuild = versionInfo.driverBuild;
    // The prefix is added only when the driver's string does not already begin with it.
    caps.apiVersionText = versionInfo.startsWithOpenGL ? caps.driverVersion : "OpenGL " + caps.driverVersion;

    GLVendorFlags vendorFlags;
    DetectVendorFlags(caps.rendererName.c_str(), caps.vendorName.c_str(), vendorFlags);
    caps.isVideoCore = vendorFlags.isVideoCore;
    caps.isPowerVR = vendorFlags.isPowerVR;
    caps.isMali = vendorFlags.isMali;
    caps.isAdreno = vendorFlags.isAdreno;
    caps.isTegra = vendorFlags.isTegra;
    caps.isIntel = vendorFlags.isIntel;
    caps.isNVIDIA = vendorFlags.isNVIDIA;
    caps.isAMD = vendorFlags.isAMD;
    caps.isVivante = vendorFlags.isVivante;
    caps.isLegacyES2Gpu = es2 && vendorFlags.isLegacyES2Renderer;
    caps.isRecentDeviceGeneration = GetGLPlatformDeviceGeneration() > 17;
    caps.textureCoordsNeverFlipped = true;
    // Render targets keep the back buffer's bottom-left origin, and the device ignores the
    // projection's inversion: saying so keeps render textures from asking for it, so a client
    // in front of this device answers the same inversion as the device itself.
    caps.renderTargetsNeverFlipped = true;
    caps.vivanteWorkarounds = caps.isVivante;
    // Read by the buffer write wrappers. On Mali, index data goes through the element-array
    // target; on other GPUs all buffer writes go through one common target.
    caps.uploadThroughBufferTarget = caps.isMali;
    // The workarounds keyed on this flag are kept on every GPU.
    caps.isPowerVR = true;
    caps.adrenoWorkarounds = caps.isAdreno;
    // Because isPowerVR was just set for every GPU, this is true everywhere.
    caps.powerVROrMali = caps.isPowerVR || caps.isMali;
    caps.hasRenderToMipLevels = true;
    caps.videoMemoryMB = VideoMemoryFromPhysical(GetGLPlatformPhysicalMemoryMB());
    // The stereo query is not valid on ES, and the short circuit keeps it from being made there.
    caps.hasQuadBufferStereo = desktop && GetInteger(GL_STEREO) == 1;

    caps.hasDebugLabel = ext.Has("GL_EXT_debug_label");
    caps.hasKHRDebug = false;
    caps.hasNVDepthNonlinear = ext.Unclamped("GL_NV_depth_nonlinear");
    caps.hasNVCoverageSample = ext.Unclamped("GL_NV_coverage_sample");
    const bool computeByLevel = L >= kGLLevelGL43 || InRange(L, kGLLevelES31, kGLLevelES31AEP);
    // A clamped device has compute only by level. Otherwise all three ARB extensions are needed
    // together, since programs need the shader stage as well as the images and buffers to write
    // to.
    const bool compute =
        computeByLevel || (!clamped && ext.Has("GL_ARB_compute_shader") && ext.Has("GL_ARB_shader_image_load_store") &&
                           ext.Has("GL_ARB_shader_storage_buffer_object"));
    SetBit(mask, 0x4000, compute);
    caps.maxRandomWriteTargets = 0;
    if (compute)
    {
        caps.maxStorageBufferBindings = Min(QueryCount(*this, GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS), 24);
        caps.maxAtomicCounterBufferBindings = Min(QueryCount(*this, GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS), 8);
        // A write target may be a buffer or an image, so the smaller limit holds. With 96 storage
        // bindings and 8 image units the first is cut to 24 and the result is 8.
        caps.maxRandomWriteTargets = Min(caps.maxStorageBufferBindings, QueryCount(*this, GL_MAX_IMAGE_UNITS));
        SetBit(mask, 0x8000, caps.maxRandomWriteTargets >= 1);
    }
    caps.hasDrawIndirect =
        L >= kGLLevelGL40 || InRange(L, kGLLevelES31, kGLLevelES31AEP) || ext.Unclamped("GL_ARB_draw_indirect");
    caps.hasBaseVertexDraws =
        desktop || ext.Unclamped({"GL_EXT_draw_elements_base_vertex", "GL_OES_draw_elements_base_vertex",
                                  "GL_ARB_draw_elements_base_vertex"});

    PrintConsole("Renderer: %s\n", caps.rendererName.c_str());
    PrintConsole("Vendor:   %s\n", caps.vendorName.c_str());
    PrintConsole("Version:  %s\n", caps.driverVersion.c_str());
    PrintConsole("GLES:     %d\n", caps.glesVersionFromString);
    const core::string extensions = GetExtensionsString();
    PrintConsoleLines(extensions.empty() ? "glGetString(GL_EXTENSIONS) - failure" : extensions.c_str(), -1);

    // Buffers.
    caps.bufferCopyTarget = desktop || es3x || ext.Unclamped("GL_ARB_copy_buffer") ? 2 : 1;
    caps.minBufferSize = 64;

    // Multisampling.
    caps.hasMultisampleRenderToTexture = MultisampledRenderToTextureSupported(*this, clamped);
    bool readSamples = true;
    // The first matching case wins: the level, then render-to-texture or the clamp, then the
    // framebuffer extensions. The NV multisample extension counts only with its blit, which is
    // needed to resolve the samples.
    if (InRange(L, kGLLevelES30, kGLLevelGL45))
        caps.hasMultisampleFramebuffer = true;
    else if (clamped || caps.hasMultisampleRenderToTexture)
        caps.hasMultisampleFramebuffer = caps.hasMultisampleRenderToTexture;
    else if (ext.Any({"GL_ARB_framebuffer_object", "GL_APPLE_framebuffer_multisample"}))
        caps.hasMultisampleFramebuffer = true;
    else if (ext.Has("GL_NV_framebuffer_multisample"))
        caps.hasMultisampleFramebuffer = ext.Has("GL_NV_framebuffer_blit");
    else
        caps.hasMultisampleFramebuffer = false;
    // ES 2.0 without either extension does not know the sample-count query, so it is skipped and
    // one sample is assumed.
    if (es2 && !caps.hasMultisampleFramebuffer && !caps.hasMultisampleRenderToTexture)
    {
        caps.maxSamples = 1;
        readSamples = false;
    }
    if (readSamples)
    {
        // The IMG extension defines an enumerant of its own for this limit.
        caps.maxSamples =
            QueryCount(*this, ext.Has("GL_IMG_multisampled_render_to_texture") ? GL_MAX_SAMPLES_IMG : GL_MAX_SAMPLES);
        // A driver that lists multisampling but reports no samples is treated as having none, so
        // that the flags and the count agree.
        if (caps.maxSamples == 0)
        {
            caps.hasMultisampleRenderToTexture = false;
            caps.hasMultisampleFramebuffer = false;
            caps.maxSamples = 1;
        }
    }

    // sRGB.
    caps.hasSRGBDecode = ext.Unclamped("GL_EXT_texture_sRGB_decode");
    caps.hasSRGBWriteControl = false;
    caps.hasSRGBTextures = !es2 || (ext.Has("GL_EXT_sRGB") && ext.Has("GL_EXT_pvrtc_sRGB"));

    // Textures.
    SetBit(mask, 0x400, !es2 && !caps.isVivante);
    caps.hasTextureBaseLevel = !es2;
    caps.hasTextureViews =
        L >= kGLLevelGL43 || ext.Unclamped({"GL_ARB_texture_view", "GL_OES_texture_view", "GL_EXT_texture_view"});
    caps.hasTextureMaxLevel = !es2 || ext.Unclamped("GL_APPLE_texture_max_level");
    caps.hasTextureMaxLevelES2 = caps.hasTextureMaxLevel;
    // 2 is the unrestricted case and 1 the limited one. On ES 2.0, VideoCore stays at 1 even if
    // the driver lists the extension.
    if (!es2)
        caps.npotSupport = 2;
    else if (caps.isVideoCore || clamped)
        caps.npotSupport = 1;
    else
        caps.npotSupport = ext.Has("GL_OES_texture_npot") ? 2 : 1;
    caps.npotSupportRenderTextures = caps.npotSupport;
    caps.hasMirrorClampToEdge =
        L >= kGLLevelGL44 ||
        ext.Unclamped({"GL_EXT_texture_mirror_clamp_to_edge", "GL_ARB_texture_mirror_clamp_to_edge",
                       "GL_EXT_texture_mirror_clamp", "GL_ATI_texture_mirror_once"});
    caps.addressModeFlags[3] = caps.hasMirrorClampToEdge;
    const bool storage = TextureStorageSupported(*this, L, clamped, caps.glesVersionFromString);
    caps.hasTextureStorage = storage;
    caps.hasES2TextureStorage = es2 && storage;
    caps.hasSparseTextures = ext.Unclamped({"GL_ARB_sparse_texture", "GL_EXT_sparse_texture"});
    caps.hasTextureBuffers = L >= kGLLevelGL43 || (!clamped && InRange(L, kGLLevelES31, kGLLevelES31AEP) &&
                                                   ext.Has("GL_EXT_texture_buffer"));
    // These match by fragment, so "Radeon HD 2", "3" and "4" cover whole series, such as an HD
    // 4870. They lose swizzling even where the level has it, and FillFormatUsage then leaves out
    // the rows that depend on it.
    if (GLStringContains(renderer, "Radeon HD 2") || GLStringContains(renderer, "Radeon HD 3") ||
        GLStringContains(renderer, "Radeon HD 4"))
        caps.hasTextureSwizzle = false;
    else
        caps.hasTextureSwizzle =
            L >= kGLLevelGL33 || es3x || ext.Unclamped({"GL_ARB_texture_swizzle", "GL_EXT_texture_swizzle"});
    caps.has3DTextures = !es2 || ext.Has("GL_OES_texture_3D");
    caps.hasRenderTo3DAndArrays = caps.has3DTextures && (mask & 0x400u) != 0;
    caps.hasDirectStateAccess =
        L == kGLLevelGL45 || ext.Unclamped({"GL_EXT_direct_state_access", "GL_ARB_direct_state_access"});
    caps.copyImageSupport = L >= kGLLevelGL43 || L == kGLLevelES31AEP ||
                                    ext.Unclamped({"GL_ARB_copy_image", "GL_OES_copy_image", "GL_EXT_copy_image"})
                                ? 31
                                : 0;
    caps.hasHalfFloatLinearFilter = !es2 || ext.Any({"GL_OES_texture_half_float_linear", "GL_ARB_texture_float"});
    caps.hasFloatLinearFilter = desktop || ext.Any({"GL_OES_texture_float_linear", "GL_ARB_texture_float"});
    caps.canFilterHalfFloatTextures = caps.hasHalfFloatLinearFilter;
    caps.canFilterFloatTextures = caps.hasFloatLinearFilter;
    // OpenGL ES does not filter depth textures linearly outside shadow comparisons.
    caps.canFilterDepthTextures = desktop;
    caps.enableSeamlessCubeMaps = desktop || IsCommandLineSwitchSet("force-desktop-glcontext");
    caps.hasSamplerObjects = L >= kGLLevelGL33 || es3x || ext.Unclamped("GL_ARB_sampler_objects");
    caps.hasInternalFormatQuery = L >= kGLLevelGL43 || ext.Unclamped("GL_ARB_internalformat_query2");

    // Depth.
    caps.hasDepthTextures = !es2 || ext.Any({"GL_OES_depth_texture", "GL_GOOGLE_depth_texture", "WEBGL_depth_texture",
                                             "GL_WEBGL_depth_texture", "GL_ARB_depth_texture"});
    // Drivers without depth cube maps get the workaround, which also rules out combined
    // depth-stencil textures a few lines down.
    caps.adrenoES2DepthWorkaround = es2 && caps.isAdreno && !ext.Has("GL_OES_depth_texture_cube_map");
    caps.hasPackedDepthStencil = InRange(L, kGLLevelES30, kGLLevelGL45) ||
                                 (es2 && ext.Any({"GL_OES_packed_depth_stencil", "GL_EXT_packed_depth_stencil"}));
    caps.hasDepthStencilTextures =
        caps.hasDepthTextures && !caps.adrenoES2DepthWorkaround && caps.hasPackedDepthStencil;
    caps.hasDepth24 = !es2 || ext.Has("GL_OES_depth24");

    // Frame buffers.
    caps.hasInvalidateFramebuffer =
        L >= kGLLevelGL43 || es3x || ext.Unclamped({"GL_ARB_invalidate_subdata", "GL_EXT_discard_framebuffer"});
    // The clamp is tested before the extensions, so a clamped ES 2.0 device never blits. The NV
    // blit needs the separate read-buffer extension alongside it.
    if (desktop || es3x)
        caps.hasBlitFramebuffer = true;
    else if (clamped)
        caps.hasBlitFramebuffer = false;
    else if (ext.Has("GL_NV_framebuffer_blit") && ext.Has("GL_NV_read_buffer"))
        caps.hasBlitFramebuffer = true;
    else
        caps.hasBlitFramebuffer = ext.Has("GL_ARB_framebuffer_blit");
    // The Apple multisample extension brings separate read and draw bindings without a general
    // blit, so this can be true while hasBlitFramebuffer is false.
    caps.hasReadDrawFramebuffers = caps.hasBlitFramebuffer || ext.Has("GL_APPLE_framebuffer_multisample");
    caps.hasBlitScaledResolve = ext.Unclamped("GL_EXT_framebuffer_multisample_blit_scaled");
    caps.framebufferAttachTarget =
        caps.hasReadDrawFramebuffers && caps.isVivante ? GLenum(GL_DRAW_FRAMEBUFFER) : GLenum(GL_FRAMEBUFFER);
    caps.hasDrawBuffers = DrawBuffersSupported(*this, L);
    caps.desktopCompatibilityWorkaround =
        desktop && (!ext.Has("GL_ARB_ES2_compatibility") || caps.isIntel || caps.isAMD);
    // On desktop, Intel is excluded even from level 4.1 on, where these formats are core.
    if (es)
        caps.hasES2CompatFormats = true;
    else if (L >= kGLLevelGL41)
        caps.hasES2CompatFormats = !caps.isIntel;
    else
        caps.hasES2CompatFormats = ext.Unclamped("GL_ARB_ES2_compatibility") && !caps.isIntel;
    caps.hasClearDepthf = L >= kGLLevelGL41 || es || ext.Unclamped("GL_ARB_ES2_compatibility");

    // Limits.
    caps.maxTextureUnits = Min(QueryCount(*this, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS), 32);
    caps.hasVertexTextures = QueryCount(*this, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS) > 0;
    caps.maxTextureSize = QueryCount(*this, GL_MAX_TEXTURE_SIZE);
    caps.maxCubeMapSize = QueryCount(*this, GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    caps.maxRenderbufferSize = QueryCount(*this, GL_MAX_RENDERBUFFER_SIZE);
    // Without array support the limit is not queried, since ES 2.0 does not know it; 1 means a
    // plain texture.
    caps.maxTextureArrayLayers = (mask & 0x400u) != 0 ? QueryCount(*this, GL_MAX_ARRAY_TEXTURE_LAYERS) : 1;
    caps.hasTexture2DArrays = (mask & 0x400u) != 0;
    caps.maxCubemapSize = caps.maxCubeMapSize;
    // Render textures: bounded by what a framebuffer attachment may be.
    caps.maxRenderTextureSize = Min(caps.maxTextureSize, caps.maxRenderbufferSize);
    caps.npotRenderTargetSupport = es2 ? 1 : 2;
    caps.hasCubeRenderTextures = true;
    caps.hasVolumeRenderTextures = caps.hasRenderTo3DAndArrays;
    caps.hasRenderTextureMipmaps = caps.hasRenderToMipLevels;
    caps.noVolumeRenderTextureMipmaps = true;
    caps.hasNativeDepthTextures = caps.hasDepthTextures;
    caps.hasMultisampledRenderTargets = caps.hasMultisampleFramebuffer;
    caps.maxTextureArraySlices = caps.maxTextureArrayLayers;
    // The limit is a valid query only where one of the extensions exists. A value of 1 means no
    // anisotropic filtering, which the next field tests for.
    caps.maxAnisotropy =
        ext.Unclamped("GL_EXT_texture_filter_anisotropic") || ext.Unclamped("WEBKIT_EXT_texture_filter_anisotropic")
            ? GetInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT)
            : 1;
    caps.hasAnisotropicFiltering = caps.maxAnisotropy > 1;
    // Both bits are cleared first, because without draw buffers the block below is skipped and
    // bits from the level mask would remain.
    SetBit(mask, 0x10 | 0x200000, false);
    caps.maxRenderTargets = 1;
    if (caps.hasDrawBuffers)
    {
        const int attachments = GetInteger(GL_MAX_COLOR_ATTACHMENTS);
        // Held between 1 and 8. With 4 attachments the count is 4 and only bit 0x10 is set; with
        // 16 it is cut to 8 and both bits are set.
        caps.maxRenderTargets = attachments < 1 ? 1 : attachments > 8 ? 8 : attachments;
        SetBit(mask, 0x10, attachments >= 4);
        SetBit(mask, 0x200000, attachments >= 8);
    }
    caps.maxVertexAttributes = Min(QueryCount(*this, GL_MAX_VERTEX_ATTRIBS), 15);
    // ES 2.0 reports whole vectors, the other levels single components; 128 vectors give 512.
    caps.maxVertexUniformComponents = es2 ? 4 * QueryCount(*this, GL_MAX_VERTEX_UNIFORM_VECTORS)
                                          : QueryCount(*this, GL_MAX_VERTEX_UNIFORM_COMPONENTS);
    caps.defaultBackBufferFormatCode = 0;
    if (es)
    {
        int bits[10];
        GetFramebufferBits(bits);
        // Recognizes a 5-6-5 back buffer by its first three channel sizes; other layouts keep code
        // 0.
        if (bits[0] == 5 && bits[1] == 6 && bits[2] == 5)
            caps.defaultBackBufferFormatCode = 4;
    }

    // Shadows and vertex formats.
    const bool shadowSamplers = HasDepthComparison(L, ext);
    caps.hasShadowComparison = caps.hasShadowComparisonCopy = caps.hasShadowSamplers = shadowSamplers;
    caps.hasNativeShadowMaps = shadowSamplers;
    for (uint32_t& dimensions : caps.vertexFormatDimensions)
        dimensions = 15;
    // Entry 1 is overwritten after the loop has enabled all entries, because ES 2.0 takes
    // half-float vertices only with an extension.
    caps.vertexFormatDimensions[1] = desktop || es3x || ext.Unclamped("GL_OES_vertex_half_float") ? 15 : 0;

    // Buffer mapping and compatibility.
    caps.hasMapBuffer = desktop || ext.Unclamped({"GL_OES_mapbuffer", "GL_ARB_vertex_buffer_object"});
    caps.hasMapBufferRange = desktop || es3x || ext.Unclamped({"GL_EXT_map_buffer_range", "GL_ARB_map_buffer_range"});
    caps.hasCopyBuffer = desktop || es3x || ext.Unclamped("GL_ARB_copy_buffer");
    caps.hasVertexArrayObjects = L >= kGLLevelES31;
    caps.hasES3Compatibility = desktop && ext.Has("GL_ARB_ES3_compatibility");
    caps.hasES31Compatibility = desktop && ext.Has("GL_ARB_ES3_1_compatibility");
    caps.isDesktopGL = desktop;
    caps.isESLevel = es;
    caps.isES20 = es2;
    caps.isNotESContext = !es;
    caps.desktopFeatureLevel = desktop;

    // Precision.
    caps.fragmentHighPrecision = true;
    // ES 2.0 makes highp optional in fragment shaders, and an unsupported precision reports zero
    // for range and precision. The flag stays true if the entry point is missing.
    if (es2 && gl.glGetShaderPrecisionFormat != nullptr)
    {
        GLint range[2] = {0, 0};
        GLint precision = 0;
        gl.glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &precision);
        caps.fragmentHighPrecision = range[0] != 0 || range[1] != 0 || precision != 0;
    }
    caps.hasShaderTextureLod = !es2 || ext.Has("GL_EXT_shader_texture_lod");
    caps.hasFenceSync = InRange(L, kGLLevelES30, kGLLevelGL45);

    // Multiview.
    const bool multiviewLevel = !clamped && es3x;
    caps.hasMultiview = multiviewLevel && ext.Has("GL_OVR_multiview");
    caps.hasMultiviewMultisample = multiviewLevel && ext.Has("GL_OVR_multiview_multisampled_render_to_texture");
    // Every level from AEP upward, desktop included, has this; below it only multisampled
    // multiview turns it on.
    if (L >= kGLLevelES31AEP || caps.hasMultiviewMultisample)
        caps.hasRenderTargetArrays = true;

    // Program types.
    caps.glslProgramTypeCount = 0;
    // Appends at the running count, which must have been reset just before. The types go in from
    // lowest to highest, so level 4.1 ends up with Core32 followed by Core41.
    const auto addType = [&caps](int type) { caps.glslProgramTypes[caps.glslProgramTypeCount++] = type; };
    if (es2)
        addType(kGpuProgramGLES);
    else if (L == kGLLevelES30)
        addType(kGpuProgramGLES3);
    else if (L == kGLLevelES31)
        addType(kGpuProgramGLES3), addType(kGpuProgramGLES31);
    else if (L == kGLLevelES31AEP)
        addType(kGpuProgramGLES3), addType(kGpuProgramGLES31), addType(kGpuProgramGLES31AEP);
    else if (InRange(L, kGLLevelGL32, kGLLevelGL40))
        addType(kGpuProgramGLCore32);
    else if (InRange(L, kGLLevelGL41, kGLLevelGL42))
        addType(kGpuProgramGLCore32), addType(kGpuProgramGLCore41);
    else if (L >= kGLLevelGL43)
        addType(kGpuProgramGLCore32), addType(kGpuProgramGLCore41), addType(kGpuProgramGLCore43);

    // Geometry, tessellation and cube-map array bits.
    const bool extendedShaders = L == kGLLevelES31AEP || !clamped;
    // OpenGL ES 3.2 has cube-map arrays in its core.
    const bool es32 =
        es3x && (versionInfo.glesVersion > 3 || (versionInfo.glesVersion == 3 && versionInfo.glesMinorVersion >= 2));
    // The version alone is not enough: es32 also demands an ES 3.x level, so an ES 2.0 device
    // served by a 3.2 context does not get cube-map arrays from it.
    SetBit(mask, 0x2000,
           L >= kGLLevelGL40 || es32 ||
               ext.Unclamped({"GL_ARB_texture_cube_map_array", "GL_OES_texture_cube_map_array",
                              "GL_EXT_texture_cube_map_array"}));
    caps.hasCubemapArrays = (mask & 0x2000u) != 0;
    SetBit(mask, 0x1000,
           desktop || (extendedShaders &&
                       ext.Any({"GL_ARB_geometry_shader4", "GL_OES_geometry_shader", "GL_EXT_geometry_shader"})));
    // The mask covers two bits, 0x10000 and 0x20000, which are switched together.
    SetBit(mask, 0x30000,
           L >= kGLLevelGL40 || (extendedShaders && ext.Any({"GL_ARB_tessellation_shader", "GL_OES_tessellation_shader",
                                                             "GL_EXT_tessellation_shader"})));

    // Transform feedback and uniform buffers.
    if (es2)
        caps.maxTransformFeedbackBuffers = 0;
    else if (L >= kGLLevelGL40 || ext.Unclamped("GL_ARB_transform_feedback3"))
        caps.maxTransformFeedbackBuffers = Min(QueryCount(*this, GL_MAX_TRANSFORM_FEEDBACK_BUFFERS), 4);
    else
        caps.maxTransformFeedbackBuffers = 1;
    // The instancing bit further down depends on this flag, so it has to be decided first.
    caps.hasUniformBuffers = desktop || es3x || ext.Unclamped("GL_ARB_uniform_buffer_object");
    if (caps.hasUniformBuffers)
    {
        // The two limits are written only when uniform buffers exist; otherwise they keep the
        // values caps came in with.
        caps.maxUniformBlockSize = QueryCount(*this, GL_MAX_UNIFORM_BLOCK_SIZE);
        caps.maxUniformBufferBindings = Min(QueryCount(*this, GL_MAX_UNIFORM_BUFFER_BINDINGS), 64);
    }

    // Instancing.
    SetBit(mask, 0x800,
           caps.hasUniformBuffers && (InRange(L, kGLLevelES30, kGLLevelGL45) ||
                                      ext.Unclamped({"GL_NV_draw_instanced", "GL_EXT_draw_instanced",
                                                     "GL_ARB_draw_instanced", "ANGLE_instanced_arrays"})));

    // Blending, timers, clipping.
    caps.hasProgramPointSize = desktop;
    caps.hasPerTargetBlend = L >= kGLLevelGL40 || (desktop && ext.Has("GL_ARB_draw_buffers_blend"));
    caps.hasBlendMinMax = !es2 || ext.Has("GL_EXT_blend_minmax");
    // A clamped AEP device may still gain this one, whereas the coherent form below is refused on
    // any clamped device.
    caps.hasAdvancedBlend =
        extendedShaders && ext.Any({"GL_KHR_blend_equation_advanced", "GL_NV_blend_equation_advanced"});
    caps.hasAdvancedBlendCoherent =
        ext.Unclamped({"GL_KHR_blend_equation_advanced_coherent", "GL_NV_blend_equation_advanced_coherent"});
    caps.hasPolygonMode = desktop;
    // Also feeds hasTimerQuery, so a device that has only the disjoint extension still reports
    // timer queries.
    const bool disjointTimer = DisjointTimerQuerySupported(*this, caps, clamped);
    caps.hasTimerQuery =
        L >= kGLLevelGL33 || ext.Unclamped({"GL_ARB_timer_query", "GL_NV_timer_query"}) || disjointTimer;
    caps.hasDisjointTimerQuery = disjointTimer;
    caps.hasClipDistance = desktop || ext.Unclamped("GL_EXT_clip_cull_distance");
    caps.hasDepthClamp = desktop || ext.Unclamped("GL_ARB_depth_clamp");

    caps.renderTargetStoreFlag = true;
    caps.deferredPathFlag = true;
    caps.forceDeviceClear = false;
    caps.hasGPUSkinning = false;
    caps.programBinaryCache = false;
    caps.programBinaryRetrievable = false;

    // Runs this late because its rows are built from the swizzle, depth and compute results above;
    // a field changed after this call would not reach the table.
    FillFormatUsage(caps, L, clamped, ext);
    // Desktop gets 1 whatever its extensions; an ES device gets 3 with multiview and 0 without.
    caps.stereoRenderingMode = desktop ? 1 : caps.hasMultiview ? 3 : 0;
}
