/*
 * Builds, navigates, compares, loads and saves flattened field trees, and uses them to step over
 * stored values. The nesting exists only in the order and depths of the node list, so iterators
 * find children, siblings and parents by scanning it. Loading picks one of two stored forms from
 * the format version, and the writer uses the same tests and the same field-transfer templates,
 * which keeps both directions in step. Nodes refer to names by offset, so the node list and the
 * string buffer must be changed, copied and swapped together.
 */
#include "Runtime/Serialize/TypeTree.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/CommonStrings.h"
#include "Runtime/Core/Utilities/ByteReader.h"
#include "Runtime/Core/Utilities/ByteWriter.h"
#include "Runtime/Serialize/SerializedFileFormat.h"

#include <cstring>

namespace
{
// Limits of the recursive stored form: a child count above this (compared unsigned), or a
// nesting deeper than kMaxLegacyNesting levels, marks the header as corrupt.
const uint32_t kMaxLegacyChildCount = 5000;
const int kMaxLegacyNesting = 50;
const char kInvalidHeaderMessage[] = "Fatal error while reading file. Header is invalid!";

// The deepest depth a node's 8-bit depth can hold.
const uint8_t kMaxNodeDepth = 255;

// TransferBlobNode moves 2+1+1+4+4+4+4+4 = 24 bytes, the same as the struct size, so ReadBlob can
// check the room for all nodes with one multiplication.
const size_t kStoredNodeSize = sizeof(TypeTreeNode);

// A negative version, wrapped past the newest by the conversion, has no stored form either.
bool UsesBlobForm(uint32_t formatVersion)
{
    return formatVersion >= kSerializedFileVersionBlobTypeTrees &&
           formatVersion != kSerializedFileVersionRecursiveTypeTreesAgain &&
           formatVersion <= kSerializedFileNewestVersion;
}

// No version satisfies both this test and UsesBlobForm, and one past the newest satisfies neither,
// which is how the callers reach their "no stored form" error.
bool UsesLegacyForm(uint32_t formatVersion)
{
    return formatVersion < kSerializedFileVersionBlobTypeTrees ||
           formatVersion == kSerializedFileVersionRecursiveTypeTreesAgain;
}

// A node of the blob form: the in-memory layout, field by field in the stream's byte order.
template <typename Stream> void TransferBlobNode(Stream& stream, TypeTreeNode& node)
{
    // The order of these calls is the stored format. Reader and writer both go through this
    // template, so a change here alters both sides at once.
    stream.Transfer(node.m_Version);
    stream.Transfer(node.m_Depth);
    stream.Transfer(node.m_IsArray);
    stream.Transfer(node.m_TypeStrOffset);
    stream.Transfer(node.m_NameStrOffset);
    stream.Transfer(node.m_ByteSize);
    stream.Transfer(node.m_Index);
    stream.Transfer(node.m_MetaFlag);
}

// The integers of a node of the recursive form, after its two names.
struct LegacyNodeFields
{
    int32_t byteSize = 0;
    // This default survives a read of the version that stores no index, so such nodes end up with
    // "no index"; metaFlag stays 0 there in the same way.
    int32_t index = -1;
    int32_t isArray = 0;
    int32_t version = 0;
    uint32_t metaFlag = 0;
    uint32_t childCount = 0;
};

// With a reader the fields are filled from the stream, with a writer they are sent to it. The
// version tests therefore have to stay in this one place, or files written for a version could no
// longer be read back.
template <typename Stream>
void TransferLegacyNodeFields(Stream& stream, uint32_t formatVersion, LegacyNodeFields& fields)
{
    stream.Transfer(fields.byteSize);
    if (formatVersion == kSerializedFileVersionTypeTreeNodeExtraWord)
    {
        // The extra word is dropped on reading and goes out as zero on writing; leaving it out
        // would shift every field after it by four bytes.
        int32_t unused = 0;
        stream.Transfer(unused);
    }
    if (formatVersion != kSerializedFileVersionTypeTreeNodeWithoutIndex)
        stream.Transfer(fields.index);
    stream.Transfer(fields.isArray);
    stream.Transfer(fields.version);
    if (formatVersion != kSerializedFileVersionTypeTreeNodeWithoutIndex)
        stream.Transfer(fields.metaFlag);
    stream.Transfer(fields.childCount);
}

// Steps over one value in one of three ways: by its fixed size, as a counted array, or by
// recursing through its children. The caller's position is set only at the very end, so a failure
// at any depth leaves it where it was.
bool SkipValue(const TypeTreeIterator& it, const uint8_t* data, uint64_t size, uint64_t& position, ByteOrder order)
{
    const TypeTreeNode* node = it.GetNode();
    if (node == nullptr || node->m_ByteSize < -1)
        return false;

    // The recursion below advances this local copy, not the caller's position.
    uint64_t p = position;
    // A fixed size is not enough when a descendant is followed by padding, because the amount of
    // padding depends on where the value starts. Such a node is walked child by child instead.
    if (node->m_ByteSize != -1 && (node->m_MetaFlag & kTypeTreeAnyChildAligns) == 0)
    {
        const uint64_t byteSize = static_cast<uint64_t>(node->m_ByteSize);
        // p is compared first because size - p would wrap around if p were larger. Subtracting,
        // rather than adding byteSize to p, also keeps the test free of overflow.
        if (p > size || size - p < byteSize)
            return false;
        p += byteSize;
    }
    else if (node->m_IsArray)
    {
        if (p > size || size - p < 4)
            return false;
        // The count is taken straight from the data as four bytes in the given byte order; the
        // node that describes it is not walked.
        const int32_t count = LoadValue<int32_t>(data + p, order);
        if (count < 0)
            return false;
        p += 4;

        // An array node has two children in a fixed order: first the element count, then the
        // element. Only the second is needed here, as a pattern that is applied count times.
        const TypeTreeIterator sizeNode = it.Children();
        const TypeTreeIterator element = sizeNode.IsNull() ? TypeTreeIterator() : sizeNode.Next();
        const TypeTreeNode* elementNode = element.GetNode();
        if (elementNode == nullptr || elementNode->m_ByteSize < -1)
            return false;

        // Either flag rules out the multiplication below: an element with padding after it or
        // inside it does not take the same number of bytes at every position.
        const uint32_t alignFlags = kTypeTreeAlignBytes | kTypeTreeAnyChildAligns;
        if (elementNode->m_ByteSize != -1 && (elementNode->m_MetaFlag & alignFlags) == 0)
        {
            // Both factors are below 2^31, so the product fits in 64 bits. Three elements of 12
            // bytes give 36, checked once instead of in a loop.
            const uint64_t total = static_cast<uint64_t>(count) * static_cast<uint64_t>(elementNode->m_ByteSize);
            if (size - p < total)
                return false;
            p += total;
        }
        else
        {
            // Elements of variable size or with padding are stepped over one at a time. With
            // one-byte elements aligned to 4 and p at 4, three of them move p to 8, 12 and 16.
            for (int32_t i = 0; i < count; ++i)
            {
                const uint64_t before = p;
                if (!SkipValue(element, data, size, p, order))
                    return false;
                // Skipping depends only on the position, so an element that takes no bytes
                // takes none however often it repeats: a huge count of them ends here.
                if (p == before)
                    break;
            }
        }
    }
    else
    {
        // The children are stored back to back in list order. A variable-size node without
        // children runs this loop zero times and takes no bytes.
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
        {
            if (!SkipValue(child, data, size, p, order))
                return false;
        }
    }

    // Rounds up to a multiple of 4 counted from the start of the data, not from the start of the
    // value: 5 becomes 8, while 8 stays 8.
    if (node->m_MetaFlag & kTypeTreeAlignBytes)
        p = (p + 3) & ~static_cast<uint64_t>(3);
    position = p;
    return true;
}
} // namespace

