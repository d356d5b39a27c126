/*
 * Two stacks drive the read. The type stack holds the open stored fields with the absolute stream
 * position of each value, and the array stack holds the element counter of the open arrays.
 * BeginTransfer finds a child by walking the stored tree from a known position, with SkipStored
 * measuring what lies between, and pushes it; EndTransfer pops it, so every non-zero result needs
 * its matching end call. Reads seek to a computed position first, so none depends on where the
 * last one stopped. Once the cursor has failed, BeginTransfer answers absent and later fields keep
 * their values.
 */
#include "Runtime/Serialize/CheckedReadTransfer.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/CacheReaderBase.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/Serialize/StreamingInfo.h"

#include <climits>
#include <cstdint>

namespace
{
// Entries each stack has room for from the start, so ordinary nesting does not make them grow.
const size_t kStackReserve = 64;
// Arrays of elements that store no bytes (empty classes) hold at most this many.
const uint64_t kMaxElementsWithoutBytes = 1 << 16;

// Reverses the bytes in place by exchanging pairs from the outside in: 01 02 03 04 becomes 04 03
// 02 01 after two exchanges. A single byte, or the middle one of an odd size, stays put.
void SwapBytes(void* data, size_t size)
{
    uint8_t* bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < size / 2; ++i)
    {
        const uint8_t t = bytes[i];
        bytes[i] = bytes[size - 1 - i];
        bytes[size - 1 - i] = t;
    }
}

// A size of -1 marks a value whose length varies. Padding depends on the stream position, so only
// nodes without it repeat at a constant stride, which is what lets callers multiply instead of
// walk.
bool HasFixedSizeWithoutPadding(const TypeTreeNode& node)
{
    return node.m_ByteSize != -1 && (node.m_MetaFlag & (kTypeTreeAlignBytes | kTypeTreeAnyChildAligns)) == 0;
}

// The fewest bytes the stored value of a node can take: its fixed size, 4 for the count of an
// array (which may be empty), else the sum of its children. Padding is left out, so the sum is
// a lower bound wherever the value starts. A negative size other than -1 counts as nothing.
uint64_t LeastStoredNodeSize(const TypeTreeIterator& it)
{
    const TypeTreeNode* node = it.GetNode();
    if (node == nullptr)
        return 0;
    if (node->m_ByteSize >= 0)
        return static_cast<uint64_t>(node->m_ByteSize);
    if (node->m_ByteSize != -1)
        return 0;
    if (node->m_IsArray)
        return sizeof(int32_t);
    // A class of a 4-byte int and a string whose only child is an array gives 4 + 4 = 8.
    uint64_t size = 0;
    for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
        size += LeastStoredNodeSize(child);
    return size;
}
} // namespace

CheckedReadTransfer::CheckedReadTransfer(uint32_t flags, MemoryLabel label)
    : TransferBase<CheckedReadTransfer>(flags), m_Label(label), m_StoredTree(nullptr), m_Renames(nullptr),
      m_BasePosition(0), m_Size(0), m_TypeStack(label), m_ArrayStack(label), m_DidRead(false), m_PayloadPosition(0),
      m_PayloadSize(0), m_OnePassArrays(true)
{
    m_TypeStack.reserve(kStackReserve);
    m_ArrayStack.reserve(kStackReserve);
}

CheckedReadTransfer::~CheckedReadTransfer()
{
    // A read abandoned without EndRead still closes its cursor here.
    if (m_Cursor.IsOpen())
        m_Cursor.Close();
}

// One transfer can read several objects in turn: the state of the previous read is dropped, while
// the attached rename registry and the one-pass setting carry over. Only the address of the stored
// tree is kept.
void CheckedReadTransfer::SetupRead(CacheReaderBase& reader, uint64_t position, uint64_t size,
                                    const TypeTree& storedTree)
{
    if (m_Cursor.IsOpen())
        m_Cursor.Close();
    m_Cursor.Reset();
    m_Cursor.Open(reader, position, size);
    m_StoredTree = &storedTree;
    m_BasePosition = position;
    m_Size = size;
    m_TypeStack.clear();
    m_ArrayStack.clear();
    m_DidRead = false;
    // A payload asked for before this object has announced a raw block must not find the previous
    // object's block.
    m_PayloadSize = 0;
}

