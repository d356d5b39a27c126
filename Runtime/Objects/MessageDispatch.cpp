/*
 * Works out ahead of time which native handler each class runs for each message, so that sending
 * needs only a bit test and an indexed call. Init numbers the messages, registrations then fill
 * one record per runtime type, and Build copies handlers down from base classes and sets a bit for
 * each handled pair. That order matters, because records are indexed by the message number and the
 * bits are computed from finished records. After Build, senders ask HasHandler or WillHandle and
 * then call Dispatch. One process-wide table is created and destroyed by a registered pair of
 * start-up and clean-up functions.
 */
#include "Runtime/Objects/MessageDispatch.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/ObjectsLibrary.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <algorithm>
#include <cstring>

namespace
{
MessageDispatchTable* s_MessageDispatchTable = nullptr;

// A table already put in place through SetMessageDispatchTable is kept.
void InitializeMessageDispatch(void*)
{
    if (s_MessageDispatchTable == nullptr)
        s_MessageDispatchTable = VIREL_NEW(MessageDispatchTable, kMemPermanent)();
}

// The table goes before the message list because it holds a pointer to that list. The list is
// released even when there is no table.
void CleanupMessageDispatch(void*)
{
    if (s_MessageDispatchTable != nullptr)
    {
        s_MessageDispatchTable->Clear();
        VIREL_DELETE(s_MessageDispatchTable, kMemPermanent);
        s_MessageDispatchTable = nullptr;
    }
    CleanupMessageList();
}

const char* TypeNameOrNull(const TypeRecord* type)
{
    return type != nullptr && type->className != nullptr ? type->className : "null";
}
} // namespace

MessageDispatchTable* GetMessageDispatchTable()
{
    return s_MessageDispatchTable;
}

// Nothing is deleted here, so the previous table is the caller's to keep or put back. The table in
// place at clean-up is deleted with the permanent label, so one allocated in another way has to be
// swapped out before then.
MessageDispatchTable* SetMessageDispatchTable(MessageDispatchTable* table)
{
    MessageDispatchTable* previous = s_MessageDispatchTable;
    s_MessageDispatchTable = table;
    return previous;
}

// Builds a new word array, copies the common bits and only then frees the old one. Bits past the
// size in the last word are kept at zero.
void DynamicBitset::resize(size_t bits, bool value)
{
    if (bits == 0)
    {
        if (m_Words != nullptr)
            FreeWithLabel(m_Words, m_Label);
        m_Words = nullptr;
        m_Size = 0;
        m_WordCount = 0;
        return;
    }
    // Rounds up to whole words: 32 bits need one word, 33 need (33 + 31) / 32 = 2.
    const size_t wordCount = (bits + 31) / 32;
    uint32_t* words = static_cast<uint32_t*>(AllocateWithLabel(wordCount * sizeof(uint32_t), alignof(uint32_t), m_Label,
                                                               kAllocateOptionNone, __FILE__, __LINE__));
    // When allocation fails the old words and size stay as they were, so a caller can notice only
    // by comparing size().
    if (words == nullptr)
        return;
    const uint32_t fill = value ? ~0u : 0u;
    for (size_t i = 0; i < wordCount; ++i)
        words[i] = fill;
    // Keep the common bits, word by word, then fix the partial word at the old end.
    const size_t commonBits = std::min(bits, m_Size);
    const size_t fullWords = commonBits / 32;
    if (fullWords > 0)
        std::memcpy(words, m_Words, fullWords * sizeof(uint32_t));
    // The last shared word is copied bit by bit, because its remaining bits must keep the fill
    // value. Growing from 40 to 70 bits with true copies word 0 whole, then bits 32 to 39, and
    // leaves bits 40 to 69 set.
    for (size_t bit = fullWords * 32; bit < commonBits; ++bit)
    {
        const uint32_t mask = 1u << (bit & 31);
        words[bit >> 5] = (m_Words[bit >> 5] & mask) != 0 ? (words[bit >> 5] | mask) : (words[bit >> 5] & ~mask);
    }
    // For 70 bits, 70 & 31 is 6 and the mask is 63, which keeps bits 64 to 69 and clears the rest
    // of the word.
    if ((bits & 31) != 0)
        words[wordCount - 1] &= (1u << (bits & 31)) - 1u;
    if (m_Words != nullptr)
        FreeWithLabel(m_Words, m_Label);
    m_Words = words;
    m_Size = bits;
    m_WordCount = wordCount;
}

void DynamicBitset::set(size_t bit, bool value)
{
    // A bit outside the array is ignored, to match test(), which answers false for it.
    if (bit >= m_Size)
        return;
    if (value)
        m_Words[bit >> 5] |= 1u << (bit & 31);
    else
        m_Words[bit >> 5] &= ~(1u << (bit & 31));
}

