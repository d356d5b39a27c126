/*
 * Keeps the first shadow map stored under each light key and hands surplus maps, and on clearing
 * all of them, to the temporary texture pool through one null-tolerant helper.
 */
#include "Runtime/Camera/ShadowMapCache.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

namespace
{
void ReleaseToPool(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->Release(texture);
}
} // namespace

ShadowMapCache::~ShadowMapCache()
{
    Clear();
}

const CachedShadowMap* ShadowMapCache::Find(int32_t key) const
{
    auto found = m_Maps.find(key);
    return found != m_Maps.end() ? &found->second : nullptr;
}

void ShadowMapCache::Store(const CachedShadowMap& record, int32_t key)
{
    auto inserted = m_Maps.emplace(key, record);
    // A map refused because its key is taken goes back at once; when it is the cached map itself,
    // releasing it would pull it from under the record that stays.
    if (!inserted.second && inserted.first->second.shadowMap != record.shadowMap)
        ReleaseToPool(record.shadowMap);
}

void ShadowMapCache::Clear()
{
    for (auto& entry : m_Maps)
        ReleaseToPool(entry.second.shadowMap);
    m_Maps.clear();
}

ShadowMapCache* ShadowMapCache::Create()
{
    return VIREL_NEW(ShadowMapCache, kMemShadow)();
}

void ShadowMapCache::Destroy(ShadowMapCache* cache)
{
    if (cache == nullptr)
        return;
    cache->Clear();
    VIREL_DELETE(cache, kMemShadow);
}
