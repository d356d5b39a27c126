/*
 * Checks a set that keeps its items in an indexed list and also in a map from item to list index,
 * so that lookups need no search of the list. SetUp makes a new set for the test, Fill adds
 * numbered items, and the test then changes the set and compares both sides through Numbers and
 * ExpectConsistent. Calls go either straight to the static functions or by managed name through
 * Call, which also hands back a raised exception. The item class and its two delegate methods are
 * declared once and shared, while the handles that keep objects alive belong to one test.
 */
#include "Managed/VirelEngine.UI/ListBackedSet.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace virelenginetest;
using VirelEngineUI::ListBackedSet;

namespace
{
// The items of the tests: plain objects of a class of the test's own, each with a number.
struct Item
{
    // The header has to stay the first field: NewItem and Numbers reinterpret an object pointer as
    // an Item pointer and back, which works only when both share one address.
    OzmirtObject header;
    int32_t number;
    static OzmirtClass* s_Class;
};
OzmirtClass* Item::s_Class = nullptr;

// Shared by the whole process and not reset by SetUp, so a test sets it to zero just before the
// call it wants to count.
int s_PredicateCalls = 0;
bool IsOdd(Item* item)
{
    ++s_PredicateCalls;
    // Comparing with 0 rather than 1 also covers negative odd numbers, whose remainder in C++ is
    // -1.
    return item->number % 2 != 0;
}
int32_t ByNumberDescending(Item* a, Item* b)
{
    // A positive result puts b before a: for 1 and 4 it is 3, so 4 comes first. The numbers must
    // stay small enough for the difference to fit an int32_t.
    return b->number - a->number;
}

class ListBackedSetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        // The class and its methods outlive a test, so the first SetUp declares them and later
        // ones skip the block.
        if (Item::s_Class == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("ListBackedSetTests.dll");
            Item::s_Class =
                ozmirt::DeclareClass(image, "UITests", "Item", ozmirt::CorlibClass("System", "Object"), sizeof(Item));
            s_IsOdd = ozmirt::AddStaticMethod<&IsOdd>(Item::s_Class, "IsOdd");
            s_ByNumber = ozmirt::AddStaticMethod<&ByNumberDescending>(Item::s_Class, "ByNumberDescending");
        }
        OzmirtObject* raised = RunAsManaged([&] { set = ListBackedSet::New(Item::s_Class); });
        ASSERT_EQ(nullptr, raised);
        ASSERT_NE(nullptr, set);
        // The fixture's own pointer sits in native memory, so this handle is what keeps the set
        // alive across collections.
        m_Handles.push_back(ozmirt_gchandle_new(&set->header, 0));
        setClass = set->header.klass;
    }
    void TearDown() override
    {
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
    }

    Item* NewItem(int32_t number)
    {
        Item* item = reinterpret_cast<Item*>(ozmirt_object_new(Item::s_Class));
        item->number = number;
        // Held for the test: the vectors below live where the collector does not look.
        m_Handles.push_back(ozmirt_gchandle_new(&item->header, 0));
        return item;
    }
    // Fills the set with new items numbered from 0, in order.
    void Fill(std::vector<Item*>& items, int count)
    {
        // A failed ASSERT_EQ returns from Fill alone; the calling test goes on with fewer items
        // than it asked for.
        for (int i = 0; i < count; ++i)
        {
            items.push_back(NewItem(i));
            ASSERT_EQ(nullptr, Call(setClass, "Add", set, {items.back()}).exception);
        }
    }
    std::vector<int32_t> Numbers()
    {
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < ListBackedSet::GetCount(set); ++i)
            numbers.push_back(reinterpret_cast<Item*>(ListBackedSet::GetItem(set, i))->number);
        return numbers;
    }
    // Every item is mapped to its own index, and nothing else is mapped.
    void ExpectConsistent()
    {
        // The loop shows that each listed item maps back to its index, which also fails for an
        // item listed twice. The equal counts then leave no room for stale entries: two listed
        // items with three mapped ones would pass the loop but not the count.
        const int32_t count = ListBackedSet::GetCount(set);
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(i, ListBackedSet::IndexOf(set, ListBackedSet::GetItem(set, i))) << "at " << i;
        EXPECT_EQ(count, set->positions->count);
    }
    OzmirtObject* Delegate(const char* definition, OzmirtMethod* method)
    {
        // The definition is closed over Item as its single type argument. The delegate's target is
        // null because both methods used here are static.
        OzmirtClass* klass = ozmirt_class_make_generic(ozmirt::CorlibClass("System", definition), &Item::s_Class, 1);
        OzmirtObject* d = nullptr;
        EXPECT_EQ(nullptr, RunAsManaged([&] { d = ozmirt::CreateDelegate(klass, nullptr, method); }));
        return d;
    }

    static inline OzmirtMethod* s_IsOdd = nullptr;
    static inline OzmirtMethod* s_ByNumber = nullptr;
    ListBackedSet* set = nullptr;
    OzmirtClass* setClass = nullptr;
    std::vector<uint32_t> m_Handles;
};

