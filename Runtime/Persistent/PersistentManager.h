#pragma once
// The persistent manager: the one owner of what serialized files hold. It keeps the path table
// (path <-> file index, paths compared without ASCII case), the instance-id remapper
// ((file index, local id) <-> instance id) and, per file, the name space that turns the file
// references stored in that file into global file indices. It opens a file the first time one of
// its objects is needed, produces the stored objects by class, reads them, and holds them in the
// activation queue until they are made visible (registered, then given their after-load calls
// in class order, LoadQueues.h).
// Threads: every operation may run on any thread (the main thread or the loading thread); paths,
// streams, the remapper and every read are guarded by the recursive main lock, the activation
// queue by the integration lock. Lock order: main lock, then integration lock, then the
// instance-id map's lock; the path-set lock is taken alone or right after the main lock.
// After-load calls run on the integrating thread with both locks held (they are recursive, so
// an after-load call may resolve further references).
// Ownership: CreatePersistentManager (main thread, start-up) makes the one instance and installs
// the object model's persistent hooks (loading on demand, reference conversion, forgetting
// destroyed objects) and the global managers' load hooks; DestroyPersistentManager removes them
// and frees it. Files attached to streams are owned (released when unloaded and at destruction).
// Loaded objects belong to the instance-id map; queued ones to the manager until integrated.
// Paths come from files, so they are outside input: only files in the data folder, paths of
// the remap table (built-in resources) and paths a mounted handler (archives, memory files)
// serves are opened; anything else is refused with a logged error.
// Failure: unknown paths and ids answer -1, 0, null or {0, 0}; missing, refused, corrupt or too
// new files leave their stream empty and their objects resolve to null (GetLoadError says why).
// A file that cannot be opened is logged once, with its path and the reason, when the open fails;
// a missing one the first time one of its objects is needed, since only that makes it a fault;
// classes that cannot be produced are logged; an object whose bytes cannot be read whole (a
// block of its file fails, or its data runs past its bytes) is deleted unseen and resolves to
// null. Nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Persistent/InstanceIdRemapper.h"
#include "Runtime/Serialize/SerializedFile.h"

#include <cstddef>
#include <cstdint>

class Object;
class PostLoadQueue;
class TypeTree;
struct TypeRecord;

enum UnpersistMode
{
    kDontDestroyFromFile = 0,
    kDestroyFromFile = 1,
};

// The progress of a bulk load: each object read counts one step of total; the output (when
// given) receives done * weight / total (1 when total is 0), and every callback is called with
// each object read.
struct LoadProgressCallback
{
    void (*function)(Object* object, void* userData);
    void* userData;
};

struct LoadProgress
{
    float* progressOut = nullptr;
    float weight = 1.0f;
    float total = 0.0f;
    float done = 0.0f;
    const LoadProgressCallback* callbacks = nullptr;
    size_t callbackCount = 0;
};

// What producing an object whose stored type names a script needs of the script layer, which
// installs it at start-up (main thread; null removes it). Without it such objects are produced
// without their script.
struct ProducedScriptHooks
{
    // Called right after the object is created, before it is read, under the manager's main
    // lock. scriptInstanceId is the script's instance id (0 when the reference names nothing);
    // script is that object when it is loaded or queued, else null. The hook checks its class.
    void (*bindScript)(Object& object, int32_t scriptInstanceId, Object* script);
};

VIREL_DECLARE_HOOK_TABLE(ProducedScriptHooks);

class PersistentManager
{
public:
    // The open result of a file that a path check refused (not a SerializedFile::Init code).
    static constexpr int32_t kStreamOpenRefused = 3;

    struct StreamRecord
    {
        SerializedFile* stream = nullptr;
        int64_t highestLocalId = 0;
        dynamic_array<int64_t>* destroyedLocalIds = nullptr;
        int32_t openResult = 0;
        // What the file's reader found wrong when it refused the file (static text), or null.
        const char* openFailure = nullptr;
        // An object was needed from the file while it was not there, and that was logged.
        bool missingReported = false;
    };

    // One object being loaded, from its production until it is made visible.
    struct ActivationRecord
    {
        int32_t instanceId = 0;
        // The stored type tree of the object's type, from the read; owned by `file`, which the
        // record keeps retained while it points into it.
        const TypeTree* storedTypeTree = nullptr;
        SerializedFile* file = nullptr;
        Object* object = nullptr;
        bool layoutChanged = false;
        bool readCompleted = false;
        bool readRequested = false;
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

