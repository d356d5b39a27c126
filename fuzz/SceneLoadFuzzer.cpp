// Feeds arbitrary bytes as the scene file "level0" of a data folder and loads the scene
// synchronously through the scene manager, as the player loads a scene of its build: read on
// the loading thread, integrated, activated (the previous world unloaded, the objects woken).
// Then everything the input made is destroyed and the persistent manager starts afresh. A load
// may log; it must not crash, leak or hang.
//
// Speed: 8 inputs a second before the hash tables' bucket walks were left out of the coverage
// (fuzz/coverage-ignorelist.txt) and the data folder moved to memory, 22 after; most of what is
// left is the unload's walks over the object table, which are the engine's. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/InputObjects.h"

#include <cstdint>
#include <string>

namespace
{
const char kSceneFile[] = "level0";
std::string s_Folder;
InputObjects s_InputObjects;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    s_Folder = StartFuzzedPlayer(argc, argv, "scene", s_InputObjects);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteFuzzFile(s_Folder + "/" + kSceneFile, data, size);
    s_InputObjects.BeginInput();
    CreatePersistentManager();
    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    FuzzCheck(manager != nullptr);
    SceneRecord* scene = manager->LoadSceneSync(core::string("Assets/Fuzz.scene"), core::string(kSceneFile),
                                                core::string(), nullptr, 0, LoadSceneOperation::kLoadSingle);
    FuzzCheck(scene != nullptr && scene->IsLoaded());
    UnloadPreviousWorld();
    s_InputObjects.DeleteWhatTheInputMade();
    DestroyPersistentManager();
    return 0;
}
