/*
 * Carries out GLApi's texture and sampler work: names, storage, uploads, copies, sparse pages,
 * sampling state, and finding which GL target a texture name belongs to. Format rows come from
 * m_TextureFormats and target dimensions from m_Tables, so one row decides both the GL enums and
 * whether storage is immutable. Storage and upload calls given a name bind it on the active unit
 * and then put the earlier binding back, while calls given just a target act on what the caller
 * has bound. Uploads into arrays or immutable rows need AllocateTexture first. GetTextureTarget
 * probes the driver once per dimension and remembers the method.
 */
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <algorithm>

#ifndef GL_TEXTURE_LOD_BIAS
// A desktop GL parameter that ES headers may lack; ApplySamplerState sets it on desktop GL alone.
#define GL_TEXTURE_LOD_BIAS 0x8501
#endif
#ifndef GL_TEXTURE_TARGET
#define GL_TEXTURE_TARGET 0x1006
#endif

namespace
{
// These are the dimensions whose GL calls take a third coordinate: volumes, 2D arrays and cube
// arrays.
bool IsVolumeOrArrayDimension(int dimension)
{
    return dimension == 3 || dimension == 5 || dimension == 6;
}

int AtLeastOne(int value)
{
    return value < 1 ? 1 : value;
}

// Side of a mip level: 256 at shift 3 is 32, and 1 at shift 1 would be 0 and is raised to 1. A
// shift outside 0 to 30 also answers 1, without performing the shift.
int Shifted(int side, int shift)
{
    return AtLeastOne(shift >= 0 && shift < 31 ? side >> shift : 0);
}

// An unknown value wraps as repeat. Mirror once becomes plain mirror where the device lacks it,
// which looks the same within one mirrored repeat of the edge at 0 and differs further out.
uint32_t WrapMode(int wrap)
{
    if (wrap < 0 || wrap >= kTexWrapCount)
        wrap = kTexWrapRepeat;
    if (wrap == kTexWrapMirrorOnce && !GetGraphicsCaps().hasMirrorClampToEdge)
        wrap = kTexWrapMirror;
    return kGLWrapModes[wrap];
}

// Keeps the index inside the filter tables; an unknown value samples with the nearest filter.
int Filter(int filter)
{
    return filter >= 0 && filter < kTexFilterCount ? filter : kTexFilterNearest;
}

const GLenum kCubeFaces = 6;
} // namespace

// Goes through the cached BindTexture and returns what the active unit held before. On a unit
// beyond the cache the saved name stays kGLNoName, as nothing is recorded for it. Each call needs
// a matching RestoreTextureBinding on every way out, early returns included.
GLApi::SavedTextureBinding GLApi::BindTextureForWork(uint32_t name, GLenum target)
{
    SavedTextureBinding saved = {m_ActiveUnit, kGLNoName, GL_TEXTURE_2D};
    if (m_ActiveUnit < kMaxTextureUnits)
    {
        saved.name = m_UnitTextures[m_ActiveUnit];
        saved.target = m_UnitTargets[m_ActiveUnit];
    }
    BindTexture(name, target);
    return saved;
}

// With no recorded binding there is nothing to go back to, so the texture worked on stays bound.
// The unit is selected again first, in case the work changed it.
void GLApi::RestoreTextureBinding(const SavedTextureBinding& saved)
{
    if (saved.unit >= kMaxTextureUnits || saved.name == kGLNoName)
        return;
    ActiveTexture(saved.unit);
    BindTexture(saved.name, saved.target);
}

uint32_t GLApi::GenTextureName()
{
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    return name;
}

// The caller owns the returned name. The level count AllocateTexture settles on is not passed
// back, so a caller that needs it should use GenTextureName and AllocateTexture.
uint32_t GLApi::CreateTexture(GLenum target, GfxFormat format, int mipCount, int sampleCount, int width, int height,
                              int depth)
{
    const uint32_t name = GenTextureName();
    AllocateTexture(name, target, format, mipCount, sampleCount, width, height, depth);
    return name;
}

