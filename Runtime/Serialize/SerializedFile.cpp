/*
 * Opens a serialized file, checks its header and metadata, and builds the tables from which
 * objects are found by local id. Init makes a reader and InitWithReader sets the readable range;
 * ReadHeaderAndMetadata then finds the metadata, ParseMetadata and ParseObjects fill the tables,
 * and FixUpClasses runs last. Types, objects, scripts and externals refer to one another by index,
 * so new entries go at the end and existing ones keep their place. Lookups rely on the order that
 * FinishObjectTable gives the objects, so they need a successful load. Invalid input leaves its
 * reason in m_LoadFailure.
 */
#include "Runtime/Serialize/SerializedFile.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/ByteReader.h"
#include "Runtime/Serialize/CacheReaderBase.h"
#include "Runtime/Serialize/FileCacherRead.h"
#include "Runtime/Serialize/SerializedFileFormat.h"
#include "Runtime/Serialize/TypeTree.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace
{
// The header's file size and an object's start are 32-bit numbers, so nothing beyond this length
// could be addressed.
const uint64_t kMaxSerializedFileSize = 0xFFFFFFFFull;
const int64_t kDefaultResourcesScriptLocalId = 12000;
const char kDefaultResourcesPath[] = "library/virel default resources";

// Several old ids may lead to one new id, as 1011 and 1012 both give 319; an id not listed comes
// back unchanged. No result is itself an old id, so one pass is enough.
int32_t RemapObsoleteClass(int32_t classId)
{
    switch (classId)
    {
    case 241:
        return 240;
    case 243:
        return 273;
    case 245:
        return 272;
    case 1011:
    case 1012:
        return 319;
    case 1046:
    case 1052:
    case 1053:
    case 1054:
        return 1055;
    default:
        return classId;
    }
}
} // namespace

// The count starts at 1, so the creator holds the first reference and gives it up with Release.
// The target platform stays -2 for versions that store none.
SerializedFile::SerializedFile(MemoryLabel label)
    : m_Label(label), m_ObjectLabel(kMemBaseObject), m_StartOffset(0), m_ReadableSize(0), m_FormatVersion(0),
      m_ByteSwapped(false), m_TransferFlags(0), m_TypeTreesEnabled(true), m_TargetPlatform(-2), m_VersionString(label),
      m_Types(label), m_Objects(label), m_ScriptTypes(label), m_Externals(label), m_FirstObjectSeen(label),
      m_Reader(nullptr), m_LoadFailure(nullptr), m_RefCount(1)
{
}

SerializedFile::~SerializedFile()
{
    FreeContents();
}

// Each delete names the label its object was allocated with. The type trees go before m_Types is
// cleared, since the array holds the pointers to them. Pointers are set to null, so the function
// also works after a load that stopped halfway.
void SerializedFile::FreeContents()
{
    if (m_Reader != nullptr)
    {
        VIREL_DELETE(m_Reader, m_Label);
        m_Reader = nullptr;
    }
    for (ResourceImage*& image : m_ResourceImages.images)
    {
        if (image != nullptr)
            VIREL_DELETE(image, kMemFile);
        image = nullptr;
    }
    for (SerializedType& type : m_Types)
    {
        if (type.m_TypeTree != nullptr)
            VIREL_DELETE(type.m_TypeTree, kMemTypeTree);
        type.m_TypeTree = nullptr;
    }
    m_Types.clear();
    m_Objects.clear();
    m_ScriptTypes.clear();
    m_Externals.clear();
    m_FirstObjectSeen.clear();
}

void SerializedFile::Release()
{
    // fetch_add returns the count before the change, so 1 means this was the last reference. The
    // acquire-release order makes other threads' earlier writes visible to the thread that
    // deletes. The label is copied first because it lives in the object being destroyed.
    if (m_RefCount.fetch_add(-1, std::memory_order_acq_rel) == 1)
    {
        const MemoryLabel label = m_Label;
        SerializedFile* self = this;
        VIREL_DELETE(self, label);
    }
}

