#pragma once
// The serialized layout of one class: a flattened depth-first list of 24-byte field nodes
// (node 0 is the root), the tree's own buffer of NUL-terminated names, and one native byte
// offset per node. A name offset with bit 31 set points into the shared common-string table
// instead of the tree's buffer, so common type and field names cost no storage and compare by
// pointer.
// A tree belongs to one thread at a time (the loading thread under the persistent manager's
// lock, or whoever built it); nothing here locks. Iterators hold the tree's address and a node
// index: they stay valid while the tree lives and no node is inserted before their index.
// Reading a stored tree checks every count, depth and name offset against the bytes it was
// given; bad data is logged as an error and the read answers false, leaving an empty one-root
// tree and the caller's cursor where it was (a ByteReader is left failed). Nothing here throws.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

enum TypeTreeMetaFlag : uint32_t
{
    // An object reference that the reference collector follows.
    kTypeTreeFollowReference = 0x40,
    // The field takes no running field index when the transfer asks for it.
    kTypeTreeNoFieldIndex = 0x1000,
    // The value is followed by padding to a 4-byte boundary.
    kTypeTreeAlignBytes = 0x4000,
    // Some descendant of the node is followed by such padding.
    kTypeTreeAnyChildAligns = 0x8000,
};

enum : uint32_t
{
    // Set on a name offset that points into the common-string table.
    kTypeTreeCommonStringBit = 0x80000000u,
};

// One field of the layout, in memory exactly as in the stored blob form.
struct TypeTreeNode
{
    uint16_t m_Version;
    uint8_t m_Depth;
    uint8_t m_IsArray;
    uint32_t m_TypeStrOffset;
    uint32_t m_NameStrOffset;
    int32_t m_ByteSize; // -1: variable size
    int32_t m_Index;    // running field index, -1: none
    uint32_t m_MetaFlag;
};
static_assert(sizeof(TypeTreeNode) == 24, "a type-tree node is stored as 24 bytes");

class ByteReader;
class ByteWriter;
class TypeTree;

class TypeTreeIterator
{
public:
    TypeTreeIterator() : m_Tree(nullptr), m_NodeIndex(0) {}
    TypeTreeIterator(const TypeTree* tree, size_t nodeIndex);

    // True when the iterator names no node (no tree, or an index past the last node).
    bool IsNull() const;

    // First child: the next node when it is one level deeper, else a null iterator.
    TypeTreeIterator Children() const;
    // Next sibling: the first later node not deeper than this one, when it is as deep.
    TypeTreeIterator Next() const;
    // The nearest earlier node one level shallower; null for the root.
    TypeTreeIterator Father() const;
    // The last sibling, found by following Next; the node itself when it has none.
    TypeTreeIterator Last() const;

    // Name texts; null for a null iterator or a node whose name offset lies outside both
    // buffers (only possible after a node was edited by hand).
    const char* Type() const;
    const char* Name() const;
    // Null for a null iterator.
    const TypeTreeNode* GetNode() const;
    // The node's offset inside the native object; -1 where none was stored.
    int32_t ByteOffset() const;

    const TypeTree* GetTree() const { return m_Tree; }
    size_t GetNodeIndex() const { return m_NodeIndex; }

    bool operator==(const TypeTreeIterator& other) const
    {
        return m_Tree == other.m_Tree && m_NodeIndex == other.m_NodeIndex;
    }
    bool operator!=(const TypeTreeIterator& other) const { return !(*this == other); }

private:
    const TypeTree* m_Tree;
    size_t m_NodeIndex;
};

namespace TypeTreeString
{
// Pointers into the common-string table compare by identity; any other pair by characters.
// Two nulls are equal, a null and a text are not.
bool Equal(const char* a, const char* b);
} // namespace TypeTreeString

class TypeTree
{
public:
    // A new tree has one root node: version 1, depth 0, no names, variable size, no index.
    explicit TypeTree(MemoryLabel label = kMemTypeTree);
    TypeTree(const TypeTree& other);
    // Copies nodes, strings and byte offsets; the tree keeps its own memory label.
    TypeTree& operator=(const TypeTree& other);