MessageDispatchTable::MessageDispatchTable()
    : m_Registry(nullptr), m_RootType(nullptr), m_Messages(nullptr), m_Handled(kMemPermanent), m_TypeCount(0),
      m_MessageCount(0), m_MaskMessageCount(0), m_Built(false)
{
}

MessageDispatchTable::~MessageDispatchTable()
{
    Clear();
}

void MessageDispatchTable::Init(TypeRegistry* registry, const TypeRecord* rootType)
{
    // The process-wide list is null until a message has been registered; the table then has no
    // messages and Build makes an empty bit set.
    Init(registry, rootType, GetMessageList());
}

// Numbering happens here because RegisterHandler refuses a message whose index is still negative.
void MessageDispatchTable::Init(TypeRegistry* registry, const TypeRecord* rootType, MessageList* messages)
{
    m_Registry = registry;
    m_RootType = rootType;
    m_Messages = messages;
    m_MaskMessageCount = messages != nullptr ? NumberMessages(*messages, registry) : 0;
}

const MessageDescriptor* MessageDispatchTable::GetMessage(int32_t index) const
{
    if (m_Messages == nullptr || index < 0 || static_cast<size_t>(index) >= m_Messages->size())
        return nullptr;
    return (*m_Messages)[static_cast<size_t>(index)];
}

