/*
 * Exercises type trees as flat, depth-first node arrays in which a node's place is given by its
 * depth, and whose names are offsets into either a common table or the tree's own buffer. The
 * tests build trees through iterators, walk and compare them, then write them to bytes and read
 * them back for format versions from 0 to 17. Between them, the tests of rejected input check the
 * return value, the logged message, and a cursor or position that has not moved. Many checks
 * address nodes by index, so they depend on the order in which the test-tree builders add their
 * nodes.
 */
#include "Runtime/Serialize/TypeTree.h"

#include "Runtime/Core/Strings/CommonStrings.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Serialize/Testing/TypeTreeTestTrees.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The legacy limit test counts this text: a rejected tree must log it once, not once for each
// recursion level that unwinds.
const char kInvalidHeader[] = "Fatal error while reading file. Header is invalid!";

// Lists the names in storage order, which is depth first, so comparing two lists also checks where
// a node was inserted.
std::vector<std::string> Names(const TypeTree& tree)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        // A root that was given no name can return null here, and building a std::string from null
        // is undefined, hence the marker text.
        const char* name = TypeTreeIterator(&tree, i).Name();
        names.push_back(name != nullptr ? name : "<none>");
    }
    return names;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failed write the caller still gets whatever bytes were
// produced.
std::vector<uint8_t> Write(const TypeTree& tree, int version, bool swap)
{
    dynamic_array<uint8_t> out;
    EXPECT_TRUE(tree.WriteToMetadata(out, version, swap));
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Overwrites four bytes in the host's byte order, so it suits blobs written with swap off. A
// failed bounds check leaves this helper alone; the calling test carries on with the bytes
// unchanged.
void PutUInt32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    ASSERT_LE(at + 4, bytes.size());
    std::memcpy(bytes.data() + at, &value, 4);
}

// Legacy-form node writer for trees the builder cannot make (too wide, too deep).
void PutLegacyNode(std::vector<uint8_t>& out, const char* type, const char* name, uint32_t childCount)
{
    // The +1 copies the terminating NUL, which is what separates the type from the name and the
    // name from the numbers.
    out.insert(out.end(), type, type + std::strlen(type) + 1);
    out.insert(out.end(), name, name + std::strlen(name) + 1);
    // The child count is a promise: the caller must append that many child nodes directly
    // afterwards, each followed by its own children. The words are in host byte order, so such
    // bytes are read with swap off.
    const uint32_t words[] = {4, 0, 0, 1, 0, childCount}; // size, index, is-array, version, flags, children
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
    out.insert(out.end(), bytes, bytes + sizeof(words));
}
} // namespace

TEST(TypeTree, NewTreeHasOneDefaultRoot)
{
    TypeTree tree;
    ASSERT_EQ(1u, tree.GetNodeCount());
    const TypeTreeNode* root = tree.Root().GetNode();
    EXPECT_EQ(1, root->m_Version);
    EXPECT_EQ(0, root->m_Depth);
    EXPECT_EQ(0, root->m_IsArray);
    // Offset 0 without the common bit points into the local string buffer, which is still empty in
    // a new tree.
    EXPECT_EQ(0u, root->m_TypeStrOffset);
    EXPECT_EQ(0u, root->m_NameStrOffset);
    EXPECT_EQ(-1, root->m_ByteSize);
    EXPECT_EQ(-1, root->m_Index);
    EXPECT_EQ(0u, root->m_MetaFlag);
    EXPECT_EQ(kMemTypeTree, tree.GetMemoryLabel());
    EXPECT_EQ(kMemTypeTree, tree.GetNodes().get_memory_label());
    EXPECT_EQ(-1, tree.Root().ByteOffset());
}