    // Back to the state of a new tree.
    void Reset();

    TypeTreeIterator Root() const { return TypeTreeIterator(this, 0); }

    // Adds a node as the last child of the parent (placed right after the parent's last
    // descendant, so the list stays depth-first): depth parent + 1, version 1, no names,
    // variable size, no index, no meta flags. A null parent, or one at the deepest depth a
    // node can record, logs an error and gives a null iterator.
    TypeTreeIterator AddChild(const TypeTreeIterator& parent);

    // Store a name as a common-string offset when the table holds it, else as an offset into
    // the tree's own buffer (reusing an equal string already there). A null text stores the
    // common empty string.
    void SetTypeString(const TypeTreeIterator& it, const char* text);
    void SetNameString(const TypeTreeIterator& it, const char* text);

    // Grows the offsets with -1 up to the node and stores the value there.
    void SetByteOffset(const TypeTreeIterator& it, int32_t value);

    // The node of an iterator of this tree, for editing sizes, versions and flags; null (with
    // an error logged) for a null iterator or one of another tree.
    TypeTreeNode* GetNode(const TypeTreeIterator& it);

    size_t GetNodeCount() const { return m_Nodes.size(); }
    const dynamic_array<TypeTreeNode>& GetNodes() const { return m_Nodes; }
    const dynamic_array<char>& GetStringBuffer() const { return m_StringBuffer; }
    const dynamic_array<int32_t>& GetByteOffsets() const { return m_ByteOffsets; }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

    // The text of a name offset; null when it lies outside both buffers.
    const char* GetString(uint32_t offset) const;

    // Reads one stored tree from the reader's position, in the reader's byte order and in the
    // form the file format version uses: the blob form for versions 10 and 12 to 17, the
    // recursive form for 0 to 9 and 11. A failure also fails the reader.
    bool ReadFromMetadata(ByteReader& reader, int formatVersion);
    // The same over raw bytes whose integers are in the machine's byte order or, with
    // swapBytes, the other one. On success the cursor is advanced past the tree.
    bool ReadFromMetadata(const uint8_t*& cursor, const uint8_t* metadataEnd, int formatVersion, bool swapBytes);
    // Writes the tree in the form ReadFromMetadata reads for that version. False, with
    // nothing written, for a version without a stored form or a tree that has no nodes in the
    // recursive form; false also when the writer fails.
    bool WriteToMetadata(ByteWriter& writer, int formatVersion) const;
    // The same, appended to out in the machine's byte order or, with swapBytes, the other one.
    bool WriteToMetadata(dynamic_array<uint8_t>& out, int formatVersion, bool swapBytes) const;

    // Layout comparison of two nodes and their subtrees: byte size, version, names and the
    // 4-byte alignment flag, and the children pairwise. Null iterators are equal only to
    // each other.
    static bool IsEqual(const TypeTreeIterator& a, const TypeTreeIterator& b);

    // Advances position over the stored value that the node describes, inside data[0, size).
    // Array element counts are read from the data (byte-swapped when asked). False, with
    // position unchanged, when the value would run past the data or the tree does not
    // describe a readable value (an array node without its element).
    static bool SkipStoredValue(const TypeTreeIterator& it, const uint8_t* data, uint64_t size, uint64_t& position,
                                bool swapBytes);

private:
    uint32_t MakeStringOffset(const char* text);
    bool ReadBlob(ByteReader& reader);
    bool ReadLegacy(ByteReader& reader, uint32_t formatVersion);
    bool ReadLegacyNode(ByteReader& reader, size_t nodeIndex, uint32_t formatVersion, int nesting);
    void WriteLegacyNode(ByteWriter& writer, const TypeTreeIterator& it, uint32_t formatVersion) const;
    static TypeTreeNode MakeNode(uint8_t depth);

    MemoryLabel m_Label;
    dynamic_array<TypeTreeNode> m_Nodes;
    dynamic_array<char> m_StringBuffer;
    dynamic_array<int32_t> m_ByteOffsets;
};
