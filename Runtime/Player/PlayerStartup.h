#pragma once
// The player's start-up and shutdown, in the order later steps rely on. All on the main thread.
//   InitializeRuntimeOnce: the library registrations, the memory manager, the file system and
//     the runtime-initialise records. A second call does nothing.
//   PlayerInitEngineNoGraphics: the data folder as current directory, the persistent manager
//     with the built-in resource names remapped, InitializeEngine, the player data archive when
//     there is one, then the first global managers from "globalgamemanagers". False, with its
//     console line, at the first step that fails; nothing after it runs.
//   InitializeEngine: the background deletion thread and the engine's destroy, the native
//     classes and their runtime type indices, the managed-attribute manager and the
//     asynchronous file reader, the messages numbered and the manager table's names, the
//     modules, the classes' initialise callbacks, then the player's frame callbacks. Answers
//     true.
//   PlayerInitEngineGraphics: InitializeEngineGraphics, the GPU check, then the remaining global
//     managers from "globalgamemanagers" with their data from "globalgamemanagers.assets". False,
//     with its console line, at the first step that fails.
//   InitializeEngineGraphics: the job system, the classes' post-initialise callbacks and the
//     message handlers resolved (a message reaches its receivers from here on), the built-in
//     resources. A second call does nothing and answers true.
//   ShutdownPlayer: sets the pause state to 2 and, when the engine ever loaded its settings,
//     sends the quit message and stops the systems; false (pause state back to 0) when a script
//     cancelled the quit and it is not forced. Without player settings nothing was started, so
//     nothing is torn down and the answer is true. The job system goes last.
//   CleanupEngine: undoes InitializeEngine in reverse; every object goes (DestroyAllObjectsAtShutdown:
//     the scene objects, then the managers of the table, player settings last, then the rest),
//     then what graphics initialisation made.
//   ShutdownRuntime: the cleanup records in reverse, then the file system and the memory
//     manager. Does nothing unless InitializeRuntimeOnce ran.
// Subsystems this build does not have yet (screen manager, audio, network, cursor, preferences,
// the platform's input state, the managed runtime, the scripting-side class manager, the pool
// of temporary render textures, shaders, vertex formats, the GPU check, the graphics settings
// and the renderer registry) and the preload manager, which the executable installs, keep their
// place in the order through PlayerStartupHooks; an empty member is skipped. Whether a graphics
// device exists is whether its PlayerDeviceHooks are installed (PlayerLoop.h).
// The first scene comes with the scene manager.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"

struct PlayerStartupHooks
{
    void (*createScreenManager)();
    void (*stopAudio)();
    void (*stopNetwork)();
    void (*resetCursor)();
    void (*stopPreloadManager)();
    void (*dropLoadingScenes)();
    void (*destroyPreloadManager)();
    void (*flushPreferences)();
    void (*destroyScreenManager)();
    void (*releasePlatformInput)();
    void (*shutdownManagedRuntime)();
    void (*createScriptingClassManager)();
    void (*releaseScriptingClassManager)();
    void (*createTempRenderTexturePool)();
    void (*destroyTempRenderTexturePool)();
    // Graphics initialisation and its undoing.
    void (*createShaderPropertyState)();
    void (*createVertexDeclarations)();
    void (*loadErrorShader)();
    // Before the first scene, when graphics settings sit in their slot: their shaders prepared
    // and the entry of the device's renderer chosen.
    void (*prepareGraphicsSettings)();
    // Run from the list of callbacks that resets the renderer registry every frame.
    void (*resetSceneRenderers)();
    // The reason this GPU cannot run the project; null or empty when it can.
    const char* (*checkGpuSupport)();
    // The global shader time from the time manager.
    void (*setShaderTime)();
    // Only while a graphics device exists.
    void (*finishRendering)();
    void (*releaseSharedGeometry)();
    void (*releaseErrorShader)();
    void (*releaseShaderPropertyState)();
};
// The hooks stay owned by the caller; null means none.
VIREL_DECLARE_HOOK_TABLE(PlayerStartupHooks);

// The classes of the layers above the player (meshes, physics, ...): each such library adds its
// class registration here from its library registration, before the runtime starts, and
// InitializeEngine calls every one, in the order added, before the classes are numbered. A
// function added twice is kept once; at most 32 are kept (a further one is refused with an
// error).
class TypeRegistry;
typedef void (*EngineClassRegistration)(TypeRegistry& registry);
void AddEngineClassRegistration(EngineClassRegistration registration);

void InitializeRuntimeOnce(int argc, const char** argv);
bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* applicationFolder);
bool InitializeEngine();
bool PlayerInitEngineGraphics();
bool InitializeEngineGraphics();
bool ShutdownPlayer(bool forceQuit);
void CleanupEngine();
void ShutdownRuntime();

bool IsRuntimeInitialized();
bool IsEngineGraphicsInitialized();

// Loads the first global managers (player settings, input, build settings, then graphics,
// quality and initialise-on-load settings) from the file, each from local id slot + 1. A slot
// whose class this build does not register is skipped; a registered class that is missing or of
// another class fails, as does build settings that refused their stored version. Empty on
// success, else the failure text.
core::string LoadFirstGlobalManagers(const char* path);

// Loads the global managers that come after graphics initialisation (every slot but the first
// managers') from the file, then the preload data of the assets file, its assets and the whole
// assets file. Empty on success, else the failure text.
core::string LoadRemainingGlobalManagers(const char* path, const char* assetsPath);