TEST(TypeTree, CommonNamesAreTableOffsetsAndOthersShareTheLocalBuffer)
{
    TypeTree tree;
    TypeTreeIterator a = tree.AddChild(tree.Root());
    TypeTreeIterator b = tree.AddChild(tree.Root());

    // The temporary string has an address outside the common table, so the lookup has to match by
    // characters for this to become offset 222.
    tree.SetTypeString(a, std::string("int").c_str());
    EXPECT_EQ(222u | kTypeTreeCommonStringBit, a.GetNode()->m_TypeStrOffset);
    // Compares pointers, not text: the stored offset must lead back into the table itself.
    EXPECT_EQ(kCommonStringTable + 222, a.Type());
    tree.SetNameString(a, "m_Name");
    EXPECT_EQ(427u | kTypeTreeCommonStringBit, a.GetNode()->m_NameStrOffset);
    EXPECT_TRUE(tree.GetStringBuffer().empty()) << "common names cost no storage";

    tree.SetNameString(a, "m_Speed");
    tree.SetTypeString(b, "MyType");
    tree.SetNameString(b, std::string("m_Speed").c_str());
    // "m_Speed" and its NUL fill bytes 0 to 7, so "MyType", added next, starts at 8. The second
    // "m_Speed" comes from another address and still resolves to 0.
    EXPECT_EQ(0u, a.GetNode()->m_NameStrOffset);
    EXPECT_EQ(0u, b.GetNode()->m_NameStrOffset) << "an equal local string is reused";
    EXPECT_EQ(8u, b.GetNode()->m_TypeStrOffset);
    // The explicit length of 15 (8 + 7) is needed because the text holds NULs, at which a plain
    // string constructor would stop.
    EXPECT_EQ(std::string("m_Speed\0MyType\0", 15),
              std::string(tree.GetStringBuffer().begin(), tree.GetStringBuffer().end()));
    EXPECT_STREQ("MyType", b.Type());

    // A text that lies in the tree's own buffer (here the tail of "m_Speed") is used in place:
    // copying it while the buffer grows would read freed memory.
    tree.SetTypeString(a, b.Name() + 2);
    EXPECT_EQ(2u, a.GetNode()->m_TypeStrOffset);
    EXPECT_STREQ("Speed", a.Type());
    // Still 15 bytes: pointing into the middle of an existing string appended nothing.
    EXPECT_EQ(15u, tree.GetStringBuffer().size());

    // Null is accepted and stored as the common empty string, so the type reads back as a valid
    // pointer rather than null.
    tree.SetTypeString(a, nullptr);
    EXPECT_EQ(GetCommonEmptyString(), a.Type());
}

TEST(TypeTree, AddChildKeepsDepthFirstOrderAndByteOffsetsFollowTheirNodes)
{
    TypeTree tree;
    TypeTreeIterator first = AddTestField(tree, tree.Root(), "int", "first", 4);
    AddTestField(tree, tree.Root(), "int", "second", 4);
    // Gives "second", now node 2, an offset that can be followed when a later insertion moves it
    // to index 3.
    tree.SetByteOffset(TypeTreeIterator(&tree, 2), 16);
    EXPECT_EQ(-1, tree.Root().ByteOffset()) << "growing the offsets fills with -1";
    EXPECT_EQ(-1, first.ByteOffset());

    // A child of a node that is not the last subtree goes right after that node's subtree.
    TypeTreeIterator inner = AddTestField(tree, first, "float", "data", 4);
    // The root is 0 and "first" is 1, so the new child takes index 2 and pushes "second" to 3. The
    // iterator for "first" stays usable because its index lies before the insertion.
    EXPECT_EQ(2u, inner.GetNodeIndex());
    EXPECT_EQ(2, inner.GetNode()->m_Depth);
    EXPECT_EQ((std::vector<std::string>{"<none>", "first", "data", "second"}), Names(tree));
    EXPECT_EQ(-1, inner.ByteOffset());
    // The offset list must open a gap at the same index as the node list. Otherwise 16 would now
    // belong to "data".
    EXPECT_EQ(16, TypeTreeIterator(&tree, 3).ByteOffset());

    // A bare AddChild gives the root's defaults except for the depth, which is the parent's 2 plus
    // 1.
    const TypeTreeNode* added = tree.AddChild(inner).GetNode();
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(3, added->m_Depth);
    EXPECT_EQ(-1, added->m_ByteSize);
    EXPECT_EQ(1, added->m_Version);

    ConsoleCapture console;
    EXPECT_TRUE(tree.AddChild(TypeTreeIterator()).IsNull());
    TypeTree other;
    EXPECT_TRUE(tree.AddChild(other.Root()).IsNull());
    EXPECT_EQ(nullptr, tree.GetNode(other.Root()));
    // One message each for the null parent, the parent from another tree, and the lookup of
    // another tree's node.
    EXPECT_EQ(3, console.Count("Type tree:"));
}

// The blob form keeps a node's depth in one byte, so 255 is the largest depth that can be written.
TEST(TypeTree, AddChildStopsAtTheDeepestRecordableDepth)
{
    TypeTree tree;
    TypeTreeIterator it = tree.Root();
    for (int depth = 1; depth <= 255; ++depth)
        it = tree.AddChild(it);
    // One check after the loop is enough: adding to a null iterator gives null again, so an
    // earlier failure would still show here.
    ASSERT_FALSE(it.IsNull());
    EXPECT_EQ(255, it.GetNode()->m_Depth);
    ConsoleCapture console;
    EXPECT_TRUE(tree.AddChild(it).IsNull());
    EXPECT_TRUE(console.Contains("deeper than 255"));
    // The root plus 255 descendants; the refused call must not leave a node behind.
    EXPECT_EQ(256u, tree.GetNodeCount());
}

