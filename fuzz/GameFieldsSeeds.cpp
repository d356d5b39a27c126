// Writes the seeds of the game fields fuzz target: the stored fields of each game component
// class's fresh component ("<class>"), as the streamed write writes them, the form both reads
// take. A class that stores nothing has no seed.

#include "Managed/Game/GameScripts.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "fuzz/SeedWriter.h"
#include "fuzz/UIFuzzSession.h"

#include <vector>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    uifuzz::Start(&argc, &argv);
    OzmirtImage* image = ozmirt_image_loaded(Bowling::kAssembly);
    if (image == nullptr)
        return 1;
    GameObject* go = uifuzz::NewGameObject("Seeds");
    bool ok = true;
    for (int i = 0; i < ozmirt_image_get_class_count(image); ++i)
    {
        OzmirtClass* klass = ozmirt_image_get_class(image, i);
        if (klass == nullptr || !ozmirt_class_is_subclass_of(klass, VirelEngine::MonoBehaviour::s_Class, 0))
            continue;
        MonoBehaviour* component = uifuzz::AddComponent(*go, klass);
        BlockMemoryCacheWriter writer(kMemTempAlloc);
        BinaryWriteTransfer transfer(0);
        transfer.GetCursor().Open(writer);
        TransferScriptFields(transfer, component->GetInstance(), klass, nullptr);
        transfer.GetCursor().Finish();
        std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
        if (bytes.empty())
            continue;
        writer.CopyTo(bytes.data());
        ok = WriteSeed(folder, ozmirt_class_get_name(klass), bytes) && ok;
    }
    DestroyObjectImmediate(go);
    uifuzz::ReleaseDestroyedWrappers();
    return ok ? 0 : 1;
}
