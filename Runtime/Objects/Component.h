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
// Below the class: StreamedReferenceArray, with which the game object and transform Transfer
// templates read their stored reference lists straight into their own lists on the streamed
// read (on the reading thread, inside the transfer).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class GameObject;

// The operation code handed to a component that is deactivated.
enum DeactivateOperation : int32_t
{
    kNormalDeactivate = 0,
    // The component itself is being destroyed.
    kWillDestroySingleComponentDeactivate = 1,
    // The component's game object is being destroyed with its hierarchy.
    kWillDestroyGameObjectDeactivate = 2,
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

    // The bits of the supported-message mask this component wants.
    virtual uint32_t GetSupportedMessages() { return 0; }
    // The game object's combined mask changed.
    virtual void SupportedMessagesDidChange(uint32_t /*mask*/) {}
    // The game object is about to be destroyed.
    virtual void WillDestroyComponent() {}
    virtual void Deactivate(DeactivateOperation /*operation*/) {}
    // Only classes that can be enabled (behaviours) override these.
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

namespace ComponentTransferDetail
{
// Whether a transfer is one of the streamed reads (native or byte-swapped), which take values
// straight from the cursor and offer ReadCount, TransferPPtr and ReadStringWith besides the
// common primitives.
template <typename T, typename = void> struct IsStreamedRead : std::false_type
{
};
template <typename T> struct IsStreamedRead<T, std::void_t<decltype(T::kSwapsBytes)>> : std::true_type
{
};
} // namespace ComponentTransferDetail

// The streamed read of a stored array of references (an int32 count, then each reference), for
// the classes that keep the referenced objects in a list of their own: no array of references
// is made on the way, and short arrays stay on the stack. Read takes the stored array (a bad
// count reads as empty); Resolve, once the caller has read whatever it reads before resolving,
// calls reset(count) and then add(T*) for each reference in stored order, resolved as
// ResolveTransferredReference does (null when it names no T). Resolving may load objects, so
// callers resolve where their array path would.
template <typename T> class StreamedReferenceArray
{
public:
    StreamedReferenceArray() : m_Heap(kMemTempAlloc), m_Ids(m_Inline), m_Count(0) {}
    StreamedReferenceArray(const StreamedReferenceArray&) = delete;
    StreamedReferenceArray& operator=(const StreamedReferenceArray&) = delete;

    template <typename TransferFunction> void Read(TransferFunction& transfer)
    {
        int32_t count = 0;
        transfer.ReadCount(count, 1);
        m_Ids = m_Inline;
        if (count > kInlineCount)
        {
            if (m_Heap.resize_uninitialized(static_cast<size_t>(count)))
                m_Ids = m_Heap.data();
            else
                count = 0;
        }
        for (int32_t i = 0; i < count; ++i)
            transfer.TransferPPtr(m_Ids[i]);
        m_Count = count;
    }

    template <typename TransferFunction, typename Reset, typename Add>
    void Resolve(const TransferFunction& transfer, Reset&& reset, Add&& add) const
    {
        reset(static_cast<size_t>(m_Count));
        for (int32_t i = 0; i < m_Count; ++i)
            add(ResolveTransferredReference(transfer, PPtr<T>(m_Ids[i])));
    }

private:
    static constexpr int32_t kInlineCount = 16;
    int32_t m_Inline[kInlineCount];
    dynamic_array<int32_t> m_Heap;
    int32_t* m_Ids;
    int32_t m_Count;
};
