/*
 * Builds a serialized file in memory from a list of objects. The entries are sorted by local id
 * and checked against the persistent manager, then each object is serialized and added to a
 * SerializedFileWriter together with its type. The externals list is shared with the manager while
 * the file is being written, so references met during serialization extend it, and it goes to the
 * writer after the last object. The whole sequence from registering the path to ending the write
 * runs under the manager's lock.
 */
#include "Runtime/Persistent/ObjectWriting.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
// A stored class, or for script objects the pair (class, script asset).
typedef std::pair<int32_t, int32_t> TypeKey;
// Maps each key to the index the writer returned for its type, so objects with equal keys share
// one stored type.
typedef core::map<TypeKey, uint32_t, std::less<TypeKey>, kMemTempAlloc> TypeIndexMap;
typedef core::map<int32_t, int16_t, std::less<int32_t>, kMemTempAlloc> ScriptIndexMap;

// Owns the trees the file writer references until the file is laid out.
class TreeList
{
public:
    ~TreeList()
    {
        // The destructor also covers the early returns of WriteUnderLock, so a failed write frees
        // its trees as well.
        for (TypeTree* tree : m_Trees)
            VIREL_DELETE(tree, kMemTypeTree);
    }
    TypeTree* Add()
    {
        TypeTree* tree = VIREL_NEW(TypeTree, kMemTypeTree)(kMemTypeTree);
        m_Trees.push_back(tree);
        return tree;
    }

private:
    dynamic_array<TypeTree*> m_Trees{kMemTempAlloc};
};

// The stored bytes of one object, through its write slot.
void SerializeObject(Object& object, uint32_t flags, dynamic_array<uint8_t>& bytes)
{
    BlockMemoryCacheWriter cache(kMemTempAlloc);
    BinaryWriteTransfer transfer(flags);
    transfer.GetCursor().Open(cache);
    object.VirtualTransferWrite(transfer);
    // The cursor has to be finished before the cache is asked for its length, since that length
    // sizes the array.
    transfer.GetCursor().Finish();

    // Left uninitialized because CopyTo fills it; the caller passes the same array for each
    // object, and this call gives it the new size.
    bytes.resize_uninitialized(static_cast<size_t>(cache.GetFileLength()));
    cache.CopyTo(bytes.data());
}

// Expects the entries sorted by local id. Stops at the first bad one, logs it and answers false,
// before anything has been serialized.
bool CheckEntries(PersistentManager& manager, int32_t fileIndex, const char* path,
                  const dynamic_array<ObjectWriteEntry>& sorted)
{
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const ObjectWriteEntry& entry = sorted[i];
        // The sort looks at local ids alone, so null objects get this far and are caught here,
        // before the first dereference.
        if (entry.object == nullptr || entry.localId <= 0)
        {
            ErrorStringMsg("Writing \"%s\": the entry with local id %lld has %s.", path,
                           static_cast<long long>(entry.localId),
                           entry.object == nullptr ? "no object" : "no valid local id");
            return false;
        }
        // Sorting puts equal ids side by side, so comparing neighbours is enough: for 3, 5, 5 the
        // third entry is reported.
        if (i > 0 && sorted[i - 1].localId == entry.localId)
        {
            ErrorStringMsg("Writing \"%s\": local id %lld is given to two objects.", path,
                           static_cast<long long>(entry.localId));
            return false;
        }
        int32_t objectFile = -1;
        int64_t objectLocalId = 0;
        // The manager must place the object exactly where it is about to be stored, in both file
        // and local id, because references to it are written from that answer.
        if (!manager.InstanceIdToFileLocation(entry.object->GetInstanceID(), objectFile, objectLocalId) ||
            objectFile != fileIndex || objectLocalId != entry.localId)
        {
            ErrorStringMsg(
                "Writing \"%s\": the %s with instance id %d does not belong to local id %lld of this file, so "
                "references to it could not be stored.",
                path, entry.object->GetClassName(), entry.object->GetInstanceID(),
                static_cast<long long>(entry.localId));
            return false;
        }
    }
    return true;
}

// The externals the file's name space already knows, in local file id order, so that the
// references the manager answers from it match the written list.
void CollectKnownExternals(PersistentManager& manager, int32_t fileIndex, dynamic_array<FileIdentifier>& externals)
{
    // Local file ids count from 1 and the first negative answer ends the list, so element 0 holds
    // local file id 1 and element 1 holds local file id 2.
    for (int32_t localFileId = 1;; ++localFileId)
    {
        const int32_t global = manager.LocalToGlobalFileIndex(fileIndex, localFileId);
        if (global < 0)
            break;
        externals.push_back(manager.PathIDToFileIdentifier(global));
    }
}

