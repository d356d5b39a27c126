/*
 * Defines the message descriptors as globals and puts them on the process-wide message list. Each
 * one joins a handler name with option bits and, where it carries data, a parameter type given as
 * the address of a type record or as a persistent id. The physics, particle and animation events
 * are also gathered in one pointer table, which both GetModuleEventMessages and
 * RegisterBuiltinMessages read. Registration has to come before the messages are numbered, because
 * the ids are turned into types then.
 */
#include "Runtime/Objects/BuiltinMessages.h"

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"

#include <cstddef>

namespace
{
typedef MessageDescriptor::ByPersistentTypeID ById;

// Pseudo-type ids of the value types carried by messages.
constexpr ById kInt = {100000};
constexpr ById kFloat = {100002};
constexpr ById kCollision = {100004};
constexpr ById kVector3f = {100005};
constexpr ById kRootMotionData = {100006};
constexpr ById kCollision2D = {100007};

// Neither this set nor the next holds kDontSendToDisabled, so ScriptComponentTakesMessage lets
// their messages through to a disabled component; the third set stops there.
constexpr int32_t kScripts = kSendToScripts;
constexpr int32_t kScriptsMasked = kSendToScripts | kUseSupportedMessageMask;
constexpr int32_t kEnabledScriptsMasked = kSendToScripts | kDontSendToDisabled | kUseSupportedMessageMask;
} // namespace

// Only the address of the type record is passed, so this definition does not need the record to be
// initialised first.
MessageDescriptor kDidAddComponent("OnDidAddComponent", kMessageNoOptions, &Virel::Component::s_TypeRecord);
MessageDescriptor kDidRemoveComponent("OnDidRemoveComponent", kMessageNoOptions, &Virel::Component::s_TypeRecord);
MessageDescriptor kLayersChanged("OnLayersChanged", kMessageNoOptions);

MessageDescriptor kAnimatorMove("OnAnimatorMove", kEnabledScriptsMasked);
// Without kSendToScripts, ScriptComponentTakesMessage refuses this one; kAnimatorMove is the
// variant that scripts can take, and it carries no data.
MessageDescriptor kAnimatorMoveBuiltin("OnAnimatorMoveBuiltin", kMessageNoOptions, kRootMotionData);
MessageDescriptor kAnimatorIK("OnAnimatorIK", kEnabledScriptsMasked, kInt);

MessageDescriptor kParticleCollisionEvent("OnParticleCollision", kScripts, &GameObject::s_TypeRecord);
MessageDescriptor kParticleTriggerEvent("OnParticleTrigger", kScripts);
MessageDescriptor kEnterTrigger("OnTriggerEnter", kScripts, ById{kColliderPersistentTypeID});
MessageDescriptor kExitTrigger("OnTriggerExit", kScripts, ById{kColliderPersistentTypeID});
MessageDescriptor kStayTrigger("OnTriggerStay", kScriptsMasked, ById{kColliderPersistentTypeID});
MessageDescriptor kEnterContact("OnCollisionEnter", kScriptsMasked, kCollision);
MessageDescriptor kExitContact("OnCollisionExit", kScriptsMasked, kCollision);
MessageDescriptor kStayContact("OnCollisionStay", kScriptsMasked, kCollision);
MessageDescriptor kJointBreak("OnJointBreak", kScripts, kFloat);
// Script components refuse this message whether enabled or not, since the missing kSendToScripts
// is tested before the enabled state.
MessageDescriptor kDidVelocityChange("OnDidVelocityChange", kDontSendToDisabled | kUseSupportedMessageMask, kVector3f);

MessageDescriptor kCompositeColliderAdded("OnCompositeColliderAdded", kMessageNoOptions,
                                          ById{kCompositeCollider2DPersistentTypeID});
MessageDescriptor kCompositeColliderRemoved("OnCompositeColliderRemoved", kMessageNoOptions,
                                            ById{kCompositeCollider2DPersistentTypeID});
MessageDescriptor kEnterContact2D("OnCollisionEnter2D", kScriptsMasked, kCollision2D);
MessageDescriptor kExitContact2D("OnCollisionExit2D", kScriptsMasked, kCollision2D);
MessageDescriptor kStayContact2D("OnCollisionStay2D", kScriptsMasked, kCollision2D);
MessageDescriptor kEnterTrigger2D("OnTriggerEnter2D", kScripts, ById{kCollider2DPersistentTypeID});
MessageDescriptor kExitTrigger2D("OnTriggerExit2D", kScripts, ById{kCollider2DPersistentTypeID});
MessageDescriptor kStayTrigger2D("OnTriggerStay2D", kScripts, ById{kCollider2DPersistentTypeID});
MessageDescriptor kJointBreak2D("OnJointBreak2D", kScripts, ById{kJoint2DPersistentTypeID});

namespace
{
// The order here is the registration order. A new module event must be added to this table as well
// as defined above, or it is not registered. The three object-model messages stay out because
// RegisterBuiltinMessages names them itself.
MessageDescriptor* const kModuleEventMessages[] = {
    &kAnimatorMove,   &kAnimatorMoveBuiltin, &kAnimatorIK,        &kParticleCollisionEvent, &kParticleTriggerEvent,
    &kEnterTrigger,   &kExitTrigger,         &kStayTrigger,       &kEnterContact,           &kExitContact,
    &kStayContact,    &kJointBreak,          &kDidVelocityChange, &kCompositeColliderAdded, &kCompositeColliderRemoved,
    &kEnterContact2D, &kExitContact2D,       &kStayContact2D,     &kEnterTrigger2D,         &kExitTrigger2D,
    &kStayTrigger2D,  &kJointBreak2D,
};
} // namespace

// Hands out the static table itself, so the caller must not free it. The count pointer is written
// without a test and must not be null.
MessageDescriptor* const* GetModuleEventMessages(size_t* count)
{
    *count = sizeof(kModuleEventMessages) / sizeof(kModuleEventMessages[0]);
    return kModuleEventMessages;
}

// Puts 3 + 22 = 25 descriptors on the list, the object-model messages ahead of the module events.
void RegisterBuiltinMessages()
{
    RegisterMessage(kDidAddComponent);
    RegisterMessage(kDidRemoveComponent);
    RegisterMessage(kLayersChanged);
    for (MessageDescriptor* message : kModuleEventMessages)
        RegisterMessage(*message);
}
