/*
 * Checks the script manager's lookups: from an assembly, namespace and name to a managed class,
 * between native types and managed classes, from a class or a name to a script asset, and from a
 * key to a shared script cache. Most tests use the manager that the fixture provides as m_Manager,
 * and a test that swaps its assembly list or empties its table slot puts the old state back
 * afterwards. The tests of the stored form and of the loading rules fill two further managers
 * instead, so their made-up names and ids do not reach the one in the table.
 */
#include "Runtime/ScriptComponents/ScriptManager.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace scriptstest;

namespace
{
class ScriptManagerTest : public ScriptAssetTest
{
protected:
    // The script goes through Keep, so a test that deletes one itself has to empty m_Made first,
    // as DeletedScriptsAreSkippedByTheLookups does.
    MonoScript* Script(OzmirtClass* klass) { return Keep(MakeScript(klass)); }
};

TEST_F(ScriptManagerTest, InstallsItselfInTheManagerSlot)
{
    EXPECT_EQ(m_Manager, GetMonoManagerPtr());
    // The cast brings m_Manager to the base type first, so that both sides of the comparison are
    // base pointers to the same object.
    EXPECT_EQ(static_cast<GameManager*>(m_Manager), GetManagerFromTable(ManagerContext::kMonoManager));
    EXPECT_EQ(m_Manager, &GetScriptingManager());
}

TEST_F(ScriptManagerTest, EmptyAssemblyNameLeavesItsSlotNullAndShiftsNothing)
{
    const dynamic_array<ScriptingImagePtr>& images = m_Manager->GetImages();
    // The index of an image equals the index of its name. The empty name at index 2 takes a slot
    // that holds null, so the script assembly stays at 3 instead of sliding down to 2. ASSERT
    // guards the four element reads below.
    ASSERT_EQ(4u, images.size());
    EXPECT_EQ(m_Classes->core.umbrellaImage, images[0]);
    EXPECT_EQ(m_Classes->core.image, images[1]);
    EXPECT_EQ(nullptr, images[2]);
    EXPECT_EQ(m_Classes->game.image, images[3]);
    EXPECT_EQ(3, m_Manager->GetImageSlot(m_Classes->game.image));
    // The core library is not among the listed assemblies and so has no slot, although FindClass
    // below does answer for it by name.
    EXPECT_EQ(-1, m_Manager->GetImageSlot(ManagedRuntime::GetCorlibImage()));
    // Slot 2 holds null, so a plain search for nullptr would answer 2. A null image has to be
    // turned away before the search.
    EXPECT_EQ(-1, m_Manager->GetImageSlot(nullptr));
}

TEST_F(ScriptManagerTest, FindClassMatchesAssembliesByFileNameOrStem)
{
    const CoreClasses& core = m_Classes->core;
    const GameClasses& game = m_Classes->game;
    struct Case
    {
        const char* assembly;
        const char* nameSpace;
        const char* name;
        OzmirtClass* expected;
    };
    // Three classes here are called Mover and differ only in their namespace, so the rows prove
    // that the whole namespace is compared. Nested classes are reached by a path with slashes, and
    // one unknown step in it makes the whole lookup null, with no partial result.
    const Case cases[] = {
        {"ScriptsGame.dll", "Game", "Mover", game.mover},
        {"ScriptsGame", "Game", "Mover", game.mover},
        {"ScriptsGame.dll", "Other", "Mover", game.otherMover},
        {"ScriptsGame.dll", "Game.Deep", "Mover", game.deepMover},
        {"ScriptsGame.dll", "Game", "Outer/Middle/Inner", game.inner},
        {"ScriptsGame.dll", "Game", "Outer/Nobody", nullptr},
        {"ScriptsGame.dll", "Game", "Missing", nullptr},
        {"Unknown.dll", "Game", "Mover", nullptr},
        // Asked of a module by its own name: found directly.
        {"VirelEngine.CoreModule.dll", "VirelEngine", "MonoBehaviour", core.monoBehaviour},
        {"VirelEngine.CoreModule", "VirelEngine", "Transform", core.transform},
        // Asked of the umbrella: found in a module through the fallback.
        {"VirelEngine.dll", "VirelEngine", "MonoBehaviour", core.monoBehaviour},
        {"VirelEngine", "VirelEngine", "Object", core.object},
        // The fallback serves the umbrella only, and reaches the script assembly too.
        {"VirelEngine.dll", "Game", "Mover", game.mover},
        {"VirelEngine.CoreModule.dll", "Game", "Mover", nullptr},
        {"mscorlib.dll", "System", "Object", ozmirt::CorlibClass("System", "Object")},
        {"mscorlib", "System", "Int32", ozmirt::CorlibClass("System", "Int32")},
        {"mscorlib.dll", "Game", "Mover", nullptr},
    };
    // The rows share one expectation, so the streamed text is what tells which of them failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, m_Manager->FindClass(c.assembly, c.nameSpace, c.name))
            << c.assembly << " " << c.nameSpace << "." << c.name;
}

TEST_F(ScriptManagerTest, UmbrellaLookupReachesAssembliesPastAnySlotCount)
{
    // A project listing many assemblies (here 60 slots, most of them empty) still finds a class
    // asked of the umbrella in the last one.
    const dynamic_array<core::string> saved = m_Manager->GetAssemblyNames();
    dynamic_array<core::string> names;
    names.push_back(saved[0]);
    names.push_back(saved[1]);
    // Two names are in already, so this adds empty ones at indices 2 to 58. The script assembly
    // pushed next lands at index 59, the last of 60 slots.
    names.resize_initialized(59, core::string());
    names.push_back(core::string(ozmirt_image_get_name(m_Classes->game.image)));
    // The saved list has to be a copy: a reference to the manager's own list would change here,
    // and there would be nothing to restore from.
    m_Manager->SetAssemblyNames(names);
    // The images are made from the names when the assemblies are loaded, so a change of names is
    // followed by a load, here and when the old list is put back.
    m_Manager->LoadAssemblies();
    ASSERT_EQ(60u, m_Manager->GetImages().size());
    EXPECT_EQ(m_Classes->game.mover, m_Manager->FindClass("VirelEngine.dll", "Game", "Mover"));
    // Restores the four-slot layout. The check of slot 3 afterwards confirms that the script
    // assembly is back where the slot test expects it.
    m_Manager->SetAssemblyNames(saved);
    m_Manager->LoadAssemblies();
    EXPECT_EQ(m_Classes->game.image, m_Manager->GetImages()[3]);
}

TEST_F(ScriptManagerTest, NativeTypesMapToTheirOwnOrNearestBaseClass)
{
    const CoreClasses& core = m_Classes->core;
    struct Case
    {
        const TypeRecord* type;
        OzmirtClass* expected;
    };
    // The rows cover three outcomes: a type with a managed class of its own, one that takes the
    // class of its direct base, and one for which nothing closer than Object is found.
    const Case cases[] = {
        {Transform::GetTypeStatic(), core.transform},
        {MonoBehaviour::GetTypeStatic(), core.monoBehaviour},
        {GameObject::GetTypeStatic(), core.gameObject},
        // Behaviour is described; an internal manager type maps to the managed Object.
        {Behaviour::GetTypeStatic(), core.behaviour},
        {MonoManager::GetTypeStatic(), core.object},
        // MonoScript has no class of its own: its base TextAsset has.
        {MonoScript::GetTypeStatic(), core.textAsset},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, m_Manager->ClassForNativeType(c.type)) << c.type->className;
    // A null type yields null and does not fall back to Object, so a caller can tell "no type"
    // from "a type without its own class".
    EXPECT_EQ(nullptr, m_Manager->ClassForNativeType(nullptr));
}

// The way back is strict where ClassForNativeType is lenient: it does not climb to a base. Mover
// derives from MonoBehaviour and still yields null here, while NativeTypeByClassName answers
// MonoBehaviour for the same class. Code that picks a type to create needs that other method.
TEST_F(ScriptManagerTest, ClassesMapBackToExactlyTheirNativeType)
{
    const CoreClasses& core = m_Classes->core;
    TypeRegistry* registry = GetTypeRegistry();
    // An ASSERT, because the registry is dereferenced further down.
    ASSERT_NE(nullptr, registry);
    EXPECT_EQ(Transform::GetTypeStatic(), m_Manager->NativeTypeForClass(core.transform));
    EXPECT_EQ(MonoBehaviour::GetTypeStatic(), m_Manager->NativeTypeForClass(core.monoBehaviour));
    // Script classes and classes of no native type have none.
    EXPECT_EQ(nullptr, m_Manager->NativeTypeForClass(m_Classes->game.mover));
    EXPECT_EQ(nullptr, m_Manager->NativeTypeForClass(core.scriptableObject));
    // Message parameter types.
    EXPECT_EQ(registry->FindByPersistentId(100000),
              m_Manager->NativeTypeForClass(ozmirt::CorlibClass("System", "Int32")));
    EXPECT_EQ(registry->FindByPersistentId(100001),
              m_Manager->NativeTypeForClass(ozmirt::CorlibClass("System", "Boolean")));
    EXPECT_EQ(registry->FindByPersistentId(100002),
              m_Manager->NativeTypeForClass(ozmirt::CorlibClass("System", "Single")));
}

TEST_F(ScriptManagerTest, NativeTypeToCreateFollowsTheScriptKinds)
{
    const CoreClasses& core = m_Classes->core;
    const GameClasses& game = m_Classes->game;
    struct Case
    {
        OzmirtClass* klass;
        const TypeRecord* expected;
    };
    // One native type, MonoBehaviour, backs both scripts that sit on a game object and free script
    // objects, which is why Settings and ScriptableObject expect it too. Plain has no engine class
    // above it and yields null, as does a null class.
    const Case cases[] = {
        {game.mover, MonoBehaviour::GetTypeStatic()},
        {game.settings, MonoBehaviour::GetTypeStatic()},
        {core.scriptableObject, MonoBehaviour::GetTypeStatic()},
        {core.transform, Transform::GetTypeStatic()},
        // Named like a native non-script type but a script: refused, its parent taken.
        {game.fakeTransform, MonoBehaviour::GetTypeStatic()},
        {game.plain, nullptr},
        {nullptr, nullptr},
    };
    // The table ends with a null class, so the failure text tests for null before it asks for a
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, m_Manager->NativeTypeByClassName(c.klass))
            << (c.klass != nullptr ? ManagedRuntime::GetClassName(c.klass) : "null");
}

