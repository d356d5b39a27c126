/*
 * Tests how the type registry records classes, numbers them, answers derivation and lookup
 * questions, hands out placeholder records for unknown ids and runs class callbacks. Most tests
 * use a registry and records of their own, so they can add conflicting classes freely; the last
 * one reads the engine-wide registry. Numbering is a step of its own: indices, descendant counts
 * and derivation are checked after InitializeRuntimeTypes, while lookups by name and id work right
 * after registration. Log output is collected by a console hook into a static list.
 */
#include "Runtime/Objects/TypeRegistry.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ObjectRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Static because the console hook is a plain function with no way to receive a pointer to a
// capture object.
std::vector<std::string> s_RegistryLogged;

// Formats the message into a fixed buffer; vsnprintf cuts longer text to 1023 characters and still
// terminates it.
bool CaptureRegistryLog(int, const char* format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    s_RegistryLogged.push_back(text);
    return false;
}

// Installs the hook for the length of a scope. Two captures must not overlap: they would share one
// list, and the first to end would remove the hook for both.
struct LogCapture
{
    LogCapture()
    {
        s_RegistryLogged.clear();
        SetConsoleHook(CaptureRegistryLog);
    }
    ~LogCapture() { SetConsoleHook(nullptr); }
    // Counts the logged messages that contain the text, so a message holding it twice still counts
    // once.
    size_t CountContaining(const char* text) const
    {
        size_t count = 0;
        for (const std::string& line : s_RegistryLogged)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
};

// Each callback adds a number of its own: 1 and 2 for the initializers, 11 for the
// post-initializer, 21 and 22 for the cleanups. The list then shows the sequence of the calls.
std::vector<int> s_CallOrder;
void InitA()
{
    s_CallOrder.push_back(1);
}
void InitB()
{
    s_CallOrder.push_back(2);
}
void PostA()
{
    s_CallOrder.push_back(11);
}
void CleanupA()
{
    s_CallOrder.push_back(21);
}
void CleanupB()
{
    s_CallOrder.push_back(22);
}

// A registry of its own over records of its own: the engine-wide registry is left alone.
class TypeRegistryTest : public testing::Test
{
protected:
    struct Class
    {
        const char* name;
        int32_t id;
        int base; // index into the table, -1 for none
        bool isAbstract;
    };

    // These values index both kClasses and m_Records, so a new class needs its entry here and its
    // row below at the same place.
    enum
    {
        kObject,
        kEditorExtension,
        kComponent,
        kTransform,
        kRectTransform,
        kBehaviour,
        kAudioBehaviour,
        kAudioListener,
        kCollider,
        kSphereCollider,
        kMeshCollider,
        kBoxCollider,
        kCapsuleCollider,
        kClassCount
    };

    const Class kClasses[kClassCount] = {
        {"Object", 0, -1, true},
        {"EditorExtension", 18, kObject, true},
        {"Component", 2, kEditorExtension, false},
        {"Transform", 4, kComponent, false},
        {"RectTransform", 224, kTransform, false},
        {"Behaviour", 8, kComponent, true},
        {"AudioBehaviour", 180, kBehaviour, true},
        {"AudioListener", 81, kAudioBehaviour, false},
        {"Collider", 56, kComponent, true},
        // Registered out of name order on purpose.
        {"SphereCollider", 135, kCollider, false},
        {"MeshCollider", 64, kCollider, false},
        {"BoxCollider", 65, kCollider, false},
        {"CapsuleCollider", 136, kCollider, false},
    };

    // Registers the classes and one pseudo type but does not number them; tests that need indices
    // call InitializeRuntimeTypes themselves.
    void SetUp() override
    {
        for (int i = 0; i < kClassCount; ++i)
            Register(i, TypeCallbacks());
        m_Registry.RegisterPseudoType(100005, &m_Vector3f, "Vector3f", "");
    }