TEST_F(ListBackedSetTest, RemovalMovesTheLastItemIntoTheFreedPlace)
{
    std::vector<Item*> items;
    Fill(items, 3);
    EXPECT_TRUE(Call(setClass, "Remove", set, {items[0]}).AsBool());
    // Item 2 was last and takes index 0, while item 1 stays at index 1. The order of insertion is
    // therefore not kept by a removal.
    EXPECT_EQ((std::vector<int32_t>{2, 1}), Numbers());
    EXPECT_EQ(0, ListBackedSet::IndexOf(set, &items[2]->header));
    EXPECT_FALSE(ListBackedSet::Contains(set, &items[0]->header));
    EXPECT_EQ(-1, ListBackedSet::IndexOf(set, &items[0]->header));
    EXPECT_FALSE(Call(setClass, "Remove", set, {items[0]}).AsBool());
    // Removing the last item moves nothing.
    int32_t last = 1;
    ASSERT_EQ(nullptr, Call(setClass, "RemoveAt", set, {&last}).exception);
    EXPECT_EQ((std::vector<int32_t>{2}), Numbers());
    ExpectConsistent();
}

TEST_F(ListBackedSetTest, SettingAnIndexReplacesTheItemInTheMap)
{
    std::vector<Item*> items;
    Fill(items, 3);
    Item* x = NewItem(9);
    // Value arguments are passed to Call by address, objects by their own pointer, hence &index
    // beside x.
    int32_t index = 1;
    ASSERT_EQ(nullptr, Call(setClass, "set_Item", set, {&index, x}).exception);
    EXPECT_TRUE(ListBackedSet::Contains(set, &x->header));
    EXPECT_FALSE(ListBackedSet::Contains(set, &items[1]->header));
    EXPECT_EQ(1, ListBackedSet::IndexOf(set, &x->header));
    EXPECT_EQ(&x->header, Call(setClass, "get_Item", set, {&index}).reference);
    ExpectConsistent();
}

TEST_F(ListBackedSetTest, RemoveWhereTestsEachItemOnce)
{
    std::vector<Item*> items;
    Fill(items, 3);
    // 0, 1, 2 with the odd one removed; then 0..5 of a fresh fill: 1, 3 and 5 go.
    s_PredicateCalls = 0;
    ASSERT_EQ(nullptr, Call(setClass, "RemoveWhere", set, {Delegate("Predicate`1", s_IsOdd)}).exception);
    EXPECT_EQ(3, s_PredicateCalls);
    // Item 1 is removed at index 1 and item 2 moves into that place. Three calls in all show that
    // the moved item was neither skipped nor tested twice.
    EXPECT_EQ((std::vector<int32_t>{0, 2}), Numbers());

    ListBackedSet::Clear(set);
    EXPECT_EQ(0, ListBackedSet::GetCount(set));
    EXPECT_FALSE(ListBackedSet::Contains(set, &items[0]->header));
    items.clear();
    Fill(items, 6);
    s_PredicateCalls = 0;
    ASSERT_EQ(nullptr, Call(setClass, "RemoveWhere", set, {Delegate("Predicate`1", s_IsOdd)}).exception);
    EXPECT_EQ(6, s_PredicateCalls);
    std::vector<int32_t> left = Numbers();
    // Removal moves items about, so the test sorts the numbers first and pins which items stay,
    // not their order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<int32_t>{0, 2, 4}), left);
    ExpectConsistent();
}

TEST_F(ListBackedSetTest, SortByOrdersTheItemsAndMapsThemAgain)
{
    std::vector<Item*> items;
    Fill(items, 5);
    ASSERT_EQ(nullptr, Call(setClass, "SortBy", set, {Delegate("Comparison`1", s_ByNumber)}).exception);
    // The reversal changes the index of four of the five items, with item 2 alone staying in
    // place, so a map left as it was before the sort would fail the check below.
    EXPECT_EQ((std::vector<int32_t>{4, 3, 2, 1, 0}), Numbers());
    ExpectConsistent();
}

