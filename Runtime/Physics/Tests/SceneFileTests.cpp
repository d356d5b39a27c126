/*
 * Writes one game object with its transform, four colliders and a rigidbody, plus a physic
 * material and a mesh, to a serialized file, then loads them back and compares values. The fixture
 * makes a temporary folder the current directory and creates the persistent manager, because
 * objects are addressed by a relative file name and a local id. The test deletes the written
 * objects and replaces the manager before it reads, so the values checked at the end come from the
 * file. TearDown destroys what was loaded, using the ids the test recorded.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/CapsuleCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Physics/Tests/PinMesh.h"

#include <cstdio>

namespace
{
class PhysicsSceneFileTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        ASSERT_TRUE(m_Folder.Create("physics-scene"));
        // The old directory is copied into a string here because TearDown has to go back to it.
        m_PreviousDirectory = GetFileSystem()->SetCurrentDirectory(m_Folder.Path().c_str()).c_str();
        CreatePersistentManager();
    }
    void TearDown() override
    {
        // Game objects first (their components go with them), then the assets.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int32_t id : m_Loaded)
            {
                // Ids are kept instead of pointers because destroying the game object in pass 0
                // takes its components along; their ids then resolve to null and are skipped.
                Object* object = Object::IDToPointer(id);
                if (object == nullptr)
                    continue;
                const bool gameObject = object->IsDerivedFrom(GameObject::GetTypeStatic());
                // A component is not deleted by itself in either pass, so in this test pass 1 is
                // left with the material and the mesh.
                if (pass == 0 && gameObject)
                    DestroyObjectImmediate(object);
                else if (pass == 1 && !object->IsDerivedFrom(Virel::Component::GetTypeStatic()))
                    Object::Delete(object);
            }
        }
        DestroyPersistentManager();
        // The current directory leaves m_Folder before that member is destroyed, which happens
        // after TearDown returns.
        GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
        PhysicsTest::TearDown();
    }
    // Needs a live persistent manager. The test asks again after replacing the manager instead of
    // keeping ids from the first one.
    int32_t IdOf(int64_t localId) { return GetPersistentManager().InstanceIdFromPathAndLocalId(kPath, localId); }

    static constexpr const char* kPath = "physics.scene";
    ScopedTempDirectory m_Folder;
    std::string m_PreviousDirectory;
    // Filled once loading has succeeded. It stays empty if the test stops earlier, and TearDown
    // then has nothing to destroy.
    std::vector<int32_t> m_Loaded;
};

// Every physics class, written as a build writes a scene, read back by reference.
TEST_F(PhysicsSceneFileTest, PhysicsClassesLoadFromAFile)
{
    {
        // Each object is produced under the instance id that belongs to its local id in the file,
        // 1 to 9, so that references stored as instance ids can be matched to entries.
        GameObject* go = Object::Produce<GameObject>(IdOf(1));
        Transform* transform = Object::Produce<Transform>(IdOf(2));
        BoxCollider* box = Object::Produce<BoxCollider>(IdOf(3));
        SphereCollider* sphere = Object::Produce<SphereCollider>(IdOf(4));
        CapsuleCollider* capsule = Object::Produce<CapsuleCollider>(IdOf(5));
        MeshCollider* meshCollider = Object::Produce<MeshCollider>(IdOf(6));
        Rigidbody* body = Object::Produce<Rigidbody>(IdOf(7));
        PhysicMaterial* material = Object::Produce<PhysicMaterial>(IdOf(8));
        Mesh* mesh = Object::Produce<Mesh>(IdOf(9));
        go->SetName("Pin");
        go->SetActiveFlagInternal(true);
        for (Virel::Component* component :
             std::initializer_list<Virel::Component*>{transform, box, sphere, capsule, meshCollider, body})
        {
            // Reset has to precede the setters below, or it could undo the values that are
            // compared after loading.
            component->Reset();
            go->AddComponentInternal(component);
        }
        material->Reset();
        material->SetBounciness(0.6f);
        mesh->Reset();
        FillRingMesh(*mesh, {{0.03f, 0.0f}, {0.06f, 0.1f}, {0.02f, 0.3f}}, 8);
        // Three different lengths, so that the later check of z against 4 would notice swapped
        // axes.
        box->SetSize(Vector3f(2, 3, 4));
        box->SetMaterial(material->GetInstanceID());
        sphere->SetRadius(0.25f);
        capsule->SetHeight(3.0f);
        meshCollider->SetConvex(true);
        meshCollider->SetMesh(mesh->GetInstanceID());
        body->SetMass(1.5f);
        body->SetConstraints(Rigidbody::kFreezeRotationX);
        // The local ids must be the ones passed to IdOf above, and the count 9 given to the writer
        // must match this table.
        const ObjectWriteEntry entries[] = {{1, go},           {2, transform}, {3, box},      {4, sphere}, {5, capsule},
                                            {6, meshCollider}, {7, body},      {8, material}, {9, mesh}};
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteObjectsToSerializedFile(kPath, entries, 9, ObjectWritingOptions(), bytes));
        // Binary mode keeps the bytes as they are on platforms that translate line ends; closing
        // the stream flushes it before the load.
        FILE* stream = std::fopen(m_Folder.PathOf(kPath).c_str(), "wb");
        ASSERT_NE(nullptr, stream);
        ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
        std::fclose(stream);
        // The list is emptied first so that the game object holds no pointers to components that
        // the loop deletes one by one.
        go->GetComponentListInternal().clear();
        for (Object* object :
             std::initializer_list<Object*>{go, transform, box, sphere, capsule, meshCollider, body, material, mesh})
            Object::Delete(object);
    }
    DestroyPersistentManager();
    CreatePersistentManager();
    ConsoleCapture console;
    // Only the game object is asked for by reference here; the components are then expected to be
    // found on it.
    GameObject* go = PPtr<GameObject>(IdOf(1));
    ASSERT_NE(nullptr, go) << console.Text();
    // Recorded before the value checks, so that TearDown can clean up even if an assertion ends
    // the test early.
    for (int64_t id = 1; id <= 9; ++id)
        if (Object::IDToPointer(IdOf(id)) != nullptr)
            m_Loaded.push_back(IdOf(id));
    BoxCollider* box = go->QueryComponent<BoxCollider>();
    Rigidbody* body = go->QueryComponent<Rigidbody>();
    MeshCollider* meshCollider = go->QueryComponent<MeshCollider>();
    ASSERT_NE(nullptr, box);
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, meshCollider);
    EXPECT_FLOAT_EQ(4.0f, box->GetSize().z);
    EXPECT_FLOAT_EQ(1.5f, body->GetMass());
    EXPECT_EQ(Rigidbody::kFreezeRotationX, body->GetConstraints());
    EXPECT_FLOAT_EQ(0.25f, go->QueryComponent<SphereCollider>()->GetRadius());
    EXPECT_FLOAT_EQ(3.0f, go->QueryComponent<CapsuleCollider>()->GetHeight());
    PhysicMaterial* material = PPtr<PhysicMaterial>(box->GetMaterial());
    ASSERT_NE(nullptr, material);
    EXPECT_FLOAT_EQ(0.6f, material->GetBounciness());
    EXPECT_TRUE(meshCollider->GetConvex());
    // The reference is compared as an id: local id 9 must resolve to the same instance id under
    // the new manager.
    EXPECT_EQ(IdOf(9), meshCollider->GetMesh());
    // The shortened word matches both "Error" and "error".
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}
} // namespace