int SerializedFile::Init(const char* path, const ResourceImageGroup& resources, uint64_t blockSize, bool readAhead,
                         uint32_t transferFlags, uint32_t startOffset, int64_t sizeLimit)
{
    CacheReaderBase* reader = VIREL_NEW(FileCacherRead, m_Label)(m_Label, path, blockSize, readAhead);
    return InitWithReader(reader, resources, transferFlags, startOffset, sizeLimit);
}

// Takes ownership of the reader, also when the load fails; FreeContents deletes it. Call it once
// per object, as an earlier reader would be overwritten. A startOffset above 0 opens a file that
// lies inside a larger stream, and a negative sizeLimit means no limit.
int SerializedFile::InitWithReader(CacheReaderBase* reader, const ResourceImageGroup& resources, uint32_t transferFlags,
                                   uint32_t startOffset, int64_t sizeLimit)
{
    m_StartOffset = startOffset;
    m_Reader = reader;
    m_LoadFailure = nullptr;
    m_ResourceImages = resources;

    const uint64_t length = m_Reader->GetFileLength();
    if (length > kMaxSerializedFileSize)
    {
        const core::string path = m_Reader->GetPathName();
        const core::string size = FormatBytes(static_cast<int64_t>(length));
        const core::string maximum = FormatBytes(static_cast<int64_t>(kMaxSerializedFileSize));
        ErrorStringMsg("Serialized file size of %s (%llu bytes) exceeds maximum. File name: %s.  Serialized files over "
                       "%s (%llu bytes) cannot be loaded by the player.  Some likely ways to reduce this are utilizing "
                       "asset bundles, re-balancing asset locations, or limiting their serialized size e.g. limiting "
                       "the maximum texture sizes.",
                       size.c_str(), static_cast<unsigned long long>(length), path.c_str(), maximum.c_str(),
                       static_cast<unsigned long long>(kMaxSerializedFileSize));
        m_LoadFailure = "it is larger than the 4 GB a serialized file may have";
        return kSerializedFileLoadTooLarge;
    }

    // The readable size never reaches past the reader, whatever limit was given, so the
    // checks below also keep every read inside the stream.
    const uint64_t available = startOffset <= length ? length - startOffset : 0;
    // With a length of 1000, an offset of 200 and a limit of 900 this gives 800. An offset past
    // the end gives 0, which the header check then refuses.
    m_ReadableSize = sizeLimit < 0 ? available : std::min<uint64_t>(static_cast<uint64_t>(sizeLimit), available);
    m_TransferFlags = transferFlags | kSerializedFileTransferFlagOpened;
    // Provisional: the byte order stored in the file replaces it once the header has been read.
    m_ByteSwapped = (transferFlags & kSerializedFileTransferFlagSwapBytes) != 0;
    return ReadHeaderAndMetadata();
}

// The first reason is kept. When an object names a missing type, that text stays, although
// ParseMetadata and ReadHeaderAndMetadata each report a more general one on the way out.
int SerializedFile::Invalid(const char* reason)
{
    if (m_LoadFailure == nullptr)
        m_LoadFailure = reason;
    return kSerializedFileLoadInvalid;
}

bool SerializedFile::Fail(const char* reason)
{
    Invalid(reason);
    return false;
}