    void Register(int i, const TypeCallbacks& callbacks)
    {
        TypeRegistrationDesc desc = {};
        // The link to the base is the address of its record in m_Records, which is valid whether
        // or not the base has been registered.
        desc.init.base = kClasses[i].base >= 0 ? &m_Records[kClasses[i].base] : nullptr;
        desc.init.factory = nullptr;
        desc.init.className = kClasses[i].name;
        desc.init.classNamespace = "";
        desc.init.persistentTypeID = kClasses[i].id;
        desc.init.size = 64;
        // Marks the record as not yet numbered.
        desc.init.runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
        desc.init.isAbstract = kClasses[i].isAbstract ? 1 : 0;
        desc.type = &m_Records[i];
        desc.callbacks = callbacks;
        m_Registry.RegisterType(desc);
    }

    const TypeRecord& R(int i) const { return m_Records[i]; }

    TypeRegistry m_Registry;
    // The registry hands back pointers to these very records, as the address comparisons in the
    // tests show, so they have to stay in place while it is in use.
    TypeRecord m_Records[kClassCount] = {};
    TypeRecord m_Vector3f = {};
};

TEST_F(TypeRegistryTest, NumbersDepthFirstWithSiblingsInNameOrder)
{
    m_Registry.InitializeRuntimeTypes();

    // Component's children come as Behaviour, Collider, Transform, each followed by its whole
    // subtree. The colliders appear by name although SphereCollider was registered first, and the
    // pseudo type follows after the tree.
    const char* const expected[] = {"Object",          "EditorExtension", "Component",      "Behaviour",
                                    "AudioBehaviour",  "AudioListener",   "Collider",       "BoxCollider",
                                    "CapsuleCollider", "MeshCollider",    "SphereCollider", "Transform",
                                    "RectTransform",   "Vector3f"};
    ASSERT_EQ(14u, m_Registry.GetRuntimeTypeCount());
    for (uint32_t i = 0; i < 14; ++i)
    {
        ASSERT_NE(nullptr, m_Registry.GetRuntimeType(i));
        EXPECT_STREQ(expected[i], m_Registry.GetRuntimeType(i)->className) << "index " << i;
        EXPECT_EQ(i, m_Registry.GetRuntimeType(i)->runtimeTypeIndex);
    }
    EXPECT_EQ(nullptr, m_Registry.GetRuntimeType(14));

    // The count includes the type itself: Collider has 4 derived classes and gives 5, and a leaf
    // gives 1. Component gives 11, which is all 13 classes but Object and EditorExtension.
    EXPECT_EQ(13u, R(kObject).descendantCount);
    EXPECT_EQ(11u, R(kComponent).descendantCount);
    EXPECT_EQ(5u, R(kCollider).descendantCount);
    EXPECT_EQ(2u, R(kTransform).descendantCount);
    EXPECT_EQ(1u, R(kSphereCollider).descendantCount);
    EXPECT_EQ(1u, m_Vector3f.descendantCount);

    // Numbering again gives the same answer.
    m_Registry.InitializeRuntimeTypes();
    // Counts and indices have to be worked out afresh; adding to the first result would double
    // them.
    EXPECT_EQ(14u, m_Registry.GetRuntimeTypeCount());
    EXPECT_EQ(7u, R(kBoxCollider).runtimeTypeIndex);
    EXPECT_EQ(13u, R(kObject).descendantCount);
}

TEST_F(TypeRegistryTest, DerivationIsARangeTest)
{
    m_Registry.InitializeRuntimeTypes();
    struct Case
    {
        int derived;
        int base;
        bool expected;
    };
    // Transform has index 11 and a count of 2, so its range is 11 to 12. RectTransform at 12 is
    // inside, while AudioListener at 5 and Component at 2 are not. A type lies in its own range,
    // so it counts as derived from itself.
    const Case cases[] = {
        {kRectTransform, kTransform, true},  {kTransform, kTransform, true},
        {kAudioListener, kTransform, false}, {kComponent, kTransform, false},
        {kAudioListener, kBehaviour, true},  {kTransform, kBehaviour, false},
        {kBoxCollider, kCollider, true},     {kSphereCollider, kCollider, true},
        {kCollider, kBoxCollider, false},    {kRectTransform, kObject, true},
        {kObject, kComponent, false},        {kCapsuleCollider, kAudioBehaviour, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, R(c.derived).IsDerivedFrom(&R(c.base)))
            << kClasses[c.derived].name << " from " << kClasses[c.base].name;

    // A pseudo type is a root of its own.
    EXPECT_TRUE(m_Vector3f.IsDerivedFrom(&m_Vector3f));
    EXPECT_FALSE(m_Vector3f.IsDerivedFrom(&R(kObject)));
    EXPECT_FALSE(R(kObject).IsDerivedFrom(&m_Vector3f));

    // Nothing is in the range of a record that was never numbered.
    TypeRecord unnumbered = {};
    // The count is still 0, so the range is empty whatever index is tested against it.
    unnumbered.runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
    EXPECT_FALSE(R(kObject).IsDerivedFrom(&unnumbered));
    EXPECT_FALSE(unnumbered.IsDerivedFrom(&R(kObject)));
}

TEST_F(TypeRegistryTest, FindAllDerivedTypesListsTheRangeBaseFirst)
{
    m_Registry.InitializeRuntimeTypes();
    dynamic_array<const TypeRecord*> all;
    // Behaviour has index 3 and a count of 3, so the list is simply the records 3 to 5 in index
    // order.
    m_Registry.FindAllDerivedTypes(&R(kBehaviour), all, false);
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(&R(kBehaviour), all[0]);
    EXPECT_EQ(&R(kAudioBehaviour), all[1]);
    EXPECT_EQ(&R(kAudioListener), all[2]);

    dynamic_array<const TypeRecord*> concrete;
    // The last argument leaves out abstract classes, here Behaviour and AudioBehaviour.
    m_Registry.FindAllDerivedTypes(&R(kBehaviour), concrete, true);
    ASSERT_EQ(1u, concrete.size());
    EXPECT_EQ(&R(kAudioListener), concrete[0]);
}

TEST_F(TypeRegistryTest, UnregisteredBasesAreNumberedWithTheirClasses)
{
    TypeRegistry registry;
    TypeRecord root = {};
    TypeRecord middle = {}; // zero-filled, never registered
    TypeRecord leaf = {};
    TypeRegistrationDesc desc = {};
    desc.init.className = "Object";
    desc.init.persistentTypeID = 0;
    desc.type = &root;
    registry.RegisterType(desc);
    // Only Leaf's base pointer leads to this record, so the numbering has to follow base links and
    // not just the list of registered classes.
    middle.base = &root;
    middle.className = "Middle";
    desc.init.base = &middle;
    desc.init.className = "Leaf";
    desc.init.persistentTypeID = 7;
    desc.type = &leaf;
    registry.RegisterType(desc);

    registry.InitializeRuntimeTypes();
    // Two classes were registered, but three are numbered, with the middle one between its base
    // and its child.
    ASSERT_EQ(3u, registry.GetRuntimeTypeCount());
    EXPECT_EQ(0u, root.runtimeTypeIndex);
    EXPECT_EQ(1u, middle.runtimeTypeIndex);
    EXPECT_EQ(2u, leaf.runtimeTypeIndex);
    EXPECT_TRUE(leaf.IsDerivedFrom(&root));
}

TEST_F(TypeRegistryTest, FindsByNameAndPersistentId)
{
    EXPECT_EQ(&R(kTransform), m_Registry.FindByName("Transform"));
    EXPECT_EQ(nullptr, m_Registry.FindByName("transform"));
    // The second argument makes the comparison ignore case; without it the same spelling finds
    // nothing.
    EXPECT_EQ(&R(kTransform), m_Registry.FindByName("transform", true));
    EXPECT_EQ(&R(kRectTransform), m_Registry.FindByName("RECTTRANSFORM", true));
    EXPECT_EQ(nullptr, m_Registry.FindByName("Missing"));
    EXPECT_EQ(nullptr, m_Registry.FindByName("missing", true));
    EXPECT_EQ(nullptr, m_Registry.FindByName(nullptr));

    EXPECT_EQ(&R(kAudioListener), m_Registry.FindByPersistentId(81));
    // Pseudo types share the name and id lookups with the real classes.
    EXPECT_EQ(&m_Vector3f, m_Registry.FindByPersistentId(100005));
    EXPECT_EQ(nullptr, m_Registry.FindByPersistentId(12345));
    EXPECT_EQ(nullptr, m_Registry.FindByPersistentId(-1));
}

TEST_F(TypeRegistryTest, ConflictingIdIsLoggedAndTheLaterClassWins)
{
    TypeRecord other = {};
    TypeRegistrationDesc desc = {};
    desc.init.className = "OtherTransform";
    // Id 4 already belongs to Transform in the fixture's table.
    desc.init.persistentTypeID = 4;
    desc.type = &other;
    {
        LogCapture capture;
        m_Registry.RegisterType(desc);
        EXPECT_EQ(1u, capture.CountContaining("ClassID 4 (OtherTransform) conflicts with that of another class "
                                              "(Transform). Please resolve the conflict."));
    }
    // Only the id changes hands. Both classes stay reachable by name, so the earlier record is not
    // removed.
    EXPECT_EQ(&other, m_Registry.FindByPersistentId(4));
    EXPECT_EQ(&other, m_Registry.FindByName("OtherTransform"));
    EXPECT_EQ(&R(kTransform), m_Registry.FindByName("Transform"));
}

TEST_F(TypeRegistryTest, PlaceholdersAreSharedPerIdAndBounded)
{
    const TypeRecord* first = m_Registry.FindOrCreateUnregistered(777);
    ASSERT_NE(nullptr, first);
    // Asking again returns the same record, so callers can compare placeholders by address.
    EXPECT_EQ(first, m_Registry.FindOrCreateUnregistered(777));
    EXPECT_STREQ("[UNREGISTERED]", first->className);
    EXPECT_STREQ("", first->classNamespace);
    EXPECT_EQ(777, first->persistentTypeID);
    EXPECT_EQ(-1, first->size);
    EXPECT_EQ(kUndefinedRuntimeTypeIndex, first->runtimeTypeIndex);
    EXPECT_EQ(nullptr, first->factory);
    EXPECT_EQ(nullptr, first->base);
    EXPECT_EQ(0u, first->descendantCount);
    EXPECT_EQ(nullptr, m_Registry.FindOrCreateUnregistered(-1));
    // Placeholders stay out of the registered indices.
    EXPECT_EQ(nullptr, m_Registry.FindByPersistentId(777));

    {
        LogCapture capture;
        // Runs until the count reaches the bound and not for a fixed number of ids, since the
        // record for 777 already takes one place.
        for (int32_t id = 1000; m_Registry.GetPlaceholderCount() < TypeRegistry::kMaxPlaceholderRecords; ++id)
            ASSERT_NE(nullptr, m_Registry.FindOrCreateUnregistered(id));
        EXPECT_EQ(0u, s_RegistryLogged.size());

        // Both ids are new and there is no room left, so the answer is null. The message appears
        // once for the two refusals.
        EXPECT_EQ(nullptr, m_Registry.FindOrCreateUnregistered(-5));
        EXPECT_EQ(nullptr, m_Registry.FindOrCreateUnregistered(-6));
        EXPECT_EQ(TypeRegistry::kMaxPlaceholderRecords, m_Registry.GetPlaceholderCount());
        EXPECT_EQ(1u, capture.CountContaining("Too many unknown class ids"));
    }
    // Records made before the bound are still found.
    EXPECT_EQ(first, m_Registry.FindOrCreateUnregistered(777));
}

TEST_F(TypeRegistryTest, ConcurrentPlaceholderLookupsAgreeOnOneRecord)
{
    const int kThreads = 4;
    const int kIds = 64;
    // Sized in full beforehand, with one row per thread, so the threads write to separate elements
    // and need no lock for the results.
    std::vector<std::vector<const TypeRecord*>> seen(kThreads, std::vector<const TypeRecord*>(kIds));
    std::atomic<int> ready(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                ready.fetch_add(1);
                // Spins until all the threads have started, so that their lookups overlap and
                // really compete to create the same records.
                while (ready.load() < kThreads)
                {
                }
                for (int i = 0; i < kIds; ++i)
                    seen[t][i] = m_Registry.FindOrCreateUnregistered(50000 + i);
            });
    }
    // The results are read only after the joins, which make the threads' writes visible here.
    for (std::thread& thread : threads)
        thread.join();
    // Four threads ask for the same 64 ids, so 64 records have to exist and not 256.
    EXPECT_EQ(static_cast<size_t>(kIds), m_Registry.GetPlaceholderCount());
    for (int i = 0; i < kIds; ++i)
    {
        ASSERT_NE(nullptr, seen[0][i]);
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[0][i], seen[t][i]);
    }
}

