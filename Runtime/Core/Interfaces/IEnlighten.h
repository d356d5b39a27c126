#pragma once
// IEnlighten: what the layers below the realtime global-illumination runtime ask of it, through
// the realtime-GI slot of ModuleInterfaces.h. The runtime stores its one implementation there
// at start-up and clears it at shutdown; callers ask GetEnlightenInterface() every time and skip
// the realtime-GI work while it is null.
//
// Threads: main thread, except SuspendUpdates (the scene loading's preload thread). Failure: the
// runtime logs what it cannot do; nothing is reported back but IntegrateSceneLoad's progress.

#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"

#include <cstdint>

class Object;
struct ColorRGBA;

// The runtime's light falloff table: sixteen attenuation samples that every light's realtime-GI
// input holds by reference count, so the table outlives the runtime while a light holds it.
class LightFalloffTable : public ThreadSharedObject
{
public:
    explicit LightFalloffTable(MemoryLabel label) : ThreadSharedObject(label) {}
    float values[16] = {};
};

class IEnlighten
{
public:
    virtual ~IEnlighten() {}

    // A renderer in a realtime lightmap has a new emission colour (an animation wrote it into the
    // renderer's own properties); a runtime without realtime emission ignores it.
    virtual void UpdateRendererEmission(const Object& /*renderer*/, const ColorRGBA& /*emission*/) {}
    // Queues the renderer's system for its albedo and emission to be rendered again.
    virtual void QueueAlbedoUpdate(int32_t /*rendererInstanceId*/) {}

    // A scene finished loading (its lightmap settings are merged or installed already); the
    // load mode is the scene loading's (1 and 5 add to the open scenes).
    virtual void OnSceneLoaded(int32_t sceneHandle, int32_t loadMode) = 0;
    // Brings the systems and probe sets of a scene in line with the active scene mapping: after
    // an unload with additive false, an empty data folder and the scene's probe sets dropped.
    virtual void UpdateSceneSystems(int32_t sceneHandle, bool additive, const core::string& dataFolder,
                                    bool dropProbeSets) = 0;
    // While an asynchronous load integrates: loads the GI data of the loaded scene's lightmap
    // settings within the budget (whole milliseconds) and adds its systems; false while data is
    // left for the next call. The load mode is the scene loading's.
    virtual bool IntegrateSceneLoad(int32_t /*budgetMs*/, int32_t /*sceneHandle*/, Object* /*lightmapSettings*/,
                                    int32_t /*loadMode*/)
    {
        return true;
    }
    virtual void QueueAllAlbedoUpdates() {}
    // The environment is sent to the solver again next frame.
    virtual void ForceEnvironmentUpdate() {}
    // A scene load began reading (preload thread): the frame's GI update waits until the load's
    // IntegrateSceneLoad completes.
    virtual void SuspendUpdates() {}
    // Whether the realtime lightmaps are written in RGB9e5 (texture format 22).
    virtual bool IsRealtimeLightmapFormatRGB9e5() const = 0;
    // A new reference to the runtime's one falloff table, made on the first request; null from a
    // runtime that has none.
    virtual LightFalloffTable* AcquireLightFalloffTable() { return nullptr; }
    // Whether some system is still updating its lighting. A runtime without systems has none to
    // wait for; reflection probes that refresh on awake wait only while this is true.
    virtual bool HasUnfinishedSystems() const { return false; }
};
