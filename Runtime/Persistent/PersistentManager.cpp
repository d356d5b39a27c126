/*
 * Keeps the tables that turn paths into file indices and (file index, local id) pairs into
 * instance ids, and converts between instance ids and the file-relative references that serialized
 * files store. The first insertion of a path creates its index along with a stream record and two
 * name-space maps. SetupNameSpace fills those maps, and the reference conversions read them for
 * the file currently set as being read or written, so that context has to be set first or
 * references come out null. The static hook functions at the end forward calls from other layers
 * to the one global instance, which must exist while the hook tables are installed.
 */
#include "Runtime/Persistent/PersistentManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Serialize/RemapTransfer.h"

#include <algorithm>

PersistentManager::PersistentManager(MemoryLabel streamsLabel)
    : m_Streams(streamsLabel), m_Remapper(VIREL_NEW(InstanceIdRemapper, kMemSerialization)())
{
    // The hash map reserves two keys to mark free and erased slots, and both must be set before
    // the first insertion. An object with instance id -1 or -2 can therefore not be queued.
    m_ActivationQueue.set_empty_key(-1);
    m_ActivationQueue.set_deleted_key(-2);
}

PersistentManager::~PersistentManager()
{
    {
        // The inner scope releases this lock before the destructor ends, because the mutex is a
        // member and is destroyed right afterwards.
        ScopedMutexLock lock(m_MainLock);
        // Objects still queued were never handed to the instance-id map, so nobody else frees them.
        dynamic_array<Object*> queued(kMemTempAlloc);
        {
            // The objects are copied to a temporary list and the queue is reset first, so the
            // deletions below run without the integration lock and not while the map is being
            // walked.
            ScopedMutexLock integrationLock(m_IntegrationLock);
            for (ActivationQueue::iterator it = m_ActivationQueue.begin(); it != m_ActivationQueue.end(); ++it)
                if (it->second.object != nullptr)
                    queued.push_back(it->second.object);
            ResetActivationQueue();
        }
        for (Object* object : queued)
            Object::Delete(object);
        for (StreamRecord& record : m_Streams)
        {
            if (record.stream != nullptr)
                record.stream->Release();
            if (record.destroyedLocalIds != nullptr)
                VIREL_DELETE(record.destroyedLocalIds, kMemSerialization);
            // Clears the stream and destroyed-list pointers given up above, so the table keeps no
            // dangling ones.
            record = StreamRecord();
        }
    }
    VIREL_DELETE(m_Remapper, kMemSerialization);
}

int32_t PersistentManager::InsertPathName(const char* path, bool create)
{
    ScopedMutexLock lock(m_MainLock);
    return InsertPathNameInternal(path, create);
}

core::string PersistentManager::PathIDToPathName(int32_t fileIndex)
{
    ScopedMutexLock lock(m_MainLock);
    return PathIDToPathNameInternal(fileIndex);
}

// Grows the three per-file tables together, so that one file index addresses all of them and
// IsValidFileIndex needs to test only m_Streams. Growing can move the elements: a reference to a
// record or name-space map must not be held across the insertion of a new path.
void PersistentManager::AddStreamForNewPath()
{
    m_Streams.push_back(StreamRecord());
    m_GlobalToLocal.push_back(IndexMap());
    m_LocalToGlobal.push_back(IndexMap());
}

bool PersistentManager::IsValidFileIndex(int32_t fileIndex) const
{
    return fileIndex >= 0 && static_cast<size_t>(fileIndex) < m_Streams.size();
}

// Enters the path when it is new, without opening any file, so an id can be handed out before the
// file is first needed.
int32_t PersistentManager::InstanceIdFromPathAndLocalId(const char* path, int64_t localId)
{
    ScopedMutexLock lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    identifier.serializedFileIndex = InsertPathNameInternal(path, true);
    identifier.localIdentifierInFile = localId;
    return m_Remapper->GetOrAllocate(identifier);
}

// Both outputs are written even when the lookup fails, so callers have to check the result before
// using them.
bool PersistentManager::InstanceIdToFileLocation(int32_t instanceId, int32_t& fileIndex, int64_t& localId)
{
    ScopedMutexLock lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    const bool found = m_Remapper->Lookup(instanceId, identifier);
    fileIndex = identifier.serializedFileIndex;
    localId = identifier.localIdentifierInFile;
    return found;
}

