// A physic material stays loaded through an unload of unused assets while a collider uses it, and
// goes once nothing does. It refers to nothing itself, so the unload loses nothing by not
// following its references.

#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/Testing/UnloadKeeper.h"
#include "Runtime/Player/UnloadUnusedAssets.h"

#include <gtest/gtest.h>

namespace
{
class PhysicMaterialUnloadTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        PhysicsTest::TearDown();
        for (int32_t id : m_Materials)
            if (Object* material = Object::IDToPointer(id))
                Object::Delete(material);
        StopBatchDeleteThread();
        StartBatchDeleteThread();
    }
    PhysicMaterial* MakeMaterial()
    {
        PhysicMaterial* material = Object::Produce<PhysicMaterial>();
        material->Reset();
        material->SetIsPersistent(true);
        m_Materials.push_back(material->GetInstanceID());
        return material;
    }
    std::vector<int32_t> m_Materials;
};

TEST_F(PhysicMaterialUnloadTest, AColliderKeepsItsMaterialAndAnUnusedOneGoes)
{
    UnloadKeeper keeper;
    PhysicMaterial* used = MakeMaterial();
    MakeMaterial(); // nothing uses this one
    GameObject& box = Make("Box", {"BoxCollider"});
    Get<BoxCollider>(box).SetMaterial(used->GetInstanceID());

    UnloadUnusedAssets(0);

    EXPECT_EQ(static_cast<Object*>(used), Object::IDToPointer(m_Materials[0]));
    EXPECT_EQ(nullptr, Object::IDToPointer(m_Materials[1]));
    EXPECT_EQ(m_Materials[0], Get<BoxCollider>(box).GetMaterial());
}
} // namespace
