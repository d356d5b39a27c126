// The seed tools' rewrites of a written serialized file (SeedFileRewrites.h).
#include "fuzz/SeedFileRewrites.h"

#include "Runtime/Core/Utilities/ByteReader.h"
#include "Runtime/Core/Utilities/ByteWriter.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SerializedFileFormat.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/Testing/MemorySerializedFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
void Reverse(uint8_t* at, size_t width)
{
    std::reverse(at, at + width);
}

// Turns one stored value, laid out by the tree node, into the other byte order in place.
bool SwapValue(uint8_t* data, size_t size, size_t& position, TypeTreeIterator it)
{
    // The iterator only describes the layout. Position moves through the bytes by reference, so
    // each nested call starts where the one before it ended.
    const TypeTreeNode* node = it.GetNode();
    if (node == nullptr)
        return false;
    if (node->m_IsArray != 0)
    {
        // An array node's first child describes the count and the second the element. Next() steps
        // over the count, which is handled by hand below as four bytes.
        const TypeTreeIterator element = it.Children().Next();
        // Position is compared with size before the subtraction because alignment can carry it
        // past the end, where the unsigned difference would wrap to a huge number.
        if (element.IsNull() || position > size || size - position < 4)
            return false;
        uint32_t count = 0;
        // The count has to be taken before its bytes are reversed. On a little-endian host 03 00
        // 00 00 gives 3 elements, and the stored bytes then become 00 00 00 03.
        std::memcpy(&count, data + position, 4);
        Reverse(data + position, 4);
        position += 4;
        for (uint32_t i = 0; i < count; ++i)
            if (!SwapValue(data, size, position, element))
                return false;
    }
    else if (it.Children().IsNull())
    {
        // A leaf with a negative size counts as zero bytes wide, so it moves nothing and cannot
        // turn into a huge unsigned width.
        const size_t width = node->m_ByteSize > 0 ? static_cast<size_t>(node->m_ByteSize) : 0;
        if (position > size || size - position < width)
            return false;
        // Only widths 2, 4 and 8 are reversed. A single byte has no order, and a leaf of another
        // width is stepped over unchanged.
        if (width == 2 || width == 4 || width == 8)
            Reverse(data + position, width);
        position += width;
    }
    else
    {
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            if (!SwapValue(data, size, position, child))
                return false;
    }
    // Padding follows the whole value, be it leaf, array or structure, and counts from the start
    // of the object: position 5 becomes 8, while 8 stays 8. The result may lie beyond size, so the
    // caller has to compare it with the object's length.
    if ((node->m_MetaFlag & kTypeTreeAlignBytes) != 0)
        position = (position + 3) & ~size_t(3);
    return true;
}

// A stream for the serialized file's record templates that reads each field in one byte order
// and writes it in the other, so the conversion follows the very layout the reader and the
// writer use.
class ByteOrderConverter
{
public:
    ByteOrderConverter(const uint8_t* data, size_t size, ByteOrder from, dynamic_array<uint8_t>& out)
        : m_Reader(data, size, from), m_Writer(out, OppositeByteOrder(from))
    {
    }

    // One test after a run of transfers covers both sides, since TransferTree also reports its own
    // failure by failing the reader.
    bool Ok() const { return !m_Reader.Failed() && !m_Writer.Failed(); }
    size_t Remaining() const { return m_Reader.Remaining(); }

    template <typename T> void Transfer(T& value)
    {
        // The value stays in the caller's variable in host order, which lets the counts and the
        // tree flag read here steer the loops in ToOtherByteOrder.
        value = m_Reader.ReadValue<T>();
        m_Writer.WriteValue(value);
    }
    void TransferCString(core::string& text, CStringEnd rule)
    {
        m_Reader.ReadCString(text, rule);
        m_Writer.WriteCString(text);
    }
    void Pad(size_t count)
    {
        m_Reader.Skip(count);
        m_Writer.WriteZeros(count);
    }
    void Align(size_t alignment)
    {
        // Each side aligns by its own position. The two agree only while every earlier step has
        // written as many bytes as it read.
        m_Reader.Align(alignment);
        m_Writer.Align(alignment);
    }
    void TransferTree(uint32_t version)
    {
        TypeTree tree(kMemTempAlloc);
        const size_t read = m_Reader.Position();
        const size_t written = m_Writer.Position();
        // The tree is parsed and written anew instead of being copied, so its length could change.
        // If 200 bytes were read and 196 written, later alignment, the header's metadata size and
        // the object offsets would no longer fit, so a difference counts as failure.
        if (!tree.ReadFromMetadata(m_Reader, int(version)) || !tree.WriteToMetadata(m_Writer, int(version)) ||
            m_Reader.Position() - read != m_Writer.Position() - written)
            m_Reader.Fail();
    }

private:
    ByteReader m_Reader;
    ByteWriter m_Writer;
};
} // namespace

