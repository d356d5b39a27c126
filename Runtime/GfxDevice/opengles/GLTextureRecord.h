#pragma once
// The OpenGL ES device's record of one texture id, kept in the process-wide TextureHandleTable
// under the id. Records are made on the device thread (the first upload, sampler setting,
// native registration or render surface of an id) and live until the id's texture is deleted;
// the table's readers may be on any thread and only read. The GL name is made lazily.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

struct GLTextureRecord
{
    uint32_t name = 0;
    // The device's barrier counter at the texture's last shader write.
    uint64_t writeStamp = 0;
    uint32_t target = 0x0DE1; // GL_TEXTURE_2D
    uint32_t format = 8;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1; // or slice count; 6 for cube maps
    uint32_t mipCount = 1;
    uint32_t internalFormat = 0;
    // A linear view of an sRGB texture for image binding; 0 when none.
    uint32_t linearView = 0;
};

// The GL target of a texture dimension: 3 volume, 4 cube, 5 2D array, 6 cube array, 7 texture
// buffer; 2D for the others.
uint32_t GLTextureTargetOfDimension(int dimension);
// Gives a record without a GL name a new name and the target of the dimension.
void EnsureGLTextureName(GLTextureRecord& record, int dimension);

// The record of the id, or null (reader lock).
GLTextureRecord* FindGLTextureRecord(TextureHandle texture);
// The record of the id, made with the defaults above when the id has none (writer lock). Null,
// logged, while the table does not exist or for the table's marker ids.
GLTextureRecord* GetOrCreateGLTextureRecord(TextureHandle texture);
// Stores a copy of the record under the id, replacing and freeing what the id held.
GLTextureRecord* RegisterGLTextureRecordCopy(TextureHandle texture, const GLTextureRecord& record);
// Removes the id's record from the table and frees it; the GL texture is left alone.
void EraseGLTextureRecord(TextureHandle texture);
