#pragma once
// The reader of one serialized file: a 20-byte header, a metadata block (type list with type
// trees, object table, script references, external file references) and the object data.
// Init validates the header, reads the metadata with one block read and parses it in either
// byte order for every format version from 0 to 17 (1 excluded), checking every count, offset
// and size against the metadata and the file. A corrupt, truncated or refused file answers a
// non-zero code from Init (the cases that have a message of their own log it as an error, no
// object context) and GetLoadFailure says what was wrong; nothing is thrown and no read leaves
// the buffers. A failed Init leaves the object for its creator to release.
// Ownership: create with VIREL_NEW(SerializedFile, label)(label); Release frees it when the last
// reference goes. The file owns its reader and the resource images handed to Init.
// Threads: read and queried by one thread at a time (the persistent manager's main lock); only
// the reference count is atomic.
// This layer sits below the object model, so a stored class is named by its class id; -1 stands
// for "no type". Whether a class can be produced is asked of the caller (GetAllLocalIds), and
// ReadObject fills an object through the SerializedObjectTarget its caller implements over it.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "Runtime/Serialize/ResourceImage.h"

#include <atomic>
#include <cstdint>

class BinaryReadTransfer;
class ByteReader;
class CacheReaderBase;
class CheckedReadTransfer;
class TypeTree;
class TypeTreeTransfer;

enum SerializedFileLoadResult
{
    kSerializedFileLoadSuccess = 0,
    kSerializedFileLoadInvalid = -1,
    kSerializedFileLoadVersionTooNew = 1,
    kSerializedFileLoadTooLarge = 2,
};

enum : uint32_t
{
    // Format versions the reader accepts: 0 and 2 to 17. The writer writes the newest.
    kSerializedFileOldestVersion = 0,
    kSerializedFileNewestVersion = 17,
    kSerializedFileHeaderSize = 20,
    // The build-target code this platform accepts.
    kSerializedFileTargetPlatform = 9,
};

enum : uint32_t
{
    // Transfer flags that Init looks at or adds.
    kSerializedFileTransferFlagOpened = 0x100,
    kSerializedFileTransferFlagSwapBytes = 0x200,
    kSerializedFileTransferFlagBuiltinResources = 0x1000000,
};

enum : int32_t
{
    kSerializedNoClassID = -1,
    kSerializedMonoBehaviourClassID = 114,
};

// An object named relative to one file's external list: local file index 0 is the file itself,
// n is external n - 1.
struct LocalSerializedObjectIdentifier
{
    int32_t localSerializedFileIndex = 0;
    int64_t localIdentifierInFile = 0;

    bool operator==(const LocalSerializedObjectIdentifier& other) const
    {
        return localSerializedFileIndex == other.localSerializedFileIndex &&
               localIdentifierInFile == other.localIdentifierInFile;
    }
};

// An external file reference of a serialized file.
struct FileIdentifier
{
    core::string pathName;
    int32_t type = 0;
    GUID guid;
};

// One distinct stored class of a file.
struct SerializedType
{
    int32_t m_ClassID = kSerializedNoClassID;
    Hash128 m_ScriptIDHash;
    Hash128 m_TypeHash;
    bool m_Stripped = false;
    // False for entries created while repairing old files.
    bool m_CompareAllowed = true;
    int16_t m_ScriptTypeIndex = -1;
    // Owned by the file; null when the file holds no type trees.
    TypeTree* m_TypeTree = nullptr;
    // -1 not compared yet, 0 same layout as the running class, 1 different.
    int32_t m_LayoutState = -1;
};

// One object table entry. The byte start is absolute inside the file's range of the reader
// (the stored start plus the header's data offset).
struct ObjectInfo
{
    int64_t localIdentifierInFile;
    uint32_t byteStart;
    uint32_t byteSize;
    uint32_t typeIndex;
};