namespace seedfiles
{
TypeTreeIterator Child(TypeTreeIterator parent, const char* name)
{
    // Only one level is searched, and the first of several children with the same name wins.
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
        if (std::strcmp(it.Name(), name) == 0)
            return it;
    return TypeTreeIterator();
}

bool RewriteWithEditedTrees(const Bytes& bytes, const std::function<void(int32_t, TypeTree&)>& edit, Bytes& out)
{
    MemorySerializedFile opened(bytes);
    if (opened.result != kSerializedFileLoadSuccess || !opened.file->HasTypeTrees())
        return false;
    SerializedFile& file = *opened.file;
    // The trees are held by pointer so that their addresses survive growth of the vector, and they
    // are declared before the writer so that they outlive it.
    std::vector<std::unique_ptr<TypeTree>> trees;
    SerializedFileWriter writer;
    writer.SetTypeTreesEnabled(true);
    for (const SerializedType& stored : file.GetTypes())
    {
        trees.emplace_back(new TypeTree(*stored.m_TypeTree));
        edit(stored.m_ClassID, *trees.back());
        SerializedType type = stored;
        type.m_TypeTree = trees.back().get();
        // The copied type still carries the layout state of the opened file, which belonged to the
        // tree before the edit.
        type.m_LayoutState = -1;
        writer.AddType(type);
    }
    // Types were added in the order of the file's own table, so each object's type index can be
    // passed on unchanged.
    for (const ObjectInfo& info : file.GetObjects())
        writer.AddObject(info.localIdentifierInFile, info.typeIndex, bytes.data() + info.byteStart, info.byteSize);
    for (const LocalSerializedObjectIdentifier& script : file.GetScriptTypes())
        writer.AddScriptType(script);
    for (const FileIdentifier& external : file.GetExternals())
        writer.AddExternal(external);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    if (!writer.Write(written))
        return false;
    // Until the write has succeeded, out keeps its old content.
    out.assign(written.begin(), written.end());
    return true;
}

bool ToOtherByteOrder(const Bytes& bytes, Bytes& out)
{
    MemorySerializedFile opened(bytes);
    if (opened.result != kSerializedFileLoadSuccess || !opened.file->HasTypeTrees() ||
        opened.file->GetFormatVersion() != kSerializedFileNewestVersion)
        return false;
    SerializedFile& file = *opened.file;
    // The header has a fixed byte order of its own, apart from the flag inside it that gives the
    // order of the rest.
    ByteReader headerReader(bytes.data(), bytes.size(), kSerializedFileHeaderByteOrder);
    SerializedFileHeader header;
    TransferSerializedFileHeader(headerReader, header);
    if (headerReader.Failed() || header.byteOrder != kSerializedFileLittleEndian ||
        bytes.size() < kSerializedFileHeaderSize + size_t(header.metadataSize))
        return false;

    const uint32_t version = header.version;
    dynamic_array<uint8_t> converted(kMemTempAlloc);
    // The converter sees the metadata alone, so its alignment counts from the metadata's first
    // byte and Remaining() reaches zero exactly at its end.
    ByteOrderConverter converter(bytes.data() + kSerializedFileHeaderSize, header.metadataSize,
                                 ByteOrder::kLittleEndian, converted);
    core::string text(kMemTempAlloc);
    converter.TransferCString(text, kSerializedFileStringEnd); // engine version
    uint32_t platform = 0;
    converter.Transfer(platform);
    uint8_t trees = 0;
    converter.Transfer(trees);
    uint32_t typeCount = 0;
    converter.Transfer(typeCount);
    // Testing Ok() on each round ends the loop at the first failed read, however large the count
    // is.
    for (uint32_t i = 0; i < typeCount && converter.Ok(); ++i)
    {
        SerializedType type;
        TransferSerializedTypeFields(converter, version, type);
        if (trees != 0)
            converter.TransferTree(version);
    }
    uint32_t objectCount = 0;
    converter.Transfer(objectCount);
    for (uint32_t i = 0; i < objectCount && converter.Ok(); ++i)
    {
        SerializedObjectRecord object;
        TransferSerializedObjectRecord(converter, version, object);
    }
    uint32_t scriptCount = 0;
    converter.Transfer(scriptCount);
    for (uint32_t i = 0; i < scriptCount && converter.Ok(); ++i)
    {
        LocalSerializedObjectIdentifier script;
        TransferSerializedScriptReference(converter, version, script);
    }
    uint32_t externalCount = 0;
    converter.Transfer(externalCount);
    for (uint32_t i = 0; i < externalCount && converter.Ok(); ++i)
    {
        FileIdentifier external;
        TransferSerializedExternal(converter, version, external, text);
    }
    converter.TransferCString(text, kSerializedFileStringEnd); // user information
    // Bytes left over would mean that part of the metadata had not been converted.
    if (!converter.Ok() || converter.Remaining() != 0)
        return false;

    // Only the flag changes. The sizes and offsets in the header stay right because the converted
    // metadata is as long as the original.
    header.byteOrder = kSerializedFileBigEndian;
    dynamic_array<uint8_t> head(kMemTempAlloc);
    ByteWriter headerWriter(head, kSerializedFileHeaderByteOrder);
    TransferSerializedFileHeader(headerWriter, header);
    out.assign(head.begin(), head.end());
    out.insert(out.end(), converted.begin(), converted.end());
    // Object data is still little-endian here and is swapped in place below. A failure from this
    // point on returns false with out already overwritten.
    out.insert(out.end(), bytes.begin() + kSerializedFileHeaderSize + header.metadataSize, bytes.end());

    for (const ObjectInfo& info : file.GetObjects())
    {
        const TypeTree* tree = file.GetTypes()[info.typeIndex].m_TypeTree;
        size_t position = 0;
        // The last comparison catches padding after the final value: an object of 5 bytes whose
        // walk ends at 8 is refused.
        if (tree == nullptr || uint64_t(info.byteStart) + info.byteSize > out.size() ||
            !SwapValue(out.data() + info.byteStart, info.byteSize, position, tree->Root()) || position > info.byteSize)
            return false;
    }
    // The result is opened once more, so success means that the reader accepts it and sees it as
    // byte-swapped.
    MemorySerializedFile check(out);
    return check.result == kSerializedFileLoadSuccess && check.file->IsByteSwapped();
}
} // namespace seedfiles