TypeTreeIterator::TypeTreeIterator(const TypeTree* tree, size_t nodeIndex) : m_Tree(tree), m_NodeIndex(nodeIndex) {}

// The index is compared with the current node count on each call, so an iterator also turns null
// when the tree shrinks below its index.
bool TypeTreeIterator::IsNull() const
{
    return m_Tree == nullptr || m_NodeIndex >= m_Tree->GetNodeCount();
}

TypeTreeIterator TypeTreeIterator::Children() const
{
    if (IsNull())
        return TypeTreeIterator();
    const dynamic_array<TypeTreeNode>& nodes = m_Tree->GetNodes();
    const size_t next = m_NodeIndex + 1;
    // The sum is computed as an int, so a node at depth 255 looks for 256, which no stored depth
    // equals, and correctly has no children.
    if (next < nodes.size() && nodes[next].m_Depth == nodes[m_NodeIndex].m_Depth + 1)
        return TypeTreeIterator(m_Tree, next);
    return TypeTreeIterator();
}

// Skips the node's whole subtree. With depths 0, 1, 2, 1 the sibling of node 1 is node 3, while
// node 2 has none, because node 3 is shallower than it. The scan is linear in the size of the
// subtree.
TypeTreeIterator TypeTreeIterator::Next() const
{
    if (IsNull())
        return TypeTreeIterator();
    const dynamic_array<TypeTreeNode>& nodes = m_Tree->GetNodes();
    const uint8_t depth = nodes[m_NodeIndex].m_Depth;
    for (size_t i = m_NodeIndex + 1; i < nodes.size(); ++i)
    {
        if (nodes[i].m_Depth <= depth)
            return nodes[i].m_Depth == depth ? TypeTreeIterator(m_Tree, i) : TypeTreeIterator();
    }
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Father() const
{
    if (IsNull())
        return TypeTreeIterator();
    const dynamic_array<TypeTreeNode>& nodes = m_Tree->GetNodes();
    const uint8_t depth = nodes[m_NodeIndex].m_Depth;
    if (depth == 0)
        return TypeTreeIterator();
    // The test happens before the decrement, so the loop visits the indices from m_NodeIndex - 1
    // down to 0 and never uses a wrapped index. Depth grows by at most one per node, so the first
    // match is the parent and not a node of some other branch.
    for (size_t i = m_NodeIndex; i-- > 0;)
    {
        if (nodes[i].m_Depth == depth - 1)
            return TypeTreeIterator(m_Tree, i);
    }
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Last() const
{
    if (IsNull())
        return TypeTreeIterator();
    TypeTreeIterator last = *this;
    for (TypeTreeIterator next = last.Next(); !next.IsNull(); next = next.Next())
        last = next;
    return last;
}

// The text lies either in the common table or in the tree's own buffer. In the second case,
// storing another name in the tree can move the buffer and leave the pointer dangling.
const char* TypeTreeIterator::Type() const
{
    const TypeTreeNode* node = GetNode();
    return node != nullptr ? m_Tree->GetString(node->m_TypeStrOffset) : nullptr;
}

const char* TypeTreeIterator::Name() const
{
    const TypeTreeNode* node = GetNode();
    return node != nullptr ? m_Tree->GetString(node->m_NameStrOffset) : nullptr;
}

// The pointer leads into the node array, so it must not be kept across a call that adds nodes or
// replaces them.
const TypeTreeNode* TypeTreeIterator::GetNode() const
{
    return IsNull() ? nullptr : &m_Tree->GetNodes()[m_NodeIndex];
}

// The offsets array may be shorter than the node list, since SetByteOffset grows it only as far as
// needed. It is therefore tested against its own size, and nodes past its end read as -1.
int32_t TypeTreeIterator::ByteOffset() const
{
    if (m_Tree == nullptr)
        return -1;
    const dynamic_array<int32_t>& offsets = m_Tree->GetByteOffsets();
    return m_NodeIndex < offsets.size() ? offsets[m_NodeIndex] : -1;
}

bool TypeTreeString::Equal(const char* a, const char* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // Two different pointers into the table are taken as different texts without looking at the
    // characters, which relies on the table holding each text once.
    if (IsCommonStringPointer(a) && IsCommonStringPointer(b))
        return false;
    return std::strcmp(a, b) == 0;
}

TypeTree::TypeTree(MemoryLabel label) : m_Label(label), m_Nodes(label), m_StringBuffer(label), m_ByteOffsets(label)
{
    m_Nodes.push_back(MakeNode(0));
}

// The copy allocates under the other tree's label, unlike assignment. Iterators of the source keep
// naming the source, since they hold its address.
TypeTree::TypeTree(const TypeTree& other)
    : m_Label(other.m_Label), m_Nodes(other.m_Nodes, other.m_Label),
      m_StringBuffer(other.m_StringBuffer, other.m_Label), m_ByteOffsets(other.m_ByteOffsets, other.m_Label)
{
}

// Name offsets are relative to the string buffer, so nodes and strings can be copied as they are.
// Without the self check, the arrays would be assigned from their own ranges.
TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this != &other)
    {
        m_Nodes.assign(other.m_Nodes.begin(), other.m_Nodes.end());
        m_StringBuffer.assign(other.m_StringBuffer.begin(), other.m_StringBuffer.end());
        m_ByteOffsets.assign(other.m_ByteOffsets.begin(), other.m_ByteOffsets.end());
    }
    return *this;
}

