/*
 * Loads serialized files and turns their stored objects into live ones in two stages. A stream is
 * opened on first use and kept in its record; an object is then produced (created but empty), put
 * in the activation queue and read, and references met during a read produce further objects that
 * are read afterwards. Integration later takes finished objects out of the queue, registers them
 * and runs their after-load calls. m_MainLock covers files and reading, m_IntegrationLock the
 * activation queue; both are re-entered by nested calls on one thread, and where both are held
 * m_MainLock is taken first.
 */
#include "Runtime/Persistent/PersistentManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/LoadQueues.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/ResourceImage.h"

#include <algorithm>
#include <cstring>

namespace
{
// OpenStreamFile compares these with the path after lowering its case, so an entry containing a
// capital letter would not match.
const char* const kBuiltinResourcePaths[] = {"library/virel default resources", "library/virel editor resources"};
// Companion files, in the order of the resource-image slots. Only the first two are read
// whole; the streamed one is read in pieces by the objects that point into it.
const char* const kCompanionSuffixes[] = {"resG", "res", "resS"};
// Bounds the loop in OpenStreamFile and indexes both kCompanionSuffixes and the image slots, so it
// must not exceed the length of either.
const int kWholeCompanionCount = 2;

const uint64_t kFileBlockSize = 7168;
const int32_t kReadModeFromDisk = 1;
// The state an object held before a reload, kept in memory in case the read fails.
const uint32_t kSnapshotTransferFlags = kTransferNoScriptCallbacks;

// Gives null both for an unknown class id and while there is no type registry, so callers need
// only the one test.
const TypeRecord* FindClass(int32_t classId)
{
    const TypeRegistry* registry = GetTypeRegistry();
    return registry != nullptr ? registry->FindByPersistentId(classId) : nullptr;
}

// Decides which stored objects are offered to callers: IsObjectAvailable asks it for one object,
// and GetAllFileIds passes it as the filter for a whole file. An abstract class or one without a
// factory is known to the registry but cannot be instantiated.
bool CanProduceClass(int32_t classId)
{
    const TypeRecord* type = FindClass(classId);
    return type != nullptr && type->factory != nullptr && !type->isAbstract;
}

// "." and ".." folded away and repeated slashes joined, so that a prefix test on the result
// says where the path really lies. A relative path that climbs out keeps its leading "..".
core::string NormalizePath(const core::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    dynamic_array<core::string> parts(kMemTempAlloc);
    size_t start = 0;
    // The bound is inclusive so that an empty path and the empty part after a trailing slash both
    // end the loop normally. For "/a/b/../c" the parts become a, b, then a, then a, c, which gives
    // "/a/c".
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == core::string::npos)
            end = path.size();
        core::string part(path.c_str() + start, end - start);
        if (part.empty() || part == ".")
        {
        }
        else if (part == "..")
        {
            // A ".." removes the folder before it, but not an earlier ".." that was kept. With
            // nothing left to remove, an absolute path stays at the root ("/../x" becomes "/x"),
            // while a relative one keeps the climb ("a/../../x" becomes "../x").
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        }
        else
            parts.push_back(part);
        start = end + 1;
    }
    core::string result;
    if (absolute)
        result += "/";
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i != 0)
            result += "/";
        result += parts[i];
    }
    return result;
}

// Compares text only, so both arguments should already have been through NormalizePath; otherwise
// a ".." inside the path could pass the prefix test.
bool IsInsideFolder(const core::string& path, const core::string& folder)
{
    // The root needs its own case because it already ends in the slash that the last test looks
    // for after the folder name. An empty folder contains nothing.
    if (folder.empty() || folder == "/")
        return folder == "/" && !path.empty() && path[0] == '/';
    if (path.size() < folder.size() || std::strncmp(path.c_str(), folder.c_str(), folder.size()) != 0)
        return false;
    // The match must end at a folder boundary: with the folder "/data/game", the path
    // "/data/game/a" is inside, while "/data/game2/a" has a '2' at that position and is not.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool Contains(const dynamic_array<int32_t>& ids, int32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Turns references to the listed ids into null references.
class ClearIdsFunctor : public GenerateIDFunctor
{
public:
    explicit ClearIdsFunctor(const dynamic_array<int32_t>& ids) : m_Ids(ids) {}
    // Called for each reference the remap transfer visits; ids that are not listed come back
    // unchanged, so the object's other references survive.
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        return Contains(m_Ids, instanceId) ? 0 : instanceId;
    }

private:
    // Held by reference, so the list must outlive the functor. DetachFromReaders keeps both within
    // one call.
    const dynamic_array<int32_t>& m_Ids;
};
} // namespace

// ProduceObject fetches this table through GetProducedScriptHooks and still tests the slot for
// null, so objects can be produced without a script binding.
VIREL_DEFINE_HOOK_TABLE(ProducedScriptHooks, kHookTableRequired, VIREL_HOOK_SLOT(bindScript))

void PersistentManager::SetDataFolder(const char* path)
{
    ScopedMutexLock lock(m_MainLock);
    // A null path clears the folder, and IsPathAllowed then falls back to the current directory.
    m_DataFolder = path != nullptr ? path : "";
}

// Returns a copy made under the lock, so a later SetDataFolder does not change what the caller
// holds.
core::string PersistentManager::GetDataFolder()
{
    ScopedMutexLock lock(m_MainLock);
    return m_DataFolder;
}

// Also true for a path that a mounted handler serves, wherever that path lies.
bool PersistentManager::IsPathInsideDataFolder(const core::string& resolvedPath)
{
    ScopedMutexLock lock(m_MainLock);
    return IsPathAllowed(resolvedPath);
}

// Expects m_MainLock to be held, since it reads m_DataFolder. The argument should already be
// resolved to an absolute path, because it is compared with an absolute folder.
bool PersistentManager::IsPathAllowed(const core::string& resolvedPath)
{
    // Asked before any folder test, with the path as given, because what a mounted handler serves
    // need not lie under the data folder.
    if (IsPathServedByMountedHandler(resolvedPath.c_str()))
        return true;
    const core::string path = NormalizePath(resolvedPath);
    core::string folder = m_DataFolder;
    if (folder.empty())
    {
        FileSystem* fileSystem = GetFileSystem();
        if (fileSystem != nullptr)
            folder = fileSystem->GetCurrentDirectory();
    }
    // With neither a data folder nor a current directory there is nothing to compare with, so only
    // relative paths that do not climb out are accepted: "a/b" passes, while "/a", ".." and "../a"
    // do not. NormalizePath has moved any climb to the front, so looking at the start is enough.
    if (folder.empty())
        return !path.empty() && path[0] != '/' && path != ".." && std::strncmp(path.c_str(), "../", 3) != 0;
    // The folder gets the same normalization as the path; a trailing slash or a ".." in it would
    // otherwise defeat the prefix comparison.
    return IsInsideFolder(path, NormalizePath(ResolveAbsolutePath(folder.c_str())));
}