TEST_F(ScriptManagerTest, CommonClassesComeFromTheCoreLibraryAndEngineImage)
{
    const ScriptingManagerCommonClasses& common = GetScriptingManagerCommonClasses();
    EXPECT_EQ(m_Classes->core.image, common.engineImage);
    EXPECT_EQ(ozmirt::CorlibClass("System", "Object"), common.systemObject);
    EXPECT_EQ(ozmirt::CorlibClass("System", "Int32"), common.int32);
    EXPECT_EQ(ozmirt::CorlibClass("System", "String"), common.string);
    // The array class below is derived from this one, so the test stops here if it is missing.
    ASSERT_NE(nullptr, common.floatClass);
    // The expected value is the runtime's own one-dimensional array class for float. Comparing
    // pointers works because the runtime is expected to give one class per element type and rank.
    EXPECT_EQ(ManagedRuntime::GetArrayClass(common.floatClass, 1), common.floatArray);
    // Every core-library entry is found, so a start-up logs none of them as missing.
    struct Entry
    {
        const char* name;
        // An untyped pointer lets classes and methods share the table; the last three entries are
        // methods.
        const void* found;
    };
    const Entry entries[] = {
        {"Enum", common.systemEnum},
        {"IEnumerator", common.iEnumerator},
        {"Type", common.systemType},
        {"ValueType", common.valueType},
        {"Attribute", common.attribute},
        {"FixedBufferAttribute", common.fixedBufferAttribute},
        {"IntPtr", common.intPtr},
        {"UInt16", common.uInt16},
        {"UInt32", common.uInt32},
        {"UInt64", common.uInt64},
        {"Int16", common.int16},
        {"Int64", common.int64},
        {"Boolean", common.boolean},
        {"MulticastDelegate", common.multicastDelegate},
        {"AttributeUsageAttribute", common.attributeUsageAttribute},
        {"Hashtable", common.hashtable},
        {"ArrayList", common.arrayList},
        {"DateTime", common.dateTime},
        {"IDictionary", common.iDictionary},
        {"IList", common.iList},
        {"SByte", common.sByte},
        {"Byte", common.byte},
        {"Char", common.charClass},
        {"Double", common.doubleClass},
        {"IEnumerator.MoveNext", common.iEnumeratorMoveNext},
        {"IEnumerator.get_Current", common.iEnumeratorGetCurrent},
        {"IDisposable.Dispose", common.iDisposableDispose},
    };
    for (const Entry& entry : entries)
        EXPECT_NE(nullptr, entry.found) << entry.name;
    // Being found does not prove that an entry is the right class. These two relations tie four
    // entries together: if ArrayList and Hashtable were swapped, both checks would fail.
    EXPECT_TRUE(ManagedRuntime::IsSubclassOf(common.arrayList, common.iList));
    EXPECT_TRUE(ManagedRuntime::IsSubclassOf(common.hashtable, common.iDictionary));
}

