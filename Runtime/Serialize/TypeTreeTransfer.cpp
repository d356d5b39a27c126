/*
 * Records a class's fields as nodes of a TypeTree while its Transfer code runs. m_Current is the
 * open node: BeginTransfer adds a child below it and makes that child current, and EndTransfer
 * adds the child's size to its parent and steps back up. The array, string and reference helpers
 * are built from these two calls, so the pairs must nest exactly. While m_SkippedDepth is above
 * zero, calls only count depth and leave the tree alone.
 */
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include "Runtime/Core/Log/LogAssert.h"

TypeTreeTransfer::TypeTreeTransfer(TypeTree& tree, uint32_t flags)
    : TransferBase<TypeTreeTransfer>(flags), m_Tree(tree), m_RootUsed(false), m_SkippedDepth(0), m_Index(0),
      m_ObjectStart(nullptr), m_ObjectSize(0), m_ManagedStart(nullptr), m_ManagedSize(0), m_PendingPayload(false)
{
    m_Tree.Reset();
}

// The ranges have to be set before the fields they cover are begun, because BeginTransfer works
// out each offset on the spot and closed nodes are not revisited.
void TypeTreeTransfer::SetObjectRange(const void* start, int32_t size)
{
    m_ObjectStart = static_cast<const char*>(start);
    m_ObjectSize = size;
}

void TypeTreeTransfer::SetManagedRange(const void* start, int32_t size)
{
    m_ManagedStart = static_cast<const char*>(start);
    m_ManagedSize = size;
}

void TypeTreeTransfer::BeginTransfer(const char* name, const char* typeName, const void* address, uint32_t metaFlags)
{
    TypeTreeIterator node;
    uint32_t nodeFlags = metaFlags;
    if (m_SkippedDepth != 0)
    {
        // Counting keeps the pairs matched: a refused field sets the depth to 1, a field inside it
        // makes 2, and two EndTransfer calls bring it back to 0.
        ++m_SkippedDepth;
        return;
    }
    if (!m_Current.IsNull())
    {
        node = m_Tree.AddChild(m_Current);
        if (node.IsNull())
        {
            // Too deep to record: nothing below here is described, and the matching End calls
            // are counted off so the parent stays current.
            ErrorStringMsg("Type tree of field '%s' is nested too deeply", name != nullptr ? name : "");
            m_SkippedDepth = 1;
            return;
        }
        // A child takes over its parent's flags, except the any-child-aligns bit, which tells of a
        // node's own children and is set by Align or EndTransfer.
        nodeFlags =
            (metaFlags | m_Tree.GetNode(m_Current)->m_MetaFlag) & ~static_cast<uint32_t>(kTypeTreeAnyChildAligns);
    }
    else
    {
        if (m_RootUsed)
        {
            ErrorStringMsg("Type tree already has its root; field '%s' is left out", name != nullptr ? name : "");
            m_SkippedDepth = 1;
            return;
        }
        m_RootUsed = true;
        node = m_Tree.Root();
    }
    m_Tree.SetTypeString(node, typeName);
    m_Tree.SetNameString(node, name);
    TypeTreeNode* data = m_Tree.GetNode(node);
    data->m_MetaFlag = nodeFlags;
    data->m_ByteSize = 0;
    data->m_Version = 1;
    data->m_IsArray = 0;
    // A field left without an index gets -1 and uses up no number, so the indexed fields stay
    // consecutive.
    if ((nodeFlags & kTypeTreeNoFieldIndex) != 0 && (m_Flags & kTransferSkipNoIndexFields) != 0)
        data->m_Index = -1;
    else
        data->m_Index = m_Index++;

    if (address != nullptr && m_ObjectStart != nullptr)
    {
        // Offsets are 32-bit: anything farther away is outside both ranges anyway.
        const char* at = static_cast<const char*>(address);
        const int64_t offset = at - m_ObjectStart;
        if (offset >= 0 && offset < m_ObjectSize)
            m_Tree.SetByteOffset(node, static_cast<int32_t>(offset));
        else if (m_ManagedStart != nullptr)
        {
            const int64_t managedOffset = at - m_ManagedStart;
            if (managedOffset >= 0 && managedOffset < m_ManagedSize)
                m_Tree.SetByteOffset(node, static_cast<int32_t>(static_cast<uint32_t>(managedOffset) | 0x80000000u));
        }
    }
    m_Current = node;
}