// Opens the file behind an index and stores the outcome in its stream record. Null is returned in
// three cases that the record tells apart: refused, not there, and failed to parse. Callers hold
// m_MainLock and have checked the index.
SerializedFile* PersistentManager::OpenStreamFile(int32_t fileIndex, const core::string& givenPath)
{
    StreamRecord& record = m_Streams[fileIndex];
    const core::string remapped = RemapPath(givenPath.c_str());
    // The remap table is the player's own (built-in resources and the like), so its targets are
    // trusted; every other path may have come out of a file.
    const bool trusted = remapped != givenPath;
    // A remapped path is used exactly as the table gives it, while any other path is made absolute
    // first, so that the folder test and the open see the same string.
    const core::string resolved = trusted ? remapped : ResolveAbsolutePath(givenPath.c_str());
    if (!trusted && !IsPathAllowed(resolved))
    {
        // GetStream comes back here on each lookup of a refused path, so the message is written
        // only when the record was not already marked as refused. The path itself is tested again
        // each time, which lets it open once a different data folder is set.
        if (record.openResult != kStreamOpenRefused)
            ErrorStringMsg("Refusing to open the serialized file '%s': it lies outside the data folder, the built-in "
                           "resources and the mounted archives.",
                           givenPath.c_str());
        record.openResult = kStreamOpenRefused;
        return nullptr;
    }
    if (!FileExists(resolved.c_str()))
    {
        // Success together with a null stream is how a record says that the file does not exist.
        // ReportMissingFile and DescribeMissingObject rely on that pair, and GetStream looks for
        // the file again on the next use.
        record.openResult = kSerializedFileLoadSuccess;
        record.openFailure = nullptr;
        return nullptr;
    }

    uint32_t flags = 0;
    core::string lowered(givenPath);
    for (char& c : lowered)
        c = ToLowerASCII(c);
    // Tests the path as it was asked for rather than the resolved one, because the remap may have
    // turned the built-in name into something else.
    for (const char* builtin : kBuiltinResourcePaths)
        if (lowered == builtin)
            flags = kSerializedFileTransferFlagBuiltinResources;

    SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    ResourceImageGroup companions;
    for (int kind = 0; kind < kWholeCompanionCount; ++kind)
    {
        // The suffix is added to the full file name, so "level0" is accompanied by "level0.resG"
        // and "level0.res". A companion that does not exist leaves its slot as it was.
        const core::string companion = resolved + "." + kCompanionSuffixes[kind];
        if (FileExists(companion.c_str()))
            companions.images[kind] = VIREL_NEW(ResourceImage, kMemFile)(companion.c_str());
    }
    const int result = file->Init(resolved.c_str(), companions, kFileBlockSize, false, flags, 0, -1);
    // Stored before the result is tested, so that GetStream can skip another parse and
    // GetLoadError can explain the failure later.
    record.openResult = result;
    record.openFailure = file->GetLoadFailure();
    if (result != kSerializedFileLoadSuccess)
    {
        file->Release();
        // Said when it happens, for whatever needed the file: a scene's shared assets or the
        // built-in resources otherwise show only as objects that are missing later. A file too
        // large for the reader has said so with its own message. The failure is kept, so the
        // file is not opened (and logged) again until its stream is unloaded.
        if (result != kSerializedFileLoadTooLarge)
            ErrorStringMsg("%s", DescribeOpenFailure(givenPath.c_str(), result, record.openFailure).c_str());
        return nullptr;
    }
    // The record takes over the reference from the creation above, and ReleaseStreamFile gives it
    // back. The stream is stored only after a successful Init, so a non-null stream means a usable
    // file.
    record.stream = file;
    SetupNameSpace(fileIndex, file->GetExternals(), file->GetHighestLocalId());
    return file;
}

// The way by which the methods here reach an open file: it opens the file on first use. Null is
// returned only for an invalid index; a file that is missing, refused or broken still yields a
// record, so callers must test its stream as well.
PersistentManager::StreamRecord* PersistentManager::GetStream(int32_t fileIndex)
{
    ScopedMutexLock lock(m_MainLock);
    if (!IsValidFileIndex(fileIndex))
        return nullptr;
    StreamRecord& record = m_Streams[fileIndex];
    if (record.stream != nullptr)
        return &record;
    // A file that failed to parse is not parsed (and reported) again on every lookup; unloading
    // the stream lets the next use try again.
    if (record.openResult == kSerializedFileLoadInvalid || record.openResult == kSerializedFileLoadVersionTooNew ||
        record.openResult == kSerializedFileLoadTooLarge)
        return &record;
    const core::string path = PathIDToPathNameInternal(fileIndex);
    if (!path.empty())
        OpenStreamFile(fileIndex, path);
    return &m_Streams[fileIndex];
}

SerializedFile* PersistentManager::GetSerializedFile(const char* path)
{
    ScopedMutexLock lock(m_MainLock);
    StreamRecord* record = GetStream(InsertPathNameInternal(path, true));
    return record != nullptr ? record->stream : nullptr;
}

// Opens the file if needed, so asking for the error can itself cause the attempt. An empty string
// means that no failure was recorded, which includes a file that does not exist.
core::string PersistentManager::GetLoadError(const char* path)
{
    ScopedMutexLock lock(m_MainLock);
    const char* shown = path != nullptr ? path : "";
    StreamRecord* record = GetStream(InsertPathNameInternal(path, true));
    if (record == nullptr)
        return FormatString("Unknown error occurred while loading '%s'.", shown);
    return DescribeOpenFailure(shown, record->openResult, record->openFailure);
}

// Words the outcome kept in a stream record, for the log message in OpenStreamFile as well as for
// callers of GetLoadError, so both say the same.
core::string PersistentManager::DescribeOpenFailure(const char* shown, int32_t openResult, const char* failure)
{
    switch (openResult)
    {
    case kSerializedFileLoadVersionTooNew:
        return FormatString("Failed to load '%s' because its serialized file version is higher than what this "
                            "version of Virel supports.",
                            shown);
    case kSerializedFileLoadInvalid:
    case kSerializedFileLoadTooLarge:
        // The parser's own reason is preferred; without one the text falls back to the general
        // message.
        if (failure != nullptr)
            return FormatString("Failed to load '%s': %s.", shown, failure);
        return FormatString("Unknown error occurred while loading '%s'.", shown);
    case kStreamOpenRefused:
        return FormatString("Refused to load '%s' because it lies outside the data folder, the built-in "
                            "resources and the mounted archives.",
                            shown);
    // Success ends here too, and with it a file that is not there, which callers have to recognise
    // by the null stream.
    default:
        return core::string();
    }
}