int32_t PersistentManager::InstanceIdFromFileReference(const LocalSerializedObjectIdentifier& reference)
{
    // Local id 0 is the null reference, whatever file id comes with it, and needs neither the lock
    // nor a reading context.
    if (reference.localIdentifierInFile == 0)
        return 0;
    ScopedMutexLock lock(m_MainLock);
    const int32_t reading = m_FileBeingRead;
    if (!IsValidFileIndex(reading))
        return 0;
    SerializedObjectIdentifier identifier;
    identifier.localIdentifierInFile = reference.localIdentifierInFile;
    // File id 0 means the file being read itself, so it is answered without the name space and
    // works even before SetupNameSpace has run. Other ids must be in the map: if the file lists
    // externals 1 and 2, a reference with file id 3 resolves to null.
    if (reference.localSerializedFileIndex == 0)
        identifier.serializedFileIndex = reading;
    else
    {
        const IndexMap& localToGlobal = m_LocalToGlobal[reading];
        auto found = localToGlobal.find(reference.localSerializedFileIndex);
        if (found == localToGlobal.end())
            return 0;
        identifier.serializedFileIndex = found->second;
    }
    return m_Remapper->GetOrAllocate(identifier);
}

// The inverse of InstanceIdFromFileReference, for the file being written. It can change that
// file's name space: a target in a file not referenced before gets a new local file id. Without a
// valid file being written, or for an id with no file location, the default reference is returned.
LocalSerializedObjectIdentifier PersistentManager::FileReferenceFromInstanceId(int32_t instanceId)
{
    LocalSerializedObjectIdentifier result;
    if (instanceId == 0)
        return result;
    ScopedMutexLock lock(m_MainLock);
    const int32_t writing = m_FileBeingWritten;
    SerializedObjectIdentifier identifier;
    if (!IsValidFileIndex(writing) || !m_Remapper->Lookup(instanceId, identifier))
        return result;
    IndexMap& globalToLocal = m_GlobalToLocal[writing];
    auto found = globalToLocal.find(identifier.serializedFileIndex);
    int32_t localFileId;
    if (found != globalToLocal.end())
        localFileId = found->second;
    else if (identifier.serializedFileIndex == writing)
        localFileId = 0;
    else
    {
        IndexMap& localToGlobal = m_LocalToGlobal[writing];
        // With an externals list, the new id is the list's size after the append, so external k
        // sits at position k - 1; the list must already hold the externals that have ids. With two
        // entries, the next file becomes 3. Without a list, the id is one above the highest in
        // use: keys 0, 1, 2 give 3, while an empty map or only key 0 gives 1.
        if (m_WrittenExternals != nullptr)
        {
            m_WrittenExternals->push_back(PathIDToFileIdentifier(identifier.serializedFileIndex));
            localFileId = static_cast<int32_t>(m_WrittenExternals->size());
        }
        else
            localFileId = localToGlobal.empty() ? 1 : std::max(1, localToGlobal.rbegin()->first + 1);
        // Recording both directions makes later references to the same file reuse this id instead
        // of adding a second external.
        globalToLocal[identifier.serializedFileIndex] = localFileId;
        localToGlobal[localFileId] = identifier.serializedFileIndex;
    }
    result.localSerializedFileIndex = localFileId;
    result.localIdentifierInFile = identifier.localIdentifierInFile;
    return result;
}

// Cuts the link between an instance id and its place in a file. The object need not be loaded: an
// id without an object is still unmapped, while a loaded object that is not persistent is left
// alone.
void PersistentManager::MakeObjectUnpersistent(int32_t instanceId, UnpersistMode mode)
{
    Object* object = Object::IDToPointer(instanceId);
    if (object != nullptr && !object->IsPersistent())
        return;
    ScopedMutexLock lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    // The location has to be looked up before the mapping is removed below. With kDestroyFromFile
    // the local id is remembered in the file's destroyed list, which is created on first use. A
    // repeated call finds no mapping and so adds no second entry.
    if (m_Remapper->Lookup(instanceId, identifier) && mode == kDestroyFromFile &&
        IsValidFileIndex(identifier.serializedFileIndex))
    {
        StreamRecord& record = m_Streams[identifier.serializedFileIndex];
        if (record.destroyedLocalIds == nullptr)
            record.destroyedLocalIds = VIREL_NEW(dynamic_array<int64_t>, kMemSerialization)(kMemSerialization);
        record.destroyedLocalIds->push_back(identifier.localIdentifierInFile);
    }
    m_Remapper->Remove(instanceId);
    if (object != nullptr)
        object->SetIsPersistent(false);
}

bool PersistentManager::IsLocalIdDestroyed(int32_t fileIndex, int64_t localId)
{
    ScopedMutexLock lock(m_MainLock);
    if (!IsValidFileIndex(fileIndex) || m_Streams[fileIndex].destroyedLocalIds == nullptr)
        return false;
    const dynamic_array<int64_t>& destroyed = *m_Streams[fileIndex].destroyedLocalIds;
    return std::find(destroyed.begin(), destroyed.end(), localId) != destroyed.end();
}