TEST_F(ScriptManagerTest, EachStartUpAfterTheAssembliesInitialisesTheClassLibraryOnce)
{
    // By now the fixture's manager has been through a start-up, so the count is at least one. The
    // exact number depends on what ran before, so the test measures the difference.
    EXPECT_GE(ClassLibraryInitializations(), 1);
    const int before = ClassLibraryInitializations();
    {
        // The stand-in core module lacks classes the caches look up; those lines are not checked.
        ConsoleCapture quiet;
        m_Manager->InitializeAfterAssembliesLoaded();
    }
    EXPECT_EQ(before + 1, ClassLibraryInitializations());
}

TEST_F(ScriptManagerTest, ScriptCacheRegistryKeepsOneEntryPerClassUntilTheLastOutsideReference)
{
    const size_t before = m_Manager->GetScriptCacheCount();
    MonoScriptCache* first = MonoScriptCache::Acquire(m_Classes->game.otherMover, 0);
    // The second Acquire returns the same record and takes another reference on it. That makes two
    // references held here, and each needs its own Release.
    MonoScriptCache* second = MonoScriptCache::Acquire(m_Classes->game.otherMover, 0);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, m_Manager->FindScriptCache(MonoScriptCache::KeyForClass(m_Classes->game.otherMover)));
    EXPECT_EQ(before + 1, m_Manager->GetScriptCacheCount());
    // Registering another record for the same key keeps the first.
    EXPECT_EQ(first, m_Manager->RegisterScriptCache(first));

    MonoScriptCache::Release(second);
    // One outside reference is left, so the entry must still be found. Reading the key from the
    // record is allowed at this point because it is still alive.
    EXPECT_EQ(first, m_Manager->FindScriptCache(first->GetKey()));
    MonoScriptCache::Release(first);
    // The last Release may have freed the record, so the key is computed from the class again and
    // not read through first.
    EXPECT_EQ(nullptr, m_Manager->FindScriptCache(MonoScriptCache::KeyForClass(m_Classes->game.otherMover)));
    EXPECT_EQ(before, m_Manager->GetScriptCacheCount());
}