TEST(TypeTreeIterator, WalksChildrenSiblingsAndFathers)
{
    TypeTree tree;
    BuildTestBehaviourTree(tree);
    const TypeTreeIterator root = tree.Root();

    std::vector<std::string> children;
    // Next has to step over whole subtrees: m_Name is followed in storage by its own Array, size
    // and data nodes, not by m_Count.
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
    {
        children.push_back(child.Name());
        EXPECT_EQ(root, child.Father());
    }
    EXPECT_EQ((std::vector<std::string>{"m_Name", "m_Count", "m_Scale", "m_Points", "m_Custom"}), children);

    const TypeTreeIterator name = root.Children();
    const TypeTreeIterator array = name.Children();
    EXPECT_STREQ("Array", array.Name());
    EXPECT_TRUE(array.Next().IsNull()) << "the next node is shallower: no sibling";
    EXPECT_STREQ("size", array.Children().Name());
    EXPECT_STREQ("data", array.Children().Next().Name());
    EXPECT_EQ(array, array.Children().Next().Father());
    EXPECT_TRUE(array.Children().Next().Children().IsNull());

    // Last moves to the final sibling on the same level and not to the last node in storage. A
    // node with no later sibling, such as the root, returns itself.
    EXPECT_STREQ("m_Custom", name.Last().Name());
    EXPECT_STREQ("m_Weight", name.Last().Children().Last().Name());
    EXPECT_EQ(root, root.Last());
    EXPECT_TRUE(root.Next().IsNull());
    EXPECT_TRUE(root.Father().IsNull());

    // Each step from a null iterator gives null again, so chained calls need a single check at the
    // end.
    const TypeTreeIterator none;
    EXPECT_TRUE(none.Children().IsNull());
    EXPECT_TRUE(none.Next().IsNull());
    EXPECT_TRUE(none.Father().IsNull());
    EXPECT_TRUE(none.Last().IsNull());
    EXPECT_EQ(nullptr, none.Type());
    EXPECT_EQ(nullptr, none.Name());
    EXPECT_EQ(-1, none.ByteOffset());
    // An index equal to the node count is one past the end and counts as null.
    EXPECT_TRUE(TypeTreeIterator(&tree, tree.GetNodeCount()).IsNull());
}

// Identity suffices for two table pointers because a name has one offset in the table. As soon as
// one side lies outside it, the characters decide.
TEST(TypeTreeString, EqualComparesCommonPointersByIdentityAndOthersByCharacters)
{
    const char* commonInt = kCommonStringTable + 222;
    const std::string localInt = "int";
    EXPECT_TRUE(TypeTreeString::Equal(commonInt, commonInt));
    EXPECT_TRUE(TypeTreeString::Equal(commonInt, localInt.c_str()));
    EXPECT_TRUE(TypeTreeString::Equal(localInt.c_str(), std::string("int").c_str()));
    EXPECT_FALSE(TypeTreeString::Equal(commonInt, kCommonStringTable + 76)); // "bool"
    // Two table pointers are different names even where one is the tail of the other.
    EXPECT_FALSE(
        TypeTreeString::Equal(kCommonStringTable + 934 + 9, kCommonStringTable + 222)); // "int" in "unsigned int"
    EXPECT_FALSE(TypeTreeString::Equal(localInt.c_str(), "float"));
    // Null equals null and nothing else, so a missing name differs from a present one.
    EXPECT_TRUE(TypeTreeString::Equal(nullptr, nullptr));
    EXPECT_FALSE(TypeTreeString::Equal(nullptr, commonInt));
    EXPECT_FALSE(TypeTreeString::Equal(localInt.c_str(), nullptr));
}