TEST_F(ListBackedSetTest, ManyAdditionsAndRemovalsKeepTheMapEqualToTheList)
{
    // Enough items to grow the table several times; removals in a scattered order exercise the
    // probe runs that deletion closes up.
    std::vector<Item*> items;
    Fill(items, 1000);
    ExpectConsistent();
    // Steps of 3 from 0 to 999 take out 334 items and leave 666; adding the same ones again below
    // brings the count back to 1000.
    for (int i = 0; i < 1000; i += 3)
        EXPECT_TRUE(ListBackedSet::Remove(set, &items[size_t(i)]->header));
    ExpectConsistent();
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(i % 3 != 0, ListBackedSet::Contains(set, &items[size_t(i)]->header)) << i;
    for (int i = 0; i < 1000; i += 3)
        EXPECT_TRUE(ListBackedSet::AddIfAbsent(set, &items[size_t(i)]->header));
    EXPECT_EQ(1000, ListBackedSet::GetCount(set));
    ExpectConsistent();
}

TEST_F(ListBackedSetTest, CopyToCopiesTheItemsInOrder)
{
    std::vector<Item*> items;
    Fill(items, 3);
    OzmirtArray* target = ozmirt_array_new(Item::s_Class, 5);
    int32_t start = 1;
    ASSERT_EQ(nullptr, Call(setClass, "CopyTo", set, {target, &start}).exception);
    for (uint32_t i = 0; i < 5; ++i)
    {
        OzmirtObject* copied = *static_cast<OzmirtObject**>(ozmirt_array_addr(target, sizeof(void*), i));
        // With start 1 the items land in slots 1 to 3, and slots 0 and 4 stay null. The range test
        // comes first so that i - 1 is not evaluated for i = 0, where it would wrap.
        EXPECT_EQ(i >= 1 && i <= 3 ? &items[i - 1]->header : nullptr, copied) << i;
    }
    // Three items from slot 3 would need six slots, and the array has five.
    start = 3;
    EXPECT_EQ("System.ArgumentException", ClassNameOf(Call(setClass, "CopyTo", set, {target, &start}).exception));
}

TEST_F(ListBackedSetTest, MisuseRaisesAndChangesNothing)
{
    std::vector<Item*> items;
    Fill(items, 2);
    // Equal to the count of two, so this is the first index out of range.
    int32_t outside = 2;
    int32_t zero = 0;
    struct Case
    {
        const char* method;
        std::vector<void*> arguments;
        const char* exception;
    };
    const Case cases[] = {
        {"Add", {items[0]}, "System.ArgumentException"},
        {"Add", {nullptr}, "System.ArgumentNullException"},
        {"Contains", {nullptr}, "System.ArgumentNullException"},
        {"get_Item", {&outside}, "System.ArgumentOutOfRangeException"},
        {"RemoveAt", {&outside}, "System.ArgumentOutOfRangeException"},
        {"Insert", {&zero, NewItem(7)}, "System.NotSupportedException"},
        {"GetEnumerator", {}, "System.NotImplementedException"},
        {"System.Collections.IEnumerable.GetEnumerator", {}, "System.NotImplementedException"},
    };
    for (const Case& c : cases)
    {
        OzmirtMethod* method = FindMethod(setClass, c.method, int(c.arguments.size()));
        ASSERT_NE(nullptr, method) << c.method;
        std::vector<void*> args = c.arguments;
        OzmirtObject* raised = nullptr;
        ozmirt_runtime_invoke(method, set, args.empty() ? nullptr : args.data(), &raised);
        EXPECT_EQ(c.exception, ClassNameOf(raised)) << c.method;
        // Checked after each case, so a call that raised after changing the list is reported under
        // its own method name.
        EXPECT_EQ((std::vector<int32_t>{0, 1}), Numbers()) << c.method;
    }
    // The same duplicate that makes Add raise is answered here with a plain false.
    EXPECT_FALSE(Call(setClass, "AddIfAbsent", set, {items[1]}).AsBool());
    EXPECT_FALSE(Call(setClass, "get_IsReadOnly", set).AsBool());
    ExpectConsistent();
}
} // namespace