uint64_t CheckedReadTransfer::EndRead()
{
    // With the cursor already closed there is no end position to report, so the start of the
    // object is answered.
    if (!m_Cursor.IsOpen())
        return m_BasePosition;
    return m_Cursor.Close();
}

// Only logs: the cursor's error state is not touched, so the caller has to give up on the value
// itself.
void CheckedReadTransfer::ReportCorruptTree(const char* what)
{
    ErrorStringMsg("The stored type tree does not describe the data being read (%s); the field keeps its value.", what);
}

// The range is checked before the seek, so a value outside the object leaves the destination as it
// was. With swap, the size bytes are reversed as one value, so a swapped read must cover a single
// scalar and not a whole class or array.
bool CheckedReadTransfer::ReadAt(uint64_t position, void* destination, size_t size, bool swap)
{
    if (!m_Cursor.IsOpen() || !m_Cursor.CheckRange(position, size))
        return false;
    m_Cursor.Seek(position);
    m_Cursor.Read(destination, size);
    if (m_Cursor.HasError())
        return false;
    if (swap)
        SwapBytes(destination, size);
    return true;
}

bool CheckedReadTransfer::SkipStored(const TypeTreeIterator& it, uint64_t& position)
{
    const TypeTreeNode* node = it.GetNode();
    if (node == nullptr || m_Cursor.HasError())
        return false;
    // The walk uses a copy, so the caller's position moves only when the whole value was passed.
    uint64_t p = position;
    // A node's own padding follows its value and is added further down, so it does not prevent the
    // shortcut. Padding of a child lies inside the value and varies with the position, so such a
    // node is walked child by child.
    if (node->m_ByteSize != -1 && (node->m_MetaFlag & kTypeTreeAnyChildAligns) == 0)
    {
        if (node->m_ByteSize < 0)
        {
            ReportCorruptTree("negative byte size");
            return false;
        }
        p += static_cast<uint64_t>(node->m_ByteSize);
    }
    else if (node->m_IsArray)
    {
        // The tree gives only the layout of one element; how many there are has to be read from
        // the data.
        int32_t count = 0;
        if (!ReadAt(p, &count, sizeof(count), HasOtherByteOrder()))
            return false;
        p += sizeof(count);
        const TypeTreeIterator sizeNode = it.Children();
        const TypeTreeIterator element = sizeNode.IsNull() ? TypeTreeIterator() : sizeNode.Next();
        if (element.IsNull() || count < 0)
        {
            ReportCorruptTree(count < 0 ? "negative element count" : "array without an element");
            return false;
        }
        const TypeTreeNode& elementNode = *element.GetNode();
        if (HasFixedSizeWithoutPadding(elementNode))
        {
            // The helper rules out only -1. Any other negative size would become a huge step once
            // cast to unsigned.
            if (elementNode.m_ByteSize < 0)
            {
                ReportCorruptTree("negative byte size");
                return false;
            }
            // Three elements of 12 bytes move the position by 36 beyond the count. Both factors
            // fit in 31 bits, so the 64-bit product cannot overflow.
            p += static_cast<uint64_t>(count) * static_cast<uint64_t>(elementNode.m_ByteSize);
        }
        else
        {
            // Elements of varying length can only be passed one at a time, each starting where the
            // last ended. An overstated count stops at the first element that leaves the object's
            // range.
            for (int32_t i = 0; i < count; ++i)
            {
                const uint64_t before = p;
                if (!SkipStored(element, p))
                    return false;
                // Elements that occupy no bytes all look alike: the rest take none either.
                if (p == before)
                    break;
            }
        }
    }
    else
    {
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            if (!SkipStored(child, p))
                return false;
    }
    // Rounds the stream position, not the length of the value, up to a multiple of 4: 13 becomes
    // 16 and 16 stays.
    if (node->m_MetaFlag & kTypeTreeAlignBytes)
        p = (p + 3) & ~static_cast<uint64_t>(3);
    // A position that wrapped around shows up as smaller than the start and must be caught before
    // the subtraction.
    if (p < position || !m_Cursor.CheckRange(position, p - position))
        return false;
    position = p;
    return true;
}

