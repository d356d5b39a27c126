// Resources by path and the built-in resources, as scripts reach them.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/TextAsset.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::RunAsManaged;

// Both pointers are called exactly as typed here, so each parameter list must agree with the
// signature string given to Resolve in SetUp. The two orders differ: Load takes the path and then
// the type, the built-in lookup the type and then the name.
typedef OzmirtObject* (*LoadFunction)(OzmirtString*, OzmirtObject*);
typedef OzmirtObject* (*BuiltinFunction)(OzmirtObject*, OzmirtString*);

// The fixture puts a real ResourceManager into the manager table and fills its container by hand,
// so paths resolve without a resource file. Tests reach it through the bound functions inside
// RunAsManaged, which gives back the exception that was raised; an empty Raised stands for none.
class ResourcesBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(ResourceManager::kPersistentTypeID,
                                                                  &RegisterResourceManagerClasses));
        FillManagerTableTypes();
        m_Resources = Object::Produce<ResourceManager>();
        // Load finds its manager through this table slot and not through the fixture, which is why
        // a test can take the manager away by clearing the slot.
        SetManagerInTable(ManagerContext::kResourceManager, m_Resources);
        m_Load = bindingstest::Resolve<LoadFunction>("VirelEngine.Resources::Load(System.String,System.Type)");
        m_Builtin = bindingstest::Resolve<BuiltinFunction>(
            "VirelEngine.Resources::GetBuiltinResource(System.Type,System.String)");
    }
    void TearDown() override
    {
        // The slot is cleared before the manager is deleted, so the table does not keep a pointer
        // to a dead object.
        SetManagerInTable(ManagerContext::kResourceManager, nullptr);
        Object::Delete(m_Resources);
        // Assets are kept as instance ids, not pointers: one that is already gone resolves to null
        // here and is skipped instead of being deleted twice.
        for (int32_t id : m_Assets)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        BindingTest::TearDown();
    }
    TextAsset* Text(const char* name)
    {
        TextAsset* asset = Object::Produce<TextAsset>();
        asset->SetName(name);
        m_Assets.push_back(asset->GetInstanceID());
        return asset;
    }
    // The key goes into the container as given, so tests record the normalised form, lower case
    // with forward slashes. Recording one path twice keeps both entries, in the order they were
    // added.
    void Record(const char* path, Object* object)
    {
        m_Resources->m_Container.insert({core::string(path), PPtr<Object>(object)});
    }
    static OzmirtObject* TypeOf(OzmirtClass* klass) { return ManagedRuntime::GetTypeObject(klass); }
    // For calls that must not raise. A null result then means that nothing was found, and a raised
    // exception fails here with the path in the message.
    OzmirtObject* Load(const char* path, OzmirtClass* klass)
    {
        OzmirtObject* result = nullptr;
        EXPECT_EQ(Raised{}, RunAsManaged([&] { result = m_Load(ozmirt_string_new(path), TypeOf(klass)); })) << path;
        return result;
    }

    ResourceManager* m_Resources = nullptr;
    std::vector<int32_t> m_Assets;
    LoadFunction m_Load = nullptr;
    BuiltinFunction m_Builtin = nullptr;
};
} // namespace

