// An unload of unused assets keeps what a kept material draws with: its shader and the shaders
// that shader names (its fallback, the shaders whose passes it uses). What nothing keeps goes.

#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/Testing/UnloadKeeper.h"
#include "Runtime/Player/UnloadUnusedAssets.h"

#include <gtest/gtest.h>

namespace
{
using material_test::MaterialShaderTest;

class MaterialUnloadTest : public MaterialShaderTest
{
protected:
    void TearDown() override
    {
        MaterialShaderTest::TearDown();
        // What the pass deleted is gone from the deletion thread too.
        StopBatchDeleteThread();
        StartBatchDeleteThread();
    }
};

TEST_F(MaterialUnloadTest, AKeptMaterialKeepsItsShaderAndTheShadersThatShaderNames)
{
    const struct
    {
        bool materialHeld;
        bool kept;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& test : cases)
    {
        UnloadKeeper keeper;
        Shader* named = Built(material_test::TestShaderForm("Test/UnloadNamed"));
        Shader* shader = Built(material_test::TestShaderForm("Test/UnloadUser"));
        shader->GetDependencies().push_back(PPtr<Shader>(named));
        Material* material = NewMaterial(shader);
        // As loaded from the game's files.
        for (Object* object :
             {static_cast<Object*>(named), static_cast<Object*>(shader), static_cast<Object*>(material)})
            object->SetIsPersistent(true);
        const int32_t ids[] = {material->GetInstanceID(), shader->GetInstanceID(), named->GetInstanceID()};
        if (test.materialHeld)
            keeper.Hold(material->GetInstanceID());

        UnloadUnusedAssets(0);

        for (int32_t id : ids)
            EXPECT_EQ(test.kept, Object::IDToPointer(id) != nullptr)
                << "instance " << id << (test.materialHeld ? " with the material held" : " with nothing held");
    }
}
} // namespace
