// Feeds arbitrary bytes as the stored fields of each of the bowling game's script components, the
// way a scene's script components are read: for every component class of the game's image, one
// component of it reads the bytes with the streamed read, another with the checked read against
// the class's current tree (so former field names and converted types are taken). Each sits on
// an inactive game object, so none of its script methods runs: an exception escaping one of
// those ends the program by the scripting rules, and the game's components expect the references
// a scene gives them. What a component read is written again and read into a fresh component,
// whose writing must give the same bytes: nothing read is lost on the way back. A read may log;
// nothing may crash, leak, hang or touch memory outside its buffers.
//
// Speed: 14 inputs a second before each class's script record was kept for the run (every
// input built each class's record and field commands again), 41 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Managed/Game/GameScripts.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "fuzz/UIFuzzSession.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
struct GameSession
{
    std::vector<OzmirtClass*> classes;
    std::vector<TypeTree*> trees;
};
GameSession* s_Game = nullptr;

void ReadStreamed(MonoBehaviour& behaviour, const uint8_t* data, size_t size)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr)
        return;
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    TransferScriptFields(transfer, instance, behaviour.GetManagedClass(), nullptr);
    transfer.GetCursor().Close();
}

void ReadChecked(MonoBehaviour& behaviour, const TypeTree& tree, const uint8_t* data, size_t size)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr)
        return;
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
    transfer.BeginTransfer("Base", ManagedRuntime::GetClassName(behaviour.GetManagedClass()), nullptr, true);
    TransferScriptFields(transfer, instance, behaviour.GetManagedClass(), nullptr);
    transfer.EndTransfer();
    transfer.EndRead();
}

std::vector<uint8_t> Written(MonoBehaviour& behaviour)
{
    std::vector<uint8_t> bytes;
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr)
        return bytes;
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    TransferScriptFields(transfer, instance, behaviour.GetManagedClass(), nullptr);
    transfer.GetCursor().Finish();
    bytes.resize(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    uifuzz::Start(argc, argv);
    OzmirtImage* image = ozmirt_image_loaded(Bowling::kAssembly);
    FuzzCheck(image != nullptr);
    s_Game = new GameSession();
    GameObject* describer = uifuzz::NewGameObject("Describer");
    for (int i = 0; i < ozmirt_image_get_class_count(image); ++i)
    {
        OzmirtClass* klass = ozmirt_image_get_class(image, i);
        if (klass == nullptr || !ozmirt_class_is_subclass_of(klass, VirelEngine::MonoBehaviour::s_Class, 0))
            continue;
        uifuzz::KeepScriptCache(klass);
        s_Game->classes.push_back(klass);
        s_Game->trees.push_back(uifuzz::TreeOf(*describer, klass));
    }
    FuzzCheck(!s_Game->classes.empty());
    DestroyObjectImmediate(describer);
    uifuzz::ReleaseDestroyedWrappers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < s_Game->classes.size(); ++i)
        for (bool checked : {false, true})
        {
            GameObject* go = uifuzz::NewGameObject("Fuzzed");
            go->SetActive(false);
            MonoBehaviour* component = uifuzz::AddComponent(*go, s_Game->classes[i]);
            if (checked)
                ReadChecked(*component, *s_Game->trees[i], data, size);
            else
                ReadStreamed(*component, data, size);
            const std::vector<uint8_t> written = Written(*component);
            MonoBehaviour* again = uifuzz::AddComponent(*go, s_Game->classes[i]);
            ReadStreamed(*again, written.data(), written.size());
            FuzzCheck(Written(*again) == written);
            DestroyObjectImmediate(go);
        }
    uifuzz::ReleaseDestroyedWrappers();
    return 0;
}
