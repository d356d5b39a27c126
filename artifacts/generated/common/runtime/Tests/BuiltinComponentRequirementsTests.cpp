#include "artifacts/generated/common/runtime/BuiltinComponentRequirements.h"

#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
TEST(BuiltinComponentRequirements, TheLibrarysRegistrationInstallsTheTableForTheRules)
{
    EXPECT_EQ(&GetBuiltinComponentRequirementTable, GetBuiltinComponentRequirementRows());
}

TEST(BuiltinComponentRequirements, EachRowNamesItsClassAndTheClassItNeeds)
{
    const ComponentRequirementRows rows = GetBuiltinComponentRequirementTable();
    ASSERT_NE(nullptr, rows.rows);
    // By the component's name; the engine's own records are compared by address, since a record
    // has its name only once its class is registered.
    std::map<std::string, const TypeRecord*> needs;
    for (size_t i = 0; i < rows.count; ++i)
    {
        ASSERT_NE(nullptr, rows.rows[i].component);
        ASSERT_NE(nullptr, rows.rows[i].required);
        EXPECT_TRUE(needs.emplace(rows.rows[i].component->className, rows.rows[i].required).second)
            << rows.rows[i].component->className;
    }
    EXPECT_EQ(21u, needs.size());
    EXPECT_STREQ("Camera", needs["FlareLayer"]->className);
    EXPECT_STREQ("Camera", needs["GUILayer"]->className);
    EXPECT_EQ(UI::RectTransform::GetTypeStatic(), needs["Canvas"]);
    for (const char* name :
         {"Camera", "MeshFilter", "Renderer", "TrailRenderer", "MeshRenderer", "GUIElement", "Light", "SpriteRenderer",
          "ParticleSystem", "ParticleSystemRenderer", "Rigidbody", "Collider", "BoxCollider", "SphereCollider",
          "MeshCollider", "CapsuleCollider", "AudioListener", "AudioSource"})
        EXPECT_EQ(Transform::GetTypeStatic(), needs[name]) << name;
}

TEST(BuiltinComponentRequirements, RowsOfClassesThisBuildLacksTakeNoEffect)
{
    // The transforms are the engine's own records; every class this build lacks is a record
    // that no registry numbers.
    const ComponentRequirementRows rows = GetBuiltinComponentRequirementTable();
    const TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    for (size_t i = 0; i < rows.count; ++i)
    {
        const TypeRecord* component = rows.rows[i].component;
        SCOPED_TRACE(component->className);
        EXPECT_EQ(kUndefinedRuntimeTypeIndex, component->runtimeTypeIndex);
        EXPECT_EQ(nullptr, FindRequiredComponents(component));
        const TypeRecord* required = rows.rows[i].required;
        if (required->runtimeTypeIndex == kUndefinedRuntimeTypeIndex)
            continue;
        EXPECT_TRUE(required == Transform::GetTypeStatic() || required == UI::RectTransform::GetTypeStatic());
    }
    EXPECT_EQ(nullptr, FindRequiredComponents(Transform::GetTypeStatic()));
}
} // namespace
