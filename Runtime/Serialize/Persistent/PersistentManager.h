#pragma once
// The persistent manager: the one owner of what serialized files hold. It keeps the path table
// (path <-> file index, paths compared without ASCII case), the instance-id remapper
// ((file index, local id) <-> instance id) and, per file, the name space that turns the file
// references stored in that file into global file indices.
// Threads: every operation may run on any thread; paths, streams and the remapper are guarded by
// the recursive main lock. Lock order: main lock, then integration lock, then the instance-id
// map's lock; the path-set lock is taken alone or right after the main lock.
// Ownership: CreatePersistentManager (main thread, start-up) makes the one instance and installs
// the object model's persistent hooks (reference conversion, forgetting destroyed objects); DestroyPersistentManager
// removes them and frees it. Files attached to streams are owned (released at destruction). Failure: unknown paths and
// ids answer -1, 0 or {0, 0}; nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Serialize/Persistent/InstanceIdRemapper.h"
#include "Runtime/Serialize/SerializedFile.h"

#include <cstdint>

enum UnpersistMode
{
    kDontDestroyFromFile = 0,
    kDestroyFromFile = 1,
};

class PersistentManager
{
public:
    struct StreamRecord
    {
        SerializedFile* stream = nullptr;
        int64_t highestLocalId = 0;
        dynamic_array<int64_t>* destroyedLocalIds = nullptr;
        int32_t openResult = 0;
    };

    explicit PersistentManager(MemoryLabel streamsLabel);
    virtual ~PersistentManager();
    PersistentManager(const PersistentManager&) = delete;
    PersistentManager& operator=(const PersistentManager&) = delete;

    int32_t InsertPathName(const char* path, bool create);
    virtual int32_t InsertPathNameInternal(const char* path, bool create) = 0;
    // Empty for an unknown index.
    virtual core::string PathIDToPathNameInternal(int32_t fileIndex) = 0;
    virtual FileIdentifier PathIDToFileIdentifier(int32_t fileIndex) = 0;
    core::string PathIDToPathName(int32_t fileIndex);

    int32_t InstanceIdFromPathAndLocalId(const char* path, int64_t localId);
    // False when the id has no file location.
    bool InstanceIdToFileLocation(int32_t instanceId, int32_t& fileIndex, int64_t& localId);

    // Relative to the file being read / written.
    int32_t InstanceIdFromFileReference(const LocalSerializedObjectIdentifier& reference);
    LocalSerializedObjectIdentifier FileReferenceFromInstanceId(int32_t instanceId);

    void MakeObjectUnpersistent(int32_t instanceId, UnpersistMode mode);
    bool IsLocalIdDestroyed(int32_t fileIndex, int64_t localId);

    // Name space of file index i: external k (1...N) is externalPaths[k-1]; local file id 0 is
    // the file itself. The stream's highest local id grows to highestLocalId.
    bool SetupNameSpace(int32_t fileIndex, const dynamic_array<FileIdentifier>& externals, int64_t highestLocalId);
    // The global index of local file id k in file i; -1 when unknown.
    int32_t LocalToGlobalFileIndex(int32_t fileIndex, int32_t localFileId);

    // Reading and writing context. externalsOut (may be null) receives the externals that
    // FileReferenceFromInstanceId appends to the written file; it must outlive the write.
    void SetFileBeingRead(int32_t fileIndex);
    void BeginWritingFile(int32_t fileIndex, dynamic_array<FileIdentifier>* externalsOut);
    void EndWritingFile();

    // Whole-file loading: every listed local id of fileIndex gets base + 2 * local id.
    bool OpenPreassignedRange(int32_t fileIndex, const int64_t* localIds, size_t count);
    void ClosePreassignedRange();

    void SetPathRemap(const char* path, const char* replacement);
    // The replacement of a remapped path, else the path itself.
    core::string RemapPath(const char* path);
    bool IsPathInMemorySet(const char* path);
    void AddPathToMemorySet(const char* path);
    void RemovePathFromMemorySet(const char* path);

    void Lock() { m_MainLock.Lock(); }
    void Unlock() { m_MainLock.Unlock(); }
    Mutex& GetIntegrationLock() { return m_IntegrationLock; }

protected:
    // Appends the stream record and empty name spaces for a new index; caller holds the lock.
    void AddStreamForNewPath();

    Mutex m_MainLock;

private:
    typedef core::map<int32_t, int32_t, std::less<int32_t>, kMemSerialization> IndexMap;

    bool IsValidFileIndex(int32_t fileIndex) const;

    dynamic_array<StreamRecord> m_Streams;
    core::vector<IndexMap, kMemSerialization> m_GlobalToLocal;
    core::vector<IndexMap, kMemSerialization> m_LocalToGlobal;
    InstanceIdRemapper* m_Remapper;
    core::vector<std::pair<core::string, core::string>, kMemSerialization> m_PathRemap;
    int32_t m_FileBeingRead = -1;
    int32_t m_FileBeingWritten = -1;
    dynamic_array<FileIdentifier>* m_WrittenExternals = nullptr;
    Mutex m_IntegrationLock;
    Mutex m_PathSetLock;
    core::set<core::string, std::less<core::string>, kMemSerialization> m_MemoryPathSet;
};

class PathNamePersistentManager : public PersistentManager
{
public:
    explicit PathNamePersistentManager(MemoryLabel streamsLabel);

    int32_t InsertPathNameInternal(const char* path, bool create) override;
    core::string PathIDToPathNameInternal(int32_t fileIndex) override;
    FileIdentifier PathIDToFileIdentifier(int32_t fileIndex) override;

private:
    core::vector<core::string, kMemSerialization> m_PathNames;
    core::map<core::string, int32_t, std::less<core::string>, kMemSerialization> m_LowerCasePathToIndex;
};

// Null before CreatePersistentManager and after DestroyPersistentManager.
PersistentManager* GetPersistentManagerPtr();
PersistentManager& GetPersistentManager();
void CreatePersistentManager();
void DestroyPersistentManager();