TypeTreeNode TypeTree::MakeNode(uint8_t depth)
{
    TypeTreeNode node;
    node.m_Version = 1;
    node.m_Depth = depth;
    node.m_IsArray = 0;
    node.m_TypeStrOffset = 0;
    node.m_NameStrOffset = 0;
    // Together with an m_IsArray of 0, this makes SkipValue treat a new node as the sum of its
    // children until a size is set.
    node.m_ByteSize = -1;
    node.m_Index = -1;
    node.m_MetaFlag = 0;
    return node;
}

// The root is put back at once, so Root() names a node again. Old iterators with index 0 now name
// the new root and those with higher indices are null.
void TypeTree::Reset()
{
    m_Nodes.clear();
    m_StringBuffer.clear();
    m_ByteOffsets.clear();
    m_Nodes.push_back(MakeNode(0));
}

TypeTreeIterator TypeTree::AddChild(const TypeTreeIterator& parent)
{
    if (parent.GetTree() != this || parent.IsNull())
    {
        ErrorString("Type tree: cannot add a child to a node that is not in the tree");
        return TypeTreeIterator();
    }
    const size_t parentIndex = parent.GetNodeIndex();
    const uint8_t parentDepth = m_Nodes[parentIndex].m_Depth;
    if (parentDepth >= kMaxNodeDepth)
    {
        ErrorStringMsg("Type tree: cannot nest fields deeper than %d levels", static_cast<int>(kMaxNodeDepth));
        return TypeTreeIterator();
    }

    // Walks past all descendants of the parent. With depths 0, 1, 2, 1 and node 1 as parent, the
    // scan stops at index 3, and the new node goes there with depth 2. The former node 3 becomes
    // node 4, so iterators at or after the insertion point now name a different node.
    size_t insertAt = parentIndex + 1;
    while (insertAt < m_Nodes.size() && m_Nodes[insertAt].m_Depth > parentDepth)
        ++insertAt;

    const TypeTreeNode node = MakeNode(static_cast<uint8_t>(parentDepth + 1));
    m_Nodes.insert(m_Nodes.begin() + insertAt, node);
    // Byte offsets follow their nodes.
    if (insertAt < m_ByteOffsets.size())
    {
        // Needed only when the new node falls within the stored offsets; past their end a node
        // already reads as -1.
        const int32_t none = -1;
        m_ByteOffsets.insert(m_ByteOffsets.begin() + insertAt, none);
    }
    return TypeTreeIterator(this, insertAt);
}