// Works from the outside in and reports the first thing that is wrong: the file failed to open, it
// does not exist, it does not hold the object, or the object could not be made or read.
core::string PersistentManager::DescribeMissingObject(const char* path, int64_t localId)
{
    ScopedMutexLock lock(m_MainLock);
    const char* shown = path != nullptr ? path : "";
    core::string error = GetLoadError(path);
    if (!error.empty())
        return error;
    const int32_t fileIndex = InsertPathNameInternal(path, true);
    StreamRecord* record = GetStream(fileIndex);
    if (record == nullptr || record->stream == nullptr)
        return FormatString("The file '%s' could not be found.", shown);
    // An object destroyed at run time is still stored in the file, so presence in the file alone
    // does not make it loadable.
    if (!record->stream->IsAvailable(localId) || IsLocalIdDestroyed(fileIndex, localId))
        return FormatString("The file '%s' holds no object %lld.", shown, static_cast<long long>(localId));
    return FormatString("The object %lld of '%s' could not be made or read (the reason is logged above).",
                        static_cast<long long>(localId), shown);
}

// Logs a missing file once per record, however many objects were wanted from it. The place
// searched is added only when it differs from the path asked for.
void PersistentManager::ReportMissingFile(int32_t fileIndex)
{
    if (!IsValidFileIndex(fileIndex))
        return;
    StreamRecord& record = m_Streams[fileIndex];
    // Only a file that is simply not there: one that failed to open was logged then.
    if (record.stream != nullptr || record.openResult != kSerializedFileLoadSuccess || record.missingReported)
        return;
    const core::string path = PathIDToPathNameInternal(fileIndex);
    if (path.empty())
        return;
    record.missingReported = true;
    const core::string remapped = RemapPath(path.c_str());
    const core::string resolved = remapped != path ? remapped : ResolveAbsolutePath(path.c_str());
    if (resolved != path)
        ErrorStringMsg("The serialized file '%s' could not be found (looked for at '%s'); the objects loaded from it "
                       "are missing.",
                       path.c_str(), resolved.c_str());
    else
        ErrorStringMsg("The serialized file '%s' could not be found; the objects loaded from it are missing.",
                       path.c_str());
}

// The common test before producing or reading: the file opens, holds the local id, and the id has
// not been destroyed. The file is handed out without an extra reference, so callers keep
// m_MainLock while they use it.
bool PersistentManager::IsReadableLocation(const SerializedObjectIdentifier& identifier, SerializedFile** file)
{
    StreamRecord* record = GetStream(identifier.serializedFileIndex);
    if (record == nullptr || record->stream == nullptr ||
        !record->stream->IsAvailable(identifier.localIdentifierInFile) ||
        IsLocalIdDestroyed(identifier.serializedFileIndex, identifier.localIdentifierInFile))
        return false;
    if (file != nullptr)
        *file = record->stream;
    return true;
}

// Answers from the file's own data without creating the object, though it may have to open the
// file.
const TypeRecord* PersistentManager::GetSerializedClass(int32_t instanceId)
{
    ScopedMutexLock lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->Lookup(instanceId, identifier))
        return nullptr;
    StreamRecord* record = GetStream(identifier.serializedFileIndex);
    if (record == nullptr || record->stream == nullptr)
        return nullptr;
    const int32_t classId = record->stream->GetClassID(identifier.localIdentifierInFile);
    // Told apart from an unknown class before the lookup, because the marker for "no class" is not
    // an id to ask the registry for.
    return classId == kSerializedNoClassID ? nullptr : FindClass(classId);
}

void PersistentManager::GetSerializedClasses(const int32_t* instanceIds, size_t count,
                                             dynamic_array<const TypeRecord*>& types,
                                             dynamic_array<SerializedObjectIdentifier>* identifiers)
{
    ScopedMutexLock lock(m_MainLock);
    for (size_t i = 0; i < count; ++i)
    {
        // One entry is appended for each id, null where the class cannot be found, so the results
        // stay in step with the input.
        types.push_back(GetSerializedClass(instanceIds[i]));
        if (identifiers != nullptr)
        {
            SerializedObjectIdentifier identifier;
            // The result is ignored on purpose: a failed lookup still adds an identifier, which
            // keeps this list as long as the types list.
            m_Remapper->Lookup(instanceIds[i], identifier);
            identifiers->push_back(identifier);
        }
    }
}

// Tells whether a load could start, without reading the object: its location is known, the file
// holds it, and its class can be instantiated. The read itself may still fail.
bool PersistentManager::IsObjectAvailable(int32_t instanceId)
{
    ScopedMutexLock lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    SerializedFile* file = nullptr;
    if (!m_Remapper->Lookup(instanceId, identifier) || !IsReadableLocation(identifier, &file))
        return false;
    return CanProduceClass(file->GetClassID(identifier.localIdentifierInFile));
}

// Call with m_IntegrationLock held. The record lies inside the hash table, so the pointer is good
// only until something is inserted or removed.
PersistentManager::ActivationRecord* PersistentManager::FindQueued(int32_t instanceId)
{
    // These two values are the table's empty and deleted markers (see ResetActivationQueue), and a
    // dense hash table must not be searched for them.
    if (instanceId == -1 || instanceId == -2)
        return nullptr;
    ActivationQueue::iterator found = m_ActivationQueue.find(instanceId);
    return found != m_ActivationQueue.end() ? &found->second : nullptr;
}

// Drops the record and its reference on the file but leaves the object alone: the caller must
// already hold the pointer and either hand the object over or delete it. An id that is not queued
// is ignored.
void PersistentManager::RemoveQueued(int32_t instanceId)
{
    ActivationQueue::iterator found = m_ActivationQueue.find(instanceId);
    if (found == m_ActivationQueue.end())
        return;
    if (found->second.file != nullptr)
        found->second.file->Release();
    m_ActivationQueue.erase(found);
}

// Forgets the objects without deleting them, so the caller must have collected them first. The
// file references are released by hand because the records do not do it themselves when the table
// goes away.
void PersistentManager::ResetActivationQueue()
{
    for (ActivationQueue::iterator it = m_ActivationQueue.begin(); it != m_ActivationQueue.end(); ++it)
        if (it->second.file != nullptr)
            it->second.file->Release();
    // Back to the table's starting size: clear() alone would shrink it below that.
    ActivationQueue fresh;
    // A dense hash table needs its empty key before the first insert and its deleted key before
    // the first erase, so both are set before the swap.
    fresh.set_empty_key(-1);
    fresh.set_deleted_key(-2);
    m_ActivationQueue.swap(fresh);
}

bool PersistentManager::IsQueuedOrLoaded(int32_t instanceId)
{
    {
        // The queue is asked before the table of visible objects. TakeReadyObject and
        // IntegrateAllThreadedObjects remove and register an object under one hold of this lock,
        // so an object that has just left the queue is found by the second test; the reverse order
        // could miss it in between.
        ScopedMutexLock lock(m_IntegrationLock);
        if (FindQueued(instanceId) != nullptr)
            return true;
    }
    return Object::IDToPointer(instanceId) != nullptr;
}