    // Paths are remapped whatever the ASCII case they are spelt in.
    void SetPathRemap(const char* path, const char* replacement);
    // The replacement of a remapped path, else the path itself.
    core::string RemapPath(const char* path);
    bool IsPathInMemorySet(const char* path);
    void AddPathToMemorySet(const char* path);
    void RemovePathFromMemorySet(const char* path);

    void Lock() { m_MainLock.Lock(); }
    void Unlock() { m_MainLock.Unlock(); }
    Mutex& GetIntegrationLock() { return m_IntegrationLock; }

    // The folder whose files may be opened. Empty (the default) means the file system's current
    // directory, which the player sets to the data folder; with neither, only relative paths
    // that stay below the working directory are opened.
    void SetDataFolder(const char* path);
    core::string GetDataFolder();
    // Whether a resolved path lies inside the data folder or is served by a mounted archive.
    bool IsPathInsideDataFolder(const core::string& resolvedPath);

    // Opening files. GetStream opens the file of the index when needed; null for an index that
    // names no path. The record's stream stays null when the file is missing or cannot be read.
    StreamRecord* GetStream(int32_t fileIndex);
    // The path is entered when new. Null when the file cannot be opened.
    SerializedFile* GetSerializedFile(const char* path);
    // Why the file of the path cannot be loaded, naming the path and, for a file its reader
    // refused, what the reader found wrong; empty when there is nothing to say.
    core::string GetLoadError(const char* path);
    // Why the object with the local id of the file is not to be had: the file's load error, a
    // file that is not there, an id the file does not hold, or an object that could not be made
    // or read (logged when it was tried). Names the path as given.
    core::string DescribeMissingObject(const char* path, int64_t localId);

    // The stored class of the object of the id (its file opened when needed); null when the id
    // has no file location or the file does not hold it.
    const TypeRecord* GetSerializedClass(int32_t instanceId);
    // The same for a list, under one lock; identifiers (may be null) receive each location.
    void GetSerializedClasses(const int32_t* instanceIds, size_t count, dynamic_array<const TypeRecord*>& types,
                              dynamic_array<SerializedObjectIdentifier>* identifiers);
    // The id names an object its file holds (not destroyed) whose class can be produced.
    bool IsObjectAvailable(int32_t instanceId);

    // Loading on demand: the object of the id, read from its file and made visible with every
    // object read along with it; null when it cannot be loaded. Refused (null, logged) while
    // the calling thread is inside a read.
    Object* LoadObject(int32_t instanceId);
    // A loaded or queued object, or one produced now (not read yet; LoadRemainingQueuedObjects
    // reads it). Null when the id names nothing its file holds.
    Object* GetObjectOrProduce(int32_t instanceId);
    // The loading thread's lookup: the registered object, else a queued one, else the object
    // read from its file on this thread and left in the activation queue (inside a read it is
    // produced and read right after the current object). Null when the id has no file location.
    Object* FindOrReadObjectThreaded(int32_t instanceId);
    // An object that has been read but not yet made visible, or null.
    Object* FindObjectBeingLoaded(int32_t instanceId);

    // Bulk loads. LoadFileCompletely reads objects of the file into the activation queue: the
    // first count local ids of localIds, or with count -1 every creatable object of the file
    // (localIds receives them). instanceIds receives the id of each listed object (0 for those
    // already loaded or queued). preassign gives the file one fresh id range instead of the
    // remapper's ids. False when the path is unknown or its file cannot be opened.
    bool LoadFileCompletely(const char* path, dynamic_array<int64_t>& localIds, dynamic_array<int32_t>& instanceIds,
                            int32_t count, bool preassign, LoadProgress* progress);
    // Every object of the file, then IntegrateAllThreadedObjects. False as above.
    bool LoadFileAndIntegrate(const char* path);
    // Reads the listed objects (ids without a file location are skipped) into the activation
    // queue, sorted by file and local id when asked.
    void LoadObjectsThreaded(const int32_t* instanceIds, size_t count, LoadProgress* progress, bool sort);
    // Reads every queued object that was produced but not read.
    void LoadRemainingQueuedObjects();
    // Makes every queued object visible: registered, then after-load in class order.
    void IntegrateAllThreadedObjects();
    // Moves the listed queued objects into the caller's queue (not registered, no after-load).
    void ExtractQueuedObjects(const int32_t* instanceIds, size_t count, PostLoadQueue& queue);
    // The queued objects' ids in post-load order, kind by kind; the queue is left as it is.
    void CollectQueuedInstanceIds(dynamic_array<int32_t>& instanceIds);
    size_t GetActivationQueueCount();

