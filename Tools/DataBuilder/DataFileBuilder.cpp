/*
 * Makes engine objects under instance ids derived from the file's name and their local ids, and
 * keeps a list of them that serves both writing and teardown. The two basic add calls check the
 * local id, make the object and append an entry; the helpers for game objects, behaviours and
 * scripts are built on them. Write turns the entries into bytes in memory, and WriteToFolder puts
 * those bytes on disk.
 */
#include "Tools/DataBuilder/DataFileBuilder.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Managers put themselves into the manager table when made; the table must not keep one that
// is gone.
void ForgetManager(Object* object)
{
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
    {
        if (GetManagerFromTable(slot) == object)
            SetManagerInTable(slot, nullptr);
    }
}
} // namespace

DataFileBuilder::DataFileBuilder(const char* name) : m_Name(name, kMemString), m_Entries(kMemString) {}

DataFileBuilder::~DataFileBuilder()
{
    // Game objects first, the latest made first, so children go before their fathers; each takes
    // its components, which are taken out of its list before they are deleted.
    for (size_t i = m_Entries.size(); i-- > 0;)
    {
        // Looked up by instance id instead of through the entry's pointer, which would dangle if
        // the object had been deleted meanwhile. An id that no longer resolves gives null and is
        // skipped.
        GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(InstanceIdOf(m_Entries[i].localId)));
        if (go == nullptr)
            continue;
        for (size_t c = go->GetComponentCount(); c-- > 0;)
        {
            // The reference is taken before the erase removes the list's entry. Counting down
            // means an erase does not shift the components still to be visited.
            Virel::Component* component = &go->GetComponentAtIndex(c);
            go->GetComponentListInternal().erase(go->GetComponentListInternal().begin() + c);
            Object::Delete(component);
        }
        Object::Delete(go);
    }
    // The second pass deletes what is left, such as assets, managers and components that were not
    // on a game object. Entries deleted in the first pass no longer resolve.
    for (size_t i = m_Entries.size(); i-- > 0;)
    {
        if (Object* object = Object::IDToPointer(InstanceIdOf(m_Entries[i].localId)))
        {
            ForgetManager(object);
            Object::Delete(object);
        }
    }
}

int32_t DataFileBuilder::InstanceIdOf(int64_t localId) const
{
    // The id depends on the file name and local id alone, so a reference can be set up before its
    // target is made.
    return GetPersistentManager().InstanceIdFromPathAndLocalId(m_Name.c_str(), localId);
}

bool DataFileBuilder::CheckFreeLocalId(int64_t localId) const
{
    if (localId < 1)
    {
        ErrorStringMsg("%s: local id %lld is below 1.", m_Name.c_str(), static_cast<long long>(localId));
        return false;
    }
    for (const ObjectWriteEntry& entry : m_Entries)
    {
        if (entry.localId == localId)
        {
            ErrorStringMsg("%s: local id %lld is taken already.", m_Name.c_str(), static_cast<long long>(localId));
            return false;
        }
    }
    return true;
}

Object* DataFileBuilder::AddMade(int64_t localId, Object* (*make)(int32_t instanceId))
{
    // Checked before make runs, so that no second object is registered under an instance id
    // already in use.
    if (!CheckFreeLocalId(localId))
        return nullptr;
    Object* object = make(InstanceIdOf(localId));
    if (object == nullptr)
    {
        ErrorStringMsg("%s: no object could be made at local id %lld.", m_Name.c_str(),
                       static_cast<long long>(localId));
        return nullptr;
    }
    // Entered after success alone: a refused object leaves its local id free and is not written.
    m_Entries.push_back(ObjectWriteEntry{localId, object});
    return object;
}

Object* DataFileBuilder::Add(int32_t persistentTypeId, int64_t localId)
{
    if (!CheckFreeLocalId(localId))
        return nullptr;
    Object* object = Object::Produce(persistentTypeId, InstanceIdOf(localId));
    if (object == nullptr)
    {
        ErrorStringMsg("%s: no object of class %d could be made.", m_Name.c_str(), int(persistentTypeId));
        return nullptr;
    }
    m_Entries.push_back(ObjectWriteEntry{localId, object});
    return object;
}

GameObject* DataFileBuilder::AddGameObject(const char* name, int64_t gameObjectId, int64_t transformId,
                                           GameObject* father, bool rect)
{
    GameObject* go = Add<GameObject>(gameObjectId);
    if (go == nullptr)
        return nullptr;
    Transform* transform = rect ? Add<UI::RectTransform>(transformId) : Add<Transform>(transformId);
    if (transform == nullptr)
        return nullptr;
    go->SetName(name);
    go->AddComponentInternal(transform);
    if (father != nullptr)
    {
        // A father without a transform leaves the new object at the root. The local position,
        // rotation and scale are kept, not recomputed from the world ones.
        if (Transform* fatherTransform = father->QueryComponent<Transform>())
            transform->SetParent(fatherTransform, kSetParentKeepLocal);
    }
    // Stored active; the activation runs when the scene is loaded.
    go->SetActiveFlagInternal(true);
    return go;
}

MonoBehaviour* DataFileBuilder::AddBehaviour(GameObject& owner, int64_t localId, const MonoScript& script)
{
    MonoBehaviour* behaviour = Add<MonoBehaviour>(localId);
    if (behaviour == nullptr)
        return nullptr;
    owner.AddComponentInternal(behaviour);
    behaviour->SetScript(script.GetInstanceID());
    return behaviour;
}

MonoScript* DataFileBuilder::AddScript(int64_t localId, const char* assembly, const char* nameSpace,
                                       const char* className)
{
    MonoScript* script = Add<MonoScript>(localId);
    // Init takes the class name first and the assembly last, the reverse of this method's own
    // order. All three are strings, so the compiler would not notice a swap.
    if (script != nullptr)
        script->Init(className, nameSpace, assembly);
    return script;
}

bool DataFileBuilder::Write(dynamic_array<uint8_t>& out) const
{
    ObjectWritingOptions options;
    options.describeScriptType = &DescribeScriptObjectType;
    // The files are a player's data, as a build writes them.
    options.transferFlags |= kTransferBuildingPlayerData;
    return WriteEntries(m_Entries.data(), m_Entries.size(), options, out);
}

bool DataFileBuilder::WriteEntries(const ObjectWriteEntry* entries, size_t count, const ObjectWritingOptions& options,
                                   dynamic_array<uint8_t>& out) const
{
    if (!WriteObjectsToSerializedFile(m_Name.c_str(), entries, count, options, out))
    {
        ErrorStringMsg("%s could not be written.", m_Name.c_str());
        return false;
    }
    return true;
}

bool DataFileBuilder::WriteToFolder(const char* folder) const
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // The whole file is made in memory before the target is opened, because opening it for writing
    // empties it.
    if (!Write(bytes))
        return false;
    const core::string path = JoinPath(core::string(folder, kMemString), m_Name);
    return WriteBytesToFile(path.c_str(), bytes.data(), bytes.size());
}

bool WriteBytesToFile(const char* path, const void* bytes, size_t size)
{
    FILE* stream = std::fopen(path, "wb");
    if (stream == nullptr)
    {
        ErrorStringMsg("%s cannot be written: %s", path, std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, stream) == size;
    // Closing flushes what is still buffered, so a full disk may show up here although fwrite
    // succeeded. The stream is closed after a short write too. With size 0 both counts are 0 and
    // an empty file is a success.
    const bool closed = std::fclose(stream) == 0;
    if (!written || !closed)
    {
        ErrorStringMsg("%s could not be written completely.", path);
        return false;
    }
    return true;
}
