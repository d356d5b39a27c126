/*
 * Declares attributes on a three-level class chain, Base, Mid and Leaf, and reads them back with
 * and without inheritance. Each attribute object carries a number, so the strings made by
 * Described show which declaration a result came from and in what order. The set-up fills s_A once
 * and the tests only read those declarations. Reads create fresh attribute objects, which the last
 * test proves by changing one.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ozmirt_test;

// Layout shared by the test attribute classes, which are declared with its size. The header comes
// first, so an object pointer can be cast to it.
struct ValueAttribute
{
    OzmirtObject header;
    int32_t value;
};

struct Attributes
{
    OzmirtClass* order;  // inherited, one per class
    OzmirtClass* local;  // not inherited
    OzmirtClass* many;   // inherited, several allowed
    OzmirtClass* marker; // declared without data
    OzmirtClass* base;
    OzmirtClass* mid;
    OzmirtClass* leaf;
};
Attributes s_A;

OzmirtArray* Read(OzmirtClass* klass, OzmirtClass* filter, bool inherit)
{
    return ozmirt::GetCustomAttributes(klass, filter, inherit);
}

void Declare(OzmirtClass* klass, OzmirtClass* attribute, int32_t value)
{
    // The cast holds only for attribute classes declared with the size of ValueAttribute; a
    // smaller one would be written past its end.
    reinterpret_cast<ValueAttribute*>(ozmirt::AddAttributeInstance(klass, attribute))->value = value;
}

class OzmirtAttributeTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("AttributeTest.dll");
        if (image == nullptr)
            return;
        OzmirtClass* attribute = Corlib("System", "Attribute");
        const int32_t size = int32_t(sizeof(ValueAttribute));
        s_A.order = ozmirt::DeclareClass(image, "Kit.Attributes", "OrderAttribute", attribute, size);
        s_A.local = ozmirt::DeclareClass(image, "Kit.Attributes", "LocalAttribute", attribute, size);
        // OrderAttribute gets no such call, so its rows in the table rest on the default usage:
        // inherited, and one per class.
        ozmirt::SetAttributeUsage(s_A.local, false, false);
        s_A.many = ozmirt::DeclareClass(image, "Kit.Attributes", "ManyAttribute", attribute, size);
        ozmirt::SetAttributeUsage(s_A.many, true, true);
        s_A.marker = ozmirt::DeclareClass(image, "Kit.Attributes", "MarkerAttribute", attribute, size);
        OzmirtClass* object = Corlib("System", "Object");
        s_A.base = ozmirt::DeclareClass(image, "Kit.Attributes", "Base", object, kOzmirtObjectHeaderSize);
        s_A.mid = ozmirt::DeclareClass(image, "Kit.Attributes", "Mid", s_A.base, kOzmirtObjectHeaderSize);
        s_A.leaf = ozmirt::DeclareClass(image, "Kit.Attributes", "Leaf", s_A.mid, kOzmirtObjectHeaderSize);
        Declare(s_A.base, s_A.order, 5);
        Declare(s_A.base, s_A.local, 6);
        Declare(s_A.base, s_A.many, 1);
        // Added without an instance to fill in, so its value reads as 0, seen as
        // "MarkerAttribute=0" in the table.
        ozmirt::AddAttribute(s_A.base, s_A.marker);
        // Two of the same attribute on one class, 2 before 3, so that reads also show whether
        // declaration order is kept.
        Declare(s_A.mid, s_A.many, 2);
        Declare(s_A.mid, s_A.many, 3);
        Declare(s_A.leaf, s_A.order, 9);
    }
};

// What a read gives: "Class=value" per attribute object, in order.
std::vector<std::string> Described(OzmirtClass* klass, OzmirtClass* filter, bool inherit)
{
    OzmirtArray* array = Read(klass, filter, inherit);
    // The array is typed by the filter, not by what was found: asking for Attribute gives an
    // Attribute array even when its items are of derived classes. This holds for an empty result
    // too.
    EXPECT_EQ(ozmirt_array_class_get(filter, 1), ozmirt_object_get_class(&array->header));
    std::vector<std::string> described;
    for (uint32_t i = 0; i < ozmirt_array_length(array); ++i)
    {
        // The elements are references, so the address of an element is a pointer to a pointer and
        // the step is the size of a pointer.
        auto* item = *static_cast<ValueAttribute**>(ozmirt_array_addr(array, sizeof(void*), i));
        described.push_back(std::string(ozmirt_class_get_name(item->header.klass)) + "=" + std::to_string(item->value));
    }
    return described;
}

TEST_F(OzmirtAttributeTest, ReadsWithAndWithoutInheritance)
{
    using List = std::vector<std::string>;
    struct Row
    {
        const char* what;
        OzmirtClass* klass;
        OzmirtClass* filter;
        bool inherit;
        List expected;
    };
    // For ManyAttribute on Leaf with inheritance, Leaf has none, Mid adds 2 and 3, and Base adds
    // 1, giving 2, 3, 1. With every attribute asked for, Leaf's order 9 hides Base's 5, the local
    // 6 is not inherited, and the marker comes last.
    const Row rows[] = {
        {"own only", s_A.leaf, s_A.order, false, {"OrderAttribute=9"}},
        {"own hides the base's single one", s_A.leaf, s_A.order, true, {"OrderAttribute=9"}},
        {"from the base", s_A.mid, s_A.order, true, {"OrderAttribute=5"}},
        {"none declared here", s_A.mid, s_A.order, false, {}},
        {"not inherited", s_A.leaf, s_A.local, true, {}},
        {"not inherited, own", s_A.base, s_A.local, true, {"LocalAttribute=6"}},
        {"several allowed", s_A.leaf, s_A.many, true, {"ManyAttribute=2", "ManyAttribute=3", "ManyAttribute=1"}},
        {"every attribute, most derived first",
         s_A.leaf,
         Corlib("System", "Attribute"),
         true,
         {"OrderAttribute=9", "ManyAttribute=2", "ManyAttribute=3", "ManyAttribute=1", "MarkerAttribute=0"}},
        {"a class without attributes", Corlib("System", "Object"), s_A.order, true, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.expected, Described(row.klass, row.filter, row.inherit));
        // IsDefined has to agree with the read: true exactly when the row expects at least one
        // attribute.
        EXPECT_EQ(!row.expected.empty(), ozmirt::IsDefined(row.klass, row.filter, row.inherit));
    }
}

TEST_F(OzmirtAttributeTest, EveryReadMakesNewObjects)
{
    OzmirtArray* first = Read(s_A.leaf, s_A.order, false);
    auto* item = *static_cast<ValueAttribute**>(ozmirt_array_addr(first, sizeof(void*), 0));
    // If reads handed out a shared object, the next read would give 100 in place of the declared
    // 9.
    item->value = 100;
    EXPECT_EQ(std::vector<std::string>{"OrderAttribute=9"}, Described(s_A.leaf, s_A.order, false));
}
} // namespace
