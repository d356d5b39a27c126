/*
 * Checks the built-in table that pairs a component class with the class it needs. The tests
 * confirm that the rules read this very table, that it holds the expected pairs, and that its
 * records agree with the type registry. A record is either the registry's own or one without a
 * runtime type index, and the rules must answer nothing for a component of the second kind.
 */
#include "artifacts/generated/common/runtime/BuiltinComponentRequirements.h"

#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
class BuiltinComponentRequirements : public testing::Test
{
protected:
    void SetUp() override { scriptstest::GetManager(); }
};

TEST_F(BuiltinComponentRequirements, TheLibrarysRegistrationInstallsTheTableForTheRules)
{
    // Function addresses are compared, so a copy of the table with equal rows would not pass.
    EXPECT_EQ(&GetBuiltinComponentRequirementTable, GetBuiltinComponentRequirementRows());
}

TEST_F(BuiltinComponentRequirements, EachRowNamesItsClassAndTheClassItNeeds)
{
    const ComponentRequirementRows rows = GetBuiltinComponentRequirementTable();
    ASSERT_NE(nullptr, rows.rows);
    std::map<std::string, std::string> needs;
    for (size_t i = 0; i < rows.count; ++i)
    {
        ASSERT_NE(nullptr, rows.rows[i].component);
        ASSERT_NE(nullptr, rows.rows[i].required);
        // The insertion reports false when the component already has a row, so a duplicate fails
        // here instead of vanishing in the map.
        EXPECT_TRUE(needs.emplace(rows.rows[i].component->className, rows.rows[i].required->className).second)
            << rows.rows[i].component->className;
    }
    // Two rows need Camera, one RectTransform and 18 Transform, which makes 21. The count comes
    // before the lookups, since indexing the map with a missing name would add an entry.
    EXPECT_EQ(21u, needs.size());
    EXPECT_EQ("Camera", needs["FlareLayer"]);
    EXPECT_EQ("Camera", needs["GUILayer"]);
    EXPECT_EQ("RectTransform", needs["Canvas"]);
    for (const char* name :
         {"Camera", "MeshFilter", "Renderer", "TrailRenderer", "MeshRenderer", "GUIElement", "Light", "SpriteRenderer",
          "ParticleSystem", "ParticleSystemRenderer", "Rigidbody", "Collider", "BoxCollider", "SphereCollider",
          "MeshCollider", "CapsuleCollider", "AudioListener", "AudioSource"})
        EXPECT_EQ("Transform", needs[name]) << name;
}

// A class the registry has is given by its own record; one it lacks by a record that no registry
// numbers, whose row the rules pass over.
TEST_F(BuiltinComponentRequirements, RowsResolveTheirNamesAgainstTheRegistry)
{
    const TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    const ComponentRequirementRows rows = GetBuiltinComponentRequirementTable();
    size_t absent = 0;
    for (size_t i = 0; i < rows.count; ++i)
    {
        for (const TypeRecord* record : {rows.rows[i].component, rows.rows[i].required})
        {
            SCOPED_TRACE(record->className);
            const TypeRecord* registered = registry->FindByName(record->className);
            if (registered != nullptr)
            {
                EXPECT_EQ(registered, record);
                continue;
            }
            ++absent;
            EXPECT_EQ(kUndefinedRuntimeTypeIndex, record->runtimeTypeIndex);
            if (record == rows.rows[i].component)
            {
                EXPECT_EQ(nullptr, FindRequiredComponents(record));
            }
        }
    }
    // Without at least one absent class, the branch for unregistered records would have gone
    // untested.
    EXPECT_LT(0u, absent);
    // These two rows are addressed by position, so reordering the table means changing the indices
    // here.
    EXPECT_EQ(Transform::GetTypeStatic(), rows.rows[0].required);
    EXPECT_EQ(UI::RectTransform::GetTypeStatic(), rows.rows[18].required);
    // Transform is needed by others but has no requirement of its own.
    EXPECT_EQ(nullptr, FindRequiredComponents(Transform::GetTypeStatic()));
}
} // namespace