bool WriteUnderLock(PersistentManager& manager, const char* path, const dynamic_array<ObjectWriteEntry>& sorted,
                    const ObjectWritingOptions& options, dynamic_array<FileIdentifier>& externals,
                    dynamic_array<uint8_t>& out)
{
    const uint32_t flags = options.transferFlags | kTransferFileData;
    SerializedFileWriter writer;
    writer.SetTypeTreesEnabled(options.typeTrees);
    // Must live until writer.Write has returned, because the types handed to the writer point at
    // these trees.
    TreeList trees;
    TypeIndexMap typeIndices;
    ScriptIndexMap scriptIndices;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);

    for (const ObjectWriteEntry& entry : sorted)
    {
        Object& object = *entry.object;
        const int32_t classId = object.GetType()->persistentTypeID;
        const bool describedByScripts = object.IsScriptComponent() && options.describeScriptType != nullptr;

        TypeTree* scriptTree = nullptr;
        int32_t scriptInstanceId = 0;
        Hash128 scriptIdHash;
        if (describedByScripts)
        {
            // A tree is made for each script object, even when its type turns out to be stored
            // already: the script's id, needed for the key, is known only after the description.
            scriptTree = trees.Add();
            if (!options.describeScriptType(object, *scriptTree, scriptInstanceId, scriptIdHash))
            {
                ErrorStringMsg("Writing \"%s\": the script layer could not describe the %s of local id %lld.", path,
                               object.GetClassName(), static_cast<long long>(entry.localId));
                return false;
            }
        }

        // Script objects of one class split by script: class 114 with scripts 40 and 42 gives the
        // keys (114, 40) and (114, 42), hence two stored types. Objects not described by the
        // script layer use 0 as the second part.
        const TypeKey key(classId, describedByScripts ? scriptInstanceId : 0);
        TypeIndexMap::iterator found = typeIndices.find(key);
        if (found == typeIndices.end())
        {
            SerializedType type;
            type.m_ClassID = classId;
            // The script layer's tree is attached whether or not type trees are enabled; for other
            // objects a tree is generated only when they are.
            if (describedByScripts)
            {
                type.m_TypeTree = scriptTree;
                type.m_ScriptIDHash = scriptIdHash;
                if (scriptInstanceId != 0)
                {
                    ScriptIndexMap::iterator script = scriptIndices.find(scriptInstanceId);
                    if (script == scriptIndices.end())
                    {
                        // The new index is the map's size before the insertion. Each new script is
                        // added to the writer and to the map once, so the index equals its
                        // position in the writer's list: the first gets 0, the second 1.
                        writer.AddScriptType(manager.FileReferenceFromInstanceId(scriptInstanceId));
                        script =
                            scriptIndices
                                .insert(std::make_pair(scriptInstanceId, static_cast<int16_t>(scriptIndices.size())))
                                .first;
                    }
                    type.m_ScriptTypeIndex = script->second;
                }
            }
            else if (options.typeTrees)
            {
                type.m_TypeTree = trees.Add();
                GenerateObjectTypeTree(object, *type.m_TypeTree, options.transferFlags);
            }
            found = typeIndices.insert(std::make_pair(key, writer.AddType(type))).first;
        }

        SerializeObject(object, flags, bytes);
        // The size is handed on as 32 bits: 4294967295 bytes still pass, one more is refused.
        if (bytes.size() > 0xFFFFFFFFull)
        {
            ErrorStringMsg("Writing \"%s\": the %s of local id %lld is too large for a serialized file.", path,
                           object.GetClassName(), static_cast<long long>(entry.localId));
            return false;
        }
        writer.AddObject(entry.localId, found->second, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // The externals are complete only now: the objects' references added theirs.
    for (const FileIdentifier& external : externals)
        writer.AddExternal(external);
    return writer.Write(out);
}
} // namespace

bool WriteObjectsToSerializedFile(const char* path, const ObjectWriteEntry* entries, size_t count,
                                  const ObjectWritingOptions& options, dynamic_array<uint8_t>& out)
{
    PersistentManager* manager = GetPersistentManagerPtr();
    // A null entries pointer is accepted together with a count of 0, which leads to a file without
    // objects.
    if (manager == nullptr || path == nullptr || (entries == nullptr && count != 0))
    {
        ErrorStringMsg("Writing a serialized file needs %s.",
                       manager == nullptr ? "the persistent manager" : "a path and the objects to write");
        return false;
    }

    dynamic_array<ObjectWriteEntry> sorted(kMemTempAlloc);
    sorted.assign(entries, entries + count);
    // Works on a copy, so the caller's order stays as it was. CheckEntries relies on this order to
    // find duplicates.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ObjectWriteEntry& a, const ObjectWriteEntry& b) { return a.localId < b.localId; });

    // Held until the write has ended, so that the locations checked and the externals collected
    // still apply when the references are stored. There is no return before Unlock; failures
    // travel through the flag instead.
    manager->Lock();
    const int32_t fileIndex = manager->InsertPathName(path, true);
    bool written = false;
    // If the path gets no index or an entry is rejected, the writing state is never entered and
    // out is left untouched.
    if (fileIndex >= 0 && CheckEntries(*manager, fileIndex, path, sorted))
    {
        dynamic_array<FileIdentifier> externals(kMemTempAlloc);
        CollectKnownExternals(*manager, fileIndex, externals);
        // The list already holds the known externals at this point, so references added during the
        // write come after them.
        manager->BeginWritingFile(fileIndex, &externals);
        written = WriteUnderLock(*manager, path, sorted, options, externals, out);
        // Runs after a failed write too, so the manager does not stay in the writing state with a
        // pointer to the local externals list.
        manager->EndWritingFile();
    }
    manager->Unlock();
    return written;
}
