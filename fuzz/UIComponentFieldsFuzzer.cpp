// Feeds arbitrary bytes as the stored fields of each UI component class, the way a scene's script
// components are read: for every class of the session's list, one component of it reads the
// bytes with the streamed read, another with the checked read against the class's current tree
// (so former field names and converted types are taken). Each sits on an inactive game object
// beside an event hub of default fields (an input module needs one); the object is then
// activated, which runs the components' Awake and OnEnable, and two frames run (the hub's Update
// picks and runs its module; every other component's Update runs too) before the object is
// destroyed. A read may log, and so may the components; nothing may crash, leak, hang or touch
// memory outside its buffers, and no hub or raycaster may stay registered once its object is gone.

#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "fuzz/UIFuzzSession.h"

#include <cstddef>
#include <cstdint>

namespace
{
using uifuzz::Session;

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

void Frame(Session& session, GameObject& go)
{
    session.clock += 1.0 / 60.0;
    session.time->UpdateFrameTime();
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(&go.GetComponentAtIndex(i)))
            if (behaviour->GetEnabled())
                behaviour->CallMethodByName("Update");
    if (InputManager* input = GetInputManager())
        input->EndFrame();
}

void ReadAndRun(Session& session, size_t index, bool checked, const uint8_t* data, size_t size)
{
    OzmirtClass* klass = session.classes[index];
    GameObject* go = uifuzz::NewGameObject("Fuzzed");
    go->SetActive(false);
    if (klass != session.hub)
        uifuzz::AddComponent(*go, session.hub);
    MonoBehaviour* component = uifuzz::AddComponent(*go, klass);
    if (checked)
        ReadChecked(*component, *session.trees[index], data, size);
    else
        ReadStreamed(*component, data, size);
    go->SetActive(true);
    Frame(session, *go);
    Frame(session, *go);
    DestroyObjectImmediate(go);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    uifuzz::Start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Session& session = uifuzz::Get();
    for (size_t i = 0; i < session.classes.size(); ++i)
        for (bool checked : {false, true})
            ReadAndRun(session, i, checked, data, size);
    FuzzCheck(VirelEngineUI::UIEventHub::EnabledHubs()->size == 0);
    FuzzCheck(VirelEngineUI::RaycasterRegistry::Raycasters()->size == 0);
    return 0;
}