// Finds the record of a class, growing the array when needed. The pointer stays valid only until
// the array grows again, so callers use it at once and do not store it.
MessageDispatchTable::TypeMessages* MessageDispatchTable::RecordFor(const TypeRecord* type)
{
    if (type == nullptr || type->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
        return nullptr;
    size_t needed = static_cast<size_t>(type->runtimeTypeIndex) + 1;
    // Growing straight to the registry's full type count spares a reallocation for each higher
    // type index.
    if (m_Registry != nullptr)
        needed = std::max<size_t>(needed, m_Registry->GetRuntimeTypeCount());
    if (m_Types.size() < needed)
        m_Types.resize(needed);
    return &m_Types[type->runtimeTypeIndex];
}

void MessageDispatchTable::RegisterHandler(const TypeRecord* type, const MessageDescriptor& message,
                                           MessageHandler handler, const TypeRecord* parameterType)
{
    if (message.GetIndex() < 0)
    {
        ErrorStringMsg("A handler for the message %s was registered before the messages were numbered; it is ignored.",
                       message.GetName());
        return;
    }
    TypeMessages* record = RecordFor(type);
    if (record == nullptr)
    {
        ErrorStringMsg("A handler for the message %s was registered for a class that is not numbered; it is ignored.",
                       message.GetName());
        return;
    }
    const size_t index = static_cast<size_t>(message.GetIndex());
    // Both arrays grow together so that one index is valid in both. Message 5 in an empty record
    // makes them six long, with nulls at 0 to 4; a null handler means "not registered" and can be
    // filled by Inherit.
    if (record->handlers.size() <= index)
    {
        record->handlers.resize(index + 1, nullptr);
        record->parameterTypes.resize(index + 1, nullptr);
    }
    record->handlers[index] = handler;
    record->parameterTypes[index] = parameterType;
}

void MessageDispatchTable::SetDefaultHandler(const TypeRecord* type, MessageHandler handler,
                                             CanHandleMessageQuery canHandle)
{
    TypeMessages* record = RecordFor(type);
    if (record == nullptr)
    {
        ErrorString("A default message handler was registered for a class that is not numbered; it is ignored.");
        return;
    }
    // This handler is not tied to a message; Build limits it to messages with the kSendToScripts
    // option.
    record->defaultHandler = handler;
    record->canHandle = canHandle;
}

// Fills only the gaps of the record. A handler travels with its parameter type, and a default
// handler with its query, so an inherited pair stays matched.
void MessageDispatchTable::Inherit(TypeMessages& record, const TypeMessages& ancestor)
{
    if (record.handlers.size() < ancestor.handlers.size())
    {
        record.handlers.resize(ancestor.handlers.size(), nullptr);
        record.parameterTypes.resize(ancestor.handlers.size(), nullptr);
    }
    for (size_t j = 0; j < ancestor.handlers.size(); ++j)
    {
        if (record.handlers[j] == nullptr && ancestor.handlers[j] != nullptr)
        {
            record.handlers[j] = ancestor.handlers[j];
            record.parameterTypes[j] = ancestor.parameterTypes[j];
        }
    }
    if (record.defaultHandler == nullptr && ancestor.defaultHandler != nullptr)
    {
        record.defaultHandler = ancestor.defaultHandler;
        record.canHandle = ancestor.canHandle;
    }
}

void MessageDispatchTable::Build()
{
    // Classes that registered nothing also need a record, or they could not inherit from their
    // bases.
    if (m_Registry != nullptr && m_Types.size() < m_Registry->GetRuntimeTypeCount())
        m_Types.resize(m_Registry->GetRuntimeTypeCount());

    if (m_Registry != nullptr)
    {
        for (size_t i = 0; i < m_Types.size(); ++i)
        {
            const TypeRecord* type = m_Registry->GetRuntimeType(static_cast<uint32_t>(i));
            if (type == nullptr)
                continue;
            // Nearest base first: a handler already present is never replaced by a farther one.
            for (const TypeRecord* base = type->base; base != nullptr; base = base->base)
            {
                // Each class walks its whole base chain, so the outcome does not depend on the
                // order of type indexes. A base with no record is passed over and the walk goes on
                // to its own base.
                if (base->runtimeTypeIndex < m_Types.size() && base->runtimeTypeIndex != i)
                    Inherit(m_Types[i], m_Types[base->runtimeTypeIndex]);
            }
        }
    }

    // The type count is also the row length of the bit set, so HasHandler must use the value the
    // bits were laid out with.
    m_TypeCount = static_cast<int32_t>(m_Types.size());
    m_MessageCount = m_Messages != nullptr ? static_cast<int32_t>(m_Messages->size()) : 0;
    // Resizing keeps common bits, so the set is emptied first; otherwise a second Build would keep
    // old answers.
    m_Handled.resize(0);
    m_Handled.resize(static_cast<size_t>(m_TypeCount) * static_cast<size_t>(m_MessageCount), false);

    for (int32_t j = 0; j < m_MessageCount; ++j)
    {
        const MessageDescriptor& message = *(*m_Messages)[static_cast<size_t>(j)];
        for (int32_t i = 0; i < m_TypeCount; ++i)
        {
            const TypeMessages& record = m_Types[static_cast<size_t>(i)];
            const size_t jj = static_cast<size_t>(j);
            bool handles = false;
            if (jj < record.handlers.size() && record.handlers[jj] != nullptr)
            {
                const TypeRecord* handlerType = record.parameterTypes[jj];
                handles = true;
                // A handler registered without a parameter type skips this test. On a mismatch
                // only the bit stays clear: the handler remains in its record, and the default
                // handler is not tried instead.
                if (handlerType != nullptr && handlerType != message.GetParameterType())
                {
                    ErrorStringMsg("The message: %s in the class with type index: %d uses a parameter type that is "
                                   "different from the message's parameter type: %s != %s.",
                                   message.GetName(), i, TypeNameOrNull(handlerType),
                                   TypeNameOrNull(message.GetParameterType()));
                    handles = false;
                }
            }
            else if (record.defaultHandler != nullptr && message.HasOption(kSendToScripts))
                handles = true;
            // The bit number is type + type count * message: with 10 types, type 3 and message 2
            // use bit 23. HasHandler computes the same number.
            if (handles)
                m_Handled.set(static_cast<size_t>(i) + static_cast<size_t>(m_TypeCount) * jj, true);
        }
    }
    m_Built = true;
}

void MessageDispatchTable::Clear()
{
    m_Registry = nullptr;
    m_RootType = nullptr;
    m_Messages = nullptr;
    m_Handled.resize(0);
    // Swapping with an empty vector gives the storage back; clearing alone could keep the
    // capacity.
    core::vector<TypeMessages, kMemPermanent>().swap(m_Types);
    m_TypeCount = 0;
    m_MessageCount = 0;
    m_MaskMessageCount = 0;
    m_Built = false;
}

void MessageDispatchTable::Dispatch(Virel::Component* receiver, int32_t typeIndex, int32_t messageIndex,
                                    MessageData& data) const
{
    const TypeMessages& record = m_Types[static_cast<size_t>(typeIndex)];
    const size_t j = static_cast<size_t>(messageIndex);
    MessageHandler handler = j < record.handlers.size() ? record.handlers[j] : nullptr;
    // An explicit handler, inherited ones included, goes before the default handler. Neither the
    // script option nor the canHandle query is tested here.
    if (handler == nullptr)
        handler = record.defaultHandler;
    if (handler != nullptr)
        handler(receiver, messageIndex, data);
}

// Stricter than HasHandler, since a default handler may refuse a message for this particular
// receiver.
bool MessageDispatchTable::WillHandle(Virel::Component* receiver, int32_t typeIndex, int32_t messageIndex) const
{
    if (!HasHandler(typeIndex, messageIndex))
        return false;
    const TypeMessages& record = m_Types[static_cast<size_t>(typeIndex)];
    const size_t j = static_cast<size_t>(messageIndex);
    if (j < record.handlers.size() && record.handlers[j] != nullptr)
        return true;
    const MessageDescriptor* message = GetMessage(messageIndex);
    // A default handler registered without a query accepts each message that may reach scripts.
    return record.defaultHandler != nullptr && message != nullptr && message->HasOption(kSendToScripts) &&
           (record.canHandle == nullptr || record.canHandle(receiver, messageIndex));
}

void RegisterMessageDispatchRecords()
{
    // After the object runtime's record (order 0), which creates the type registry.
    RegisterRuntimeInitializeAndCleanup::Register(InitializeMessageDispatch, CleanupMessageDispatch, 1);
}
