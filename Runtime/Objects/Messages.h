#pragma once
// Messages: named engine events sent to the components of one game object. A message is a
// MessageDescriptor in static storage, defined once by the code that owns the event. Defining
// one has no side effect; the owning library appends its descriptors to the process-wide
// message list with RegisterMessage from its registration function (before the dispatch table
// numbers them), so nothing depends on static constructors of units that a static link may drop.
// MessageDispatchTable::Init numbers the list once: descriptors that take a bit of the
// supported-message mask come first, each group in name order.
//
// Threads: registration, numbering and cleanup run on the main thread at start-up and shutdown;
// descriptors are read-only afterwards. Failure: a null or unnamed descriptor is refused with a
// logged error; nothing is thrown.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/TypeRecord.h"

#include <cstdint>
#include <cstring>

enum MessageOptions : int32_t
{
    kMessageNoOptions = 0,
    // A script component's default handler may take the message.
    kSendToScripts = 1 << 0,
    // The script default handler skips disabled script components.
    kDontSendToDisabled = 1 << 2,
    // The message has a bit in the game object's supported-message mask.
    kUseSupportedMessageMask = 1 << 3,
};

// The mask holds one bit per message with kUseSupportedMessageMask.
const int32_t kMaxMaskMessages = 32;

class MessageDescriptor
{
public:
    // parameterType: the record of the value sent with the message, or null for none.
    constexpr MessageDescriptor(const char* name, int32_t options, const TypeRecord* parameterType = nullptr,
                                const char* scriptParameterTypeName = nullptr)
        : m_Name(name), m_ScriptParameterTypeName(scriptParameterTypeName), m_MessageIndex(-1), m_Options(options),
          m_ParameterType(parameterType), m_ParameterTypeID(0)
    {
    }

    // For a parameter type whose record belongs to a higher layer or is a pseudo type: the record
    // is looked up by persistent class id when the messages are numbered (a class that nobody
    // registers gets the registry's placeholder record).
    struct ByPersistentTypeID
    {
        int32_t id;
    };
    constexpr MessageDescriptor(const char* name, int32_t options, ByPersistentTypeID parameterType,
                                const char* scriptParameterTypeName = nullptr)
        : m_Name(name), m_ScriptParameterTypeName(scriptParameterTypeName), m_MessageIndex(-1), m_Options(options),
          m_ParameterType(nullptr), m_ParameterTypeID(parameterType.id)
    {
    }

    MessageDescriptor(const MessageDescriptor&) = delete;
    MessageDescriptor& operator=(const MessageDescriptor&) = delete;

    const char* GetName() const { return m_Name; }
    const char* GetScriptParameterTypeName() const { return m_ScriptParameterTypeName; }
    // -1 until the messages are numbered.
    int32_t GetIndex() const { return m_MessageIndex; }
    int32_t GetOptions() const { return m_Options; }
    bool HasOption(int32_t option) const { return (m_Options & option) != 0; }
    const TypeRecord* GetParameterType() const { return m_ParameterType; }
    int32_t GetParameterTypeID() const { return m_ParameterTypeID; }
    // The message's bit in the supported-message mask; 0 for a message without one.
    uint32_t GetMaskBit() const
    {
        return HasOption(kUseSupportedMessageMask) && m_MessageIndex >= 0 && m_MessageIndex < kMaxMaskMessages
                   ? 1u << m_MessageIndex
                   : 0u;
    }

    // Used by the numbering only.
    void SetIndex(int32_t index) { m_MessageIndex = index; }
    void SetResolvedParameterType(const TypeRecord* type) { m_ParameterType = type; }

private:
    const char* m_Name;
    const char* m_ScriptParameterTypeName;
    int32_t m_MessageIndex;
    int32_t m_Options;
    const TypeRecord* m_ParameterType;
    int32_t m_ParameterTypeID;
};

// What a sender passes: the record of the value's type (null for none), one value word and one
// further pointer word that only some messages use.
struct MessageData
{
    const TypeRecord* type = nullptr;
    intptr_t data = 0;
    intptr_t extra = 0;

    MessageData() = default;
    MessageData(const TypeRecord* valueType, void* pointer) : type(valueType), data(reinterpret_cast<intptr_t>(pointer))
    {
    }

    void SetPointer(const TypeRecord* valueType, void* pointer)
    {
        type = valueType;
        data = reinterpret_cast<intptr_t>(pointer);
    }
    void SetInt(const TypeRecord* valueType, int32_t value)
    {
        type = valueType;
        data = value;
    }
    void SetFloat(const TypeRecord* valueType, float value)
    {
        type = valueType;
        data = 0;
        std::memcpy(&data, &value, sizeof(value));
    }
    void SetBool(const TypeRecord* valueType, bool value)
    {
        type = valueType;
        data = value ? 1 : 0;
    }

    template <typename T> T* GetPointer() const { return reinterpret_cast<T*>(data); }
    int32_t GetInt() const { return static_cast<int32_t>(data); }
    float GetFloat() const
    {
        float value;
        std::memcpy(&value, &data, sizeof(value));
        return value;
    }
    bool GetBool() const { return data != 0; }
};

typedef dynamic_array<MessageDescriptor*> MessageList;

// Appends a descriptor to the process-wide list (allocating the list on first use). A
// descriptor already in the list is not added twice.
void RegisterMessage(MessageDescriptor& message);
// The process-wide list in registration order until numbered, in index order afterwards; null
// before the first registration and after CleanupMessageList.
MessageList* GetMessageList();
// The descriptor with the index, or null.
MessageDescriptor* GetMessageDescriptorByIndex(int32_t index);
// The number of descriptors in the process-wide list with kUseSupportedMessageMask.
int32_t GetMaskMessageCount();
// Frees the list's storage and then its holder.
void CleanupMessageList();

class TypeRegistry;

// Numbers a list: checks descriptors of one name for conflicting definitions (logged, both
// kept), resolves parameter types given by persistent class id through the registry (may be
// null), sorts (mask messages first, then by name) and gives each its position as index.
// Returns the number of mask messages.
int32_t NumberMessages(MessageList& list, TypeRegistry* registry);
