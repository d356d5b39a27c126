#include "Runtime/Serialize/Persistent/ObjectReading.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Serialize/Persistent/Tests/ObjectFileTestSupport.h"
#include "Runtime/Serialize/TypeTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ObjectFileTest::MemoryFile;

namespace
{
const char kWritten[] = "tests/fuzzed.assets";
const char kLoaded[] = "tests/fuzzed-loaded.assets";

TypeTreeIterator Child(TypeTreeIterator parent, const char* name)
{
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
        if (std::strcmp(it.Name(), name) == 0)
            return it;
    return TypeTreeIterator();
}

class ObjectReadingFuzzRegressionTest : public ObjectFileTest::ObjectFileFixture
{
};

// Corrupt files the object reads met while being fuzzed: each must be read with an error
// logged and without allocating what the data cannot hold.

// A stored tree whose array element claims no bytes at all made any element count pass the
// check against the remaining data, and the checked read allocated the running elements for a
// count taken from a float (gigabytes of transform references).
TEST_F(ObjectReadingFuzzRegressionTest, ArrayElementsOfNoStoredBytesCannotClaimAnyCount)
{
    Transform* transform = MakeGameObject("Lone", kWritten, 1, 2);
    std::vector<uint8_t> bytes =
        MemoryFile::ToVector(Write(kWritten, {{1, &transform->GetGameObject()}, {2, transform}}));

    // Where the transform's child count lies: the fields before it all have fixed sizes.
    size_t countAt = 0;
    {
        MemoryFile probe(bytes);
        ASSERT_EQ(kSerializedFileLoadSuccess, probe.result);
        const ObjectInfo* info = probe.file->FindObject(2);
        ASSERT_NE(nullptr, info);
        const TypeTree* tree = probe.file->GetTypes()[info->typeIndex].m_TypeTree;
        ASSERT_NE(nullptr, tree);
        size_t offset = 0;
        TypeTreeIterator it = tree->Root().Children();
        for (; !it.IsNull() && std::strcmp(it.Name(), "m_Children") != 0; it = it.Next())
        {
            ASSERT_GT(it.GetNode()->m_ByteSize, 0) << it.Name();
            offset += static_cast<size_t>(it.GetNode()->m_ByteSize);
        }
        ASSERT_FALSE(it.IsNull());
        countAt = info->byteStart + offset;
        ASSERT_LE(countAt + 4, bytes.size());
        uint32_t stored;
        std::memcpy(&stored, &bytes[countAt], 4);
        ASSERT_EQ(0u, stored);
    }
    const uint32_t claimed = 100000;
    std::memcpy(&bytes[countAt], &claimed, 4);

    MemoryFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    const ObjectInfo* info = file.file->FindObject(2);
    TypeTree& tree = *file.file->GetTypes()[info->typeIndex].m_TypeTree;
    const TypeTreeIterator element = Child(Child(Child(tree.Root(), "m_Children"), "Array"), "data");
    ASSERT_FALSE(element.IsNull());
    tree.GetNode(element)->m_ByteSize = 0;

    PrepareRead(*file.file, kLoaded);
    Transform* loaded = static_cast<Transform*>(Produced(kLoaded, 2));
    ASSERT_NE(nullptr, loaded);
    ConsoleCapture capture;
    bool layoutChanged = false;
    EXPECT_TRUE(ReadObjectFromFile(*file.file, 2, 1, true, nullptr, &layoutChanged, *loaded));
    EXPECT_TRUE(layoutChanged);
    EXPECT_NE(std::string::npos, capture.Text().find("The stored array 'Array' claims 100000 elements, more than its "
                                                     "data holds; it is read as empty."))
        << capture.Text();
    EXPECT_EQ(0u, loaded->GetChildrenInternal().size());
    loaded->GetChildrenInternal().clear();
    loaded->SetFatherInternal(nullptr);
}
} // namespace
