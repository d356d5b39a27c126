#pragma once
// Reading one engine object from a serialized file, over the object's transfer slots. The
// persistent manager calls ReadObjectFromFile under its main lock, with the file it reads set as
// the file being read (so stored references become instance ids), on the loading or the main
// thread. The object stays the caller's; the file keeps the stored type tree handed back.
// Failures are logged: a byte count that disagrees with the object table names the class or
// script at fault, and the object keeps what was read; a read whose cursor failed (a block of
// the file could not be read, or the data ran past the object's bytes) answers false, and the
// caller must not use the object. Nothing is thrown.
//
// The script layer sits above this library; for the mismatch message of a script behaviour it
// may install ScriptBehaviourClassNameFunction at start-up (main thread), which names the class
// of the behaviour's script when the script is loaded already.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class CheckedReadTransfer;
class Object;
class SerializedFile;
class TypeTree;
class TypeTreeTransfer;

// True, with the script class's namespace (may be empty) and name, when the behaviour's script
// reference resolves without loading anything. Must not load objects or take the persistent
// manager's locks in another order.
typedef bool (*ScriptBehaviourClassNameFunction)(const Object& behaviour, core::string& classNamespace,
                                                 core::string& className);
// Null removes the hook.
void SetScriptBehaviourClassNameFunction(ScriptBehaviourClassNameFunction function);

// Fills the object from the object with the local id of the file (SerializedFile::ReadObject):
// false when the file does not hold that local id or cannot read it whole.
bool ReadObjectFromFile(SerializedFile& file, int64_t localId, int readMode, bool loadedFromFile,
                        const TypeTree** outTypeTree, bool* outLayoutChanged, Object& object);

// Describes the whole object: the root "Base" of the object's class with its fields below.
void GenerateObjectTypeTree(Object& object, TypeTreeTransfer& transfer);
// The same into a tree made for the purpose.
void GenerateObjectTypeTree(Object& object, TypeTree& tree, uint32_t transferFlags);
// Reads the whole object through a checked read set up over its stored tree.
void TransferObjectCheckedRead(Object& object, CheckedReadTransfer& transfer);

// Logs the mismatch of an object read from a file, naming the stored class (or, for a script
// behaviour, its script when known).
void ReportObjectLayoutMismatch(const Object& object, int32_t classId, int64_t bytesRead, int64_t expectedBytes);
