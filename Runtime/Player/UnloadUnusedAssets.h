#pragma once
// The unloader: a mark-and-sweep pass over every registered object that deletes what nothing in
// the running game can reach any more (assets no scene, script or manager refers to, and
// objects made at run time that became unreachable), then prints how many went and how long
// each phase took.
//
// Roots: the scene objects (non-persistent components; the scene's game objects and transforms
// are never candidates), objects with hide flag 32, the global managers, what the find-live-
// objects callbacks of the global callback table mark, and, with the trace-scripts flag, the
// engine objects reachable from the static fields of script classes. References are followed
// through each class's reference-remapping transfer with the collector as its id functor, and
// through the managed heap for script components when the flag is set. Objects of the
// untraced classes (HasAssetClassFlag: textures, meshes, script assets, preload data, ...) are
// kept when reached, but their references are not followed. Tracing only reads what is in
// memory: it never loads an object.
//
// Threads: main thread, with no load in flight (the unload operation of the preload manager
// guarantees it). Ownership: the pass's state lives for the call; the untraced-class set lives
// from engine initialisation to cleanup. Failure: nothing to report beyond the logged error when
// tracing made the object count change.

#include <cstdint>

class GenericSlowGarbageCollector;
class Object;
class TypeRegistry;

// The low byte of the mode is the trace-scripts flag (the scene loader passes 1).
void UnloadUnusedAssets(int mode);

// For the find-live-objects callbacks, which receive the collector as their argument: keeps the
// object of the id and what it references. Ids of objects that are not candidates are ignored.
void MarkInstanceIdLive(void* collector, int32_t instanceId);

// The untraced-class set: one bit per runtime type of the registry, created once the classes are
// numbered. A class's answer is taken from the first object of it that the unloader meets.
void CreateUntracedClassSet(const TypeRegistry& registry);
void DestroyUntracedClassSet();
// Whether the object's class is untraced (asked of the object when the set cannot answer).
bool IsUntracedClass(const Object& object);
