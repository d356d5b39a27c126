// Feeds arbitrary bytes as the scene file "level0" of a data folder and loads the scene
// synchronously through the scene manager, as the player loads a scene of its build: read on
// the loading thread, integrated, activated (the previous world unloaded, the objects woken).
// Then everything the input made is destroyed and the persistent manager starts afresh. A load
// may log; it must not crash, leak or hang.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
const char kSceneFile[] = "level0";
std::string s_Folder;
// The objects that exist before any input: the engine's own.
std::set<int32_t> s_EngineObjects;

bool SilenceConsole(int, const char*, va_list)
{
    return false;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void WriteInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen((s_Folder + "/" + kSceneFile).c_str(), "wb");
    Check(file != nullptr);
    if (size > 0)
        Check(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
}

// What a load left that its unload does not take: objects that are no game objects, and
// transforms or components a damaged file left without one. Transforms go deepest first, so
// each leaves its father's list before the father goes.
void DeleteWhatTheInputMade()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, true);
    dynamic_array<Transform*> transforms(kMemTempAlloc);
    dynamic_array<int32_t> others(kMemTempAlloc);
    for (Object* object : objects)
    {
        if (s_EngineObjects.count(object->GetInstanceID()) != 0)
            continue;
        if (Transform* transform = dynamic_cast<Transform*>(object))
            transforms.push_back(transform);
        else
            others.push_back(object->GetInstanceID());
    }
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
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(*argc, const_cast<const char**>(*argv));
    Check(InitializeEngine());
    SetConsoleHook(&SilenceConsole);
    char pattern[] = "/tmp/virel-scene-fuzz.XXXXXX";
    Check(mkdtemp(pattern) != nullptr);
    s_Folder = pattern;
    GetFileSystem()->SetCurrentDirectory(s_Folder.c_str());
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, true);
    for (Object* object : objects)
        s_EngineObjects.insert(object->GetInstanceID());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteInput(data, size);
    CreatePersistentManager();
    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    Check(manager != nullptr);
    SceneRecord* scene = manager->LoadSceneSync(core::string("Assets/Fuzz.scene"), core::string(kSceneFile),
                                                core::string(), nullptr, 0, LoadSceneOperation::kLoadSingle);
    Check(scene != nullptr && scene->IsLoaded());
    UnloadPreviousWorld();
    DeleteWhatTheInputMade();
    DestroyPersistentManager();
    return 0;
}
