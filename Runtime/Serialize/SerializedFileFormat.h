#pragma once
// The byte layout of serialized files, shared by the reader (SerializedFile) and the writer
// (SerializedFileWriter): the format versions at which the layout changed, the 20-byte header
// record and the records of the metadata. Each record is transferred by one function template
// over a ByteReader (reads into the record) or a ByteWriter (writes it), so both sides lay the
// bytes out by the same code. A field that a version does not store is neither read nor
// written and keeps the record's value. The templates only move bytes: checking what was read
// is the reader's business, and a read past the end shows in the reader's Failed().

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Utilities/ByteOrder.h"
#include "Runtime/Core/Utilities/ByteReader.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "Runtime/Serialize/SerializedFile.h"

#include <cstdint>
#include <cstring>

enum : uint32_t
{
    // The recursive type-tree node carries one more word in this version alone, and none of the
    // index and meta flags in the next.
    kSerializedFileVersionTypeTreeNodeExtraWord = 2,
    kSerializedFileVersionTypeTreeNodeWithoutIndex = 3,
    // External references carry a GUID and a type, and the metadata ends with a user-information
    // string.
    kSerializedFileVersionExternalGuids = 5,
    // External references start with an asset path that the reader drops.
    kSerializedFileVersionExternalAssetPath = 6,
    // The metadata starts with the engine version string; up to (not including) version 14 one
    // word follows the type list.
    kSerializedFileVersionEngineVersion = 7,
    // The target platform follows the engine version string.
    kSerializedFileVersionTargetPlatform = 8,
    // The metadata follows the header and the header holds the byte order; before, the metadata
    // block ends the file and its first byte is the byte order.
    kSerializedFileVersionMetadataAfterHeader = 9,
    // Type trees are stored as blobs, except in version 11, which went back to the recursive form
    // for one version.
    kSerializedFileVersionBlobTypeTrees = 10,
    kSerializedFileVersionRecursiveTypeTreesAgain = 11,
    // Script references are listed and objects name theirs by index; before, the two bytes where
    // that index goes are padding and a MonoBehaviour's script is found in its data.
    kSerializedFileVersionScriptTypes = 11,
    // Type trees are optional (a flag says whether the file has them) and every type carries its
    // hashes.
    kSerializedFileVersionTypeHashes = 13,
    // Local ids are 64-bit and aligned to 4.
    kSerializedFileVersionWideLocalIds = 14,
    // Objects carry the stripped flag.
    kSerializedFileVersionStrippedObjects = 15,
    // Objects name their type by index and types carry the stripped flag; before, objects carry
    // their class id and name their type by class id.
    kSerializedFileVersionTypeIndexedObjects = 16,
    // Types carry the script type index, and objects carry neither it nor the stripped flag.
    kSerializedFileVersionObjectFieldsInTypes = 17,
};

// The header's integers are big-endian whatever the byte order of the rest of the file.
constexpr ByteOrder kSerializedFileHeaderByteOrder = ByteOrder::kBigEndian;

// The stored byte-order code: 0 little-endian, 1 big-endian; anything else is invalid.
enum : uint8_t
{
    kSerializedFileLittleEndian = 0,
    kSerializedFileBigEndian = 1,
};

inline ByteOrder SerializedFileByteOrder(uint8_t stored)
{
    return stored == kSerializedFileBigEndian ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
}

inline uint8_t SerializedFileByteOrderCode(ByteOrder order)
{
    return order == ByteOrder::kBigEndian ? kSerializedFileBigEndian : kSerializedFileLittleEndian;
}

// Strings of the metadata end at their NUL or at the end of the metadata.
constexpr CStringEnd kSerializedFileStringEnd = CStringEnd::kNulOrEnd;

struct SerializedFileHeader
{
    uint32_t metadataSize = 0;
    uint32_t fileSize = 0;
    uint32_t version = 0;
    uint32_t dataOffset = 0;
    // A byte-order code; meaningful from kSerializedFileVersionMetadataAfterHeader on.
    uint8_t byteOrder = kSerializedFileLittleEndian;
};