// Handles two layouts. Newer files have the metadata right after the header and the objects' data
// behind it; older ones have the data first and the metadata at the end. Both branches fill the
// same four variables, so the code after them need not know the layout.
int SerializedFile::ReadHeaderAndMetadata()
{
    if (m_ReadableSize < kSerializedFileHeaderSize)
        return Invalid("the file is shorter than the 20 bytes of a serialized file's header");
    uint8_t headerBytes[kSerializedFileHeaderSize];
    if (!m_Reader->DirectRead(headerBytes, m_StartOffset, sizeof(headerBytes)))
        return Invalid("its header could not be read");
    ByteReader headerReader(headerBytes, sizeof(headerBytes), kSerializedFileHeaderByteOrder);
    SerializedFileHeader header;
    TransferSerializedFileHeader(headerReader, header);

    const uint32_t metadataSize = header.metadataSize;
    const uint32_t fileSize = header.fileSize;
    const uint32_t version = header.version;
    uint32_t dataOffset = header.dataOffset;
    // Version 1 was never a readable layout.
    if (metadataSize == 0xFFFFFFFFu || version == 1)
        return Invalid("its header is not that of a serialized file");
    // This case has its own result code and leaves m_LoadFailure unset.
    if (version > kSerializedFileNewestVersion)
        return kSerializedFileLoadVersionTooNew;
    m_FormatVersion = version;

    uint64_t metadataStart;
    uint64_t metadataBytes;
    uint64_t dataEnd;
    uint8_t byteOrder;
    if (version >= kSerializedFileVersionMetadataAfterHeader)
    {
        if (dataOffset > fileSize || fileSize == 0 || fileSize == 0xFFFFFFFFu)
            return Invalid("its header gives an impossible file size or data offset");
        if (uint64_t(m_StartOffset) + fileSize > uint64_t(m_StartOffset) + m_ReadableSize)
            return Invalid("the file is shorter than its header says");
        // The metadata must lie inside the file before anything is allocated for it.
        if (uint64_t(kSerializedFileHeaderSize) + metadataSize > fileSize)
            return Invalid("its metadata does not fit in the file");
        byteOrder = header.byteOrder;
        metadataStart = kSerializedFileHeaderSize;
        metadataBytes = metadataSize;
        dataEnd = fileSize;
    }
    else
    {
        // The byte order is the first byte of the metadata block, so a size of 0 must be refused
        // before 1 is subtracted. With a file of 1000 bytes and 200 of metadata, the block starts
        // at 800, that byte is at 800, the other 199 follow from 801, and object data must end by
        // 800.
        if (metadataSize == 0 || fileSize < metadataSize)
            return Invalid("its metadata does not fit in the file");
        if (uint64_t(fileSize) > m_ReadableSize)
            return Invalid("the file is shorter than its header says");
        const uint64_t blockStart = fileSize - metadataSize;
        if (!m_Reader->DirectRead(&byteOrder, m_StartOffset + blockStart, 1))
            return Invalid("its metadata could not be read");
        metadataStart = blockStart + 1;
        metadataBytes = metadataSize - 1;
        // Objects are placed from the start of the file in this layout, so the header's offset is
        // not used.
        dataOffset = 0;
        dataEnd = blockStart;
    }
    if (byteOrder != kSerializedFileLittleEndian && byteOrder != kSerializedFileBigEndian)
        return Invalid("its byte order is neither little- nor big-endian");
    const ByteOrder order = SerializedFileByteOrder(byteOrder);
    m_ByteSwapped = order != kNativeByteOrder;

    // The metadata is read in one piece, and ByteReader then works within that buffer. The checks
    // above have bounded its size by the file's. It can stay uninitialized because the read fills
    // all of it.
    dynamic_array<uint8_t> metadata(kMemSerialization);
    metadata.resize_uninitialized(static_cast<size_t>(metadataBytes));
    if (metadataBytes != 0 && !m_Reader->DirectRead(metadata.data(), m_StartOffset + metadataStart, metadataBytes))
        return Invalid("its metadata could not be read");
    ByteReader reader(metadata.data(), static_cast<size_t>(metadataBytes), order);
    if (!ParseMetadata(reader, dataOffset, dataEnd))
        return Invalid("its metadata is damaged");
    // Comes last because it needs the script references and externals, which are stored after the
    // objects.
    FixUpClasses();
    return kSerializedFileLoadSuccess;
}

