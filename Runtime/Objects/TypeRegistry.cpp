/*
 * Keeps class records reachable by name and persistent id, and numbers them so that a base and its
 * descendants fill one contiguous range. Registration copies each record image into static storage
 * and indexes it; numbering then builds a temporary tree over the base pointers and writes the
 * final index and count back into the records. Registration therefore has to come before
 * numbering, and range queries after it. Records for unknown ids live in a separate locked index
 * and take no part in numbering.
 */
#include "Runtime/Objects/TypeRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <algorithm>
#include <cstring>

namespace
{
TypeRegistry* s_TypeRegistry = nullptr;

struct PseudoType
{
    int32_t id;
    const char* name;
};

const PseudoType kPseudoTypes[] = {
    {100000, "int"},
    {100001, "bool"},
    {100002, "float"},
    {100003, "MonoObject"},
    {100004, "Collision"},
    {100005, "Vector3f"},
    {100006, "RootMotionData"},
    {100007, "Collision2D"},
    {100008, "AudioMixerLiveUpdateFloat"},
    {100009, "AudioMixerLiveUpdateBool"},
    {100010, "Polygon2D"},
    {100011, "void"},
};
const size_t kPseudoTypeCount = sizeof(kPseudoTypes) / sizeof(kPseudoTypes[0]);

// Entry i belongs to kPseudoTypes[i]. The storage is static because the registry's indices keep
// pointers to these records.
TypeRecord s_PseudoTypeRecords[kPseudoTypeCount] = {};

struct TypeTreeNode
{
    TypeRecord* record;
    // Links are positions in the node array, not pointers, because the array can reallocate while
    // nodes are added; -1 ends a list.
    int32_t firstChild;
    int32_t nextSibling;
};
typedef dynamic_array<TypeTreeNode> TypeTreeNodes;

// While the tree is built, a record's runtime index holds its node number.
int32_t AddTypeNode(TypeTreeNodes& nodes, TypeRecord* record)
{
    if (record->runtimeTypeIndex != kUndefinedRuntimeTypeIndex)
        return static_cast<int32_t>(record->runtimeTypeIndex);
    // Adding the base first gives it a lower node number than its descendants, which the numbering
    // loop relies on.
    if (record->base != nullptr && record->base->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
        AddTypeNode(nodes, record->base);

    const int32_t node = static_cast<int32_t>(nodes.size());
    TypeTreeNode entry = {record, -1, -1};
    nodes.push_back(entry);
    record->runtimeTypeIndex = static_cast<uint32_t>(node);

    if (record->base != nullptr)
    {
        const int32_t parent = static_cast<int32_t>(record->base->runtimeTypeIndex);
        // This points into the array, so it is taken after the recursion and the push, either of
        // which can move the nodes. The walk keeps siblings in strcmp order: adding Collider
        // beside Camera and Light passes Camera, stops at Light and links in between.
        int32_t* link = &nodes[parent].firstChild;
        while (*link != -1 && std::strcmp(nodes[*link].record->className, record->className) < 0)
            link = &nodes[*link].nextSibling;
        nodes[node].nextSibling = *link;
        *link = node;
    }
    return node;
}

// Numbers a subtree in pre-order and returns its size, so each child starts where the previous
// sibling's range ended. With A and B under R, and A1 under A, starting at 0: R gets index 0 and
// count 4, A 1 and 2, A1 2 and 1, B 3 and 1. A1 derives from A because 2 - 1 < 2; B does not,
// because 3 - 1 is 2.
uint32_t NumberTypeSubtree(TypeTreeNodes& nodes, int32_t node, uint32_t first)
{
    TypeRecord* record = nodes[node].record;
    record->runtimeTypeIndex = first;
    uint32_t count = 1;
    for (int32_t child = nodes[node].firstChild; child != -1; child = nodes[child].nextSibling)
        count += NumberTypeSubtree(nodes, child, first + count);
    record->descendantCount = count;
    return count;
}

void ResetChainNumbering(TypeRecord* record)
{
    for (; record != nullptr; record = record->base)
        record->runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
}
} // namespace

TypeRegistry* GetTypeRegistry()
{
    return s_TypeRegistry;
}

void SetTypeRegistry(TypeRegistry* registry)
{
    s_TypeRegistry = registry;
}

TypeRegistry::TypeRegistry()
    : m_TypesWithoutId(kMemBaseObject), m_RuntimeTypes(kMemBaseObject), m_PlaceholderLimitLogged(false)
{
    // These keys mark empty slots, so they cannot be stored as entries; an id of -1 and a null
    // name are turned away before they reach the maps.
    m_IdIndex.set_empty_key(-1);
    m_NameIndex.set_empty_key(nullptr);
    m_Placeholders.set_empty_key(-1);
}

TypeRegistry::~TypeRegistry()
{
    for (IdIndex::iterator it = m_Placeholders.begin(); it != m_Placeholders.end(); ++it)
        VIREL_DELETE(it->second, kMemBaseObject);
    m_Placeholders.clear();
}

void TypeRegistry::RegisterType(const TypeRegistrationDesc& desc)
{
    if (desc.type == nullptr || desc.init.className == nullptr)
    {
        ErrorString("A class registration without a record or a name is ignored.");
        return;
    }
    const int32_t id = desc.init.persistentTypeID;
    if (id == -1)
    {
        // Made only by engine code, never read by class id.
        *desc.type = desc.init;
        if (std::find(m_TypesWithoutId.begin(), m_TypesWithoutId.end(), desc.type) == m_TypesWithoutId.end())
            m_TypesWithoutId.push_back(desc.type);
        m_NameIndex[desc.type->className] = desc.type;
        return;
    }
    IdIndex::const_iterator existing = m_IdIndex.find(id);
    if (existing != m_IdIndex.end())
    {
        // The conflict is reported but not refused: the later record takes over the id.
        LogMessageFormat(kLogModeClassRegistrationError, 0, __FILE__, __LINE__,
                         "ClassID %d (%s) conflicts with that of another class (%s). Please resolve the conflict.", id,
                         desc.init.className, existing->second->className);
    }

    *desc.type = desc.init;
    m_IdIndex[id] = desc.type;
    if (desc.callbacks.initializer != nullptr || desc.callbacks.postInitializer != nullptr ||
        desc.callbacks.cleanup != nullptr)
        m_Callbacks[id] = desc.callbacks;
    // The index keeps the name pointer itself, so the string must outlive the registry.
    m_NameIndex[desc.type->className] = desc.type;
}

void TypeRegistry::RegisterPseudoType(int32_t persistentTypeID, TypeRecord* destination, const char* name,
                                      const char* classNamespace)
{
    TypeRegistrationDesc desc = {};
    desc.init.className = name;
    desc.init.classNamespace = classNamespace;
    desc.init.persistentTypeID = persistentTypeID;
    desc.init.runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
    desc.type = destination;
    RegisterType(desc);
}

void TypeRegistry::RegisterPseudoTypes()
{
    for (size_t i = 0; i < kPseudoTypeCount; ++i)
        RegisterPseudoType(kPseudoTypes[i].id, &s_PseudoTypeRecords[i], kPseudoTypes[i].name, "");
}

const TypeRecord* TypeRegistry::FindByName(const char* name, bool caseInsensitive) const
{
    if (name == nullptr)
        return nullptr;
    if (caseInsensitive)
    {
        // The hash index serves exact spelling, so ignoring case takes a scan. If names differ
        // only in case, the first in map order wins.
        for (NameIndex::const_iterator it = m_NameIndex.begin(); it != m_NameIndex.end(); ++it)
        {
            if (CompareNoCase(it->first, name) == 0)
                return it->second;
        }
        return nullptr;
    }
    NameIndex::const_iterator it = m_NameIndex.find(name);
    return it != m_NameIndex.end() ? it->second : nullptr;
}

const TypeRecord* TypeRegistry::FindByPersistentId(int32_t persistentTypeID) const
{
    if (persistentTypeID == -1)
        return nullptr;
    IdIndex::const_iterator it = m_IdIndex.find(persistentTypeID);
    return it != m_IdIndex.end() ? it->second : nullptr;
}

const TypeRecord* TypeRegistry::FindOrCreateUnregistered(int32_t persistentTypeID)
{
    if (persistentTypeID == -1)
        return nullptr;
    {
        ReadWriteLock::AutoReadLock lock(m_PlaceholderLock);
        IdIndex::const_iterator it = m_Placeholders.find(persistentTypeID);
        if (it != m_Placeholders.end())
            return it->second;
    }

    // The read lock ended with the block above; asking for the write lock while still holding it
    // could make this thread wait on itself.
    ReadWriteLock::AutoWriteLock lock(m_PlaceholderLock);
    // Another thread may have made it between the two locks.
    IdIndex::const_iterator it = m_Placeholders.find(persistentTypeID);
    if (it != m_Placeholders.end())
        return it->second;
    // With 1023 placeholders stored one more is made; at 1024 a new id gets null, while ids
    // already stored are still found by the lookups above.
    if (m_Placeholders.size() >= kMaxPlaceholderRecords)
    {
        // Data naming this many unknown classes is corrupt; say so once instead of per object.
        if (!m_PlaceholderLimitLogged)
        {
            m_PlaceholderLimitLogged = true;
            ErrorStringMsg("Too many unknown class ids (more than %u): class id %d and further unknown ids get no "
                           "placeholder type, their objects are skipped.",
                           static_cast<unsigned>(kMaxPlaceholderRecords), persistentTypeID);
        }
        return nullptr;
    }

    TypeRecord* record = VIREL_NEW(TypeRecord, kMemBaseObject)();
    *record = TypeRecord();
    record->className = "[UNREGISTERED]";
    record->classNamespace = "";
    record->persistentTypeID = persistentTypeID;
    record->size = -1;
    // With this index and a descendant count of 0, the record falls outside every numbered range
    // and FindAllDerivedTypes appends nothing for it.
    record->runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
    m_Placeholders[persistentTypeID] = record;
    return record;
}

size_t TypeRegistry::GetPlaceholderCount() const
{
    ReadWriteLock::AutoReadLock lock(m_PlaceholderLock);
    return m_Placeholders.size();
}

void TypeRegistry::FindAllDerivedTypes(const TypeRecord* base, dynamic_array<const TypeRecord*>& output,
                                       bool onlyConcrete) const
{
    if (base == nullptr || base->runtimeTypeIndex >= m_RuntimeTypes.size())
        return;
    for (uint32_t i = 0; i < base->descendantCount; ++i)
    {
        const TypeRecord* record = GetRuntimeType(base->runtimeTypeIndex + i);
        if (record == nullptr || (onlyConcrete && record->isAbstract))
            continue;
        output.push_back(record);
    }
}

void TypeRegistry::InitializeRuntimeTypes()
{
    // Start from a clean slate so that numbering twice gives the same result and a base that was
    // never registered (zero-filled static storage) is not mistaken for a numbered one.
    for (IdIndex::iterator it = m_IdIndex.begin(); it != m_IdIndex.end(); ++it)
        ResetChainNumbering(it->second);
    for (TypeRecord* record : m_TypesWithoutId)
        ResetChainNumbering(record);

    TypeTreeNodes nodes(kMemTempAlloc);
    nodes.reserve(m_IdIndex.size() + 1);
    // The class with id 0 goes in first so that its tree is numbered from 0, whatever the order of
    // the hash map.
    if (TypeRecord* root = const_cast<TypeRecord*>(FindByPersistentId(0)))
        AddTypeNode(nodes, root);
    for (IdIndex::iterator it = m_IdIndex.begin(); it != m_IdIndex.end(); ++it)
    {
        if (it->second->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
            AddTypeNode(nodes, it->second);
    }
    for (TypeRecord* record : m_TypesWithoutId)
    {
        if (record->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
            AddTypeNode(nodes, record);
    }

    // The node numbers are no longer needed; clearing them lets the next loop tell which records
    // have their final index.
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i].record->runtimeTypeIndex = kUndefinedRuntimeTypeIndex;

    uint32_t total = 0;
    // Bases have lower node numbers, so a record still undefined when reached is the root of a
    // separate tree. Its descendants are numbered in the same call and skipped later.
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (nodes[i].record->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
            total += NumberTypeSubtree(nodes, static_cast<int32_t>(i), total);
    }

    // A total of 2047 gives indices 0 to 2046; one more type would get 2047, which is the 0x7ff
    // mark of an unregistered object. The table is filled in full either way.
    if (total > kMaxRuntimeTypes)
        ErrorStringMsg("%u runtime types do not fit the %u that objects can name; objects of the types numbered "
                       "from %u on cannot be told apart.",
                       total, kMaxRuntimeTypes, kMaxRuntimeTypes);

    m_RuntimeTypes.resize_initialized(total, nullptr, true);
    for (size_t i = 0; i < nodes.size(); ++i)
        m_RuntimeTypes[nodes[i].record->runtimeTypeIndex] = nodes[i].record;
}

void TypeRegistry::CallClassInitializers()
{
    // The map is ordered by class id, so initializers run in ascending id order, not base before
    // derived.
    for (core::map<int32_t, TypeCallbacks>::iterator it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it)
    {
        if (it->second.initializer != nullptr)
            it->second.initializer();
    }
}

void TypeRegistry::CallClassPostInitializers()
{
    for (core::map<int32_t, TypeCallbacks>::iterator it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it)
    {
        if (it->second.postInitializer != nullptr)
            it->second.postInitializer();
    }
}

void TypeRegistry::CallClassCleanups()
{
    // Walking backwards cleans up higher ids first, the reverse of the start-up order.
    for (core::map<int32_t, TypeCallbacks>::reverse_iterator it = m_Callbacks.rbegin(); it != m_Callbacks.rend(); ++it)
    {
        if (it->second.cleanup != nullptr)
            it->second.cleanup();
    }
}