size_t PersistentManager::GetActivationQueueCount()
{
    ScopedMutexLock lock(m_IntegrationLock);
    return m_ActivationQueue.size();
}

// Resolves a reference as if the given file were being read, since InstanceIdFromFileReference
// takes its file from m_FileBeingRead. The previous value is put back because this may happen in
// the middle of another read.
int32_t PersistentManager::InstanceIdFromFileReferenceIn(int32_t fileIndex,
                                                         const LocalSerializedObjectIdentifier& reference)
{
    const int32_t previous = m_FileBeingRead;
    m_FileBeingRead = fileIndex;
    const int32_t id = InstanceIdFromFileReference(reference);
    m_FileBeingRead = previous;
    return id;
}

// Creates the object without its data and queues it, so that others can point to it before it is
// read. Callers hold m_MainLock, which stops two threads from producing the same id while
// m_IntegrationLock is released in the middle.
Object* PersistentManager::ProduceObject(SerializedFile& file, int32_t fileIndex, int64_t localId, int32_t instanceId,
                                         bool readRequested)
{
    {
        ScopedMutexLock lock(m_IntegrationLock);
        if (ActivationRecord* queued = FindQueued(instanceId))
        {
            // The object was first produced for a reference and is now about to be read. The flag
            // is only ever raised here, so a later request without a read does not undo it.
            if (readRequested)
                queued->readRequested = true;
            return queued->object;
        }
    }

    int32_t classId = kSerializedNoClassID;
    LocalSerializedObjectIdentifier script;
    MemoryLabel label = kMemBaseObject;
    if (!file.GetProduceData(localId, classId, script, label))
        return nullptr;
    if (classId == kSerializedNoClassID)
    {
        ErrorString("Could not produce class with NULL type.");
        return nullptr;
    }
    // The object gets its final instance id now, but is not yet visible to lookups by id;
    // integration registers it later.
    Object* object = Object::CreateByType(Object::GetTypeStatic(), FindClass(classId), instanceId, label,
                                          kCreateObjectFromNonMainThread);
    if (object == nullptr)
    {
        ErrorStringMsg("Could not produce class with ID %d.\nThis could be caused by a class being stripped from the "
                       "build even though it is needed. Try disabling 'Strip Engine Code' in Player Settings.",
                       classId);
        return nullptr;
    }

    const ProducedScriptHooks* scriptHooks = &GetProducedScriptHooks();
    if (script.localIdentifierInFile != 0 && scriptHooks->bindScript != nullptr)
    {
        // The script reference is written in terms of this file, so it has to be resolved against
        // this file's index and not against whichever file is being read.
        const int32_t scriptId = InstanceIdFromFileReferenceIn(fileIndex, script);
        Object* scriptObject = nullptr;
        {
            ScopedMutexLock lock(m_IntegrationLock);
            if (ActivationRecord* queuedScript = FindQueued(scriptId))
                scriptObject = queuedScript->object;
        }
        // A script that is not queued may already be visible. If it is neither, the hook still
        // receives the id, with a null object.
        if (scriptObject == nullptr && scriptId != 0)
        {
            LockObjectCreation();
            scriptObject = Object::IDToPointer(scriptId);
            UnlockObjectCreation();
        }
        scriptHooks->bindScript(*object, scriptId, scriptObject);
    }

    // The record goes in only after creation and script binding have succeeded, so the early
    // returns above leave nothing in the queue. Its file stays null until ReadAndActivate
    // completes the read.
    ScopedMutexLock lock(m_IntegrationLock);
    ActivationRecord record;
    record.instanceId = instanceId;
    record.object = object;
    record.readRequested = readRequested;
    m_ActivationQueue.insert(std::make_pair(instanceId, record));
    return object;
}

// Produces the object if necessary, reads its fields and marks it ready for integration. The
// object stays in the queue and is not yet visible. Null means it was not readable, could not be
// created or failed part-way. Callers hold m_MainLock.
Object* PersistentManager::ReadAndActivate(int32_t instanceId, const SerializedObjectIdentifier& identifier,
                                           bool loadedFromFile)
{
    SerializedFile* file = nullptr;
    if (!IsReadableLocation(identifier, &file))
    {
        ReportMissingFile(identifier.serializedFileIndex);
        return nullptr;
    }
    Object* object =
        ProduceObject(*file, identifier.serializedFileIndex, identifier.localIdentifierInFile, instanceId, true);
    if (object == nullptr)
        return nullptr;

    const TypeTree* storedTree = nullptr;
    bool layoutChanged = false;
    // Both markers are saved and restored around the read, so a nested read returns to the outer
    // one. While they are set, LoadObject refuses to run, and FindOrReadObjectThreaded only
    // produces objects and notes who referred to them.
    const int32_t previous = m_FileBeingRead;
    const int32_t previousObject = m_ObjectBeingRead;
    m_FileBeingRead = identifier.serializedFileIndex;
    m_ObjectBeingRead = instanceId;
    const bool read = ReadObjectFromFile(*file, identifier.localIdentifierInFile, kReadModeFromDisk, loadedFromFile,
                                         &storedTree, &layoutChanged, *object);
    m_FileBeingRead = previous;
    m_ObjectBeingRead = previousObject;
    if (!read)
    {
        // Half an object is no object: it never becomes visible, and references to it resolve
        // to null, as for an object whose file no longer holds it.
        {
            ScopedMutexLock lock(m_IntegrationLock);
            RemoveQueued(instanceId);
        }
        // Objects read earlier may already hold a pointer to this one, so their references are
        // cleared before it is deleted.
        dynamic_array<int32_t> unreadable(kMemTempAlloc);
        unreadable.push_back(instanceId);
        DetachFromReaders(unreadable);
        Object::Delete(object);
        return nullptr;
    }

    // Held until the record is complete, so that another thread cannot take the object between its
    // threaded after-load call and readCompleted being set.
    ScopedMutexLock lock(m_IntegrationLock);
    object->AwakeFromLoadThreaded();
    // Looked up again: reads may have queued further objects and moved the records.
    if (ActivationRecord* record = FindQueued(instanceId))
    {
        if (record->file == nullptr)
        {
            // The record needs a reference of its own: the stream may be unloaded while the object
            // waits to be integrated. RemoveQueued and ResetActivationQueue give it back.
            file->Retain();
            record->file = file;
        }
        record->storedTypeTree = storedTree;
        record->layoutChanged = layoutChanged;
        record->readCompleted = true;
    }
    return object;
}

