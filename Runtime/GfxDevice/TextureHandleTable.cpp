/*
 * Maps texture ids to untyped record pointers through one process-wide hash map behind a
 * reader-writer spin lock. Setting, finding and erasing first pass two guards, for a missing table
 * and for a reserved id, and take the lock only after both, so a refused call logs and returns
 * without touching the map. The two counts answer 0 without a table and log nothing. Create and
 * Destroy change the map pointer without taking the lock, so callers must keep other calls out
 * meanwhile.
 */
#include "Runtime/GfxDevice/TextureHandleTable.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Log/LogAssert.h"

namespace
{
typedef core::hash_map<TextureHandle, void*, core::hash<TextureHandle>, std::equal_to<TextureHandle>, kMemSTL>
    TextureMap;

TextureMap* g_TextureMap = nullptr;
ReadWriteSpinLock g_TextureMapLock;

// True means the caller must give up; the error is already logged.
bool RefuseWithoutTable(const char* operation)
{
    if (g_TextureMap != nullptr)
        return false;
    ErrorStringMsg("TextureHandleTable::%s: the texture handle table does not exist", operation);
    return true;
}

bool RefuseMarkerKey(TextureHandle key, const char* operation)
{
    if (key != TextureHandleTable::kEmptyKey && key != TextureHandleTable::kDeletedKey)
        return false;
    // The cast prints the id signed: 0xFFFFFFFE shows as -2.
    ErrorStringMsg("TextureHandleTable::%s: texture id %d is reserved", operation, static_cast<int32_t>(key.m_ID));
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
    // Both markers are set before the first insert or erase. RefuseMarkerKey keeps these ids out,
    // as a real entry under one would look like an unused bucket.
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
    if (RefuseWithoutTable("SetDeviceTexture") || RefuseMarkerKey(texture, "SetDeviceTexture"))
        return false;
    // Overwriting an id drops the old pointer without freeing its record.
    ReadWriteSpinLock::AutoWriteLock lock(g_TextureMapLock);
    (*g_TextureMap)[texture] = record;
    return true;
}

void* TextureHandleTable::FindDeviceTexture(TextureHandle texture)
{
    if (RefuseWithoutTable("FindDeviceTexture") || RefuseMarkerKey(texture, "FindDeviceTexture"))
        return nullptr;
    ReadWriteSpinLock::AutoReadLock lock(g_TextureMapLock);
    TextureMap::const_iterator it = g_TextureMap->find(texture);
    // A stored null record reads the same as an absent id.
    return it == g_TextureMap->end() ? nullptr : it->second;
}

bool TextureHandleTable::EraseDeviceTexture(TextureHandle texture)
{
    if (RefuseWithoutTable("EraseDeviceTexture") || RefuseMarkerKey(texture, "EraseDeviceTexture"))
        return false;
    ReadWriteSpinLock::AutoWriteLock lock(g_TextureMapLock);
    return g_TextureMap->erase(texture) != 0;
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
