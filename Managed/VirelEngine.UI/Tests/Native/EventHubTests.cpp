// The event hub on the real engine: which hub runs, the choice of the current module, selection
// changes and their re-entry guard, and the order of the hits RaycastAll merges from the
// registered raycasters.
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"

#include <gtest/gtest.h>

namespace
{
using uievents::EventSystemTest;
using uievents::ScriptedModule;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycasterRegistry;
using VirelEngineUI::RaycastResult;
using VirelEngineUI::UIEventHub;
using Events = std::vector<std::string>;

// Wraps AddScript, which returns the bare managed object. The casts to the component types rely on
// their layout beginning with the object header.
class EventHubTest : public EventSystemTest
{
protected:
    UIEventHub* AddHub(::GameObject* go) { return reinterpret_cast<UIEventHub*>(AddScript(go, UIEventHub::s_Class)); }
    ScriptedModule* AddModule(::GameObject* go)
    {
        return reinterpret_cast<ScriptedModule*>(AddScript(go, ScriptedModule::s_Class));
    }
};

// Frame calls Update on both hubs in the order they were added, so the choice of the one that runs
// is made inside Update. Each hub needs two frames to show itself: the first only activates its
// module and the second lets the module process.
TEST_F(EventHubTest, OnlyTheFirstEnabledHubRunsUntilAnotherIsMadeCurrent)
{
    ::GameObject* first = MakeGameObject("First");
    UIEventHub* firstHub = AddHub(first);
    AddModule(first);
    ::GameObject* second = MakeGameObject("Second");
    UIEventHub* secondHub = AddHub(second);
    AddModule(second);
    Frame();
    EXPECT_EQ((Events{"First:Activate"}), TakeEvents()) << "the second hub did not run";
    Frame();
    EXPECT_EQ((Events{"First:Process"}), TakeEvents());
    // The switch itself runs no module. The next list is compared whole, so it also shows that the
    // first hub's module gets no Deactivate when another hub becomes current.
    AsScript([&] { UIEventHub::SetCurrent(secondHub); });
    Frame();
    EXPECT_EQ((Events{"Second:Activate"}), TakeEvents()) << "a frame that changes the module sends nothing";
    Frame();
    EXPECT_EQ((Events{"Second:Process"}), TakeEvents());
    UIEventHub* current = nullptr;
    AsScript([&] { current = UIEventHub::GetCurrent(); });
    EXPECT_EQ(secondHub, current);
    (void)firstHub;
}

TEST_F(EventHubTest, AModuleThatDoesNotWantToActivateIsTakenOnlyWhenNoneIsCurrent)
{
    ::GameObject* go = MakeGameObject("Hub");
    UIEventHub* hub = AddHub(go);
    ScriptedModule* module = AddModule(go);
    // Must follow AddModule, because the module's constructor sets both flags to true. With this
    // one false ShouldActivateModule answers false, while IsModuleSupported still answers true,
    // which is what the fallback choice goes by.
    module->wantsActivation = false;
    Frame();
    EXPECT_EQ((Events{"Hub:Activate"}), TakeEvents()) << "the supported module becomes current, without processing";
    EXPECT_EQ(&module->header, &hub->m_CurrentInputModule->header);
    Frame();
    EXPECT_EQ((Events{"Hub:Process"}), TakeEvents());
    // Disabling the hub deactivates its module at once, so the entry is expected without another
    // Frame.
    NativeBehaviour(&hub->header)->SetEnabled(false);
    EXPECT_EQ((Events{"Hub:Deactivate"}), TakeEvents());
    EXPECT_EQ(nullptr, hub->m_CurrentInputModule);
    // Starts as a pointer that is not null, so that the null checked below can only have come from
    // GetCurrent.
    UIEventHub* current = reinterpret_cast<UIEventHub*>(1);
    AsScript([&] { current = UIEventHub::GetCurrent(); });
    EXPECT_EQ(nullptr, current);
}

// The hub has no module and no frame is run: SetSelected delivers its events directly, before it
// returns. The receivers implement every event kind, so an unexpected event would show in the list
// as well.
TEST_F(EventHubTest, SelectionChangesSendDeselectThenSelectAndRefuseReentry)
{
    ::GameObject* go = MakeGameObject("Hub");
    UIEventHub* hub = AddHub(go);
    ::GameObject* a = MakeGameObject("A");
    ::GameObject* b = MakeGameObject("B");
    AddReceiver(a);
    AddReceiver(b);
    AsScript([&] { UIEventHub::SetSelected(hub, ManagedGo(a)); });
    EXPECT_EQ((Events{"A:Select"}), TakeEvents());
    AsScript([&] { UIEventHub::SetSelected(hub, ManagedGo(a)); });
    EXPECT_TRUE(TakeEvents().empty()) << "selecting the selected object sends nothing";
    AsScript([&] { UIEventHub::SetSelected(hub, ManagedGo(b)); });
    EXPECT_EQ((Events{"A:Deselect", "B:Select"}), TakeEvents());
    EXPECT_EQ(ManagedGo(b), hub->m_CurrentSelected);

    // A selection asked for from inside a select receiver is refused and logged.
    ::GameObject* c = MakeGameObject("C");
    AddReceiver(c);
    // The hook runs inside C's select receiver, after "C:Select" has been logged, and asks for A
    // while the change from B to C is still being delivered.
    uievents::OnSelect() = [&] { UIEventHub::SetSelected(hub, ManagedGo(a)); };
    AsScript([&] { UIEventHub::SetSelected(hub, ManagedGo(c)); });
    // The hook is held in static storage and captures this test's locals by reference, so it must
    // not stay set beyond them.
    uievents::OnSelect() = nullptr;
    // Had the inner request been accepted, A's select would show up here too and A would be the
    // selected object.
    EXPECT_EQ((Events{"B:Deselect", "C:Select"}), TakeEvents());
    EXPECT_EQ(ManagedGo(c), hub->m_CurrentSelected);
    // The flag has to be down again after the refused call, or later selections would be refused
    // as well.
    EXPECT_FALSE(hub->m_IsSelecting);
    EXPECT_NE(std::string::npos, Logged().find("A was to be selected while a selection change was under way"));
}

// The hits are built so that each rule is tested against the ones after it: a hit that should win
// on one field is worse on the later fields or stands later in the list.
TEST_F(EventHubTest, RaycastAllMergesEveryRaycasterInTheHitOrder)
{
    ::GameObject* hubObject = MakeGameObject("Hub");
    UIEventHub* hub = AddHub(hubObject);
    ::GameObject* near = MakeGameObject("Near");
    ::GameObject* far = MakeGameObject("Far");
    ::GameObject* deep = MakeGameObject("Deep");
    ::GameObject* ordered = MakeGameObject("Ordered");
    ::GameObject* priority = MakeGameObject("Priority");
    OzmirtObject* low = AddScript(MakeGameObject("LowCaster"), uievents::FixedRaycaster::s_Class);
    OzmirtObject* high = AddScript(MakeGameObject("HighCaster"), uievents::FixedRaycaster::s_Class);
    OzmirtObject* disabled = AddScript(MakeGameObject("OffCaster"), uievents::FixedRaycaster::s_Class);
    // A hit lists object, distance, depth, sorting layer and sorting order. Ordered wins by its
    // order of 2 and Deep by its depth of 3, though both lie at distance 9. Near at 1 then
    // precedes Far at 5, although Far is added first.
    uievents::Raycasters()[low].hits = {{far, 5.0f}, {near, 1.0f}, {deep, 9.0f, 3}, {ordered, 9.0f, 0, 0, 2}};
    uievents::Raycasters()[high].hits = {{priority, 50.0f}};
    // This priority puts the hit at distance 50 ahead of all of the other raycaster's hits.
    uievents::Raycasters()[high].sortOrderPriority = 1;
    // If the disabled raycaster were asked, Near would appear twice and the list would have six
    // entries instead of five.
    uievents::Raycasters()[disabled].hits = {{near, 0.0f}};
    NativeBehaviour(disabled)->SetEnabled(false);

    VirelEngineUI::ManagedList* results = nullptr;
    PointerEventRecord* record = nullptr;
    // The list and the record are kept outside the body because the second RaycastAll below uses
    // them again.
    AsScript(
        [&]
        {
            results = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
            record = PointerEventRecord::New(hub);
            UIEventHub::RaycastAll(hub, record, results);
        });
    // An exception in the body is reported by AsScript but does not end the test, so the list may
    // still be null here and the loop must not be reached.
    ASSERT_NE(nullptr, results);
    std::vector<std::string> order;
    for (int32_t i = 0; i < results->size; ++i)
        order.push_back(
            VirelEngineUI::DiagnosticName(VirelEngineUI::managed::ValueAt<RaycastResult>(results, i).m_GameObject));
    EXPECT_EQ((Events{"Priority", "Ordered", "Deep", "Near", "Far"}), order)
        << "the raycaster's priority, then sorting order, depth and distance; the disabled one is left out";

    ::GameObject* lone = MakeGameObject("NoCasters");
    (void)lone;
    for (OzmirtObject* caster : {low, high})
        NativeBehaviour(caster)->SetEnabled(false);
    // The list still holds the five hits of the first call, so a size of 0 shows that RaycastAll
    // empties it before it collects.
    AsScript([&] { UIEventHub::RaycastAll(hub, record, results); });
    EXPECT_EQ(0, results->size) << "no registered raycaster leaves the list empty";
    // Starts at -1 so that the 0 expected below has to come from the registry. It shows that
    // disabling a raycaster takes it out of the registry.
    int32_t registered = -1;
    AsScript([&] { registered = RaycasterRegistry::Raycasters()->size; });
    EXPECT_EQ(0, registered);
}

TEST_F(EventHubTest, HitsOfTheDeeperCameraComeFirstWhateverTheirSortingFields)
{
    UIEventHub* hub = AddHub(MakeGameObject("Hub"));
    ::GameObject* behind = MakeGameObject("Behind");
    ::GameObject* inFront = MakeGameObject("InFront");
    OzmirtObject* low = AddScript(MakeGameObject("LowCaster"), uievents::FixedRaycaster::s_Class);
    OzmirtObject* high = AddScript(MakeGameObject("HighCaster"), uievents::FixedRaycaster::s_Class);
    // Behind is better on everything but the camera: distance 0.5 against 50, depth 90, sorting
    // order 90 and a raycaster priority of 100. It must still come second, because its camera's
    // depth is 0 and the other's is 2.
    uievents::Raycasters()[low].hits = {{behind, 0.5f, 90, 0, 90}};
    uievents::Raycasters()[low].camera = MakeCamera("LowCamera", 0.0f);
    uievents::Raycasters()[low].sortOrderPriority = 100;
    uievents::Raycasters()[high].hits = {{inFront, 50.0f}};
    uievents::Raycasters()[high].camera = MakeCamera("HighCamera", 2.0f);
    VirelEngineUI::ManagedList* results = nullptr;
    AsScript(
        [&]
        {
            results = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
            UIEventHub::RaycastAll(hub, PointerEventRecord::New(hub), results);
        });
    ASSERT_NE(nullptr, results);
    // Ends the test before entry 0 is read from a list that might be empty.
    ASSERT_EQ(2, results->size);
    EXPECT_EQ(ManagedGo(inFront), VirelEngineUI::managed::ValueAt<RaycastResult>(results, 0).m_GameObject)
        << "the camera's depth decides before the raycasters' priorities and the hits' own fields";
}

TEST_F(EventHubTest, TheLayerValueOrdersHitsBeforeTheirOrderWithinALayer)
{
    // Both results are zeroed and have no raycaster, so they differ only in the fields set below.
    RaycastResult a{}, b{};
    a.sortingLayer = 0;
    b.sortingLayer = 0;
    a.sortingOrder = 1;
    b.sortingOrder = 2;
    int32_t compared = 0;
    AsScript([&] { compared = UIEventHub::CompareRaycastResults(&a, &b); });
    // A positive result puts the second argument first: a has order 1 and b has order 2, so b
    // leads.
    EXPECT_GT(compared, 0) << "the greater sorting order comes first";
    b.sortingOrder = 1;
    // With the orders equal, only the index is left to decide. FixedRaycast fills it with the
    // list's size at the time of adding, so the smaller index is the earlier hit, here b with 0
    // against 1.
    a.index = 1.0f;
    b.index = 0.0f;
    AsScript([&] { compared = UIEventHub::CompareRaycastResults(&a, &b); });
    EXPECT_GT(compared, 0) << "otherwise the one added first";
}
} // namespace

