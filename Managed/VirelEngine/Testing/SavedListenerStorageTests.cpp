/*
 * Checks that a listener saved in an event survives serialization and still works. An event is
 * filled by hand, written into memory blocks through the script-field transfer, read back into a
 * second event, compared field by field and finally raised. The fixture adds garbage-collector
 * handles to the native bindings set-up, so the events stay alive for the whole test.
 */
#include "Managed/VirelEngine/SavedListeners.h"

#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include <gtest/gtest.h>

using namespace virelenginetest;
using namespace VirelEngine::Events;

namespace
{
class SavedListenerStorage : public NativeBindingsTest
{
protected:
    // The object is allocated first and constructed by a separate call; the handle is taken in
    // between, so the event is already held while its constructor runs. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    PlainEvent* NewEvent()
    {
        PlainEvent* event = reinterpret_cast<PlainEvent*>(ozmirt_object_new(PlainEvent::s_Class));
        handles.push_back(ozmirt_gchandle_new(&event->base.header, 0));
        EXPECT_EQ(nullptr, Call(PlainEvent::s_Class, ".ctor", event).exception);
        return event;
    }
    void TearDown() override
    {
        for (uint32_t handle : handles)
            ozmirt_gchandle_free(handle);
        NativeBindingsTest::TearDown();
    }
    std::vector<uint32_t> handles;
};

// Written with the engine's script-field writer and read back into a new event, the saved
// listener keeps its target, method, mode, argument and state, and the read event resolves it.
TEST_F(SavedListenerStorage, AStoredListenerReadBackCallsItsTargetAtTheFirstRaise)
{
    GameObject* go = MakeGameObject("listener target");
    PlainEvent* source = NewEvent();
    SavedListenerCall* call = SavedListenerCall::New();
    call->target = reinterpret_cast<VirelEngine::Object*>(Managed(go));
    call->methodName = ozmirt_string_new("SetActive");
    call->mode = kBoolArgument;
    call->callState = kCallOn;
    call->arguments->boolArgument = false;
    // Written out with version and culture on purpose: the check at the end expects only the class
    // and assembly name to remain.
    call->arguments->objectArgumentTypeName =
        ozmirt_string_new("VirelEngine.GameObject, VirelEngine.CoreModule, Version=0.0.0.0, Culture=neutral");
    // The call goes straight into the saved list, so the test does not depend on any method for
    // adding listeners.
    ManagedListAppend(source->base.savedCalls->calls, &call->header);

    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, &source->base.header, PlainEvent::s_Class, nullptr);
    // Writing is finished before the length is taken, since that length bounds what the reader may
    // consume.
    ASSERT_TRUE(write.GetCursor().Finish());
    const uint64_t length = writer.GetFileLength();
    MemoryCacherReadBlocks reader(writer.GetBlocks(), length, BlockMemoryCacheWriter::kBlockSize);
    BinaryReadTransfer read(0);
    read.GetCursor().Open(reader, 0, length);
    // A second, fresh event receives the data, so what is compared below can only come from the
    // stored bytes.
    PlainEvent* event = NewEvent();
    TransferScriptFields(read, &event->base.header, PlainEvent::s_Class, nullptr);
    ASSERT_FALSE(read.HasError());
    ASSERT_EQ(1, event->base.savedCalls->calls->size);
    SavedListenerCall* stored = reinterpret_cast<SavedListenerCall*>(ManagedListAt(event->base.savedCalls->calls, 0));
    // Compares the references themselves: the stored target must lead back to the same script
    // object, not to an equal copy.
    EXPECT_EQ(call->target, stored->target);
    EXPECT_EQ("SetActive", Utf8(stored->methodName));
    EXPECT_EQ(kBoolArgument, stored->mode);
    EXPECT_EQ(kCallOn, stored->callState);
    // The type name was tidied before it was written.
    EXPECT_EQ("VirelEngine.GameObject, VirelEngine.CoreModule", Utf8(stored->arguments->objectArgumentTypeName));

    // The object has to be active beforehand; only then does its being inactive after the raise
    // show that SetActive ran with the stored argument, false.
    ASSERT_TRUE(go->IsActive());
    EXPECT_EQ(nullptr, Call(PlainEvent::s_Class, "Raise", event).exception);
    EXPECT_FALSE(go->IsActive());
}
} // namespace