// The pointer is good only until nodes are next added, reset or read.
TypeTreeNode* TypeTree::GetNode(const TypeTreeIterator& it)
{
    if (it.GetTree() != this || it.IsNull())
    {
        ErrorString("Type tree: the iterator names no node of this tree");
        return nullptr;
    }
    return &m_Nodes[it.GetNodeIndex()];
}

const char* TypeTree::GetString(uint32_t offset) const
{
    if (offset & kTypeTreeCommonStringBit)
    {
        const uint32_t common = offset & ~kTypeTreeCommonStringBit;
        return common < kCommonStringTableSize ? kCommonStringTable + common : nullptr;
    }
    // The buffer always ends in a NUL, so any offset inside it starts a terminated text.
    return offset < m_StringBuffer.size() ? m_StringBuffer.data() + offset : nullptr;
}

// Turns a text into an offset by trying the cheapest storage first: the common table, then the
// tree's own buffer, and only then a new entry at the end. It has no failure result; when there is
// no room, an error is logged and the node gets the common empty string.
uint32_t TypeTree::MakeStringOffset(const char* text)
{
    const uint32_t commonEmpty = kCommonStringEmptyOffset | kTypeTreeCommonStringBit;
    if (text == nullptr)
        return commonEmpty;

    const CommonStringPool* pool = GetCommonStringPool();
    // Without a pool there is no lookup by content: only a pointer that already lies in the table
    // is recognised, and an equal text held elsewhere goes into the tree's buffer.
    const char* common = pool != nullptr ? pool->Find(text) : (IsCommonStringPointer(text) ? text : nullptr);
    if (common != nullptr)
        return static_cast<uint32_t>(common - kCommonStringTable) | kTypeTreeCommonStringBit;

    // A text inside our own buffer is already stored; appending a copy of it could move the
    // buffer out from under the text.
    const char* buffer = m_StringBuffer.data();
    const size_t bufferSize = m_StringBuffer.size();
    if (bufferSize > 0 && text >= buffer && text < buffer + bufferSize)
        return static_cast<uint32_t>(text - buffer);

    // Moves from one stored string to the next, so only whole strings match. For a buffer holding
    // "ab" and "c" with their NULs, the offsets tried are 0 and 3, and the walk ends at 5.
    for (size_t offset = 0; offset < bufferSize;)
    {
        const char* stored = buffer + offset;
        if (std::strcmp(stored, text) == 0)
            return static_cast<uint32_t>(offset);
        offset += std::strlen(stored) + 1;
    }

    const size_t length = std::strlen(text);
    // The buffer is capped at 0x7FFFFFFF bytes, so a local offset never reaches the bit that marks
    // common strings, and the size still fits the signed 32-bit count of the blob form.
    if (bufferSize + length + 1 > kTypeTreeCommonStringBit - 1 ||
        !m_StringBuffer.resize_uninitialized(bufferSize + length + 1))
    {
        ErrorStringMsg("Type tree: no room to store the name \"%.64s\"", text);
        return commonEmpty;
    }
    // Copying length + 1 bytes brings the NUL along, which keeps the buffer terminated. The old
    // size is where the text starts, hence its offset.
    std::memcpy(m_StringBuffer.data() + bufferSize, text, length + 1);
    return static_cast<uint32_t>(bufferSize);
}