// Objects outlive the script manager's slot (taken out of the table before its managers go):
// a cache acquired then is the caller's alone, so its one Release frees it.
TEST_F(ScriptManagerTest, ScriptCacheAcquiredWithoutAManagerInItsSlotIsTheCallersAlone)
{
    const size_t before = m_Manager->GetScriptCacheCount();
    // The slot is empty just for the one Acquire. The manager itself lives on and stays reachable
    // through m_Manager.
    SetManagerInTable(ManagerContext::kMonoManager, nullptr);
    MonoScriptCache* cache = MonoScriptCache::Acquire(m_Classes->game.otherMover, 0);
    // Put back before the assertion that follows: a failing ASSERT leaves the test at once, and
    // the table would then stay without its manager.
    SetManagerInTable(ManagerContext::kMonoManager, m_Manager);
    ASSERT_NE(nullptr, cache);
    EXPECT_EQ(1, cache->GetReferenceCount());
    // Putting the manager back does not enter the cache afterwards: neither the lookup by key nor
    // the count sees it.
    EXPECT_EQ(nullptr, m_Manager->FindScriptCache(cache->GetKey()));
    EXPECT_EQ(before, m_Manager->GetScriptCacheCount());
    MonoScriptCache::Release(cache);
}

TEST_F(ScriptManagerTest, ScriptsAreFoundByClass)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoScript* other = Script(m_Classes->game.otherMover);
    EXPECT_EQ(mover, m_Manager->FindScriptByClass(m_Classes->game.mover));
    EXPECT_EQ(other, m_Manager->FindScriptByClass(m_Classes->game.otherMover));
    // This class exists but no script asset was made for it. That is answered with null, just as a
    // null class is.
    EXPECT_EQ(nullptr, m_Manager->FindScriptByClass(m_Classes->game.moreSettings));
    EXPECT_EQ(nullptr, m_Manager->FindScriptByClass(nullptr));
}

