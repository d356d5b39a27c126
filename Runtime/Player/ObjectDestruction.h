#pragma once
// Destroying objects now, by the engine's rules: a component leaves its game object after its
// callbacks, a game object goes with its whole transform subtree, any other object is deleted
// directly. The rules refuse, each with its logged error: objects being destroyed already,
// destruction while it is forbidden (physics and animation callbacks), components and game
// objects in the middle of activation, components others on the game object require, transforms
// and asset bundles. Script destruction, the delayed destroy and the shutdown passes all come
// here: InstallObjectDestruction makes DestroyObjectImmediate the object model's destroy hook.
//
// A hierarchy is marked first (parents before children; its components are told they are about
// to be destroyed), then unregistered in post-order batches and handed to the background
// deletion thread (BatchDelete.h). A game object of the subtree that is being activated or
// deactivated is left out with its own subtree, which first becomes a root of its own, so that
// nothing left refers to the destroyed objects.
//
// Threads: main thread only. Failure: every refusal is an error in the log and leaves the object
// as it was; an object that destroyed itself in its callbacks is found by its id and not deleted
// twice.

#include "Runtime/Core/Containers/CallbackArray.h"

class GameObject;
class Object;

void DestroyObjectImmediate(Object* object, bool ignoreDependencies = false);
// The part of destroying a game object that comes after the checks.
void DestroyGameObjectHierarchy(GameObject& gameObject);

// The object model's destroy hook (null removes it). Main thread, at engine start-up and cleanup.
void InstallObjectDestruction();
void UninstallObjectDestruction();

// The engine's last passes over its objects, from CleanupEngine: the scene's root game objects
// (those kept across scene loads after the others), the script components' teardown in script
// execution order, then every object but the managers, the managers of the table (player
// settings last) and whatever is left.
void DestroyAllObjectsAtShutdown();

// The lists the shutdown passes run, for subsystems that tidy up around them; registered and
// run on the main thread. Constant-initialised empty, valid for the whole process.
struct ShutdownDestructionCallbacks
{
    // Before the first pass.
    CallbackArray0 beforeObjectsDestroyed;
    // Once object creation is locked, before any object is deleted: text rendering and the pool
    // of temporary render textures let go of what they hold.
    CallbackArray0 releaseRenderResources;
    // Once the scene objects are deleted, before the objects kept across scene loads.
    CallbackArray0 afterSceneObjectsDestroyed;
    // After the last object is gone and object creation is unlocked.
    CallbackArray0 afterAllObjectsDestroyed;
};
ShutdownDestructionCallbacks& GetShutdownDestructionCallbacks();
