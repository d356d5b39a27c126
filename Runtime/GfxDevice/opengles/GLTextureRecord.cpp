#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"

GLTextureRecord* FindGLTextureRecord(TextureHandle texture)
{
    if (texture == 0 || !TextureHandleTable::IsCreated())
        return nullptr;
    return static_cast<GLTextureRecord*>(TextureHandleTable::FindDeviceTexture(texture));
}

GLTextureRecord* GetOrCreateGLTextureRecord(TextureHandle texture)
{
    if (texture == 0)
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
    if (texture == 0)
        return nullptr;
    GLTextureRecord* old = FindGLTextureRecord(texture);
    if (old == &source)
        return old;
    GLTextureRecord* record = VIREL_NEW(GLTextureRecord, kMemGfxDevice)(source);
    if (!TextureHandleTable::SetDeviceTexture(texture, record))
    {
        VIREL_DELETE(record, kMemGfxDevice);
        return nullptr;
    }
    if (old != nullptr)
        VIREL_DELETE(old, kMemGfxDevice);
    return record;
}

void EraseGLTextureRecord(TextureHandle texture)
{
    GLTextureRecord* record = FindGLTextureRecord(texture);
    if (record == nullptr)
        return;
    TextureHandleTable::EraseDeviceTexture(texture);
    VIREL_DELETE(record, kMemGfxDevice);
}
