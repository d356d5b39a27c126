// The OpenGL ES device's textures: the texture records of the handle table, bindings and
// sampler settings, native textures, uploads, deletion, mip generation, copies between
// textures, sparse textures, debug labels, native pointers and plug-in texture updates.
// Unknown ids are ignored by every slot here except those that make records (sampler settings,
// native registration and the uploads); binding one binds no texture.

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/SparseTexturesGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureUploadGLES.h"

#include <cstdint>

namespace
{
// Callers hand in the result of a table lookup directly, so a null record counts as having no
// name. Two values mean "no texture" here, 0 and kGLNoName, and testing for 0 alone would let
// kGLNoName through to GL calls.
bool HasGLName(const GLTextureRecord* record)
{
    return record != nullptr && record->name != 0 && record->name != kGLNoName;
}

// The side of a mip level, never below 1: 256 at level 3 gives 32, while 5 at level 3 shifts down
// to 0 and becomes 1. Levels outside 0 to 31 also give 1, because shifting a 32-bit value by a
// negative count or by 32 and more is undefined in C++.
int Shifted(uint32_t side, int level)
{
    const uint32_t shifted = level >= 0 && level < 32 ? side >> level : 0;
    return shifted > 0 ? static_cast<int>(shifted) : 1;
}

// Sizes arrive as int. A negative one cast straight to size_t would become a huge length, so it is
// turned into 0.
size_t DataSize(int size)
{
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// Gathers the loose arguments of an upload slot into the one description UploadTexture takes. Only
// the cubemap and array uploads pass bytesPerSlice; for the others it stays 0.
TextureUploadDesc UploadDesc(int format, int dimension, int width, int height, int depth, int mipCount,
                             const uint8_t* data, size_t dataSize, size_t bytesPerSlice = 0)
{
    TextureUploadDesc desc;
    desc.format = static_cast<GfxFormat>(format);
    desc.dimension = dimension;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.mipCount = mipCount;
    desc.data = data;
    desc.dataSize = dataSize;
    desc.bytesPerSlice = bytesPerSlice;
    return desc;
}

// The record of the id, given a GL name of the target when it has none. A whole upload into a
// texture of another target gets a new one, since GL never changes a texture's target.
GLTextureRecord* RecordForUpload(GLApi& api, TextureHandle texture, GLenum target, bool whole)
{
    GLTextureRecord* record = GetOrCreateGLTextureRecord(texture);
    if (record == nullptr)
        return nullptr;
    // A partial upload never enters here: it must keep the texels already in the texture, so the
    // present name and target stay.
    if (whole && HasGLName(record) && record->target != target)
    {
        api.DeleteTexture(record->name);
        record->name = 0;
    }
    // True for a fresh record, for one holding kGLNoName and for one whose name was just zeroed
    // above. The target is written only together with a new name, so the two stay in step.
    if (!HasGLName(record))
    {
        record->name = api.GenTextureName();
        record->target = target;
    }
    return record;
}

// What every copy checks first; false (logged) when nothing may be copied.
bool CheckCopy(const GLApi& api, const GLTextureRecord* source, const GLTextureRecord* destination)
{
    // The name checks come first because the lines below read both records, and either pointer may
    // be null for an unknown id.
    if (!HasGLName(source))
    {
        ErrorString("Graphics.CopyTexture could not find source GL texture object. Maybe it is a RenderTexture that is "
                    "not created yet?");
        return false;
    }
    if (!HasGLName(destination))
    {
        ErrorString("Graphics.CopyTexture could not find destination GL texture object. Maybe it is a RenderTexture "
                    "that is not created yet?");
        return false;
    }
    const GfxFormat sourceFormat = static_cast<GfxFormat>(source->format);
    const GfxFormat destinationFormat = static_cast<GfxFormat>(destination->format);
    const uint32_t sourceBlock = GetGfxFormatDesc(sourceFormat).blockSize;
    const uint32_t destinationBlock = GetGfxFormatDesc(destinationFormat).blockSize;
    // Formats may differ as long as their blocks have the same size: 4 bytes to 4 bytes passes, 8
    // to 16 is refused. Width, height and mip count are not compared, so matching those is up to
    // the caller.
    if (sourceBlock != destinationBlock)
    {
        ErrorStringMsg(
            "Graphics.CopyTexture can only copy between same texture format groups (OpenGL internal formats: "
            "src=%i, blockSize=%i ; dst=%i, blockSize=%i)",
            static_cast<int>(api.GetFormatDesc(sourceFormat).internalFormat), static_cast<int>(sourceBlock),
            static_cast<int>(api.GetFormatDesc(destinationFormat).internalFormat), static_cast<int>(destinationBlock));
        return false;
    }
    return true;
}
} // namespace

// Binds each texture to its unit. Barriers are only marked as required here, not issued, so a
// batch of textures written by shaders can share one barrier call later; the uploads, which touch
// the texture at once, use IssueNow instead.
void GfxDeviceGLES::SetTextures(int shaderStage, int count, const GfxTextureBinding* textures)
{
    (void)shaderStage;
    if (textures == nullptr)
        return;
    for (int i = 0; i < count; ++i)
    {
        const GfxTextureBinding& binding = textures[i];
        // The unit is cast to unsigned below, where a negative value would turn into a very large
        // unit number. A bad entry is skipped and the rest of the array is still bound.
        if (binding.textureUnit < 0 || binding.textureUnit >= GLApi::kMaxTextureUnits)
            continue;
        const GLTextureRecord* record = FindGLTextureRecord(binding.texture);
        if (record == nullptr)
        {
            // An unknown id clears the unit, so that the shader does not go on sampling whatever
            // was bound there before.
            m_Api.UnbindTextureUnit(m_DeviceState, static_cast<uint32_t>(binding.textureUnit));
            continue;
        }
        m_Compute.Barriers().Require(kBarrierTextureFetch, record->writeStamp);
        m_Api.BindTextureWithSampler(m_DeviceState, record->name, record->target,
                                     static_cast<uint32_t>(binding.textureUnit), GLDeviceState::kNoSamplerBits);
    }
}

void GfxDeviceGLES::SetTextureParams(TextureHandle texture, const GfxTextureParams& params)
{
    // The range test relies on the dimension enumerators running without a break from kTexDim2D to
    // kTexDimCubeArray.
    if (params.dimension < kTexDim2D || params.dimension > kTexDimCubeArray)
        return;
    GLTextureRecord* record = GetOrCreateGLTextureRecord(texture);
    if (record == nullptr)
        return;
    // Settings may arrive before any upload, so the texture gets its name here. kGLNoName is first
    // turned into 0, leaving EnsureGLTextureName a single form of "no name" to deal with.
    if (!HasGLName(record))
    {
        record->name = 0;
        EnsureGLTextureName(*record, params.dimension);
    }
    // ApplySamplerState is given a target and no name, so it acts on the bound texture and the
    // bind has to come first. The target is the record's own: params.dimension matters only when
    // the name is made above, and an existing texture keeps its target. Whatever unit 0 held is
    // replaced.
    m_Api.BindTextureToUnit(0, record->name, record->target);
    m_Api.ApplySamplerState(record->target, params, 1);
}

// Makes a record for a GL texture created elsewhere, so that the other slots can use it through
// its id like any other texture.
void GfxDeviceGLES::RegisterNativeTexture(TextureHandle texture, void* nativeTexture, int dimension)
{
    GLTextureRecord* record = GetOrCreateGLTextureRecord(texture);
    if (record == nullptr)
        return;
    // The pointer is not an address: it carries the GL name as an integer, of which the low 32
    // bits are kept. GetNativeTexturePointer does the reverse.
    record->name = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nativeTexture));
    // The target found for the name itself wins over the one the dimension suggests; the dimension
    // decides only when the answer is 0.
    const GLenum target = m_Api.GetTextureTarget(dimension, record->name);
    record->target = target != 0 ? target : GLTextureTargetOfDimension(dimension);
}

