/*
 * Checks that the saved listeners of a script event survive storage and still call their target
 * when the event is raised. The fixture builds an event with one listener that calls SetActive on
 * a game object, sends it through the binary script-field writer and reader, and raises the
 * result, so the game object's active state shows whether the call arrived and with which
 * argument. A second group of native structs writes the same data under older field names together
 * with a type tree, and the checked reader maps it onto the present fields.
 */
#include "Managed/VirelEngine/SavedListeners.h"

#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine::Events;

namespace
{
// Makes events and owns the handles that keep them alive; the tests hold plain pointers, which are
// good only until TearDown.
class SavedListenerStorage : public NativeBindingsTest
{
protected:
    // Takes the handle before the constructor runs, so the event is already held while managed
    // code executes. The constructor must run, since the helpers reach straight through savedCalls
    // to its list. EXPECT is used because gtest's ASSERT can't return from a function that has a
    // result.
    PlainEvent* NewEvent()
    {
        PlainEvent* event = reinterpret_cast<PlainEvent*>(ozmirt_object_new(PlainEvent::s_Class));
        handles.push_back(ozmirt_gchandle_new(&event->base.header, 0));
        EXPECT_EQ(nullptr, Call(PlainEvent::s_Class, ".ctor", event).exception);
        return event;
    }
    // Gives the handles back before the base fixture takes down its own part.
    void TearDown() override
    {
        for (uint32_t handle : handles)
            ozmirt_gchandle_free(handle);
        NativeBindingsTest::TearDown();
    }
    // A new event with one saved listener calling SetActive on the game object with a bool.
    PlainEvent* NewSetActiveEvent(GameObject* go, SavedListenerCall*& call)
    {
        // The listener is also handed out through the reference parameter, so a test can compare
        // it with what was read back or damage it before the raise.
        PlainEvent* event = NewEvent();
        call = SavedListenerCall::New();
        call->target = reinterpret_cast<VirelEngine::Object*>(Managed(go));
        call->methodName = ozmirt_string_new("SetActive");
        call->mode = kBoolArgument;
        call->callState = kCallOn;
        // False makes the effect visible: raising the event switches an active game object off.
        call->arguments->boolArgument = false;
        // The name carries a version and a culture on purpose, so that a test can see them dropped
        // on the way through storage.
        call->arguments->objectArgumentTypeName =
            ozmirt_string_new("VirelEngine.GameObject, VirelEngine.CoreModule, Version=0.0.0.0, Culture=neutral");
        ManagedListAppend(event->base.savedCalls->calls, &call->header);
        return event;
    }
    // The event written with the engine's script-field writer and read back into a new event.
    PlainEvent* WrittenAndReadBack(PlainEvent* source)
    {
        // Writes the source into memory blocks and reads those into a freshly constructed event,
        // so whatever listeners the result holds came from the stored bytes.
        BlockMemoryCacheWriter writer(kMemTempAlloc);
        BinaryWriteTransfer write(0);
        write.GetCursor().Open(writer);
        TransferScriptFields(write, &source->base.header, PlainEvent::s_Class, nullptr);
        EXPECT_TRUE(write.GetCursor().Finish());
        // The length is taken after Finish has ended the write, because it bounds what the reader
        // may consume.
        const uint64_t length = writer.GetFileLength();
        // The reader works on the writer's blocks and so must be given the writer's block size;
        // the writer is declared first and outlives it.
        MemoryCacherReadBlocks reader(writer.GetBlocks(), length, BlockMemoryCacheWriter::kBlockSize);
        BinaryReadTransfer read(0);
        read.GetCursor().Open(reader, 0, length);
        PlainEvent* event = NewEvent();
        TransferScriptFields(read, &event->base.header, PlainEvent::s_Class, nullptr);
        EXPECT_FALSE(read.HasError());
        return event;
    }
    // Returns null for an empty list, so a test can assert on it before going through the pointer.
    static SavedListenerCall* FirstCall(PlainEvent* event)
    {
        if (event->base.savedCalls->calls->size < 1)
            return nullptr;
        return reinterpret_cast<SavedListenerCall*>(ManagedListAt(event->base.savedCalls->calls, 0));
    }
    // One handle for each event made by NewEvent, freed in TearDown.
    std::vector<uint32_t> handles;
};

// Written with the engine's script-field writer and read back into a new event, the saved
// listener keeps its target, method, mode, argument and state, and the read event resolves it.
TEST_F(SavedListenerStorage, AStoredListenerReadBackCallsItsTargetAtTheFirstRaise)
{
    GameObject* go = MakeGameObject("listener target");
    SavedListenerCall* call = nullptr;
    PlainEvent* event = WrittenAndReadBack(NewSetActiveEvent(go, call));
    // Asserted and not just expected, as the lines below go through the first listener.
    ASSERT_EQ(1, event->base.savedCalls->calls->size);
    SavedListenerCall* stored = FirstCall(event);
    EXPECT_EQ(call->target, stored->target);
    EXPECT_EQ("SetActive", Utf8(stored->methodName));
    EXPECT_EQ(kBoolArgument, stored->mode);
    EXPECT_EQ(kCallOn, stored->callState);
    // The type name was tidied before it was written.
    EXPECT_EQ("VirelEngine.GameObject, VirelEngine.CoreModule", Utf8(stored->arguments->objectArgumentTypeName));

    // The object has to be active beforehand, otherwise finding it inactive after the raise would
    // prove nothing.
    ASSERT_TRUE(go->IsActive());
    EXPECT_EQ(nullptr, Call(PlainEvent::s_Class, "Raise", event).exception);
    EXPECT_FALSE(go->IsActive());
}

// A damaged stored bool argument (any byte but 0) is true, both as read from the stored data and
// where the byte stands in memory already: the raise never loads a bool of another value.
TEST_F(SavedListenerStorage, ADamagedBoolArgumentReachesTheListenerAsTrue)
{
    for (bool stored : {true, false})
    {
        SCOPED_TRACE(stored ? "read from stored data" : "in memory");
        GameObject* go = MakeGameObject("listener target");
        SavedListenerCall* call = nullptr;
        PlainEvent* event = NewSetActiveEvent(go, call);
        // 0xFE is not zero but has its lowest bit clear, so code that looked at that bit alone
        // would take it for false.
        const uint8_t damaged = 0xFE;
        // The byte is copied in and out with memcpy because loading a C++ bool that holds anything
        // but 0 or 1 is undefined.
        std::memcpy(&call->arguments->boolArgument, &damaged, sizeof(damaged));
        if (stored)
        {
            event = WrittenAndReadBack(event);
            ASSERT_NE(nullptr, FirstCall(event));
            uint8_t read = 0;
            std::memcpy(&read, &FirstCall(event)->arguments->boolArgument, sizeof(read));
            // Reading has turned 0xFE into a proper 1, not merely into something that counts as
            // true.
            EXPECT_EQ(1, read);
        }
        // Starts from inactive, the opposite of what a true argument must bring about.
        go->SetActive(false);
        EXPECT_EQ(nullptr, Call(PlainEvent::s_Class, "Raise", event).exception);
        EXPECT_TRUE(go->IsActive());
    }
}
} // namespace

