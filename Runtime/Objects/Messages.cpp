/*
 * Collects message descriptors in one process-wide list and gives each its index. RegisterMessage
 * appends pointers; NumberMessages later resolves parameter types, logs conflicting definitions,
 * sorts the list and writes the positions into the descriptors. An index therefore means something
 * only after numbering, and numbering again after a late registration can shift it, which makes
 * handlers stored under the old index wrong. The list does not own the descriptors, so they must
 * outlive it.
 */
#include "Runtime/Objects/Messages.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <algorithm>
#include <utility>

namespace
{
// Constant-initialised; the holder is allocated by the first registration.
MessageList* s_MessageList = nullptr;

// Two nulls count as equal and one null as different, so strcmp receives only real strings.
bool SameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Orders mask messages first, then by name, so every mask message's index fits the 32-bit mask.
bool MessageOrderLess(const MessageDescriptor* a, const MessageDescriptor* b)
{
    // The option decides before the name: a mask message "OnB" comes ahead of a non-mask message
    // "OnA".
    const bool aMask = a->HasOption(kUseSupportedMessageMask);
    const bool bMask = b->HasOption(kUseSupportedMessageMask);
    if (aMask != bMask)
        return aMask;
    return std::strcmp(a->GetName(), b->GetName()) < 0;
}

void ResolveParameterType(MessageDescriptor& message, TypeRegistry* registry)
{
    const int32_t id = message.GetParameterTypeID();
    if (id == 0 || registry == nullptr)
        return;
    const TypeRecord* type = registry->FindByPersistentId(id);
    // An id with no registered class still gets a record from the registry, so the parameter type
    // is not left unresolved.
    if (type == nullptr)
        type = registry->FindOrCreateUnregistered(id);
    message.SetResolvedParameterType(type);
}

// Logs definitions of one name that disagree with the first definition of that name.
void CheckConflicts(const MessageList& list)
{
    typedef std::pair<core::string, MessageDescriptor*> NameEntry;
    core::vector<NameEntry> names;
    names.reserve(list.size());
    for (MessageDescriptor* message : list)
    {
        const core::string name(message->GetName());
        // The names are kept sorted for binary search, each with the first descriptor met. The
        // check runs before the list is sorted, so on a first numbering "first" means first
        // registered.
        core::vector<NameEntry>::iterator at =
            std::lower_bound(names.begin(), names.end(), name,
                             [](const NameEntry& entry, const core::string& key) { return entry.first < key; });
        if (at == names.end() || !(at->first == name))
        {
            names.insert(at, NameEntry(name, message));
            continue;
        }
        const MessageDescriptor* first = at->second;
        // Type records are compared by address, script type names by text. A conflict is only
        // logged; both descriptors stay in the list and get indexes of their own.
        if (first->GetParameterType() != message->GetParameterType() ||
            !SameText(first->GetScriptParameterTypeName(), message->GetScriptParameterTypeName()))
        {
            ErrorString((core::string("There are conflicting definitions of the message: ") + name +
                         ". The parameter of one message has to be the same across all definitions of that message.")
                            .c_str());
        }
        if (first->GetOptions() != message->GetOptions())
            ErrorString((core::string("There are conflicting options of the message: ") + name).c_str());
    }
}
} // namespace

void RegisterMessage(MessageDescriptor& message)
{
    // Sorting compares names with strcmp, so a null name must not enter the list.
    if (message.GetName() == nullptr || message.GetName()[0] == '\0')
    {
        ErrorString("A message without a name cannot be registered.");
        return;
    }
    if (s_MessageList == nullptr)
        s_MessageList = VIREL_NEW(MessageList, kMemPermanent)(kMemDynamicArray);
    // Compares addresses, not names: registering one descriptor twice has no effect, while two
    // descriptors of the same name are both kept.
    if (std::find(s_MessageList->begin(), s_MessageList->end(), &message) != s_MessageList->end())
        return;
    s_MessageList->push_back(&message);
}

MessageList* GetMessageList()
{
    return s_MessageList;
}

MessageDescriptor* GetMessageDescriptorByIndex(int32_t index)
{
    if (s_MessageList == nullptr || index < 0 || static_cast<size_t>(index) >= s_MessageList->size())
        return nullptr;
    MessageDescriptor* message = (*s_MessageList)[static_cast<size_t>(index)];
    // Before numbering the list is in registration order; only a numbered descriptor answers.
    return message->GetIndex() == index ? message : nullptr;
}

// Counts from the options on each call, so it also works before numbering. The result is not
// capped at the mask's size.
int32_t GetMaskMessageCount()
{
    if (s_MessageList == nullptr)
        return 0;
    int32_t count = 0;
    for (const MessageDescriptor* message : *s_MessageList)
        count += message->HasOption(kUseSupportedMessageMask) ? 1 : 0;
    return count;
}

void CleanupMessageList()
{
    if (s_MessageList == nullptr)
        return;
    // Only the array of pointers is released; the descriptors keep the indexes they were given.
    s_MessageList->release_storage();
    VIREL_DELETE(s_MessageList, kMemPermanent);
    s_MessageList = nullptr;
}

int32_t NumberMessages(MessageList& list, TypeRegistry* registry)
{
    // Types are resolved first because CheckConflicts compares the resolved records.
    for (MessageDescriptor* message : list)
        ResolveParameterType(*message, registry);
    CheckConflicts(list);

    // The sort is stable, so messages of the same name and mask option keep their relative order
    // and the numbering is repeatable.
    std::stable_sort(list.begin(), list.end(), &MessageOrderLess);

    int32_t maskCount = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        list[i]->SetIndex(static_cast<int32_t>(i));
        if (list[i]->HasOption(kUseSupportedMessageMask))
            ++maskCount;
    }
    // Exceeding the limit is logged but changes nothing else: with a limit of 32 and 33 mask
    // messages, index 32 has no bit, and the full count of 33 is returned.
    if (maskCount > kMaxMaskMessages)
        ErrorStringMsg("%d messages ask for a bit of the supported-message mask, which holds %d; the messages from "
                       "index %d on are sent without the mask test.",
                       maskCount, kMaxMaskMessages, kMaxMaskMessages);
    return maskCount;
}
