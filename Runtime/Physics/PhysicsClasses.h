#pragma once

class TypeRegistry;

// Registers the physics classes (material, manager, the four colliders, the rigidbody) and
// their messages.
void RegisterPhysicsClasses(TypeRegistry& registry);