bool CheckedReadTransfer::MatchesName(const TypeTreeIterator& child, const char* name) const
{
    const char* stored = child.Name();
    return stored != nullptr && TypeTreeString::Equal(stored, name);
}

// The rename is looked up under the running type name of the enclosing field, so the same old name
// in another class does not match. The global registry is asked only when HasFieldRenames allows
// it.
bool CheckedReadTransfer::IsFormerName(const char* parentType, const char* name, const char* storedName) const
{
    if (storedName == nullptr || parentType == nullptr)
        return false;
    if (m_Renames != nullptr && m_Renames->IsFormerName(parentType, name, storedName))
        return true;
    return HasFieldRenames() && GetFieldRenameRegistry().IsFormerName(parentType, name, storedName);
}

// Finds the stored child, works out where its value starts and pushes it as the open field. An
// absent result pushes nothing, so it must not be followed by EndTransfer.
int CheckedReadTransfer::BeginTransfer(const char* name, const char* typeName, FieldConverter* converter,
                                       bool forceMatch)
{
    if (converter != nullptr)
        *converter = nullptr;
    // Raised again only by EndTransfer, so the flag stays false after a field that was not found.
    m_DidRead = false;
    if (m_StoredTree == nullptr || name == nullptr || m_Cursor.HasError())
        return kFieldAbsent;

    // The first field opened is the object itself and maps to the root of the stored tree. A
    // different name is logged, but the read goes on, since the root is the only candidate.
    if (m_TypeStack.empty())
    {
        const TypeTreeIterator root = m_StoredTree->Root();
        if (root.IsNull())
            return kFieldAbsent;
        if (!MatchesName(root, name))
            ErrorString("name != m_OldBaseType.Name()");
        // A value's first child starts where the value does, so the child cache begins at the same
        // position. The expected version is 1 until SetVersion changes it.
        m_TypeStack.push_back(TypeRecordEntry{root, typeName, m_BasePosition, 1, m_BasePosition, root.Children()});
        return kFieldByFields;
    }

    // This refers into the stack's own storage and must not be used after the push_back at the
    // end, which may move the entries.
    TypeRecordEntry& parent = m_TypeStack.back();
    TypeTreeIterator match;
    uint64_t matchPosition = 0;

    // Fields asked for in stored order are found at the child matched last.
    {
        // The search includes the child matched last, because the elements of an array are all
        // asked for under one name and one stored node. For stored fields a, b, c with b matched
        // last, asking for c skips only b.
        TypeTreeIterator child = parent.cachedChild;
        uint64_t p = parent.cachedChildPosition;
        while (!child.IsNull())
        {
            if (MatchesName(child, name))
            {
                match = child;
                matchPosition = p;
                break;
            }
            if (!SkipStored(child, p))
                break;
            child = child.Next();
        }
    }
    // The second pass covers fields asked for out of stored order and fields stored under a former
    // name. Running it second makes a current name at or after the last match win over a former
    // one.
    if (match.IsNull())
    {
        TypeTreeIterator child = parent.node.Children();
        uint64_t p = parent.position;
        const bool anyRenames = HasFieldRenames() || m_Renames != nullptr;
        while (!child.IsNull())
        {
            if (MatchesName(child, name) || (anyRenames && IsFormerName(parent.typeName, name, child.Name())))
            {
                match = child;
                matchPosition = p;
                break;
            }
            if (!SkipStored(child, p))
                break;
            child = child.Next();
        }
    }
    if (match.IsNull())
        return kFieldAbsent;

    // For an array element this remains the position of element 0; the offset of the element
    // actually asked for goes into a separate variable below.
    parent.cachedChild = match;
    parent.cachedChildPosition = matchPosition;

    uint64_t position = matchPosition;
    const TypeTreeNode& parentNode = *parent.node.GetNode();
    // The first child of an array node is its count, which is read like a plain field and must not
    // use up an element index. Only the node after it repeats.
    if (parentNode.m_IsArray && match != parent.node.Children())
    {
        // One element of the innermost open array.
        int32_t index = 0;
        ArrayRecordEntry* array = m_ArrayStack.empty() ? nullptr : &m_ArrayStack.back();
        if (array != nullptr)
        {
            index = array->nextIndex;
            // Asking for more elements than are stored answers absent, so the surplus running
            // elements keep their values.
            if (index >= array->count)
                return kFieldAbsent;
        }
        const TypeTreeNode& elementNode = *match.GetNode();
        // With element 0 at 104 and 12-byte elements, index 5 lies at 104 + 5 * 12 = 164.
        if (HasFixedSizeWithoutPadding(elementNode))
            position = matchPosition + static_cast<uint64_t>(index) * static_cast<uint64_t>(elementNode.m_ByteSize);
        else
        {
            int32_t at = 0;
            uint64_t p = matchPosition;
            // The walk resumes at the element located last unless that one lies beyond the index.
            // Reading in sequence then skips one element per request instead of starting over from
            // element 0 each time.
            if (array != nullptr && array->cachedElementPosition >= 0 && index >= array->cachedElementIndex)
            {
                at = array->cachedElementIndex;
                p = static_cast<uint64_t>(array->cachedElementPosition);
            }
            for (; at < index; ++at)
                if (!SkipStored(match, p))
                    return kFieldAbsent;
            if (array != nullptr)
            {
                array->cachedElementIndex = index;
                array->cachedElementPosition = static_cast<int64_t>(p);
            }
            position = p;
        }
        // The index advances when an element is opened, so the next request under the same name
        // gets the next element.
        if (array != nullptr)
            ++array->nextIndex;
    }

    // Pushed before the types are compared, so a field of another type is open too and its
    // converter can read from it. The type name is kept as a pointer and must stay valid until
    // EndTransfer.
    m_TypeStack.push_back(TypeRecordEntry{match, typeName, position, 1, position, match.Children()});

    const TypeTreeNode& node = *match.GetNode();
    // With forceMatch the stored type name is not compared, and only the node's layout decides
    // between the two positive results.
    if (forceMatch || (typeName != nullptr && match.Type() != nullptr && TypeTreeString::Equal(match.Type(), typeName)))
        return HasFixedSizeWithoutPadding(node) ? kFieldDirect : kFieldByFields;
    if (converter != nullptr)
        *converter = FindFieldConverter(match.Type(), typeName);
    return kFieldOtherType;
}

