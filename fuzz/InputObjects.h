#pragma once

// For the targets that load whole files through the player: the player's engine started in a
// data folder of the run's own, the objects that exist then (the engine's own) noted, and after
// each input every other object deleted, so that nothing one input made lives on into the next.
// Each input runs with a persistent manager of its own, made after BeginInput and destroyed after
// DeleteWhatTheInputMade. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

class InputObjects
{
public:
    // Notes the objects that exist now as the engine's own.
    void NoteEngineObjects()
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, true);
        for (Object* object : objects)
            m_EngineObjects.insert(object->GetInstanceID());
    }

    // Before an input: marks where its run-time ids will start.
    void BeginInput() { m_RuntimeMark = Object::NewInstanceId(); }

    // What a load left that its unload does not take: objects that are no game objects, and
    // transforms or components a damaged file left without one. The input's objects are those of
    // the ids it used: the persistent manager's (positive, from the first on, as each input has a
    // manager of its own) and the run-time ids below the mark. Looking them up is quicker than a
    // walk over the whole object table, which a large input leaves large. Transforms go deepest
    // first, so each leaves its father's list before the father goes.
    void DeleteWhatTheInputMade() const
    {
        const int32_t runtimeEnd = Object::NewInstanceId();
        PersistentManager* manager = GetPersistentManagerPtr();
        const int32_t fileEnd = manager != nullptr ? manager->InstanceIdFromPathAndLocalId("virel-fuzz-probe", 1) : 0;
        dynamic_array<Transform*> transforms(kMemTempAlloc);
        dynamic_array<int32_t> others(kMemTempAlloc);
        const auto note = [&](int32_t id)
        {
            Object* object = Object::IDToPointer(id);
            if (object == nullptr || m_EngineObjects.count(id) != 0)
                return;
            if (Transform* transform = dynamic_cast<Transform*>(object))
                transforms.push_back(transform);
            else
                others.push_back(id);
        };
        for (int32_t id = 1; id < fileEnd; ++id)
            note(id);
        for (int32_t id = m_RuntimeMark - 2; id > runtimeEnd; id -= 2)
            note(id);
        std::stable_sort(transforms.begin(), transforms.end(),
                         [](const Transform* a, const Transform* b) { return a->GetDepth() > b->GetDepth(); });
        dynamic_array<int32_t> ids(kMemTempAlloc);
        for (Transform* transform : transforms)
            ids.push_back(transform->GetInstanceID());
        for (int32_t id : ids)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        for (int32_t id : others)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        // Nothing else may live on: an object of another id would be one the input made that
        // this walk does not know of. Only then is the whole table walked, to be sure.
        if (Object::GetRegisteredObjectCount() != m_EngineObjects.size())
        {
            dynamic_array<Object*> objects(kMemTempAlloc);
            Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, false);
            for (Object* object : objects)
                FuzzCheck(m_EngineObjects.count(object->GetInstanceID()) != 0);
        }
    }

private:
    std::set<int32_t> m_EngineObjects;
    int32_t m_RuntimeMark = 0;
};

// For LLVMFuzzerInitialize: starts the runtime and the engine without graphics, silences the
// console, makes the data folder the current directory and notes the engine's objects. Answers
// the folder.
inline std::string StartFuzzedPlayer(int* argc, char*** argv, const char* folderName, InputObjects& objects)
{
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(*argc, const_cast<const char**>(*argv));
    FuzzCheck(InitializeEngine());
    SetConsoleHook(&SilenceFuzzedConsole);
    const std::string folder = MakeFuzzFolder(folderName);
    GetFileSystem()->SetCurrentDirectory(folder.c_str());
    objects.NoteEngineObjects();
    return folder;
}
