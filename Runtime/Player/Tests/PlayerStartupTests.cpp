#include "Runtime/Player/PlayerStartup.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(PlayerStartup, LeavesTheReadersManagersAndClassesTheLoadPathNeeds)
{
    EXPECT_TRUE(IsRuntimeInitialized());
    EXPECT_NE(nullptr, GetFileSystem());
    EXPECT_NE(nullptr, GetAsyncReadManager());
    EXPECT_NE(nullptr, GetManagedAttributeManager());
    TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    for (const TypeRecord* type :
         {GameObject::GetTypeStatic(), Transform::GetTypeStatic(), MonoBehaviour::GetTypeStatic()})
        EXPECT_EQ(type, registry->FindByPersistentId(type->persistentTypeID)) << type->className;
}

TEST(PlayerStartup, RectTransformsReachTheScriptsToReapplyDrivenProperties)
{
    // Installed by the script components' start-up, not by any test.
    EXPECT_NE(nullptr, UI::GetReapplyDrivenPropertiesHandler());
}

TEST(PlayerStartup, SecondCallsChangeNothing)
{
    ConsoleCapture console;
    InitializeRuntimeOnce(0, nullptr);
    EXPECT_TRUE(InitializeEngine());
    // Registering the classes again would log a duplicate registration for each of them.
    EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    EXPECT_TRUE(IsRuntimeInitialized());
}

TEST(PlayerStartup, ASerializedFileReadsThroughThePersistentManager)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("player"));
    ASSERT_EQ(nullptr, GetPersistentManagerPtr());
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(folder.Path().c_str());
    const std::string path = folder.PathOf("level0");

    GameObject* written =
        Object::Produce<GameObject>(GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), 1));
    written->SetName("Bowler");
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    const ObjectWriteEntry entry = {1, written};
    ASSERT_TRUE(WriteObjectsToSerializedFile(path.c_str(), &entry, 1, ObjectWritingOptions(), bytes));
    const int32_t id = written->GetInstanceID();
    Object::Delete(written);
    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
    std::fclose(stream);

    {
        ConsoleCapture console;
        GameObject* read = PPtr<GameObject>(id);
        ASSERT_NE(nullptr, read) << console.Text();
        EXPECT_STREQ("Bowler", read->GetName());
        EXPECT_EQ(0u, console.Writes().size()) << console.Text();
        Object::Delete(read);
    }
    DestroyPersistentManager();
}
