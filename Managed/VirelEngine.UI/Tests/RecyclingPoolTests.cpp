/*
 * Checks that a pool hands out a returned item before it creates another, keeps its created,
 * active and free counts in step, and refuses an item that is already on top of its store, and
 * that pooled lists come back wiped. The take and give-back actions are static functions that
 * count their calls in s_Taken and s_GivenBack, which SetUp resets together with the log. Objects
 * the tests hold pass through Keep, and TearDown frees those handles. Pool calls that might throw
 * run through RunAsManaged or Call, which return the exception for comparison with null.
 */
#include "Managed/VirelEngine.UI/RecyclingPool.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Tests/ScriptLogRecorder.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/Vector3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace virelenginetest;
using VirelEngine::Events::ManagedList;
using VirelEngineUI::PooledLists;
using VirelEngineUI::RecyclingPool;

namespace
{
int s_Taken = 0;
int s_GivenBack = 0;
void OnTake(OzmirtObject*)
{
    ++s_Taken;
}
void OnGiveBack(OzmirtObject*)
{
    ++s_GivenBack;
}

class RecyclingPoolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        uitest::StartLogRecording();
        // The class stays declared between tests, so it is built for the first test and reused by
        // the others.
        if (s_Actions == nullptr)
        {
            s_Actions = ozmirt::DeclareClass(ozmirt_image_create("RecyclingPoolTests.dll"), "UITests", "Actions",
                                             ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
            s_OnTake = ozmirt::AddStaticMethod<&OnTake>(s_Actions, "OnTake");
            s_OnGiveBack = ozmirt::AddStaticMethod<&OnGiveBack>(s_Actions, "OnGiveBack");
        }
        s_Taken = s_GivenBack = 0;
    }
    void TearDown() override
    {
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
    }
    OzmirtObject* Keep(OzmirtObject* object)
    {
        // The handle keeps the object alive until TearDown, whatever other references to it
        // remain.
        m_Handles.push_back(ozmirt_gchandle_new(object, 0));
        return object;
    }
    // Wraps one of the static functions in a delegate taking a System.Object, with a null target
    // because there is no instance. The handle lets the delegate outlast this call.
    OzmirtObject* Action(OzmirtMethod* method)
    {
        OzmirtClass* objectClass = ozmirt::CorlibClass("System", "Object");
        OzmirtObject* action = nullptr;
        EXPECT_EQ(nullptr, RunAsManaged(
                               [&] {
                                   action = ozmirt::CreateDelegate(
                                       VirelEngine::Events::ListenerDelegateOver(&objectClass, 1), nullptr, method);
                               }));
        return Keep(action);
    }
    // Log type 0 is an error in the recorder's numbering.
    static int ErrorsLogged() { return uitest::CountLogged(0); }

    static inline OzmirtClass* s_Actions = nullptr;
    static inline OzmirtMethod* s_OnTake = nullptr;
    static inline OzmirtMethod* s_OnGiveBack = nullptr;
    std::vector<uint32_t> m_Handles;
};

TEST_F(RecyclingPoolTest, TakeCreatesWhenEmptyAndGiveBackStoresForTheNextTake)
{
    RecyclingPool* pool = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&] {
                               pool = RecyclingPool::New(ozmirt::CorlibClass("System", "Object"), Action(s_OnTake),
                                                         Action(s_OnGiveBack));
                           }));
    Keep(&pool->header);
    // The class is read from the pool object and its methods are called by name, the way managed
    // code reaches them, instead of through the C++ functions.
    OzmirtClass* klass = pool->header.klass;
    OzmirtObject* item = Call(klass, "Take", pool).reference;
    ASSERT_NE(nullptr, item);
    Keep(item);
    EXPECT_EQ(1, Call(klass, "get_CreatedCount", pool).AsInt32());
    EXPECT_EQ(1, Call(klass, "get_ActiveCount", pool).AsInt32());
    EXPECT_EQ(0, Call(klass, "get_FreeCount", pool).AsInt32());
    ASSERT_EQ(nullptr, Call(klass, "GiveBack", pool, {item}).exception);
    EXPECT_EQ(0, Call(klass, "get_ActiveCount", pool).AsInt32());
    EXPECT_EQ(1, Call(klass, "get_FreeCount", pool).AsInt32());
    // The stored item must come back, so the created count stays at 1. Over the whole test the
    // take action has run twice, once for the new item and once for the reused one, and the
    // give-back action once.
    EXPECT_EQ(item, Call(klass, "Take", pool).reference);
    EXPECT_EQ(1, Call(klass, "get_CreatedCount", pool).AsInt32());
    EXPECT_EQ(2, s_Taken);
    EXPECT_EQ(1, s_GivenBack);
    EXPECT_EQ(0, ErrorsLogged());
}

TEST_F(RecyclingPoolTest, GivingBackTheTopItemAgainIsLoggedAndRefused)
{
    RecyclingPool* pool = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&] {
                               // No take action is given, so the Take calls below also show that a
                               // null one is accepted.
                               pool = RecyclingPool::New(ozmirt::CorlibClass("System", "Object"), nullptr,
                                                         Action(s_OnGiveBack));
                           }));
    Keep(&pool->header);
    OzmirtObject* item = nullptr;
    OzmirtObject* other = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               item = Keep(RecyclingPool::Take(pool));
                               RecyclingPool::GiveBack(pool, item);
                               // The item is on top of the store already, so this call must log
                               // one error and stop before it stores the item or runs the action:
                               // the free count and s_GivenBack both stay at 1.
                               RecyclingPool::GiveBack(pool, item);
                           }));
    EXPECT_EQ(1, ErrorsLogged());
    EXPECT_EQ(1, RecyclingPool::GetFreeCount(pool));
    EXPECT_EQ(1, s_GivenBack);
    // Two takers now get two items, never the one item twice.
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               item = Keep(RecyclingPool::Take(pool));
                               other = Keep(RecyclingPool::Take(pool));
                           }));
    EXPECT_NE(item, other);
    // The first Take above used up the one stored item and the second found the store empty and
    // created another, which makes two in all.
    EXPECT_EQ(2, RecyclingPool::GetCreatedCount(pool));
}