namespace
{
// The tag manager's stored form (tags, layer names, sorting layers in drawing order), to load a
// tag manager with sorting layers as a project's global managers bring it.
struct StoredTagManager
{
    dynamic_array<core::string> tags{kMemTempAlloc};
    dynamic_array<core::string> layers{kMemTempAlloc};
    dynamic_array<SortingLayerEntry> sortingLayers{kMemTempAlloc};
    // TagManager reads these bytes back with its own transfer, so the order and the types of the
    // fields here must match what it reads.
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(tags, "tags");
        transfer.Transfer(layers, "layers");
        transfer.Transfer(sortingLayers, "m_SortingLayers");
    }
};

// Writes the stored form to memory and reads it into a new TagManager. The manager is not put into
// the manager table, and the caller has to delete it.
TagManager* LoadTagManager(StoredTagManager& stored)
{
    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    stored.Transfer(write);
    // The cursor is finished before the length is taken, so that the copy holds the complete form.
    write.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    TagManager* tags = Object::Produce<TagManager>();
    tags->Reset();
    const uint8_t* block = bytes.data();
    // The whole form is passed as one block: block size and total size are equal, so a single
    // block pointer is enough. The bytes must stay alive until the cursor is closed.
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer read(0);
    read.GetCursor().Open(reader, 0, bytes.size());
    tags->VirtualTransferRead(read);
    read.GetCursor().Close();
    return tags;
}

