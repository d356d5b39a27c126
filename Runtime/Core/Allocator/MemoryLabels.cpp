/*
 * Turns a label into its name by indexing a table expanded from the label list, so names and enum
 * values share one order.
 */
#include "Runtime/Core/Allocator/MemoryLabels.h"

namespace
{
const char* const kLabelNames[kMemLabelCount] = {
#define VIREL_MEMORY_LABEL_NAME(id, name) name,
    VIREL_BUILTIN_MEMORY_LABELS(VIREL_MEMORY_LABEL_NAME)
#undef VIREL_MEMORY_LABEL_NAME
};
} // namespace

const char* GetMemoryLabelName(MemoryLabel label)
{
    if (label >= kMemLabelCount)
        return "Custom";
    if (label < 0)
        return nullptr;
    return kLabelNames[label];
}
