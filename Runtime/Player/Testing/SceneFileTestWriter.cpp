/*
 * Builds live game objects and transforms from a plain list, links them by hand, serializes them
 * into memory and writes those bytes to disk. The objects exist just for the call: whether or not
 * writing worked, they are unlinked and deleted before it returns.
 */
#include "Runtime/Player/Testing/SceneFileTestWriter.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Transform/Transform.h"

#include <cstdio>

bool WriteSceneFile(const std::string& path, const std::vector<SceneFileObject>& objects)
{
    PersistentManager& manager = GetPersistentManager();
    std::vector<ObjectWriteEntry> entries;
    std::vector<GameObject*> gameObjects;
    std::vector<Transform*> transforms;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // Object 0 takes ids 1 and 2, object 2 takes 5 and 6.
        const int64_t localId = static_cast<int64_t>(2 * i + 1);
        GameObject* go = Object::Produce<GameObject>(manager.InstanceIdFromPathAndLocalId(path.c_str(), localId));
        Transform* transform =
            Object::Produce<Transform>(manager.InstanceIdFromPathAndLocalId(path.c_str(), localId + 1));
        go->SetName(objects[i].name.c_str());
        go->SetActiveFlagInternal(true);
        go->AddComponentInternal(transform);
        const int parent = objects[i].parent;
        // The transforms made so far are those before i, so a parent must come earlier in the
        // list; with another index the object stays a root.
        if (parent >= 0 && static_cast<size_t>(parent) < transforms.size())
        {
            transform->SetFatherInternal(transforms[parent]);
            transforms[parent]->GetChildrenInternal().push_back(transform);
        }
        gameObjects.push_back(go);
        transforms.push_back(transform);
        entries.push_back({localId, go});
        entries.push_back({localId + 1, transform});
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bool written =
        WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), ObjectWritingOptions(), bytes);
    if (written)
    {
        FILE* stream = std::fopen(path.c_str(), "wb");
        written = stream != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
        // The close stands first so that it runs even after a short write; it can fail too, when
        // buffered bytes cannot be written.
        if (stream != nullptr)
            written = std::fclose(stream) == 0 && written;
    }
    // The links were set by hand; cut, each object goes on its own.
    for (Transform* transform : transforms)
    {
        transform->GetChildrenInternal().clear();
        transform->SetFatherInternal(nullptr);
        Object::Delete(transform);
    }
    for (GameObject* go : gameObjects)
    {
        // Its transform is already deleted, so the list must drop that pointer before the game
        // object goes.
        go->GetComponentListInternal().clear();
        Object::Delete(go);
    }
    return written;
}