TEST_F(EventHubTest, HitsOfOneRaycasterAreOrderedByTheirSortingLayersValueNotItsId)
{
    // Drawing order Back, Default, Front: values -1, 0, 1, with ids that sort the other way.
    StoredTagManager stored;
    stored.sortingLayers.push_back(SortingLayerEntry("Back", 22));
    stored.sortingLayers.push_back(SortingLayerEntry("Default", 0));
    stored.sortingLayers.push_back(SortingLayerEntry("Front", 11));
    TagManager* tags = LoadTagManager(stored);
    // Checks that the layers were loaded before the manager is put in place: id 11 is Front, one
    // position after Default.
    ASSERT_EQ(1, tags->SortingLayerPositionFromId(11));
    // The table is shared with other tests, so the earlier manager is kept to be put back at the
    // end.
    GameManager* previous = GetManagerFromTable(ManagerContext::kTagManager);
    SetManagerInTable(ManagerContext::kTagManager, tags);

    UIEventHub* hub = AddHub(MakeGameObject("Hub"));
    ::GameObject* back = MakeGameObject("Back");
    ::GameObject* front = MakeGameObject("Front");
    ::GameObject* plain = MakeGameObject("Plain");
    OzmirtObject* caster = AddScript(MakeGameObject("Caster"), uievents::FixedRaycaster::s_Class);
    // By layer value the order is Front (id 11, value 1), Plain (id 0, value 0), Back (id 22,
    // value -1). By id, Back would lead. Front also has the lowest sorting order, -5, and the
    // greatest distance, 9, so only its layer can bring it first.
    uievents::Raycasters()[caster].hits = {{back, 1.0f, 0, 22, 50}, {plain, 1.0f, 0, 0, 9}, {front, 9.0f, 0, 11, -5}};
    VirelEngineUI::ManagedList* results = nullptr;
    AsScript(
        [&]
        {
            results = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
            UIEventHub::RaycastAll(hub, PointerEventRecord::New(hub), results);
        });
    std::vector<std::string> order;
    // A null list is handled in the loop condition instead of by an ASSERT, because leaving early
    // would skip the restoring of the tag manager below. The comparison then fails on an empty
    // order.
    for (int32_t i = 0; results != nullptr && i < results->size; ++i)
        order.push_back(
            VirelEngineUI::DiagnosticName(VirelEngineUI::managed::ValueAt<RaycastResult>(results, i).m_GameObject));
    EXPECT_EQ((Events{"Front", "Plain", "Back"}), order) << "the greater layer value first, whatever the order within";
    // The table is restored before the deletion, so that it does not point to a deleted manager.
    SetManagerInTable(ManagerContext::kTagManager, previous);
    Object::Delete(tags);
}
} // namespace
