#pragma once
// The message identifiers that the object model itself defines: the component-list and layer
// events it sends, and the physics, particle and animation events that the modules raise
// (those of modules this engine does not contain are defined and numbered all the same).
// RegisterBuiltinMessages appends them to the process-wide message list; the object model's
// class registration calls it, on the main thread, before the messages are numbered.
// Parameter types given by persistent class id are resolved when the messages are numbered.

#include "Runtime/Objects/Messages.h"

// Sent by the game object's component list; the data is the component.
extern MessageDescriptor kDidAddComponent;
extern MessageDescriptor kDidRemoveComponent;
// Sent by GameObject::SetLayer, without data.
extern MessageDescriptor kLayersChanged;

// Animation.
extern MessageDescriptor kAnimatorMove;
extern MessageDescriptor kAnimatorMoveBuiltin;
extern MessageDescriptor kAnimatorIK;

// Physics and particles.
extern MessageDescriptor kParticleCollisionEvent;
extern MessageDescriptor kParticleTriggerEvent;
extern MessageDescriptor kEnterTrigger;
extern MessageDescriptor kExitTrigger;
extern MessageDescriptor kStayTrigger;
extern MessageDescriptor kEnterContact;
extern MessageDescriptor kExitContact;
extern MessageDescriptor kStayContact;
extern MessageDescriptor kJointBreak;
extern MessageDescriptor kDidVelocityChange;

// 2D physics.
extern MessageDescriptor kCompositeColliderAdded;
extern MessageDescriptor kCompositeColliderRemoved;
extern MessageDescriptor kEnterContact2D;
extern MessageDescriptor kExitContact2D;
extern MessageDescriptor kStayContact2D;
extern MessageDescriptor kEnterTrigger2D;
extern MessageDescriptor kExitTrigger2D;
extern MessageDescriptor kStayTrigger2D;
extern MessageDescriptor kJointBreak2D;

// Persistent class ids of parameter types that classes of higher layers (or nobody) register.
const int32_t kColliderPersistentTypeID = 56;
const int32_t kCompositeCollider2DPersistentTypeID = 66;
const int32_t kCollider2DPersistentTypeID = 53;
const int32_t kJoint2DPersistentTypeID = 229;

// The physics, particle and animation events, in definition order (22 descriptors).
MessageDescriptor* const* GetModuleEventMessages(size_t* count);

void RegisterBuiltinMessages();