// Hands over one object that a loading thread has finished, without taking m_MainLock. Null means
// it is not queued or its read is not complete.
Object* PersistentManager::TakeReadyObject(int32_t instanceId)
{
    Object* ready = nullptr;
    {
        ScopedMutexLock lock(m_IntegrationLock);
        ActivationRecord* record = FindQueued(instanceId);
        if (record == nullptr || !record->readCompleted)
            return nullptr;
        ready = record->object;
        RemoveQueued(instanceId);
        // Registered before m_IntegrationLock is released, so the object can be found either in
        // the queue or by id at any moment.
        LockObjectCreation();
        Object::SetTypeAndRegister(ready);
        UnlockObjectCreation();
    }
    // Runs with this method's hold on m_IntegrationLock released, because an after-load call may
    // itself look up or load objects.
    ready->AwakeFromLoad(kDidLoadThreaded);
    // Its own after-load call may have destroyed it.
    return Object::IDToPointer(instanceId);
}

// Returns the object fully loaded and visible, reading it now if needed. It must not be called
// from inside a read; FindOrReadObjectThreaded exists for that case.
Object* PersistentManager::LoadObject(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    // Tried before m_MainLock, so an object that is already finished does not have to wait for a
    // loading thread that is busy with a file.
    if (Object* ready = TakeReadyObject(instanceId))
        return ready;

    ScopedMutexLock lock(m_MainLock);
    if (m_FileBeingRead != -1)
    {
        ErrorString("Recursive Serialization is not supported. You can't dereference a PPtr while loading. "
                    "(Constructors of C# classes may not load objects either. See stacktrace.)");
        return nullptr;
    }
    // Another thread may have finished reading it, or made it visible, while this one waited.
    if (Object* loaded = Object::IDToPointer(instanceId))
        return loaded;
    if (Object* ready = TakeReadyObject(instanceId))
        return ready;
    {
        // This happens when an object asks for itself from its threaded after-load call: the read
        // is over but readCompleted is not set yet. It is returned as it stands and not read a
        // second time.
        ScopedMutexLock integrationLock(m_IntegrationLock);
        ActivationRecord* record = FindQueued(instanceId);
        if (record != nullptr && record->readRequested)
            return record->object;
    }
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->Lookup(instanceId, identifier))
        return nullptr;
    if (ReadAndActivate(instanceId, identifier, true) == nullptr)
        return nullptr;
    // Integrates the whole queue and not just this object, because its read may have produced
    // others that it points to.
    IntegrateAllThreadedObjects();
    // Its own after-load call may have destroyed it.
    return Object::IDToPointer(instanceId);
}

// Gives a pointer without reading the object's data. A newly produced object is left with its read
// still owed, and LoadRemainingQueuedObjects carries that out.
Object* PersistentManager::GetObjectOrProduce(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    if (Object* loaded = Object::IDToPointer(instanceId))
        return loaded;
    {
        ScopedMutexLock lock(m_IntegrationLock);
        if (ActivationRecord* record = FindQueued(instanceId))
            return record->object;
    }
    ScopedMutexLock lock(m_MainLock);
    SerializedObjectIdentifier identifier;
    SerializedFile* file = nullptr;
    if (!m_Remapper->Lookup(instanceId, identifier))
        return nullptr;
    if (!IsReadableLocation(identifier, &file))
    {
        ReportMissingFile(identifier.serializedFileIndex);
        return nullptr;
    }
    return ProduceObject(*file, identifier.serializedFileIndex, identifier.localIdentifierInFile, instanceId, false);
}

// Resolves a reference for the loading code and may be called inside a read. The result may still
// be in the queue, so it need not be visible by id or have its fields filled in.
Object* PersistentManager::FindOrReadObjectThreaded(int32_t instanceId)
{
    if (instanceId == 0)
        return nullptr;
    ScopedMutexLock lock(m_MainLock);
    if (Object* loaded = Object::IDToPointer(instanceId))
        return loaded;
    {
        ScopedMutexLock integrationLock(m_IntegrationLock);
        if (ActivationRecord* record = FindQueued(instanceId))
        {
            // The object may yet turn out to be unreadable, so the one that refers to it is
            // remembered.
            if (!record->readRequested)
                NoteUnreadReference(instanceId);
            return record->object;
        }
    }
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->Lookup(instanceId, identifier))
        return nullptr;
    // Inside a read the file's cursor is in use: the object is only produced now and read once
    // the current object is done (LoadRemainingQueuedObjects).
    if (m_FileBeingRead != -1)
    {
        Object* produced = GetObjectOrProduce(instanceId);
        if (produced != nullptr)
            NoteUnreadReference(instanceId);
        return produced;
    }
    // Outside a read the file is free, so the object is read at once. It stays queued until
    // something integrates it.
    return ReadAndActivate(instanceId, identifier, true);
}

// Remembers that the object now being read holds a pointer to one whose data is still to come. If
// 20 is being read and asks for 30, the pair (30, 20) is kept; should 30 prove unreadable,
// DetachFromReaders finds 20 by it.
void PersistentManager::NoteUnreadReference(int32_t producedId)
{
    // Zero means that no object is being read, so there is no reader whose reference would need
    // clearing.
    if (m_ObjectBeingRead == 0)
        return;
    const std::pair<int32_t, int32_t> reference(producedId, m_ObjectBeingRead);
    if (std::find(m_UnreadReferences.begin(), m_UnreadReferences.end(), reference) == m_UnreadReferences.end())
        m_UnreadReferences.push_back(reference);
}

// Sets references to the given objects to null in the objects that asked for them while being
// read. It must run before those objects are deleted, or the readers would be left with dangling
// pointers.
void PersistentManager::DetachFromReaders(const dynamic_array<int32_t>& unreadableIds)
{
    dynamic_array<int32_t> readers(kMemTempAlloc);
    // A reader may refer to several of the listed objects; it is noted once, since a single pass
    // clears them all.
    for (const std::pair<int32_t, int32_t>& reference : m_UnreadReferences)
        if (Contains(unreadableIds, reference.first) && !Contains(readers, reference.second))
            readers.push_back(reference.second);
    ClearIdsFunctor functor(unreadableIds);
    for (int32_t readerId : readers)
    {
        // A reader still waits in the queue, or was handed over before its references were read.
        Object* reader = nullptr;
        {
            ScopedMutexLock integrationLock(m_IntegrationLock);
            if (ActivationRecord* record = FindQueued(readerId))
                reader = record->object;
        }
        if (reader == nullptr)
            reader = Object::IDToPointer(readerId);
        // A reader that was itself unreadable may already be out of the queue and was never
        // visible, so there is nothing to clear.
        if (reader == nullptr)
            continue;
        // Sends the reader's references through the functor, which turns the listed ids into 0 and
        // leaves the others as they are.
        RemapTransfer remap(kTransferLoadingThread | kTransferNoScriptCallbacks, &functor, true);
        reader->VirtualTransferRemap(remap);
    }
}