// One element class of the pooled lists with a value of it written into a list.
struct ElementCase
{
    const char* name;
    // A function instead of a class pointer, so each class is looked up when its case runs.
    OzmirtClass* (*elementClass)();
};

OzmirtClass* Int32Class()
{
    return ozmirt::CorlibClass("System", "Int32");
}
OzmirtClass* ObjectClass()
{
    return ozmirt::CorlibClass("System", "Object");
}
// Gives the engine's value types the same function shape as Int32Class and ObjectClass, so they
// fit in the table of cases.
template <typename T> OzmirtClass* ClassOf()
{
    return T::s_Class;
}

TEST_F(RecyclingPoolTest, PooledListsComeBackEmptyForEveryElementType)
{
    const ElementCase cases[] = {
        {"int", &Int32Class},
        {"Color32", &ClassOf<VirelEngine::Color32>},
        {"UIVertex", &ClassOf<VirelEngine::UIVertex>},
        {"Vector2", &ClassOf<VirelEngine::Vector2>},
        {"Vector3", &ClassOf<VirelEngine::Vector3>},
        {"Vector4", &ClassOf<VirelEngine::Vector4>},
        {"object", &ObjectClass},
    };
    for (const ElementCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        OzmirtClass* element = c.elementClass();
        ASSERT_NE(nullptr, element);
        OzmirtClass* lists = PooledLists::ClassFor(element);
        ASSERT_NE(nullptr, lists);
        ManagedList* list = reinterpret_cast<ManagedList*>(Call(lists, "Take", nullptr).reference);
        ASSERT_NE(nullptr, list);
        Keep(&list->header);
        ASSERT_NE(nullptr, list->items);
        EXPECT_EQ(0, list->size);
        const bool isValue = ozmirt_class_is_valuetype(element) != 0;
        // A value type's list must have an array of exactly that type. For a reference type both
        // sides are null and the check passes, since those types share one pool whose array need
        // not name this element.
        EXPECT_EQ(isValue ? element : nullptr,
                  isValue ? ozmirt_class_get_element_class(list->items->header.klass) : nullptr);
        // Three elements of set bytes (references: the pool itself), as a user would leave them.
        const int32_t size = ozmirt_array_element_size(ozmirt_array_class_get(element, 1));
        // The test supplies an array of exactly three elements, so it knows how many bytes it may
        // fill here and read back later.
        list->items = ozmirt_array_new(element, 3);
        for (uint32_t i = 0; i < 3; ++i)
        {
            void* slot = ozmirt_array_addr(list->items, size, i);
            // Each byte is set to a nonzero value, so any byte left uncleared shows up in the
            // check after the next Take.
            if (isValue)
                std::memset(slot, 0x5a, size_t(size));
            else
                *static_cast<OzmirtObject**>(slot) = &list->header;
        }
        // Filling the array directly does not change the list's size, so it is set by hand; the
        // pool then sees three elements in use.
        list->size = 3;
        ASSERT_EQ(nullptr, Call(lists, "GiveBack", nullptr, {list}).exception);
        ManagedList* again = reinterpret_cast<ManagedList*>(Call(lists, "Take", nullptr).reference);
        EXPECT_EQ(list, again);
        EXPECT_EQ(0, again->size);
        const unsigned char* bytes = static_cast<const unsigned char*>(ozmirt_array_addr(again->items, size, 0));
        // A size of 0 is not enough: the old slots must be wiped as well, or a list of references
        // would keep its former contents alive. For UIVertex, at 76 bytes each, this reads 228
        // bytes.
        for (int32_t i = 0; i < 3 * size; ++i)
            ASSERT_EQ(0, bytes[i]) << "byte " << i;
        // Returns the list so the pool, which outlives the test, is not left with one on loan.
        ASSERT_EQ(nullptr, RunAsManaged([&] { PooledLists::GiveBack(element, again); }));
    }
    EXPECT_EQ(76, ozmirt_class_value_size(VirelEngine::UIVertex::s_Class));
    EXPECT_EQ(0, ErrorsLogged());
}

TEST_F(RecyclingPoolTest, EveryReferenceElementTypeSharesOnePool)
{
    OzmirtClass* stringClass = ozmirt::CorlibClass("System", "String");
    // Pools are chosen by element class for value types, but all references have the same size, so
    // string and object can use the same one.
    EXPECT_EQ(PooledLists::ClassFor(ObjectClass()), PooledLists::ClassFor(stringClass));
    ManagedList* list = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               list = PooledLists::Take(stringClass);
                               Keep(&list->header);
                               PooledLists::GiveBack(stringClass, list);
                           }));
    ManagedList* again = nullptr;
    ASSERT_EQ(nullptr, RunAsManaged([&] { again = PooledLists::Take(ObjectClass()); }));
    // Given back under string and taken under object, the same list must appear, which shows that
    // the sharing reaches the stored lists and not just the class.
    EXPECT_EQ(list, again);
}
} // namespace