// Each row compares managed objects by identity, so Load must give back the very wrapper that
// Managed gives for the native object.
TEST_F(ResourcesBindingsTest, LoadFindsTheFirstEntryOfTheClassUnderTheNormalisedPath)
{
    ASSERT_TRUE(m_Load != nullptr);
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    TextAsset* item = Text("item");
    TextAsset* texture = Text("texture");
    GameObject* sprite = MakeGameObject("sprite");
    Record("folder/item", item);
    Record("textures/ball", texture);
    // Recorded after the text asset on purpose: a request for a TextAsset stops at the first
    // entry, while a request for a GameObject has to pass over it to this one.
    Record("textures/ball", sprite);
    struct Case
    {
        const char* path;
        OzmirtClass* klass;
        Object* expected;
    };
    const Case cases[] = {
        {"folder/item", core.textAsset, item},
        {"Folder\\Item", core.textAsset, item},
        {"FOLDER/ITEM", core.object, item},
        {"folder/item", core.gameObject, nullptr},
        {"textures/ball", core.textAsset, texture},
        // The later entry of a shared path answers a class the first one is not.
        {"textures/ball", core.gameObject, sprite},
        {"textures\\ball\\", core.textAsset, nullptr},
        {"missing", core.object, nullptr},
        {"", core.object, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Managed(c.expected), Load(c.path, c.klass)) << c.path << " as " << ozmirt_class_get_name(c.klass);
}

// The container holds the game object alone. When the type asked for is a component class, the
// answer is looked up on that object, so a single entry serves the script, the transform and the
// game object itself.
TEST_F(ResourcesBindingsTest, APrefabPathWithAComponentTypeGivesThatComponentOfTheRoot)
{
    const scriptstest::Assemblies& classes = scriptstest::Get();
    GameObject* prefab = MakeGameObject("Pin", nullptr, false);
    MakeGameObject("Child", prefab, false);
    MonoBehaviour* mover = scriptstest::AddScriptComponent(*prefab, classes.game.mover);
    Record("prefabs/pin", prefab);
    EXPECT_EQ(Managed(mover), Load("Prefabs/Pin", classes.game.mover));
    // The child has a transform as well; comparing with the root's own shows that the search does
    // not answer with the child's.
    EXPECT_EQ(Managed(prefab->QueryComponent<Transform>()), Load("prefabs/pin", classes.core.transform));
    EXPECT_EQ(Managed(prefab), Load("prefabs/pin", classes.core.gameObject));
    // A class that is neither the game object's nor that of one of its components gives null, not
    // an exception.
    EXPECT_EQ(nullptr, Load("prefabs/pin", classes.core.textAsset));
}

TEST_F(ResourcesBindingsTest, LoadNeedsATypeAndAResourceManager)
{
    // Called directly, since the Load helper expects no exception and needs a class to make the
    // type object from.
    EXPECT_EQ((Raised{"System.NullReferenceException", "(null)", ""}),
              RunAsManaged([&] { m_Load(ozmirt_string_new("folder/item"), nullptr); }));
    Record("folder/item", Text("item"));
    // The entry stays in m_Resources, so the null below can come only from the empty slot.
    SetManagerInTable(ManagerContext::kResourceManager, nullptr);
    EXPECT_EQ(nullptr, Load("folder/item", scriptstest::Get().core.object));
}

TEST_F(ResourcesBindingsTest, BuiltinResourcesByNameAndClass)
{
    ASSERT_TRUE(m_Builtin != nullptr);
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    BuiltinResourceTable* table = GetBuiltinResourceTable();
    ASSERT_NE(nullptr, table);
    CreatePersistentManager();
    table->SetResourcePath(kBuiltinResourcesPath);
    // The object is produced with the value Register returned, which ties it to the table's entry
    // for Lane.txt. The first lookup below must give back this very object.
    TextAsset* lane = Object::Produce<TextAsset>(table->Register(1, "Lane.txt", TextAsset::GetTypeStatic(), 0));
    table->SetReady(true);
    table->Sort();

    // Shared by the calls below and not reset between them. After a call that raises it still
    // holds the earlier answer, so it is checked only after calls that return.
    OzmirtObject* result = nullptr;
    auto builtin = [&](OzmirtClass* klass, const char* name)
    {
        return RunAsManaged(
            [&] { result = m_Builtin(klass != nullptr ? TypeOf(klass) : nullptr, ozmirt_string_new(name)); });
    };
    EXPECT_EQ(Raised{}, builtin(core.textAsset, "Lane.txt"));
    EXPECT_EQ(Managed(lane), result);
    {
        // A wrong class is reported on the console and gives null without raising. The block
        // limits the capture to this one call.
        ConsoleCapture console;
        EXPECT_EQ(Raised{}, builtin(core.gameObject, "Lane.txt"));
        EXPECT_EQ(nullptr, result);
        EXPECT_TRUE(console.Contains("The resource Lane.txt could not be loaded from the resource file!"))
            << console.Text();
    }
    EXPECT_EQ((Raised{"System.ArgumentException", "Invalid path", ""}), builtin(core.textAsset, ""));
    EXPECT_EQ((Raised{"System.NullReferenceException", "(null)", ""}), builtin(nullptr, "Lane.txt"));

    // lane is not in m_Assets, so TearDown will not delete it; the table does so here, while the
    // persistent manager still exists.
    table->DeleteLoadedObjects();
    table->SetReady(false);
    DestroyPersistentManager();
}