// Gives the texture storage without contents and answers how many levels are meant to be used, at
// least 1. That count can be below mipCount for compressed formats, so callers must not upload
// levels at or past it.
int GLApi::AllocateTexture(uint32_t name, GLenum target, GfxFormat format, int mipCount, int, int width, int height,
                           int depth)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int dimension = m_Tables->TextureTargetDimension(target);
    const GLFormatDesc& row = m_TextureFormats->Get(format);
    const bool compressed = IsCompressedFormat(format);

    int levels = 1;
    if (mipCount >= 2)
    {
        const int footprint = static_cast<int>(GetFormatBlockFootprint(format));
        // Stops the chain at the level as large as one block. With a 4-texel footprint, whose own
        // chain is 4, 2, 1, a request for 9 levels gives 9 - 3 + 1 = 7, ending at 4 x 4 for a 256
        // x 256 texture.
        levels = compressed ? mipCount - MipLevelCountForSize(footprint, footprint, footprint) + 1 : mipCount;
        levels = AtLeastOne(levels);
    }
    // Storage may be reserved for the full requested chain, 9 levels in that example, while the
    // returned count and the max level parameter stay at 7.
    const int storageLevels = caps.hasTextureMaxLevelES2 ? AtLeastOne(mipCount) : levels;

    const SavedTextureBinding saved = BindTextureForWork(name, target);
    if (caps.hasTextureStorage && gl.glGetTexParameteriv != nullptr)
    {
        GLint immutable = 0;
        gl.glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        // Immutable storage cannot be specified a second time; GL would raise an error. The
        // existing storage is kept and the count comes from this call's arguments, so the caller
        // must ask for the shape the texture already has.
        if (immutable != 0)
        {
            RestoreTextureBinding(saved);
            return levels;
        }
    }

    // GL's default minification filter expects mipmaps, and a texture with a single level would
    // count as incomplete and not sample properly. ApplySamplerState sets the real filters later.
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, levels == 1 ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (caps.hasTextureBaseLevel)
        gl.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits completeness and sampling to the levels that will be filled; without it GL would
    // expect the chain to go down to 1 x 1.
    if (caps.hasTextureMaxLevel)
        gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);

    const bool volume = IsVolumeOrArrayDimension(dimension);
    // One call reserves the whole chain, and for a cube map all six faces. The 3D form takes an
    // array's layer count as its depth.
    if ((row.flags & kGLFormatFlagImmutableStorage) != 0 && gl.glTexStorage2D != nullptr)
    {
        if (volume)
            gl.glTexStorage3D(target, storageLevels, row.internalFormat, width, height, depth);
        else
            gl.glTexStorage2D(target, storageLevels, row.internalFormat, width, height);
    }
    else
    {
        const bool cube = dimension == 4;
        const GLenum firstTarget = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X) : target;
        const GLenum targetCount = cube ? kCubeFaces : 1;
        // ES 2.0 requires the internal format of glTexImage2D to equal the external one, so the
        // sized format in the row cannot be used there.
        const GLint internal = static_cast<GLint>(m_Level == kGLLevelES20 ? row.externalFormat : row.internalFormat);
        if (compressed)
        {
            if (volume)
            {
                if (gl.glCompressedTexImage3D != nullptr)
                    gl.glCompressedTexImage3D(target, 0, row.internalFormat, width, height, depth, 0,
                                              static_cast<GLsizei>(ComputeGfxVolumeSize(width, height, depth, format)),
                                              nullptr);
            }
            else
            {
                // GL checks this size against the dimensions even when the data pointer is null,
                // so it has to be exact.
                const GLsizei size = static_cast<GLsizei>(ComputeGfxImageSize(width, height, format));
                for (GLenum face = 0; face < targetCount; ++face)
                    gl.glCompressedTexImage2D(firstTarget + face, 0, row.internalFormat, width, height, 0, size,
                                              nullptr);
            }
        }
        else if (volume)
        {
            if (gl.glTexImage3D != nullptr)
                gl.glTexImage3D(target, 0, internal, width, height, depth, 0, row.externalFormat, row.type, nullptr);
        }
        else
        {
            for (GLenum face = 0; face < targetCount; ++face)
                gl.glTexImage2D(firstTarget + face, 0, internal, width, height, 0, row.externalFormat, row.type,
                                nullptr);
        }
        // Level 0 alone has been specified so far. For formats GL can generate mipmaps for, this
        // gives the smaller levels their storage; their contents are still to be uploaded.
        if (mipCount >= 2)
            gl.glGenerateMipmap(target);
    }
    RestoreTextureBinding(saved);
    return levels;
}

