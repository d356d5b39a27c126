/*
 * Checks that script assets and the components using them survive a trip through a file on disk.
 * The tests build objects under ids tied to a path and local id, serialize them with Write, drop
 * them and the persistent manager with Restart, then load the file and find the results with
 * Loaded. Pointers taken before Restart are dead afterwards, which is why lookups go by path and
 * local id. The file services are created before the persistent manager and destroyed after it.
 */
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace scriptstest;

namespace
{
// Script assets and script components written to a file with the engine's writer and loaded
// back through the persistent manager, as a scene's objects are.
class MonoBehaviourLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetManager();
        m_Classes = &Get();
        // A failed ASSERT leaves a test at once, before it can turn play mode off again, so the
        // mode is reset here.
        SetPlayModeActive(false);
        CreateFileSystem();
        CreateAsyncReadManager();
        ASSERT_TRUE(m_Folder.Create("scripts"));
        CreatePersistentManager();
        m_Persistent = GetPersistentManagerPtr();
        ASSERT_NE(nullptr, m_Persistent);
        m_Persistent->SetDataFolder(m_Folder.Path().c_str());
    }
    void TearDown() override
    {
        DeleteLoaded();
        DestroyPersistentManager();
        DestroyAsyncReadManager();
        DestroyFileSystem();
    }
    void DeleteLoaded()
    {
        // Components are deleted before the script assets they refer to.
        for (const TypeRecord* type : {MonoBehaviour::GetTypeStatic(), MonoScript::GetTypeStatic()})
        {
            // The objects are gathered first, so that none is deleted while the collection is
            // still running.
            dynamic_array<Object*> objects(kMemTempAlloc);
            Object::CollectObjectsOfType(type, objects, false);
            for (Object* object : objects)
                Object::Delete(object);
        }
    }
    // As a new run of the player: the file's objects are gone and ids start afresh.
    void Restart()
    {
        DeleteLoaded();
        DestroyPersistentManager();
        CreatePersistentManager();
        // The old pointer died with the old manager, and the new one has not been told the data
        // folder, so both are set again.
        m_Persistent = GetPersistentManagerPtr();
        m_Persistent->SetDataFolder(m_Folder.Path().c_str());
    }
    // Creates the object under the instance id that the manager gives for this path and local id.
    // Write must be passed the same local id, or a lookup after loading would not find this
    // object.
    template <typename T> T* Make(const std::string& path, int64_t localId)
    {
        return Object::Produce<T>(m_Persistent->InstanceIdFromPathAndLocalId(path.c_str(), localId));
    }
    bool Write(const std::string& path, const std::vector<ObjectWriteEntry>& entries)
    {
        ObjectWritingOptions options;
        options.describeScriptType = &DescribeScriptObjectType;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // The whole file is built in memory before anything is opened, so a failed serialization
        // touches nothing on disk.
        if (!WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), options, bytes))
            return false;
        FILE* stream = std::fopen(path.c_str(), "wb");
        if (stream == nullptr)
            return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
        std::fclose(stream);
        return written;
    }
    // Gives null both for an id with no object and for an object of another type, so the tests
    // assert on the result before using it.
    MonoBehaviour* Loaded(const std::string& path, int64_t localId)
    {
        Object* object = Object::IDToPointer(m_Persistent->InstanceIdFromPathAndLocalId(path.c_str(), localId));
        return object != nullptr && object->Is<MonoBehaviour>() ? static_cast<MonoBehaviour*>(object) : nullptr;
    }

    const Assemblies* m_Classes = nullptr;
    PersistentManager* m_Persistent = nullptr;
    ScopedTempDirectory m_Folder;
};

TEST_F(MonoBehaviourLoadingTest, LoadedBehavioursGetTheirInstancesWithTheStoredValues)
{
    const std::string path = m_Folder.PathOf("level0");
    MonoScript* script = Make<MonoScript>(path, 1);
    script->InitializeFromClass(m_Classes->game.mover);
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    MonoBehaviour* first = Make<MonoBehaviour>(path, 2);
    first->SetScript(script->GetInstanceID());
    first->SetName("first");
    // SetScript has already created the instance, so its fields can be set directly, without a
    // load.
    reinterpret_cast<Mover*>(first->GetInstance())->m_Speed = 17;
    reinterpret_cast<Mover*>(first->GetInstance())->m_Label = ManagedRuntime::NewString("stored");
    MonoBehaviour* second = Make<MonoBehaviour>(path, 3);
    second->SetScript(script->GetInstanceID());
    reinterpret_cast<Mover*>(second->GetInstance())->m_Speed = -3;
    ASSERT_TRUE(Write(path, {{1, script}, {2, first}, {3, second}}));

    Restart();
    ASSERT_TRUE(m_Persistent->LoadFileAndIntegrate(path.c_str()));
    MonoBehaviour* loadedFirst = Loaded(path, 2);
    MonoBehaviour* loadedSecond = Loaded(path, 3);
    ASSERT_NE(nullptr, loadedFirst);
    ASSERT_NE(nullptr, loadedSecond);
    // Ids start afresh after Restart, so the expected script id is asked for again by path and
    // local id 1.
    EXPECT_EQ(m_Persistent->InstanceIdFromPathAndLocalId(path.c_str(), 1), loadedFirst->GetScriptInstanceId());
    EXPECT_STREQ("first", loadedFirst->GetName());
    ASSERT_TRUE(loadedFirst->HasInstance());
    ASSERT_TRUE(loadedSecond->HasInstance());
    EXPECT_EQ(m_Classes->game.mover, loadedFirst->GetManagedClass());
    const Mover* firstMover = reinterpret_cast<const Mover*>(loadedFirst->GetInstance());
    EXPECT_EQ(17, firstMover->m_Speed);
    EXPECT_EQ(std::string("stored"), ManagedRuntime::StringToEngineString(firstMover->m_Label).c_str());
    EXPECT_EQ(-3, reinterpret_cast<const Mover*>(loadedSecond->GetInstance())->m_Speed);
}

TEST_F(MonoBehaviourLoadingTest, BehaviourWhoseScriptClassIsGoneLoadsWithoutInstance)
{
    const std::string path = m_Folder.PathOf("level1");
    MonoScript* script = Make<MonoScript>(path, 1);
    // Only names are given, and they lead to no class, unlike the script set up with
    // InitializeFromClass in the test above.
    script->Init("Vanished", "Game", kGameAssembly);
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    MonoBehaviour* behaviour = Make<MonoBehaviour>(path, 2);
    behaviour->SetScript(script->GetInstanceID());
    ASSERT_TRUE(Write(path, {{1, script}, {2, behaviour}}));

    Restart();
    SetPlayModeActive(true);
    // Capture starts before the load, because the message about the missing script is logged
    // during it.
    ConsoleCapture console;
    ASSERT_TRUE(m_Persistent->LoadFileAndIntegrate(path.c_str()));
    SetPlayModeActive(false);
    MonoBehaviour* loaded = Loaded(path, 2);
    ASSERT_NE(nullptr, loaded);
    // The reference to the script is kept even though no instance could be created from it.
    EXPECT_NE(0, loaded->GetScriptInstanceId());
    EXPECT_FALSE(loaded->HasInstance());
    EXPECT_TRUE(console.Contains("missing")) << console.Text();
}
} // namespace
