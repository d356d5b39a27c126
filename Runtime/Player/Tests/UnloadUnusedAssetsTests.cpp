/*
 * Runs the unused-asset pass over small object graphs and checks which objects survive, what it
 * logs and how it treats untraced classes. A test builds its graph with Make and MakeGameObject,
 * links objects through m_Reference, notes pointers and ids, then calls Unload and looks the ids
 * up again. Objects made by a test are really deleted by the pass, so nothing may be read through
 * their pointers afterwards unless the id still resolves. Teardown works from recorded ids for the
 * same reason and removes whatever survived.
 */
#include "Runtime/Player/UnloadUnusedAssets.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/Testing/UnloadKeeper.h"
#include "Runtime/Player/Tests/DestructionTestClasses.h"
#include "Runtime/Player/Tests/UnloadTestClasses.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace unloadtest
{
VIREL_IMPLEMENT_OBJECT_CLASS(ReferenceProbe, "", 93101)
VIREL_IMPLEMENT_SERIALIZE(ReferenceProbe)
VIREL_IMPLEMENT_OBJECT_CLASS(AssetProbe, "", 93102)
VIREL_IMPLEMENT_SERIALIZE(AssetProbe)
VIREL_IMPLEMENT_OBJECT_CLASS(ReferenceComponent, "", 93103)
VIREL_IMPLEMENT_SERIALIZE(ReferenceComponent)

template <typename TransferFunction> void ReferenceProbe::Transfer(TransferFunction& transfer)
{
    // The base class's data goes first, then the one reference this class adds, which the tests
    // use as an edge of the graph.
    Super::Transfer(transfer);
    transfer.Transfer(m_Reference, "m_Reference");
}
// The reference is transferred just as in ReferenceProbe. What stops the pass from following it is
// the class's HasAssetClassFlag answer, not a missing field here.
template <typename TransferFunction> void AssetProbe::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Reference, "m_Reference");
}
template <typename TransferFunction> void ReferenceComponent::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Reference, "m_Reference");
}
} // namespace unloadtest

void RegisterUnloadTestClasses(TypeRegistry& registry)
{
    unloadtest::ReferenceProbe::RegisterClassType(registry);
    unloadtest::AssetProbe::RegisterClassType(registry);
    unloadtest::ReferenceComponent::RegisterClassType(registry);
}

namespace
{
using namespace unloadtest;

// Everything that lives when a test starts belongs to the suites around it and is kept
// (UnloadKeeper).
class UnloadUnusedAssetsTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Both lists hold ids because the pass, or an earlier step of this loop, may already have
        // deleted an object; an id that no longer resolves is skipped.
        for (int32_t id : m_GameObjectIds)
            if (Object* gameObject = Object::IDToPointer(id))
                DestroyObjectImmediate(gameObject);
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
            {
                // Tests set hide flag 32 to make an object a root, so the flags are cleared before
                // the delete.
                object->SetHideFlags(0);
                Object::Delete(object);
            }
        // What the pass deleted is gone from the deletion thread too.
        StopBatchDeleteThread();
        // The thread is started again so that later tests find it running.
        StartBatchDeleteThread();
    }

    // The persistent flag marks the object as an asset. The id is recorded at once, while the
    // object is certain to exist, so that teardown can find it if it survives.
    template <typename T> T* Make(bool persistent = false)
    {
        T* object = Object::Produce<T>();
        object->SetIsPersistent(persistent);
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    // Game objects get their own list because teardown destroys them through
    // DestroyObjectImmediate instead of a plain delete.
    GameObject* MakeGameObject(const char* name, std::initializer_list<const char*> components)
    {
        GameObject* gameObject = CreateGameObject(name, components);
        m_GameObjectIds.push_back(gameObject->GetInstanceID());
        return gameObject;
    }
    // The console lines of one pass.
    std::vector<std::string> Unload(int mode = 0)
    {
        // The capture lives just for this call, so the returned lines are those written during the
        // pass.
        ConsoleCapture console;
        UnloadUnusedAssets(mode);
        std::vector<std::string> lines;
        for (const auto& write : console.Writes())
            lines.push_back(write.text);
        return lines;
    }
    // The pointer is compared and not dereferenced, so it may belong to an object that has been
    // deleted. The lookup must give back that very object; another one under the same id would not
    // count.
    static bool Alive(const Object* object, int32_t id)
    {
        return object != nullptr && Object::IDToPointer(id) == object;
    }

    // The keeper is built with the fixture, before the test body makes anything, so the objects
    // under test are not among those it holds.
    UnloadKeeper m_Keeper;
    std::vector<int32_t> m_Made;
    std::vector<int32_t> m_GameObjectIds;
};