// Acts on the texture the caller has bound to the target. The page size is written out even when
// the call fails, and sparseLevels is then 0. The size must be a whole number of pages: with
// 128-texel pages a width of 512 fits, while 200 leaves 72 over and is refused.
bool GLApi::CreateSparseTexture(GLenum target, int levels, GfxFormat format, int width, int height, int& pageWidth,
                                int& pageHeight, int& sparseLevels)
{
    const GLFormatDesc& row = m_TextureFormats->Get(format);
    GLint pageX = 0;
    GLint pageY = 0;
    sparseLevels = 0;
    if (gl.glGetInternalformativ != nullptr)
    {
        gl.glGetInternalformativ(target, row.internalFormat, GL_VIRTUAL_PAGE_SIZE_X_EXT, 1, &pageX);
        gl.glGetInternalformativ(target, row.internalFormat, GL_VIRTUAL_PAGE_SIZE_Y_EXT, 1, &pageY);
    }
    pageWidth = pageX;
    pageHeight = pageY;
    // A page side of 0 divides only a side of 0; -1 stands for any.
    const auto fits = [](int side, int page) { return page == -1 || (page == 0 ? side == 0 : side % page == 0); };
    if (!fits(width, pageX) || !fits(height, pageY))
    {
        ErrorStringMsg("Sparse textures on OpenGL must be multiple of tile size. Tile size for this format is %ix%i; "
                       "trying to create texture of size %ix%i",
                       pageX, pageY, width, height);
        return false;
    }
    // Must precede the storage call, because a texture cannot be made sparse once its storage is
    // immutable.
    gl.glTexParameteri(target, GL_TEXTURE_SPARSE_EXT, 1);
    gl.glTexStorage2D(target, AtLeastOne(levels), row.internalFormat, width, height);
    GLint count = 0;
    gl.glGetTexParameteriv(target, GL_NUM_SPARSE_LEVELS_EXT, &count);
    sparseLevels = count;
    // Levels from count on form the mip tail, which is committed as a whole through its first
    // level. For a 1024-wide texture with count 3 that level is 1024 >> 3 = 128 wide. The levels
    // before it start without memory and are committed region by region with CommitSparseRegion.
    if (count < levels && gl.glTexPageCommitment != nullptr)
        gl.glTexPageCommitment(target, count, 0, 0, 0, Shifted(width, count), Shifted(height, count), 1, GL_TRUE);
    return true;
}

// Needs the sparse texture bound to the target. GL takes offsets and sizes in whole pages, except
// where the region reaches the level's edge.
void GLApi::CommitSparseRegion(GLenum target, int level, int x, int y, int z, int width, int height, int depth,
                               bool commit)
{
    if (gl.glTexPageCommitment != nullptr)
        gl.glTexPageCommitment(target, level, x, y, z, width, height, depth, commit ? GL_TRUE : GL_FALSE);
}

// Attaches the buffer's storage to the texture without copying it, so later writes to the buffer
// show through the texture. Without glTexBuffer the call does nothing.
void GLApi::SetTextureBuffer(uint32_t name, GfxFormat format, uint32_t buffer)
{
    if (gl.glTexBuffer == nullptr)
        return;
    const SavedTextureBinding saved = BindTextureForWork(name, GL_TEXTURE_BUFFER);
    gl.glTexBuffer(GL_TEXTURE_BUFFER, m_TextureFormats->Get(format).internalFormat, buffer);
    RestoreTextureBinding(saved);
}

