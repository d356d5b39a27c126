#pragma once
// GameManager: the base of the singleton objects that hold project-wide settings and services
// (GlobalGameManager, read from the global managers file at start-up) and per-scene settings
// (LevelGameManager, arriving with each scene). Every manager sits in one or more slots of the
// manager table (ManagerContext.h); deleting a manager empties every slot that points at it, in
// its main-thread cleanup, so the table never keeps a dangling pointer.
//
// Managers are created, changed and deleted on the main thread. Like every object they are
// owned by the instance-id map and destroyed only through Object::Delete. Nothing here fails.

#include "Runtime/Objects/Object.h"

class GameManager : public Object
{
    VIREL_DECLARE_OBJECT_CLASS(GameManager, Object)
    static constexpr int32_t kPersistentTypeID = 9;

    explicit GameManager(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault) : Object(label, mode) {}
    ~GameManager() override;

    // Empties every table slot that holds this manager.
    void MainThreadCleanup() override;

    // True for every manager.
    virtual bool IsGameManager() const { return true; }
    // Called at application quit for the managers in the two network slots.
    virtual void NetworkOnApplicationQuit() {}
    // Called once per frame for the managers in the two network slots.
    virtual void NetworkUpdate() {}
};

class GlobalGameManager : public GameManager
{
    VIREL_DECLARE_OBJECT_CLASS(GlobalGameManager, GameManager)
    static constexpr int32_t kPersistentTypeID = 6;

    explicit GlobalGameManager(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault)
        : GameManager(label, mode)
    {
    }
    ~GlobalGameManager() override;

    // A manager is named after its class.
    const char* GetName() const override { return GetType()->className; }
};

class LevelGameManager : public GameManager
{
    VIREL_DECLARE_OBJECT_CLASS(LevelGameManager, GameManager)
    static constexpr int32_t kPersistentTypeID = 3;

    explicit LevelGameManager(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault)
        : GameManager(label, mode)
    {
    }
    ~LevelGameManager() override;

    const char* GetName() const override { return GetType()->className; }
};