// Each row changes one property of a fresh copy and says whether the trees still count as equal.
// Equality covers byte size, version, names, the align flag and the shape of the tree; the index,
// the other flags tried here and the is-array mark do not take part.
TEST(TypeTree, IsEqualComparesLayoutNotIndicesOrOtherFlags)
{
    TypeTree reference;
    BuildTestBehaviourTree(reference);

    struct Change
    {
        const char* what;
        size_t node;
        // Lambdas without captures convert to this pointer type. The row that adds a child ignores
        // the node reference, since growing the node array may move its elements.
        void (*apply)(TypeTree&, TypeTreeNode&);
        bool stillEqual;
    };
    // Node 3 is the size node below m_Name and node 5 is m_Count: m_Name is 1, its Array 2, size 3
    // and data 4.
    const Change changes[] = {
        {"byte size", 3, [](TypeTree&, TypeTreeNode& n) { n.m_ByteSize = 8; }, false},
        {"version", 6, [](TypeTree&, TypeTreeNode& n) { n.m_Version = 3; }, false},
        {"field name", 5, [](TypeTree& t, TypeTreeNode&) { t.SetNameString(TypeTreeIterator(&t, 5), "m_Total"); },
         false},
        {"type name", 5, [](TypeTree& t, TypeTreeNode&) { t.SetTypeString(TypeTreeIterator(&t, 5), "SInt32"); }, false},
        {"align flag", 5, [](TypeTree&, TypeTreeNode& n) { n.m_MetaFlag |= kTypeTreeAlignBytes; }, false},
        {"extra child", 12,
         [](TypeTree& t, TypeTreeNode&) { AddTestField(t, TypeTreeIterator(&t, 12), "int", "x", 4); }, false},
        {"index", 5, [](TypeTree&, TypeTreeNode& n) { n.m_Index = 99; }, true},
        {"other meta flags", 5, [](TypeTree&, TypeTreeNode& n) { n.m_MetaFlag |= 0x1 | kTypeTreeFollowReference; },
         true},
        {"is-array", 12, [](TypeTree&, TypeTreeNode& n) { n.m_IsArray = 1; }, true},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.what);
        TypeTree changed;
        changed = reference;
        // Confirms the copy is equal beforehand, so that a difference found below comes from the
        // change.
        ASSERT_TRUE(TypeTree::IsEqual(reference.Root(), changed.Root()));
        change.apply(changed, *changed.GetNode(TypeTreeIterator(&changed, change.node)));
        EXPECT_EQ(change.stillEqual, TypeTree::IsEqual(reference.Root(), changed.Root()));
        // Asked in both directions because with an extra child either tree may be the one that
        // runs out of nodes first.
        EXPECT_EQ(change.stillEqual, TypeTree::IsEqual(changed.Root(), reference.Root()));
    }

    // A type name held in the tree's own buffer equals the same common name.
    TypeTree common;
    TypeTree local;
    AddTestField(common, common.Root(), "int", "m_Count", 4);
    TypeTreeIterator localCount = AddTestField(local, local.Root(), "int", "m_Count", 4);
    // SetTypeString would turn "int" into a common offset, so a non-common name is stored first to
    // reserve local bytes that can be overwritten.
    local.SetTypeString(localCount, "MyPlaceholder");
    ASSERT_FALSE(TypeTree::IsEqual(common.Root(), local.Root()));
    // Write "int" into the local buffer by hand, as a file written elsewhere may hold it.
    dynamic_array<uint8_t> blob;
    ASSERT_TRUE(local.WriteToMetadata(blob, 17, false));
    std::vector<uint8_t> bytes(blob.begin(), blob.end());
    // "MyPlaceholder" and its NUL are the last 14 bytes of the blob. The replacement is 3 letters,
    // 10 written NULs and the literal's own NUL, also 14, so the string size and offsets in the
    // blob stay right.
    std::memcpy(bytes.data() + bytes.size() - 14, "int\0\0\0\0\0\0\0\0\0\0", 14);
    const uint8_t* cursor = bytes.data();
    ASSERT_TRUE(local.ReadFromMetadata(cursor, bytes.data() + bytes.size(), 17, false));
    // Reading must keep the local offset as stored; if it were turned into a common one, the
    // comparison below would no longer test mixed pointers.
    EXPECT_FALSE(IsCommonStringPointer(TypeTreeIterator(&local, 1).Type()));
    EXPECT_TRUE(TypeTree::IsEqual(common.Root(), local.Root()));

    EXPECT_TRUE(TypeTree::IsEqual(TypeTreeIterator(), TypeTreeIterator()));
    EXPECT_FALSE(TypeTree::IsEqual(reference.Root(), TypeTreeIterator()));
}

TEST(TypeTree, CopyKeepsItsOwnLabelAndCopiesEverything)
{
    TypeTree source;
    BuildTestBehaviourTree(source);
    // Byte offsets are kept beside the nodes, so the copy of them is checked separately below.
    source.SetByteOffset(TypeTreeIterator(&source, 5), 12);

    TypeTree copy(kMemSerialization);
    copy = source;
    // Assignment brings over the contents but not the memory label, which belongs to the
    // destination for both nodes and strings.
    EXPECT_EQ(kMemSerialization, copy.GetMemoryLabel());
    EXPECT_EQ(kMemSerialization, copy.GetStringBuffer().get_memory_label());
    EXPECT_TRUE(TypeTree::IsEqual(source.Root(), copy.Root()));
    EXPECT_EQ(Names(source), Names(copy));
    EXPECT_EQ(12, TypeTreeIterator(&copy, 5).ByteOffset());
    // Different addresses show that the copy owns its strings and does not share the source's
    // buffer.
    EXPECT_NE(source.GetStringBuffer().data(), copy.GetStringBuffer().data());

    const TypeTree constructed(source);
    EXPECT_EQ(Names(source), Names(constructed));
}