// Finds an object that has been read but not yet integrated. One that is merely produced, or still
// being read, gives null.
Object* PersistentManager::FindObjectBeingLoaded(int32_t instanceId)
{
    ScopedMutexLock lock(m_IntegrationLock);
    ActivationRecord* record = FindQueued(instanceId);
    return record != nullptr && record->readCompleted ? record->object : nullptr;
}

// Reads the objects that were only produced for a reference, until none are left. Each pass may
// produce more: if A refers to B and B to C, the first pass reads B and produces C, the second
// reads C, and the third finds nothing to do.
void PersistentManager::LoadRemainingQueuedObjects()
{
    ScopedMutexLock lock(m_MainLock);
    for (;;)
    {
        // The ids are copied out because reading inserts into the queue, which would invalidate an
        // iterator over it.
        dynamic_array<int32_t> pending(kMemTempAlloc);
        {
            ScopedMutexLock integrationLock(m_IntegrationLock);
            for (ActivationQueue::iterator it = m_ActivationQueue.begin(); it != m_ActivationQueue.end(); ++it)
                if (!it->second.readRequested)
                    pending.push_back(it->first);
        }
        if (pending.empty())
        {
            // Every produced object is read or gone: no reader needs to be found again.
            m_UnreadReferences.clear();
            return;
        }

        dynamic_array<std::pair<SerializedObjectIdentifier, int32_t>> toRead(kMemTempAlloc);
        for (int32_t id : pending)
        {
            SerializedObjectIdentifier identifier;
            if (m_Remapper->Lookup(id, identifier))
                toRead.push_back(std::make_pair(identifier, id));
        }
        // The hash table gives the ids in no useful order; sorting by identifier makes the reads
        // follow the objects' file and local id instead.
        std::sort(toRead.begin(), toRead.end(),
                  [](const std::pair<SerializedObjectIdentifier, int32_t>& a,
                     const std::pair<SerializedObjectIdentifier, int32_t>& b) { return a.first < b.first; });
        for (const std::pair<SerializedObjectIdentifier, int32_t>& entry : toRead)
            ReadAndActivate(entry.second, entry.first, true);

        // What still could not be read (its location was forgotten, its file is gone or no
        // longer holds it) would be asked for again forever; it never became visible, so it
        // is deleted and references to it resolve to null. Objects read before it may hold it
        // by pointer (a game object's component list, a transform's children): those
        // references are cleared first.
        dynamic_array<Object*> unreadable(kMemTempAlloc);
        dynamic_array<int32_t> unreadableIds(kMemTempAlloc);
        {
            ScopedMutexLock integrationLock(m_IntegrationLock);
            for (int32_t id : pending)
            {
                ActivationRecord* record = FindQueued(id);
                // No record means that ReadAndActivate already discarded the object after a failed
                // read, and readRequested means that the read was carried out. What remains was
                // never started, and removing it here is what lets the outer loop end.
                if (record == nullptr || record->readRequested)
                    continue;
                // Taken before RemoveQueued, which destroys the record but not the object.
                unreadable.push_back(record->object);
                unreadableIds.push_back(id);
                RemoveQueued(id);
            }
        }
        if (!unreadableIds.empty())
            DetachFromReaders(unreadableIds);
        for (Object* object : unreadable)
            Object::Delete(object);
    }
}

// Makes finished objects visible and runs their after-load calls, repeating because those calls
// may queue more. m_IntegrationLock is held throughout, so other threads cannot see an object that
// has left the queue but is not yet registered.
void PersistentManager::IntegrateAllThreadedObjects()
{
    ScopedMutexLock lock(m_MainLock);
    ScopedMutexLock integrationLock(m_IntegrationLock);
    while (!m_ActivationQueue.empty())
    {
        LoadRemainingQueuedObjects();

        PostLoadQueue queue(kMemTempAlloc);
        dynamic_array<int32_t> unfinished(kMemTempAlloc);
        for (ActivationQueue::iterator it = m_ActivationQueue.begin(); it != m_ActivationQueue.end(); ++it)
        {
            // A read still in progress on this thread (an after-load resolving a reference
            // inside a read) stays queued for its reader.
            if (!it->second.readCompleted)
                unfinished.push_back(it->first);
            else
                queue.Add(it->second.object);
        }
        // Only reads still in progress further up this thread's stack remain. They cannot finish
        // until this call returns, so looping again would never end.
        if (queue.IsEmpty())
            break;
        // The finished records leave the queue before any after-load call runs. Such a call may
        // come back into this method, which would otherwise integrate the same objects again.
        if (unfinished.empty())
            ResetActivationQueue();
        else
        {
            // The ids are gathered first so that nothing is erased while the table is being
            // walked.
            dynamic_array<int32_t> done(kMemTempAlloc);
            for (ActivationQueue::iterator it = m_ActivationQueue.begin(); it != m_ActivationQueue.end(); ++it)
                if (it->second.readCompleted)
                    done.push_back(it->first);
            for (int32_t id : done)
                RemoveQueued(id);
        }
        // All are registered before the first after-load call, so that objects loaded together can
        // find each other by id whatever their order.
        queue.RegisterAll();
        queue.AwakeFromLoadAll();
    }
}

// Moves chosen objects from the activation queue into the caller's queue, which must then register
// them and run their after-load calls. It does not test readCompleted, so their loading should
// have ended. Ids that are not queued are skipped, so fewer than count may arrive.
void PersistentManager::ExtractQueuedObjects(const int32_t* instanceIds, size_t count, PostLoadQueue& queue)
{
    ScopedMutexLock lock(m_IntegrationLock);
    queue.Reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        ActivationRecord* record = FindQueued(instanceIds[i]);
        if (record == nullptr)
            continue;
        // Added first, because RemoveQueued destroys the record that holds the pointer.
        queue.Add(record->object);
        RemoveQueued(instanceIds[i]);
    }
}

// Appends the ids of the queued objects, grouped by post-load kind. The temporary queue serves
// only for that grouping; the activation queue stays as it is.
void PersistentManager::CollectQueuedInstanceIds(dynamic_array<int32_t>& instanceIds)
{
    ScopedMutexLock lock(m_IntegrationLock);
    PostLoadQueue queue(kMemTempAlloc);
    for (ActivationQueue::iterator it = m_ActivationQueue.begin(); it != m_ActivationQueue.end(); ++it)
        queue.Add(it->second.object);
    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
        for (const PostLoadQueueItem& item : queue.GetKindItems(kind))
            instanceIds.push_back(item.instanceId);
}