void TypeTree::SetTypeString(const TypeTreeIterator& it, const char* text)
{
    if (GetNode(it) != nullptr)
    {
        // The previous text stays in the buffer when a name is replaced, because other nodes may
        // refer to the same offset.
        const uint32_t offset = MakeStringOffset(text);
        m_Nodes[it.GetNodeIndex()].m_TypeStrOffset = offset;
    }
}

void TypeTree::SetNameString(const TypeTreeIterator& it, const char* text)
{
    if (GetNode(it) != nullptr)
    {
        const uint32_t offset = MakeStringOffset(text);
        m_Nodes[it.GetNodeIndex()].m_NameStrOffset = offset;
    }
}

void TypeTree::SetByteOffset(const TypeTreeIterator& it, int32_t value)
{
    if (GetNode(it) == nullptr)
        return;
    const size_t index = it.GetNodeIndex();
    if (m_ByteOffsets.size() <= index)
        m_ByteOffsets.resize_initialized(index + 1, -1);
    m_ByteOffsets[index] = value;
}

bool TypeTree::ReadFromMetadata(const uint8_t*& cursor, const uint8_t* metadataEnd, int formatVersion, bool swapBytes)
{
    // A reversed range has to be refused before the subtraction below, which would otherwise turn
    // into a huge size.
    if (cursor == nullptr || metadataEnd == nullptr || metadataEnd < cursor)
    {
        ErrorString("Type tree: no metadata to read");
        Reset();
        return false;
    }
    ByteReader reader(cursor, static_cast<size_t>(metadataEnd - cursor), SwappedByteOrderIf(swapBytes));
    if (!ReadFromMetadata(reader, formatVersion))
        return false;
    // The reader started at the cursor, so its position is the number of bytes the tree took. A
    // failed read returns before this and leaves the cursor alone.
    cursor += reader.Position();
    return true;
}