void GfxDeviceGLES::UnregisterNativeTexture(TextureHandle texture)
{
    // The GL texture belongs to whoever made it.
    EraseGLTextureRecord(texture);
}

// The shared path of the whole uploads: settle the record and its target, issue the barrier, then
// upload. The record has to come first because it holds the write stamp that decides whether a
// barrier is needed at all.
void GfxDeviceGLES::UploadWholeTexture(TextureHandle texture, GLenum target, const TextureUploadDesc& desc)
{
    GLTextureRecord* record = RecordForUpload(m_Api, texture, target, true);
    if (record == nullptr)
        return;
    // Shader writes into the texture must land before the upload replaces them.
    m_Compute.Barriers().IssueNow(m_Api, kBarrierTextureUpdate, record->writeStamp);
    UploadTexture(m_Api, *record, desc);
}

// The dimension picks only the GL target; the description itself always speaks of a 2D image of
// depth 1.
void GfxDeviceGLES::UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width,
                                    int height, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    (void)uploadFlags, (void)colorSpace;
    UploadWholeTexture(texture, GLTextureTargetOfDimension(dimension),
                       UploadDesc(format, kTexDim2D, width, height, 1, mipCount, data, DataSize(dataSize)));
}

// Replaces a rectangle of one mip level. A texture that already has a name keeps it along with its
// target, while an unnamed one gets a new GL_TEXTURE_2D name, so the usual order is a whole upload
// first and regions after it.
void GfxDeviceGLES::UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel,
                                           int x, int y, int width, int height, int format)
{
    GLTextureRecord* record = RecordForUpload(m_Api, texture, GL_TEXTURE_2D, false);
    if (record == nullptr)
        return;
    m_Compute.Barriers().IssueNow(m_Api, kBarrierTextureUpdate, record->writeStamp);
    UploadTextureRegion2D(m_Api, record->name, static_cast<GfxFormat>(format), data, DataSize(dataSize), mipLevel, x, y,
                          width, height);
}

