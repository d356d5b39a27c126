/*
 * Implements what a component does through the link to its game object: names and messages are
 * forwarded to it, and a detached component answers with its class name or does nothing.
 * CheckConsistency repairs the case where the link is set but the game object's list lacks the
 * component. The free functions at the end decide whether a single component gets a message, by
 * dispatch table or by the script options.
 */
#include "Runtime/Objects/Component.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

namespace Virel
{
VIREL_IMPLEMENT_OBJECT_CLASS(Component, "Virel", Component::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Component)

Component::Component(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_GameObject(nullptr) {}

Component::~Component() {}

const char* Component::GetName() const
{
    return m_GameObject != nullptr ? m_GameObject->GetName() : GetClassName();
}

// Renames the game object, so its other components report the new name too; while detached the
// name is dropped.
void Component::SetName(const char* name)
{
    if (m_GameObject != nullptr)
        m_GameObject->SetName(name);
}

void Component::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_GameObject == nullptr || m_GameObject->IndexOfComponent(this) != -1)
        return;
    LogMessageFormat(kLogModeError, m_GameObject->GetInstanceID(), __FILE__, __LINE__,
                     "CheckConsistency: GameObject does not reference component %s. Fixing.", GetClassName());
    m_GameObject->AddComponentInternal(this);
}

void Component::SetEnabled(bool)
{
    WarningStringMsg("Component of class '%s' does not support SetEnabled calls. Do not call SetEnabled on this class.",
                     GetClassName());
}

void Component::SendMessage(const MessageDescriptor& message, MessageData& data)
{
    if (m_GameObject != nullptr)
        m_GameObject->SendMessage(message, data);
}

void Component::SendMessage(const MessageDescriptor& message)
{
    MessageData data;
    SendMessage(message, data);
}
} // namespace Virel

void SendMessageToComponent(Virel::Component& component, const MessageDescriptor& message, MessageData& data)
{
    // A message sent before the dispatch table is built is dropped without a report.
    const MessageDispatchTable* table = GetMessageDispatchTable();
    if (table == nullptr || !table->IsBuilt())
        return;
    const int32_t typeIndex = static_cast<int32_t>(component.GetRuntimeTypeIndex());
    if (table->HasHandler(typeIndex, message.GetIndex()))
        table->Dispatch(&component, typeIndex, message.GetIndex(), data);
}

bool ScriptComponentTakesMessage(const Virel::Component& component, const MessageDescriptor& message)
{
    if (!message.HasOption(kSendToScripts))
        return false;
    // For example, a disabled component still takes OnTriggerEnter, whose options are kScripts,
    // but not OnAnimatorMove, which has kDontSendToDisabled.
    return !message.HasOption(kDontSendToDisabled) || component.GetEnabled();
}
