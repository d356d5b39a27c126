/*
 * Holds each vocabulary in a form that suits its lookups: tags in two maps, one per direction,
 * layers in a name map plus a fixed array, and sorting layers in an ordered list with the cached
 * index of the "Default" entry. Reset empties them all and registers the built-in entries through
 * the same RegisterTag and RegisterLayer that loading then uses for the project's names. Lookups
 * that miss answer with a fallback value, and the free functions at the end do the same while no
 * manager is loaded. Code that changes the sorting-layer list must bring the cached index up to
 * date, because positions are counted from it.
 */
#include "Runtime/Objects/TagManager.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(TagManager, "", TagManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(TagManager)

namespace
{
struct BuiltinTag
{
    int32_t id;
    const char* name;
};
// Registered in this order by every reset; id 4 has no tag.
const BuiltinTag kBuiltinTags[] = {
    {0, "Untagged"},   {1, "Respawn"},        {2, "Finish"}, {3, "EditorOnly"},
    {5, "MainCamera"}, {7, "GameController"}, {6, "Player"},
};

struct BuiltinLayer
{
    int32_t index;
    const char* name;
};
// Layers 3, 6 and 7 are the engine's too but have no name.
const BuiltinLayer kBuiltinLayers[] = {
    {0, "Default"}, {1, "TransparentFX"}, {2, "Ignore Raycast"}, {4, "Water"}, {5, "UI"},
};

// Misses return a reference, so it has to point at a string that outlives the call; a
// function-local static is built on first use and shared by all misses.
const core::string& EmptyName()
{
    static const core::string s_Empty;
    return s_Empty;
}
} // namespace

TagManager::TagManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_SortingLayers(kMemResource), m_DefaultSortingLayerPosition(0)
{
    TagManager::Reset();
}

TagManager::~TagManager() = default;

// The clearing must come before the registrations: on a second reset the old entries would
// otherwise win and each built-in would be logged as a conflict.
void TagManager::Reset()
{
    Super::Reset();
    m_TagIdsByName.clear();
    m_TagNamesById.clear();
    m_LayerIndicesByName.clear();
    for (core::string& name : m_LayerNames)
        name.clear();
    m_SortingLayers.clear();

    // The list is never left without an entry of id 0, and being alone it sits at index 0, which
    // the cached position repeats.
    m_SortingLayers.push_back(SortingLayerEntry("Default", kDefaultSortingLayerId));
    m_DefaultSortingLayerPosition = 0;

    for (const BuiltinTag& tag : kBuiltinTags)
        RegisterTag(tag.id, tag.name);
    for (const BuiltinLayer& layer : kBuiltinLayers)
        RegisterLayer(layer.index, layer.name);
}

// The two maps are filled independently, so a name conflict does not stop the id from getting its
// name. A project tag "Player" stored first is logged, yet id 20000 reads as "Player" while the
// name still looks up to the built-in id 6.
void TagManager::RegisterTag(int32_t id, const core::string& name)
{
    // insert leaves an existing entry alone, which is how the first id of a name wins. Empty names
    // collide as soon as there are two of them, so they are not logged.
    if (!m_TagIdsByName.insert(NameToIntMap::value_type(name, id)).second && !name.empty())
    {
        const core::string message = "Default GameObject Tag: " + name + " already registered";
        LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeLog, GetInstanceID());
    }
    if (!m_TagNamesById.insert(IntToNameMap::value_type(id, name)).second)
    {
        const core::string message = "Default GameObject Tag for name: " + name + " already registered";
        LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeLog, GetInstanceID());
    }
}

void TagManager::RegisterLayer(int32_t index, const core::string& name)
{
    if (index < 0 || index >= kLayerCount)
    {
        // Only the engine's own callers come here, but a wrong index must not write outside
        // the layer names.
        ErrorStringObject("Layer index out of bounds", GetInstanceID());
        return;
    }
    // As with tags, a name already taken keeps its first index but may still label this layer:
    // "Water" registered for layer 9 names that layer, and looking "Water" up still gives 4.
    if (!m_LayerIndicesByName.insert(NameToIntMap::value_type(name, index)).second && !name.empty())
    {
        const core::string message = "Default GameObject BitMask: " + name + " already registered";
        LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeLog, GetInstanceID());
    }
    if (!m_LayerNames[index].empty())
    {
        const core::string message = "Default GameObject BitMask for name: " + name + " already registered";
        LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeLog, GetInstanceID());
        return;
    }
    m_LayerNames[index] = name;
}

// Never inserts, unlike operator[] on a map, so asking for an unknown id such as 4 leaves the
// table as it was.
const core::string& TagManager::TagIdToName(int32_t id) const
{
    IntToNameMap::const_iterator found = m_TagNamesById.find(id);
    return found != m_TagNamesById.end() ? found->second : EmptyName();
}