// Faces are square, so size serves as both width and height. A slice is one face here, which is
// why faceDataSize goes in as bytesPerSlice.
void GfxDeviceGLES::UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize,
                                      int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    (void)uploadFlags, (void)colorSpace;
    UploadWholeTexture(
        texture, GL_TEXTURE_CUBE_MAP,
        UploadDesc(format, kTexDimCube, size, size, 1, mipCount, data, DataSize(dataSize), DataSize(faceDataSize)));
}

void GfxDeviceGLES::UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height,
                                    int depth, int format, int mipCount, uint32_t uploadFlags)
{
    (void)uploadFlags;
    UploadWholeTexture(texture, GL_TEXTURE_3D,
                       UploadDesc(format, kTexDim3D, width, height, depth, mipCount, data, DataSize(dataSize)));
}

void GfxDeviceGLES::UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width,
                                         int height, int elementCount, int format, int mipCount, uint32_t uploadFlags)
{
    (void)uploadFlags;
    // The slot gets the bytes of one element, so the total is worked out here: 1000 bytes and 4
    // elements give 4000, with 1000 as the slice size. DataSize makes the factors size_t before
    // the product, which keeps it out of int arithmetic, and a negative count gives an empty
    // upload.
    const size_t slices = DataSize(elementCount);
    UploadWholeTexture(texture, GL_TEXTURE_2D_ARRAY,
                       UploadDesc(format, kTexDim2DArray, width, height, elementCount, mipCount, data,
                                  DataSize(elementSize) * slices, DataSize(elementSize)));
}

// elementSize is the bytes of one face's levels; a cube array holds six faces per cube.
void GfxDeviceGLES::UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size,
                                           int cubeCount, int format, int mipCount, uint32_t uploadFlags)
{
    (void)uploadFlags;
    // The byte total counts faces while the description's depth counts cubes: 2 cubes of 1000
    // bytes per face make 12 faces and 12000 bytes, with a depth of 2. Mixing up the two units
    // would be wrong by a factor of six.
    const size_t faces = DataSize(cubeCount) * 6u;
    UploadWholeTexture(texture, GL_TEXTURE_CUBE_MAP_ARRAY,
                       UploadDesc(format, kTexDimCubeArray, size, size, cubeCount, mipCount, data,
                                  DataSize(elementSize) * faces, DataSize(elementSize)));
}

// The early return keeps unknown ids away from both calls below. The sparse data is dropped first,
// while the id still has its record.
void GfxDeviceGLES::DeleteTexture(TextureHandle texture)
{
    if (FindGLTextureRecord(texture) == nullptr)
        return;
    DropSparseTexture(texture);
    // Deleting the GL texture also unbinds it from every unit holding it.
    FramebufferDeviceGLES::DeleteTexture(texture);
}

// Works on the texture behind a colour surface. A null surface, an unknown id or a record without
// a GL name leaves nothing to do.
void GfxDeviceGLES::GenerateMips(RenderSurfaceBase* color)
{
    if (color == nullptr)
        return;
    const GLTextureRecord* record = FindGLTextureRecord(color->textureID);
    if (HasGLName(record))
        m_Api.GenerateMipmaps(record->name, record->target);
}

// Copies every mip level and slice, with all sizes taken from the source record. The destination
// therefore has to be at least as large and have as many levels.
void GfxDeviceGLES::CopyTexture(TextureHandle source, TextureHandle destination)
{
    const GLTextureRecord* from = FindGLTextureRecord(source);
    const GLTextureRecord* to = FindGLTextureRecord(destination);
    if (!CheckCopy(m_Api, from, to))
        return;
    // A volume destination takes the source's slices as one block of its depth.
    const bool volume = to->target == GL_TEXTURE_3D;
    // The source's depth is passed either as depth or as slice count, never as both. With a depth
    // of 6, a 3D destination gets a block of depth 6 in one slice, and any other target gets depth
    // 1 in 6 slices.
    const int slices = static_cast<int>(from->depth);
    m_Api.CopyTexture(from->name, from->target, 0, 0, 0, 0, to->name, to->target, 0, 0, 0, 0,
                      static_cast<int>(from->width), static_cast<int>(from->height), volume ? slices : 1,
                      static_cast<int>(from->mipCount), volume ? 1 : slices);
}