TEST(TypeTree, RoundTripsThroughEveryStoredForm)
{
    TypeTree trees[2];
    BuildTestBehaviourTree(trees[0]);
    BuildTestGameObjectTree(trees[1]);
    const int versions[] = {0, 2, 3, 5, 9, 10, 11, 12, 15, 17};
    for (const TypeTree& original : trees)
    {
        // Alignment counts towards equality, so a tree that uses it cannot compare equal once a
        // form has dropped the flag. This decides the expected result for version 3.
        bool hasAlignment = false;
        for (const TypeTreeNode& node : original.GetNodes())
            hasAlignment |= (node.m_MetaFlag & kTypeTreeAlignBytes) != 0;
        for (int version : versions)
        {
            for (bool swap : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << original.Root().Type() << ", version " << version << (swap ? " swapped" : ""));
                std::vector<uint8_t> bytes = Write(original, version, swap);
                bytes.push_back(0xAB); // whatever follows in the metadata stays unread

                TypeTree read;
                const uint8_t* cursor = bytes.data();
                ASSERT_TRUE(read.ReadFromMetadata(cursor, bytes.data() + bytes.size(), version, swap));
                // The cursor must stop on the extra byte, at the end of the tree and not at the
                // end of the buffer.
                EXPECT_EQ(bytes.data() + bytes.size() - 1, cursor);
                // Has to stop the test on failure, because the loop below uses the same index in
                // both node arrays.
                ASSERT_EQ(original.GetNodeCount(), read.GetNodeCount());
                // Version 3 stores neither indices nor meta flags, so its alignment flags are lost.
                const bool full = version != 3;
                EXPECT_EQ(full || !hasAlignment, TypeTree::IsEqual(original.Root(), read.Root()));
                EXPECT_EQ(Names(original), Names(read));

                // Equality ignores indices, most flags and the is-array mark, so these are
                // compared node by node.
                for (size_t i = 0; i < read.GetNodeCount(); ++i)
                {
                    const TypeTreeNode& a = original.GetNodes()[i];
                    const TypeTreeNode& b = read.GetNodes()[i];
                    EXPECT_EQ(a.m_Depth, b.m_Depth);
                    EXPECT_EQ(a.m_IsArray, b.m_IsArray);
                    // A form without indices and flags leaves the new-node defaults, -1 and 0.
                    EXPECT_EQ(full ? a.m_Index : -1, b.m_Index);
                    EXPECT_EQ(full ? a.m_MetaFlag : 0u, b.m_MetaFlag);
                    EXPECT_STREQ(TypeTreeIterator(&original, i).Type(), TypeTreeIterator(&read, i).Type());
                }
            }
        }
    }
}