TEST_F(ScriptManagerTest, ScriptsAreFoundByNameSplitAtTheLastDot)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    MonoScript* other = Script(m_Classes->game.otherMover);
    MonoScript* deep = Script(m_Classes->game.deepMover);
    struct Case
    {
        const char* name;
        MonoScript* expected;
    };
    // Everything before the last dot is the namespace: "Game.Deep.Mover" asks for Mover in
    // Game.Deep, while "Deep.Mover" asks for a namespace that no script here has. "Game.Settings"
    // names a real class without a script asset, and "Game." leaves an empty class name.
    const Case cases[] = {
        {"Game.Mover", mover},   {"Other.Mover", other},     {"Game.Deep.Mover", deep},
        {"Deep.Mover", nullptr}, {"Game.Settings", nullptr}, {"Game.", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, m_Manager->FindScriptByName(c.name)) << c.name;

    // Without a dot the class name alone decides: the first script of the list, which is kept
    // sorted by instance id.
    MonoScript* first = m_Manager->FindScriptByName("Mover");
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("Mover", first->GetScriptClassName().c_str());
    // This checks the order and not which script was found, because the list may hold a Mover from
    // elsewhere. Whichever comes first must not have a higher id than these three.
    for (MonoScript* script : {mover, other, deep})
        EXPECT_LE(first->GetInstanceID(), script->GetInstanceID());
}

TEST_F(ScriptManagerTest, DeletedScriptsAreSkippedByTheLookups)
{
    MonoScript* mover = Script(m_Classes->game.mover);
    // Read while the script is alive, since the pointer is of no use after the delete.
    const int32_t id = mover->GetInstanceID();
    // Emptied before the delete, so that the fixture is not left with a pointer to a deleted
    // script.
    m_Made.clear();
    Object::Delete(mover);
    const dynamic_array<int32_t>& scripts = m_Manager->GetScripts();
    // Deleting a script does not take its id out of the list. The lookups therefore have to turn
    // each id into an object and pass over those that no longer have one.
    EXPECT_NE(scripts.end(), std::find(scripts.begin(), scripts.end(), id));
    MonoScript* found = m_Manager->FindScriptByName("Game.Mover");
    // Another live asset for the same class would be a valid answer, so the test rules out just
    // the deleted id.
    EXPECT_TRUE(found == nullptr || found->GetInstanceID() != id);
}