template <typename Stream> void TransferSerializedFileHeader(Stream& stream, SerializedFileHeader& header)
{
    stream.Transfer(header.metadataSize);
    stream.Transfer(header.fileSize);
    stream.Transfer(header.version);
    stream.Transfer(header.dataOffset);
    stream.Transfer(header.byteOrder);
    stream.Pad(3);
}

// A hash is stored as four 32-bit words in the file's byte order.
template <typename Stream> void TransferSerializedHash(Stream& stream, Hash128& hash)
{
    uint32_t words[4];
    std::memcpy(words, hash.bytes, sizeof(words));
    for (uint32_t& word : words)
        stream.Transfer(word);
    std::memcpy(hash.bytes, words, sizeof(words));
}

template <typename Stream> void TransferSerializedLocalId(Stream& stream, uint32_t version, int64_t& localId)
{
    if (version >= kSerializedFileVersionWideLocalIds)
    {
        stream.Align(4);
        stream.Transfer(localId);
    }
    else
    {
        int32_t narrow = static_cast<int32_t>(localId);
        stream.Transfer(narrow);
        localId = narrow;
    }
}

// The fields of a type-list entry before its type tree.
template <typename Stream> void TransferSerializedTypeFields(Stream& stream, uint32_t version, SerializedType& type)
{
    stream.Transfer(type.m_ClassID);
    if (version >= kSerializedFileVersionTypeIndexedObjects)
    {
        uint8_t stripped = type.m_Stripped ? 1 : 0;
        stream.Transfer(stripped);
        type.m_Stripped = stripped != 0;
    }
    if (version >= kSerializedFileVersionObjectFieldsInTypes)
        stream.Transfer(type.m_ScriptTypeIndex);
    if (version >= kSerializedFileVersionTypeHashes)
    {
        if (type.m_ClassID == kSerializedNoClassID || type.m_ClassID == kSerializedMonoBehaviourClassID)
            TransferSerializedHash(stream, type.m_ScriptIDHash);
        TransferSerializedHash(stream, type.m_TypeHash);
    }
}

// One object-table entry as stored.
struct SerializedObjectRecord
{
    int64_t localId = 0;
    // Relative to the header's data offset.
    uint32_t byteStart = 0;
    uint32_t byteSize = 0;
    // A type index from kSerializedFileVersionTypeIndexedObjects on, a class id before.
    uint32_t typeId = 0;
    int16_t classId = kSerializedNoClassID;
    int16_t scriptTypeIndex = -1;
    uint8_t stripped = 0;
};

template <typename Stream>
void TransferSerializedObjectRecord(Stream& stream, uint32_t version, SerializedObjectRecord& object)
{
    TransferSerializedLocalId(stream, version, object.localId);
    stream.Transfer(object.byteStart);
    stream.Transfer(object.byteSize);
    stream.Transfer(object.typeId);
    if (version < kSerializedFileVersionTypeIndexedObjects)
        stream.Transfer(object.classId);
    if (version < kSerializedFileVersionScriptTypes)
        stream.Pad(2);
    else if (version < kSerializedFileVersionObjectFieldsInTypes)
        stream.Transfer(object.scriptTypeIndex);
    if (version >= kSerializedFileVersionStrippedObjects && version < kSerializedFileVersionObjectFieldsInTypes)
        stream.Transfer(object.stripped);
}

template <typename Stream>
void TransferSerializedScriptReference(Stream& stream, uint32_t version, LocalSerializedObjectIdentifier& script)
{
    stream.Transfer(script.localSerializedFileIndex);
    TransferSerializedLocalId(stream, version, script.localIdentifierInFile);
}

// assetPath is read and dropped by the reader and written empty by the writer.
template <typename Stream>
void TransferSerializedExternal(Stream& stream, uint32_t version, FileIdentifier& external, core::string& assetPath)
{
    if (version >= kSerializedFileVersionExternalAssetPath)
        stream.TransferCString(assetPath, kSerializedFileStringEnd);
    if (version >= kSerializedFileVersionExternalGuids)
    {
        for (uint32_t& word : external.guid.data)
            stream.Transfer(word);
        stream.Transfer(external.type);
    }
    stream.TransferCString(external.pathName, kSerializedFileStringEnd);
}
