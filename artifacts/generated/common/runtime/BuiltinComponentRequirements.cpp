#include "artifacts/generated/common/runtime/BuiltinComponentRequirements.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <cstring>

namespace
{
// The engine's component classes and the class each requires, by class name, in table order.
// clang-format off
#define VIREL_COMPONENT_REQUIREMENT_ROWS(X)                                                                            \
    X(Camera, Transform)                                                                                               \
    X(FlareLayer, Camera)                                                                                              \
    X(MeshFilter, Transform)                                                                                           \
    X(Renderer, Transform)                                                                                             \
    X(TrailRenderer, Transform)                                                                                        \
    X(MeshRenderer, Transform)                                                                                         \
    X(GUIElement, Transform)                                                                                           \
    X(GUILayer, Camera)                                                                                                \
    X(Light, Transform)                                                                                                \
    X(SpriteRenderer, Transform)                                                                                       \
    X(ParticleSystem, Transform)                                                                                       \
    X(ParticleSystemRenderer, Transform)                                                                               \
    X(Rigidbody, Transform)                                                                                            \
    X(Collider, Transform)                                                                                             \
    X(BoxCollider, Transform)                                                                                          \
    X(SphereCollider, Transform)                                                                                       \
    X(MeshCollider, Transform)                                                                                         \
    X(CapsuleCollider, Transform)                                                                                      \
    X(Canvas, RectTransform)                                                                                           \
    X(AudioListener, Transform)                                                                                        \
    X(AudioSource, Transform)
// clang-format on

struct NamedRow
{
    const char* component;
    const char* required;
};

// Turns both class names into text, so the classes need not be declared here: X(Camera, Transform)
// becomes {"Camera", "Transform"}.
#define VIREL_NAMED_ROW(component, required) {#component, #required},
const NamedRow kNamedRows[] = {VIREL_COMPONENT_REQUIREMENT_ROWS(VIREL_NAMED_ROW)};
#undef VIREL_NAMED_ROW
// Follows the list by itself: the 21 pairs above give 21 rows, and a new X line needs no other
// edit here.
constexpr size_t kRowCount = sizeof(kNamedRows) / sizeof(kNamedRows[0]);

// Every name of the rows, component and required class alike; each has a stand-in record that
// no registry numbers, for a build without that class.
#define VIREL_ROW_NAMES(component, required) #component, #required,
// Two names per pair, repeats kept: the list starts "Camera", "Transform", "FlareLayer", "Camera",
// and has 42 entries for 21 pairs.
const char* const kRowNames[] = {VIREL_COMPONENT_REQUIREMENT_ROWS(VIREL_ROW_NAMES)};
#undef VIREL_ROW_NAMES
constexpr size_t kRowNameCount = sizeof(kRowNames) / sizeof(kRowNames[0]);

// Entry i belongs to kRowNames[i]. Static storage keeps the record pointers handed out in the rows
// valid after the call returns.
TypeRecord s_StandIns[kRowNameCount];
ComponentRequirementRow s_Rows[kRowCount];

const TypeRecord* StandInFor(const char* name)
{
    // The first match wins, so a repeated name shares one record: "Transform" gives entry 1 for
    // whichever row asks, and "Camera" entry 0. The later duplicates' records stay unused.
    for (size_t i = 0; i < kRowNameCount; ++i)
    {
        if (std::strcmp(kRowNames[i], name) != 0)
            continue;
        TypeRecord& standIn = s_StandIns[i];
        standIn.className = kRowNames[i];
        standIn.classNamespace = "";
        standIn.runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
        return &standIn;
    }
    // Not reached for names taken from kNamedRows, since both arrays expand from the same list.
    return nullptr;
}

// The registry's record of the class when this build registers it, else the name's stand-in.
const TypeRecord* Resolve(const TypeRegistry* registry, const char* name)
{
    const TypeRecord* registered = registry != nullptr ? registry->FindByName(name) : nullptr;
    return registered != nullptr ? registered : StandInFor(name);
}

void InstallAtStartup(void*)
{
    SetBuiltinComponentRequirementRows(&GetBuiltinComponentRequirementTable);
}

void UninstallAtCleanup(void*)
{
    // Clears the table only while this accessor is the installed one, so a table set by other code
    // since start-up is left in place.
    if (GetBuiltinComponentRequirementRows() == &GetBuiltinComponentRequirementTable)
        SetBuiltinComponentRequirementRows(nullptr);
}
} // namespace

ComponentRequirementRows GetBuiltinComponentRequirementTable()
{
    const TypeRegistry* registry = GetTypeRegistry();
    // Overwrites the shared array in place, so rows from an earlier call change along with it; a
    // caller that must keep them has to copy them.
    for (size_t i = 0; i < kRowCount; ++i)
        s_Rows[i] = ComponentRequirementRow{Resolve(registry, kNamedRows[i].component),
                                            Resolve(registry, kNamedRows[i].required)};
    return ComponentRequirementRows{s_Rows, kRowCount};
}

void RegisterBuiltinComponentRequirementRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallAtStartup, &UninstallAtCleanup, 0);
}