// Copies one slice of one mip level. The extent comes from the source level, so the destination
// level should have the same size, even if its number differs.
void GfxDeviceGLES::CopyTextureElement(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                                       TextureHandle destination, int destinationElement, int destinationMip,
                                       int destinationExtra)
{
    (void)sourceExtra, (void)destinationExtra;
    const GLTextureRecord* from = FindGLTextureRecord(source);
    const GLTextureRecord* to = FindGLTextureRecord(destination);
    if (!CheckCopy(m_Api, from, to))
        return;
    // Records store the size of level 0, hence the shift: a 256x128 source at mip 2 copies 64x32.
    // The closing ones limit the copy to a single slice and level.
    m_Api.CopyTexture(from->name, from->target, sourceMip, 0, 0, sourceElement, to->name, to->target, destinationMip, 0,
                      0, destinationElement, Shifted(from->width, sourceMip), Shifted(from->height, sourceMip), 1, 1,
                      1);
}

// Like CopyTextureElement, but the caller gives the rectangle. Offsets and size are passed on
// unchanged, so they must lie inside the chosen levels of both textures.
void GfxDeviceGLES::CopyTextureRegion(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                                      int sourceX, int sourceY, int width, int height, TextureHandle destination,
                                      int destinationElement, int destinationMip, int destinationExtra,
                                      int destinationX, int destinationY)
{
    (void)sourceExtra, (void)destinationExtra;
    const GLTextureRecord* from = FindGLTextureRecord(source);
    const GLTextureRecord* to = FindGLTextureRecord(destination);
    if (!CheckCopy(m_Api, from, to))
        return;
    m_Api.CopyTexture(from->name, from->target, sourceMip, sourceX, sourceY, sourceElement, to->name, to->target,
                      destinationMip, destinationX, destinationY, destinationElement, width, height, 1, 1, 1);
}

SparseTextureInfo GfxDeviceGLES::CreateSparseTexture(TextureHandle texture, int width, int height, int format,
                                                     int mipCount)
{
    return CreateSparseTexture2D(m_Api, texture, width, height, static_cast<GfxFormat>(format), mipCount);
}

void GfxDeviceGLES::UpdateSparseTextureTile(TextureHandle texture, int tileX, int tileY, int mip, const uint8_t* data,
                                            int dataSize, int value)
{
    (void)value;
    // The description's format and size are not passed here, so the tile is found through the
    // texture id, and CreateSparseTexture has to come before this.
    UpdateSparseTile(m_Api, texture, tileX, tileY, mip, data, DataSize(dataSize));
}

void GfxDeviceGLES::SetTextureDebugName(TextureHandle texture, const char* name)
{
    // GL can label only an object that exists, so a name given before the texture has its GL name
    // is dropped, not kept for later.
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    if (HasGLName(record) && name != nullptr)
        m_Api.SetObjectLabel(kGLObjectTexture, record->name, name);
}

// Gives the GL name dressed as a pointer, which must never be dereferenced. A null result means
// either an unknown id or a texture whose name is still 0.
void* GfxDeviceGLES::GetNativeTexturePointer(TextureHandle texture)
{
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    return record != nullptr ? reinterpret_cast<void*>(static_cast<uintptr_t>(record->name)) : nullptr;
}

// Lets a plug-in supply new texels in two calls: the begin event receives the texture's format and
// size and may set texData, the device uploads that data, and the end event closes the exchange.
void GfxDeviceGLES::IssuePluginCustomTextureUpdate(GfxPluginEventFunc callback, GfxPluginTextureUpdateParams& params)
{
    const GLTextureRecord* record = FindGLTextureRecord(params.textureID);
    if (record == nullptr || callback == nullptr)
        return;
    const GfxFormat format = static_cast<GfxFormat>(record->format);
    params.format = record->format;
    params.width = record->width;
    params.height = record->height;
    params.bpp = GetBlockSize(format);
    // Cleared before the call, so a pointer left over from an earlier update is not taken for
    // fresh data when the plug-in supplies none.
    params.texData = nullptr;
    callback(kGfxPluginTextureUpdateBegin, &params);
    if (params.texData != nullptr && HasGLName(record))
    {
        // The size and format come from the record and not from params, which the callback could
        // have changed. The plug-in's buffer must therefore hold a whole image of the record's
        // width, height and format.
        m_Api.UploadTextureSubImage(
            record->name, record->target, format, 0, 0, 0, 0, static_cast<int>(record->width),
            static_cast<int>(record->height), 1,
            ComputeGfxImageSize(static_cast<int>(record->width), static_cast<int>(record->height), format),
            params.texData);
    }
    // Sent even when nothing was uploaded, so each begin is paired with an end. It follows the
    // upload because texData has to stay valid until then.
    callback(kGfxPluginTextureUpdateEnd, &params);
}