// Numbers the externals from 1 in list order: externals A and B become local ids 1 and 2. If two
// entries name the same path, both local ids resolve to it when reading, but writing uses the
// later one.
bool PersistentManager::SetupNameSpace(int32_t fileIndex, const dynamic_array<FileIdentifier>& externals,
                                       int64_t highestLocalId)
{
    ScopedMutexLock lock(m_MainLock);
    if (!IsValidFileIndex(fileIndex))
    {
        ErrorStringMsg("Cannot set up the references of unknown serialized file index %d", fileIndex);
        return false;
    }
    for (size_t k = 0; k < externals.size(); ++k)
    {
        // Inserting a path may grow the name-space tables, so the maps are indexed again after it
        // rather than held by reference across the loop.
        const int32_t global = InsertPathNameInternal(externals[k].pathName.c_str(), true);
        m_GlobalToLocal[fileIndex][global] = static_cast<int32_t>(k + 1);
        m_LocalToGlobal[fileIndex][static_cast<int32_t>(k + 1)] = global;
    }
    // Set after the externals so that the file maps to 0 even if its own path is among them.
    m_GlobalToLocal[fileIndex][fileIndex] = 0;
    m_LocalToGlobal[fileIndex][0] = fileIndex;
    StreamRecord& record = m_Streams[fileIndex];
    // The highest local id only grows, so setting up the name space again with a smaller value
    // does not lower it.
    record.highestLocalId = std::max(record.highestLocalId, highestLocalId);
    return true;
}

int32_t PersistentManager::LocalToGlobalFileIndex(int32_t fileIndex, int32_t localFileId)
{
    ScopedMutexLock lock(m_MainLock);
    if (!IsValidFileIndex(fileIndex))
        return -1;
    auto found = m_LocalToGlobal[fileIndex].find(localFileId);
    return found == m_LocalToGlobal[fileIndex].end() ? -1 : found->second;
}

void PersistentManager::SetFileBeingRead(int32_t fileIndex)
{
    ScopedMutexLock lock(m_MainLock);
    m_FileBeingRead = fileIndex;
}

// Only a pointer to externalsOut is kept, until EndWritingFile clears it. There is one writing
// context, not a stack: a second call replaces the first. The lock covers just these assignments,
// so a caller must hold it for the whole write to keep other threads from changing the context.
void PersistentManager::BeginWritingFile(int32_t fileIndex, dynamic_array<FileIdentifier>* externalsOut)
{
    ScopedMutexLock lock(m_MainLock);
    m_FileBeingWritten = fileIndex;
    m_WrittenExternals = externalsOut;
}

void PersistentManager::EndWritingFile()
{
    ScopedMutexLock lock(m_MainLock);
    m_FileBeingWritten = -1;
    m_WrittenExternals = nullptr;
}

bool PersistentManager::OpenPreassignedRange(int32_t fileIndex, const int64_t* localIds, size_t count)
{
    ScopedMutexLock lock(m_MainLock);
    return m_Remapper->OpenPreassignedRange(fileIndex, localIds, count);
}

void PersistentManager::ClosePreassignedRange()
{
    ScopedMutexLock lock(m_MainLock);
    m_Remapper->ClosePreassignedRange();
}

namespace
{
// Remap keys ignore ASCII case, as the path table does: every spelling of a path names one file,
// so each must reach its replacement ("Library/virel default resources" is remapped under
// "library/virel default resources").
core::string PathRemapKey(const char* path)
{
    core::string key(path);
    for (char& c : key)
        c = ToLowerASCII(c);
    return key;
}
} // namespace

void PersistentManager::SetPathRemap(const char* path, const char* replacement)
{
    ScopedMutexLock lock(m_MainLock);
    const core::string key = PathRemapKey(path);
    // The table is kept sorted by lower-cased key. The position found is either the key's entry or
    // the place where inserting it preserves the order that the binary search in RemapPath depends
    // on.
    auto position = std::lower_bound(m_PathRemap.begin(), m_PathRemap.end(), key,
                                     [](const std::pair<core::string, core::string>& entry, const core::string& wanted)
                                     { return entry.first < wanted; });
    const bool present = position != m_PathRemap.end() && position->first == key;
    // A null or empty replacement removes the entry, and does nothing if there is none.
    if (replacement == nullptr || replacement[0] == '\0')
    {
        if (present)
            m_PathRemap.erase(position);
        return;
    }
    if (!present)
        m_PathRemap.insert(position, std::make_pair(key, core::string(replacement)));
}

