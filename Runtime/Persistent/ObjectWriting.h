#pragma once
// Writing engine objects into one serialized file (newest format, little-endian) over the
// objects' transfer slots: one type entry per stored class, its type tree generated through the
// type-tree slot of the class's first object, and each object's bytes through its write slot.
// References are stored as (local file id, path id) pairs relative to the written file through
// the persistent manager: objects of the file itself as file id 0, objects of other files
// through the file's external list, which the written file receives (the externals the file's
// name space already had come first, in their order, so earlier references keep their ids).
//
// Every object's instance id must already name its place in the written file: the persistent
// manager must map it to (the file's path, the entry's local id), as ids made with
// PersistentManager::InstanceIdFromPathAndLocalId do. An entry that breaks this, a null
// object, a repeated local id or a local id of 0 or less makes the write fail with an error
// logged and the output unchanged. Script objects need the script layer: the describeScriptType
// hook gives their type tree and script; without it they are stored with their native class's
// tree and no script.
//
// Main thread or a builder thread, with the persistent manager created; the write runs under
// the manager's main lock as the file being written. The objects stay the caller's and are
// only read (their Transfer may bring derived fields up to date). Nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Hash/Hash128.h"

#include <cstddef>
#include <cstdint>

class Object;
class TypeTree;

struct ObjectWriteEntry
{
    int64_t localId;
    Object* object;
};

// The type entry of a script object: fills tree with the object's whole stored layout, names
// the instance id of its script asset (0 for none) and the script's identity hash. False makes
// the write fail.
typedef bool (*DescribeScriptTypeFunction)(Object& object, TypeTree& tree, int32_t& scriptInstanceId,
                                           Hash128& scriptIdHash);

struct ObjectWritingOptions
{
    // Added to every transfer of the write (kTransferFileData is always set).
    uint32_t transferFlags = 0;
    bool typeTrees = true;
    DescribeScriptTypeFunction describeScriptType = nullptr;
};

// Replaces out with the file; false (out unchanged) on any refused entry or write failure.
bool WriteObjectsToSerializedFile(const char* path, const ObjectWriteEntry* entries, size_t count,
                                  const ObjectWritingOptions& options, dynamic_array<uint8_t>& out);
