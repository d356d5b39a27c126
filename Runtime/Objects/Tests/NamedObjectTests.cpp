/*
 * Checks where a NamedObject keeps its name, which memory label owns the text, and when a block is
 * allocated, kept or freed. Each fixture test works on one concrete asset built under a counting
 * label, sets names through SetName or SetNameFromSerializedData, then compares pointers as well
 * as text to tell a reused block from a copy. The block count leaves out the object itself, so
 * what remains belongs to the name. The type test at the end uses a registry of its own instead of
 * the fixture.
 */
#include "Runtime/Objects/NamedObject.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"
#include "Runtime/Core/Strings/CommonStrings.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// NamedObject is abstract; assets derive from it like this.
class TestNamedAsset : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(TestNamedAsset, NamedObject)
    TestNamedAsset(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};

VIREL_IMPLEMENT_OBJECT_CLASS(TestNamedAsset, "", 913001)

const char kUncommonName[] = "Pin Material 10";

// An asset allocated under a counting label, so the name's blocks can be seen.
class NamedObjectTest : public testing::Test
{
protected:
    NamedObjectTest() : m_Asset(VIREL_NEW(TestNamedAsset, m_Label.label)(m_Label.label, kCreateObjectDefault)) {}
    ~NamedObjectTest() override { DestroyAsset(); }

    void DestroyAsset()
    {
        Object::Delete(m_Asset);
        // Null tells NameBlocks to stop subtracting the object's own block, and keeps the
        // destructor's second call from passing a dangling pointer.
        m_Asset = nullptr;
    }

    NamedObject& Asset() { return *m_Asset; }
    MemoryLabel Label() const { return m_Label.label; }
    // Blocks of the label besides the object itself.
    int NameBlocks() const { return m_Label.allocator.LiveBlocks() - (m_Asset != nullptr ? 1 : 0); }
    int Allocations() const { return m_Label.allocator.allocations; }

private:
    // Must stay declared before m_Asset: members are initialized in declaration order, and the
    // asset is allocated from this label.
    ScopedCountingLabel m_Label;
    TestNamedAsset* m_Asset;
};
} // namespace

TEST_F(NamedObjectTest, StartsWithTheTablesEmptyName)
{
    EXPECT_EQ(GetCommonEmptyString(), Asset().GetName());
    EXPECT_EQ(Label(), Asset().GetMemoryLabel());
}

TEST_F(NamedObjectTest, SetNameInternsUnderTheObjectsLabel)
{
    Object& asObject = Asset();
    asObject.SetName(kUncommonName);
    EXPECT_STREQ(kUncommonName, asObject.GetName());
    EXPECT_EQ(Label(), Asset().GetNameString().GetHeapLabel());
    EXPECT_EQ(1, NameBlocks());

    Asset().SetName("m_Name");
    // Compares addresses, not text: a common name points into the shared table, here 427
    // characters from its start.
    EXPECT_EQ(kCommonStringTable + 427, Asset().GetName());
    EXPECT_EQ(0, NameBlocks()) << "a common name frees the old block and allocates nothing";
}

TEST_F(NamedObjectTest, SettingAnEqualNameChangesNothing)
{
    Asset().SetName(kUncommonName);
    const char* block = Asset().GetName();
    const int allocations = Allocations();

    // The copy has the same characters at another address, so the name is kept only if SetName
    // compares text.
    const std::string sameText(kUncommonName);
    Asset().SetName(sameText.c_str());
    EXPECT_EQ(block, Asset().GetName());
    EXPECT_EQ(1, Asset().GetNameString().GetRefCount());
    EXPECT_EQ(allocations, Allocations());
}

TEST_F(NamedObjectTest, LoadedNameKeepsItsStringBlockUntilTheTextChanges)
{
    Asset().SetNameFromSerializedData(kUncommonName);
    EXPECT_EQ(kMemString, Asset().GetNameString().GetHeapLabel());
    const char* loaded = Asset().GetName();

    // Equal text leaves even the label alone; the name moves from kMemString to the object's label
    // only when the text differs, as below.
    Asset().SetName(std::string(kUncommonName).c_str());
    EXPECT_EQ(loaded, Asset().GetName());
    EXPECT_EQ(kMemString, Asset().GetNameString().GetHeapLabel());

    Asset().SetName("Pin Material 11");
    EXPECT_STREQ("Pin Material 11", Asset().GetName());
    EXPECT_EQ(Label(), Asset().GetNameString().GetHeapLabel());
}

TEST_F(NamedObjectTest, LoadedCommonNameResolvesIntoTheTable)
{
    // The temporary string dies at the end of this statement, so a name that kept the given
    // pointer would dangle.
    Asset().SetNameFromSerializedData(std::string("Texture2D").c_str());
    EXPECT_EQ(kCommonStringTable + 874, Asset().GetName());
    EXPECT_FALSE(Asset().GetNameString().IsHeapString());
}

TEST_F(NamedObjectTest, NullNamesAreRefusedAndTheNameIsKept)
{
    Asset().SetName(kUncommonName);
    ConsoleCapture capture;
    Asset().SetName(nullptr);
    Asset().SetNameFromSerializedData(nullptr);
    // Both refused calls log the name the object still has, which gives two matches.
    EXPECT_EQ(2, capture.Count(kUncommonName)) << capture.Text();
    EXPECT_TRUE(capture.Contains("NamedObject::SetName was given a null name"));
    EXPECT_STREQ(kUncommonName, Asset().GetName());
}

TEST_F(NamedObjectTest, DeletingTheObjectReleasesItsName)
{
    Asset().SetName(kUncommonName);
    // A second reference lets the block outlive the object: the count goes from 2 to 1 on
    // deletion, and the last Release frees it.
    InternedString shared(Asset().GetNameString());
    EXPECT_EQ(2, shared.GetRefCount());

    DestroyAsset();
    EXPECT_EQ(1, shared.GetRefCount());
    EXPECT_STREQ(kUncommonName, shared.c_str());
    shared.Release();
    EXPECT_EQ(0, NameBlocks());
}

TEST(NamedObjectType, RegistersAsAbstractClass130UnderEditorExtension)
{
    TypeRegistry registry;
    Object::RegisterClassType(registry);
    EditorExtension::RegisterClassType(registry);
    NamedObject::RegisterClassType(registry);
    TestNamedAsset::RegisterClassType(registry);
    registry.InitializeRuntimeTypes();

    const TypeRecord* named = registry.FindByPersistentId(130);
    ASSERT_EQ(NamedObject::GetTypeStatic(), named);
    EXPECT_STREQ("NamedObject", named->className);
    EXPECT_STREQ("", named->classNamespace);
    EXPECT_EQ(EditorExtension::GetTypeStatic(), named->base);
    EXPECT_EQ(1, named->isAbstract);
    EXPECT_EQ(nullptr, named->factory);
    EXPECT_EQ(named, registry.FindByName("NamedObject"));
    EXPECT_TRUE(TestNamedAsset::GetTypeStatic()->IsDerivedFrom(named));
    EXPECT_FALSE(named->IsDerivedFrom(TestNamedAsset::GetTypeStatic()));
}
