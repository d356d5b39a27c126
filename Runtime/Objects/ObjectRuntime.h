#pragma once
// Start-up and shutdown of the object model's process-wide state. The object runtime's
// initialise record (order 0, run by the core runtime on the main thread) creates the type
// registry with Object's record and the pseudo types, and the instance-id map with its event
// pool; its cleanup destroys the map and then the registry. Class registration is a separate
// stage the player calls afterwards, library by library, before TypeRegistry::InitializeRuntimeTypes.

#include <cstddef>

class TypeRegistry;

// Sized so that loading scenes does not rehash (131072 buckets).
const size_t kInstanceIdMapExpectedObjects = 65535;

void InitializeObjectRuntime(void* userData);
void CleanupObjectRuntime(void* userData);

// Registers the classes of this library that are not registered by the runtime record.
void RegisterObjectModelClasses(TypeRegistry& registry);

// The instance-id map's current bucket count (0 when there is no map).
size_t GetInstanceIdMapBucketCount();