// What ReadObject needs of the object it fills; the object model implements it over an object's
// virtual slots. Called on the reading thread, during ReadObject only.
class SerializedObjectTarget
{
public:
    virtual ~SerializedObjectTarget() {}
    // Back to the class defaults, before a checked read (fields the data lacks keep them).
    virtual void ResetToDefaults() = 0;
    // Reads the fields in the running layout from the transfer's open cursor.
    virtual void TransferRead(BinaryReadTransfer& transfer) = 0;
    // Reads the whole object through the stored tree: the object is the root, so the target
    // opens the stored root ("Base") itself before its fields.
    virtual void TransferCheckedRead(CheckedReadTransfer& transfer) = 0;
    // Describes the whole object as the tree's root "Base" of its class, with its fields below.
    virtual void GenerateTypeTree(TypeTreeTransfer& transfer) = 0;
    virtual void SetLoadedFromFile(bool loaded) = 0;
    // Hide flags 0x3F: the objects of built-in resource files are neither shown nor saved.
    virtual void SetBuiltinResourceHideFlags() = 0;
    virtual MemoryLabel GetMemoryLabel() const = 0;
    // The bytes read disagree with the object table: log which class or script is at fault.
    virtual void ReportLayoutMismatch(int32_t classId, int64_t bytesRead, int64_t expectedBytes) = 0;
};

class SerializedFile
{
public:
    explicit SerializedFile(MemoryLabel label);
    ~SerializedFile();
    SerializedFile(const SerializedFile&) = delete;
    SerializedFile& operator=(const SerializedFile&) = delete;

    // Opens the file at path through a block cache (blockSize bytes a block, read-ahead when
    // asked). startOffset is the file's position inside the underlying file; sizeLimit the
    // bytes available from there, -1 for the rest of the file. The resource images of the
    // group (created under kMemFile) become the file's. Answers a SerializedFileLoadResult.
    int Init(const char* path, const ResourceImageGroup& resources, uint64_t blockSize, bool readAhead,
             uint32_t transferFlags, uint32_t startOffset = 0, int64_t sizeLimit = -1);
    // The same over a reader that the caller created with VIREL_NEW under this file's label;
    // the file owns it from here on, also when Init fails.
    int InitWithReader(CacheReaderBase* reader, const ResourceImageGroup& resources, uint32_t transferFlags,
                       uint32_t startOffset = 0, int64_t sizeLimit = -1);
    // What was wrong when Init refused the file as invalid or too large: a phrase naming the
    // fault ("the file is shorter than its header says"), for the caller's own message. Null
    // after a successful Init and for a version that is too new.
    const char* GetLoadFailure() const { return m_LoadFailure; }

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one frees the file and everything it owns.
    void Release();

    // Queries by local id.
    bool IsAvailable(int64_t localId) const;
    // The class id, kSerializedNoClassID when the object is absent or of no type.
    int32_t GetClassID(int64_t localId) const;
    const ObjectInfo* FindObject(int64_t localId) const;
    // False when absent; else the class id, the script reference of the object's type ({-1, 0}
    // when it has none) and the file's memory label.
    bool GetProduceData(int64_t localId, int32_t& classId, LocalSerializedObjectIdentifier& script,
                        MemoryLabel& label) const;
    // The last table entry's local id, 0 when empty.
    int64_t GetHighestLocalId() const;
    // Appends the local ids of the objects whose class canProduce accepts (a class of no type
    // is never asked).
    void GetAllLocalIds(dynamic_array<int64_t>& out, bool (*canProduce)(int32_t classId)) const;