namespace
{
// The stored form of an event from before its fields were renamed, described by native
// structs, so that the stored names do not come from the code under test.
struct OldArguments
{
    // The name has a version here too, so the tidying is also checked for data read under the
    // former field name.
    core::string objectArgumentAssemblyTypeName = "VirelEngine.GameObject, VirelEngine.CoreModule, Version=0.0.0.0";
    // None of these is zero or empty, so a field that isn't matched by name shows up in the test's
    // checks.
    int32_t intArgument = 3;
    float floatArgument = 0.5f;
    core::string stringArgument = "old";
    static const char* GetTypeString() { return "SavedListenerArguments"; }
    // The same function describes the type tree and writes the bytes, which keeps the two in the
    // same order; the names passed here are the ones the checked reader finds.
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(objectArgumentAssemblyTypeName, "objectArgumentAssemblyTypeName");
        transfer.Transfer(intArgument, "intArgument");
        transfer.Transfer(floatArgument, "floatArgument");
        transfer.Transfer(stringArgument, "stringArgument");
    }
};

struct OldCall
{
    PPtr<GameObject> instance;
    core::string methodName = "SetActive";
    int32_t mode = kBoolArgument;
    OldArguments arguments;
    // The call state is stored as a full 32-bit integer under this name and is read into
    // callState; instance is read into target in the same way.
    int32_t m_Enabled = kCallOn;
    // Reports the script class's type name, so the tree doesn't carry the name of this struct.
    static const char* GetTypeString() { return "SavedListenerCall"; }
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(instance, "instance");
        transfer.Transfer(methodName, "methodName");
        transfer.Transfer(mode, "mode");
        transfer.Transfer(arguments, "arguments");
        transfer.Transfer(m_Enabled, "m_Enabled");
    }
};

