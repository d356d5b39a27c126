#pragma once
// VirelEngine.PropertyName: an interned name as one 32-bit id, which the native side computes
// from the name's text (PropertyNameUtils.PropertyNameFromString), so equal texts give equal
// ids and names compare and hash as integers. Any thread.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct PropertyName
{
    int32_t id;
    static OzmirtClass* s_Class;

    int32_t GetHashCode() const { return id; }
    bool EqualsValue(const PropertyName& other) const { return id == other.id; }
    // "Unknown:<id>".
    OzmirtString* ToManagedString() const;
};

struct PropertyNameUtils
{
    static OzmirtClass* s_Class;
    static PropertyName PropertyNameFromString(OzmirtString* name);
};
} // namespace VirelEngine