// Managers beside the fixture's (the table keeps pointing at that one), for the stored form
// and the loading rules.
class DetachedManagerTest : public ScriptManagerTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because MakeDetachedManager writes m_Manager back
        // into the table.
        ScriptManagerTest::SetUp();
        m_Stored = MakeDetachedManager();
        m_Loaded = MakeDetachedManager();
    }
    void TearDown() override
    {
        Object::Delete(m_Stored);
        Object::Delete(m_Loaded);
        ScriptManagerTest::TearDown();
    }
    MonoManager* MakeDetachedManager()
    {
        MonoManager* manager = Object::Produce<MonoManager>();
        // Written after Produce, so that whatever creating a manager does to the slot, table
        // lookups reach the fixture's manager again.
        SetManagerInTable(ManagerContext::kMonoManager, m_Manager);
        return manager;
    }

    MonoManager* m_Stored = nullptr;
    MonoManager* m_Loaded = nullptr;
};

TEST_F(DetachedManagerTest, StreamedFormRoundTripsScriptsNamesAndTypes)
{
    for (int32_t id : {-40, -12, 6})
        m_Stored->AddScript(id);
    dynamic_array<core::string> names(kMemTempAlloc);
    names.push_back(core::string("A.dll"));
    // The empty name in the middle must survive the trip, because a name's position decides its
    // image slot.
    names.push_back(core::string());
    names.push_back(core::string("Game.dll"));
    m_Stored->SetAssemblyNames(names);
    dynamic_array<int32_t> types(kMemTempAlloc);
    types.push_back(2);
    types.push_back(16);
    m_Stored->SetAssemblyTypes(types);

    const std::vector<uint8_t> bytes = WriteObject(*m_Stored, 0);
    // count, then (file id, path id) per script with no padding; without file conversion the
    // instance id is the file id and the path id is 0.
    ASSERT_GE(bytes.size(), 4u + 3u * 12u);
    int32_t count = 0;
    memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(3, count);
    int32_t fileId = 0;
    // Starts at -1 so that the expected 0 has to come from the bytes.
    int64_t pathId = -1;
    // This reads the second script: its entry starts at 4 + 12 = 16, with the file id at 16 and
    // the path id at 20. Offset 20 is not a multiple of eight, so the values are copied out and
    // not read through a cast pointer.
    memcpy(&fileId, bytes.data() + 4 + 12, 4);
    memcpy(&pathId, bytes.data() + 4 + 12 + 4, 8);
    EXPECT_EQ(-12, fileId);
    EXPECT_EQ(0, pathId);
    // "A.dll" has five characters, so a total divisible by four means that text is padded.
    EXPECT_EQ(0u, bytes.size() % 4);

    ASSERT_TRUE(ReadObject(*m_Loaded, bytes, 0));
    ASSERT_EQ(3u, m_Loaded->GetScripts().size());
    EXPECT_EQ(-40, m_Loaded->GetScripts()[0]);
    EXPECT_EQ(6, m_Loaded->GetScripts()[2]);
    ASSERT_EQ(3u, m_Loaded->GetAssemblyNames().size());
    EXPECT_STREQ("A.dll", m_Loaded->GetAssemblyNames()[0].c_str());
    EXPECT_TRUE(m_Loaded->GetAssemblyNames()[1].empty());
    EXPECT_STREQ("Game.dll", m_Loaded->GetAssemblyNames()[2].c_str());
    ASSERT_EQ(2u, m_Loaded->GetAssemblyTypes().size());
    EXPECT_EQ(16, m_Loaded->GetAssemblyTypes()[1]);
}

TEST_F(DetachedManagerTest, TypeTreeNamesTheScriptSet)
{
    TypeTree tree;
    DescribeObject(*m_Stored, tree, 0);
    TypeTreeIterator root = tree.Root();
    ASSERT_FALSE(root.IsNull());
    EXPECT_STREQ("MonoManager", root.Type());
    EXPECT_EQ(MonoManager::kTypeVersion, root.GetNode()->m_Version);
    const std::vector<std::string> fields = ChildNames(tree, "");
    // The order of the fields matters as much as their names, since the streamed bytes follow it.
    ASSERT_EQ(3u, fields.size());
    EXPECT_EQ("m_Scripts", fields[0]);
    EXPECT_EQ("m_AssemblyNames", fields[1]);
    EXPECT_EQ("m_AssemblyTypes", fields[2]);
    TypeTreeIterator scripts = root.Children();
    EXPECT_STREQ("set", scripts.Type());
    TypeTreeIterator array = scripts.Children();
    EXPECT_STREQ("Array", array.Name());
    const std::vector<std::string> element = ChildNames(tree, "m_Scripts/Array");
    ASSERT_EQ(2u, element.size());
    // The first child of an array node is its size, so Next steps over that to the element.
    EXPECT_STREQ("PPtr<MonoScript>", array.Children().Next().Type());
}

