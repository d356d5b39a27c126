/*
 * Builds a serialized file in memory in two phases. The Add calls only append records, with the
 * bytes of the objects packed into one shared buffer. Write then checks the records, works out
 * where each object starts, serializes the metadata into a buffer of its own, and fills in the
 * header last because it holds the metadata's size. Object starts are relative to the data offset,
 * so the metadata can be written before that offset is known.
 */
#include "Runtime/Serialize/SerializedFileWriter.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/ByteWriter.h"
#include "Runtime/Serialize/SerializedFileFormat.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
// The data section starts at a multiple of 16, itself a multiple of 8, so objects aligned within
// the section are also aligned within the file.
const uint32_t kDataAlignment = 16;
const uint32_t kObjectAlignment = 8;
} // namespace

SerializedFileWriter::SerializedFileWriter(MemoryLabel label)
    : m_Label(label), m_VersionString(::GetVersionString(), label), m_UserInformation(label), m_TypeTreesEnabled(true),
      m_Types(label), m_Objects(label), m_Data(label), m_ScriptTypes(label), m_Externals(label)
{
}

// The index is the type's position in the list, the value AddObject expects. Equal types are not
// merged: adding one twice gives two entries.
uint32_t SerializedFileWriter::AddType(const SerializedType& type)
{
    m_Types.push_back(type);
    return static_cast<uint32_t>(m_Types.size() - 1);
}

// Nothing is validated here; a wrong type index or local-id order shows up only when Write runs
// Check.
void SerializedFileWriter::AddObject(int64_t localId, uint32_t typeIndex, const void* data, uint32_t size)
{
    Object object;
    object.localId = localId;
    object.typeIndex = typeIndex;
    // Taken before the bytes are appended, so it is the offset of this object's first byte. The
    // buffer has no padding; Write adds the alignment.
    object.dataStart = static_cast<uint32_t>(m_Data.size());
    object.size = size;
    ByteWriter(m_Data, kNativeByteOrder).WriteBytes(data, size);
    m_Objects.push_back(object);
}

// Stops at the first record that breaks a rule, before anything is laid out.
bool SerializedFileWriter::Check() const
{
    for (size_t i = 0; i < m_Types.size(); ++i)
    {
        const SerializedType& type = m_Types[i];
        // -1 passes as "no script type". With two script references, -1, 0 and 1 are accepted,
        // while -2 and 2 are refused.
        if (type.m_ScriptTypeIndex < -1 ||
            (type.m_ScriptTypeIndex >= 0 && static_cast<size_t>(type.m_ScriptTypeIndex) >= m_ScriptTypes.size()))
        {
            ErrorStringMsg("Serialized file writer: type %d names script type %d of %d", static_cast<int>(i),
                           type.m_ScriptTypeIndex, static_cast<int>(m_ScriptTypes.size()));
            return false;
        }
        // WriteMetadata calls through this pointer under the same condition, so a null tree must
        // be stopped here.
        if (m_TypeTreesEnabled && type.m_TypeTree == nullptr)
        {
            ErrorStringMsg("Serialized file writer: type %d (class %d) has no type tree", static_cast<int>(i),
                           type.m_ClassID);
            return false;
        }
    }
    for (size_t i = 0; i < m_Objects.size(); ++i)
    {
        if (m_Objects[i].typeIndex >= m_Types.size())
        {
            ErrorStringMsg("Serialized file writer: object %lld names type %u of %u",
                           static_cast<long long>(m_Objects[i].localId), m_Objects[i].typeIndex,
                           static_cast<unsigned>(m_Types.size()));
            return false;
        }
        // The comparison is strict, so a repeated local id is refused as well: 5 followed by 5
        // fails just as 5 followed by 4 does.
        if (i > 0 && m_Objects[i - 1].localId >= m_Objects[i].localId)
        {
            ErrorStringMsg("Serialized file writer: object %lld is not in ascending local-id order",
                           static_cast<long long>(m_Objects[i].localId));
            return false;
        }
    }
    return true;
}

