#pragma once
// MessageDispatchTable: per runtime type index and message index, which native handler a class
// runs, plus one bit set that answers "does this class take this message" with one load.
// Classes register handlers from their initialisers; script components register one default
// handler that takes every message allowed to reach scripts. Build copies handlers down the
// class hierarchy (the nearest base wins) and fills the bit set; from then until Clear the
// table is read-only and messages may be sent.
//
// Threads: main thread only. Ownership: the table owns its records and bit set; the registry,
// the message list and the descriptors belong to their owners and must outlive the table's use.
// Failure: registrations with a missing class or descriptor and handlers whose parameter type
// differs from their message's are logged and ignored; sending through a table that is not
// built does nothing.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Objects/Messages.h"

#include <cstdint>

class TypeRegistry;
namespace Virel
{
class Component;
}

typedef void (*MessageHandler)(Virel::Component* receiver, int32_t messageIndex, MessageData& data);
typedef bool (*CanHandleMessageQuery)(Virel::Component* receiver, int32_t messageIndex);

// Adapts a member function to a MessageHandler: RegisterHandler(..., &MemberMessageHandler<T, &T::OnX>).
template <typename T, void (T::*Method)(MessageData&)>
void MemberMessageHandler(Virel::Component* receiver, int32_t, MessageData& data)
{
    (static_cast<T*>(receiver)->*Method)(data);
}

// A bit array over labelled words. Resizing keeps the common bits and fills new ones with the
// given value; size 0 frees the storage.
class DynamicBitset
{
public:
    explicit DynamicBitset(MemoryLabel label = kMemPermanent) : m_Label(label) {}
    ~DynamicBitset() { resize(0); }
    DynamicBitset(const DynamicBitset&) = delete;
    DynamicBitset& operator=(const DynamicBitset&) = delete;

    void resize(size_t bits, bool value = false);
    size_t size() const { return m_Size; }
    bool test(size_t bit) const { return bit < m_Size && (m_Words[bit >> 5] & (1u << (bit & 31))) != 0; }
    void set(size_t bit, bool value);

private:
    MemoryLabel m_Label;
    uint32_t* m_Words = nullptr;
    size_t m_Size = 0;
    size_t m_WordCount = 0;
};

class MessageDispatchTable
{
public:
    MessageDispatchTable();
    ~MessageDispatchTable();
    MessageDispatchTable(const MessageDispatchTable&) = delete;
    MessageDispatchTable& operator=(const MessageDispatchTable&) = delete;

    // Remembers the registry and the root type and numbers the process-wide message list.
    void Init(TypeRegistry* registry, const TypeRecord* rootType);
    // The same over a list of the caller's (kept by pointer until Clear).
    void Init(TypeRegistry* registry, const TypeRecord* rootType, MessageList* messages);

    // A later registration for the same class and message replaces the earlier one.
    void RegisterHandler(const TypeRecord* type, const MessageDescriptor& message, MessageHandler handler,
                         const TypeRecord* parameterType = nullptr);
    void SetDefaultHandler(const TypeRecord* type, MessageHandler handler, CanHandleMessageQuery canHandle);

    void Build();
    void Clear();

    bool IsBuilt() const { return m_Built; }
    int32_t GetTypeCount() const { return m_TypeCount; }
    int32_t GetMessageCount() const { return m_MessageCount; }
    int32_t GetMaskMessageCount() const { return m_MaskMessageCount; }
    const MessageDescriptor* GetMessage(int32_t index) const;

    // The class with the runtime type index takes the message (one bit test; false outside the table).
    bool HasHandler(int32_t typeIndex, int32_t messageIndex) const
    {
        if (typeIndex < 0 || typeIndex >= m_TypeCount || messageIndex < 0 || messageIndex >= m_MessageCount)
            return false;
        return m_Handled.test(static_cast<size_t>(typeIndex) +
                              static_cast<size_t>(m_TypeCount) * static_cast<size_t>(messageIndex));
    }
    // Runs the class's handler, or its default handler when it has no explicit one. Call only
    // when HasHandler is true.
    void Dispatch(Virel::Component* receiver, int32_t typeIndex, int32_t messageIndex, MessageData& data) const;
    // The class's explicit handler takes the message, or its default handler's query accepts it.
    bool WillHandle(Virel::Component* receiver, int32_t typeIndex, int32_t messageIndex) const;

private:
    struct TypeMessages
    {
        core::vector<MessageHandler, kMemPermanent> handlers;
        core::vector<const TypeRecord*, kMemPermanent> parameterTypes;
        MessageHandler defaultHandler = nullptr;
        CanHandleMessageQuery canHandle = nullptr;
    };

    TypeMessages* RecordFor(const TypeRecord* type);
    void Inherit(TypeMessages& record, const TypeMessages& ancestor);

    TypeRegistry* m_Registry;
    const TypeRecord* m_RootType;
    MessageList* m_Messages;
    DynamicBitset m_Handled;
    core::vector<TypeMessages, kMemPermanent> m_Types;
    int32_t m_TypeCount;
    int32_t m_MessageCount;
    int32_t m_MaskMessageCount;
    bool m_Built;
};

// The process-wide table, created and destroyed by the object model's runtime record; null
// outside that window. Set returns the previous table (tests put a table of their own in place).
MessageDispatchTable* GetMessageDispatchTable();
MessageDispatchTable* SetMessageDispatchTable(MessageDispatchTable* table);