// Reads the sections in their stored order, each only for versions that have it. A section read or
// skipped wrongly would shift all that follow. Failed is checked before a count is used to size an
// array.
bool SerializedFile::ParseMetadata(ByteReader& reader, uint32_t dataOffset, uint64_t dataEnd)
{
    const uint32_t version = m_FormatVersion;
    if (version >= kSerializedFileVersionEngineVersion)
        reader.ReadCString(m_VersionString, kSerializedFileStringEnd);
    if (version >= kSerializedFileVersionTargetPlatform)
    {
        const uint32_t platform = reader.ReadU32();
        if (reader.Failed())
            return Fail("its metadata ends before its build target");
        m_TargetPlatform = static_cast<int32_t>(platform);
        if (platform != kSerializedFileTargetPlatform)
        {
            ErrorStringMsg("The file can not be loaded because it was created for another build target that is not "
                           "compatible with this platform.\nPlease make sure to build AssetBundles using the build "
                           "target platform that it is used by.\nFile's Build target is: %d\n",
                           static_cast<int32_t>(platform));
            return Fail("it was made for another build target");
        }
    }
    // Versions without the flag have a type tree for each type, so true is the right start.
    m_TypeTreesEnabled = true;
    if (version >= kSerializedFileVersionTypeHashes)
        m_TypeTreesEnabled = reader.ReadU8() != 0;

    const uint32_t typeCount = reader.ReadCount(4);
    if (reader.Failed())
        return Fail("its list of types is damaged");
    m_Types.resize_initialized(typeCount, SerializedType());
    for (SerializedType& type : m_Types)
    {
        // Old files keep the raw class id until the object table has been mapped through it.
        TransferSerializedTypeFields(reader, version, type);
        if (reader.Failed())
            return Fail("its list of types is damaged");
        if (m_TypeTreesEnabled)
        {
            // The tree is attached to its type before it is read, so FreeContents also deletes one
            // whose reading failed.
            type.m_TypeTree = VIREL_NEW(TypeTree, kMemTypeTree)(kMemTypeTree);
            if (!type.m_TypeTree->ReadFromMetadata(reader, static_cast<int>(version)))
                return Fail("a type tree of its list of types is damaged");
        }
    }

    // These versions store four bytes here that are not used; they must be passed over for the
    // object table to start at the right place.
    if (version >= kSerializedFileVersionEngineVersion && version < kSerializedFileVersionWideLocalIds)
        reader.Skip(4);
    if (reader.Failed() || !ParseObjects(reader, dataOffset, dataEnd))
        return Fail("its table of objects is damaged");

    if (version >= kSerializedFileVersionScriptTypes)
    {
        // Older versions have no such list: for them ExtractScript has already filled
        // m_ScriptTypes while the objects were read.
        const uint32_t scriptCount = reader.ReadCount(8);
        if (reader.Failed())
            return Fail("its script references are damaged");
        m_ScriptTypes.reserve(scriptCount);
        for (uint32_t i = 0; i < scriptCount; ++i)
        {
            LocalSerializedObjectIdentifier script;
            TransferSerializedScriptReference(reader, version, script);
            m_ScriptTypes.push_back(script);
        }
        if (reader.Failed())
            return Fail("its script references are damaged");
    }
    // Script type indices of the types (and so of their objects) must name a script reference.
    for (const SerializedType& type : m_Types)
        if (type.m_ScriptTypeIndex < -1 ||
            (type.m_ScriptTypeIndex >= 0 && static_cast<size_t>(type.m_ScriptTypeIndex) >= m_ScriptTypes.size()))
            return Fail("a type names a script reference the file does not have");

    const uint32_t externalCount = reader.ReadCount(1);
    if (reader.Failed())
        return Fail("its references to other files are damaged");
    m_Externals.reserve(externalCount);
    core::string assetPath(kMemTempAlloc);
    for (uint32_t i = 0; i < externalCount && !reader.Failed(); ++i)
    {
        FileIdentifier external;
        external.pathName = core::string(m_Label);
        TransferSerializedExternal(reader, version, external, assetPath);
        m_Externals.push_back(external);
    }
    // The string is not kept, but it has to be consumed, or the test for remaining bytes would
    // fail.
    if (version >= kSerializedFileVersionExternalGuids)
        reader.SkipCString(kSerializedFileStringEnd);
    if (reader.Failed())
        return Fail("its references to other files are damaged");
    if (reader.Remaining() != 0)
        return Fail("its metadata holds more bytes than it describes");
    return true;
}