void TypeTreeTransfer::EndTransfer()
{
    if (m_SkippedDepth != 0)
    {
        --m_SkippedDepth;
        return;
    }
    if (m_Current.IsNull())
    {
        ErrorString("Type tree transfer: EndTransfer without an open field");
        return;
    }
    const TypeTreeIterator parent = m_Current.Father();
    if (!parent.IsNull())
    {
        const TypeTreeNode child = *m_Tree.GetNode(m_Current);
        TypeTreeNode* father = m_Tree.GetNode(parent);
        // One variable-sized child makes the parent variable: sizes 4 and 8 add up to 12, but a -1
        // before or after them leaves -1.
        if (father->m_ByteSize == -1 || child.m_ByteSize == -1)
            father->m_ByteSize = -1;
        else
            father->m_ByteSize += child.m_ByteSize;
        if ((child.m_MetaFlag & kTypeTreeAnyChildAligns) != 0)
            father->m_MetaFlag |= kTypeTreeAnyChildAligns;
    }
    m_Current = parent;
}

void TypeTreeTransfer::BeginArrayTransfer(const char* name, const char* typeName, const void* sizeAddress,
                                          uint32_t metaFlags)
{
    BeginTransfer(name, typeName, nullptr, metaFlags);
    // When the array itself was refused, its size node is left out too; the caller's
    // EndArrayTransfer then takes back the one skipped level.
    if (m_Current.IsNull() || m_SkippedDepth != 0)
        return;
    m_Tree.GetNode(m_Current)->m_IsArray = 1;
    BeginTransfer("size", "int", sizeAddress, 0);
    SetCurrentByteSize(4);
    EndTransfer();
}

void TypeTreeTransfer::EndArrayTransfer()
{
    // Replaces the sum of the size and element nodes, since the element count varies; EndTransfer
    // then passes the -1 up to the parent.
    SetCurrentByteSize(-1);
    EndTransfer();
}

void TypeTreeTransfer::SetVersion(int version)
{
    if (!m_Current.IsNull() && m_SkippedDepth == 0)
        m_Tree.GetNode(m_Current)->m_Version = static_cast<uint16_t>(version);
}

// Flags the last child already closed under the open node, so it belongs after that field's
// EndTransfer and before the parent's.
void TypeTreeTransfer::Align()
{
    if (m_Current.IsNull() || m_SkippedDepth != 0)
        return;
    const TypeTreeIterator first = m_Current.Children();
    if (first.IsNull())
        return;
    m_Tree.GetNode(first.Last())->m_MetaFlag |= kTypeTreeAlignBytes;
    m_Tree.GetNode(m_Current)->m_MetaFlag |= kTypeTreeAnyChildAligns;
}

void TypeTreeTransfer::TransferPPtr()
{
    BeginTransfer("m_FileID", "int", nullptr, 1);
    SetCurrentByteSize(4);
    EndTransfer();
    BeginTransfer("m_PathID", "SInt64", nullptr, 1);
    SetCurrentByteSize(8);
    EndTransfer();
}

void TypeTreeTransfer::TransferString(core::string& value, const char* name, uint32_t metaFlags)
{
    BeginTransfer(name, "string", &value, metaFlags);
    BeginArrayTransfer("Array", "Array", nullptr, 1);
    BeginTransfer("data", "char", nullptr, 0);
    SetCurrentByteSize(1);
    EndTransfer();
    EndArrayTransfer();
    Align();
    EndTransfer();
}

void TypeTreeTransfer::TransferTypelessData(const char* name, uint32_t metaFlags)
{
    BeginArrayTransfer(name, "TypelessData", nullptr, metaFlags);
    BeginTransfer("data", "UInt8", nullptr, metaFlags);
    SetCurrentByteSize(1);
    EndTransfer();
    m_PendingPayload = true;
    EndArrayTransfer();
    // The array is closed by now, so this flags the array node itself, as the last child of the
    // field that holds it.
    Align();
}

void TypeTreeTransfer::SetCurrentByteSize(int32_t size)
{
    if (!m_Current.IsNull() && m_SkippedDepth == 0)
        m_Tree.GetNode(m_Current)->m_ByteSize = size;
}