// Looks up one step only: a replacement is not remapped again. Without an entry the path comes
// back in the caller's spelling, not in lower case.
core::string PersistentManager::RemapPath(const char* path)
{
    ScopedMutexLock lock(m_MainLock);
    const core::string key = PathRemapKey(path);
    auto position = std::lower_bound(m_PathRemap.begin(), m_PathRemap.end(), key,
                                     [](const std::pair<core::string, core::string>& entry, const core::string& wanted)
                                     { return entry.first < wanted; });
    if (position != m_PathRemap.end() && position->first == key)
        return position->second;
    return core::string(path);
}

// The memory set compares paths exactly, including case, unlike the path table and the remap
// table. It has its own lock, so a query need not wait for a thread that holds the main lock.
bool PersistentManager::IsPathInMemorySet(const char* path)
{
    ScopedMutexLock lock(m_PathSetLock);
    return m_MemoryPathSet.count(core::string(path)) != 0;
}

void PersistentManager::AddPathToMemorySet(const char* path)
{
    ScopedMutexLock lock(m_PathSetLock);
    m_MemoryPathSet.insert(core::string(path));
}

void PersistentManager::RemovePathFromMemorySet(const char* path)
{
    ScopedMutexLock lock(m_PathSetLock);
    m_MemoryPathSet.erase(core::string(path));
}

PathNamePersistentManager::PathNamePersistentManager(MemoryLabel streamsLabel) : PersistentManager(streamsLabel) {}

// Finds the index of a path by its lower-cased form, so "Data/A" and "data/a" share one index; the
// spelling first inserted is the one PathIDToPathName returns. An unknown path gives -1 unless
// create is set. Taking the lock again is fine for callers that hold it, since it is recursive.
int32_t PathNamePersistentManager::InsertPathNameInternal(const char* path, bool create)
{
    if (path == nullptr)
        return -1;
    ScopedMutexLock lock(m_MainLock);
    core::string lower(path);
    for (char& c : lower)
        c = ToLowerASCII(c);
    auto found = m_LowerCasePathToIndex.find(lower);
    if (found != m_LowerCasePathToIndex.end())
        return found->second;
    if (!create)
        return -1;
    // The index is the number of names before the append, and AddStreamForNewPath adds the
    // matching stream record, so both tables stay in step: with paths 0 to 2 known, the next gets
    // 3. Entries are not removed here, which keeps indices stable.
    const int32_t index = static_cast<int32_t>(m_PathNames.size());
    m_PathNames.push_back(core::string(path));
    m_LowerCasePathToIndex[lower] = index;
    AddStreamForNewPath();
    return index;
}

core::string PathNamePersistentManager::PathIDToPathNameInternal(int32_t fileIndex)
{
    ScopedMutexLock lock(m_MainLock);
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= m_PathNames.size())
        return core::string();
    return m_PathNames[fileIndex];
}

// An unknown index yields an identifier with an empty path name. The name is rebuilt under the
// kMemString label.
FileIdentifier PathNamePersistentManager::PathIDToFileIdentifier(int32_t fileIndex)
{
    FileIdentifier identifier;
    identifier.pathName = core::string(PathIDToPathNameInternal(fileIndex).c_str(), kMemString);
    identifier.type = 0;
    return identifier;
}

static PersistentManager* s_PersistentManager = nullptr;

// Like the other hooks, this uses the global instance without a null check, so it may run only
// between CreatePersistentManager and DestroyPersistentManager.
static int32_t HookInstanceIdFromFileReference(int32_t fileId, int64_t pathId)
{
    LocalSerializedObjectIdentifier reference;
    reference.localSerializedFileIndex = fileId;
    reference.localIdentifierInFile = pathId;
    return s_PersistentManager->InstanceIdFromFileReference(reference);
}

static void HookFileReferenceFromInstanceId(int32_t instanceId, int32_t& fileId, int64_t& pathId)
{
    const LocalSerializedObjectIdentifier reference = s_PersistentManager->FileReferenceFromInstanceId(instanceId);
    fileId = reference.localSerializedFileIndex;
    pathId = reference.localIdentifierInFile;
}

static void HookMakeObjectUnpersistent(int32_t instanceId)
{
    // The object model calls this when it destroys a persistent object.
    s_PersistentManager->MakeObjectUnpersistent(instanceId, kDestroyFromFile);
}

static Object* HookLoadObject(int32_t instanceId)
{
    return s_PersistentManager->LoadObject(instanceId);
}

static Object* HookFindOrReadObjectThreaded(int32_t instanceId)
{
    return s_PersistentManager->FindOrReadObjectThreaded(instanceId);
}