bool SerializedFile::ParseObjects(ByteReader& reader, uint32_t dataOffset, uint64_t dataEnd)
{
    const uint32_t version = m_FormatVersion;
    // Objects of older versions name their type by a stored id, which this map turns into an
    // index. If two types share an id, emplace keeps the first.
    std::map<int32_t, uint32_t> typeIndexOfClass;
    if (version < kSerializedFileVersionTypeIndexedObjects)
    {
        for (size_t i = 0; i < m_Types.size(); ++i)
            typeIndexOfClass.emplace(m_Types[i].m_ClassID, static_cast<uint32_t>(i));
        // Has to follow the building of the map, which needs the raw negative ids. A type stored
        // as -3 is still found under -3, but its class now counts as unknown until the first
        // object that uses it supplies one.
        for (SerializedType& type : m_Types)
            if (type.m_ClassID < 0)
                type.m_ClassID = kSerializedNoClassID;
    }
    // Runs parallel to m_Types. 1 means that a type's stripped flag and script index are settled,
    // which newer versions do in the type list itself.
    m_FirstObjectSeen.resize_initialized(m_Types.size(), version >= kSerializedFileVersionObjectFieldsInTypes ? 1 : 0);

    const uint32_t objectCount = reader.ReadCount(16);
    if (reader.Failed())
        return false;
    m_Objects.reserve(objectCount);
    for (uint32_t i = 0; i < objectCount; ++i)
    {
        SerializedObjectRecord record;
        TransferSerializedObjectRecord(reader, version, record);
        if (reader.Failed())
            return false;
        const uint32_t typeId = record.typeId;
        const int16_t classId = record.classId;
        int16_t scriptTypeIndex = record.scriptTypeIndex;
        const uint8_t stripped = record.stripped;
        ObjectInfo object;
        object.localIdentifierInFile = record.localId;
        object.byteStart = record.byteStart;
        object.byteSize = record.byteSize;

        int32_t typeIndex;
        if (version < kSerializedFileVersionTypeIndexedObjects)
        {
            const auto found = typeIndexOfClass.find(static_cast<int32_t>(typeId));
            // An unknown id falls back to type 0. If that type's class differs from the object's,
            // the test below moves the object to a type with the right class.
            typeIndex = found != typeIndexOfClass.end() ? static_cast<int32_t>(found->second) : 0;
            if (m_Types.empty())
                return false;
            if (m_Types[typeIndex].m_ClassID == kSerializedNoClassID)
            {
                m_Types[typeIndex].m_ClassID = classId;
                m_Types[typeIndex].m_CompareAllowed = false;
            }
            if (m_Types[typeIndex].m_ClassID != classId)
            {
                typeIndex = FindOrAddType(classId, stripped != 0, scriptTypeIndex, typeIndex);
                m_Types[typeIndex].m_CompareAllowed = false;
            }
        }
        else
        {
            if (typeId >= m_Types.size())
                return Fail("an object names a type the file does not have");
            typeIndex = static_cast<int32_t>(typeId);
        }

        if (version < kSerializedFileVersionScriptTypes &&
            m_Types[typeIndex].m_ClassID == kSerializedMonoBehaviourClassID)
        {
            // Set early because ExtractScript finds the type tree through it. The object's start
            // is still relative to the data offset here, which ExtractScript adds itself.
            object.typeIndex = static_cast<uint32_t>(typeIndex);
            if (!ExtractScript(object, dataOffset, scriptTypeIndex))
            {
                ErrorString("Script extraction failure");
                return false;
            }
        }

        if (version < kSerializedFileVersionObjectFieldsInTypes)
        {
            // The first object of a type decides its stripped flag and script index. If a later
            // one has script 1 where the first had script 0, it is moved to another type entry; a
            // different stripped flag makes the file invalid.
            if (!m_FirstObjectSeen[typeIndex])
            {
                m_Types[typeIndex].m_Stripped = stripped != 0;
                m_Types[typeIndex].m_ScriptTypeIndex = scriptTypeIndex;
                m_FirstObjectSeen[typeIndex] = 1;
            }
            else
            {
                if (m_Types[typeIndex].m_Stripped != (stripped != 0))
                {
                    const core::string path = m_Reader->GetPathName();
                    ErrorStringMsg("Invalid serialized file. File: \"%s\"", path.c_str());
                    return false;
                }
                if (m_Types[typeIndex].m_ScriptTypeIndex != scriptTypeIndex)
                    typeIndex = FindOrAddType(m_Types[typeIndex].m_ClassID, stripped != 0, scriptTypeIndex, typeIndex);
            }
        }

        // Added in 64 bits: a start of 0xFFFFFFF0 and an offset of 0x20 would wrap to 0x10 in 32
        // bits and pass the test. From here on byteStart includes the data offset, but not
        // m_StartOffset.
        const uint64_t start = uint64_t(object.byteStart) + dataOffset;
        const uint64_t end = start + object.byteSize;
        if (end > 0xFFFFFFFFull || end > dataEnd)
            return Fail("an object's bytes lie outside the file's data");
        object.byteStart = static_cast<uint32_t>(start);
        object.typeIndex = static_cast<uint32_t>(typeIndex);
        m_Objects.push_back(object);
    }
    return FinishObjectTable();
}