// The parent's child cache survives the pop, which is how the next lookup resumes there. The flag
// tells that the field was found; it is set even when no converter existed and the value was kept.
void CheckedReadTransfer::EndTransfer()
{
    if (m_TypeStack.empty())
    {
        ErrorString("CheckedReadTransfer::EndTransfer without an open field");
        return;
    }
    m_TypeStack.pop_back();
    m_DidRead = true;
}

// Opens the array node, reads its count as a nested field and closes that again, then starts the
// element counter. EndArrayTransfer has to undo both the open field and the counter.
int CheckedReadTransfer::BeginArrayTransfer(const char* name, const char* typeName, int32_t& count)
{
    if (BeginTransfer(name, typeName, nullptr, false) == kFieldAbsent)
        return kFieldAbsent;

    // Taken while the array node is still on top; opening the count below pushes another entry.
    const uint64_t arrayPosition = m_TypeStack.back().position;
    FieldConverter converter = nullptr;
    int32_t stored = count;
    // Going through BeginTransfer lets a count stored under another type reach its converter like
    // any other field.
    const int result = BeginTransfer("size", "int", &converter, false);
    if (result > 0)
    {
        int32_t read = 0;
        if (ReadStoredValue(&read, sizeof(read)))
            stored = read;
    }
    else if (result < 0 && converter != nullptr)
        converter(&stored, *this);
    // The count must be closed before the checks below, which expect the array node on top of the
    // stack.
    if (result != kFieldAbsent)
        EndTransfer();

    if (result != kFieldAbsent)
    {
        // A count the remaining bytes cannot hold is corrupt data, not a reason to allocate.
        const TypeTreeIterator sizeNode = m_TypeStack.back().node.Children();
        const TypeTreeIterator element = sizeNode.IsNull() ? TypeTreeIterator() : sizeNode.Next();
        // With the count at 100 and the range ending at 200, 96 bytes remain after the 4-byte
        // count. Elements of 12 bytes then allow 8, and a stored count of 9 is refused.
        const uint64_t end = m_Cursor.GetRangeEnd();
        const uint64_t elementsStart = arrayPosition + sizeof(int32_t);
        const uint64_t remaining = elementsStart < end ? end - elementsStart : 0;
        // Each element takes at least the least stored size of the stored element node. Elements
        // that store no bytes (empty classes) cannot be bounded by the data, but the running
        // elements still take memory, so their count is capped.
        const uint64_t elementSize = element.IsNull() ? 1 : LeastStoredNodeSize(element);
        const uint64_t allowed = elementSize == 0 ? kMaxElementsWithoutBytes : remaining / elementSize;
        if (stored < 0 || static_cast<uint64_t>(stored) > allowed)
        {
            ErrorStringMsg("The stored array '%s' claims %d elements, more than its data holds; it is read as empty "
                           "and the rest of the object is not read.",
                           name, static_cast<int>(stored));
            stored = 0;
            // The fields after a corrupt count cannot be trusted: the read fails from here on.
            m_Cursor.CheckRange(arrayPosition, UINT64_MAX);
        }
        count = stored;
    }
    // Position -1 and index INT_MAX mark the element cache as empty, so the first element of
    // varying size is located from the start of the array.
    m_ArrayStack.push_back(ArrayRecordEntry{0, -1, INT_MAX, result != kFieldAbsent ? stored : count});
    return 1;
}