    // Fills target from the bytes of the object with the local id. The first object of each
    // type entry decides, by comparing the stored tree with the running class's, whether the
    // entry's objects take the streamed read (equal layouts) or the checked read (different
    // layouts, comparison not allowed, or byte-swapped data with a stored tree). A streamed read
    // must consume exactly the object's byte size, a checked read at most that; otherwise the
    // target reports the mismatch, keeps what was read and the read still counts as done.
    // readMode 1 marks a read while loading from disk. outLayoutChanged (may be null) is false
    // unless the checked read ran; outTypeTree (may be null) receives the stored tree of the
    // object's type (null without type trees). Answers false when the local id is not in the
    // table, and also, with an error logged, when its bytes cannot be read at all (byte-swapped
    // data without a type tree, no reader: the object is left as it was) or the read's cursor
    // failed (a block of the file could not be read, or the data ran past the object's bytes:
    // the object holds a part of its data and must not be used).
    bool ReadObject(int64_t localId, int readMode, bool loadedFromFile, const TypeTree** outTypeTree,
                    bool* outLayoutChanged, SerializedObjectTarget& target);

    void AddExternal(const FileIdentifier& external);
    size_t GetExternalCount() const { return m_Externals.size(); }
    const dynamic_array<FileIdentifier>& GetExternals() const { return m_Externals; }

    const dynamic_array<SerializedType>& GetTypes() const { return m_Types; }
    dynamic_array<SerializedType>& GetTypes() { return m_Types; }
    const dynamic_array<ObjectInfo>& GetObjects() const { return m_Objects; }
    const dynamic_array<LocalSerializedObjectIdentifier>& GetScriptTypes() const { return m_ScriptTypes; }

    uint32_t GetFormatVersion() const { return m_FormatVersion; }
    bool IsByteSwapped() const { return m_ByteSwapped; }
    bool HasTypeTrees() const { return m_TypeTreesEnabled; }
    int32_t GetTargetPlatform() const { return m_TargetPlatform; }
    uint32_t GetTransferFlags() const { return m_TransferFlags; }
    uint32_t GetStartOffset() const { return m_StartOffset; }
    uint64_t GetReadableSize() const { return m_ReadableSize; }
    const core::string& GetVersionString() const { return m_VersionString; }
    CacheReaderBase* GetReader() const { return m_Reader; }
    const ResourceImageGroup& GetResourceImages() const { return m_ResourceImages; }
    MemoryLabel GetMemoryLabel() const { return m_Label; }
    MemoryLabel GetObjectLabel() const { return m_ObjectLabel; }
    void SetObjectLabel(MemoryLabel label) { m_ObjectLabel = label; }
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

private:
    int ReadHeaderAndMetadata();
    bool ParseMetadata(ByteReader& reader, uint32_t dataOffset, uint64_t dataEnd);
    bool ParseObjects(ByteReader& reader, uint32_t dataOffset, uint64_t dataEnd);
    bool ExtractScript(ObjectInfo& object, uint32_t dataOffset, int16_t& scriptTypeIndex);
    bool FinishObjectTable();
    void FixUpClasses();
    int32_t FindOrAddType(int32_t classId, bool stripped, int16_t scriptTypeIndex, int32_t sourceIndex);
    void FreeContents();
    bool ReportUnreadable(int64_t localId, int32_t classId) const;
    // Keep the first reason given (the most specific one) and answer the failure.
    int Invalid(const char* reason);
    bool Fail(const char* reason);

    MemoryLabel m_Label;
    MemoryLabel m_ObjectLabel;
    uint32_t m_StartOffset;
    uint64_t m_ReadableSize;
    uint32_t m_FormatVersion;
    bool m_ByteSwapped;
    uint32_t m_TransferFlags;
    bool m_TypeTreesEnabled;
    int32_t m_TargetPlatform;
    core::string m_VersionString;
    dynamic_array<SerializedType> m_Types;
    dynamic_array<ObjectInfo> m_Objects;
    dynamic_array<LocalSerializedObjectIdentifier> m_ScriptTypes;
    dynamic_array<FileIdentifier> m_Externals;
    // Per type: the first object of the type was seen (old files keep the stripped flag and
    // script type index per object).
    dynamic_array<uint8_t> m_FirstObjectSeen;
    CacheReaderBase* m_Reader;
    const char* m_LoadFailure;
    ResourceImageGroup m_ResourceImages;
    std::atomic<int32_t> m_RefCount;
};
