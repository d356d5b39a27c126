// Writes the seeds of the UI component fields fuzz target: the stored fields of each class's
// fresh component ("<class>"), as the streamed write writes them, the form both reads take. A
// class that stores nothing has no seed.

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
    uifuzz::Session& session = uifuzz::Get();
    GameObject* go = uifuzz::NewGameObject("Seeds");
    bool ok = true;
    for (size_t i = 0; i < session.classes.size(); ++i)
    {
        MonoBehaviour* component = uifuzz::AddComponent(*go, session.classes[i]);
        BlockMemoryCacheWriter writer(kMemTempAlloc);
        BinaryWriteTransfer transfer(0);
        transfer.GetCursor().Open(writer);
        TransferScriptFields(transfer, component->GetInstance(), session.classes[i], nullptr);
        transfer.GetCursor().Finish();
        std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
        if (bytes.empty())
            continue;
        writer.CopyTo(bytes.data());
        ok = WriteSeed(folder, ozmirt_class_get_name(session.classes[i]), bytes) && ok;
    }
    DestroyObjectImmediate(go);
    uifuzz::ReleaseDestroyedWrappers();
    return ok ? 0 : 1;
}
