#pragma once
// One serialized file of a data folder, made of engine objects and written through the engine's
// own object writer. The file is named as the player opens it, relative to the data folder
// ("globalgamemanagers", "level0", "sharedassets0.assets"); every object is made with the
// persistent manager's instance id for (that name, its local id), so references between the
// files of one data folder are stored as the player reads them. Script components are stored
// with their script's identity and, when their class resolves, their script fields.
//
// Threads: main thread, with the engine's classes registered and the persistent manager
// created. Ownership: the builder owns what it made and deletes it when destroyed (game objects
// with their components, children before their fathers); keep every builder of a folder alive
// until all of them are written, as a script component's file reads its script asset's identity
// while it is written. Failure: a repeated local id, a local id below 1 or a class that cannot
// be made logs an error and answers null; a refused write logs and answers false, leaving any
// file of the name as it was.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Persistent/ObjectWriting.h"

#include <cstdint>

class GameObject;
class MonoBehaviour;
class MonoScript;
class Object;
class Transform;

class DataFileBuilder
{
public:
    explicit DataFileBuilder(const char* name);
    ~DataFileBuilder();
    DataFileBuilder(const DataFileBuilder&) = delete;
    DataFileBuilder& operator=(const DataFileBuilder&) = delete;

    const core::string& GetName() const { return m_Name; }
    // The instance id of the object at the local id of this file (made or not).
    int32_t InstanceIdOf(int64_t localId) const;

    // An object of the class (persistent class id) at the local id.
    Object* Add(int32_t persistentTypeId, int64_t localId);
    template <typename T> T* Add(int64_t localId) { return static_cast<T*>(Add(T::kPersistentTypeID, localId)); }
    // An object the caller makes, for a class whose factory does not make what is to be written:
    // make receives the instance id to register the object with and answers it (null: refused).
    Object* AddMade(int64_t localId, Object* (*make)(int32_t instanceId));
    // An active game object with its transform (at transformId; a RectTransform when rect),
    // under father when given.
    GameObject* AddGameObject(const char* name, int64_t gameObjectId, int64_t transformId, GameObject* father = nullptr,
                              bool rect = false);
    // A script component of the script asset on the game object.
    MonoBehaviour* AddBehaviour(GameObject& owner, int64_t localId, const MonoScript& script);
    // A script asset naming its class.
    MonoScript* AddScript(int64_t localId, const char* assembly, const char* nameSpace, const char* className);

    const dynamic_array<ObjectWriteEntry>& GetEntries() const { return m_Entries; }

    // The file's bytes (type trees stored, script components described), replacing out; false
    // when the writer refused.
    bool Write(dynamic_array<uint8_t>& out) const;
    // Some of the file's objects, written as the file with the options given (a file of another
    // form: no type trees, other transfer flags).
    bool WriteEntries(const ObjectWriteEntry* entries, size_t count, const ObjectWritingOptions& options,
                      dynamic_array<uint8_t>& out) const;
    // The file at folder/name.
    bool WriteToFolder(const char* folder) const;

private:
    // False (logged) for a local id below 1 or one taken already.
    bool CheckFreeLocalId(int64_t localId) const;

    core::string m_Name;
    dynamic_array<ObjectWriteEntry> m_Entries;
};

// Writes size bytes as the file at path (replacing it); false, with an error logged, when it
// cannot be written.
bool WriteBytesToFile(const char* path, const void* bytes, size_t size);