// Finds an old object's script by adding up the sizes of the fields that precede m_Script in the
// type tree, then reads the reference from the object's data. It returns that reference's index,
// appending it to m_ScriptTypes if it is new.
bool SerializedFile::ExtractScript(ObjectInfo& object, uint32_t dataOffset, int16_t& scriptTypeIndex)
{
    const TypeTree* tree = m_Types[object.typeIndex].m_TypeTree;
    if (tree == nullptr || tree->GetNodeCount() == 0)
        return false;
    uint64_t fieldOffset = 0;
    TypeTreeIterator child = tree->Root().Children();
    for (; !child.IsNull(); child = child.Next())
    {
        if (std::strcmp(child.Name() != nullptr ? child.Name() : "", "m_Script") == 0)
            break;
        const TypeTreeNode* node = child.GetNode();
        // A negative size gives no fixed length to add, so the place of any later field cannot be
        // known.
        if (node->m_ByteSize < 0)
            return false;
        fieldOffset += static_cast<uint32_t>(node->m_ByteSize);
        // Rounds up to a multiple of 4: 13 becomes 16, and 12 stays 12.
        if (node->m_MetaFlag & kTypeTreeAlignBytes)
            fieldOffset = (fieldOffset + 3) & ~uint64_t(3);
    }
    if (child.IsNull() || fieldOffset + 8 > object.byteSize)
        return false;
    const uint64_t position = uint64_t(m_StartOffset) + dataOffset + object.byteStart + fieldOffset;
    // Needed because ParseObjects checks this object's own range only after the script has been
    // extracted.
    if (position + 8 > uint64_t(m_StartOffset) + m_ReadableSize)
        return false;
    uint8_t bytes[8];
    if (!m_Reader->DirectRead(bytes, position, sizeof(bytes)))
        return false;
    // The stored reference of these old files: two 32-bit ids.
    ByteReader reader(bytes, sizeof(bytes), SwappedByteOrderIf(m_ByteSwapped));
    LocalSerializedObjectIdentifier script;
    script.localSerializedFileIndex = reader.ReadI32();
    script.localIdentifierInFile = reader.ReadI32();
    for (size_t i = 0; i < m_ScriptTypes.size(); ++i)
    {
        if (m_ScriptTypes[i] == script)
        {
            scriptTypeIndex = static_cast<int16_t>(i);
            return true;
        }
    }
    // The index has to fit in a signed 16-bit number. The list stops at 32767 entries, so the
    // highest index is 32766.
    if (m_ScriptTypes.size() >= 0x7FFF)
        return false;
    m_ScriptTypes.push_back(script);
    scriptTypeIndex = static_cast<int16_t>(m_ScriptTypes.size() - 1);
    return true;
}