TEST(TypeTree, BlobFormIsTheNodesAsStored)
{
    TypeTree tree;
    AddTestField(tree, tree.Root(), "int", "m_Count", 4);
    const std::vector<uint8_t> bytes = Write(tree, 17, true);
    // 8 bytes of counts, two nodes of 24 bytes, and "m_Count" with its NUL as 8 bytes of strings:
    // 64 in all.
    ASSERT_EQ(8u + 2 * 24 + 8, bytes.size());
    // Node count 2, then string size 8. The high byte comes first because swap is on, which
    // presumes a little-endian host.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 8}), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
    // Second node, big-endian: version 1, depth 1, not an array, type "int" (common 222),
    // name "m_Count" (local 0), byte size 4, index -1, no flags; then the local strings.
    EXPECT_EQ(
        (std::vector<uint8_t>{0, 1, 1, 0, 0x80, 0, 0, 222, 0, 0, 0, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
        std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 56));
    EXPECT_EQ(std::string("m_Count", 8), std::string(bytes.begin() + 56, bytes.end()));
}

TEST(TypeTree, LegacyFormRenamesSizedIntegersAndRespectsItsLimits)
{
    {
        std::vector<uint8_t> bytes;
        PutLegacyNode(bytes, "Base", "Base", 2);
        PutLegacyNode(bytes, "SInt32", "m_A", 0);
        PutLegacyNode(bytes, "UInt32", "m_B", 0);
        TypeTree tree;
        const uint8_t* cursor = bytes.data();
        ASSERT_TRUE(tree.ReadFromMetadata(cursor, bytes.data() + bytes.size(), 9, false));
        // Pointer comparison shows that the renamed types are common names ("int" at 222,
        // "unsigned int" at 934), not local copies.
        EXPECT_EQ(kCommonStringTable + 222, TypeTreeIterator(&tree, 1).Type());
        EXPECT_EQ(kCommonStringTable + 934, TypeTreeIterator(&tree, 2).Type());
    }

    struct Limit
    {
        const char* what;
        uint32_t width; // children of the root
        int depth;      // levels in all
        bool accepted;
    };
    // The first two rows sit on either side of the width limit and the last two on either side of
    // the depth limit. 0xFFFFFFFF is -1 when read as a signed count.
    const Limit limits[] = {
        {"5000 children", 5000, 2, true},
        {"5001 children", 5001, 2, false},
        {"a negative child count", 0xFFFFFFFFu, 1, false},
        {"50 levels", 0, 50, true},
        {"51 levels", 0, 51, false},
    };
    for (const Limit& limit : limits)
    {
        SCOPED_TRACE(limit.what);
        std::vector<uint8_t> bytes;
        if (limit.width > 0)
        {
            PutLegacyNode(bytes, "Base", "Base", limit.width);
            // For 5001 the children really are written, so the rejection cannot come from data
            // that ends early. For 0xFFFFFFFF none are, as the count alone must be refused.
            const uint32_t stored = limit.width > 5001 ? 0 : limit.width;
            for (uint32_t i = 0; i < stored; ++i)
                PutLegacyNode(bytes, "float", "x", 0);
        }
        else
        {
            // Builds a single chain: each level announces one child and the last announces none.
            for (int level = 0; level < limit.depth; ++level)
                PutLegacyNode(bytes, "Base", "Base", level + 1 < limit.depth ? 1 : 0);
        }

        ConsoleCapture console;
        TypeTree tree;
        const uint8_t* cursor = bytes.data();
        EXPECT_EQ(limit.accepted, tree.ReadFromMetadata(cursor, bytes.data() + bytes.size(), 5, false));
        EXPECT_EQ(limit.accepted ? 0 : 1, console.Count(kInvalidHeader));
        if (limit.accepted)
        {
            EXPECT_EQ(bytes.data() + bytes.size(), cursor);
        }
        else
        {
            // A failed read leaves the caller's cursor at the start, even when many nodes had been
            // read before the limit was hit.
            EXPECT_EQ(bytes.data(), cursor);
            EXPECT_EQ(1u, tree.GetNodeCount()) << "a failed read leaves a new tree";
        }
    }
}

TEST(TypeTree, EmptyBlobIsATreeWithoutNodes)
{
    // Zero nodes and zero string bytes. This is valid and differs from a new tree, which has one
    // root.
    const uint8_t bytes[8] = {};
    TypeTree tree;
    const uint8_t* cursor = bytes;
    ASSERT_TRUE(tree.ReadFromMetadata(cursor, bytes + 8, 17, false));
    EXPECT_EQ(bytes + 8, cursor);
    EXPECT_EQ(0u, tree.GetNodeCount());
    EXPECT_TRUE(tree.Root().IsNull());
    EXPECT_TRUE(tree.Root().Children().IsNull());
    EXPECT_TRUE(TypeTree::IsEqual(tree.Root(), TypeTreeIterator()));

    ConsoleCapture console;
    dynamic_array<uint8_t> out;
    EXPECT_FALSE(tree.WriteToMetadata(out, 5, false)) << "the recursive form needs a root";
    // The refusal comes before anything is appended, so the same array can be used for the next
    // write.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(tree.WriteToMetadata(out, 17, false));
    EXPECT_EQ(8u, out.size());
}

TEST(TypeTree, CorruptBlobsFailWithAnErrorAndLeaveANewTree)
{
    TypeTree source;
    AddTestField(source, source.Root(), "int", "m_Count", 4);
    AddTestField(source, TypeTreeIterator(&source, 1), "MyType", "m_Inner", 4);
    AddTestField(source, source.Root(), "float", "m_Speed", 4);
    // Nodes: 0 root (depth 0), 1 m_Count (1), 2 m_Inner (2), 3 m_Speed (1).
    const std::vector<uint8_t> valid = Write(source, 17, false);

    // A row edits a valid blob and names part of the message it must cause, so a rejection for a
    // different reason fails the test.
    struct Corruption
    {
        const char* what;
        void (*apply)(std::vector<uint8_t>&, size_t stringSize);
        const char* message;
    };
    // Node n starts at 8 + 24 * n, with its depth at +2, type offset at +4 and name offset at +8.
    // A local offset equal to the string size is the first invalid one. In 32 bits, 24 *
    // 0x7FFFFFFF would wrap to -24, so the size check needs wider arithmetic. A node may be at
    // most one level deeper than the one before it: node 1 has depth 1, so depth 3 in node 2 is
    // refused. The final NUL guarantees that each local string ends inside the buffer.
    const Corruption corruptions[] = {
        {"node count beyond the buffer", [](std::vector<uint8_t>& b, size_t) { PutUInt32(b, 0, 5); }, "do not fit"},
        {"string size beyond the buffer",
         [](std::vector<uint8_t>& b, size_t s) { PutUInt32(b, 4, static_cast<uint32_t>(s + 1)); }, "do not fit"},
        {"huge node count", [](std::vector<uint8_t>& b, size_t) { PutUInt32(b, 0, 0x7FFFFFFF); }, "do not fit"},
        {"negative node count", [](std::vector<uint8_t>& b, size_t) { PutUInt32(b, 0, 0xFFFFFFFF); }, "invalid counts"},
        {"negative string size", [](std::vector<uint8_t>& b, size_t) { PutUInt32(b, 4, 0x80000000); },
         "invalid counts"},
        {"truncated counts", [](std::vector<uint8_t>& b, size_t) { b.resize(6); }, "inside the type tree's counts"},
        {"three nodes claimed, two held",
         [](std::vector<uint8_t>& b, size_t s)
         {
             // Three nodes need 80 bytes plus the strings but 56 plus the strings remain, so
             // string bytes must not be taken for the third node.
             PutUInt32(b, 0, 3);
             b.resize(8 + 2 * 24 + s);
         },
         "do not fit"},
        {"local type offset past the strings",
         [](std::vector<uint8_t>& b, size_t s) { PutUInt32(b, 8 + 24 * 2 + 4, static_cast<uint32_t>(s)); },
         "outside its"},
        {"local name offset far away",
         [](std::vector<uint8_t>& b, size_t) { PutUInt32(b, 8 + 24 * 3 + 8, 0x7FFFFFFF); }, "outside its"},
        {"common offset past the table",
         [](std::vector<uint8_t>& b, size_t) { PutUInt32(b, 8 + 24 * 1 + 4, 0x80000000u | 1094); }, "outside its"},
        {"root deeper than 0", [](std::vector<uint8_t>& b, size_t) { b[8 + 2] = 1; }, "depth"},
        {"a second root", [](std::vector<uint8_t>& b, size_t) { b[8 + 24 * 3 + 2] = 0; }, "depth"},
        {"a depth that skips a level", [](std::vector<uint8_t>& b, size_t) { b[8 + 24 * 2 + 2] = 3; }, "depth"},
        {"strings without a final NUL", [](std::vector<uint8_t>& b, size_t) { b.back() = 'x'; }, "does not end"},
    };

    for (const Corruption& corruption : corruptions)
    {
        SCOPED_TRACE(corruption.what);
        std::vector<uint8_t> bytes = valid;
        corruption.apply(bytes, source.GetStringBuffer().size());

        TypeTree tree;
        // Starts from a filled tree, so the checks below show that a failed read clears the old
        // contents.
        BuildTestBehaviourTree(tree);
        ConsoleCapture console;
        const uint8_t* cursor = bytes.data();
        EXPECT_FALSE(tree.ReadFromMetadata(cursor, bytes.data() + bytes.size(), 17, false));
        EXPECT_EQ(bytes.data(), cursor);
        EXPECT_EQ(1u, tree.GetNodeCount());
        EXPECT_TRUE(tree.GetStringBuffer().empty());
        EXPECT_TRUE(console.Contains(corruption.message)) << console.Text();
    }
}

TEST(TypeTree, EveryTruncationOfAStoredTreeFailsCleanly)
{
    TypeTree source;
    BuildTestBehaviourTree(source);
    // One version for the recursive form and one for the blob, since each has its own places where
    // data can end.
    for (int version : {5, 17})
    {
        const std::vector<uint8_t> full = Write(source, version, false);
        ConsoleCapture console;
        // Starts at 0, where the vector's data pointer may be null, and stops one byte short of
        // the full tree.
        for (size_t size = 0; size < full.size(); ++size)
        {
            // An exact-size copy, so reading one byte too far is caught by the sanitizer.
            std::vector<uint8_t> bytes(full.begin(), full.begin() + size);
            TypeTree tree;
            const uint8_t* cursor = bytes.data();
            EXPECT_FALSE(tree.ReadFromMetadata(cursor, bytes.data() + bytes.size(), version, false))
                << "version " << version << ", " << size << " of " << full.size() << " bytes";
        }
        // The capture spans all sizes, so the total equals the number of failed reads when each
        // logs exactly one message.
        EXPECT_EQ(static_cast<int>(full.size()), console.Count("Type tree:"));
    }
}

TEST(TypeTree, UnknownFormatVersionsHaveNoStoredForm)
{
    TypeTree tree;
    const uint8_t bytes[16] = {};
    // -1 and 18 are the nearest values outside the range that the round-trip test covers.
    for (int version : {-1, 18, 22})
    {
        ConsoleCapture console;
        const uint8_t* cursor = bytes;
        EXPECT_FALSE(tree.ReadFromMetadata(cursor, bytes + sizeof(bytes), version, false));
        dynamic_array<uint8_t> out;
        EXPECT_FALSE(tree.WriteToMetadata(out, version, false));
        // One message from the read and one from the write; the capture is new in each pass, so
        // counts do not add up over versions.
        EXPECT_EQ(2, console.Count("has no stored type-tree form")) << version;
    }
}

TEST(TypeTree, SkipStoredValueAdvancesOverTheValue)
{
    struct Case
    {
        const char* what;
        const char* elementType;
        int32_t elementSize;
        uint32_t arrayFlags;
        uint32_t elementFlags;
        int32_t count;
        uint64_t expected; // -1: the skip fails
    };
    // Each value starts with a 4-byte count. Ten floats end at 4 + 40 = 44. Three bytes end at 7,
    // which array alignment rounds to 8; with each element aligned the position goes 4, 8, 12, 16.
    // An element of size -1 without children takes no bytes, so its huge count must finish at 4
    // without a loop over two thousand million elements.
    const Case cases[] = {
        {"10 floats", "float", 4, 0, 0, 10, 44},
        {"3 bytes, aligned array", "UInt8", 1, kTypeTreeAlignBytes, 0, 3, 8},
        {"3 bytes, each aligned", "UInt8", 1, 0, kTypeTreeAlignBytes, 3, 16},
        {"no elements", "float", 4, 0, 0, 0, 4},
        {"more floats than data", "float", 4, 0, 0, 100, ~0ull},
        {"negative count", "float", 4, 0, 0, -1, ~0ull},
        {"huge count of empty elements", "Empty", -1, 0, 0, 0x7FFFFFFF, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TypeTree tree;
        AddTestArray(tree, tree.Root(), c.elementType, c.elementSize, c.arrayFlags);
        // Node 1 is the array, node 2 its size and node 3 its element, so these flags apply after
        // each element and not after the whole array.
        tree.GetNode(TypeTreeIterator(&tree, 3))->m_MetaFlag = c.elementFlags;

        // 64 bytes hold each accepted case, while 100 floats would need 404.
        std::vector<uint8_t> data(64, 0);
        std::memcpy(data.data(), &c.count, 4);
        uint64_t position = 0;
        const bool skipped =
            TypeTree::SkipStoredValue(TypeTreeIterator(&tree, 1), data.data(), data.size(), position, false);
        EXPECT_EQ(c.expected != ~0ull, skipped);
        // A failed skip must put the position back where it started, here 0.
        EXPECT_EQ(skipped ? c.expected : 0u, position);
    }

    // A whole object: string "abcde" (4 + 5, aligned to 12), int, float, three Vector3f,
    // custom(float); written big-endian to check the swapped count reads.
    TypeTree fixture;
    BuildTestBehaviourTree(fixture);
    std::vector<uint8_t> data = {0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    data.resize(data.size() + 8, 0);
    const uint8_t points[4] = {0, 0, 0, 3};
    data.insert(data.end(), points, points + 4);
    // Three vectors of 12 bytes and the custom float. With the 12, 8 and 4 bytes before them the
    // object is 64 bytes long.
    data.resize(data.size() + 36 + 4, 0);
    uint64_t position = 0;
    ASSERT_TRUE(TypeTree::SkipStoredValue(fixture.Root(), data.data(), data.size(), position, true));
    EXPECT_EQ(data.size(), position);

    position = 0;
    // Without the last byte the failure comes at the final float, after 60 bytes have been passed,
    // and the position must still return to 0.
    EXPECT_FALSE(TypeTree::SkipStoredValue(fixture.Root(), data.data(), data.size() - 1, position, true));
    EXPECT_EQ(0u, position);

    // An array node without its element describes nothing readable.
    TypeTree broken;
    // Sets up an array that has a size child but no second child to describe its elements.
    TypeTreeIterator array = AddTestField(broken, broken.Root(), "Array", "Array", -1);
    broken.GetNode(array)->m_IsArray = 1;
    AddTestField(broken, array, "int", "size", 4);
    position = 0;
    // Must fail because of the missing element, whatever count the data happens to hold.
    EXPECT_FALSE(TypeTree::SkipStoredValue(array, data.data(), data.size(), position, false));
    EXPECT_FALSE(TypeTree::SkipStoredValue(TypeTreeIterator(), data.data(), data.size(), position, false));
}