// Popping the record brings back the counter of the enclosing array, so nested arrays continue
// where they were.
void CheckedReadTransfer::EndArrayTransfer()
{
    if (m_ArrayStack.empty())
    {
        ErrorString("CheckedReadTransfer::EndArrayTransfer without an open array");
        return;
    }
    m_ArrayStack.pop_back();
    EndTransfer();
}

// Every layout test comes before the first read, so a mismatch answers false with the data
// untouched and the caller can still read element by element. The destination must have room for
// count * elementSize bytes.
bool CheckedReadTransfer::ReadElementsInOnePass(void* data, size_t count, size_t elementSize, const char* basicTypeName,
                                                const TypeTree* expected)
{
    if (!m_OnePassArrays || count == 0 || m_TypeStack.empty() || m_Cursor.HasError())
        return false;
    const TypeRecordEntry& array = m_TypeStack.back();
    const TypeTreeIterator sizeNode = array.node.Children();
    const TypeTreeIterator element = sizeNode.IsNull() ? TypeTreeIterator() : sizeNode.Next();
    // The elements are taken to start 4 bytes after the array, which holds only for a 4-byte
    // count.
    if (element.IsNull() || sizeNode.GetNode()->m_ByteSize != static_cast<int32_t>(sizeof(int32_t)))
        return false;
    const TypeTreeNode& stored = *element.GetNode();
    // The stored stride has to equal the stride in memory, or every element after the first would
    // land in the wrong place.
    if (!HasFixedSizeWithoutPadding(stored) || stored.m_ByteSize != static_cast<int32_t>(elementSize))
        return false;

    // The width of each value in the element, in stored order, to turn the other byte order.
    const size_t kMaxUnits = 64;
    uint32_t units[kMaxUnits];
    size_t unitCount = 0;
    if (expected == nullptr)
    {
        // Equal size is not enough: a stored 4-byte int must not be copied into a float, so the
        // type name has to match as well.
        if (!element.Children().IsNull() || !TypeTreeString::Equal(element.Type(), basicTypeName))
            return false;
        units[unitCount++] = static_cast<uint32_t>(elementSize);
    }
    else
    {
        if (!TypeTree::IsEqual(element, expected->Root()))
            return false;
        // Each leaf must lie right after the one before it, together filling the element. Padding
        // follows the stream's position, not the element's, so an element with any is read by
        // its fields.
        const dynamic_array<TypeTreeNode>& nodes = expected->GetNodes();
        size_t filled = 0;
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            if ((nodes[i].m_MetaFlag & (kTypeTreeAlignBytes | kTypeTreeAnyChildAligns)) != 0)
                return false;
            // Nodes lie in depth-first order, so a node is a leaf when the next one is not deeper.
            // Depths 0, 1, 1 make the last two leaves.
            const bool leaf = i + 1 == nodes.size() || nodes[i + 1].m_Depth <= nodes[i].m_Depth;
            if (!leaf)
                continue;
            const TypeTreeIterator it(expected, i);
            // A char followed by an int leaves a gap in memory: the int lies at offset 4 while
            // only 1 byte is filled, so the element is refused. A bool is refused because the read
            // by fields turns any non-zero byte into true, which a raw copy would not do.
            if (unitCount == kMaxUnits || nodes[i].m_ByteSize <= 0 || it.ByteOffset() != static_cast<int32_t>(filled) ||
                TypeTreeString::Equal(it.Type(), "bool"))
                return false;
            units[unitCount++] = static_cast<uint32_t>(nodes[i].m_ByteSize);
            filled += static_cast<size_t>(nodes[i].m_ByteSize);
        }
        // Catches a gap at the end: an int and a short fill 6 bytes of an 8-byte element.
        if (filled != elementSize)
            return false;
    }

    // The count was bounded by the data when the array was opened; a range that still runs out
    // is reported and fails the read, as the elements' own reads would.
    const uint64_t elementsStart = array.position + sizeof(int32_t);
    const uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (!m_Cursor.IsOpen() || !m_Cursor.CheckRange(elementsStart, bytes))
        return false;
    m_Cursor.Seek(elementsStart);
    m_Cursor.ReadLarge(data, static_cast<size_t>(bytes));
    if (m_Cursor.HasError())
        return false;
    // Each value is reversed on its own. An element of one 4-byte and two 2-byte fields has the
    // units 4, 2, 2; reversing all 8 bytes together would mix up the fields.
    if (HasOtherByteOrder())
    {
        uint8_t* at = static_cast<uint8_t*>(data);
        for (size_t e = 0; e < count; ++e)
            for (size_t u = 0; u < unitCount; ++u)
            {
                SwapBytes(at, units[u]);
                at += units[u];
            }
    }
    // The element counter has not moved, so the caller must not also ask for the elements by name.
    return true;
}