bool TypeTree::ReadFromMetadata(ByteReader& reader, int formatVersion)
{
    // A negative version becomes a huge unsigned one, which matches neither form and ends in the
    // error below.
    const uint32_t version = static_cast<uint32_t>(formatVersion);
    bool read = false;
    if (reader.Failed())
        ErrorString("Type tree: no metadata to read");
    else if (UsesBlobForm(version))
        read = ReadBlob(reader);
    else if (UsesLegacyForm(version))
        read = ReadLegacy(reader, version);
    else
        ErrorStringMsg("Type tree: file format version %d has no stored type-tree form", formatVersion);

    if (!read)
    {
        // A tree can be rejected for its content, such as a bad depth, while the reader itself has
        // had no error, so the reader is failed explicitly. The reset drops the nodes a recursive
        // read had already added.
        reader.Fail();
        Reset();
        return false;
    }
    return true;
}

bool TypeTree::ReadBlob(ByteReader& reader)
{
    const int32_t nodeCount = reader.ReadI32();
    const int32_t stringSize = reader.ReadI32();
    if (reader.Failed())
    {
        ErrorString("Type tree: the metadata ends inside the type tree's counts");
        return false;
    }
    if (nodeCount < 0 || stringSize < 0)
    {
        ErrorStringMsg("Type tree: invalid counts (%d nodes, %d string bytes)", nodeCount, stringSize);
        return false;
    }
    const uint64_t available = reader.Remaining();
    // Computed in 64 bits so that large counts cannot wrap: 3 nodes and 10 string bytes need 82.
    // Checking before the allocation keeps a corrupt count from asking for memory that the input
    // could never fill.
    const uint64_t needed = static_cast<uint64_t>(nodeCount) * kStoredNodeSize + static_cast<uint64_t>(stringSize);
    if (needed > available)
    {
        ErrorStringMsg("Type tree: %d nodes and %d string bytes do not fit in the %llu bytes left in the metadata",
                       nodeCount, stringSize, static_cast<unsigned long long>(available));
        return false;
    }

    // Everything is read and checked in local arrays, and the members are replaced only once all
    // checks have passed.
    dynamic_array<TypeTreeNode> nodes(m_Label);
    dynamic_array<char> strings(m_Label);
    if (!nodes.resize_uninitialized(static_cast<size_t>(nodeCount), true) ||
        !strings.resize_uninitialized(static_cast<size_t>(stringSize), true))
    {
        ErrorStringMsg("Type tree: out of memory for %d nodes and %d string bytes", nodeCount, stringSize);
        return false;
    }
    // Both fit in what is left, as checked above.
    for (TypeTreeNode& node : nodes)
        TransferBlobNode(reader, node);
    reader.ReadBytes(strings.data(), strings.size());

    // GetString and the walk in MakeStringOffset rely on this final NUL to stop inside the buffer.
    // An empty buffer is accepted, since all names may be common ones.
    if (stringSize > 0 && strings[static_cast<size_t>(stringSize) - 1] != '\0')
    {
        ErrorString("Type tree: the string buffer does not end with a NUL");
        return false;
    }

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const TypeTreeNode& node = nodes[i];
        const int depth = node.m_Depth;
        // Allows exactly one root and at most one step deeper per node, as the iterators need.
        // Depths 0, 1, 2, 1 pass; 0, 2 and 0, 1, 0 are refused. A tree of zero nodes skips the
        // loop and is accepted, and its Root() is then null.
        if (i == 0 ? depth != 0 : (depth < 1 || depth > nodes[i - 1].m_Depth + 1))
        {
            ErrorStringMsg("Type tree: node %d has depth %d after a node of depth %d", static_cast<int>(i), depth,
                           i == 0 ? -1 : static_cast<int>(nodes[i - 1].m_Depth));
            return false;
        }

        const uint32_t offsets[2] = {node.m_TypeStrOffset, node.m_NameStrOffset};
        for (uint32_t offset : offsets)
        {
            const bool common = (offset & kTypeTreeCommonStringBit) != 0;
            const uint32_t position = offset & ~kTypeTreeCommonStringBit;
            const bool inside = common ? position < kCommonStringTableSize : position < strings.size();
            if (!inside)
            {
                ErrorStringMsg("Type tree: node %d names %s string offset %u, outside its %u bytes",
                               static_cast<int>(i), common ? "common" : "local", position,
                               common ? static_cast<unsigned>(kCommonStringTableSize)
                                      : static_cast<unsigned>(strings.size()));
                return false;
            }
        }
    }

    // The old byte offsets belonged to the replaced nodes and the stored form carries none, so
    // they are cleared.
    m_Nodes.swap(nodes);
    m_StringBuffer.swap(strings);
    m_ByteOffsets.clear();
    return true;
}