// Has two uses, chosen by the object. With null it counts one entry as handled; with an object it
// tells the callbacks that this object was read. Without a progress record it does nothing.
void PersistentManager::ProgressStep(LoadProgress* progress, Object* object)
{
    if (progress == nullptr)
        return;
    if (object == nullptr)
    {
        // Capped at the total, so the reported share cannot exceed the weight. With a total of 4
        // and a weight of 0.5, the first step reports 1 * 0.5 / 4 = 0.125. A total of 0 is
        // reported as complete and avoids the division.
        progress->done = std::min(progress->done + 1.0f, progress->total);
        if (progress->progressOut != nullptr)
            *progress->progressOut =
                progress->total == 0.0f ? 1.0f : progress->done * progress->weight / progress->total;
        return;
    }
    for (size_t i = 0; i < progress->callbackCount; ++i)
        if (progress->callbacks[i].function != nullptr)
            progress->callbacks[i].function(object, progress->callbacks[i].userData);
}

// Reads the listed objects and whatever they refer to, leaving them queued for
// IntegrateAllThreadedObjects or ExtractQueuedObjects. Progress is counted against a total that
// the caller has already set.
void PersistentManager::LoadObjectsThreaded(const int32_t* instanceIds, size_t count, LoadProgress* progress, bool sort)
{
    ScopedMutexLock lock(m_MainLock);
    dynamic_array<std::pair<SerializedObjectIdentifier, int32_t>> entries(kMemTempAlloc);
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        int32_t id = instanceIds[i];
        SerializedObjectIdentifier identifier;
        // An id that is zero, queued, loaded or without a location is set to 0 but keeps its
        // entry, so progress still advances once for every id passed in.
        if (id == 0 || IsQueuedOrLoaded(id) || !m_Remapper->Lookup(id, identifier))
            id = 0;
        entries.push_back(std::make_pair(identifier, id));
    }
    // Stable, so entries with equal identifiers, such as the skipped ones that were never looked
    // up, keep the caller's order.
    if (sort)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const std::pair<SerializedObjectIdentifier, int32_t>& a,
                            const std::pair<SerializedObjectIdentifier, int32_t>& b) { return a.first < b.first; });
    for (const std::pair<SerializedObjectIdentifier, int32_t>& entry : entries)
    {
        ProgressStep(progress, nullptr);
        if (entry.second == 0)
            continue;
        // The object may already have been produced for a reference in an earlier entry;
        // ProduceObject then returns that same object and the read fills it in.
        if (Object* object = ReadAndActivate(entry.second, entry.first, true))
            ProgressStep(progress, object);
    }
    LoadRemainingQueuedObjects();
}

// Reads the listed objects of one file, or all it can produce when count is negative, and leaves
// them queued. False means only that the file could not be opened: objects that fail to read do
// not change the result.
bool PersistentManager::LoadFileCompletely(const char* path, dynamic_array<int64_t>& localIds,
                                           dynamic_array<int32_t>& instanceIds, int32_t count, bool preassign,
                                           LoadProgress* progress)
{
    ScopedMutexLock lock(m_MainLock);
    const int32_t fileIndex = InsertPathNameInternal(path, true);
    StreamRecord* record = GetStream(fileIndex);
    if (record == nullptr || record->stream == nullptr)
        return false;

    if (count < 0)
    {
        localIds.clear();
        GetAllFileIds(path, localIds);
        // Added to the total, not assigned, so several files can share one progress record.
        if (progress != nullptr)
            progress->total += static_cast<float>(localIds.size());
    }
    // A count larger than the list is cut down to it, so 5 with three local ids reads three.
    const size_t listed = count < 0 ? localIds.size() : std::min<size_t>(static_cast<size_t>(count), localIds.size());
    instanceIds.clear();
    instanceIds.resize_initialized(listed, 0);

    bool preassigned = preassign && OpenPreassignedRange(fileIndex, localIds.data(), listed);
    for (size_t i = 0; i < listed; ++i)
    {
        SerializedObjectIdentifier identifier;
        identifier.serializedFileIndex = fileIndex;
        identifier.localIdentifierInFile = localIds[i];
        // Ids are given to all listed objects before the first is read, so references between them
        // resolve to the ids returned to the caller.
        const int32_t id = m_Remapper->GetOrAllocate(identifier);
        // An object that is already queued or loaded gets 0 in the caller's list and is skipped
        // below. With a preassigned range that test is not made and each id is kept.
        instanceIds[i] = preassigned || !IsQueuedOrLoaded(id) ? id : 0;
    }

    for (size_t i = 0; i < listed; ++i)
    {
        ProgressStep(progress, nullptr);
        if (instanceIds[i] == 0)
            continue;
        SerializedObjectIdentifier identifier;
        identifier.serializedFileIndex = fileIndex;
        identifier.localIdentifierInFile = localIds[i];
        if (Object* object = ReadAndActivate(instanceIds[i], identifier, !preassigned))
            ProgressStep(progress, object);
    }
    LoadRemainingQueuedObjects();
    // Closed only after the remaining reads, so the objects produced for references are still
    // loaded while the range is open.
    if (preassigned)
        ClosePreassignedRange();
    return true;
}

bool PersistentManager::LoadFileAndIntegrate(const char* path)
{
    ScopedMutexLock lock(m_MainLock);
    dynamic_array<int64_t> localIds(kMemTempAlloc);
    dynamic_array<int32_t> instanceIds(kMemTempAlloc);
    const bool loaded = LoadFileCompletely(path, localIds, instanceIds, -1, false, nullptr);
    // Runs even when the file did not load, because the queue may hold objects from earlier loads.
    IntegrateAllThreadedObjects();
    return loaded;
}

