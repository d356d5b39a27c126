#pragma once
// The player's start-up and shutdown, in the order later steps rely on. All on the main thread.
//   InitializeRuntimeOnce: the library registrations, the memory manager, the file system and
//     the runtime-initialise records. A second call does nothing.
//   PlayerInitEngineNoGraphics: the data folder as current directory, the persistent manager
//     with the built-in resource names remapped, InitializeEngine, the player data archive when
//     there is one, then the first global managers from "globalgamemanagers". False, with its
//     console line, at the first step that fails; nothing after it runs.
//   InitializeEngine: the background deletion thread and the engine's destroy, the native
//     classes and their runtime type indices, the managed-attribute
//     manager and the asynchronous file reader, the manager table's names, the modules, the
//     classes' initialise callbacks, then the player's frame callbacks. Answers true.
//   ShutdownPlayer: sets the pause state to 2 and, when the engine ever loaded its settings,
//     sends the quit message and stops the systems; false (pause state back to 0) when a script
//     cancelled the quit and it is not forced. Without player settings nothing was started, so
//     nothing is torn down and the answer is true.
//   CleanupEngine: undoes InitializeEngine in reverse; every object goes (DestroyAllObjectsAtShutdown:
//     the scene objects, then the managers of the table, player settings last, then the rest).
//   ShutdownRuntime: the cleanup records in reverse, then the file system and the memory
//     manager. Does nothing unless InitializeRuntimeOnce ran.
// Subsystems this build does not have yet (screen manager, audio,
// network, cursor, preferences, the platform's input state, the managed runtime) and the
// preload manager, which the executable installs, keep their place in the order through
// PlayerStartupHooks; an empty member is skipped.
// The graphics steps and the first scene come with the layers that provide them.

#include "Runtime/Core/Containers/String.h"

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
};
// The hooks stay owned by the caller; null means none.
void SetPlayerStartupHooks(const PlayerStartupHooks* hooks);

void InitializeRuntimeOnce(int argc, const char** argv);
bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* applicationFolder);
bool InitializeEngine();
bool ShutdownPlayer(bool forceQuit);
void CleanupEngine();
void ShutdownRuntime();

bool IsRuntimeInitialized();

// Loads the first global managers (player settings, input, build settings, then graphics,
// quality and initialise-on-load settings) from the file, each from local id slot + 1. A slot
// whose class this build does not register is skipped; a registered class that is missing or of
// another class fails, as does build settings that refused their stored version. Empty on
// success, else the failure text.
core::string LoadFirstGlobalManagers(const char* path);
