#include "Runtime/Textures/TempRenderTexturePool.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Textures/RenderTexture.h"

#include <cstdio>

namespace
{
TempRenderTexturePool* g_TempRenderTexturePool = nullptr;

RenderTexture* ResolveRenderTexture(int32_t instanceID)
{
    Object* object = Object::IDToPointer(instanceID);
    return object != nullptr && object->Is<RenderTexture>() ? static_cast<RenderTexture*>(object) : nullptr;
}
} // namespace

TempRenderTexturePool::TempRenderTexturePool() : m_InUse(kMemTexture), m_Free(kMemTexture), m_CreatedCount(0) {}

RenderTexture* TempRenderTexturePool::AcquireSimple(int width, int height, int depthFormat, int colorFormat)
{
    if (width < 1 || height < 1)
    {
        ErrorStringMsg("A temporary render texture of %d by %d cannot be made", width, height);
        return nullptr;
    }
    for (size_t i = 0; i < m_Free.size(); ++i)
    {
        const Entry& entry = m_Free[i];
        if (entry.width != width || entry.height != height || entry.depthFormat != depthFormat ||
            entry.colorFormat != colorFormat)
            continue;
        RenderTexture* texture = ResolveRenderTexture(entry.instanceID);
        if (texture == nullptr)
            continue;
        m_InUse.push_back(entry);
        m_Free.erase(m_Free.begin() + i);
        return texture;
    }

    RenderTexture* texture = Object::Produce<RenderTexture>(0, kMemBaseObject);
    if (texture == nullptr)
    {
        ErrorString("A temporary render texture could not be made");
        return nullptr;
    }
    ++m_CreatedCount;
    texture->Reset();
    char name[64];
    std::snprintf(name, sizeof(name), "TempBuffer %d %ix%i", m_CreatedCount, width, height);
    texture->SetName(name);
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetDepthFormat(depthFormat);
    texture->SetColorFormat(colorFormat);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    m_InUse.push_back(Entry{texture->GetInstanceID(), width, height, depthFormat, colorFormat});
    return texture;
}

void TempRenderTexturePool::Release(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    for (size_t i = 0; i < m_InUse.size(); ++i)
    {
        if (m_InUse[i].instanceID != texture->GetInstanceID())
            continue;
        m_Free.push_back(m_InUse[i]);
        m_InUse.erase(m_InUse.begin() + i);
        return;
    }
    ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer",
                      texture->GetInstanceID());
}

void TempRenderTexturePool::DestroyAll()
{
    for (dynamic_array<Entry>* list : {&m_InUse, &m_Free})
    {
        for (const Entry& entry : *list)
            if (RenderTexture* texture = ResolveRenderTexture(entry.instanceID))
                Object::Delete(texture);
        list->clear();
    }
}

TempRenderTexturePool* GetTempRenderTexturePool()
{
    return g_TempRenderTexturePool;
}

void CreateTempRenderTexturePool()
{
    if (g_TempRenderTexturePool == nullptr)
        g_TempRenderTexturePool = VIREL_NEW(TempRenderTexturePool, kMemTexture)();
}

void DestroyTempRenderTexturePool()
{
    if (g_TempRenderTexturePool != nullptr)
        VIREL_DELETE(g_TempRenderTexturePool, kMemTexture);
    g_TempRenderTexturePool = nullptr;
}