// Reads a visible object again in place, keeping its address and instance id, so existing pointers
// to it stay good. It bypasses the activation queue for the object itself. False means that the
// object was left with, or put back to, its earlier state.
bool PersistentManager::ReloadFromDisk(Object* object)
{
    if (object == nullptr)
        return false;
    ScopedMutexLock lock(m_MainLock);
    const int32_t instanceId = object->GetInstanceID();
    SerializedObjectIdentifier identifier;
    if (!m_Remapper->Lookup(instanceId, identifier))
    {
        LogMessage("Trying to reload asset from disk that is not stored on disk", 0, __FILE__, __LINE__, kLogModeError,
                   instanceId);
        return false;
    }
    SerializedFile* file = nullptr;
    if (!IsReadableLocation(identifier, &file))
    {
        LogMessage("Trying to reload asset but can't find object on disk", 0, __FILE__, __LINE__, kLogModeError,
                   instanceId);
        return false;
    }
    // A read that fails part-way has already overwritten some of the object's fields: it goes
    // back to what it held before, and nothing after-load runs on it.
    BlockMemoryCacheWriter snapshot(kMemTempAlloc);
    {
        // Written and restored with the same flags, so both passes go through the fields in the
        // same way.
        BinaryWriteTransfer write(kSnapshotTransferFlags);
        write.GetCursor().Open(snapshot);
        object->VirtualTransferWrite(write);
        write.GetCursor().Finish();
    }
    const TypeTree* storedTree = nullptr;
    bool layoutChanged = false;
    const int32_t previous = m_FileBeingRead;
    const int32_t previousObject = m_ObjectBeingRead;
    m_FileBeingRead = identifier.serializedFileIndex;
    m_ObjectBeingRead = instanceId;
    const bool read = ReadObjectFromFile(*file, identifier.localIdentifierInFile, kReadModeFromDisk, true, &storedTree,
                                         &layoutChanged, *object);
    if (!read)
    {
        // The markers go back before the restore, since the data now comes from memory and no
        // longer from the file.
        m_FileBeingRead = previous;
        m_ObjectBeingRead = previousObject;
        MemoryCacherReadBlocks reader(snapshot.GetBlocks(), snapshot.GetFileLength(),
                                      BlockMemoryCacheWriter::kBlockSize);
        BinaryReadTransfer restore(kSnapshotTransferFlags,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(object->GetMemoryLabel())));
        restore.GetCursor().Open(reader, 0, snapshot.GetFileLength());
        object->VirtualTransferRead(restore);
        restore.GetCursor().Close();
        LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__,
                         "The %s '%s' could not be reloaded from \"%s\": its stored data could not be read. It "
                         "keeps the state it had.",
                         object->GetClassName(), object->GetName(),
                         PathIDToPathNameInternal(identifier.serializedFileIndex).c_str());
        return false;
    }
    // Runs while the object still counts as being read, so a LoadObject call made from it is
    // refused. The main after-load call below comes after the markers are restored and may load
    // other objects.
    object->AwakeFromLoadThreaded();
    m_FileBeingRead = previous;
    m_ObjectBeingRead = previousObject;
    object->AwakeFromLoad(kDidLoadThreaded);
    // The read may have produced objects that this one refers to; without this step they would
    // remain unread and invisible in the queue.
    IntegrateAllThreadedObjects();
    return true;
}

// Appends the local ids of the objects that can be produced, leaving out those destroyed at run
// time. The file is opened if necessary, and false means that this was not possible.
bool PersistentManager::GetAllFileIds(const char* path, dynamic_array<int64_t>& localIds)
{
    ScopedMutexLock lock(m_MainLock);
    const int32_t fileIndex = InsertPathNameInternal(path, true);
    StreamRecord* record = GetStream(fileIndex);
    if (record == nullptr || record->stream == nullptr)
        return false;
    // Only the ids added below are filtered. If the caller passes two ids and the file adds 10, 11
    // and 12 with 11 destroyed, the list ends as the two old ones, 10 and 12.
    const size_t first = localIds.size();
    record->stream->GetAllLocalIds(localIds, CanProduceClass);
    if (record->destroyedLocalIds != nullptr && !record->destroyedLocalIds->empty())
    {
        const dynamic_array<int64_t>& destroyed = *record->destroyedLocalIds;
        int64_t* end = std::remove_if(localIds.begin() + first, localIds.end(),
                                      [&](int64_t id)
                                      { return std::find(destroyed.begin(), destroyed.end(), id) != destroyed.end(); });
        localIds.resize_uninitialized(static_cast<size_t>(end - localIds.begin()));
    }
    return true;
}

// Appends ids and classes side by side, one class for each id added by this call. If the lists
// were equally long before, they still match index for index.
bool PersistentManager::GetAllFileIdsAndTypes(const char* path, dynamic_array<int64_t>& localIds,
                                              dynamic_array<const TypeRecord*>& types)
{
    ScopedMutexLock lock(m_MainLock);
    const size_t first = localIds.size();
    if (!GetAllFileIds(path, localIds))
        return false;
    // GetAllFileIds has just returned true and m_MainLock is still held, so the path is known and
    // its stream is open.
    SerializedFile* file = m_Streams[InsertPathNameInternal(path, false)].stream;
    for (size_t i = first; i < localIds.size(); ++i)
        types.push_back(FindClass(file->GetClassID(localIds[i])));
    return true;
}

// Closes the file but keeps its record and index, so the next GetStream can open it again under
// the same index. Queued objects hold references of their own and keep the file alive until they
// are integrated.
void PersistentManager::ReleaseStreamFile(int32_t fileIndex, bool releaseDestroyedList)
{
    StreamRecord& record = m_Streams[fileIndex];
    if (record.stream != nullptr)
    {
        record.stream->Release();
        record.stream = nullptr;
    }
    // A caller that keeps the list ensures that objects destroyed at run time stay hidden when the
    // file is opened again.
    if (releaseDestroyedList && record.destroyedLocalIds != nullptr)
    {
        VIREL_DELETE(record.destroyedLocalIds, kMemSerialization);
        record.destroyedLocalIds = nullptr;
    }
    m_GlobalToLocal[fileIndex].clear();
    m_LocalToGlobal[fileIndex].clear();
}

void PersistentManager::UnloadStream(const char* path, bool releaseDestroyedList)
{
    ScopedMutexLock lock(m_MainLock);
    // An unknown path gives an invalid index here, so unloading a file that was never used does
    // nothing.
    const int32_t fileIndex = InsertPathNameInternal(path, false);
    if (!IsValidFileIndex(fileIndex))
        return;
    // Forgetting a failed open lets the next use try the file again.
    m_Streams[fileIndex].openResult = kSerializedFileLoadSuccess;
    m_Streams[fileIndex].openFailure = nullptr;
    if (m_Streams[fileIndex].stream == nullptr)
        return;
    ReleaseStreamFile(fileIndex, releaseDestroyedList);
    RemovePathFromMemorySet(path);
}

// Closes open files that have no destroyed objects recorded; they open again when something next
// asks for them.
void PersistentManager::UnloadIdleStreams()
{
    ScopedMutexLock lock(m_MainLock);
    int released = 0;
    int kept = 0;
    for (size_t i = 0; i < m_Streams.size(); ++i)
    {
        StreamRecord& record = m_Streams[i];
        if (record.stream == nullptr)
            continue;
        // Releasing this stream would also drop its list of destroyed ids, and those objects would
        // then be loadable again, so the file stays open.
        if (record.destroyedLocalIds != nullptr && !record.destroyedLocalIds->empty())
        {
            ++kept;
            continue;
        }
        ReleaseStreamFile(static_cast<int32_t>(i), true);
        ++released;
    }
    PrintConsole("Unloading %d Unused Serialized files (Serialized files now loaded: %d)\n", released, kept);
}

// Looks only at the record. Unlike GetSerializedFile it does not go through GetStream, so asking
// never opens the file.
bool PersistentManager::IsStreamOpen(const char* path)
{
    ScopedMutexLock lock(m_MainLock);
    const int32_t fileIndex = InsertPathNameInternal(path, false);
    return IsValidFileIndex(fileIndex) && m_Streams[fileIndex].stream != nullptr;
}
