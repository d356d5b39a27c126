#include "Runtime/Serialize/SerializedFileWriter.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/TypeTree.h"

#include <cstring>

namespace
{
const uint32_t kDataAlignment = 16;
const uint32_t kObjectAlignment = 8;

void PutBytes(dynamic_array<uint8_t>& out, const void* bytes, size_t size)
{
    const size_t at = out.size();
    out.resize_uninitialized(at + size);
    if (size != 0)
        std::memcpy(out.data() + at, bytes, size);
}

template <typename T> void Put(dynamic_array<uint8_t>& out, T value)
{
    PutBytes(out, &value, sizeof(T));
}

void PutString(dynamic_array<uint8_t>& out, const core::string& text)
{
    PutBytes(out, text.c_str(), text.size() + 1);
}

void PutHash(dynamic_array<uint8_t>& out, const Hash128& hash)
{
    PutBytes(out, hash.bytes, sizeof(hash.bytes));
}

void PadTo(dynamic_array<uint8_t>& out, size_t alignment)
{
    while (out.size() % alignment != 0)
        out.push_back(0);
}

void PutBigEndian32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}
} // namespace

SerializedFileWriter::SerializedFileWriter(MemoryLabel label)
    : m_Label(label), m_VersionString(::GetVersionString(), label), m_UserInformation(label), m_TypeTreesEnabled(true),
      m_Types(label), m_Objects(label), m_Data(label), m_ScriptTypes(label), m_Externals(label)
{
}

uint32_t SerializedFileWriter::AddType(const SerializedType& type)
{
    m_Types.push_back(type);
    return static_cast<uint32_t>(m_Types.size() - 1);
}

void SerializedFileWriter::AddObject(int64_t localId, uint32_t typeIndex, const void* data, uint32_t size)
{
    Object object;
    object.localId = localId;
    object.typeIndex = typeIndex;
    object.dataStart = static_cast<uint32_t>(m_Data.size());
    object.size = size;
    PutBytes(m_Data, data, size);
    m_Objects.push_back(object);
}

bool SerializedFileWriter::Check() const
{
    for (size_t i = 0; i < m_Types.size(); ++i)
    {
        const SerializedType& type = m_Types[i];
        if (type.m_ScriptTypeIndex < -1 ||
            (type.m_ScriptTypeIndex >= 0 && static_cast<size_t>(type.m_ScriptTypeIndex) >= m_ScriptTypes.size()))
        {
            ErrorStringMsg("Serialized file writer: type %d names script type %d of %d", static_cast<int>(i),
                           type.m_ScriptTypeIndex, static_cast<int>(m_ScriptTypes.size()));
            return false;
        }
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
        if (i > 0 && m_Objects[i - 1].localId >= m_Objects[i].localId)
        {
            ErrorStringMsg("Serialized file writer: object %lld is not in ascending local-id order",
                           static_cast<long long>(m_Objects[i].localId));
            return false;
        }
    }
    return true;
}

bool SerializedFileWriter::WriteMetadata(dynamic_array<uint8_t>& metadata, const dynamic_array<uint32_t>& starts) const
{
    const int version = static_cast<int>(kSerializedFileNewestVersion);
    PutString(metadata, m_VersionString);
    Put<uint32_t>(metadata, kSerializedFileTargetPlatform);
    Put<uint8_t>(metadata, m_TypeTreesEnabled ? 1 : 0);
    Put<int32_t>(metadata, static_cast<int32_t>(m_Types.size()));
    for (const SerializedType& type : m_Types)
    {
        Put<int32_t>(metadata, type.m_ClassID);
        Put<uint8_t>(metadata, type.m_Stripped ? 1 : 0);
        Put<int16_t>(metadata, type.m_ScriptTypeIndex);
        if (type.m_ClassID == kSerializedNoClassID || type.m_ClassID == kSerializedMonoBehaviourClassID)
            PutHash(metadata, type.m_ScriptIDHash);
        PutHash(metadata, type.m_TypeHash);
        if (m_TypeTreesEnabled && !type.m_TypeTree->WriteToMetadata(metadata, version, false))
        {
            ErrorStringMsg("Serialized file writer: the type tree of class %d could not be written", type.m_ClassID);
            return false;
        }
    }
    Put<int32_t>(metadata, static_cast<int32_t>(m_Objects.size()));
    for (size_t i = 0; i < m_Objects.size(); ++i)
    {
        PadTo(metadata, 4);
        Put<int64_t>(metadata, m_Objects[i].localId);
        Put<uint32_t>(metadata, starts[i]);
        Put<uint32_t>(metadata, m_Objects[i].size);
        Put<uint32_t>(metadata, m_Objects[i].typeIndex);
    }
    Put<int32_t>(metadata, static_cast<int32_t>(m_ScriptTypes.size()));
    for (const LocalSerializedObjectIdentifier& script : m_ScriptTypes)
    {
        Put<int32_t>(metadata, script.localSerializedFileIndex);
        PadTo(metadata, 4);
        Put<int64_t>(metadata, script.localIdentifierInFile);
    }
    Put<int32_t>(metadata, static_cast<int32_t>(m_Externals.size()));
    for (const FileIdentifier& external : m_Externals)
    {
        metadata.push_back(0); // the dropped string
        for (uint32_t word : external.guid.data)
            Put<uint32_t>(metadata, word);
        Put<int32_t>(metadata, external.type);
        PutString(metadata, external.pathName);
    }
    PutString(metadata, m_UserInformation);
    return true;
}

bool SerializedFileWriter::Write(dynamic_array<uint8_t>& out) const
{
    if (!Check())
        return false;

    // Object starts relative to the data offset, each aligned.
    dynamic_array<uint32_t> starts(m_Label);
    uint64_t dataSize = 0;
    for (const Object& object : m_Objects)
    {
        dataSize = (dataSize + kObjectAlignment - 1) / kObjectAlignment * kObjectAlignment;
        if (dataSize > 0xFFFFFFFFull)
            break;
        starts.push_back(static_cast<uint32_t>(dataSize));
        dataSize += object.size;
    }

    // The metadata is counted from file offset 20, so its 4-byte alignment is also the file's.
    dynamic_array<uint8_t> file(m_Label);
    file.resize_initialized(kSerializedFileHeaderSize, 0);
    if (!WriteMetadata(file, starts))
        return false;
    const uint64_t metadataSize = file.size() - kSerializedFileHeaderSize;
    PadTo(file, kDataAlignment);
    const uint64_t dataOffset = file.size();
    const uint64_t fileSize = dataOffset + dataSize;
    if (starts.size() != m_Objects.size() || fileSize >= 0xFFFFFFFFull)
    {
        ErrorStringMsg("Serialized file writer: the file would exceed 4 GB (%llu bytes)",
                       static_cast<unsigned long long>(fileSize));
        return false;
    }
    file.resize_initialized(static_cast<size_t>(fileSize), 0);
    for (size_t i = 0; i < m_Objects.size(); ++i)
        if (m_Objects[i].size != 0)
            std::memcpy(file.data() + dataOffset + starts[i], m_Data.data() + m_Objects[i].dataStart,
                        m_Objects[i].size);

    PutBigEndian32(file.data() + 0, static_cast<uint32_t>(metadataSize));
    PutBigEndian32(file.data() + 4, static_cast<uint32_t>(fileSize));
    PutBigEndian32(file.data() + 8, kSerializedFileNewestVersion);
    PutBigEndian32(file.data() + 12, static_cast<uint32_t>(dataOffset));
    file[16] = 0; // little-endian
    out = file;
    return true;
}
