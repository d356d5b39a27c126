/*
 * Implements the three manager base classes, whose one piece of behaviour here is that a manager
 * being cleaned up clears itself out of the manager table.
 */
#include "Runtime/Objects/GameManager.h"

#include "Runtime/Objects/ManagerContext.h"

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(GameManager, "", GameManager::kPersistentTypeID)
VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(GlobalGameManager, "", GlobalGameManager::kPersistentTypeID)
VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(LevelGameManager, "", LevelGameManager::kPersistentTypeID)

GameManager::~GameManager() = default;
GlobalGameManager::~GlobalGameManager() = default;
LevelGameManager::~LevelGameManager() = default;

void GameManager::MainThreadCleanup()
{
    // A manager may sit in more than one slot; every one is checked.
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        if (GetManagerFromTableUnchecked(slot) == this)
            SetManagerInTable(slot, nullptr);
    }
    // The base cleanup comes last, once the table no longer leads here.
    Object::MainThreadCleanup();
}
