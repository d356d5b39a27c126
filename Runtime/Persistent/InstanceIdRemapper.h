#pragma once
// Maps (serialized file index, local id) pairs to instance ids and back, hands out new even
// positive ids, and serves an open preassigned range (a whole file loaded at once) without map
// entries. Takes no lock: every caller holds the persistent manager's main lock. Failures (an id
// space that would overflow int32) are logged and answered with 0.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/StlContainers.h"

#include <cstddef>
#include <cstdint>

struct SerializedObjectIdentifier
{
    int32_t serializedFileIndex = -1;
    int64_t localIdentifierInFile = 0;

    bool operator<(const SerializedObjectIdentifier& other) const
    {
        if (serializedFileIndex != other.serializedFileIndex)
            return serializedFileIndex < other.serializedFileIndex;
        return localIdentifierInFile < other.localIdentifierInFile;
    }
    bool operator==(const SerializedObjectIdentifier& other) const
    {
        return serializedFileIndex == other.serializedFileIndex && localIdentifierInFile == other.localIdentifierInFile;
    }
};

class InstanceIdRemapper
{
public:
    // False (and {-1, 0}) when the id belongs to no file location.
    bool Lookup(int32_t instanceId, SerializedObjectIdentifier& identifier) const;
    // 0 for file index -1, and for ids the int32 range cannot hold.
    int32_t GetOrAllocate(const SerializedObjectIdentifier& identifier);
    void Remove(int32_t instanceId);

    // Opens a range for fileIndex covering every listed local id; answers false (nothing
    // changed) when the ids are negative or the range would overflow.
    bool OpenPreassignedRange(int32_t fileIndex, const int64_t* localIds, size_t count);
    void ClosePreassignedRange();
    int32_t GetPreassignedBase() const { return m_PreassignedBase; }
    int32_t GetPreassignedEnd() const { return m_PreassignedEnd; }
    int32_t GetHighestId() const { return m_HighestId; }

private:
    core::map<int32_t, SerializedObjectIdentifier, std::less<int32_t>, kMemSerialization> m_InstanceIdToIdentifier;
    core::map<SerializedObjectIdentifier, int32_t, std::less<SerializedObjectIdentifier>, kMemSerialization>
        m_IdentifierToInstanceId;
    int32_t m_HighestId = 0;
    int32_t m_PreassignedBase = 0;
    int32_t m_PreassignedEnd = 0;
    int32_t m_PreassignedFile = -1;
};
