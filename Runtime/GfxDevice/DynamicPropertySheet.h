#pragma once
// DynamicPropertySheet: the sheet a render loop fills with one draw's extra properties. Adding a
// float, vector or matrix property appends its value to the data buffer at once but only queues
// its name id and descriptor; MergePendingProperties then places every queued property at the
// end of its kind's range in one pass, instead of shifting the arrays once per property. The
// render loops merge, hand the sheet to the device, then clear it keeping its memory.
//
// Until the merge the queued properties are invisible to the sheet's lookups; the caller adds
// each name at most once per kind (nothing checks it). One thread fills and merges a sheet.
// Failure: a kind other than float, vector and matrix, an array size outside 1..1023 or values
// past the sheet's 1 MiB are refused with a logged error and nothing is added.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <cstdint>

class DynamicPropertySheet : public ShaderPropertySheet
{
public:
    // A queued property: its kind (float, vector or matrix), name id and descriptor.
    struct PendingProperty
    {
        int32_t kind;
        int32_t name;
        uint32_t descriptor;
    };

    explicit DynamicPropertySheet(MemoryLabel label);

    // Whether properties wait to be merged.
    bool HasDynamicData() const override { return !m_Pending.empty(); }

    // Appends arraySize values of the kind from value (zeros when null) to the data buffer and
    // queues the property. The byte offset of the values, or -1 when refused.
    int AddPendingProperty(int32_t name, int kind, const void* value, uint32_t arraySize = 1);
    const dynamic_array<PendingProperty>& GetPendingProperties() const { return m_Pending; }

    // Sets a vector for the next draw. flags: kFlagColor marks it a colour (kept linear in a
    // linear project, alpha as given); kFlagKnownNew queues it without searching. Otherwise a
    // vector of the name already in the sheet's vector range is overwritten (and becomes a
    // colour with kFlagColor); a missing one is queued. Queued ones are not searched, so two
    // calls with kFlagKnownNew queue two properties.
    void SetVectorWithFlags(int32_t name, const float value[4], int flags);

    // Moves the queued properties into the kind ranges: each kind's queued properties follow its
    // own ones, in the order queued; descriptors and values stay as they are. Empties the queue,
    // keeping its memory.
    void MergePendingProperties();

    // Empties the sheet and the queue; keepMemory keeps the storage of both for refilling.
    void Clear(bool keepMemory);

protected:
    ~DynamicPropertySheet() override {}

private:
    dynamic_array<PendingProperty> m_Pending;
};