static Object* HookFindObjectBeingLoaded(int32_t instanceId)
{
    return s_PersistentManager->FindObjectBeingLoaded(instanceId);
}

static bool HookIsObjectAvailable(int32_t instanceId)
{
    return s_PersistentManager->IsObjectAvailable(instanceId);
}

static int32_t HookInstanceIdFromPathAndLocalId(const char* path, int64_t localId)
{
    return s_PersistentManager->InstanceIdFromPathAndLocalId(path, localId);
}

static void HookLoadObjects(const int32_t* instanceIds, size_t count)
{
    // The main lock is held across both calls so that no other thread can take it between the
    // reading and the integration. The calls inside may lock again because the mutex is recursive;
    // an early return added here would have to unlock.
    s_PersistentManager->Lock();
    s_PersistentManager->LoadObjectsThreaded(instanceIds, count, nullptr, true);
    s_PersistentManager->IntegrateAllThreadedObjects();
    s_PersistentManager->Unlock();
}

namespace
{
// Appends every object reference it is shown, in order, and rewrites none.
class ReferencedIdAppender : public GenerateIDFunctor
{
public:
    explicit ReferencedIdAppender(dynamic_array<int32_t>& ids) : m_IDs(ids) {}
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        // Id 0 is a null reference and is left out. Repeated ids are kept, and returning the id
        // unchanged leaves the visited object as it was.
        if (instanceId != 0)
            m_IDs.push_back(instanceId);
        return instanceId;
    }

private:
    dynamic_array<int32_t>& m_IDs;
};
} // namespace

// The preload data's class registers above this layer, but its asset list is the only object
// reference its stored form holds: the references its remap transfer visits are that list.
static void HookCollectPreloadAssets(Object& preloadData, dynamic_array<int32_t>& instanceIds)
{
    // The ids are appended to what instanceIds already holds; it is not cleared.
    ReferencedIdAppender appender(instanceIds);
    RemapTransfer transfer(0, &appender, false);
    preloadData.VirtualTransferRemap(transfer);
}

static bool HookLoadFile(const char* path)
{
    return s_PersistentManager->LoadFileAndIntegrate(path);
}

static core::string HookDescribeMissingObject(const char* path, int64_t localId)
{
    return s_PersistentManager->DescribeMissingObject(path, localId);
}

// The tables are filled by position, so the functions must stay in the order of the struct's
// members. They are static because they are installed by address and have to live as long as the
// hooks do.
static const PersistentObjectHooks s_ObjectHooks = {HookMakeObjectUnpersistent, HookLoadObject,
                                                    HookFindOrReadObjectThreaded, HookFindObjectBeingLoaded,
                                                    HookIsObjectAvailable};
static const GlobalManagerLoadHooks s_ManagerLoadHooks = {HookInstanceIdFromPathAndLocalId, HookCollectPreloadAssets,
                                                          HookLoadObjects, HookLoadFile, HookDescribeMissingObject};
static const PersistentReferenceHooks s_ReferenceHooks = {HookInstanceIdFromFileReference,
                                                          HookFileReferenceFromInstanceId};

PersistentManager* GetPersistentManagerPtr()
{
    return s_PersistentManager;
}

PersistentManager& GetPersistentManager()
{
    AssertMsg(s_PersistentManager != nullptr, "The persistent manager is not created");
    return *s_PersistentManager;
}

// A second call does nothing. The instance is assigned before any hook is installed, because a
// hook may be called as soon as its table is set.
void CreatePersistentManager()
{
    if (s_PersistentManager != nullptr)
        return;
    s_PersistentManager = VIREL_NEW(PathNamePersistentManager, kMemManager)(kMemManager);
    SetPersistentObjectHooks(&s_ObjectHooks);
    SetPersistentReferenceHooks(&s_ReferenceHooks);
    SetGlobalManagerLoadHooks(&s_ManagerLoadHooks);
}

// Takes the hooks out before deleting the manager, so that none is called on an instance being
// destroyed. Does nothing when no manager exists, and afterwards a new one can be created.
void DestroyPersistentManager()
{
    if (s_PersistentManager == nullptr)
        return;
    // Removes the load hooks only if the installed table is still this one, so a table that
    // someone else installed since stays in place.
    if (&GetGlobalManagerLoadHooks() == &s_ManagerLoadHooks)
        SetGlobalManagerLoadHooks(nullptr);
    SetPersistentReferenceHooks(nullptr);
    SetPersistentObjectHooks(nullptr);
    VIREL_DELETE(s_PersistentManager, kMemManager);
    s_PersistentManager = nullptr;
}
