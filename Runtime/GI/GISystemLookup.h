#pragma once
// The realtime GI runtime names its systems by 128-bit identifiers and asks many times per
// update for a system's index: GISystemLookup is that table, built from the scene's GI scene
// mapping and kept sorted for bisection. This header also holds the installation of new
// light-probe data, which tells the engine's GI-data-changed list (the light probe proxy volumes
// among its members) that the probes changed, and two small searches over scene data tables.
//
// Threads: main thread. A lookup built from a table owns a copy of its records.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Hash/Hash128.h"

#include <cstddef>
#include <cstdint>

class EnlightenSceneMapping;
struct LightProbeData;
struct SphericalHarmonicsL2;

// One record the table is built from: the system's identifier, its index and one further word.
struct GISystemRecord
{
    Hash128 id;
    uint32_t index = 0;
    uint32_t extra = 0;
};

// Keys order by their two 64-bit halves as unsigned numbers, the first half first.
bool GISystemKeyLess(const Hash128& a, const Hash128& b);

class GISystemLookup
{
public:
    struct Entry
    {
        Hash128 key;
        GISystemRecord record;
    };

    // Empties the table, takes one entry per record in order and sorts the entries by key.
    void Rebuild(const GISystemRecord* records, size_t count);
    // The records of the mapping's systems: each system's input hash, with its position among the
    // systems as the index and its atlas as the further word.
    void Rebuild(const EnlightenSceneMapping& mapping);
    // The index of the entry whose key equals the given one; -1 when none does.
    int32_t Find(const Hash128& key) const;

    size_t size() const { return m_Entries.size(); }
    const Entry& operator[](size_t i) const { return m_Entries[i]; }

private:
    dynamic_array<Entry> m_Entries;
};

// The active scene's GI scene mapping, null when the scene has no lightmap settings.
const EnlightenSceneMapping* GetRealtimeGISceneMapping();

// Who holds installed light-probe data: the identifier of the data it expects (0: none) and the
// data in use (null: none). The data stays owned by whoever made it.
struct LightProbeDataOwner
{
    uint32_t expectedId = 0;
    const LightProbeData* data = nullptr;
    // The realtime-GI runtime's coefficients for the data's probes (null: none); the runtime
    // owns the array and takes it back (ClearRealtimeSHOutput) before freeing it.
    const SphericalHarmonicsL2* realtimeOutput = nullptr;
};

uint32_t GetLightProbeDataId(const LightProbeData& data);

// Installs the data in the owner when it is the data the owner expects (or null while it expects
// none): completes the graphics device's pending jobs first, so no render job still reads the old
// arrays, then runs the GI-data-changed list. False, with nothing changed, otherwise.
bool SetLightProbeDataIfCurrent(LightProbeDataOwner& owner, const LightProbeData* data);

// Hands the probes the realtime coefficients: accepted when their count is the data's probe
// count, or for null while the owner holds no probes; then the graphics device's pending jobs
// complete first and the GI-data-changed list runs. False, nothing changed, otherwise.
bool SetRealtimeSHOutput(LightProbeDataOwner& owner, const SphericalHarmonicsL2* output, size_t count);
// Takes the realtime coefficients back whatever the probes hold, after the device's pending jobs
// completed, so nothing reads an array its owner is about to free.
void ClearRealtimeSHOutput(LightProbeDataOwner& owner);

// A record of a scene data table: two words (the second a count), two further words and the key.
struct SceneDataEntry
{
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t words[2] = {0, 0};
    Hash128 key;
};

// The entry whose key equals the given one (linear search); null when none does.
const SceneDataEntry* FindSceneDataEntry(const SceneDataEntry* entries, size_t entryCount, const Hash128& key);
// The sum of the entries' counts; 0 for no entries.
uint32_t SumSceneDataEntryCounts(const SceneDataEntry* entries, size_t entryCount);

// Where each probe set's probes start among the light probes: {data hash, first probe}, sorted
// by hash; empty without probes.
struct ProbeSetStart
{
    Hash128 hash;
    int32_t first;
};
void BuildProbeSetStartTable(const LightProbeData* probes, dynamic_array<ProbeSetStart>& table);
// The first probe of the set; -1 when the table does not hold it.
int32_t FindProbeSetStart(const dynamic_array<ProbeSetStart>& table, const Hash128& hash);