// Replaces one whole level of one face or layer. For cube maps faceOrLayer selects the face
// target; for arrays it is the layer, which in a cube array is cube * 6 + face, so face 2 of cube
// 1 is layer 8.
void GLApi::UploadTextureImage(uint32_t name, GLenum target, int faceOrLayer, GfxFormat format, int level, int width,
                               int height, int depth, size_t imageSize, const void* data)
{
    const int dimension = m_Tables->TextureTargetDimension(target);
    const GLFormatDesc& row = m_TextureFormats->Get(format);
    const bool compressed = IsCompressedFormat(format);
    const bool array = dimension == 5 || dimension == 6;
    // The six face targets are consecutive enums starting at positive X, so adding the face index
    // reaches each one.
    const GLenum imageTarget = dimension == 4 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + faceOrLayer) : target;
    const GLsizei size = static_cast<GLsizei>(imageSize);
    const SavedTextureBinding saved = BindTextureForWork(name, target);
    if (compressed)
    {
        // An array layer can be written just as part of a 3D image, so this path relies on storage
        // made earlier by AllocateTexture.
        if (array)
            gl.glCompressedTexSubImage3D(target, level, 0, 0, faceOrLayer, width, height, AtLeastOne(depth),
                                         row.internalFormat, size, data);
        else if ((row.flags & kGLFormatFlagImmutableStorage) != 0 || dimension == 3)
        {
            if (dimension == 3)
                gl.glCompressedTexSubImage3D(target, level, 0, 0, 0, width, height, depth, row.internalFormat, size,
                                             data);
            else
                gl.glCompressedTexSubImage2D(imageTarget, level, 0, 0, width, height, row.internalFormat, size, data);
        }
        else
            gl.glCompressedTexImage2D(imageTarget, level, row.internalFormat, width, height, 0, size, data);
    }
    else if (array)
        gl.glTexSubImage3D(target, level, 0, 0, faceOrLayer, width, height, AtLeastOne(depth), row.externalFormat,
                           row.type, data);
    else if ((row.flags & kGLFormatFlagImmutableStorage) != 0)
    {
        if (dimension == 3)
            gl.glTexSubImage3D(target, level, 0, 0, 0, width, height, depth, row.externalFormat, row.type, data);
        else
            gl.glTexSubImage2D(imageTarget, level, 0, 0, width, height, row.externalFormat, row.type, data);
    }
    else
    {
        // A mutable level is defined and filled by the same call, which needs no earlier
        // allocation. ES 2.0 again takes the external format here.
        const GLint internal = static_cast<GLint>(m_Level == kGLLevelES20 ? row.externalFormat : row.internalFormat);
        if (dimension == 3)
            gl.glTexImage3D(target, level, internal, width, height, depth, 0, row.externalFormat, row.type, data);
        else
            gl.glTexImage2D(imageTarget, level, internal, width, height, 0, row.externalFormat, row.type, data);
    }
    RestoreTextureBinding(saved);
}

// Writes a region into a level that already has storage, whether mutable or immutable. z picks the
// slice of a volume or the layer of an array and is ignored for other targets.
void GLApi::UploadTextureSubImage(uint32_t name, GLenum target, GfxFormat format, int level, int x, int y, int z,
                                  int width, int height, int depth, size_t imageSize, const void* data)
{
    const int dimension = m_Tables->TextureTargetDimension(target);
    const GLFormatDesc& row = m_TextureFormats->Get(format);
    const bool volume = IsVolumeOrArrayDimension(dimension);
    const SavedTextureBinding saved = BindTextureForWork(name, target);
    if (IsCompressedFormat(format))
    {
        // A compressed region of a volume or an array goes to its slice through the 3D call.
        if (volume)
            gl.glCompressedTexSubImage3D(target, level, x, y, z, width, height, AtLeastOne(depth), row.internalFormat,
                                         static_cast<GLsizei>(imageSize), data);
        else
            gl.glCompressedTexSubImage2D(target, level, x, y, width, height, row.internalFormat,
                                         static_cast<GLsizei>(imageSize), data);
    }
    else if (volume)
        gl.glTexSubImage3D(target, level, x, y, z, width, height, AtLeastOne(depth), row.externalFormat, row.type,
                           data);
    else
        gl.glTexSubImage2D(target, level, x, y, width, height, row.externalFormat, row.type, data);
    RestoreTextureBinding(saved);
}

