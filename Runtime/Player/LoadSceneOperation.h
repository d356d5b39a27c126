#pragma once
// Loading a scene: the loading thread reads the scene's shared assets (its preload list first)
// and the scene file's objects; the main thread integrates what was read within the frame's
// budget (holding it back while an asset's upload to the device is under way and the budget
// lasts) and, at least one frame after that is finished, activates the scene. A single load
// protects what the DontDestroyOnLoad scene reaches, unloads the previous world, then wakes the
// new objects and sends "OnLevelWasLoaded"; an additive load only wakes its objects. The scene
// file's own objects (not the assets the build shares between scenes) stop being persistent
// when they are made visible, so they belong to the world: a later single load destroys them
// and their roots join the scene being activated.
//
// Ownership: the operation holds one reference on its scene. Failure: an unreadable or damaged
// scene file is logged from the loading thread, with what was wrong, and the load goes on with
// what could be read; the scene keeps the message as its load error (SceneRecord::GetLoadError).
// The realtime-GI runtime is told when the loading step begins (SuspendUpdates) and loads the
// scene's GI data while the load integrates (IntegrateSceneLoad, called until it is done).
//
// Threads: Perform on the loading thread; everything else on the main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Persistent/LoadQueues.h"
#include "Runtime/Player/PreloadManager.h"

class SceneRecord;

// "OnLevelWasLoaded" (the build index), registered with the player's messages.
extern MessageDescriptor kOnLevelWasLoaded;

class LoadSceneOperation : public PreloadManagerOperation
{
public:
    enum LoadMode : int32_t
    {
        kLoadSingle = 0,
        kLoadAdditive = 1,
        kLoadFirstScene = 2,
    };

    LoadSceneOperation(MemoryLabel label, SceneRecord* scene, const core::string& sceneFilePath, int32_t loadMode,
                       bool mustCompleteNextFrame);
    ~LoadSceneOperation() override;

    void Perform() override;
    bool IntegrateTimeSliced(int budgetMs) override;
    void IntegrateMainThread() override;
    bool MustCompleteNextFrame() const override { return m_MustCompleteNextFrame; }
    // What the loading thread reads next must not be integrated with this scene's objects.
    bool CanPerformWhileIntegrating() const override { return false; }
    bool GetAllowSceneActivation() const override { return m_AllowSceneActivation.load(std::memory_order_acquire); }
    void SetAllowSceneActivation(bool allow) override
    {
        m_AllowSceneActivation.store(allow, std::memory_order_release);
    }
    core::string GetDebugName() const override;

    SceneRecord* GetScene() const { return m_Scene; }
    int32_t GetLoadMode() const { return m_LoadMode; }

private:
    // Whether every read object's upload has landed, waiting for them within the budget.
    bool UploadsHaveLanded(int budgetMs);
    void ActivateSingle();
    void ActivateLoadedObjects();
    // The scene file's own lightmap settings among what was read, or null.
    Object* FindLoadedLightmapSettings() const;

    SceneRecord* m_Scene;
    core::string m_SceneFilePath;
    // The scene file's own objects, read and not yet visible.
    PostLoadQueue m_PostLoadQueue;
    int32_t m_LoadMode;
    std::atomic<bool> m_AllowSceneActivation;
    bool m_ActivationDelayed;
    bool m_MustCompleteNextFrame;
    // Whether the realtime-GI runtime has taken this scene's GI data in.
    bool m_GIIntegrated = false;
    // Why the scene file could not be read, from Perform; handed to the scene on the main thread.
    core::string m_LoadError;
};

// Destroys every root game object that is neither persistent nor protected, then the other such
// game objects, and releases the scenes that were loaded.
void UnloadPreviousWorld();

// The player's first scene: an empty active scene first, then "level0" with
// "sharedassets0.assets" as build index 0, blocking until it is active unless asynchronous (the
// operation is then returned with the caller's reference).
PreloadManagerOperation* LoadFirstScene(bool asynchronous);

// The road of scripts' scene loads (SceneLoadRequest.h); the scene manager installs it.
void InstallSceneLoading();
void UninstallSceneLoading();