TEST_F(TypeRegistryTest, ClassCallbacksRunInIdOrderAndCleanupsInReverse)
{
    TypeRegistry registry;
    TypeRecord a = {}, b = {}, c = {};
    TypeRegistrationDesc desc = {};
    // Registered with ids 50, 10 and 30 in turn, so that the order of registration and the order
    // of ids differ.
    desc.init.className = "B";
    desc.init.persistentTypeID = 50;
    desc.type = &b;
    desc.callbacks.initializer = InitB;
    desc.callbacks.cleanup = CleanupB;
    registry.RegisterType(desc);
    desc.init.className = "A";
    desc.init.persistentTypeID = 10;
    desc.type = &a;
    desc.callbacks.initializer = InitA;
    desc.callbacks.postInitializer = PostA;
    desc.callbacks.cleanup = CleanupA;
    registry.RegisterType(desc);
    desc.init.className = "C";
    desc.init.persistentTypeID = 30;
    desc.type = &c;
    // The description is used again for each class; without this reset C would inherit A's
    // callbacks and they would run twice.
    desc.callbacks = TypeCallbacks();
    registry.RegisterType(desc);

    s_CallOrder.clear();
    registry.CallClassInitializers();
    registry.CallClassPostInitializers();
    registry.CallClassCleanups();
    // The initializers run as A (10), then B (50), followed by A's post-initializer. The cleanups
    // go the other way, B before A. C has no callbacks and leaves no trace.
    const std::vector<int> expected = {1, 2, 11, 22, 21};
    EXPECT_EQ(expected, s_CallOrder);
}