bool SerializedFile::FinishObjectTable()
{
    // Lookups need the table in order of local id: a table out of order is put in order, and two
    // objects with one local id make the file invalid, since neither could be found reliably.
    const auto byLocalId = [](const ObjectInfo& a, const ObjectInfo& b)
    { return a.localIdentifierInFile < b.localIdentifierInFile; };
    if (!std::is_sorted(m_Objects.begin(), m_Objects.end(), byLocalId))
        std::stable_sort(m_Objects.begin(), m_Objects.end(), byLocalId);
    // Comparing neighbours is enough, since equal ids are adjacent once the table is sorted.
    for (size_t i = 1; i < m_Objects.size(); ++i)
        if (m_Objects[i - 1].localIdentifierInFile == m_Objects[i].localIdentifierInFile)
            return Fail("two of its objects have the same local id");

    // Without type trees the stored layout is known only to the engine version that wrote it, so
    // the versions must match exactly. Built-in resources and files without objects are exempt. If
    // the stored string has a line feed, the part after it is compared.
    if (!m_Objects.empty() && !m_TypeTreesEnabled &&
        (m_TransferFlags & kSerializedFileTransferFlagBuiltinResources) == 0)
    {
        const char* engine = ::GetVersionString();
        const char* stored = m_VersionString.c_str();
        const char* lineFeed = std::strchr(stored, '\n');
        if (lineFeed != nullptr)
            stored = lineFeed + 1;
        if (std::strcmp(stored, engine) != 0)
        {
            const core::string path = m_Reader->GetPathName();
            core::string message =
                Format("Invalid serialized file version. File: \"%s\". Expected version: ", path.c_str());
            message.append(engine);
            message.append(Format(". Actual version: %s.", m_VersionString.c_str()));
            ErrorString(message.c_str());
            return Fail("it has no type trees and was written by another engine version");
        }
    }
    return true;
}

// Returns a type with these three properties. An existing match is taken only when there is no
// source or the source already has the class asked for, since a match may otherwise describe
// another stored layout. In other cases an entry based on the source is appended.
int32_t SerializedFile::FindOrAddType(int32_t classId, bool stripped, int16_t scriptTypeIndex, int32_t sourceIndex)
{
    for (size_t i = 0; i < m_Types.size(); ++i)
    {
        const SerializedType& type = m_Types[i];
        if (type.m_ClassID != classId || type.m_Stripped != stripped || type.m_ScriptTypeIndex != scriptTypeIndex)
            continue;
        if (sourceIndex < 0 || m_Types[sourceIndex].m_ClassID == classId)
            return static_cast<int32_t>(i);
    }

    SerializedType added;
    added.m_ClassID = classId;
    added.m_Stripped = stripped;
    added.m_ScriptTypeIndex = scriptTypeIndex;
    if (sourceIndex >= 0)
    {
        // The new entry describes the same stored layout as its source. Files without type
        // hashes have all-zero ones, so a matching hash says nothing: the tree is copied
        // whenever the source has one, or the entry's objects could not be read.
        const SerializedType& source = m_Types[sourceIndex];
        if (source.m_TypeTree != nullptr)
            added.m_TypeTree = VIREL_NEW(TypeTree, kMemTypeTree)(*source.m_TypeTree);
        added.m_TypeHash = source.m_TypeHash;
    }
    // Appending may move the array, so references into m_Types must not be used after this.
    // m_FirstObjectSeen grows with it to keep the indices parallel.
    m_Types.push_back(added);
    m_FirstObjectSeen.push_back(1);
    return static_cast<int32_t>(m_Types.size() - 1);
}

// Moves objects with outdated classes to types with current ones. The stored bytes stay as they
// are, so the new type keeps the old one's tree.
void SerializedFile::FixUpClasses()
{
    for (ObjectInfo& object : m_Objects)
    {
        const SerializedType& type = m_Types[object.typeIndex];
        const int32_t oldClass = type.m_ClassID;
        if (oldClass == kSerializedNoClassID)
            continue;
        int32_t newClass = oldClass;
        if (oldClass == kSerializedMonoBehaviourClassID && type.m_ScriptTypeIndex >= 0)
        {
            const LocalSerializedObjectIdentifier& script = m_ScriptTypes[type.m_ScriptTypeIndex];
            const int32_t fileIndex = script.localSerializedFileIndex;
            // File indices count from 1: index 1 is m_Externals[0]. An index of 0, or one past the
            // list, names no external and leaves the class alone.
            if (fileIndex >= 1 && static_cast<size_t>(fileIndex) <= m_Externals.size() &&
                script.localIdentifierInFile == kDefaultResourcesScriptLocalId)
            {
                const FileIdentifier& external = m_Externals[fileIndex - 1];
                if (external.pathName == kDefaultResourcesPath || external.guid == GUID(0, 0, 14, 0))
                    newClass = 218;
            }
        }
        else if (oldClass < 0)
            newClass = kSerializedNoClassID;
        else
            newClass = RemapObsoleteClass(oldClass);
        // The object gets a type of its new class without a script reference. The arguments are
        // read from the type before the call can move the array.
        if (newClass != oldClass)
            object.typeIndex = static_cast<uint32_t>(
                FindOrAddType(newClass, type.m_Stripped, -1, static_cast<int32_t>(object.typeIndex)));
    }
}