// Applies to the innermost open field, so a class calls it from its own transfer function, before
// asking IsCurrentVersion.
void CheckedReadTransfer::SetVersion(int version)
{
    if (!m_TypeStack.empty())
        m_TypeStack.back().expectedVersion = version;
}

bool CheckedReadTransfer::IsCurrentVersion() const
{
    // With nothing open the data counts as current, while the two questions about older versions
    // answer false, so no upgrade code runs.
    if (m_TypeStack.empty())
        return true;
    const TypeRecordEntry& top = m_TypeStack.back();
    return top.node.GetNode()->m_Version == top.expectedVersion;
}

bool CheckedReadTransfer::IsOldVersion(int version) const
{
    return !m_TypeStack.empty() && m_TypeStack.back().node.GetNode()->m_Version == version;
}

// For data stored as version 2 this holds for 2 and 3 but not for 1, whereas IsOldVersion holds
// for 2 alone.
bool CheckedReadTransfer::IsVersionSmallerOrEqual(int version) const
{
    return !m_TypeStack.empty() && m_TypeStack.back().node.GetNode()->m_Version <= version;
}

// Changes the type name under which former names of the open field's children are looked up. The
// pointer is kept, so the text must outlive the open field.
void CheckedReadTransfer::SetCurrentTypeName(const char* typeName)
{
    if (!m_TypeStack.empty())
        m_TypeStack.back().typeName = typeName;
}

TypeTreeIterator CheckedReadTransfer::GetCurrentStoredNode() const
{
    return m_TypeStack.empty() ? TypeTreeIterator() : m_TypeStack.back().node;
}

uint64_t CheckedReadTransfer::GetCurrentPosition() const
{
    return m_TypeStack.empty() ? m_BasePosition : m_TypeStack.back().position;
}

