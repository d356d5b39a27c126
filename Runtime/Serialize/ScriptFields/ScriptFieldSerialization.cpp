/*
 * Keeps a list of instance ids ascending and free of duplicates by binary search before each
 * insert.
 */
#include "Runtime/Serialize/ScriptFields/ScriptFieldSerialization.h"

#include <algorithm>

void InsertSortedInstanceId(dynamic_array<int32_t>& list, int32_t instanceId)
{
    int32_t* position = std::lower_bound(list.begin(), list.end(), instanceId);
    if (position != list.end() && *position == instanceId)
        return;
    list.insert(position, instanceId);
}
