/*
 * Checks how a streamed resource, a source path with an offset and a size, is stored and compared.
 * A small owner struct transfers one as a member, first as plain bytes and then through a type
 * tree. Both round trips end in the equality operator, which has its own test.
 */
#include "Runtime/AssetBundles/StreamedResource.h"

#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using namespace SettingsTransfer;

struct ClipLike
{
    StreamedResource m_Resource;
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(m_Resource, "m_Resource"); }
};

TEST(StreamedResourceTest, StreamedLayoutPadsOnlyTheString)
{
    // A source takes a 4-byte length, its characters and padding to a multiple of four; offset and
    // size add 16. So "abcde" gives 4 + 5 + 3 + 16 = 28, while "abcd" needs no padding and gives
    // 24.
    const struct
    {
        const char* source;
        size_t size;
    } cases[] = {{"", 20}, {"abcde", 4 + 5 + 3 + 16}, {"abcd", 4 + 4 + 16}};
    for (const auto& c : cases)
    {
        ClipLike clip;
        clip.m_Resource.m_Source = c.source;
        clip.m_Resource.m_Offset = 0x0102030405060708ull;
        clip.m_Resource.m_Size = 42;
        const std::vector<uint8_t> bytes = WriteWith([&](BinaryWriteTransfer& t) { clip.Transfer(t); });
        ASSERT_EQ(c.size, bytes.size()) << c.source;
        uint64_t offset = 0;
        // The last 16 bytes are offset, then size, whatever the source's length. All eight bytes
        // of the offset differ, so a changed byte order would show.
        std::memcpy(&offset, &bytes[c.size - 16], 8);
        EXPECT_EQ(clip.m_Resource.m_Offset, offset);

        ClipLike read;
        const uint8_t* block = bytes.data();
        MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
        BinaryReadTransfer transfer(0);
        transfer.GetCursor().Open(reader, 0, bytes.size());
        read.Transfer(transfer);
        EXPECT_FALSE(transfer.HasError());
        EXPECT_TRUE(read.m_Resource == clip.m_Resource);
    }
}

TEST(StreamedResourceTest, TypeTreeAndCheckedRead)
{
    ClipLike clip;
    clip.m_Resource.m_Source = "sharedassets0.resS";
    clip.m_Resource.m_Offset = 128;
    clip.m_Resource.m_Size = 99;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(clip, "AudioClip", bytes, tree);
    const TypeTreeIterator resource = Child(tree.Root(), "m_Resource");
    ASSERT_FALSE(resource.IsNull());
    EXPECT_STREQ("StreamedResource", resource.Type());
    std::vector<std::string> fields;
    for (TypeTreeIterator it = resource.Children(); !it.IsNull(); it = it.Next())
    {
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
        EXPECT_EQ(1u, it.GetNode()->m_MetaFlag & 1u) << it.Name();
    }
    EXPECT_EQ((std::vector<std::string>{"m_Source:string", "m_Offset:UInt64", "m_Size:UInt64"}), fields);

    ClipLike read;
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, bytes.size(), tree);
    // The test opens the root itself, with the type name given to StoredForm. SetupRead has to
    // come before this and EndRead last.
    transfer.BeginTransfer("Base", "AudioClip", nullptr, false);
    read.Transfer(transfer);
    transfer.EndTransfer();
    EXPECT_FALSE(transfer.HasError());
    transfer.EndRead();
    EXPECT_TRUE(read.m_Resource == clip.m_Resource);
}

TEST(StreamedResourceTest, EqualityComparesEveryField)
{
    StreamedResource a;
    a.m_Source = "x.resS";
    a.m_Offset = 4;
    a.m_Size = 8;
    StreamedResource b = a;
    EXPECT_TRUE(a == b);
    b.m_Size = 9;
    EXPECT_TRUE(a != b);
    b = a;
    b.m_Offset = 5;
    EXPECT_FALSE(a == b);
    b = a;
    b.m_Source = "x.resT";
    EXPECT_FALSE(a == b);
    // The source before this had the same length as a's; this one is a prefix of it, so length
    // must count too.
    b.m_Source = "x.res";
    EXPECT_FALSE(a == b);
}
} // namespace