bool SerializedFileWriter::WriteMetadata(ByteWriter& metadata, const dynamic_array<uint32_t>& starts) const
{
    const uint32_t version = kSerializedFileNewestVersion;
    metadata.WriteCString(m_VersionString);
    metadata.WriteU32(kSerializedFileTargetPlatform);
    metadata.WriteU8(m_TypeTreesEnabled ? 1 : 0);
    metadata.WriteI32(static_cast<int32_t>(m_Types.size()));
    for (const SerializedType& stored : m_Types)
    {
        // The transfer works on a copy, so nothing it does to the record reaches the writer's own
        // list.
        SerializedType type = stored;
        TransferSerializedTypeFields(metadata, version, type);
        if (m_TypeTreesEnabled && !type.m_TypeTree->WriteToMetadata(metadata, static_cast<int>(version)))
        {
            ErrorStringMsg("Serialized file writer: the type tree of class %d could not be written", type.m_ClassID);
            return false;
        }
    }
    metadata.WriteI32(static_cast<int32_t>(m_Objects.size()));
    for (size_t i = 0; i < m_Objects.size(); ++i)
    {
        SerializedObjectRecord record;
        record.localId = m_Objects[i].localId;
        record.byteStart = starts[i];
        record.byteSize = m_Objects[i].size;
        // This holds the index into the type list written above, not the class id.
        record.typeId = m_Objects[i].typeIndex;
        TransferSerializedObjectRecord(metadata, version, record);
    }
    metadata.WriteI32(static_cast<int32_t>(m_ScriptTypes.size()));
    for (const LocalSerializedObjectIdentifier& stored : m_ScriptTypes)
    {
        LocalSerializedObjectIdentifier script = stored;
        TransferSerializedScriptReference(metadata, version, script);
    }
    metadata.WriteI32(static_cast<int32_t>(m_Externals.size()));
    core::string noAssetPath(kMemTempAlloc);
    for (const FileIdentifier& stored : m_Externals)
    {
        FileIdentifier external = stored;
        TransferSerializedExternal(metadata, version, external, noAssetPath);
    }
    metadata.WriteCString(m_UserInformation);
    return !metadata.Failed();
}

// The output is assigned only in the last step, so a failure on the way leaves the caller's array
// as it was.
bool SerializedFileWriter::Write(dynamic_array<uint8_t>& out) const
{
    if (!Check())
        return false;

    // Object starts relative to the data offset, each aligned.
    dynamic_array<uint32_t> starts(m_Label);
    uint64_t dataSize = 0;
    for (const Object& object : m_Objects)
    {
        // Rounds up to the next multiple of 8. Objects of 5 and 12 bytes start at 0 and 8, the
        // data size becomes 20, and a third object would start at 24.
        dataSize = (dataSize + kObjectAlignment - 1) / kObjectAlignment * kObjectAlignment;
        if (dataSize > 0xFFFFFFFFull)
            break;
        starts.push_back(static_cast<uint32_t>(dataSize));
        dataSize += object.size;
    }

    dynamic_array<uint8_t> metadata(m_Label);
    ByteWriter metadataWriter(metadata, ByteOrder::kLittleEndian);
    if (!WriteMetadata(metadataWriter, starts))
        return false;
    // The metadata starts at file offset 20, so its 4-byte alignment is also the file's.
    SerializedFileHeader header;
    header.version = kSerializedFileNewestVersion;
    header.byteOrder = SerializedFileByteOrderCode(metadataWriter.GetByteOrder());
    header.metadataSize = static_cast<uint32_t>(metadata.size());
    const uint64_t metadataEnd = uint64_t(kSerializedFileHeaderSize) + metadata.size();
    // With the 20-byte header and 100 bytes of metadata, the metadata ends at 120 and the data
    // starts at 128.
    const uint64_t dataOffset = (metadataEnd + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
    const uint64_t fileSize = dataOffset + dataSize;
    if (starts.size() != m_Objects.size() || fileSize >= 0xFFFFFFFFull)
    {
        ErrorStringMsg("Serialized file writer: the file would exceed 4 GB (%llu bytes)",
                       static_cast<unsigned long long>(fileSize));
        return false;
    }
    header.fileSize = static_cast<uint32_t>(fileSize);
    header.dataOffset = static_cast<uint32_t>(dataOffset);

    dynamic_array<uint8_t> file(m_Label);
    // The header has its own byte order. The metadata is already encoded, so it is appended as raw
    // bytes.
    ByteWriter fileWriter(file, kSerializedFileHeaderByteOrder);
    TransferSerializedFileHeader(fileWriter, header);
    fileWriter.WriteBytes(metadata.data(), metadata.size());
    fileWriter.Align(kDataAlignment);
    for (size_t i = 0; i < m_Objects.size(); ++i)
    {
        // Fills the gap up to this object's aligned start. With data at 128 and a first object of
        // 5 bytes, the file is 133 bytes long, and a second object starting at 8 needs 3 zeros.
        fileWriter.WriteZeros(dataOffset + starts[i] - file.size());
        fileWriter.WriteBytes(m_Data.data() + m_Objects[i].dataStart, m_Objects[i].size);
    }
    if (fileWriter.Failed())
        return false;
    out = file;
    return true;
}