TEST(EngineTypeRegistry, HoldsObjectAndThePseudoTypes)
{
    TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    // Object's index and the derivation checks below need numbered records, and numbering again
    // does no harm if it has already happened.
    registry->InitializeRuntimeTypes();

    const TypeRecord* object = registry->FindByPersistentId(0);
    ASSERT_NE(nullptr, object);
    EXPECT_STREQ("Object", object->className);
    EXPECT_EQ(1, object->isAbstract);
    EXPECT_EQ(nullptr, object->factory);
    EXPECT_EQ(0u, object->runtimeTypeIndex);

    struct Pseudo
    {
        int32_t id;
        const char* name;
    };
    const Pseudo pseudo[] = {{100000, "int"},
                             {100001, "bool"},
                             {100002, "float"},
                             {100003, "MonoObject"},
                             {100004, "Collision"},
                             {100005, "Vector3f"},
                             {100006, "RootMotionData"},
                             {100007, "Collision2D"},
                             {100008, "AudioMixerLiveUpdateFloat"},
                             {100009, "AudioMixerLiveUpdateBool"},
                             {100010, "Polygon2D"},
                             {100011, "void"}};
    for (const Pseudo& p : pseudo)
    {
        const TypeRecord* record = registry->FindByPersistentId(p.id);
        ASSERT_NE(nullptr, record) << p.name;
        EXPECT_STREQ(p.name, record->className);
        EXPECT_EQ(record, registry->FindByName(p.name));
        EXPECT_EQ(0, record->isAbstract);
        EXPECT_EQ(nullptr, record->base);
        // A count of 1 covers just the type itself, so no other type can derive from a pseudo
        // type.
        EXPECT_EQ(1u, record->descendantCount);
        EXPECT_FALSE(record->IsDerivedFrom(object)) << p.name;
    }
}
} // namespace