struct OldGroup
{
    dynamic_array<OldCall> m_Listeners;
    static const char* GetTypeString() { return "SavedListenerGroup"; }
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(m_Listeners, "m_Listeners"); }
};

// Needs no type string, because the root's type name is given when the tree is described.
struct OldEvent
{
    OldGroup m_PersistentListeners;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(m_PersistentListeners, "m_PersistentListeners");
    }
};

// Describes the old event as a type tree, writes its bytes, and reads both into a new event with
// the checked reader.
TEST_F(SavedListenerStorage, ListenersStoredUnderTheFormerFieldNamesAreReadAndCalled)
{
    GameObject* go = MakeGameObject("old listener target");
    OldEvent old;
    old.m_PersistentListeners.m_Listeners.resize_initialized(1);
    old.m_PersistentListeners.m_Listeners[0].instance.SetInstanceID(go->GetInstanceID());

    TypeTree tree;
    {
        TypeTreeTransfer describe(tree, 0);
        describe.TransferRoot(old, "PlainEvent");
    }
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    old.Transfer(write);
    ASSERT_TRUE(write.GetCursor().Finish());
    // The bytes are gathered into one buffer, which lets the reader treat them as a single block
    // whose size is the whole length.
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    const uint8_t* blocks[] = {bytes.data()};
    MemoryCacherReadBlocks reader(blocks, bytes.size(), bytes.size());
    CheckedReadTransfer read(0);
    read.SetupRead(reader, 0, bytes.size(), tree);
    PlainEvent* event = NewEvent();
    // The script fields have to be read inside an opened root of the type named in the tree;
    // EndTransfer then closes the root before EndRead ends the read.
    read.BeginTransfer("Base", "PlainEvent", nullptr, true);
    TransferScriptFields(read, &event->base.header, PlainEvent::s_Class, nullptr);
    read.EndTransfer();
    read.EndRead();

    ASSERT_EQ(1, event->base.savedCalls->calls->size);
    SavedListenerCall* stored = reinterpret_cast<SavedListenerCall*>(ManagedListAt(event->base.savedCalls->calls, 0));
    // Finding the target here shows that the former name instance was matched, since the present
    // field has another name.
    EXPECT_EQ(Managed(go), &stored->target->header);
    EXPECT_EQ("SetActive", Utf8(stored->methodName));
    EXPECT_EQ(kBoolArgument, stored->mode);
    EXPECT_EQ(kCallOn, stored->callState);
    EXPECT_EQ(3, stored->arguments->intArgument);
    EXPECT_EQ(0.5f, stored->arguments->floatArgument);
    EXPECT_EQ("old", Utf8(stored->arguments->stringArgument));
    EXPECT_EQ("VirelEngine.GameObject, VirelEngine.CoreModule", Utf8(stored->arguments->objectArgumentTypeName));

    ASSERT_TRUE(go->IsActive());
    EXPECT_EQ(nullptr, Call(PlainEvent::s_Class, "Raise", event).exception);
    EXPECT_FALSE(go->IsActive());
}
} // namespace