    // Reads the object again from its file and gives it its after-load call. False (logged)
    // when the object is not stored in a file, its file no longer holds it or its bytes could
    // not be read whole.
    bool ReloadFromDisk(Object* object);

    // The creatable objects of the file minus its destroyed ones; false when it cannot be opened.
    bool GetAllFileIds(const char* path, dynamic_array<int64_t>& localIds);
    bool GetAllFileIdsAndTypes(const char* path, dynamic_array<int64_t>& localIds,
                               dynamic_array<const TypeRecord*>& types);

    // Unloading releases files, never objects: loaded objects keep their ids, and a later use of
    // the file reopens it. UnloadStream forgets the file's destroyed list only when asked.
    void UnloadStream(const char* path, bool releaseDestroyedList);
    // Releases every open file without destroyed objects (those must keep refusing them).
    void UnloadIdleStreams();
    bool IsStreamOpen(const char* path);

protected:
    // Appends the stream record and empty name spaces for a new index; caller holds the lock.
    void AddStreamForNewPath();

    Mutex m_MainLock;

private:
    typedef core::map<int32_t, int32_t, std::less<int32_t>, kMemSerialization> IndexMap;

    typedef core::hash_map<int32_t, ActivationRecord, core::hash<int32_t>, std::equal_to<int32_t>, kMemSerialization>
        ActivationQueue;

    bool IsValidFileIndex(int32_t fileIndex) const;
    // Loading internals; the caller holds the main lock.
    SerializedFile* OpenStreamFile(int32_t fileIndex, const core::string& givenPath);
    bool IsPathAllowed(const core::string& resolvedPath);
    bool IsReadableLocation(const SerializedObjectIdentifier& identifier, SerializedFile** file);
    // Logs, once, that the file an object is needed from is not there.
    void ReportMissingFile(int32_t fileIndex);
    // GetLoadError's text for an open result, the path shown as given.
    static core::string DescribeOpenFailure(const char* shown, int32_t openResult, const char* failure);
    int32_t InstanceIdFromFileReferenceIn(int32_t fileIndex, const LocalSerializedObjectIdentifier& reference);
    Object* ProduceObject(SerializedFile& file, int32_t fileIndex, int64_t localId, int32_t instanceId,
                          bool readRequested);
    Object* ReadAndActivate(int32_t instanceId, const SerializedObjectIdentifier& identifier, bool loadedFromFile);
    void ReleaseStreamFile(int32_t fileIndex, bool releaseDestroyedList);
    void ProgressStep(LoadProgress* progress, Object* object);
    // Takes a queued object whose read is done, registers it and runs its after-load call.
    Object* TakeReadyObject(int32_t instanceId);
    bool IsQueuedOrLoaded(int32_t instanceId);
    // The caller holds the integration lock.
    ActivationRecord* FindQueued(int32_t instanceId);
    void RemoveQueued(int32_t instanceId);
    void ResetActivationQueue();
    // Inside a read: the object being read now holds a pointer to the produced, unread object.
    void NoteUnreadReference(int32_t producedId);
    // Rewrites every reference that the noted readers hold to the ids to null (their remap
    // transfer), so that the objects can be deleted without leaving pointers behind.
    void DetachFromReaders(const dynamic_array<int32_t>& unreadableIds);

    dynamic_array<StreamRecord> m_Streams;
    core::vector<IndexMap, kMemSerialization> m_GlobalToLocal;
    core::vector<IndexMap, kMemSerialization> m_LocalToGlobal;
    InstanceIdRemapper* m_Remapper;
    core::vector<std::pair<core::string, core::string>, kMemSerialization> m_PathRemap;
    int32_t m_FileBeingRead = -1;
    int32_t m_ObjectBeingRead = 0;
    // (produced id, reader id) for every produced object a read resolved before it was read
    // itself; emptied once no produced object waits for its read.
    dynamic_array<std::pair<int32_t, int32_t>> m_UnreadReferences{kMemSerialization};
    int32_t m_FileBeingWritten = -1;
    dynamic_array<FileIdentifier>* m_WrittenExternals = nullptr;
    Mutex m_IntegrationLock;
    Mutex m_PathSetLock;
    ActivationQueue m_ActivationQueue;
    core::string m_DataFolder;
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
