#include "Runtime/Renderers/SpriteAtlasManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/Object.h"

#include <algorithm>

namespace
{
SpriteAtlasManager* s_Manager = nullptr;

void CreateSpriteAtlasManager(void*)
{
    s_Manager = VIREL_NEW(SpriteAtlasManager, kMemSpriteAtlas)();
}

void DestroySpriteAtlasManager(void*)
{
    VIREL_DELETE(s_Manager, kMemSpriteAtlas);
    s_Manager = nullptr;
}
} // namespace

SpriteAtlasManager::SpriteAtlasManager() : m_Atlases(kMemSpriteAtlas) {}

void SpriteAtlasManager::Register(int32_t atlasInstanceId)
{
    if (atlasInstanceId == 0 || Object::IDToPointer(atlasInstanceId) == nullptr)
        return;
    auto at = std::lower_bound(m_Atlases.begin(), m_Atlases.end(), atlasInstanceId);
    if (at == m_Atlases.end() || *at != atlasInstanceId)
        m_Atlases.insert(at, atlasInstanceId);
}

bool SpriteAtlasManager::IsRegistered(int32_t atlasInstanceId) const
{
    return std::binary_search(m_Atlases.begin(), m_Atlases.end(), atlasInstanceId);
}

SpriteAtlasManager* GetSpriteAtlasManager()
{
    return s_Manager;
}

void RegisterSpriteAtlasManagerRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSpriteAtlasManager, &DestroySpriteAtlasManager, 0);
}
