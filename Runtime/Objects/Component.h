#pragma once
// Virel::Component: the base of everything a game object holds. A component belongs to at most
// one game object (m_GameObject, null while detached); the game object's component list is the
// owner of the relation and sets the link when it adds or activates the component. Components
// are objects like any other: created through the type registry, deleted with Object::Delete.
//
// The virtual operations after Object's are the component's part of the game object's
// protocol: the supported-message mask it wants and the combined mask it is told, the
// about-to-be-destroyed and deactivate notifications, and enabling for classes that can be
// enabled. Main thread only. Failure: SetEnabled on a class that cannot be enabled logs a
// warning and changes nothing.

#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

class GameObject;

// The operation code handed to a component that is deactivated.
enum DeactivateOperation : int32_t
{
    kNormalDeactivate = 0,
    // The component itself is being destroyed.
    kWillDestroySingleComponentDeactivate = 1,
};

namespace Virel
{
class Component : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(Component, EditorExtension)
    VIREL_DECLARE_SERIALIZE(Component)
    static constexpr int32_t kPersistentTypeID = 2;

    explicit Component(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Component() override;

    // The game object's name, or the class name while detached.
    const char* GetName() const override;
    void SetName(const char* name) override;
    // Appends the component to its game object's list when the game object does not hold it.
    void CheckConsistency() override;

    // Slot 24: the bits of the supported-message mask this component wants.
    virtual uint32_t GetSupportedMessages() { return 0; }
    // Slot 25: the game object's combined mask changed.
    virtual void SupportedMessagesDidChange(uint32_t /*mask*/) {}
    // Slot 26: the game object is about to be destroyed.
    virtual void WillDestroyComponent() {}
    // Slot 27.
    virtual void Deactivate(DeactivateOperation /*operation*/) {}
    // Slots 28-30: only classes that can be enabled (behaviours) override these.
    virtual bool CanBeEnabled() const { return false; }
    virtual bool GetEnabled() const { return true; }
    virtual void SetEnabled(bool enabled);

    GameObject* GetGameObjectPtr() const { return m_GameObject; }
    GameObject& GetGameObject() const { return *m_GameObject; }
    bool IsAttached() const { return m_GameObject != nullptr; }
    // Set by the game object's component list; never call it to move a component.
    void SetGameObjectInternal(GameObject* gameObject) { m_GameObject = gameObject; }

    // Sends to every component of the game object; nothing while detached.
    void SendMessage(const MessageDescriptor& message, MessageData& data);
    void SendMessage(const MessageDescriptor& message);

    // Stored form: "m_GameObject" (PPtr<GameObject>), left out when the transfer leaves out
    // component links. Defined in GameObject.h, where the game object's class is complete.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    GameObject* m_GameObject;
};
} // namespace Virel

// Sends to one component only, when its class takes the message.
void SendMessageToComponent(Virel::Component& component, const MessageDescriptor& message, MessageData& data);

// What a script component's default handler asks before it delivers a message: the message may
// reach scripts, and a disabled component is skipped when the message says so.
bool ScriptComponentTakesMessage(const Virel::Component& component, const MessageDescriptor& message);