// Takes the id while the object is still alive; after the pass it could no longer be read from a
// deleted object.
struct Tracked
{
    Object* object;
    int32_t id;
    explicit Tracked(Object* o) : object(o), id(o->GetInstanceID()) {}
};
} // namespace

TEST_F(UnloadUnusedAssetsTest, WithNothingToUnloadItReportsZeroAndTheTimings)
{
    const std::vector<std::string> lines = Unload();
    ASSERT_EQ(2u, lines.size());
    char expected[160];
    // The count is read after the pass, since the message reports the objects that remain.
    std::snprintf(expected, sizeof(expected),
                  "\nUnloading 0 unused Assets to reduce memory usage. Loaded Objects now: %d.\n",
                  static_cast<int>(Object::GetRegisteredObjectCount()));
    EXPECT_EQ(expected, lines[0]);
    // A find result of 0 means that the line starts with "Total: ". The timings differ from run to
    // run, so just the labels around them are compared.
    EXPECT_EQ(0u, lines[1].find("Total: ")) << lines[1];
    for (const char* part : {" ms (FindLiveObjects: ", " ms CreateObjectMapping: ", " ms MarkObjects: ",
                             " ms  DeleteObjects: ", " ms)\n\n"})
        EXPECT_NE(std::string::npos, lines[1].find(part)) << part;
}

TEST_F(UnloadUnusedAssetsTest, WhatNothingReachesGoesAndWhatARootReachesStays)
{
    // kept (hide flag 32) -> a -> b; the untraced asset keeps itself but not what it names.
    ReferenceProbe* kept = Make<ReferenceProbe>();
    kept->SetHideFlags(32);
    ReferenceProbe* a = Make<ReferenceProbe>(true);
    ReferenceProbe* b = Make<ReferenceProbe>();
    AssetProbe* asset = Make<AssetProbe>(true);
    ReferenceProbe* behindAsset = Make<ReferenceProbe>();
    ReferenceProbe* unreferenced = Make<ReferenceProbe>(true);
    // Being non-persistent does not make a plain object a root; that holds for scene game objects,
    // as the next test shows.
    ReferenceProbe* unreferencedRuntime = Make<ReferenceProbe>();
    // A cycle that nothing reaches goes as a whole.
    ReferenceProbe* cycleA = Make<ReferenceProbe>();
    ReferenceProbe* cycleB = Make<ReferenceProbe>();
    kept->m_Reference = a;
    a->m_Reference = b;
    // This makes the surviving chain kept, a, b, asset. The asset is reached through b, but
    // behindAsset is named by the asset alone and its class is not traced, so it goes.
    b->m_Reference = asset;
    asset->m_Reference = behindAsset;
    cycleA->m_Reference = cycleB;
    cycleB->m_Reference = cycleA;
    // Ids have to be collected before Unload, which deletes five of these objects.
    const Tracked stays[] = {Tracked(kept), Tracked(a), Tracked(b), Tracked(asset)};
    const Tracked goes[] = {Tracked(behindAsset), Tracked(unreferenced), Tracked(unreferencedRuntime), Tracked(cycleA),
                            Tracked(cycleB)};
    const size_t before = Object::GetRegisteredObjectCount();

    const std::vector<std::string> lines = Unload();
    for (const Tracked& t : stays)
        EXPECT_TRUE(Alive(t.object, t.id)) << t.id;
    for (const Tracked& t : goes)
        EXPECT_EQ(nullptr, Object::IDToPointer(t.id)) << t.id;
    ASSERT_EQ(2u, lines.size());
    char expected[160];
    // The five are behindAsset, the two unreferenced probes and the two halves of the cycle. With
    // 100 objects registered before the pass, the line would report 95.
    std::snprintf(expected, sizeof(expected),
                  "\nUnloading 5 unused Assets to reduce memory usage. Loaded Objects now: %d.\n",
                  static_cast<int>(before - 5));
    EXPECT_EQ(expected, lines[0]);
}

