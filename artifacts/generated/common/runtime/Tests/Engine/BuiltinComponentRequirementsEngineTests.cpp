/*
 * Checks the built-in component requirement table against the type registry that engine start-up
 * has filled. One test compares the two type records of a row with what the registry finds under
 * the same class names; the other adds the components for real and looks at the order in which
 * they end up. Both walk the same table and pass over classes that are not registered, so each
 * also has a guard against passing by skipping too much.
 */
#include "artifacts/generated/common/runtime/BuiltinComponentRequirements.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The classes the start-up registers that the table has rows for; a table that stood in for one
// of them would skip its rules.
const char* const kRegisteredRowClasses[] = {
    "MeshFilter",  "Renderer",       "MeshRenderer", "Rigidbody",       "Collider",
    "BoxCollider", "SphereCollider", "MeshCollider", "CapsuleCollider",
};

TEST(BuiltinComponentRequirementsInEngine, EveryRowOfARegisteredClassNamesItsRecord)
{
    const TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    // These names are checked first because the row loop below skips a class the registry does not
    // know. Without this step a missing class would go unnoticed.
    for (const char* name : kRegisteredRowClasses)
        EXPECT_NE(nullptr, registry->FindByName(name)) << name;
    const ComponentRequirementRows rows = GetBuiltinComponentRequirementTable();
    for (size_t i = 0; i < rows.count; ++i)
    {
        for (const TypeRecord* record : {rows.rows[i].component, rows.rows[i].required})
        {
            const TypeRecord* registered = registry->FindByName(record->className);
            if (registered == nullptr)
                continue;
            // The comparison is by address: a record with the right name that is not the
            // registered one still fails.
            EXPECT_EQ(registered, record) << record->className << " resolves to a stand-in";
            EXPECT_NE(kUndefinedRuntimeTypeIndex, record->runtimeTypeIndex) << record->className;
        }
    }
}

// Each concrete class of a row, added to a game object without components, comes after the class
// its row requires.
TEST(BuiltinComponentRequirementsInEngine, AComponentAddedToABareGameObjectGetsWhatItRequiresFirst)
{
    const TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    const ComponentRequirementRows rows = GetBuiltinComponentRequirementTable();
    size_t added = 0;
    for (size_t i = 0; i < rows.count; ++i)
    {
        const TypeRecord* component = rows.rows[i].component;
        const TypeRecord* required = rows.rows[i].required;
        if (component->runtimeTypeIndex == kUndefinedRuntimeTypeIndex ||
            required->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
            continue;
        dynamic_array<const TypeRecord*> concrete(kMemTempAlloc);
        // A row may name a base class such as Collider, so the row is tried with the concrete
        // types derived from it.
        registry->FindAllDerivedTypes(component, concrete, true);
        for (const TypeRecord* type : concrete)
        {
            SCOPED_TRACE(type->className);
            GameObject* go = CreateGameObject("bare", {});
            ASSERT_NE(nullptr, go);
            ASSERT_EQ(0u, go->GetComponentCount());
            core::string error;
            Virel::Component* result = AddComponent(*go, type, nullptr, &error);
            ASSERT_NE(nullptr, result) << error.c_str();
            EXPECT_EQ(type, result->GetType());
            const int32_t at = go->IndexOfComponent(result);
            const Virel::Component* requirement = go->FindComponentOfType(required);
            ASSERT_NE(nullptr, requirement) << required->className << " was not added";
            // Components keep their order, so a lower index means that the required one was in
            // place before the component that needs it.
            EXPECT_LT(go->IndexOfComponent(requirement), at);
            ++added;
            // Each type starts from a new game object; a component left from the last round would
            // satisfy the requirement too early.
            DestroyObjectImmediate(go);
        }
    }
    // The lower bound keeps the test from passing when the rows are skipped and nothing is added.
    EXPECT_LE(8u, added);
}
} // namespace
