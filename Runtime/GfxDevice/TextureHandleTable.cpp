#include "Runtime/GfxDevice/TextureHandleTable.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Log/LogAssert.h"

namespace
{
typedef core::hash_map<int32_t, void*, core::hash<int32_t>, std::equal_to<int32_t>, kMemSTL> TextureMap;

TextureMap* g_TextureMap = nullptr;
ReadWriteSpinLock g_TextureMapLock;

bool RefuseWithoutTable(const char* operation)
{
    if (g_TextureMap != nullptr)
        return false;
    ErrorStringMsg("TextureHandleTable::%s: the texture handle table does not exist", operation);
    return true;
}

bool RefuseMarkerKey(int32_t key, const char* operation)
{
    if (key != TextureHandleTable::kEmptyKey && key != TextureHandleTable::kDeletedKey)
        return false;
    ErrorStringMsg("TextureHandleTable::%s: texture id %d is reserved", operation, key);
    return true;
}
} // namespace

bool TextureHandleTable::Create()
{
    if (g_TextureMap != nullptr)
    {
        ErrorString("TextureHandleTable::Create: the texture handle table exists already");
        return false;
    }
    g_TextureMapLock.Reset();
    g_TextureMap = VIREL_NEW(TextureMap, kMemRenderer)();
    g_TextureMap->set_empty_key(kEmptyKey);
    g_TextureMap->set_deleted_key(kDeletedKey);
    return true;
}

void TextureHandleTable::Destroy()
{
    if (g_TextureMap == nullptr)
        return;
    VIREL_DELETE(g_TextureMap, kMemRenderer);
    g_TextureMap = nullptr;
}

bool TextureHandleTable::IsCreated()
{
    return g_TextureMap != nullptr;
}

bool TextureHandleTable::SetDeviceTexture(TextureHandle texture, void* record)
{
    const int32_t key = static_cast<int32_t>(texture);
    if (RefuseWithoutTable("SetDeviceTexture") || RefuseMarkerKey(key, "SetDeviceTexture"))
        return false;
    ReadWriteSpinLock::AutoWriteLock lock(g_TextureMapLock);
    (*g_TextureMap)[key] = record;
    return true;
}

void* TextureHandleTable::FindDeviceTexture(TextureHandle texture)
{
    const int32_t key = static_cast<int32_t>(texture);
    if (RefuseWithoutTable("FindDeviceTexture") || RefuseMarkerKey(key, "FindDeviceTexture"))
        return nullptr;
    ReadWriteSpinLock::AutoReadLock lock(g_TextureMapLock);
    TextureMap::const_iterator it = g_TextureMap->find(key);
    return it == g_TextureMap->end() ? nullptr : it->second;
}

bool TextureHandleTable::EraseDeviceTexture(TextureHandle texture)
{
    const int32_t key = static_cast<int32_t>(texture);
    if (RefuseWithoutTable("EraseDeviceTexture") || RefuseMarkerKey(key, "EraseDeviceTexture"))
        return false;
    ReadWriteSpinLock::AutoWriteLock lock(g_TextureMapLock);
    return g_TextureMap->erase(key) != 0;
}

size_t TextureHandleTable::GetCount()
{
    if (g_TextureMap == nullptr)
        return 0;
    ReadWriteSpinLock::AutoReadLock lock(g_TextureMapLock);
    return g_TextureMap->size();
}

size_t TextureHandleTable::GetBucketCount()
{
    if (g_TextureMap == nullptr)
        return 0;
    ReadWriteSpinLock::AutoReadLock lock(g_TextureMapLock);
    return g_TextureMap->bucket_count();
}

ReadWriteSpinLock& TextureHandleTable::GetLock()
{
    return g_TextureMapLock;
}