bool CheckedReadTransfer::ReadStoredValue(void* destination, size_t size)
{
    return ReadAt(GetCurrentPosition(), destination, size, HasOtherByteOrder());
}

// The bytes keep their stored order even with kTransferOtherByteOrder, so the caller has to turn
// multi-byte values itself.
bool CheckedReadTransfer::ReadDirect(void* destination, size_t size)
{
    return ReadAt(GetCurrentPosition(), destination, size, false);
}

// A stored string is a field wrapping an array of characters. An absent string keeps its value,
// while a stored empty one clears it. Padding after the characters needs no handling here, because
// SkipStored adds it when a later field is located.
void CheckedReadTransfer::TransferString(core::string& value, const char* name, uint32_t)
{
    if (BeginTransfer(name, "string", nullptr, false) == kFieldAbsent)
        return;
    int32_t length = 0;
    if (BeginArrayTransfer("Array", "Array", length) != kFieldAbsent)
    {
        if (length > 0)
        {
            const uint64_t characters = GetCurrentPosition() + sizeof(int32_t);
            // Checked before the resize, so a length the data cannot hold neither allocates nor
            // changes the value.
            if (m_Cursor.CheckRange(characters, static_cast<uint64_t>(length)))
            {
                value.resize(static_cast<size_t>(length));
                // Read without swapping, since a swap would reverse the text as a whole.
                ReadAt(characters, &value[0], static_cast<size_t>(length), false);
            }
        }
        else
            value.clear();
        EndArrayTransfer();
    }
    EndTransfer();
}

// The reference field must already be open, as both ids are looked up among its children. Without
// a stored file id the instance id is left alone; a missing path id counts as 0.
void CheckedReadTransfer::TransferPPtr(int32_t& instanceId)
{
    int32_t fileId = 0;
    int64_t pathId = 0;
    TransferBasicData(fileId, "m_FileID");
    // Saved at once, because the next transfer overwrites the flag.
    const bool hasFileId = m_DidRead;
    TransferBasicData(pathId, "m_PathID");
    if (!hasFileId)
        return;
    if (IsForSerializedFile())
        instanceId = InstanceIdFromFileReference(fileId, pathId);
    else
        instanceId = fileId;
}

void CheckedReadTransfer::TransferStreamingInfo(StreamingInfo& info, const char* name)
{
    if (BeginTransfer(name, StreamingInfo::GetTypeString(), nullptr, true) == kFieldAbsent)
        return;
    info.Transfer(*this);
    EndTransfer();
}

// Only notes where the block lies and how long it is; the bytes are fetched later, after the field
// has been closed. One block is remembered at a time, so its payload must be taken before the next
// raw block is asked for.
void CheckedReadTransfer::TransferTypelessData(int32_t& size, const char* name)
{
    int32_t stored = 0;
    // Cleared first, so an absent block leaves nothing for a payload request to copy.
    m_PayloadSize = 0;
    if (BeginArrayTransfer(name, "TypelessData", stored) == kFieldAbsent)
    {
        size = 0;
        return;
    }
    // While the array is open, the current position is that of its count, and the bytes follow it.
    m_PayloadPosition = GetCurrentPosition() + sizeof(int32_t);
    m_PayloadSize = stored;
    size = stored;
    EndArrayTransfer();
}

void CheckedReadTransfer::TransferTypelessDataPayload(int32_t size, void* destination)
{
    if (size <= 0 || destination == nullptr)
        return;
    // A request beyond the stored size is refused as a whole and not cut short; a smaller one
    // copies the first bytes of the block.
    if (size > m_PayloadSize)
    {
        ErrorStringMsg("A raw block of %d bytes was asked for where %d are stored; nothing is copied.",
                       static_cast<int>(size), static_cast<int>(m_PayloadSize));
        return;
    }
    if (m_Cursor.CheckRange(m_PayloadPosition, static_cast<uint64_t>(size)))
    {
        // The block may have been followed by other reads, so the position is set anew. The bytes
        // are copied as stored, whatever the byte order.
        m_Cursor.Seek(m_PayloadPosition);
        m_Cursor.ReadLarge(destination, static_cast<size_t>(size));
    }
}
