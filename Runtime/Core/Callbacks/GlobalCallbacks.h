#pragma once
// The engine-wide event lists. Subsystems register into these members at start-up (and remove
// themselves at the matching cleanup); the owners of the events invoke them. The table is one
// static object, constant-initialised empty, valid for the whole process. Every member is
// changed and invoked on the main thread, except logMessage (invoked on whichever thread logs)
// and preloadThreadIteration (invoked on the preload thread): callbacks registered there must
// be safe on those threads. The member order is fixed and must not change.
//
// Types of owning subsystems that do not exist in the core are passed as plain pointers and
// integers (scene handles and states as int, objects, cameras and queues as void*).

#include "Runtime/Core/Containers/CallbackArray.h"
#include "Runtime/Core/Log/LogAssert.h"

struct GlobalCallbacks
{
    enum
    {
        kRendererTypeCallbackCount = 12
    };

    CallbackArray0 levelLoaded;                             // 0: end of activating a loaded scene
    CallbackArray0 beforeScriptingDomainUnload;             // 1
    CallbackArray1<int> sceneUnloaded;                      // 2: (scene) its objects gone, its managers not yet
    CallbackArray0 previousWorldUnloaded;                   // 3
    CallbackArray0 preloadThreadIteration;                  // 4: on the preload thread each time it wakes
    CallbackArray3<int, void*, int> duringSceneIntegration; // 5: (scene, post-load queue, load mode)
    CallbackArray3<int, void*, int> afterSceneIntegration;  // 6: same arguments
    CallbackArray1<void*> objectLoaded;                     // 7: (object)
    CallbackArray1<void*> componentsAddedToGameObject;      // 8
    CallbackArray1<void*> scriptClassRebuilt;               // 9
    CallbackArray0 afterSceneLoadRefresh;                   // 10
    CallbackArray0 beforeGfxDeviceCreation;                 // 11: before a graphics device is made
    CallbackArray0 initializedEngineNoGraphics;             // 12
    CallbackArray0 initializedGfxDevice;                    // 13: the device's capabilities are complete
    CallbackArray0 initializedEngineGraphics;               // 14
    CallbackArray0 initializedPlayerGraphics;               // 15
    CallbackArray0 graphicsSettingsChanged;                 // 16
    CallbackArray0 refreshReflectionProbes;                 // 17
    CallbackArray0 scenePreparationFirst;                   // 18
    CallbackArray0 scenePreparationSecond;                  // 19
    CallbackArray0 scenePreparationThird;                   // 20
    CallbackArray0 immediateGUIUpdate;                      // 21
    CallbackArray0 unused22;                                // 22
    CallbackArray0 unused23;                                // 23
    CallbackArray0 scriptingLoaded;                         // 24: scripting domain and script caches set up
    CallbackArray0 animatorUpdate;                          // 25
    CallbackArray0 immediateGUIEndFrame;                    // 26
    CallbackArray0 audioManagerUpdate;                      // 27
    CallbackArray1<void*> platformIdentity;                 // 28: never invoked
    CallbackArray1<int> playerPauseStateChanged;            // 29: (new pause state)
    CallbackArray0 unused30;                                // 30
    CallbackArray0 didReceiveLowMemory;                     // 31
    CallbackArray0 playerShutdown;                          // 32
    CallbackArray0 unused33;                                // 33
    CallbackArray0 directorFirst;                           // 34
    CallbackArray0 unused35;                                // 35
    CallbackArray0 directorSecond;                          // 36
    CallbackArray0 endOfFrameReset;                         // 37
    CallbackArray0 beforeFirstSceneLoad;                    // 38
    CallbackArray1<void*> cameraStandaloneRender;           // 39: (camera)
    CallbackArray1<void*> cameraPreRender;                  // 40: (camera)
    CallbackArray2<void*, void*> cullingFinished;           // 41
    // 42-53, indexed by renderer type: (visible renderers, count, culling parameters, world-to-camera matrix)
    CallbackArray4<void*, int, void*, void*> rendererTypeCulling[kRendererTypeCallbackCount];
    CallbackArray3<const LogEntry*, LogType, bool> logMessage;                 // 54: (entry, type, on the main thread)
    CallbackArray2<int, int> activeSceneChanged;                               // 55: (previous scene, new scene)
    CallbackArray2<int, void*> sceneManagerNotification;                       // 56
    CallbackArray5<void*, void*, void*, void*, void*> lightAndParticleCulling; // 57
    CallbackArray0 lightsChanged;                                              // 58
    CallbackArray1<bool> loadingStateChanged;                                  // 59: around every scene-load step
    CallbackArray1<int> gfxDeviceEvent;                                        // 60: (device event)
    CallbackArray1<void*> findLiveObjects;                                     // 61: (the unloader's collector)
    CallbackArray0 giDataChanged;                                              // 62: new light-probe data installed
};

GlobalCallbacks& GetGlobalCallbackTable();
// Empties every member.
void ClearGlobalCallbackTable();