bool TypeTree::ReadLegacy(ByteReader& reader, uint32_t formatVersion)
{
    // Leaves exactly one node, the root at index 0, for ReadLegacyNode to fill in.
    Reset();
    return ReadLegacyNode(reader, 0, formatVersion, 1);
}

// Fills a node that is already in the list, then appends and reads its children, so the list comes
// out depth-first. The node is passed by index because the array can move while descendants are
// added.
bool TypeTree::ReadLegacyNode(ByteReader& reader, size_t nodeIndex, uint32_t formatVersion, int nesting)
{
    // The root counts as level 1, so nodes at depths 0 to 49 are accepted. This bounds the
    // recursion and also keeps the 8-bit child depth from wrapping.
    if (nesting > kMaxLegacyNesting)
    {
        ErrorString(kInvalidHeaderMessage);
        return false;
    }

    const TypeTreeIterator it(this, nodeIndex);
    size_t length = 0;
    const char* typeName = reader.ReadCStringView(length, CStringEnd::kRequireNul);
    if (reader.Failed())
    {
        ErrorString("Type tree: a type name runs past the end of the metadata");
        return false;
    }
    // Old files spell the 32-bit integers by their sized names; the running code knows them
    // by their C names.
    if (std::strcmp(typeName, CommonString::kSInt32) == 0)
        typeName = CommonString::kInt;
    else if (std::strcmp(typeName, CommonString::kUInt32) == 0)
        typeName = CommonString::kUnsignedInt;
    SetTypeString(it, typeName);

    const char* fieldName = reader.ReadCStringView(length, CStringEnd::kRequireNul);
    if (reader.Failed())
    {
        ErrorString("Type tree: a field name runs past the end of the metadata");
        return false;
    }
    SetNameString(it, fieldName);

    LegacyNodeFields fields;
    TransferLegacyNodeFields(reader, formatVersion, fields);
    if (reader.Failed())
    {
        ErrorString("Type tree: the metadata ends inside a type-tree node");
        return false;
    }

    // This reference is valid only until the first push_back in the loop below, so the child depth
    // is taken from it beforehand.
    TypeTreeNode& node = m_Nodes[nodeIndex];
    node.m_ByteSize = fields.byteSize;
    node.m_Index = fields.index;
    node.m_IsArray = static_cast<uint8_t>(fields.isArray & 0xFF);
    node.m_Version = static_cast<uint16_t>(fields.version);
    node.m_MetaFlag = fields.metaFlag;

    if (fields.childCount > kMaxLegacyChildCount)
    {
        ErrorString(kInvalidHeaderMessage);
        return false;
    }

    const uint8_t childDepth = static_cast<uint8_t>(node.m_Depth + 1);
    for (uint32_t i = 0; i < fields.childCount; ++i)
    {
        // The node being read is always the last subtree, so its next child goes at the end.
        const size_t childIndex = m_Nodes.size();
        m_Nodes.push_back(MakeNode(childDepth));
        if (!ReadLegacyNode(reader, childIndex, formatVersion, nesting + 1))
            return false;
    }
    return true;
}

bool TypeTree::WriteToMetadata(dynamic_array<uint8_t>& out, int formatVersion, bool swapBytes) const
{
    ByteWriter writer(out, SwappedByteOrderIf(swapBytes));
    return WriteToMetadata(writer, formatVersion);
}

