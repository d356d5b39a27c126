/*
 * Manages the heap records that TextureHandleTable holds by pointer for texture ids. Records are
 * allocated and freed here under kMemGfxDevice, while the table does the lookup. A new record
 * belongs to the table once SetDeviceTexture succeeds; when it fails, the record is freed at once
 * and the caller gets null.
 */
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

uint32_t GLTextureTargetOfDimension(int dimension)
{
    switch (dimension)
    {
    case 3:
        return GL_TEXTURE_3D;
    case 4:
        return GL_TEXTURE_CUBE_MAP;
    case 5:
        return GL_TEXTURE_2D_ARRAY;
    case 6:
        return GL_TEXTURE_CUBE_MAP_ARRAY;
    case 7:
        return GL_TEXTURE_BUFFER;
    default:
        return GL_TEXTURE_2D;
    }
}

void EnsureGLTextureName(GLTextureRecord& record, int dimension)
{
    // An existing name keeps its target, whatever dimension is passed. Without an API object the
    // record stays unnamed, so a later call can still name it.
    if (record.name != 0 || gGLApi == nullptr)
        return;
    record.name = gGLApi->GenTextureName();
    record.target = GLTextureTargetOfDimension(dimension);
}

GLTextureRecord* FindGLTextureRecord(TextureHandle texture)
{
    if (!texture.IsValid() || !TextureHandleTable::IsCreated())
        return nullptr;
    return static_cast<GLTextureRecord*>(TextureHandleTable::FindDeviceTexture(texture));
}

GLTextureRecord* GetOrCreateGLTextureRecord(TextureHandle texture)
{
    if (!texture.IsValid())
        return nullptr;
    if (GLTextureRecord* record = FindGLTextureRecord(texture))
        return record;
    GLTextureRecord* record = VIREL_NEW(GLTextureRecord, kMemGfxDevice)();
    if (!TextureHandleTable::SetDeviceTexture(texture, record))
    {
        VIREL_DELETE(record, kMemGfxDevice);
        return nullptr;
    }
    return record;
}

GLTextureRecord* RegisterGLTextureRecordCopy(TextureHandle texture, const GLTextureRecord& source)
{
    if (!texture.IsValid())
        return nullptr;
    GLTextureRecord* old = FindGLTextureRecord(texture);
    // Copying a record onto itself must stop here, or the delete below would free the caller's
    // source.
    if (old == &source)
        return old;
    GLTextureRecord* record = VIREL_NEW(GLTextureRecord, kMemGfxDevice)(source);
    if (!TextureHandleTable::SetDeviceTexture(texture, record))
    {
        VIREL_DELETE(record, kMemGfxDevice);
        return nullptr;
    }
    // Freed after the table holds the replacement; earlier pointers to this id's record now
    // dangle.
    if (old != nullptr)
        VIREL_DELETE(old, kMemGfxDevice);
    return record;
}

void EraseGLTextureRecord(TextureHandle texture)
{
    GLTextureRecord* record = FindGLTextureRecord(texture);
    if (record == nullptr)
        return;
    // Unlinked before the delete, so the table never holds a freed pointer.
    TextureHandleTable::EraseDeviceTexture(texture);
    VIREL_DELETE(record, kMemGfxDevice);
}