const ObjectInfo* SerializedFile::FindObject(int64_t localId) const
{
    // Files usually number their objects without gaps, so the entry's index is its distance from
    // the first id. The table is sorted and its ids are unique: an entry that carries the id at
    // that index is the one, and anything else takes the search.
    if (!m_Objects.empty())
    {
        // With ids 1, 2, 3 and 7, looking for 3 gives index 2, a direct hit; 7 gives index 6, past
        // the table, and goes to the search. An id below the first wraps around to a huge unsigned
        // index, which the size test rejects.
        const uint64_t index =
            static_cast<uint64_t>(localId) - static_cast<uint64_t>(m_Objects[0].localIdentifierInFile);
        if (index < m_Objects.size() && m_Objects[static_cast<size_t>(index)].localIdentifierInFile == localId)
            return &m_Objects[static_cast<size_t>(index)];
    }
    const auto found =
        std::lower_bound(m_Objects.begin(), m_Objects.end(), localId,
                         [](const ObjectInfo& object, int64_t id) { return object.localIdentifierInFile < id; });
    if (found == m_Objects.end() || found->localIdentifierInFile != localId)
        return nullptr;
    return &*found;
}

bool SerializedFile::IsAvailable(int64_t localId) const
{
    return FindObject(localId) != nullptr;
}

// An unknown object and one without a known class give the same result; IsAvailable tells them
// apart.
int32_t SerializedFile::GetClassID(int64_t localId) const
{
    const ObjectInfo* object = FindObject(localId);
    return object != nullptr ? m_Types[object->typeIndex].m_ClassID : kSerializedNoClassID;
}

// The outputs are left untouched when the object is not found. An object without a script gets
// file index -1.
bool SerializedFile::GetProduceData(int64_t localId, int32_t& classId, LocalSerializedObjectIdentifier& script,
                                    MemoryLabel& label) const
{
    const ObjectInfo* object = FindObject(localId);
    if (object == nullptr)
        return false;
    const SerializedType& type = m_Types[object->typeIndex];
    classId = type.m_ClassID;
    if (type.m_ScriptTypeIndex >= 0)
        script = m_ScriptTypes[type.m_ScriptTypeIndex];
    else
    {
        script.localSerializedFileIndex = -1;
        script.localIdentifierInFile = 0;
    }
    label = m_Label;
    return true;
}

// The table is sorted, so the last entry has the highest id. An empty table gives 0.
int64_t SerializedFile::GetHighestLocalId() const
{
    return m_Objects.empty() ? 0 : m_Objects.back().localIdentifierInFile;
}

// Appends to what the caller already has in the array, in ascending order of id. A null canProduce
// accepts no object at all.
void SerializedFile::GetAllLocalIds(dynamic_array<int64_t>& out, bool (*canProduce)(int32_t classId)) const
{
    out.reserve(out.size() + m_Objects.size());
    for (const ObjectInfo& object : m_Objects)
    {
        const int32_t classId = m_Types[object.typeIndex].m_ClassID;
        if (classId != kSerializedNoClassID && canProduce != nullptr && canProduce(classId))
            out.push_back(object.localIdentifierInFile);
    }
}

// The new entry goes last, so existing file indices stay valid and its own, counted from 1, is the
// new size of the list. The path is copied under this file's label and does not depend on the
// caller's string.
void SerializedFile::AddExternal(const FileIdentifier& external)
{
    FileIdentifier copy;
    copy.pathName = core::string(external.pathName.c_str(), m_Label);
    copy.type = external.type;
    copy.guid = external.guid;
    m_Externals.push_back(copy);
}