bool TypeTree::WriteToMetadata(ByteWriter& writer, int formatVersion) const
{
    const uint32_t version = static_cast<uint32_t>(formatVersion);
    if (UsesBlobForm(version))
    {
        // Unlike the recursive form, this one can hold a tree without nodes. Byte offsets are
        // written in neither form, so they read as -1 after loading.
        writer.WriteI32(static_cast<int32_t>(m_Nodes.size()));
        writer.WriteI32(static_cast<int32_t>(m_StringBuffer.size()));
        for (const TypeTreeNode& stored : m_Nodes)
        {
            // Transfer takes its argument by non-const reference, so a copy is passed to leave
            // this const tree untouched.
            TypeTreeNode node = stored;
            TransferBlobNode(writer, node);
        }
        // The whole buffer goes out unchanged, so the offsets in the nodes stay correct without
        // any translation.
        writer.WriteBytes(m_StringBuffer.data(), m_StringBuffer.size());
        return !writer.Failed();
    }
    if (UsesLegacyForm(version))
    {
        if (m_Nodes.empty())
        {
            ErrorString("Type tree: a tree without nodes has no recursive stored form");
            return false;
        }
        // Errors during the recursion are not returned but collect in the writer, which is asked
        // once at the end.
        WriteLegacyNode(writer, Root(), version);
        return !writer.Failed();
    }
    ErrorStringMsg("Type tree: file format version %d has no stored type-tree form", formatVersion);
    return false;
}

// The iterator must name a node, as it is dereferenced at once. Names go out as full texts, and
// types that ReadLegacyNode renamed keep their C names here.
void TypeTree::WriteLegacyNode(ByteWriter& writer, const TypeTreeIterator& it, uint32_t formatVersion) const
{
    const TypeTreeNode& node = *it.GetNode();
    writer.WriteCString(it.Type());
    writer.WriteCString(it.Name());
    LegacyNodeFields fields;
    fields.byteSize = node.m_ByteSize;
    fields.index = node.m_Index;
    fields.isArray = node.m_IsArray;
    fields.version = node.m_Version;
    fields.metaFlag = node.m_MetaFlag;
    // The child count comes before the children in the stream, so they are walked once to count
    // them and again to write them.
    for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
        ++fields.childCount;
    TransferLegacyNodeFields(writer, formatVersion, fields);
    for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
        WriteLegacyNode(writer, child, formatVersion);
}

bool TypeTree::IsEqual(const TypeTreeIterator& a, const TypeTreeIterator& b)
{
    const TypeTreeNode* left = a.GetNode();
    const TypeTreeNode* right = b.GetNode();
    // The comparison is true only if both pointers are null, so a missing node never equals a
    // present one.
    if (left == nullptr || right == nullptr)
        return left == right;

    // The running index, the array marker and the other flags play no part in the comparison.
    // Padding deeper down is covered when the children are compared.
    if (left->m_ByteSize != right->m_ByteSize || left->m_Version != right->m_Version ||
        !TypeTreeString::Equal(a.Name(), b.Name()) || !TypeTreeString::Equal(a.Type(), b.Type()) ||
        (left->m_MetaFlag & kTypeTreeAlignBytes) != (right->m_MetaFlag & kTypeTreeAlignBytes))
    {
        return false;
    }

    TypeTreeIterator childA = a.Children();
    TypeTreeIterator childB = b.Children();
    while (!childA.IsNull() && !childB.IsNull())
    {
        if (!IsEqual(childA, childB))
            return false;
        childA = childA.Next();
        childB = childB.Next();
    }
    // The loop stops as soon as either side runs out; both must have ended, or one node has more
    // children than the other.
    return childA.IsNull() && childB.IsNull();
}

bool TypeTree::SkipStoredValue(const TypeTreeIterator& it, const uint8_t* data, uint64_t size, uint64_t& position,
                               bool swapBytes)
{
    // A null pointer is accepted with size 0, since the size checks in SkipValue then fail before
    // any byte is loaded.
    if (data == nullptr && size > 0)
        return false;
    return SkipValue(it, data, size, position, SwappedByteOrderIf(swapBytes));
}