TEST_F(DetachedManagerTest, CheckedReadRestoresTheSortedSet)
{
    // Added with the larger id first, so the order checked after the read is the sorted one and
    // not the order of adding.
    for (int32_t id : {30, -8})
        m_Stored->AddScript(id);
    TypeTree tree;
    DescribeObject(*m_Stored, tree, 0);
    const std::vector<uint8_t> bytes = WriteObject(*m_Stored, 0);
    ReadObjectChecked(*m_Loaded, tree, bytes, 0);
    ASSERT_EQ(2u, m_Loaded->GetScripts().size());
    EXPECT_EQ(-8, m_Loaded->GetScripts()[0]);
    EXPECT_EQ(30, m_Loaded->GetScripts()[1]);
}

TEST_F(DetachedManagerTest, TruncatedDataIsRefusedWithoutLosingTheRest)
{
    for (int32_t id : {30, -8})
        m_Stored->AddScript(id);
    std::vector<uint8_t> bytes = WriteObject(*m_Stored, 0);
    // Ten bytes hold the count, the first file id and two of the eight bytes of its path id, so
    // the data ends inside the first entry while the count still promises two.
    bytes.resize(10);
    ConsoleCapture console;
    EXPECT_FALSE(ReadObject(*m_Loaded, bytes, 0));
    EXPECT_TRUE(console.Contains("Position out of bounds"));
    // Whatever was read is a sorted set; nothing crashed.
    const dynamic_array<int32_t>& scripts = m_Loaded->GetScripts();
    EXPECT_TRUE(std::is_sorted(scripts.begin(), scripts.end()));
}
TEST_F(DetachedManagerTest, AssemblyWithoutExtensionIsLoadedByItsDllName)
{
    MonoManager& manager = *m_Loaded;
    dynamic_array<core::string> names(kMemTempAlloc);
    names.push_back(core::string("ScriptsGame"));
    names.push_back(core::string("NoSuchAssembly"));
    manager.SetAssemblyNames(names);
    ConsoleCapture console;
    manager.LoadAssemblies();
    // A name that cannot be loaded keeps its slot with null in it, by the same rule as an empty
    // name.
    ASSERT_EQ(2u, manager.GetImages().size());
    EXPECT_EQ(m_Classes->game.image, manager.GetImages()[0]);
    EXPECT_EQ(nullptr, manager.GetImages()[1]);
    // A missing assembly is not reported.
    EXPECT_EQ(0u, console.Size());
}

TEST_F(DetachedManagerTest, ScriptListStaysSortedWithoutDuplicates)
{
    MonoManager& manager = *m_Loaded;
    // 40 and 8 are given twice and take one place each, so six calls leave four ids.
    for (int32_t id : {40, -12, 8, 40, -30, 8})
        manager.AddScript(id);
    // Zero is the id of no object and is dropped, which the count of four below confirms.
    manager.AddScript(0);
    const dynamic_array<int32_t>& scripts = manager.GetScripts();
    ASSERT_EQ(4u, scripts.size());
    EXPECT_EQ(-30, scripts[0]);
    EXPECT_EQ(-12, scripts[1]);
    EXPECT_EQ(8, scripts[2]);
    EXPECT_EQ(40, scripts[3]);
    manager.RemoveScript(8);
    // 9 was never added, so this call changes nothing and the three ids left are -30, -12 and 40.
    manager.RemoveScript(9);
    EXPECT_EQ(3u, manager.GetScripts().size());
}

} // namespace
