#pragma once
// SpriteAtlasManager: the process-wide registry of the sprite atlases that scripts register
// (U2D.SpriteAtlasManager.Register). It keeps the instance ids of the registered atlases in
// ascending order without duplicates; an id that names no live object registers nothing. The
// atlas asset class is not part of the engine yet, so a registered atlas is known by its id
// alone: binding the sprites that wait for an atlas's tag comes with that class.
//
// Main thread. The one instance is made and destroyed by a start-up record; GetSpriteAtlasManager
// answers null outside the records' lifetime.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class SpriteAtlasManager
{
public:
    SpriteAtlasManager();

    void Register(int32_t atlasInstanceId);
    bool IsRegistered(int32_t atlasInstanceId) const;
    const dynamic_array<int32_t>& GetRegisteredAtlases() const { return m_Atlases; }

private:
    dynamic_array<int32_t> m_Atlases;
};

SpriteAtlasManager* GetSpriteAtlasManager();

void RegisterSpriteAtlasManagerRecord();
