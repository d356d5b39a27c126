/*
 * Finds GI systems and probe sets by hash in sorted tables, and switches the light-probe pointers
 * held by a LightProbeDataOwner. A table has to be built before it is searched, and the search
 * must use the same ordering as the sort. The pointer switches share one sequence: check the
 * request, wait for the graphics device's jobs, store the pointer, then invoke giDataChanged, so
 * listeners already see the new state.
 */
#include "Runtime/GI/GISystemLookup.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"

#include <algorithm>

bool GISystemKeyLess(const Hash128& a, const Hash128& b)
{
    const uint64_t a0 = a.GetWord(0);
    const uint64_t b0 = b.GetWord(0);
    if (a0 != b0)
        return a0 < b0;
    return a.GetWord(1) < b.GetWord(1);
}

void GISystemLookup::Rebuild(const GISystemRecord* records, size_t count)
{
    m_Entries.clear();
    m_Entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_Entries.push_back(Entry{records[i].id, records[i]});
    // The sort does not keep the order of equal keys, so with duplicate ids it is open which
    // record Find returns.
    std::sort(m_Entries.begin(), m_Entries.end(),
              [](const Entry& a, const Entry& b) { return GISystemKeyLess(a.key, b.key); });
}

void GISystemLookup::Rebuild(const EnlightenSceneMapping& mapping)
{
    const dynamic_array<EnlightenSystemInformation>& systems = mapping.GetSystems();
    dynamic_array<GISystemRecord> records;
    records.reserve(systems.size());
    for (size_t i = 0; i < systems.size(); ++i)
    {
        GISystemRecord record;
        record.id = systems[i].inputSystemHash;
        // The position is stored before sorting, so Find answers an index into the mapping's
        // systems and not into m_Entries.
        record.index = uint32_t(i);
        record.extra = uint32_t(systems[i].atlasIndex);
        records.push_back(record);
    }
    Rebuild(records.data(), records.size());
}

int32_t GISystemLookup::Find(const Hash128& key) const
{
    const Entry* end = m_Entries.data() + m_Entries.size();
    const Entry* found = std::lower_bound(
        m_Entries.data(), end, key, [](const Entry& entry, const Hash128& k) { return GISystemKeyLess(entry.key, k); });
    // lower_bound gives the first entry not less than the key, which may be a larger one. With
    // keys (1,5), (2,0), (2,7), a search for (2,3) lands on (2,7); since (2,3) is less than that,
    // the answer is -1.
    if (found == end || GISystemKeyLess(key, found->key))
        return -1;
    return int32_t(found->record.index);
}

const EnlightenSceneMapping* GetRealtimeGISceneMapping()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? &settings->GetEnlightenSceneMapping() : nullptr;
}

uint32_t GetLightProbeDataId(const LightProbeData& data)
{
    return data.id;
}

bool SetLightProbeDataIfCurrent(LightProbeDataOwner& owner, const LightProbeData* data)
{
    // If the owner expects id 7, data with id 7 passes, while data with id 6 or null is refused.
    const bool current = data != nullptr ? GetLightProbeDataId(*data) == owner.expectedId : owner.expectedId == 0;
    if (!current)
        return false;
    CompleteGfxDeviceJobs();
    owner.data = data;
    GetGlobalCallbackTable().giDataChanged.Invoke();
    return true;
}

bool SetRealtimeSHOutput(LightProbeDataOwner& owner, const SphericalHarmonicsL2* output, size_t count)
{
    const int32_t probes = owner.data != nullptr ? owner.data->probeCount : 0;
    // For 8 probes a count of 8 passes and 7 is refused, because readers index this array by probe
    // number. Null is refused while probes are installed; ClearRealtimeSHOutput is the call for
    // that case.
    const bool accepted = output != nullptr ? probes > 0 && count == size_t(probes) : probes == 0;
    if (!accepted)
        return false;
    CompleteGfxDeviceJobs();
    owner.realtimeOutput = output;
    GetGlobalCallbackTable().giDataChanged.Invoke();
    return true;
}

void ClearRealtimeSHOutput(LightProbeDataOwner& owner)
{
    // Returning early spares the wait and the notification when there is nothing to take back.
    if (owner.realtimeOutput == nullptr)
        return;
    CompleteGfxDeviceJobs();
    owner.realtimeOutput = nullptr;
    GetGlobalCallbackTable().giDataChanged.Invoke();
}

void BuildProbeSetStartTable(const LightProbeData* probes, dynamic_array<ProbeSetStart>& table)
{
    // Cleared before the early return, so a caller reusing the table never keeps starts from
    // earlier probes.
    table.clear();
    if (probes == nullptr || probes->probeSets == nullptr)
        return;
    for (int32_t i = 0; i < probes->probeSetCount; ++i)
        table.push_back(ProbeSetStart{probes->probeSets[i].key, int32_t(probes->probeSets[i].first)});
    std::sort(table.begin(), table.end(),
              [](const ProbeSetStart& a, const ProbeSetStart& b) { return a.hash < b.hash; });
}

int32_t FindProbeSetStart(const dynamic_array<ProbeSetStart>& table, const Hash128& hash)
{
    // Bisection relies on the operator< order that BuildProbeSetStartTable sorted by; a table
    // filled in another order could miss entries.
    auto it = std::lower_bound(table.begin(), table.end(), hash,
                               [](const ProbeSetStart& entry, const Hash128& key) { return entry.hash < key; });
    return it != table.end() && it->hash == hash ? it->first : -1;
}

const SceneDataEntry* FindSceneDataEntry(const SceneDataEntry* entries, size_t entryCount, const Hash128& key)
{
    for (size_t i = 0; i < entryCount; ++i)
    {
        if (entries[i].key == key)
            return &entries[i];
    }
    return nullptr;
}

uint32_t SumSceneDataEntryCounts(const SceneDataEntry* entries, size_t entryCount)
{
    // Unsigned addition wraps modulo 2^32 if the total is larger.
    uint32_t sum = 0;
    for (size_t i = 0; i < entryCount; ++i)
        sum += entries[i].count;
    return sum;
}