// Copies on the GPU by name, so no binding is touched. Where the device has no image copy this
// returns without copying or logging, so a caller that needs a fallback must check
// copyImageSupport itself.
void GLApi::CopyTexture(uint32_t sourceName, GLenum sourceTarget, int sourceLevel, int sourceX, int sourceY,
                        int sourceZ, uint32_t destinationName, GLenum destinationTarget, int destinationLevel,
                        int destinationX, int destinationY, int destinationZ, int width, int height, int depth,
                        int mipCount, int sliceCount)
{
    if (GetGraphicsCaps().copyImageSupport == 0 || gl.glCopyImageSubData == nullptr)
        return;
    // A volume destination takes the depth in one call (from a volume or from layers); the
    // slices of other destinations are copied one by one.
    const bool volume = m_Tables->TextureTargetDimension(destinationTarget) == 3;
    for (int slice = 0; slice < sliceCount; ++slice)
    {
        for (int mip = 0; mip < mipCount; ++mip)
        {
            // Sizes halve with each mip and stop at 1: a 64 x 32 region at mip 5 is 2 x 1.
            const int w = Shifted(width, mip);
            const int h = Shifted(height, mip);
            const int d = volume ? Shifted(depth, mip) : 1;
            // Slices advance both sides together: from sourceZ 2 to destinationZ 0, slice 1 copies
            // layer 3 to layer 1 with a depth of 1. For a volume the depth argument covers the
            // slices, so z stays put.
            const int fromZ = volume ? sourceZ : sourceZ + slice;
            const int toZ = volume ? destinationZ : destinationZ + slice;
            gl.glCopyImageSubData(sourceName, sourceTarget, sourceLevel + mip, sourceX, sourceY, fromZ, destinationName,
                                  destinationTarget, destinationLevel + mip, destinationX, destinationY, toZ, w, h, d);
        }
    }
}

// Derives the smaller levels from the base level, so that level must have been written first.
void GLApi::GenerateMipmaps(uint32_t name, GLenum target)
{
    const SavedTextureBinding saved = BindTextureForWork(name, target);
    gl.glGenerateMipmap(target);
    RestoreTextureBinding(saved);
}

// Sets parameters on the texture bound to the target, so the caller binds it first. Settings the
// device does not support are skipped, not reported, and leave GL's current value in place.
void GLApi::ApplySamplerState(GLenum target, const GfxTextureParams& settings, int sRGBDecode)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(WrapMode(settings.wrapU)));
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(WrapMode(settings.wrapV)));
    if (caps.has3DTextures)
        gl.glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(WrapMode(settings.wrapW)));
    const int filter = Filter(settings.filter);
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(kGLMagFilters[filter]));
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                       static_cast<GLint>(kGLMinFilters[settings.hasMipmaps ? 1 : 0][filter]));
    // The request is capped at the device's maximum: 16 on a device that offers 8 sets 8. A value
    // below 1 leaves the parameter unchanged.
    if (settings.anisotropy >= 1 && caps.hasAnisotropicFiltering)
        gl.glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                           static_cast<float>(std::min(caps.maxAnisotropy, settings.anisotropy)));
    if (caps.isDesktopGL)
        gl.glTexParameterf(target, GL_TEXTURE_LOD_BIAS, settings.mipBias);
    if (caps.hasShadowSamplers)
    {
        // Mode 1 turns depth comparison off and mode 0 turns on a less-or-equal comparison; other
        // values leave the texture's mode as it is.
        if (settings.compareMode == 1)
            gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
        else if (settings.compareMode == 0)
        {
            gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            gl.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
    }
    // A value outside 0 and 1, such as -1, leaves the decode mode alone and keeps the table index
    // in range.
    if (caps.hasSRGBDecode && sRGBDecode >= 0 && sRGBDecode <= 1)
        gl.glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, static_cast<GLint>(kGLSRGBDecode[sRGBDecode]));
}

// Each argument is an index into kGLSwizzleSources: (0, 0, 0, 5) reads red into the three colour
// channels and one into alpha. It affects the texture bound to the target.
void GLApi::SetTextureSwizzle(GLenum target, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    const GLenum pnames[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A};
    const uint32_t sources[4] = {r, g, b, a};
    for (int i = 0; i < 4; ++i)
    {
        // An unknown source keeps the channel as it is.
        const uint32_t source = sources[i] < 6 ? sources[i] : static_cast<uint32_t>(i);
        gl.glTexParameteri(target, pnames[i], static_cast<GLint>(kGLSwizzleSources[source]));
    }
}

// Returns a sampler object the caller owns and releases with DeleteSampler. While bound to a unit,
// its state overrides that of the texture there.
uint32_t GLApi::CreateSampler(int filter, int wrapU, int wrapV, int wrapW, int anisotropy)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    GLuint sampler = 0;
    gl.glGenSamplers(1, &sampler);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(WrapMode(wrapU)));
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(WrapMode(wrapV)));
    if (caps.has3DTextures)
        gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(WrapMode(wrapW)));
    // Made valid once here, since both filter tables are indexed with it below.
    filter = Filter(filter);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(kGLMagFilters[filter]));
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(kGLMinFilters[0][filter]));
    if (anisotropy > 0 && caps.hasAnisotropicFiltering)
        gl.glSamplerParameteri(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(caps.maxAnisotropy, anisotropy));
    return sampler;
}

