// Feeds arbitrary bytes as a player's data folder: a little-endian 32-bit length, that many bytes
// as "globalgamemanagers" and the rest as "globalgamemanagers.assets". The global managers are
// read the way the player starts: the first ones, then, when those loaded, the remaining ones
// with the preload data and the assets of the second file. A failed step must say why; a step
// that succeeds must leave the managers it promises in their slots. Then the slots get back what
// the engine had in them, everything the input made is destroyed and the persistent manager starts afresh. A read may
// log; it must not crash, leak or hang.
//
// Speed: 133 inputs a second before the data folder moved to memory and the hash tables'
// bucket walks were left out of the coverage (fuzz/coverage-ignorelist.txt), 635 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/InputObjects.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
const char kManagersFile[] = "globalgamemanagers";
const char kAssetsFile[] = "globalgamemanagers.assets";
std::string s_Folder;
InputObjects s_InputObjects;
GameManager* s_EngineManagers[ManagerContext::kManagerCount] = {};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    s_Folder = StartFuzzedPlayer(argc, argv, "globalmanagers", s_InputObjects);
    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        s_EngineManagers[slot] = GetManagerFromTableUnchecked(slot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t managersSize = 0;
    for (size_t i = 0; i < 4 && i < size; ++i)
        managersSize |= static_cast<size_t>(data[i]) << (8 * i);
    const size_t start = size < 4 ? size : 4;
    if (managersSize > size - start)
        managersSize = size - start;
    const std::string managers = s_Folder + "/" + kManagersFile;
    const std::string assets = s_Folder + "/" + kAssetsFile;
    WriteFuzzFile(managers, data + start, managersSize);
    WriteFuzzFile(assets, data + start + managersSize, size - start - managersSize);

    s_InputObjects.BeginInput();
    CreatePersistentManager();
    const core::string first = LoadFirstGlobalManagers(managers.c_str());
    if (first.empty())
    {
        // Their classes are in every build: a first part that loaded has them all.
        for (int slot :
             {ManagerContext::kPlayerSettings, ManagerContext::kInputManager, ManagerContext::kBuildSettings})
            FuzzCheck(GetManagerFromTable(slot) != nullptr);
        LoadRemainingGlobalManagers(managers.c_str(), assets.c_str());
    }

    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
        SetManagerInTable(slot, s_EngineManagers[slot]);
    s_InputObjects.DeleteWhatTheInputMade();
    DestroyPersistentManager();
    return 0;
}