int32_t TagManager::TagNameToId(const core::string& name) const
{
    // An empty tag name can be in the map, registered from a stored list, and must not be found as
    // if it were a real tag.
    if (name.empty())
        return kUnknownName;
    NameToIntMap::const_iterator found = m_TagIdsByName.find(name);
    return found != m_TagIdsByName.end() ? found->second : kUnknownName;
}

const core::string& TagManager::GetLayerName(uint32_t index) const
{
    // The index is unsigned, so one comparison also turns away a negative value converted by a
    // caller.
    if (index >= static_cast<uint32_t>(kLayerCount))
    {
        ErrorStringObject("Layer index out of bounds", GetInstanceID());
        return EmptyName();
    }
    return m_LayerNames[index];
}

int32_t TagManager::LayerNameToIndex(const core::string& name) const
{
    // Unnamed layers are registered under the empty name too; that is no name to look up.
    if (name.empty())
        return kUnknownName;
    NameToIntMap::const_iterator found = m_LayerIndicesByName.find(name);
    return found != m_LayerIndicesByName.end() ? found->second : kUnknownName;
}

// With the layers Back (id 5), Default (id 0), Front (id 9) the cached position is 1: position -1
// gives index 0 and id 5, position 1 gives index 2 and id 9, and position 2 is past the end and
// gives 0, the default layer's id.
uint32_t TagManager::SortingLayerIdFromPosition(int32_t position) const
{
    // Added in 64 bits, because a position near INT32_MAX plus the offset would overflow an
    // int32_t.
    const int64_t index = static_cast<int64_t>(position) + m_DefaultSortingLayerPosition;
    if (index < 0 || index >= static_cast<int64_t>(m_SortingLayers.size()))
        return 0;
    return m_SortingLayers[static_cast<size_t>(index)].uniqueID;
}

// The inverse of SortingLayerIdFromPosition. An unknown id also yields 0, the default layer's
// position, so a caller that must tell the two apart asks IsSortingLayerIdValid.
int32_t TagManager::SortingLayerPositionFromId(uint32_t uniqueId) const
{
    if (uniqueId == static_cast<uint32_t>(kDefaultSortingLayerId))
        return 0;
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        if (m_SortingLayers[i].uniqueID == uniqueId)
            return static_cast<int32_t>(i) - m_DefaultSortingLayerPosition;
    }
    return 0;
}

bool TagManager::IsSortingLayerIdValid(uint32_t uniqueId) const
{
    if (uniqueId == static_cast<uint32_t>(kDefaultSortingLayerId))
        return true;
    for (const SortingLayerEntry& entry : m_SortingLayers)
    {
        if (entry.uniqueID == uniqueId)
            return true;
    }
    return false;
}

// An entry found further down is left where it is and the cached position is not touched, so
// loading calls UpdateDefaultSortingLayerPosition afterwards. A missing entry goes to the front,
// which gives all the other layers positive positions.
void TagManager::EnsureDefaultSortingLayer()
{
    for (const SortingLayerEntry& entry : m_SortingLayers)
    {
        if (entry.uniqueID == static_cast<uint32_t>(kDefaultSortingLayerId))
            return;
    }
    const SortingLayerEntry defaultLayer("Default", kDefaultSortingLayerId);
    m_SortingLayers.insert(m_SortingLayers.begin(), defaultLayer);
    m_DefaultSortingLayerPosition = 0;
}

void TagManager::UpdateDefaultSortingLayerPosition()
{
    // Stays 0 when no entry has id 0; with several, the first one counts.
    m_DefaultSortingLayerPosition = 0;
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        if (m_SortingLayers[i].uniqueID == static_cast<uint32_t>(kDefaultSortingLayerId))
        {
            m_DefaultSortingLayerPosition = static_cast<int32_t>(i);
            return;
        }
    }
}

TagManager* GetTagManager()
{
    return GetManagerFromTableAs<TagManager>(ManagerContext::kTagManager);
}

const core::string& TagToString(uint32_t tag)
{
    const TagManager* manager = GetTagManager();
    // Ids are signed in the tables; a tag above INT32_MAX would turn negative in the cast, so it
    // is answered as unknown beforehand.
    if (manager == nullptr || tag > static_cast<uint32_t>(INT32_MAX))
        return EmptyName();
    return manager->TagIdToName(static_cast<int32_t>(tag));
}

int32_t StringToTag(const core::string& name)
{
    const TagManager* manager = GetTagManager();
    return manager != nullptr ? manager->TagNameToId(name) : TagManager::kUnknownName;
}
