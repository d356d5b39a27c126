#pragma once
// Whole-texture uploads on the OpenGL ES device, and the checks that guard them. An upload
// names its graphics format, dimension (2 2D, 3 volume, 4 cube, 5 2D array, 6 cube array),
// size, mip count and the caller's data: for cube maps and arrays every face or slice starts at
// its own offset (bytesPerSlice apart), and within one the levels follow each other, each of
// the format's level size. CheckTextureUpload refuses, with a logged error, an unknown format,
// a size or mip count beyond the device's limits, and data shorter than its levels need, so
// nothing reads past the caller's data; it touches no GL and runs on any thread.
//
// UploadTextureLevels (device thread) uploads on the format the device can sample, converting
// each level on the CPU when it has to replace the format (a compressed one prints the
// decompression warning); a format with no decoder is reported and its texture left empty.

#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/opengles/GLIncludes.h"

#include <cstddef>
#include <cstdint>

class GLApi;
struct GLTextureRecord;
struct GraphicsCaps;

struct TextureUploadDesc
{
    GfxFormat format = kGfxFormatNone;
    int dimension = 2;
    int width = 0;
    int height = 0;
    int depth = 1; // depth of a volume, slices of an array (cubes for cube arrays), 1 otherwise
    int mipCount = 1;
    const void* data = nullptr; // none: storage only
    size_t dataSize = 0;
    size_t bytesPerSlice = 0; // 0: the levels' size
};

// Bytes of one face or slice's levels (a volume's whole chain); 0 when the sizes are not
// positive.
size_t ComputeUploadSliceSize(GfxFormat format, int dimension, int width, int height, int depth, int mipCount);

// False, logged, when the upload may not go ahead.
bool CheckTextureUpload(const TextureUploadDesc& desc, const GraphicsCaps& caps);

// Calls visit (face or slice, level, width, height, depth, data, size) for every level of every
// face or slice, in upload order, with pointers into the caller's data. The description must
// have passed CheckTextureUpload.
template <typename Visit> void ForEachUploadLevel(const TextureUploadDesc& desc, Visit visit);

// Allocates and fills the texture, bound on the active unit; answers the levels allocated, or 0
// when the upload was refused. uploadFormat receives the format the texture was made in.
int UploadTextureLevels(GLApi& api, uint32_t name, GLenum target, const TextureUploadDesc& desc,
                        GfxFormat* uploadFormat = nullptr);

// The device's whole-texture upload into a texture record (its GL name made when it has none):
// the texture bound on unit 0 and filled as UploadTextureLevels fills it; the record then holds
// the format the texture was made in with its GL internal format, the size (depth 6 for cube
// maps, faces for cube arrays) and the levels allocated. A refused upload leaves the record as
// it was and answers 0.
int UploadTexture(GLApi& api, GLTextureRecord& record, const TextureUploadDesc& desc);

// One width x height region of a level of a 2D texture, bound on unit 0. data holds dataSize
// bytes of the region's texels in the format, rows tightly packed. A format the device samples
// goes up as it is, another converted into the format uploads take in its place. False, logged,
// for an unknown format, an empty or negative region, or data shorter than the region.
bool UploadTextureRegion2D(GLApi& api, uint32_t name, GfxFormat format, const void* data, size_t dataSize, int level,
                           int x, int y, int width, int height);

inline int UploadFaceCount(int dimension, int depth)
{
    if (dimension == 4)
        return 6;
    if (dimension == 5)
        return depth;
    if (dimension == 6)
        return depth * 6;
    return 1;
}

inline int UploadLevelDepth(int dimension, int depth, int level)
{
    if (dimension != 3)
        return 1;
    const int shifted = level < 31 ? depth >> level : 0;
    return shifted < 1 ? 1 : shifted;
}

template <typename Visit> void ForEachUploadLevel(const TextureUploadDesc& desc, Visit visit)
{
    const int faces = UploadFaceCount(desc.dimension, desc.depth);
    const size_t sliceBytes = desc.bytesPerSlice != 0 ? desc.bytesPerSlice
                                                      : ComputeUploadSliceSize(desc.format, desc.dimension, desc.width,
                                                                               desc.height, desc.depth, desc.mipCount);
    const uint8_t* base = static_cast<const uint8_t*>(desc.data);
    for (int face = 0; face < faces; ++face)
    {
        const uint8_t* at = base != nullptr ? base + sliceBytes * static_cast<size_t>(face) : nullptr;
        for (int level = 0; level < desc.mipCount; ++level)
        {
            const int w = level < 31 && (desc.width >> level) > 1 ? desc.width >> level : 1;
            const int h = level < 31 && (desc.height >> level) > 1 ? desc.height >> level : 1;
            const int d = UploadLevelDepth(desc.dimension, desc.depth, level);
            const size_t size = ComputeGfxVolumeSize(w, h, d, desc.format);
            visit(face, level, w, h, d, at, size);
            if (at != nullptr)
                at += size;
        }
    }
}