// Resets the caller's variable, so a second call with it does nothing. Zero and kGLNoName both
// count as no sampler.
void GLApi::DeleteSampler(uint32_t& sampler)
{
    if (sampler == 0 || sampler == kGLNoName)
        return;
    const GLuint name = sampler;
    gl.glDeleteSamplers(1, &name);
    sampler = kGLNoName;
}

GfxFormat GLApi::GraphicsFormatFromInternalFormat(uint32_t internalFormat) const
{
    return m_TextureFormats->GraphicsFormatFromInternalFormat(internalFormat);
}

const GLFormatDesc& GLApi::GetFormatDesc(GfxFormat format) const
{
    return m_TextureFormats->Get(format);
}

// Asks one method which candidate target the name belongs to. An answer of 0 means the method is
// unavailable or found no match, which GetTextureTarget counts as a failure while it chooses.
GLenum GLApi::DetectTextureTarget(int method, int dimension, uint32_t name)
{
    const core::vector<GLenum, kMemGfxDevice> candidates = m_Tables->TextureTargetsOfDimension(dimension);
    const GLenum fallback = candidates.empty() ? 0 : candidates[0];
    switch (method)
    {
    case TextureFormatsGLES::kMethodDirectState:
    {
        // The query needs no binding, but it exists with direct state access alone. A target of
        // another dimension is replaced by the first candidate.
        if (!GetGraphicsCaps().hasDirectStateAccess || gl.glGetTextureParameteriv == nullptr)
            return 0;
        GLint target = 0;
        gl.glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
        return m_Tables->TextureTargetDimension(static_cast<GLenum>(target)) == dimension ? static_cast<GLenum>(target)
                                                                                          : fallback;
    }
    case TextureFormatsGLES::kMethodBind:
    {
        // Old errors are drained first, or the first candidate would be blamed for them. A texture
        // keeps the target of its first binding and GL refuses any other, so the candidate that
        // binds without an error is the answer.
        while (gl.glGetError() != GL_NO_ERROR)
        {
        }
        GLenum found = 0;
        const SavedTextureBinding saved = {
            m_ActiveUnit, m_ActiveUnit < kMaxTextureUnits ? m_UnitTextures[m_ActiveUnit] : kGLNoName,
            m_ActiveUnit < kMaxTextureUnits ? m_UnitTargets[m_ActiveUnit] : GLenum(GL_TEXTURE_2D)};
        QuietDebugOutput(true);
        for (GLenum candidate : candidates)
        {
            // Straight to GL: a refused binding must not be recorded in the cache.
            gl.glBindTexture(candidate, name);
            if (gl.glGetError() == GL_NO_ERROR)
            {
                found = candidate;
                gl.glBindTexture(candidate, 0);
                break;
            }
        }
        QuietDebugOutput(false);
        if (saved.unit < kMaxTextureUnits)
        {
            // The raw binds above went past the cache, so GL is put back directly. Where the
            // earlier binding was unknown, 0 is bound and recorded, which brings the cache and GL
            // into agreement.
            gl.glBindTexture(saved.target, saved.name == kGLNoName ? 0 : saved.name);
            if (saved.name == kGLNoName)
                m_UnitTextures[saved.unit] = 0;
        }
        return found;
    }
    case TextureFormatsGLES::kMethodFramebuffer:
    {
        if (dimension != 2 && dimension != 3)
            return 0;
        if (dimension == 3 && gl.glFramebufferTexture3D == nullptr)
            return 0;
        GLContextBoundName& scratch = m_TextureFormats->scratchFramebuffer;
        // Framebuffer objects are not shared between contexts, so a name made in another context
        // cannot be used here and a new one is generated.
        if (scratch.name == kGLNoName || scratch.context != m_Context)
        {
            GLuint framebuffer = 0;
            gl.glGenFramebuffers(1, &framebuffer);
            scratch = {framebuffer, m_Context};
        }
        // Index 1 is the read binding. Using it leaves the draw framebuffer alone during the test.
        const GLContextBoundName savedRead = m_Framebuffers[1];
        BindFramebuffer(1, scratch);
        GLenum found = 0;
        QuietDebugOutput(true);
        for (GLenum candidate : candidates)
        {
            if (dimension == 2)
                gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, candidate, name, 0);
            else
                gl.glFramebufferTexture3D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, candidate, name, 0, 0);
            // An attachment with the wrong target is refused and leaves the framebuffer empty,
            // hence incomplete; the matching target makes it complete, provided the format can be
            // rendered to.
            const bool complete = gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            // Detached after each try, so that the next candidate is judged from an empty
            // framebuffer and no texture stays attached to the scratch one.
            if (dimension == 2)
                gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, candidate, 0, 0);
            else
                gl.glFramebufferTexture3D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, candidate, 0, 0, 0);
            if (complete)
            {
                found = candidate;
                break;
            }
        }
        // Refused attachments leave GL errors behind, which would otherwise surface at some later,
        // unrelated check.
        while (gl.glGetError() != GL_NO_ERROR)
        {
        }
        QuietDebugOutput(false);
        BindFramebuffer(1, savedRead);
        return found;
    }
    default:
        // No method worked for this dimension, so the first candidate is assumed.
        return fallback;
    }
}

