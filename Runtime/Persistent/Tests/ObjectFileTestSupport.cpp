/*
 * Brings up the type registry, the game object and transform classes and the persistent manager
 * before a test, and takes the classes and the manager down in the opposite order afterwards.
 * Objects get the instance id the persistent manager gives for a path and a local id, so a test
 * can write under one path and read into fresh objects under another. Make records the ids in
 * m_Made, and TearDown deletes from that list. PrepareRead has to run before the objects of a file
 * are read.
 */
#include "Runtime/Persistent/Tests/ObjectFileTestSupport.h"

#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>

namespace ObjectFileTest
{
VIREL_IMPLEMENT_OBJECT_CLASS(Holder, "", Holder::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Holder)
VIREL_IMPLEMENT_OBJECT_CLASS(ScriptLike, "", ScriptLike::kPersistentTypeID)

Holder::Layout Holder::s_Layout = Holder::kCurrent;
bool Holder::s_PadOnWrite = false;

namespace
{
void RegisterTestClasses(TypeRegistry& registry)
{
    // A class the registry already holds is left alone, so the callback can run again on the same
    // registry.
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    if (registry.FindByPersistentId(Holder::kPersistentTypeID) == nullptr)
    {
        // ScriptLike derives from Holder, so Holder goes first; finding Holder's id above stands
        // for both.
        Holder::RegisterClassType(registry);
        ScriptLike::RegisterClassType(registry);
    }
}
} // namespace

void ObjectFileFixture::SetUp()
{
    TypeRegistry* registry = ObjectTestSupport::PrepareTypeRegistry(&RegisterTestClasses);
    ASSERT_NE(nullptr, registry);
    GameObject::InitializeClass();
    Transform::InitializeClass();
    CreatePersistentManager();
    m_Manager = GetPersistentManagerPtr();
    ASSERT_NE(nullptr, m_Manager);
    // Both switches are static: a test that stopped early with them changed would otherwise alter
    // the next one.
    Holder::s_Layout = Holder::kCurrent;
    Holder::s_PadOnWrite = false;
}

void ObjectFileFixture::TearDown()
{
    if (m_Manager != nullptr)
        m_Manager->SetFileBeingRead(-1);
    // Game objects take their components with them; children were made after their fathers.
    for (size_t i = m_Made.size(); i-- > 0;)
    {
        if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(m_Made[i])))
            ObjectTestSupport::DeleteGameObjectWithComponents(go);
    }
    // The second pass takes what no game object owned, such as a lone Holder.
    for (size_t i = m_Made.size(); i-- > 0;)
        Object::Delete(Object::IDToPointer(m_Made[i]));
    m_Made.clear();
    DestroyPersistentManager();
    Transform::CleanupClass();
    GameObject::CleanupClass();
    Holder::s_Layout = Holder::kCurrent;
    Holder::s_PadOnWrite = false;
}

Object* ObjectFileFixture::Make(int32_t classId, const char* path, int64_t localId)
{
    const int32_t id = m_Manager->InstanceIdFromPathAndLocalId(path, localId);
    Object* object = Object::Produce(classId, id);
    EXPECT_NE(nullptr, object) << "class " << classId;
    if (object != nullptr)
        m_Made.push_back(object->GetInstanceID());
    return object;
}

Transform* ObjectFileFixture::MakeGameObject(const char* name, const char* path, int64_t gameObjectId,
                                             int64_t transformId, Transform* father)
{
    GameObject* go = Make<GameObject>(path, gameObjectId);
    Transform* transform = Make<Transform>(path, transformId);
    go->SetName(name);
    go->AddComponentInternal(transform);
    if (father != nullptr)
        transform->SetParent(father, kSetParentKeepLocal);
    return transform;
}

dynamic_array<uint8_t> ObjectFileFixture::Write(const char* path, const std::vector<ObjectWriteEntry>& entries,
                                                const ObjectWritingOptions& options)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteObjectsToSerializedFile(path, entries.data(), entries.size(), options, bytes));
    return bytes;
}

void ObjectFileFixture::PrepareRead(SerializedFile& file, const char* path)
{
    const int32_t index = m_Manager->InsertPathName(path, true);
    EXPECT_TRUE(m_Manager->SetupNameSpace(index, file.GetExternals(), file.GetHighestLocalId()));
    m_Manager->SetFileBeingRead(index);
    // The objects of the whole file are made before the first is read, so a father read ahead of
    // its child already has an object to refer to.
    for (const ObjectInfo& info : file.GetObjects())
        Make(file.GetClassID(info.localIdentifierInFile), path, info.localIdentifierInFile);
}

Object* ObjectFileFixture::Produced(const char* path, int64_t localId)
{
    return Object::IDToPointer(m_Manager->InstanceIdFromPathAndLocalId(path, localId));
}
} // namespace ObjectFileTest