TEST_F(UnloadUnusedAssetsTest, SceneObjectsStayAndTheAssetsTheirComponentsNameStayWithThem)
{
    // A scene object (not persistent) keeps what its component names; a persistent game object
    // (a prefab asset) goes with its components unless something names one of them.
    GameObject* scene = MakeGameObject("Scene", {"Transform", "ReferenceComponent"});
    ReferenceProbe* named = Make<ReferenceProbe>(true);
    scene->QueryComponent<ReferenceComponent>()->m_Reference = named;
    // Nothing names this one; it stays purely because it is a scene object.
    GameObject* loose = MakeGameObject("Loose", {"Transform"});

    GameObject* prefab = MakeGameObject("Prefab", {"Transform", "ReferenceComponent"});
    GameObject* child = MakeGameObject("PrefabChild", {"Transform"});
    // Parenting makes the child part of the prefab's hierarchy, and no reference from outside
    // reaches either of them, so both go.
    child->QueryComponent<Transform>()->SetParent(prefab->QueryComponent<Transform>());
    GameObject* keptPrefab = MakeGameObject("KeptPrefab", {"Transform", "ReferenceComponent"});
    // New game objects start as scene objects. The flag is set on the components too, so that the
    // whole prefab counts as an asset.
    for (GameObject* asset : {prefab, child, keptPrefab})
    {
        asset->SetIsPersistent(true);
        for (size_t i = 0; i < asset->GetComponentCount(); ++i)
            asset->GetComponentAtIndex(i).SetIsPersistent(true);
    }
    // The scene names the kept prefab's component, not the game object.
    named->m_Reference = keptPrefab->QueryComponent<ReferenceComponent>();

    const Tracked stays[] = {Tracked(scene),      Tracked(scene->QueryComponent<ReferenceComponent>()),
                             Tracked(named),      Tracked(loose),
                             Tracked(keptPrefab), Tracked(keptPrefab->QueryComponent<Transform>())};
    const Tracked goes[] = {Tracked(prefab), Tracked(prefab->QueryComponent<Transform>()),
                            Tracked(prefab->QueryComponent<ReferenceComponent>()), Tracked(child),
                            Tracked(child->QueryComponent<Transform>())};
    Unload();
    for (const Tracked& t : stays)
        EXPECT_TRUE(Alive(t.object, t.id)) << t.id;
    for (const Tracked& t : goes)
        EXPECT_EQ(nullptr, Object::IDToPointer(t.id)) << t.id;
}

TEST_F(UnloadUnusedAssetsTest, FindLiveObjectsCallbacksKeepWhatTheyMark)
{
    ReferenceProbe* held = Make<ReferenceProbe>(true);
    ReferenceProbe* behind = Make<ReferenceProbe>(true);
    held->m_Reference = behind;
    const Tracked heldT(held), behindT(behind);
    // A static can be used in the lambda without a capture, and a lambda without captures converts
    // to a plain function pointer. The id is assigned in a separate statement because a static's
    // initializer runs once, even if the test is repeated in the same process.
    static int32_t s_Held = 0;
    s_Held = held->GetInstanceID();
    auto keep = [](void* collector) { MarkInstanceIdLive(collector, s_Held); };
    GetGlobalCallbackTable().findLiveObjects.Register(keep);
    Unload();
    GetGlobalCallbackTable().findLiveObjects.Unregister(keep);
    EXPECT_TRUE(Alive(heldT.object, heldT.id));
    // Marking held also has its reference followed, so behind survives without being marked
    // itself.
    EXPECT_TRUE(Alive(behindT.object, behindT.id));
    // A mark counts for a single pass. With the callback unregistered nothing reaches held, and
    // behind goes with it.
    Unload();
    EXPECT_EQ(nullptr, Object::IDToPointer(heldT.id));
    EXPECT_EQ(nullptr, Object::IDToPointer(behindT.id));
}

TEST_F(UnloadUnusedAssetsTest, TracingNeverLoadsAnObject)
{
    // A reference to an id that is not loaded stays unresolved: the count does not change and
    // the error about loading during the pass is not logged.
    ReferenceProbe* kept = Make<ReferenceProbe>();
    // The flag makes this object a root, so its dangling reference really is traced.
    kept->SetHideFlags(32);
    PPtr<Object> missing;
    missing.SetInstanceID(987654);
    kept->m_Reference = missing;
    const size_t before = Object::GetRegisteredObjectCount();
    const std::vector<std::string> lines = Unload();
    EXPECT_EQ(before, Object::GetRegisteredObjectCount());
    // Two lines are the normal report, so an extra message from the pass would already fail here.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(std::string::npos, lines[0].find("incorrect")) << lines[0];
}

TEST(UntracedClassSet, IsSizedByTheRegistryAndAnswersForEveryClass)
{
    // The set has a place for every class the registry numbered; a class's answer is its flag.
    const TypeRegistry& registry = *GetTypeRegistry();
    // A count above zero shows that the classes have been numbered, which the set's size depends
    // on.
    ASSERT_GT(registry.GetRuntimeTypeCount(), 0u);
    AssetProbe* asset = Object::Produce<AssetProbe>();
    ReferenceProbe* probe = Object::Produce<ReferenceProbe>();
    EXPECT_TRUE(IsUntracedClass(*asset));
    EXPECT_FALSE(IsUntracedClass(*probe));
    // The answers are kept per class: asked again, they do not change.
    EXPECT_TRUE(IsUntracedClass(*asset));
    EXPECT_FALSE(IsUntracedClass(*probe));
    // There is no fixture here, so the test deletes its own objects.
    Object::Delete(asset);
    Object::Delete(probe);
}