// Returns without asking GL when the dimension has at most one target. Otherwise the first call
// for a dimension tries the methods on textures of known target and stores the first that names
// them all; later calls go straight to the stored method.
GLenum GLApi::GetTextureTarget(int dimension, uint32_t name)
{
    const core::vector<GLenum, kMemGfxDevice> candidates = m_Tables->TextureTargetsOfDimension(dimension);
    if (candidates.empty())
        return 0;
    if (candidates.size() == 1 || dimension < 0 || dimension >= TextureFormatsGLES::kMaxDimensions)
        return candidates[0];
    TextureFormatsGLES& state = *m_TextureFormats;
    // A call that arrives for the same dimension while its method is being chosen gets the first
    // candidate and does not start a second round.
    if (state.choosingMethod[dimension])
        return candidates[0];
    if (state.detectionMethod[dimension] == TextureFormatsGLES::kMethodNotChosen)
    {
        state.choosingMethod[dimension] = true;
        // Saved around the whole test, because deleting a bound texture resets its binding to 0.
        const SavedTextureBinding saved = {
            m_ActiveUnit, m_ActiveUnit < kMaxTextureUnits ? m_UnitTextures[m_ActiveUnit] : kGLNoName,
            m_ActiveUnit < kMaxTextureUnits ? m_UnitTargets[m_ActiveUnit] : GLenum(GL_TEXTURE_2D)};
        core::vector<uint32_t, kMemGfxDevice> tests;
        for (GLenum candidate : candidates)
        {
            uint32_t test = GenTextureName();
            if (candidate == GL_TEXTURE_EXTERNAL_OES)
            {
                // Only a name, given its target by one binding; external images have no storage
                // of their own.
                gl.glBindTexture(candidate, test);
                gl.glBindTexture(candidate, 0);
            }
            else
                AllocateTexture(test, candidate, kGfxFormatRGB8_UNorm, 1, 1, 4, 4, 1);
            tests.push_back(test);
        }
        int chosen = TextureFormatsGLES::kMethodNone;
        // Tried in order of disturbance: a plain query, then texture bindings, then framebuffer
        // attachments.
        const int methods[3] = {TextureFormatsGLES::kMethodDirectState, TextureFormatsGLES::kMethodBind,
                                TextureFormatsGLES::kMethodFramebuffer};
        for (int method : methods)
        {
            bool all = true;
            // tests[i] was made with candidates[i], and a method must get every pair right. One
            // that answered the first candidate each time would pass at index 0 and fail at index
            // 1.
            for (size_t i = 0; i < candidates.size() && all; ++i)
                all = DetectTextureTarget(method, dimension, tests[i]) == candidates[i];
            if (all)
            {
                chosen = method;
                break;
            }
        }
        for (uint32_t& test : tests)
            DeleteTexture(test);
        // Probing can leave errors behind, and they must not reach the caller's next error check.
        while (gl.glGetError() != GL_NO_ERROR)
        {
        }
        RestoreTextureBinding(saved);
        // Stored before the guard is lifted, so no later call sees the choice as still open. A
        // result of kMethodNone is kept too, and the probe is not repeated.
        state.detectionMethod[dimension] = chosen;
        state.choosingMethod[dimension] = false;
    }
    return DetectTextureTarget(state.detectionMethod[dimension], dimension, name);
}
