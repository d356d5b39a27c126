/*
 * Keeps two maps that mirror each other, one from instance id to file location and one back, with
 * m_HighestId as the counter from which new ids are drawn in steps of 2. While a preassigned range
 * is open, ids inside it are computed from the local id, and neither map is consulted for them.
 * Opening a range moves the counter to its end, so ordinary ids handed out meanwhile cannot fall
 * inside it.
 */
#include "Runtime/Persistent/InstanceIdRemapper.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <limits>

static constexpr int64_t kMaxInstanceId = std::numeric_limits<int32_t>::max() - 1;

bool InstanceIdRemapper::Lookup(int32_t instanceId, SerializedObjectIdentifier& identifier) const
{
    // Only even ids of the range are file objects; an odd one there falls through to the map.
    if (m_PreassignedFile != -1 && instanceId >= m_PreassignedBase && instanceId <= m_PreassignedEnd &&
        ((instanceId - m_PreassignedBase) & 1) == 0)
    {
        identifier.serializedFileIndex = m_PreassignedFile;
        // Inverse of the formula in GetOrAllocate: with base 12, id 22 gives local id (22 - 12) /
        // 2 = 5.
        identifier.localIdentifierInFile = (instanceId - m_PreassignedBase) / 2;
        return true;
    }
    auto found = m_InstanceIdToIdentifier.find(instanceId);
    if (found != m_InstanceIdToIdentifier.end())
    {
        identifier = found->second;
        return true;
    }
    identifier = SerializedObjectIdentifier();
    return false;
}

int32_t InstanceIdRemapper::GetOrAllocate(const SerializedObjectIdentifier& identifier)
{
    if (identifier.serializedFileIndex == -1)
        return 0;
    if (m_PreassignedFile != -1 && identifier.serializedFileIndex == m_PreassignedFile)
    {
        const int64_t id = static_cast<int64_t>(m_PreassignedBase) + 2 * identifier.localIdentifierInFile;
        if (identifier.localIdentifierInFile >= 0 && id <= m_PreassignedEnd)
            return static_cast<int32_t>(id);
        // Outside the listed ids: such an object gets an ordinary id below.
    }
    // Inserting a placeholder 0 tells in one search whether the identifier is known; the real id
    // replaces it below.
    auto inserted = m_IdentifierToInstanceId.insert(std::make_pair(identifier, 0));
    if (!inserted.second)
        return inserted.first->second;
    if (static_cast<int64_t>(m_HighestId) + 2 > kMaxInstanceId)
    {
        // The placeholder has to go, or the next call for this identifier would find it and return
        // 0 without logging.
        m_IdentifierToInstanceId.erase(inserted.first);
        ErrorString("Instance ids of serialized objects are exhausted");
        return 0;
    }
    m_HighestId += 2;
    inserted.first->second = m_HighestId;
    m_InstanceIdToIdentifier[m_HighestId] = identifier;
    return m_HighestId;
}

void InstanceIdRemapper::Remove(int32_t instanceId)
{
    auto found = m_InstanceIdToIdentifier.find(instanceId);
    if (found == m_InstanceIdToIdentifier.end())
        return;
    // found->second is the key into the other map, so this erase comes before the entry holding it
    // is dropped.
    m_IdentifierToInstanceId.erase(found->second);
    m_InstanceIdToIdentifier.erase(found);
}

bool InstanceIdRemapper::OpenPreassignedRange(int32_t fileIndex, const int64_t* localIds, size_t count)
{
    int64_t highest = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (localIds[i] < 0)
        {
            ErrorStringMsg("Cannot preassign instance ids for the negative local id %lld",
                           static_cast<long long>(localIds[i]));
            return false;
        }
        if (localIds[i] > highest)
            highest = localIds[i];
    }
    const int64_t base = static_cast<int64_t>(m_HighestId) + 2;
    // The first test bounds highest before it is doubled. With m_HighestId 10 and local ids 1 and
    // 5, base is 12 and the end 22.
    if (highest > kMaxInstanceId / 2 || base + 2 * highest > kMaxInstanceId)
    {
        ErrorStringMsg("Cannot preassign instance ids up to local id %lld: the id range is exhausted",
                       static_cast<long long>(highest));
        return false;
    }
    m_PreassignedBase = static_cast<int32_t>(base);
    m_PreassignedEnd = static_cast<int32_t>(base + 2 * highest);
    m_HighestId = m_PreassignedEnd;
    m_PreassignedFile = fileIndex;
    return true;
}

void InstanceIdRemapper::ClosePreassignedRange()
{
    // m_HighestId stays where it is, so numbers of the closed range are not handed out again.
    m_PreassignedBase = 0;
    m_PreassignedEnd = 0;
    m_PreassignedFile = -1;
}
